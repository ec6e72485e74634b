// The parse pass of a worker thread: reply lines of a platform or a receiver
// into samples and device parameters.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kvad_hid/data_thread.h"
#include "kvad_hid/parser.h"
#include "kvad_hid/protocol.h"

namespace kvad_hid {
namespace {

using Item = TKVAD_data_Thread::ParseItem;

// Frame lengths (without CR), and the characters each checksum covers (from
// the frame's first; the two checksum characters follow them).
constexpr size_t kShortLen = 5;
// A short reply is 5 characters. The first 3 are covered by the checksum, which sits in the 2
// characters after them. Each Span/Len pair below follows the same rule, which the static_assert
// checks.
constexpr size_t kShortSpan = 3;
constexpr size_t kVersionLen = 29;
constexpr size_t kVersionSpan = 27;
// A sens/offset line has no checksum. Each of its four numbers is judged valid on its own by
// StrToInt32.
constexpr size_t kSensOsetLen = 48;  // no checksum
constexpr size_t kLoadLen = 32;
constexpr size_t kLoadSpan = 30;
constexpr size_t kFilteredLen = 13;
constexpr size_t kFilteredSpan = 11;
constexpr size_t kAdcLen = 35;
constexpr size_t kAdcSpan = 33;
// A serial-data line is only recognised. None of its characters are read.
constexpr size_t kSerialDataLen = 24;  // no checksum used
constexpr size_t kCalibrationLen = 41;
constexpr size_t kCalibrationSpan = 39;
static_assert(kShortSpan + 2 == kShortLen && kVersionSpan + 2 == kVersionLen && kLoadSpan + 2 == kLoadLen &&
              kFilteredSpan + 2 == kFilteredLen && kAdcSpan + 2 == kAdcLen && kCalibrationSpan + 2 == kCalibrationLen);
// The CR of a filtered-load line lies this far after the load line's CR.
constexpr size_t kFilteredCrMin = 14;
// The filtered line is 13 characters. If it starts right after the load line's CR at position c,
// its own CR is at c+14. The range up to 17 lets up to 3 other characters, such as a line feed,
// come between the two lines.
constexpr size_t kFilteredCrMax = 17;
// Longest packet-number record kept; longer ones can never match "12345678".
constexpr size_t kPacketRecordMax = 16;

// Reads span+2 characters. Callers only pass frames cut to the full length by frame(len), so the
// checksum pair is always inside the line.
bool Checked(const char* frame, size_t span) {
  return CheckSumOK(std::string_view(frame, span), std::string_view(frame + span, 2));
}

// Always reads exactly 8 characters, for example "000003E8".
int32_t Hex8(const char* p) { return HexToInt(std::string_view(p, 8)); }

// The fixed characters of each frame, counted from its first character.
bool IsShortFrame(const char* f) { return f[0] == '!' || f[0] == '?'; }

// These checks only test fixed positions. Every index lies inside the frame length, because
// callers only test a pointer that has at least that many characters before the CR.
bool IsVersionFrame(const char* f) {
  return f[0] == 'V' && f[1] == 'V' && f[8] == ':' && f[16] == 'R' && f[24] == ':';
}

// The four numbers sit in the gaps between these markers, at offsets 5, 15, 29 and 39, each 9
// characters long.
bool IsSensOsetFrame(const char* f) {
  return std::memcmp(f, "SENSX", 5) == 0 && f[14] == 'Y' && std::memcmp(f + 25, "SETX", 4) == 0 &&
         f[38] == 'Y';
}

bool IsLoadFrame(const char* f) {
  return f[0] == 'W' && f[1] == ':' && f[10] == 'X' && f[11] == ':' && f[20] == 'Y' && f[21] == ':';
}

bool IsSerialDataFrame(const char* f) {
  return f[0] == 'S' && f[1] == 'E' && f[3] == 'R' && f[4] == ':' &&
         std::memcmp(f + 12, "DATA:", 5) == 0;
}

// The exponent digits of the three groups must be digits or line feeds.
bool IsCalibrationFrame(const char* f) {
  // The three groups start at 6, 17 and 28, as ApplyCalibration reads them. Each group's exponent
  // character is its tenth after the sign, which gives positions 16, 27 and 38.
  return std::memcmp(f, "!00RD", 5) == 0 && IsDigitOrLF(f[16]) && IsDigitOrLF(f[27]) &&
         IsDigitOrLF(f[38]);
}

// Index of the next CR at or after `from`; false when there is none.
bool NextCR(const std::string& text, size_t from, size_t& cr) {
  // This guard keeps `text.size() - from` from wrapping when a filtered line ended the scan
  // exactly at the end of the text.
  if (from >= text.size()) return false;
  const void* hit = std::memchr(text.data() + from, '\r', text.size() - from);
  if (hit == nullptr) return false;
  cr = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
  return true;
}

// The integer of one calibration group (sign, 9 digits, exponent digit).
bool GroupValue(const char* g, int32_t& value) {
  // The buffer holds a sign, 9 digits and at most 9 zeros, because the exponent is one decimal
  // digit.
  char text[1 + 9 + 9];
  size_t n = 0;
  // Only '-' makes the value negative. Any other sign character counts as positive.
  if (g[0] == '-') text[n++] = '-';
  std::memcpy(text + n, g + 1, 9);
  n += 9;
  // The exponent digit appends that many zeros. For example, digits "000012345" with exponent '3'
  // become "000012345000", which is 12345000. A line feed in that place appends none.
  if (g[10] >= '0' && g[10] <= '9') {
    const size_t zeros = static_cast<size_t>(g[10] - '0');
    std::memset(text + n, '0', zeros);
    n += zeros;
  }
  return StrToInt32(std::string_view(text, n), value);
}

}  // namespace

void TKVAD_data_Thread::DataParse() {
  // Both times are taken once, before the lock, so every sample of this pass carries the same
  // stamp.
  const uint32_t now_ticks = clock_.ticks();
  const double now_time = clock_.now();
  TTypeHIDScales type;
  {
    // Both input buffers are swapped out under the lock. After that, HidDataReceive can keep
    // appending to fresh, empty buffers while the scan runs unlocked on work_.
    std::lock_guard<TKVAD_data_Thread_list> lock(list_);
    type = NameHIDScales.TypeHID;
    // Any other device type leaves its buffers untouched and is never parsed.
    if (type != TypeHIDKVAD && type != TypeHIDToviKEY) return;
    work_.clear();
    work_.swap(StrbufUSB);
    if (type == TypeHIDKVAD) {
      joystick_work_.clear();
      joystick_work_.swap(StrbufUSB_Joystick);
    }
  }
  items_.clear();
  consumed_ = 0;
  recognised_ = false;
  // The scan touches only work_, items_, consumed_ and recognised_, so it needs no lock.
  if (type == TypeHIDKVAD) ScanPlatform();
  else ScanReceiver();

  std::lock_guard<TKVAD_data_Thread_list> lock(list_);
  if (type == TypeHIDKVAD) PublishPlatform(now_ticks, now_time);
  else PublishReceiver(now_time);
  // The remainder must be handled last. Version, calibration and PAIR items hold offsets into
  // work_ that the publish step still reads.
  PublishRemainder();
}

// ---- Platform --------------------------------------------------------------

void TKVAD_data_Thread::ScanPlatform() {
  const char* b = work_.data();
  const size_t n = work_.size();
  size_t start = 0;
  size_t cr = 0;
  while (NextCR(work_, start, cr)) {
    // The last `length` characters before the CR; nullptr for a shorter line.
    const auto frame = [&](size_t length) -> const char* {
      // The frame is taken from the line's tail, so anything before it on the line is ignored. For
      // example, start 0 with the CR at 5 gives a 5-character frame at b+0.
      return cr - start >= length ? b + cr - length : nullptr;
    };
    // Normally the next line starts after this CR. A filtered line that travels with a load line
    // moves this point past its own CR.
    size_t next = cr + 1;
    const char* f = nullptr;
    Item item;
    bool found = true;
    // The kinds are tried in this order, and the first whose length and fixed characters match
    // wins.
    if ((f = frame(kShortLen)) != nullptr && IsShortFrame(f)) {
      item.kind = Item::Short;
      item.Znak = f[0];
      item.CHK = Checked(f, kShortSpan);
    } else if ((f = frame(kVersionLen)) != nullptr && IsVersionFrame(f)) {
      item.kind = Item::Version;
      // Only the offset is kept. PublishPlatform rereads the text from work_, which is unchanged
      // until PublishRemainder.
      item.pos = static_cast<uint32_t>(f - b);
      item.CHK = Checked(f, kVersionSpan);
    } else if ((f = frame(kSensOsetLen)) != nullptr && IsSensOsetFrame(f)) {
      item.kind = Item::SensOset;  // applied at once, not an item of the pass
      // These are the four 9-character numbers in the order SENSX, SENSY, OSETX, OSETY.
      // PublishPlatform maps them in the same order.
      static constexpr size_t kAt[4] = {5, 15, 29, 39};
      for (size_t i = 0; i < 4; ++i) {
        item.valid[i] = StrToInt32(std::string_view(f + kAt[i], 9), item.DataACP[i]);
      }
    } else if ((f = frame(kLoadLen)) != nullptr && IsLoadFrame(f)) {
      item.kind = Item::WXY;
      item.CHK = Checked(f, kLoadSpan);
      Item::LoadSlots& ds = item.DataStream;
      // Values are in thousandths, so hex 000003E8 (1000) gives 1.0.
      ds.w = static_cast<long double>(Hex8(f + 2)) / 1000;
      ds.x = static_cast<long double>(Hex8(f + 12)) / 1000;
      ds.y = static_cast<long double>(Hex8(f + 22)) / 1000;
      // A filtered-load line right after it travels with it.
      for (size_t d = kFilteredCrMin; d <= kFilteredCrMax && cr + d < n; ++d) {
        if (b[cr + d] != '\r') continue;
        const char* w = b + cr + d - kFilteredLen;
        // A candidate that is not a checked 'w:' line is skipped. If none matches, next stays at
        // cr+1, and the following line is scanned on its own.
        if (w[0] != 'w' || w[1] != ':' || !Checked(w, kFilteredSpan)) continue;
        ds.filtered = true;
        ds.Wf = static_cast<long double>(Hex8(w + 2)) / 1000;
        // The character after the 8 hex digits carries the stability state.
        StablCode(w[10], ds.stabl_code, ds.stabl);
        next = cr + d + 1;
        break;
      }
    } else if ((f = frame(kAdcLen)) != nullptr && f[0] == '>') {
      item.kind = Item::ADC;
      item.CHK = Checked(f, kAdcSpan);
      // The four readings are 8 hex digits each, at offsets 1, 9, 17 and 25. The checksum follows
      // at 33.
      for (size_t i = 0; i < 4; ++i) item.DataACP[i] = Hex8(f + 1 + 8 * i);
    } else if ((f = frame(kSerialDataLen)) != nullptr && IsSerialDataFrame(f)) {
      item.kind = Item::SerialData;
    } else if ((f = frame(kCalibrationLen)) != nullptr && IsCalibrationFrame(f)) {
      item.kind = Item::Calibration;
      item.pos = static_cast<uint32_t>(f - b);
      item.CHK = Checked(f, kCalibrationSpan);
    } else {
      found = false;
    }
    if (found) {
      recognised_ = true;
      items_.push_back(item);
    }
    // An unrecognised line is passed over the same way.
    start = next;
  }
  // consumed_ ends at the last handled CR. A line still waiting for its CR, such as "W:00", stays
  // for the next pass.
  consumed_ = start;
}

void TKVAD_data_Thread::UpdateRate(uint32_t now_ticks) {
  Tkvad_var_vn& v = var_;
  // Each load line calls this. A gap of more than 160 ticks since the previous one counts as a new
  // run.
  const uint32_t gap = sistem_my::TickDiff(now_ticks, v.tim_pos_v_sek_last);
  if (gap > 160) {  // a new run: a settling second starts
    v.pos_v_sek_i = 0;
    v.tim_pos_v_sek_start = now_ticks;
    v.pos_v_sek_ignor = now_ticks;
  } else if (v.pos_v_sek_ignor != 0) {
    // The first 1000 ticks of a run are not counted.
    if (sistem_my::TickDiff(now_ticks, v.pos_v_sek_ignor) > 1000) {
      v.pos_v_sek_ignor = 0;
      v.pos_v_sek_i = 0;
      v.tim_pos_v_sek_start = now_ticks;
    }
  } else {
    ++v.pos_v_sek_i;
    const uint32_t span = sistem_my::TickDiff(now_ticks, v.tim_pos_v_sek_start);
    // The count becomes a rate once more than 1000 ticks have passed. For example, 52 lines in
    // 1040 ticks gives 52*1000/1040 = 50.
    if (span > 1000) {
      parameter.pos_v_sek = static_cast<int32_t>(
          RoundHalfEven(static_cast<long double>(v.pos_v_sek_i) * 1000 / span));
      v.pos_v_sek_i = 0;
      v.tim_pos_v_sek_start = now_ticks;
    }
  }
  v.tim_pos_v_sek_last = now_ticks;
}

void TKVAD_data_Thread::ApplyCalibration(const char* frame) {
  Tdate_kvad_parameter& p = parameter;
  // The packet number follows "!00RD".
  const char k = frame[5];
  // The digits received are recorded in arrival order. "12345" or "12345678" means the packets
  // came in sequence. The cap keeps the record bounded, and longer records simply stop growing.
  if (var_.chislo_pacetov_str.size() < kPacketRecordMax) var_.chislo_pacetov_str += k;
  bool ok = k >= '0' && k <= '9';
  if (ok && k == '5') {
    // Packet 5 carries text instead of numbers.
    p.PID = AsciiText(std::string_view(frame + 12, 4));
    p.DATAw = AsciiText(std::string_view(frame + 21, 6));
    p.Serial = AsciiText(std::string_view(frame + 30, 8));
    if (var_.chislo_pacetov_str == "12345") p.chislo_pacetov = 5;
  } else if (ok) {
    int32_t v[3] = {0, 0, 0};
    // The groups start at 6, 17 and 28, and reading stops at the first group that does not parse.
    for (size_t i = 0; i < 3 && ok; ++i) ok = GroupValue(frame + 6 + 11 * i, v[i]);
    if (ok) {
      // Values are in units of 1e-7. For example, group value 469725 gives 0.0469725.
      const auto c = [&](size_t i) { return static_cast<long double>(v[i]) / 10000000; };
      switch (k) {
        case '1': p.Koeff_1m = c(0); p.Koeff_2m = c(1); p.Koeff_3m = c(2); break;
        case '2': p.Koeff_4m = c(0); p.Koeff_1x = c(1); p.Koeff_2x = c(2); break;
        case '3': p.Koeff_3x = c(0); p.Koeff_4x = c(1); p.Koeff_1y = c(2); break;
        case '4': p.Koeff_2y = c(0); p.Koeff_3y = c(1); p.Koeff_4y = c(2); break;
        case '6': p.Koeff_1l = c(0); p.Koeff_2l = c(1); p.Koeff_3l = c(2); break;
        case '7': p.Koeff_4l = c(0); p.Koeff_1kv = c(1); p.Koeff_2kv = c(2); break;
        case '8':
          p.Koeff_3kv = c(0);
          p.Koeff_4kv = c(1);
          p.Koeff_1xparam = c(2);
          // The raw integer of the third group is kept as well as its scaled value.
          p.kvad_model = v[2];
          if (var_.chislo_pacetov_str == "12345678") p.chislo_pacetov = 8;
          break;
        default: break;  // "0", "9": no values of ours
      }
    }
  }
  // A non-digit packet number or an unparsable group resets every coefficient and text field. It
  // also sets chislo_pacetov to 0, so the startup step that waits for 5 or more keeps waiting or
  // resends.
  if (!ok) {  // the whole calibration falls back to the defaults
    p.Koeff_1m = p.Koeff_2m = p.Koeff_3m = p.Koeff_4m = 0.0469725L;
    p.Koeff_1x = p.Koeff_2x = 5.6367049L;
    p.Koeff_3x = p.Koeff_4x = -5.6367049L;
    p.Koeff_1y = p.Koeff_3y = -5.3078971L;
    p.Koeff_2y = p.Koeff_4y = 5.3078971L;
    p.Koeff_1l = p.Koeff_2l = p.Koeff_3l = p.Koeff_4l = 1;
    p.Koeff_1kv = p.Koeff_2kv = p.Koeff_3kv = p.Koeff_4kv = 0;
    p.Koeff_1xparam = 0;
    p.PID = "1234";
    p.DATAw = "123456";
    p.Serial = "12345678";
    p.chislo_pacetov = 0;
  }
  // Limits are recomputed only after packets 1 to 5 have arrived in order. By then the m, x and y
  // coefficients they use are all set.
  if (p.chislo_pacetov >= 5) DeriveLimits();
}

void TKVAD_data_Thread::DeriveLimits() {
  Tdate_kvad_parameter& p = parameter;
  // A limit whose divisor is zero keeps its value.
  const auto divide = [](long double a, long double b, long double& limit) {
    // A zero divisor, or a non-finite quotient, leaves the limit as it was. Startup sets that
    // value to ±500 before asking.
    if (b == 0) return;
    const long double q = a / b;
    if (std::isfinite(q)) limit = RoundHalfEven(q);
  };
  const long double m[4] = {p.Koeff_1m, p.Koeff_2m, p.Koeff_3m, p.Koeff_4m};
  const auto axis = [&](const long double (&k)[4], long double& lo, long double& hi) {
    // The sign of sensor 1 decides which end its quotient sets. The other end comes from the first
    // later sensor of opposite sign, divided by that sensor's m. A zero first coefficient counts
    // as negative. For example, x = {5.6367049, 5.6367049, -5.6367049, ...} with every m =
    // 0.0469725 gives Xmax = 120 and Xmin = -120.
    const bool first_positive = k[0] > 0;
    divide(k[0], m[0], first_positive ? hi : lo);
    for (size_t s = 1; s < 4; ++s) {
      if (first_positive ? k[s] < 0 : k[s] > 0) {
        divide(k[s], m[s], first_positive ? lo : hi);
        break;
      }
    }
  };
  const long double x[4] = {p.Koeff_1x, p.Koeff_2x, p.Koeff_3x, p.Koeff_4x};
  const long double y[4] = {p.Koeff_1y, p.Koeff_2y, p.Koeff_3y, p.Koeff_4y};
  axis(x, p.Xmin, p.Xmax);
  axis(y, p.Ymin, p.Ymax);
}

void TKVAD_data_Thread::PublishPlatform(uint32_t now_ticks, double now_time) {
  Tkvad_var_vn& v = var_;
  Tdate_kvad_parameter& p = parameter;

  // Each joystick report gets the pass time and a running number. Joystick_N counts reports since
  // the last recognised text.
  for (const TJoystickDataBuf_& report : joystick_work_) {
    TJoystickData d = JoystickDataFromBuf(report);
    d.N = ++v.inc_button;
    d.t = now_time;
    JoystickDataArr.push_back(d);
    ++v.Joystick_N;
  }
  joystick_work_.clear();
  // Any recognised line resets the joystick count.
  if (recognised_) v.Joystick_N = 0;

  bool any_item = false;
  bool stream_item = false;
  // Items are applied in the order they arrived.
  for (const Item& item : items_) {
    switch (item.kind) {
      case Item::SensOset: {
        TDateKvadParameterExtended* target[4] = {&p.SENSX, &p.SENSY, &p.OSETX, &p.OSETY};
        for (size_t i = 0; i < 4; ++i) {
          if (!item.valid[i]) continue;
          // SENS values are in hundredths and OSET values in ten-thousandths. For example, 1234
          // gives 12.34 or 0.1234.
          target[i]->Value = static_cast<long double>(item.DataACP[i]) / (i < 2 ? 100 : 10000);
          // The startup step for offsets waits for SENSY.N to change.
          ++target[i]->N;
          target[i]->t = now_time;
        }
        // `continue` skips any_item, so sens/offset replies alone do not change the stream state
        // below.
        continue;
      }
      case Item::Short:
        // '!' sets 1 and '?' sets 0. Both require a good checksum. The zero request waits for this
        // value to leave -1.
        if (item.CHK) v.OK_or_not = item.Znak == '!' ? 1 : 0;
        break;
      case Item::Version:
        if (item.CHK) {
          // The body drops the leading 'V', so body index k is frame index k+1. Every field lies
          // inside the 27 checked characters.
          const std::string_view body(work_.data() + item.pos + 1, 26);
          p.version = AsciiText(body.substr(9, 5));
          p.revision = AsciiText(body.substr(25, 1));
          podate_Decode(body.substr(1, 6), p);
          poconfig_Decode(body.substr(16, 7), p);
        }
        break;
      case Item::ADC:
        if (item.CHK) {
          stream_item = true;
          p.state_data = StreamADC;
          Tdate_kvad_ACP s;
          s.N = ++v.inc_ACP;
          s.t = now_time;
          s.D1 = item.DataACP[0];
          s.D2 = item.DataACP[1];
          s.D3 = item.DataACP[2];
          s.D4 = item.DataACP[3];
          ACP.push_back(s);
        }
        break;
      case Item::WXY: {
        stream_item = true;
        p.state_data = StreamWXY;
        // The rate counts every load line, whether or not its checksum is good.
        UpdateRate(now_ticks);
        // A line with a wrong checksum adds neither a sample nor a number,
        // but it is a sample the platform took: the sample clock's own
        // counter counts it, so the samples after it keep their place on
        // the platform's clock.
        ++v.inc_frame;
        if (!item.CHK) break;
        const Item::LoadSlots& ds = item.DataStream;
        Tdate_kvad_wxy s;
        s.N = ++v.inc_wxy;
        s.frame_N = v.inc_frame;
        s.t = now_time;
        s.w = ds.w;
        s.x = ds.x;
        s.y = ds.y;
        if (ds.filtered) {
          s.Wf_Enabled = true;
          s.Wf = ds.Wf;
          s.Stabl = ds.stabl;
          s.Stabl_int = ds.stabl_code;
        } else {
          // Without a filtered line, Wf repeats w, so readers always find a value.
          s.Wf = s.w;
        }
        WXY.push_back(s);
        break;
      }
      case Item::Calibration:
        if (item.CHK) ApplyCalibration(work_.data() + item.pos);
        break;
      default:
        break;
    }
    any_item = true;
  }
  // With no items at all, the stream counts as stopped only after more than 15 joystick reports
  // without text. With items but none of them stream samples, it counts as stopped at once.
  if (!any_item) {
    if (v.Joystick_N > 15) p.state_data = StreamNone;
  } else if (!stream_item) {
    p.state_data = StreamNone;
  }
}

// ---- Receiver --------------------------------------------------------------

void TKVAD_data_Thread::ScanReceiver() {
  const char* b = work_.data();
  const size_t n = work_.size();
  size_t start = 0;
  size_t cr = 0;
  while (NextCR(work_, start, cr)) {
    // P is the line length plus one.
    const size_t P = cr - start + 1;  // position of the CR in its line
    const std::string_view line(b + start, cr - start);
    Item item;
    bool found = true;
    size_t pair_at = std::string_view::npos;
    // A line counts as an acknowledgement when it ends in 'k' or has 'o' as its second-last
    // character.
    if ((P >= 3 && b[cr - 2] == 'o') || (P >= 2 && b[cr - 1] == 'k')) {
      item.kind = Item::Ack;
    } else if (P >= 7 && (pair_at = line.find("PAIR")) != std::string_view::npos) {
      item.kind = Item::Pair;
      // The channel text starts 5 characters after "PAIR", skipping one separator. std::min keeps
      // `from` at or before the CR for a short line. For example, "PAIR 7" gives "7" with len 1.
      const size_t from = std::min(start + pair_at + 5, cr);
      item.pos = static_cast<uint32_t>(from);
      item.len = static_cast<uint32_t>(cr - from);
    } else if (P >= 10 && std::memcmp(b + cr - 9, "Im here ", 8) == 0) {
      item.kind = Item::ImHere;
    } else {
      found = false;
    }
    if (found) {
      recognised_ = true;
      items_.push_back(item);
    }
    start = cr + 1;
    // Unlike the platform scan, a line feed after the CR is skipped here, so it does not start the
    // next line.
    if (start < n && b[start] == '\n') ++start;
  }
  consumed_ = start;
}

void TKVAD_data_Thread::PublishReceiver(double now_time) {
  Tdate_kvad_parameter& p = parameter;
  // Readers watch N. Each change adds one and records the time.
  const auto stamp = [now_time](auto& value) {
    ++value.N;
    value.t = now_time;
  };
  for (const Item& item : items_) {
    switch (item.kind) {
      case Item::Ack:
        var_.OK_or_not = 1;
        break;
      case Item::Pair: {
        const std::string_view s(work_.data() + item.pos, item.len);
        int32_t channel = 0;
        if (StrToInt32(s, channel)) {
          p.PAIR.Value = channel;
          stamp(p.PAIR);
          // "Error" is set when a channel write is sent. A numeric reply after it turns the status
          // to "ok", and text replaces it with what came. The "Read" status set by a read request
          // is left unchanged.
          if (p.PAIRWriteErr.Value == "Error") {
            p.PAIRWriteErr.Value = "ok";
            stamp(p.PAIRWriteErr);
          }
        } else if (p.PAIRWriteErr.Value == "Error") {
          p.PAIRWriteErr.Value = AsciiText(s);
          stamp(p.PAIRWriteErr);
        }
        break;
      }
      case Item::ImHere:
        p.Im_here.Value = 1;
        stamp(p.Im_here);
        break;
      default:
        break;
    }
  }
  // Any recognised line resets the joystick count, as on the platform.
  if (recognised_) var_.Joystick_N = 0;
}

// Text after the last CR goes back to the front of the input buffer, unless
// more than 5000 characters of it are left.
void TKVAD_data_Thread::PublishRemainder() {
  // Only the text after the last handled CR is kept.
  work_.erase(0, consumed_);
  if (work_.size() > kStrbufUSB_KeepAfterParse) work_.clear();
  // Text that arrived during the unlocked scan is already in StrbufUSB. The older remainder goes
  // in front of it, so "W:00" followed by "0003E8..." reads "W:000003E8...".
  if (StrbufUSB.empty()) work_.swap(StrbufUSB);
  else StrbufUSB.insert(0, work_);
  work_.clear();
}

}  // namespace kvad_hid
