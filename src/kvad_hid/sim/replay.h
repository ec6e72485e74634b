#pragma once
// Captures of a device's input reports and their playback as a device.
//
// A capture is a text file, one item a line:
//   # key: value        before the first report: the device's identity,
//                       keys name, product, vid, pid, serial, kind
//                       (platform, receiver, bridge) and report-length
//   # anything else     a comment; kvadctl writes "# out <ms> <hex>" for every
//                       output report it sent
//   <ms> <hex bytes>    one input report: milliseconds since the device was
//                       opened, then its data bytes (no report ID) as pairs of
//                       hex digits, blanks between pairs allowed
// Blank lines are skipped and a CR before the line feed is dropped. Report
// times never go backwards. Lines are at most kMaxLine characters and reports
// at most kMaxReport bytes, so a hostile file cannot grow memory.
//
// Playing a capture in a program (what plateconf --replay does):
//
//   std::string error;
//   std::unique_ptr<kvad_hid::sim::ReplayController> replay =
//       kvad_hid::sim::ReplayController::Open(ui, path, error);
//   if (!replay) { /* error: "FILE: line 7: ..." */ }
//   kvad_hid::TForm_kvad_hid manager(*replay);  // the controller of the run
//   manager.Start();
//
// The device appears at Start(); its reports follow at their recorded times,
// counted from the moment the device manager opens it (installs its input
// handler). Each "# out" line is a sync point: playback waits there until the
// device is sent the same output report (at most kSyncWaitMs), so the replies
// that follow it never reach the worker thread before its command went out,
// which would have it throw them away. After the last item the device leaves
// the bus.
#include <atomic>
#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kvad_hid/hid_controller.h"
#include "kvad_hid/records.h"
#include "kvad_hid/sim/pump.h"
#include "kvad_hid/sim/sim_controller.h"
#include "kvad_hid/ui_dispatcher.h"
#include "sistem_my/clock.h"

namespace kvad_hid::sim {

// The identity of the captured device.
struct CaptureHeader {
  std::string name;     // full device name
  std::string product;  // HID product name
  std::string serial;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  TTypeHIDScales kind = TypeHIDNone;  // TypeHIDNone: not given
  int output_report_length = 65;
};

// "platform", "receiver", "bridge"; "none" for anything else.
std::string CaptureKindWord(TTypeHIDScales kind);
// The inverse, ignoring letter case; false for any other word.
bool CaptureKindFromWord(std::string_view word, TTypeHIDScales& kind);

// The identity of a device as a header.
CaptureHeader CaptureHeaderOf(HidDevice& device, TTypeHIDScales kind);
// The header lines, each "# key: value\n", after a first line naming the format.
std::string CaptureHeaderText(const CaptureHeader& header);
// "<t_ms> <hex>\n": one input report.
void AppendCaptureReport(std::string& out, int64_t t_ms, const uint8_t* data, size_t size);
// "# out <t_ms> <hex>\n": one output report (report ID included).
void AppendCaptureOutput(std::string& out, int64_t t_ms, const uint8_t* report, size_t length);
// Upper-case hex digit pairs without blanks.
void AppendHex(std::string& out, const uint8_t* data, size_t size);

// One report of a capture: an input report, or an output report ("# out").
struct CaptureItem {
  bool output = false;
  int64_t t_ms = 0;
  std::vector<uint8_t> data;
};

// Reads a capture item by item, keeping at most one line in memory.
class CaptureReader {
 public:
  static constexpr size_t kMaxLine = 8192;
  static constexpr size_t kMaxReport = 1024;

  explicit CaptureReader(std::istream& in);

  // The next input report; false at the end of the capture and after a
  // malformed line (Error() then says which). Header comments are taken into
  // Header() on the way.
  bool Next(int64_t& t_ms, std::vector<uint8_t>& data);
  // The same with the output reports of "# out <ms> <hex>" lines too (a
  // "# out" line of another form is a plain comment).
  bool Next(CaptureItem& item);
  const CaptureHeader& Header() const { return header_; }
  // "line 7: ..." after a malformed line; empty otherwise.
  const std::string& Error() const { return error_; }
  // Number of the line read last (from 1).
  uint64_t LineNumber() const { return line_; }

 private:
  bool ReadLine(std::string_view& line);
  bool Fail(const std::string& what);
  bool ParseHeaderComment(std::string_view text);
  bool ParseReport(std::string_view line, int64_t& t_ms, std::vector<uint8_t>& data);
  static bool ParseOutput(std::string_view text, CaptureItem& item);

  std::istream& in_;
  std::vector<char> buf_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  uint64_t line_ = 0;
  bool seen_report_ = false;
  int64_t last_t_ = 0;
  CaptureHeader header_;
  std::string error_;
};

// A capture must be a regular file (a folder, device or fifo is refused
// before it is opened: a fifo would block the open). False with a one-line
// error "FILE: ..." otherwise.
bool CheckCaptureFile(const std::string& path, std::string& error);

class ReplayDevice;

// A HidController holding one device that plays a capture at its recorded
// pace. Output reports are taken and dropped.
class ReplayController final : public HidController {
 public:
  // How long the device stays after its last report before it leaves.
  static constexpr int kLeaveAfterMs = 200;
  // Longest wait at a sync point for the device to be sent its report.
  static constexpr int kSyncWaitMs = 1000;
  // Output reports kept for the sync points.
  static constexpr size_t kWrittenMax = 256;
  // Most bytes of reports read ahead and not yet delivered on the UI thread.
  static constexpr size_t kWindowBytes = 4u << 20;

  // Reads the whole capture once to check it; nullptr and a one-line error
  // ("FILE: line 7: ...") when it cannot be played.
  static std::unique_ptr<ReplayController> Open(UiDispatcher& ui, const std::string& path,
                                                std::string& error,
                                                sistem_my::Clock& clock = sistem_my::clock(),
                                                PumpMode mode = PumpMode::kRealTime);
  ~ReplayController() override;
  ReplayController(const ReplayController&) = delete;
  ReplayController& operator=(const ReplayController&) = delete;

  void Start() override;
  std::shared_ptr<HidDevice> CheckOut() override;
  void Release(const std::shared_ptr<HidDevice>& device) override;
  // Ends the pump thread (also done by the destructor).
  void Stop();
  // Posts the reports that are due to the UI thread; returns how many.
  size_t Pump();

  const CaptureHeader& Header() const { return header_; }
  // Reports in the capture, and reports handed on so far.
  uint64_t ReportCount() const { return report_count_; }
  uint64_t ReportsPlayed() const { return played_.load(); }
  // Every report was played and the device left the bus.
  bool Finished() const {
    std::lock_guard<std::mutex> lock(mu_);
    return !present_;
  }
  // Set when the file could not be read on while playing.
  std::string Error() const;

 private:
  ReplayController(UiDispatcher& ui, sistem_my::Clock& clock, PumpMode mode, std::string path,
                   CaptureHeader header, uint64_t report_count);

  UiDispatcher& ui_;
  sistem_my::Clock& clock_;
  const PumpMode mode_;
  const std::string path_;
  const CaptureHeader header_;
  const uint64_t report_count_;
  std::shared_ptr<ReplayDevice> device_;

  mutable std::mutex mu_;  // everything below
  bool started_ = false;
  bool handed_out_ = false;
  bool present_ = true;
  std::ifstream file_;
  std::unique_ptr<CaptureReader> reader_;
  bool have_next_ = false;
  CaptureItem next_;
  int64_t last_t_ = 0;
  int64_t held_ = 0;  // ms spent waiting at the current sync point
  // Playback time: ms since the first pump after the device was opened.
  bool clock_started_ = false;
  int64_t last_tick_ = 0;
  int64_t elapsed_ = 0;
  std::string error_;
  std::atomic<uint64_t> played_{0};

  PumpThread pump_;  // last: stops before the rest goes
};

}  // namespace kvad_hid::sim
