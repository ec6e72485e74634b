#pragma once
// Balance analysis of a centre-of-pressure recording: pre-processing, sway
// metrics, the 95 % ellipse, the sway spectrum, quality flags, a live form
// for the window, and the CSV / JSON files of a trial.
//
// Conventions: x medio-lateral (ML, to the person's right), y
// antero-posterior (AP, forward), millimetres; load in kilograms; time from
// each sample's time stamp in milliseconds.
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace balance {

// One load / centre-of-pressure sample: t_ms (ms), w (kg), x ML (mm), y AP (mm).
struct Sample {
  double t_ms = 0;
  double w = 0;
  double x = 0;
  double y = 0;
};

// One line of the stream CSV "t_ms,N,w,x,y,Wf,Stabl_int[,host_ms]" (kvadctl
// stream, trials). t_ms is the sample's time on the platform's clock, N its
// counter, host_ms when the host received it (same origin as t_ms; NaN when
// not known).
struct StreamRow {
  double t_ms = 0;
  int64_t N = 0;
  double w = 0;
  double x = 0;
  double y = 0;
  double Wf = 0;
  int64_t Stabl_int = 0;
  double host_ms = std::numeric_limits<double>::quiet_NaN();
};

enum class Filter { kLowpass, kNone };
enum class EllipseMethod { kPrediction, kChi2, kPrieto };

// "lowpass" / "none"; "prediction" / "chi2" / "prieto". The Parse forms
// return false for any other word.
const char* FilterName(Filter f);
const char* EllipseMethodName(EllipseMethod m);
bool ParseFilter(std::string_view word, Filter& f);
bool ParseEllipseMethod(std::string_view word, EllipseMethod& m);

struct Options {
  Filter filter = Filter::kLowpass;
  EllipseMethod ellipse = EllipseMethod::kPrediction;
  // Cut by time stamp before anything else, seconds from the first sample;
  // NaN: no cut.
  double from_s = std::numeric_limits<double>::quiet_NaN();
  double to_s = std::numeric_limits<double>::quiet_NaN();
};

// Quality flags: stable snake_case words, in this order in a result.
namespace flag {
inline constexpr const char* kTooFewSamples = "too_few_samples";  // fewer than 3 samples: metrics are 0
inline constexpr const char* kLowLoad = "low_load";               // mean load below 20 kg
inline constexpr const char* kSteppedOff = "stepped_off";         // load dropped below half its median
inline constexpr const char* kGap = "gap";                        // time without samples above PauseLimitMs (see Result::gaps)
inline constexpr const char* kLowRate = "low_rate";               // below 50 samples/s
inline constexpr const char* kShortTrial = "short_trial";         // shorter than 20 s
inline constexpr const char* kJump = "jump";                      // a step above 20 mm between samples
inline constexpr const char* kDroppedSamples = "dropped_samples";  // rows left out: a non-finite value, a repeated or out-of-order stamp
inline constexpr const char* kClockReset = "clock_reset";          // the stamps started again from an earlier time
inline constexpr const char* kNoSway = "no_sway";                  // RMS below the platform's resolution: frequencies and angle 0
inline constexpr const char* kOverflow = "overflow";               // a result was not finite: every metric null
}  // namespace flag

// The platform's resolution of the centre of pressure, mm.
inline constexpr double kResolutionMm = 0.001;
// The coarsest time stamps a recording may hold: whole milliseconds.
inline constexpr double kStampResolutionMs = 1;

// The one rule for a pause, used by the sample clock and the analysis alike:
// time without samples longer than max(2.5 periods, 15 ms) at a sample
// period of period_ms. The clock starts a new stretch there; the analysis
// splits a recording where one step between samples is longer than one
// period plus this (flag `gap`). Shorter holes are bridged.
double PauseLimitMs(double period_ms);
inline bool IsGapStep(double step_ms, double period_ms) { return step_ms - period_ms > PauseLimitMs(period_ms); }

struct MlAp {
  double ml = 0;
  double ap = 0;
};
struct TotalMlAp {
  double total = 0;
  double ml = 0;
  double ap = 0;
};

struct Ellipse {
  EllipseMethod method = EllipseMethod::kPrediction;
  double k = 0;         // the factor applied (F-based or chi-square)
  double area_mm2 = 0;  // 0 for a degenerate trail, never NaN
  double semi_axes_mm[2] = {0, 0};  // major, minor
  double angle_deg = 0;             // of the major axis from +x (ML) toward +y (AP), (-90, 90]
  // Centre: the trail's mean before its removal, device coordinates (mm),
  // for drawing.
  double centre_x = 0;
  double centre_y = 0;
};

// Time without samples in an analysed recording: after at_s (seconds from
// its first sample), duration_s long.
struct Gap {
  double at_s = 0;
  double duration_s = 0;
};

struct Result {
  // Provenance.
  size_t n = 0;           // samples analysed (after cut and resampling)
  double fs_hz = 0;       // analysis rate: the mean rate between gaps
  double duration_s = 0;  // sum over segments of (n_s - 1) / fs
  Filter filter = Filter::kLowpass;  // the filter actually applied
  bool resampled = false;
  // Stretches analysed: gaps and clock resets split the recording; 1 when
  // it is whole.
  size_t segments = 0;
  std::vector<Gap> gaps;
  // Metrics, mean removed.
  TotalMlAp path_length_mm;
  TotalMlAp mean_velocity_mm_s;
  TotalMlAp rms_mm;
  double mean_distance_mm = 0;
  MlAp range_mm;
  double sway_area_per_second_mm2_s = 0;
  double mean_frequency_hz = 0;
  MlAp f50_hz;
  MlAp f95_hz;
  Ellipse ellipse;
  double load_mean_kg = 0;
  double load_sd_kg = 0;
  std::vector<std::string> flags;

  bool HasFlag(std::string_view f) const;
};

// The whole offline chain: stamps put in order (an out-of-order stamp is
// left out, a clock reset starts a new segment), cut, rate and gaps, each
// segment resampled to that rate where its stamps are not uniform and
// filtered (Butterworth 10 Hz zero-phase unless Filter::kNone), mean
// removal, metrics over the segments, ellipse, spectrum, flags of the
// analysed window. Throws only std::bad_alloc.
Result Analyze(const std::vector<Sample>& samples, const Options& options = {});

// Eyes-closed / eyes-open quotients of ellipse area, total mean velocity and
// total RMS; NaN where the eyes-open value is 0, and all NaN when either
// trial has no result (too_few_samples or overflow), which `flags` then say:
// "eyes_open_unusable", "eyes_closed_unusable".
struct Romberg {
  double area = 0;
  double velocity = 0;
  double rms = 0;
  std::vector<std::string> flags;
};
Romberg RombergQuotients(const Result& eyes_open, const Result& eyes_closed);

// ---- Text forms ------------------------------------------------------------

// A double in its shortest round-trip form ("0.1", "1e-07"); "null" for NaN
// and infinities.
void AppendNumber(std::string& out, double v);
// A JSON string with its quotes; control characters escaped, malformed UTF-8
// replaced by U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);

// One JSON object (no line end) in the shape of `kvadctl analyze --json`:
// {"file", "n", "fs_hz", "duration_s", "filter", "resampled", ... "flags"}.
std::string ResultJson(const Result& r, std::string_view file);
// {"eyes_open", "eyes_closed", "area", "velocity", "rms", "flags"} with file
// names.
std::string RombergJson(const Romberg& q, std::string_view eyes_open_file, std::string_view eyes_closed_file);

// ---- Files -----------------------------------------------------------------

// A problem in an input file: the 1-based line (0: the file as a whole) and
// what is wrong.
struct ReadError {
  size_t line = 0;
  std::string message;
};

// Parses the stream CSV "t_ms,N,w,x,y,Wf,Stabl_int" with or without the
// column host_ms (header required, CRLF or LF, point decimal mark; "nan",
// "inf" and "-inf" taken as values). False with the first bad line in
// `error`.
bool ParseStreamCsv(std::string_view text, std::vector<StreamRow>& rows, ReadError& error);
// Reads a file (UTF-8 path) and parses it; a file that cannot be opened is an
// error at line 0. Files above max_bytes are refused.
bool ReadStreamCsv(const std::string& path, std::vector<StreamRow>& rows, ReadError& error,
                   size_t max_bytes = size_t{2} << 30);
std::vector<Sample> ToSamples(const std::vector<StreamRow>& rows);
// ReadStreamCsv straight into samples (what analysis needs, less memory).
// A file of the earlier format, without host_ms, has arrival times in t_ms
// and the platform's counter in N: its samples are placed on the sample
// clock (ReconstructTimes) as a capture's are, unless its N is no counter.
// `cancelled` is asked between pieces of the file; when it says yes the read
// ends with the error "interrupted".
bool ReadStreamCsvSamples(const std::string& path, std::vector<Sample>& samples, ReadError& error,
                          size_t max_bytes = size_t{2} << 30, const std::function<bool()>& cancelled = {});

// The stream CSV text, header and CRLF line ends, as kvadctl stream writes it:
// numbers in their shortest round-trip form, non-finite ones as "nan",
// "inf", "-inf" (which the reader takes); the host_ms column when any row
// has its arrival time.
std::string StreamCsv(const std::vector<StreamRow>& rows);
std::string StreamCsvHeader(bool host);
void AppendStreamCsvRow(std::string& out, const StreamRow& row, bool host);

// What a trial's JSON sidecar tells beside the metrics.
struct TrialInfo {
  std::string device;      // product name or device path
  std::string serial;
  std::string firmware;
  double rate_hz = 0;      // the device's configured rate
  std::string condition;   // "eyes-open", "eyes-closed" or free text
  std::string start_time;  // ISO 8601 local time, "2026-12-16T20:31:00"
  double seconds = 0;      // requested duration
  // More members for the sidecar object, "\"key\":value" pairs joined by
  // commas, written after "metrics"; empty: none.
  std::string extra{};
};

// The sidecar path of a trial CSV: its ".csv" extension (any case) replaced by
// ".json", or ".json" appended when it has another or none.
std::string SidecarPath(const std::string& csv_path);
// The sidecar object: {"device", "serial", "firmware", "rate_hz", "condition",
// "start_time", "seconds", "csv", "metrics": <ResultJson>} plus a line end.
std::string SidecarJson(const TrialInfo& info, const Result& r, std::string_view csv_name);
// Writes the CSV and its sidecar beside it; false with a message naming the
// file that could not be written.
bool WriteTrial(const std::string& csv_path, const std::vector<StreamRow>& rows, const TrialInfo& info,
                const Result& r, std::string& error);

// ---- The platform's sample clock ------------------------------------------

// The platform samples on its own clock; the host only sees when reports
// arrive, often several at once. A sample's time is its counter N times the
// platform's period, anchored to the arrival times: at the start, and again
// where the arrivals show that time passed without samples (lost data, a
// pause, a new counter). Late deliveries (the host stalled) move nothing.
//
// The period: the platform's rate (75, 100, 150 or 250 samples/s) when the
// arrivals agree with it, else the rate the arrivals show.

// The platform's rates, samples/s.
inline constexpr double kPlatformRatesHz[] = {75, 100, 150, 250};
// The platform rate within 2 % of `measured_hz`, else `measured_hz`.
double PlatformRate(double measured_hz);

// Where the sample clock found time without samples: after the sample at
// at_ms (on the sample clock), length_ms long.
struct Pause {
  double at_ms = 0;
  double length_ms = 0;
};

class SampleClock {
 public:
  // A sample waits this long (host time) for later arrivals before its time
  // is decided: what tells a late delivery from lost data.
  static constexpr double kLookAheadMs = 200;

  SampleClock();
  ~SampleClock();
  SampleClock(const SampleClock&) = delete;
  SampleClock& operator=(const SampleClock&) = delete;

  void Reset();
  // The rate the link measures (samples/s), used until the arrivals tell
  // better; 0: none.
  void SetRateHint(double hz);
  // A sample as it arrived: N its counter, host_ms its arrival (ms). t_ms is
  // ignored; it is set when the sample is taken.
  void Push(const StreamRow& row);
  // Every row pushed in its order, the vector taken over (left empty);
  // false, with nothing pushed and rows as they were, when a row lacks its
  // arrival (host_ms not finite).
  bool PushAll(std::vector<StreamRow>&& rows);
  // Appends the samples whose times are decided by host time now_ms, oldest
  // first, with t_ms set.
  void Take(std::vector<StreamRow>& out, double now_ms);
  // Appends every sample still held. When nothing was taken before, the
  // whole recording decides the period (one for all of it).
  void Flush(std::vector<StreamRow>& out);

  double RateHz() const;  // 0 while not known
  size_t Held() const;    // samples waiting
  const std::vector<Pause>& Pauses() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The sample clock over a whole recording (rows in arrival order, N and
// host_ms set): t_ms of every row set; the pauses found. Rows of which one
// lacks its arrival time are left as they are.
std::vector<Pause> ReconstructTimes(std::vector<StreamRow>& rows, double rate_hint_hz = 0);

// ---- Live ------------------------------------------------------------------

// The live form: the same Butterworth low-pass run causally, metrics and the
// ellipse over a sliding window (30 s by default) that holds the samples of
// exactly that duration, its newest and oldest sample included. Add() per
// sample is O(1) amortised; Current() works over the window (O(window)).
// How often the live spectrum (F50/F95) is worked out again, seconds of
// samples.
inline constexpr double kLiveSpectrumS = 1;

struct LiveOptions {
  double window_s = 30;
  Filter filter = Filter::kLowpass;
  EllipseMethod ellipse = EllipseMethod::kPrediction;
};

class LiveAnalysis {
 public:
  explicit LiveAnalysis(const LiveOptions& options = {});
  ~LiveAnalysis();
  LiveAnalysis(const LiveAnalysis&) = delete;
  LiveAnalysis& operator=(const LiveAnalysis&) = delete;

  void Reset();
  void SetOptions(const LiveOptions& options);  // resets
  // A sample with a time stamp not after the last one is ignored.
  void Add(const Sample& s);
  // Metrics over the window as the offline analysis does them without its
  // filter: the rate from the regular steps, a missing sample or a hole
  // shorter than a pause filled in linearly on the grid, a pause
  // (PauseLimitMs) starting a stretch; mean removed inside the window.
  // F50/F95 are worked out again once a second of new samples has come
  // (kLiveSpectrumS), and repeated in between.
  Result Current() const;
  // The filtered samples of the window, oldest first, in the device's
  // coordinates (mean NOT removed), for drawing the trail.
  const std::deque<Sample>& Trail() const;
  size_t Count() const;  // samples added since the last reset

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace balance
