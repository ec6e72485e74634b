// Arbitrary input reports for a platform thread and a receiver thread, with
// loop passes on a fake clock in between.
//
// Input: a sequence of records. Control byte c: the report size is c & 0x7F
// (at most what is left); the report's bytes follow. When c & 0x80, one more
// byte r follows the report: the clock moves on by (r & 0x3F) * 8 ms, a
// request is raised when r & 0x40, and both threads run one pass.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kvad_hid/data_thread.h"
#include "kvad_hid/records.h"

namespace {

using namespace kvad_hid;

class SinkDevice final : public HidDevice {
 public:
  explicit SinkDevice(std::string product) : product_(std::move(product)) {}
  std::string ProductName() override { return product_; }
  std::string SerialNumber() override { return "1"; }
  uint16_t VendorID() override { return 1; }
  uint16_t ProductID() override { return 2; }
  int OutputReportByteLength() override { return 65; }
  bool WriteFile(const uint8_t*, size_t) override { return true; }
  void SetNumInputBuffers(int) override {}
  void SetNumOverlappedBuffers(int) override {}
  void SetOnData(HidDataHandler) override {}

 private:
  std::string product_;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckBounds(const TKVAD_data_Thread& t) {
  Check(t.StrbufUSB.size() <= kStrbufUSB_Max + 64);
  Check(t.StrbufUSB_Joystick.size() <= kStrbufUSB_Joystick_Max + 1);
  Check(t.WXY.size() <= 1251 && t.ACP.size() <= 1251 && t.JoystickDataArr.size() <= 1251);
  Check(t.var_.chislo_pacetov_str.size() <= 16);
}

void Raise(TKVAD_data_Thread& t, uint8_t which) {
  TKVAD_data_Thread_commands& c = t.commands;
  c.N_itap = 0;
  c.N_pop = 0;
  switch (which % 8) {
    case 0: c.read_data_start = true; break;
    case 1: c.get_wxy = true; break;
    case 2: c.get_ADC = true; break;
    case 3: c.set_zero = true; break;
    case 4: c.sensitivity = which * 0.37L; c.set_sensitivity = true; break;
    case 5: c.PAIR = which; c.PAIRWrite_Set = true; break;
    case 6: c.OSETX = -which * 12.345L; c.OSETX_Set = true; break;
    default: c.HidComand = "ADCFLT08193\r"; c.HidComand_Set = true; break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    NameHIDScalesArr = NameHIDScalesDefault();
    KVAD_data_Thread_list_Create();
    return true;
  }();
  (void)ready;
  static SinkDevice platform_dev("Tovi KVAD_01 HID");
  static SinkDevice receiver_dev("ToviKEY");
  sistem_my::FakeClock clock;
  TKVAD_data_Thread platform(&platform_dev, clock);
  TKVAD_data_Thread receiver(&receiver_dev, clock);
  TKVAD_data_Thread_list& list = *KVAD_data_Thread_list;
  {
    std::lock_guard<TKVAD_data_Thread_list> lock(list);
    list.Items = {&platform, &receiver};
  }
  size_t i = 0;
  while (i < size) {
    const uint8_t c = data[i++];
    const size_t n = std::min<size_t>(c & 0x7F, size - i);
    HidDataReceive(platform_dev, data + i, n);
    HidDataReceive(receiver_dev, data + i, n);
    i += n;
    if ((c & 0x80) != 0 && i < size) {
      const uint8_t r = data[i++];
      clock.advance(static_cast<uint32_t>(r & 0x3F) * 8);
      if ((r & 0x40) != 0) {
        std::lock_guard<TKVAD_data_Thread_list> lock(list);
        Raise(platform, r);
        Raise(receiver, r);
      }
      platform.Pass();
      receiver.Pass();
    }
    CheckBounds(platform);
    CheckBounds(receiver);
  }
  platform.Pass();
  receiver.Pass();
  CheckBounds(platform);
  CheckBounds(receiver);
  std::lock_guard<TKVAD_data_Thread_list> lock(list);
  list.Items.clear();
  return 0;
}
