/*
 * Turns a recorded capture into JSON lines by running it through the worker-thread code itself.
 * Each input report goes to HidDataReceive on a stub device. Reports that share a millisecond are
 * parsed together in one DataParse pass, with the fake clock set to that time. After each pass,
 * two kinds of output are appended to Output: samples whose N is above the last one printed for
 * their history, and parameter fields that differ from the copy last printed. The constructor
 * registers the worker thread in the global thread list, where the input handler looks for it, and
 * the destructor removes it; Feed needs non-decreasing times, and Finish parses the last
 * millisecond.
 */
#include "kvadctl/decoder.h"

#include <mutex>

#include "kvad_hid/data_thread.h"
#include "kvadctl/format.h"
#include "kvadctl/stub_device.h"

namespace kvadctl {

using namespace kvad_hid;

namespace {

// The clock of the decoding thread at capture time 0.
constexpr uint32_t kTicks0 = 1000;
// The clock's date at capture time 0; a capture time t_ms becomes this date plus t_ms divided by
// kMsPerDay.
constexpr double kDate0 = 46000.5;
constexpr double kMsPerDay = 86400000.0;

// These overloads pick each field's JSON form by its type: floating values through AppendNumber
// (null when not finite), 32-bit integers through AppendInt, booleans as true or false, strings
// quoted and escaped.
void Value(std::string& out, long double v) { AppendNumber(out, v); }
void Value(std::string& out, double v) { AppendNumber(out, v); }
void Value(std::string& out, int32_t v) { AppendInt(out, v); }
void Value(std::string& out, bool v) { out += v ? "true" : "false"; }
void Value(std::string& out, const std::string& v) { AppendJsonString(out, v); }
// Any enum field is written as its underlying integer value.
template <class E>
  requires std::is_enum_v<E>
void Value(std::string& out, E v) {
  AppendInt(out, static_cast<int64_t>(v));
}

// Opens an object with type, N and t_ms and leaves it open for Field calls; the caller closes it
// with "}\n".
void Begin(std::string& out, const char* type, int64_t N, int64_t t_ms) {
  out += "{\"type\":\"";
  out += type;
  out += "\",\"N\":";
  AppendInt(out, N);
  out += ",\"t_ms\":";
  AppendInt(out, t_ms);
}

// Appends ,"name":value, with the value formatted by the Value overload for T.
template <class T>
void Field(std::string& out, const char* name, const T& v) {
  out += ",\"";
  out += name;
  out += "\":";
  Value(out, v);
}

// Calls f(name, field of a, field of b) for every field of the parameter
// record, in the record's order.
template <class P, class F>
void ForEachParameter(P& a, P& b, F&& f) {
  f("Xmin", a.Xmin, b.Xmin);
  f("Xmax", a.Xmax, b.Xmax);
  f("Ymin", a.Ymin, b.Ymin);
  f("Ymax", a.Ymax, b.Ymax);
  f("version", a.version, b.version);
  f("revision", a.revision, b.revision);
  f("podate", a.podate, b.podate);
  f("poconfig", a.poconfig, b.poconfig);
  f("podata.ACP_StateWorking", a.podata.ACP_StateWorking, b.podata.ACP_StateWorking);
  f("podata.SensorMode", a.podata.SensorMode, b.podata.SensorMode);
  f("podata.RangeCount", a.podata.RangeCount, b.podata.RangeCount);
  f("podata.Model", a.podata.Model, b.podata.Model);
  f("podata.OP_old", a.podata.OP_old, b.podata.OP_old);
  f("podata.DateFirmware", a.podata.DateFirmware, b.podata.DateFirmware);
  f("pos_v_sek", a.pos_v_sek, b.pos_v_sek);
  f("state_data", a.state_data, b.state_data);
  f("chislo_pacetov", a.chislo_pacetov, b.chislo_pacetov);
  f("Koeff_1m", a.Koeff_1m, b.Koeff_1m);
  f("Koeff_2m", a.Koeff_2m, b.Koeff_2m);
  f("Koeff_3m", a.Koeff_3m, b.Koeff_3m);
  f("Koeff_4m", a.Koeff_4m, b.Koeff_4m);
  f("Koeff_1x", a.Koeff_1x, b.Koeff_1x);
  f("Koeff_2x", a.Koeff_2x, b.Koeff_2x);
  f("Koeff_3x", a.Koeff_3x, b.Koeff_3x);
  f("Koeff_4x", a.Koeff_4x, b.Koeff_4x);
  f("Koeff_1y", a.Koeff_1y, b.Koeff_1y);
  f("Koeff_2y", a.Koeff_2y, b.Koeff_2y);
  f("Koeff_3y", a.Koeff_3y, b.Koeff_3y);
  f("Koeff_4y", a.Koeff_4y, b.Koeff_4y);
  f("Koeff_1l", a.Koeff_1l, b.Koeff_1l);
  f("Koeff_2l", a.Koeff_2l, b.Koeff_2l);
  f("Koeff_3l", a.Koeff_3l, b.Koeff_3l);
  f("Koeff_4l", a.Koeff_4l, b.Koeff_4l);
  f("Koeff_1kv", a.Koeff_1kv, b.Koeff_1kv);
  f("Koeff_2kv", a.Koeff_2kv, b.Koeff_2kv);
  f("Koeff_3kv", a.Koeff_3kv, b.Koeff_3kv);
  f("Koeff_4kv", a.Koeff_4kv, b.Koeff_4kv);
  f("Koeff_1xparam", a.Koeff_1xparam, b.Koeff_1xparam);
  f("kvad_model", a.kvad_model, b.kvad_model);
  f("PID", a.PID, b.PID);
  f("DATAw", a.DATAw, b.DATAw);
  f("Serial", a.Serial, b.Serial);
  f("OSETX", a.OSETX, b.OSETX);
  f("OSETY", a.OSETY, b.OSETY);
  f("SENSX", a.SENSX, b.SENSX);
  f("SENSY", a.SENSY, b.SENSY);
  f("PAIR", a.PAIR, b.PAIR);
  f("PAIRWriteErr", a.PAIRWriteErr, b.PAIRWriteErr);
  f("Im_here", a.Im_here, b.Im_here);
}

// Parameter fields that carry both N and Value are printed with their N as well as their value.
template <class T>
concept Stamped = requires(T v) {
  v.N;
  v.Value;
};

}  // namespace

Decoder::Decoder(TTypeHIDScales kind)
    : clock_(kTicks0, kDate0), device_(std::make_unique<StubDevice>("capture")) {
  thread_ = std::make_unique<TKVAD_data_Thread>(device_.get(), clock_);
  TKVAD_data_Thread_list& list = KVAD_data_Thread_list_Create();
  // The list lock is held while adding, so the input handler never sees the list change in the
  // middle of a search.
  std::lock_guard<TKVAD_data_Thread_list> lock(list);
  thread_->NameHIDScales.TypeHID = kind;
  thread_->NameHIDScales.Enabled = true;
  // The printed copy starts equal to the thread's initial record, so only fields that later change
  // are ever printed.
  shown_ = thread_->parameter;
  list.Items.push_back(thread_.get());  // the input handler finds it there
}

// The pointer leaves the list in the destructor body, which runs before thread_ is destroyed, so
// the list never holds a destroyed thread.
Decoder::~Decoder() {
  TKVAD_data_Thread_list& list = KVAD_data_Thread_list_Create();
  std::lock_guard<TKVAD_data_Thread_list> lock(list);
  std::erase(list.Items, thread_.get());
}

void Decoder::Feed(int64_t t_ms, const uint8_t* data, size_t size) {
  // A report with a later time first parses the reports still waiting, at their own time. With
  // reports at 5, 5 and 7 ms, one pass at 5 ms runs when the 7 ms report arrives, and Finish runs
  // the pass at 7 ms.
  if (waiting_ && t_ms != waiting_t_) Pass(waiting_t_);
  HidDataReceive(*device_, data, size);
  waiting_ = true;
  waiting_t_ = t_ms;
}

void Decoder::Finish() {
  if (waiting_) Pass(waiting_t_);
}

void Decoder::Pass(int64_t t_ms) {
  waiting_ = false;
  // Both clock readings follow the capture time: with t_ms 250 the ticks read 1250 and the date
  // lies 250 ms after kDate0.
  clock_.set_ticks(static_cast<uint32_t>(kTicks0 + static_cast<uint64_t>(t_ms)));
  clock_.set_now(kDate0 + static_cast<double>(t_ms) / kMsPerDay);
  thread_->DataParse();
  // The thread list stays locked while the histories and parameters are read after the pass.
  std::lock_guard<TKVAD_data_Thread_list> lock(*KVAD_data_Thread_list);
  EmitSamples(t_ms);
  EmitParameters();
}

void Decoder::EmitSamples(int64_t t_ms) {
  // The samples of the history whose N is above `last`, oldest first.
  const auto fresh = [](const auto& history, int64_t& last, auto&& emit) {
    // Nothing is printed for an empty history or one with no N above last, and last then stays as
    // it was.
    if (history.empty() || history.back().N <= last) return;
    for (size_t i = history.FirstAfter(last); i < history.size(); ++i) {
      emit(history[i]);
    }
    // The next pass starts after this N: after printing up to 12, the next pass prints from 13 on.
    last = history.back().N;
  };
  fresh(thread_->WXY, wxy_N_, [&](const Tdate_kvad_wxy& s) {
    Begin(out_, "wxy", s.N, t_ms);
    out_ += ",\"frame_N\":";
    AppendInt(out_, s.frame_N);
    Field(out_, "w", s.w);
    Field(out_, "x", s.x);
    Field(out_, "y", s.y);
    Field(out_, "Wf_Enabled", s.Wf_Enabled);
    Field(out_, "Wf", s.Wf);
    Field(out_, "Stabl", s.Stabl);
    Field(out_, "Stabl_int", s.Stabl_int);
    out_ += "}\n";
  });
  fresh(thread_->ACP, acp_N_, [&](const Tdate_kvad_ACP& s) {
    Begin(out_, "acp", s.N, t_ms);
    Field(out_, "D1", s.D1);
    Field(out_, "D2", s.D2);
    Field(out_, "D3", s.D3);
    Field(out_, "D4", s.D4);
    out_ += "}\n";
  });
  fresh(thread_->JoystickDataArr, joystick_N_, [&](const TJoystickData& s) {
    Begin(out_, "joystick", s.N, t_ms);
    Field(out_, "X", s.X);
    Field(out_, "Y", s.Y);
    out_ += ",\"Button\":[";
    for (size_t b = 0; b < s.Button.size(); ++b) {
      if (b > 0) out_ += ',';
      Value(out_, s.Button[b]);
    }
    out_ += "]}\n";
  });
}

void Decoder::EmitParameters() {
  // Each field whose current value differs from shown_ is printed once and copied into shown_, so
  // an unchanged field is not printed again.
  ForEachParameter(thread_->parameter, shown_, [this](const char* name, const auto& now, auto& shown) {
    if (now == shown) return;
    shown = now;
    out_ += "{\"type\":\"parameter\",\"name\":\"";
    out_ += name;
    out_ += '"';
    if constexpr (Stamped<std::decay_t<decltype(now)>>) {
      out_ += ",\"N\":";
      AppendInt(out_, now.N);
      Field(out_, "value", now.Value);
    } else {
      Field(out_, "value", now);
    }
    out_ += "}\n";
  });
}

}  // namespace kvadctl
