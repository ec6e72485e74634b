/*
 * Reads and writes a text capture of HID traffic and plays a capture back as a simulated device. A
 * capture is a run of header comments "# key: value", then lines of "time hex-bytes" for input
 * reports, with "# out time hex" lines for reports the host wrote. CaptureReader reads the stream
 * in chunks into a fixed buffer and hands out items in file order. ReplayController::Open reads
 * the whole file once to check it and count its reports, then opens it again for playback. Pump
 * moves a capture clock on by the ticks that have passed, gathers the input reports that are due,
 * posts them to the UI thread for ReplayDevice::Deliver, waits for recorded outputs to be written,
 * and unplugs the device after the last item.
 */
#include "kvad_hid/sim/replay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <istream>

#include "kvad_hid/device_names.h"
#include "kvad_hid/protocol.h"
#include "sistem_my/sistem_my.h"

namespace kvad_hid::sim {
namespace {

// The buffer holds one chunk plus the longest allowed line. A carried-over partial line is never
// longer than kMaxLine, so every refill has room for a full chunk.
constexpr size_t kReadChunk = 65536;
// Longest time field: 15 digits (about 31,000 years of milliseconds).
constexpr size_t kMaxTimeDigits = 15;
constexpr const char kHexDigits[] = "0123456789ABCDEF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A 16-bit hexadecimal number of 1 to 4 digits.
bool ParseHex16(std::string_view s, uint16_t& value) {
  // At most four digits, so the value always fits 16 bits: "FFFF" reads as 65535.
  if (s.empty() || s.size() > 4) return false;
  unsigned v = 0;
  for (char c : s) {
    const int d = HexDigitValue(c);
    if (d < 0) return false;
    v = v * 16 + static_cast<unsigned>(d);
  }
  value = static_cast<uint16_t>(v);
  return true;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Product, IDs and serial from a full device name "P (VID=1A2B PID=000C
// Serial=S)"; false when the name has another form.
bool SplitDeviceName(std::string_view name, CaptureHeader& h) {
  // rfind splits at the last " (VID=", so a product name that holds the same text still splits
  // correctly.
  const size_t open = name.rfind(" (VID=");
  if (open == std::string_view::npos || name.empty() || name.back() != ')') return false;
  // Drops " (VID=" (6 characters) and the closing ")": "P (VID=1A2B PID=000C)" leaves "1A2B
  // PID=000C".
  std::string_view rest = name.substr(open + 6, name.size() - open - 7);
  const size_t pid = rest.find(" PID=");
  if (pid == std::string_view::npos) return false;
  uint16_t vid_value = 0;
  uint16_t pid_value = 0;
  if (!ParseHex16(rest.substr(0, pid), vid_value)) return false;
  rest.remove_prefix(pid + 5);
  const size_t serial = rest.find(" Serial=");
  // Without " Serial=", substr(0, npos) takes all the rest as the PID, and the serial becomes
  // empty.
  if (!ParseHex16(rest.substr(0, serial), pid_value)) return false;
  h.product = std::string(name.substr(0, open));
  h.vendor_id = vid_value;
  h.product_id = pid_value;
  h.serial = serial == std::string_view::npos ? std::string() : std::string(rest.substr(serial + 8));
  return true;
}

}  // namespace

// ---- Format ----------------------------------------------------------------

std::string CaptureKindWord(TTypeHIDScales kind) {
  switch (kind) {
    case TypeHIDKVAD: return "platform";
    case TypeHIDToviKEY: return "receiver";
    case TypeHIDUSB_RS232_Bridge: return "bridge";
    default: return "none";
  }
}

bool CaptureKindFromWord(std::string_view word, TTypeHIDScales& kind) {
  // Letter case is ignored. "none" or any other word returns false and leaves `kind` unchanged.
  const std::string w = Lower(word);
  if (w == "platform") kind = TypeHIDKVAD;
  else if (w == "receiver") kind = TypeHIDToviKEY;
  else if (w == "bridge") kind = TypeHIDUSB_RS232_Bridge;
  else return false;
  return true;
}

CaptureHeader CaptureHeaderOf(HidDevice& device, TTypeHIDScales kind) {
  CaptureHeader h;
  h.name = HidDeviceName(device);
  h.product = device.ProductName();
  h.serial = device.SerialNumber();
  h.vendor_id = device.VendorID();
  h.product_id = device.ProductID();
  h.kind = kind;
  h.output_report_length = device.OutputReportByteLength();
  return h;
}

std::string CaptureHeaderText(const CaptureHeader& h) {
  // Texts from a device may hold anything; a line break would end the comment.
  const auto line = [](std::string_view key, std::string_view value) {
    std::string s = "# " + std::string(key) + ": ";
    for (char c : value) s += (c == '\n' || c == '\r') ? '?' : c;
    return s + "\n";
  };
  // Eight bytes hold the four digits that %04X prints for a uint16_t, plus the terminator.
  char ids[8];
  // This line has no colon, so the reader passes over it as a plain comment.
  std::string out = "# kvadctl capture 1\n";
  out += line("name", h.name);
  out += line("product", h.product);
  std::snprintf(ids, sizeof ids, "%04X", h.vendor_id);
  out += line("vid", ids);
  std::snprintf(ids, sizeof ids, "%04X", h.product_id);
  out += line("pid", ids);
  out += line("serial", h.serial);
  out += line("kind", CaptureKindWord(h.kind));
  out += line("report-length", std::to_string(h.output_report_length));
  return out;
}

// Grows the string once, then fills it in place, two upper-case digits per byte with the high
// nibble first: {0x0A, 0xFF} appends "0AFF".
void AppendHex(std::string& out, const uint8_t* data, size_t size) {
  const size_t at = out.size();
  out.resize(at + 2 * size);
  char* p = out.data() + at;
  for (size_t i = 0; i < size; ++i) {
    *p++ = kHexDigits[data[i] >> 4];
    *p++ = kHexDigits[data[i] & 15];
  }
}

// Decimal milliseconds, one blank, then the bytes with no separators: t 125 and {0x00, 0xFF} give
// "125 00FF".
void AppendCaptureReport(std::string& out, int64_t t_ms, const uint8_t* data, size_t size) {
  out += std::to_string(t_ms);
  out += ' ';
  AppendHex(out, data, size);
  out += '\n';
}

// The output goes inside a comment, so a reader that takes only input reports passes over it, and
// CaptureReader::Next still finds it through ParseOutput.
void AppendCaptureOutput(std::string& out, int64_t t_ms, const uint8_t* report, size_t length) {
  out += "# out ";
  AppendCaptureReport(out, t_ms, report, length);
}

// ---- Reader ----------------------------------------------------------------

CaptureReader::CaptureReader(std::istream& in) : in_(in), buf_(kReadChunk + kMaxLine) {}

// Returns false so callers can write `return Fail(...)`. Because Next checks error_ first, every
// later Next also returns false.
bool CaptureReader::Fail(const std::string& what) {
  error_ = "line " + std::to_string(line_) + ": " + what;
  return false;
}

// Gives the next line without its LF and without one trailing CR. The view points into buf_ and
// holds only until the next call moves or refills the buffer.
bool CaptureReader::ReadLine(std::string_view& line) {
  for (;;) {
    const char* from = buf_.data() + begin_;
    const void* lf = std::memchr(from, '\n', end_ - begin_);
    // At end of input, a last line with no LF is still returned.
    if (lf != nullptr || (eof_ && begin_ < end_)) {
      const size_t n = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - from)
                                     : end_ - begin_;
      ++line_;
      if (n > kMaxLine) return Fail("longer than " + std::to_string(kMaxLine) + " characters");
      line = std::string_view(from, n);
      begin_ += lf != nullptr ? n + 1 : n;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return true;
    }
    if (eof_) return false;
    // A partial line longer than kMaxLine fails here instead of being refilled, and it counts as
    // the next line number.
    if (end_ - begin_ > kMaxLine) {
      ++line_;
      return Fail("longer than " + std::to_string(kMaxLine) + " characters");
    }
    // The unread tail moves to the front before each refill, so the carried bytes plus a new chunk
    // always fit.
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    std::streamsize got = 0;
    try {
      if (in_.rdbuf() != nullptr) {
        // sgetn reads straight from the stream buffer. A count of 0 or less is taken as end of
        // input.
        got = in_.rdbuf()->sgetn(buf_.data() + end_, static_cast<std::streamsize>(buf_.size() - end_));
      }
    } catch (...) {  // the file buffer throws on a failed read
      // A throw ends the reading for good. error_ is set directly, without a line number.
      sistem_my::Caught();
      eof_ = true;
      error_ = "read error";
      return false;
    }
    if (got <= 0) eof_ = true;
    else end_ += static_cast<size_t>(got);
  }
}

// Keys are matched ignoring case and surrounding blanks. Text with no colon, and any unknown key,
// is accepted and ignored.
bool CaptureReader::ParseHeaderComment(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return true;
  const std::string key = Lower(TrimBlanks(text.substr(0, colon)));
  const std::string_view value = TrimBlanks(text.substr(colon + 1));
  if (key == "name") {
    header_.name = std::string(value);
    CaptureHeader parts;
    if (SplitDeviceName(value, parts)) {  // explicit keys, later, win
      if (header_.product.empty()) header_.product = parts.product;
      // A zero ID counts as unset here, so "vid: 0000" given before the name is replaced by the
      // VID inside the name.
      if (header_.vendor_id == 0) header_.vendor_id = parts.vendor_id;
      if (header_.product_id == 0) header_.product_id = parts.product_id;
      if (header_.serial.empty()) header_.serial = parts.serial;
    }
  } else if (key == "product") {
    header_.product = std::string(value);
  } else if (key == "serial") {
    header_.serial = std::string(value);
  } else if (key == "vid" || key == "pid") {
    if (!ParseHex16(value, key == "vid" ? header_.vendor_id : header_.product_id)) {
      return Fail(key + " must be 1 to 4 hex digits");
    }
  } else if (key == "kind") {
    if (!CaptureKindFromWord(value, header_.kind)) {
      return Fail("kind must be platform, receiver or bridge");
    }
  } else if (key == "report-length") {
    // The v > 1000 check stops long digit strings before the int can overflow. An empty value
    // leaves v at 0, which then fails the 2 to 65 range.
    int v = 0;
    for (char c : value) {
      if (c < '0' || c > '9' || v > 1000) return Fail("report-length must be 2 to 65");
      v = v * 10 + (c - '0');
    }
    if (v < 2 || v > 65) return Fail("report-length must be 2 to 65");
    header_.output_report_length = v;
  }
  return true;
}

// The time is 1 to 15 digits, then a blank, then hex pairs; blanks may come between pairs but not
// inside one. "10 0A 1B" gives t 10 and data {0x0A, 0x1B}.
bool CaptureReader::ParseReport(std::string_view line, int64_t& t_ms, std::vector<uint8_t>& data) {
  size_t i = 0;
  int64_t t = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    // The walk stops at a 16th digit, so t stays below 10^15 and fits int64_t.
    if (i == kMaxTimeDigits) return Fail("time too large");
    t = t * 10 + (line[i] - '0');
    ++i;
  }
  if (i == 0) return Fail("expected a time in milliseconds, a comment (#) or a blank line");
  if (i == line.size()) return Fail("no report bytes after the time");
  if (!IsBlank(line[i])) return Fail("expected a blank after the time");
  // Equal times are allowed. Only input reports are checked, because output records never update
  // last_t_.
  if (seen_report_ && t < last_t_) {
    return Fail("time goes backwards (" + std::to_string(t) + " after " + std::to_string(last_t_) + ")");
  }
  data.clear();
  while (i < line.size()) {
    if (IsBlank(line[i])) {
      ++i;
      continue;
    }
    if (HexDigitValue(line[i]) < 0) return Fail("bad hex digit at column " + std::to_string(i + 1));
    if (i + 1 == line.size() || IsBlank(line[i + 1])) {
      return Fail("odd number of hex digits at column " + std::to_string(i + 1));
    }
    if (HexDigitValue(line[i + 1]) < 0) return Fail("bad hex digit at column " + std::to_string(i + 2));
    if (data.size() == kMaxReport) return Fail("report longer than " + std::to_string(kMaxReport) + " bytes");
    data.push_back(static_cast<uint8_t>(HexDigitValue(line[i]) * 16 + HexDigitValue(line[i + 1])));
    i += 2;
  }
  if (data.empty()) return Fail("no report bytes after the time");
  t_ms = t;
  // The time and the seen flag change only once the whole line has parsed.
  last_t_ = t;
  seen_report_ = true;
  return true;
}

// Expects "out", a time, then one unbroken run of hex digits; text after the first blank is
// ignored. Any other form returns false without Fail, and Next then treats the line as an ordinary
// comment.
bool CaptureReader::ParseOutput(std::string_view text, CaptureItem& item) {
  text = TrimBlanks(text);
  if (text.substr(0, 4) != "out ") return false;
  text = TrimBlanks(text.substr(4));
  size_t i = 0;
  int64_t t = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (i == kMaxTimeDigits) return false;
    t = t * 10 + (text[i] - '0');
  }
  if (i == 0 || i == text.size() || !IsBlank(text[i])) return false;
  text = TrimBlanks(text.substr(i));
  size_t n = 0;
  while (n < text.size() && !IsBlank(text[n])) ++n;
  // An odd digit count, or more than kMaxReport bytes, rejects the whole record.
  if (n == 0 || n % 2 != 0 || n / 2 > kMaxReport) return false;
  item.data.clear();
  for (size_t k = 0; k < n; k += 2) {
    const int hi = HexDigitValue(text[k]);
    const int lo = HexDigitValue(text[k + 1]);
    if (hi < 0 || lo < 0) return false;
    item.data.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  item.output = true;
  item.t_ms = t;
  return true;
}

// Header comments count only before the first input report; after it, other comments are skipped.
// False means end of input or an error, and Error() tells them apart.
bool CaptureReader::Next(CaptureItem& item) {
  if (!error_.empty()) return false;
  std::string_view line;
  while (ReadLine(line)) {
    const std::string_view text = TrimBlanks(line);
    if (text.empty()) continue;
    if (text.front() == '#') {
      if (ParseOutput(text.substr(1), item)) return true;
      if (!seen_report_ && !ParseHeaderComment(text.substr(1))) return false;
      continue;
    }
    item.output = false;
    return ParseReport(text, item.t_ms, item.data);
  }
  return false;
}

// Output records are read and dropped; only input reports come back.
bool CaptureReader::Next(int64_t& t_ms, std::vector<uint8_t>& data) {
  CaptureItem item;
  item.data.swap(data);  // keeps its storage
  while (Next(item)) {
    if (item.output) continue;
    t_ms = item.t_ms;
    data.swap(item.data);
    return true;
  }
  data.swap(item.data);
  return false;
}

// ---- Playback --------------------------------------------------------------

class ReplayDevice final : public HidDevice {
 public:
  explicit ReplayDevice(const CaptureHeader& h) : header_(h) {}

  std::string ProductName() override { return header_.product; }
  std::string SerialNumber() override { return header_.serial; }
  uint16_t VendorID() override { return header_.vendor_id; }
  uint16_t ProductID() override { return header_.product_id; }
  int OutputReportByteLength() override { return header_.output_report_length; }
  // Keeps the reports written so Pump can match them against "# out" records. At most kWrittenMax
  // are kept, with the oldest dropped first. Writes fail once the device is closed or unplugged.
  bool WriteFile(const uint8_t* report, size_t length) override {
    if (report == nullptr || length == 0 || closed_ || !attached_) return false;
    std::lock_guard<std::mutex> lock(mu_);
    if (written_.size() >= ReplayController::kWrittenMax) written_.pop_front();
    written_.emplace_back(report, report + length);
    return true;
  }

  // Takes the first report written that equals `report`, with every one
  // written before it; false when none was.
  bool TakeWritten(const std::vector<uint8_t>& report) {
    std::lock_guard<std::mutex> lock(mu_);
    const auto it = std::find(written_.begin(), written_.end(), report);
    if (it == written_.end()) return false;
    // Everything up to and including the match is removed, so a write that went unmatched cannot
    // later satisfy an earlier record.
    written_.erase(written_.begin(), it + 1);
    return true;
  }
  void SetNumInputBuffers(int) override {}
  void SetNumOverlappedBuffers(int) override {}
  void SetOnData(HidDataHandler handler) override {
    std::lock_guard<std::mutex> lock(mu_);
    // A handler marks the device opened for good; clearing it later does not reset the flag. Pump
    // plays nothing until a handler has been set.
    if (handler) opened_ = true;
    handler_ = std::move(handler);
  }

  bool Opened() {
    std::lock_guard<std::mutex> lock(mu_);
    return opened_;
  }
  void Close() { closed_ = true; }
  bool Closed() const { return closed_; }
  void MarkUnplugged() { attached_ = false; }

  // Bytes handed to the UI thread and not yet delivered.
  size_t Queued() const { return queued_.load(); }
  void AddQueued(size_t bytes) { queued_ += bytes; }

  // On the UI thread.
  void Deliver(const std::vector<std::vector<uint8_t>>& batch, size_t bytes) {
    // The destructor takes this batch's bytes off queued_ on every way out, early returns
    // included, so Pump's window opens again.
    struct Done {
      std::atomic<size_t>& queued;
      size_t bytes;
      ~Done() { queued -= bytes; }
    } done{queued_, bytes};
    HidDataHandler handler;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The handler is copied under the lock and called without it, so a handler may call
      // SetOnData or WriteFile without locking mu_ twice.
      handler = handler_;
    }
    for (const auto& report : batch) {
      // Closing or clearing the handler part way through drops the rest of the batch.
      if (closed_ || !handler) return;
      try {
        handler(*this, report.data(), report.size());
      } catch (...) {
        // A throwing handler does not stop the remaining reports from being delivered.
        sistem_my::Caught();
      }
    }
  }

 private:
  const CaptureHeader header_;
  std::mutex mu_;
  HidDataHandler handler_;
  bool opened_ = false;
  std::deque<std::vector<uint8_t>> written_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> attached_{true};
  std::atomic<size_t> queued_{0};
};

namespace {

// Memory a waiting report takes: its bytes and its vector.
size_t ReportCost(const std::vector<uint8_t>& data) { return data.size() + 64; }

// A product name the known-device table takes when the capture names none.
std::string DefaultProduct(TTypeHIDScales kind) {
  switch (kind) {
    case TypeHIDToviKEY: return "ToviKEY";
    case TypeHIDUSB_RS232_Bridge: return "USB-RS232 Bridge";
    // The platform name also serves as the default for TypeHIDNone and any other kind.
    default: return "Tovi KVAD_01 HID";
  }
}

}  // namespace

bool CheckCaptureFile(const std::string& path, std::string& error) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(sistem_my::PathFromUtf8(path), ec);
  if (ec || !std::filesystem::exists(st)) {
    error = path + ": cannot open the file";
    return false;
  }
  // A directory or a device path is refused here, before any stream is opened.
  if (!std::filesystem::is_regular_file(st)) {
    error = path + ": not a regular file";
    return false;
  }
  return true;
}

std::unique_ptr<ReplayController> ReplayController::Open(UiDispatcher& ui, const std::string& path,
                                                         std::string& error, sistem_my::Clock& clock,
                                                         PumpMode mode) {
  if (!CheckCaptureFile(path, error)) return nullptr;
  std::ifstream file(sistem_my::PathFromUtf8(path), std::ios::binary);
  if (!file) {
    error = path + ": cannot open the file";
    return nullptr;
  }
  CaptureReader reader(file);
  int64_t t = 0;
  std::vector<uint8_t> data;
  // The first pass reads every line, so a bad line anywhere makes Open fail before playback
  // starts.
  uint64_t count = 0;
  while (reader.Next(t, data)) ++count;
  // Next returns false both at end and on error, so the error text has to be checked.
  if (!reader.Error().empty()) {
    error = path + ": " + reader.Error();
    return nullptr;
  }
  if (file.bad()) {
    error = path + ": read error";
    return nullptr;
  }
  CaptureHeader header = reader.Header();
  if (header.product.empty()) header.product = DefaultProduct(header.kind);
  auto replay = std::unique_ptr<ReplayController>(
      new ReplayController(ui, clock, mode, path, std::move(header), count));
  {
    std::lock_guard<std::mutex> lock(replay->mu_);
    replay->file_.open(sistem_my::PathFromUtf8(path), std::ios::binary);
    replay->reader_ = std::make_unique<CaptureReader>(replay->file_);
    // Loads the first item so the first Pump can compare its time with the elapsed capture time.
    replay->have_next_ = replay->reader_->Next(replay->next_);
  }
  return replay;
}

ReplayController::ReplayController(UiDispatcher& ui, sistem_my::Clock& clock, PumpMode mode,
                                   std::string path, CaptureHeader header, uint64_t report_count)
    : ui_(ui),
      clock_(clock),
      mode_(mode),
      path_(std::move(path)),
      header_(std::move(header)),
      report_count_(report_count),
      device_(std::make_shared<ReplayDevice>(header_)) {}

ReplayController::~ReplayController() {
  // Stopping the pump thread first means no Pump call is still running while members are
  // destroyed.
  Stop();
  alive_.reset();
}

void ReplayController::Start() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (started_) return;
    started_ = true;
  }
  ui_.post(ChangeEvent());
  // In kManual mode, nothing calls Pump except the caller.
  if (mode_ == PumpMode::kRealTime) pump_.Start([this] { Pump(); });
}

void ReplayController::Stop() { pump_.Stop(); }

std::shared_ptr<HidDevice> ReplayController::CheckOut() {
  std::lock_guard<std::mutex> lock(mu_);
  // The device is handed out once only. Every later call, and any call after the unplug, gets
  // nullptr.
  if (!present_ || handed_out_) return nullptr;
  handed_out_ = true;
  return device_;
}

void ReplayController::Release(const std::shared_ptr<HidDevice>& device) {
  if (device != device_) return;
  // Clearing the handler and closing the device stop deliveries and make writes fail. handed_out_
  // stays set, so the device cannot be checked out again.
  device_->SetOnData({});
  device_->Close();
}

std::string ReplayController::Error() const {
  std::lock_guard<std::mutex> lock(mu_);
  return error_;
}

// Returns how many input reports this call posted. Everything that reads or changes state runs
// under mu_; the posts run after it is released.
size_t ReplayController::Pump() {
  std::vector<std::vector<uint8_t>> batch;
  size_t bytes = 0;
  std::vector<std::function<void()>> events;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_ || !present_ || !device_->Opened()) return 0;
    if (!reader_) return 0;
    const int64_t now = static_cast<int64_t>(clock_.ticks());
    // The first call that gets past the checks anchors the clock. Capture time therefore starts at
    // 0 when playback can first run, not at Start.
    if (!clock_started_) {
      clock_started_ = true;
      last_tick_ = now;
    }
    const auto dt = static_cast<int64_t>(sistem_my::TickDiff(now, last_tick_));
    elapsed_ += dt;
    last_tick_ = now;
    // At most kWindowBytes wait for the UI thread, whatever the time stamps.
    const size_t queued = device_->Queued();
    while (have_next_ && next_.t_ms <= elapsed_) {
      // An input report that would take the waiting bytes over kWindowBytes waits for a later
      // call. When nothing is waiting or gathered yet, the report goes anyway, so a report bigger
      // than the window still plays. Output records are not limited.
      if (!next_.output && queued + bytes + ReportCost(next_.data) > kWindowBytes && (queued > 0 || bytes > 0)) {
        break;
      }
      if (next_.output) {
        // While the recorded output has not been written, held_ grows by each call's dt. Once it
        // reaches kSyncWaitMs, the record is dropped and playback moves on.
        if (!device_->TakeWritten(next_.data)) {
          held_ += dt;
          elapsed_ = next_.t_ms;  // the capture's time stands still meanwhile
          if (held_ < kSyncWaitMs) break;
        }
        held_ = 0;
      } else {
        bytes += ReportCost(next_.data);
        batch.push_back(std::move(next_.data));
      }
      // last_t_ counts output records too, so the leave delay runs from the last item of either
      // kind.
      last_t_ = std::max(last_t_, next_.t_ms);
      next_.data = {};
      have_next_ = reader_->Next(next_);
      // A read error ends playback as the end of file does, and Error() reports it.
      if (!have_next_ && !reader_->Error().empty()) error_ = reader_->Error();
    }
    // kLeaveAfterMs of capture time after the last item, the device is unplugged. An unplug event
    // is sent only when the device is handed out and not closed; a change event is always sent.
    // With present_ false, later Pump calls return 0.
    if (!have_next_ && batch.empty() && elapsed_ >= last_t_ + kLeaveAfterMs) {
      present_ = false;
      device_->MarkUnplugged();
      if (handed_out_ && !device_->Closed()) events.push_back(UnplugEvent(device_));
      events.push_back(ChangeEvent());
    }
  }
  const size_t n = batch.size();
  if (n > 0) {
    played_ += n;
    // The bytes are counted before the post, so the next Pump sees them even before the UI thread
    // runs.
    device_->AddQueued(bytes);
    // The device is held weakly, so a batch still waiting after the last owner lets go of the
    // device is dropped.
    ui_.post([device = std::weak_ptr<ReplayDevice>(device_), b = std::move(batch), bytes] {
      if (auto d = device.lock()) d->Deliver(b, bytes);
    });
  }
  for (auto& ev : events) ui_.post(std::move(ev));
  return n;
}

}  // namespace kvad_hid::sim
