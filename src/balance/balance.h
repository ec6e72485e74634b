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

// One line of the stream CSV "t_ms,N,w,x,y,Wf,Stabl_int" (kvadctl stream, trials).
struct StreamRow {
  double t_ms = 0;
  int64_t N = 0;
  double w = 0;
  double x = 0;
  double y = 0;
  double Wf = 0;
  int64_t Stabl_int = 0;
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
inline constexpr const char* kGap = "gap";                        // a gap above 3 sample periods
inline constexpr const char* kLowRate = "low_rate";               // below 50 samples/s
inline constexpr const char* kShortTrial = "short_trial";         // shorter than 20 s
inline constexpr const char* kJump = "jump";                      // a step above 20 mm between samples
inline constexpr const char* kDroppedSamples = "dropped_samples";  // samples with a non-finite value or a stamp not after the last left out
}  // namespace flag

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

struct Result {
  // Provenance.
  size_t n = 0;           // samples analysed (after cut and resampling)
  double fs_hz = 0;       // analysis rate: the recording's median rate
  double duration_s = 0;  // (n - 1) / fs
  Filter filter = Filter::kLowpass;  // the filter actually applied
  bool resampled = false;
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

// The whole offline chain: cut, order check, resample to the median rate,
// Butterworth 10 Hz zero-phase (unless Filter::kNone), mean removal,
// metrics, ellipse, spectrum, flags. Never throws for any input.
Result Analyze(const std::vector<Sample>& samples, const Options& options = {});

// Eyes-closed / eyes-open quotients of ellipse area, total mean velocity and
// total RMS; NaN where the eyes-open value is 0.
struct Romberg {
  double area = 0;
  double velocity = 0;
  double rms = 0;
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
// {"eyes_open", "eyes_closed", "area", "velocity", "rms"} with file names.
std::string RombergJson(const Romberg& q, std::string_view eyes_open_file, std::string_view eyes_closed_file);

// ---- Files -----------------------------------------------------------------

// A problem in an input file: the 1-based line (0: the file as a whole) and
// what is wrong.
struct ReadError {
  size_t line = 0;
  std::string message;
};

// Parses the stream CSV "t_ms,N,w,x,y,Wf,Stabl_int" (header required, CRLF
// or LF, point decimal mark). False with the first bad line in `error`.
bool ParseStreamCsv(std::string_view text, std::vector<StreamRow>& rows, ReadError& error);
// Reads a file (UTF-8 path) and parses it; a file that cannot be opened is an
// error at line 0. Files above max_bytes are refused.
bool ReadStreamCsv(const std::string& path, std::vector<StreamRow>& rows, ReadError& error,
                   size_t max_bytes = size_t{2} << 30);
std::vector<Sample> ToSamples(const std::vector<StreamRow>& rows);
// ReadStreamCsv straight into samples (what analysis needs, less memory).
bool ReadStreamCsvSamples(const std::string& path, std::vector<Sample>& samples, ReadError& error,
                          size_t max_bytes = size_t{2} << 30);

// The stream CSV text, header and CRLF line ends, as kvadctl stream writes it.
std::string StreamCsv(const std::vector<StreamRow>& rows);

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

// ---- Live ------------------------------------------------------------------

// The live form: the same Butterworth low-pass run causally, metrics and the
// ellipse over a sliding window (30 s by default). Add() per sample is O(1)
// amortised; Current() works over the window (O(window)).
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
  // Metrics over the window (mean removed inside the window; no resampling,
  // the rate is the window's median rate). F50/F95 are worked out again once
  // a second of new samples has come, and repeated in between.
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
