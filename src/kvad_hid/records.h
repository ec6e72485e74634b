#pragma once
// Device records shared by the device link and the windows: device kinds,
// samples, device parameters, request flags, slots, command and reply records.
// Texts are UTF-8; date-times are days since 1899-12-30; ticks are ms.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace kvad_hid {

// ---- Kinds and modes -------------------------------------------------------

enum TTypeHIDScales : uint8_t {
  TypeHIDNone,
  TypeHIDKVAD,
  TypeHIDToviKEY,
  TypeHIDUSB_RS232_Bridge,
};

enum TKVAD_ACPStateWorking : uint8_t { ACPStateNone, ACPStateBipolar, ACPStatePolar };

enum TKVAD_SensorMode : uint8_t { SensorModeNone, SensorModeForward, SensorModeInverse };

enum TKVAD_RangeCount : uint8_t { RangeCountNone, RangeCount1, RangeCount2, RangeCount3 };

// "TypeHIDKVAD", "TypeHIDToviKEY", "TypeHIDUSB_RS232_Bridge"; "TypeHIDNone" for
// anything else.
std::string TypeHIDToStr(TTypeHIDScales type);
// Inverse of TypeHIDToStr, ignoring letter case; TypeHIDNone for other texts.
TTypeHIDScales StrToTypeHID(std::string_view text);

// ---- Known-device table ----------------------------------------------------

struct TNameHIDScales {
  std::string NameHID = "NameHIDNone";  // prefix of the full device name
  TTypeHIDScales TypeHID = TypeHIDNone;
  bool Enabled = false;
  bool operator==(const TNameHIDScales&) const = default;
};

void NameHIDScales_Clear(TNameHIDScales& entry);

// At most this many entries in NameHIDScalesArr.
constexpr size_t NameHIDScalesArr_MaxCount = 21;

// The global known-device table.
extern std::vector<TNameHIDScales> NameHIDScalesArr;

// The four built-in entries, in table order.
std::vector<TNameHIDScales> NameHIDScalesDefault();
// Fills NameHIDScalesArr with the built-in entries when it is empty; true
// when it did.
bool NameHIDScalesArr_FillDefault();

// ---- Firmware configuration ------------------------------------------------

struct Tkvadpodata {
  TKVAD_ACPStateWorking ACP_StateWorking = ACPStateNone;
  TKVAD_SensorMode SensorMode = SensorModeNone;
  TKVAD_RangeCount RangeCount = RangeCountNone;
  int32_t Model = 0;      // 0 to 35
  bool OP_old = true;     // no configuration code, or model "S"/unknown
  double DateFirmware = 0;
  bool operator==(const Tkvadpodata&) const = default;
};

void kvadpodata_Clear(Tkvadpodata& podata);

// ---- Samples ---------------------------------------------------------------

// One load and centre-of-pressure sample.
struct Tdate_kvad_wxy {
  int64_t N = 0;        // numbers the samples: good load lines only
  int64_t frame_N = 0;  // the sample clock's counter: every load frame, good or not
  double t = 0;
  long double w = 0;  // kg
  long double x = 0;  // mm
  long double y = 0;  // mm
  bool Wf_Enabled = false;
  long double Wf = 0;
  bool Stabl = false;
  int32_t Stabl_int = 0;
  bool operator==(const Tdate_kvad_wxy&) const = default;
};

// One raw ADC sample.
struct Tdate_kvad_ACP {
  int64_t N = 0;
  double t = 0;
  int32_t D1 = 0;
  int32_t D2 = 0;
  int32_t D3 = 0;
  int32_t D4 = 0;
  bool operator==(const Tdate_kvad_ACP&) const = default;
};

// Data bytes 0 to 8 of a platform input report.
using TJoystickDataBuf = std::array<uint8_t, 9>;

// One queued joystick report.
struct TJoystickDataBuf_ {
  TJoystickDataBuf DataBuf{};
  uint8_t ButtonBuf = 0;  // data byte 63; 0 in shorter reports
  bool operator==(const TJoystickDataBuf_&) const = default;
};

// One joystick sample.
struct TJoystickData {
  int64_t N = 0;
  double t = 0;
  int32_t X = 0;  // DataBuf[1] as a signed byte
  int32_t Y = 0;  // minus DataBuf[2] as a signed byte
  std::array<bool, 8> Button{};
  bool operator==(const TJoystickData&) const = default;
};

// A sample history: keeps the newest samples. Before an append it is cut to
// its newest 1250 samples when it holds more, so it never holds more than
// 1251. Index 0 is the oldest sample, back() the newest; appends are O(1).
template <class T>
class THistory {
 public:
  static constexpr size_t Keep = 1250;
  static constexpr size_t MaxSize = Keep + 1;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;
    const_iterator() = default;
    const_iterator(const THistory* h, size_t i) : h_(h), i_(i) {}
    reference operator*() const { return (*h_)[i_]; }
    pointer operator->() const { return &(*h_)[i_]; }
    reference operator[](difference_type n) const { return (*h_)[i_ + static_cast<size_t>(n)]; }
    const_iterator& operator++() { ++i_; return *this; }
    const_iterator operator++(int) { auto c = *this; ++i_; return c; }
    const_iterator& operator--() { --i_; return *this; }
    const_iterator operator--(int) { auto c = *this; --i_; return c; }
    const_iterator& operator+=(difference_type n) { i_ += static_cast<size_t>(n); return *this; }
    const_iterator& operator-=(difference_type n) { i_ -= static_cast<size_t>(n); return *this; }
    friend const_iterator operator+(const_iterator a, difference_type n) { return a += n; }
    friend const_iterator operator+(difference_type n, const_iterator a) { return a += n; }
    friend const_iterator operator-(const_iterator a, difference_type n) { return a -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.i_ <=> b.i_; }

   private:
    const THistory* h_ = nullptr;
    size_t i_ = 0;
  };

  size_t size() const { return buf_.size(); }
  bool empty() const { return buf_.empty(); }
  const T& operator[](size_t i) const { return buf_[(head_ + i) % MaxSize]; }
  const T& front() const { return (*this)[0]; }
  const T& back() const { return (*this)[buf_.size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, buf_.size()}; }
  void clear() {
    buf_.clear();
    head_ = 0;
  }
  void push_back(const T& sample) {
    if (buf_.size() < MaxSize) {
      buf_.push_back(sample);
      return;
    }
    buf_[head_] = sample;  // drops the oldest: cut to 1250, then append
    head_ = (head_ + 1) % MaxSize;
  }
  // The samples as a plain vector, oldest first.
  std::vector<T> ToVector() const { return std::vector<T>(begin(), end()); }
  // Index of the first sample numbered above `last` (numbers grow along the
  // history, with holes where numbers were used up); size() when none is.
  size_t FirstAfter(int64_t last) const {
    size_t i = buf_.size();
    while (i > 0 && (*this)[i - 1].N > last) --i;
    return i;
  }

 private:
  std::vector<T> buf_;  // ring once full; head_ is the oldest then
  size_t head_ = 0;
};

using TJoystickDataArr = THistory<TJoystickData>;

// ---- Change-stamped values -------------------------------------------------
// N grows by one with each new Value; t is the date-time of the parse pass.

struct TDateKvadParameterExtended {
  int64_t N = 0;
  double t = 0;
  long double Value = 0;
  bool operator==(const TDateKvadParameterExtended&) const = default;
};

struct TDateKvadParameterInteger {
  int64_t N = 0;
  double t = 0;
  int32_t Value = 0;
  bool operator==(const TDateKvadParameterInteger&) const = default;
};

struct TDateKvadParameterString {
  int64_t N = 0;
  double t = 0;
  std::string Value;
  bool operator==(const TDateKvadParameterString&) const = default;
};

// ---- Everything known about one device -------------------------------------

// The values of Tdate_kvad_parameter::state_data: the stream a device sends.
enum TStreamState : int32_t {
  StreamNone = 0,  // none recognised
  StreamWXY = 1,   // load and centre of pressure
  StreamADC = 2,   // raw ADC channels
};

struct Tdate_kvad_parameter {
  long double Xmin = 0;
  long double Xmax = 0;
  long double Ymin = 0;
  long double Ymax = 0;
  std::string version;   // 5 characters
  std::string revision;  // 1 character
  std::string podate;    // firmware date for display
  std::string poconfig;  // 7-character configuration code
  Tkvadpodata podata;
  int32_t pos_v_sek = 0;       // load/centre samples per second
  int32_t state_data = 0;      // TStreamState: 0 none, 1 load/centre, 2 ADC
  int32_t chislo_pacetov = 0;  // calibration packets in order: 0, 5 or 8
  long double Koeff_1m = 0, Koeff_2m = 0, Koeff_3m = 0, Koeff_4m = 0;
  long double Koeff_1x = 0, Koeff_2x = 0, Koeff_3x = 0, Koeff_4x = 0;
  long double Koeff_1y = 0, Koeff_2y = 0, Koeff_3y = 0, Koeff_4y = 0;
  long double Koeff_1l = 0, Koeff_2l = 0, Koeff_3l = 0, Koeff_4l = 0;
  long double Koeff_1kv = 0, Koeff_2kv = 0, Koeff_3kv = 0, Koeff_4kv = 0;
  long double Koeff_1xparam = 0;
  int32_t kvad_model = 0;
  std::string PID;
  std::string DATAw;
  std::string Serial;
  TDateKvadParameterExtended OSETX;
  TDateKvadParameterExtended OSETY;
  TDateKvadParameterExtended SENSX;
  TDateKvadParameterExtended SENSY;
  TDateKvadParameterInteger PAIR;
  TDateKvadParameterString PAIRWriteErr;  // "Read", "Error", "ok" or the reply
  TDateKvadParameterInteger Im_here;
  bool operator==(const Tdate_kvad_parameter&) const = default;
};

void zero_parameter(Tdate_kvad_parameter& parameter);

// ---- Per-thread counters ---------------------------------------------------

struct Tkvad_var_vn {
  int64_t inc_wxy = 0;
  int64_t inc_frame = 0;  // load frames recognised, good or not (Tdate_kvad_wxy::frame_N)
  int64_t inc_ACP = 0;
  int64_t inc_button = 0;
  int32_t pos_v_sek_i = 0;
  int64_t tim_pos_v_sek_start = 0;
  int64_t pos_v_sek_ignor = 0;  // 0 when no settling period runs
  int64_t tim_pos_v_sek_last = 0;
  std::string chislo_pacetov_str;
  int32_t OK_or_not = -1;  // -1 none yet, 1 acknowledged, 0 refused
  int64_t Joystick_N = 0;
};

// ---- Requests and sequencing of a worker thread ----------------------------

// The steps of a platform's start-up sequence (TKVAD_data_Thread_commands::N_itap).
enum TPlatformStep : int32_t {
  PlatformStepWait = 0,            // let the device settle (50 ms)
  PlatformStepAskCalibration = 1,  // limits reset, calibration asked (RDSERDATA)
  PlatformStepAwaitCalibration = 2,
  PlatformStepPause = 3,           // 100 ms before the version
  PlatformStepAskVersion = 4,      // VERS
  PlatformStepAwaitVersion = 5,
  PlatformStepAskOffsets = 6,      // SENSOSETREAD
  PlatformStepAwaitOffsets = 7,
  PlatformStepStartStream = 8,     // the stream that ran before, then Active
};

// The steps of a receiver's start-up sequence.
enum TReceiverStep : int32_t {
  ReceiverStepWait = 0,           // let the device settle (50 ms)
  ReceiverStepAskChannel = 1,     // PAIR ?
  ReceiverStepAwaitChannel = 2,
  ReceiverStepDone = 3,           // Active
};

// The zero request's phase in N_itap: the zero command was sent.
inline constexpr int32_t ZeroStepSent = 1;

struct TKVAD_data_Thread_commands {
  int32_t N_itap = 0;  // the step of the running sequence (TPlatformStep, TReceiverStep)
  int32_t N_pop = 0;
  int64_t t = 0;
  int64_t t_start = 0;
  int64_t t_r = 0;
  bool read_data_start = true;
  bool get_wxy = false;
  bool get_ADC = false;
  bool get_joystick = false;
  bool set_zero = false;
  bool set_sensitivity = false;
  long double sensitivity = 1.0L;
  std::string HidComand;
  bool HidComand_Set = false;
  bool OSETX_Set = false;
  long double OSETX = 0;
  bool OSETY_Set = false;
  long double OSETY = 0;
  bool SENSX_Set = false;
  long double SENSX = 100;
  bool SENSY_Set = false;
  long double SENSY = 100;
  bool SENSOSETREAD_Set = false;
  bool SENSOSETSAVE_Set = false;
  bool SENSOSETREST_Set = false;
  bool PAIRRead_Set = false;
  bool PAIRWrite_Set = false;
  int32_t PAIR = 0;
};

// ---- Device slots ----------------------------------------------------------

struct TKVAD_conect {
  bool Active = false;
  bool find_KVAD = false;
  std::string Name_KVAD_conect;
  std::string Name_KVAD_last;
  TNameHIDScales NameHIDScales;
  Tdate_kvad_wxy WXY;
  Tdate_kvad_ACP ACP;
  TJoystickData JoystickData;
  Tdate_kvad_parameter parameter;
};

constexpr int32_t KVAD_conect_count = 5;

// The device slots; the device manager gives it KVAD_conect_count entries.
extern std::vector<TKVAD_conect> KVAD_conectArr;

// ---- Command and reply records ---------------------------------------------

// One outgoing command, sent as Znak + Adres + Comanda + Volue.
struct DataComWrite {
  std::string Znak;
  std::string Adres;
  std::string Comanda;
  std::string Volue;
};

// Values of one recognised reply line.
struct DataCommRead {
  std::array<std::string, 31> SET_DATA;   // 0: packet number, 1-24: values
  std::array<long double, 10> DataStream{};  // load/centre line slots
  std::array<int32_t, 4> DataACP{};       // the four ADC channels
  std::string Volue;                      // body of a version reply
};

// One recognised reply line.
struct DataComRead {
  std::string Znak;
  std::string Adres;
  DataCommRead Volue;
  bool CHK = false;
};

// ---- Configuration write-and-verify of the configuration panel -------------

struct TKVAD_CheckWriteData {
  std::string Name_KVAD_conect;  // device whose configuration is awaited
  int32_t Active = 0;            // 0 idle, 1 pending, 2+ taken over
  Tkvadpodata podata;
};

}  // namespace kvad_hid
