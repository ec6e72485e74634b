// 1,000 random plug and unplug events across five devices while streams run
// and requests are made; the slot invariants are checked after every pass.
#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "kvad_hid/protocol.h"

#include "manager_fixture.h"

namespace manager_test {
namespace {

class StressFixture : public ManagerFixture {
 protected:
  // What must hold after every device-change pass.
  void CheckInvariants() {
    ++passes;
    ASSERT_EQ(KVAD_conectArr.size(), static_cast<size_t>(KVAD_conect_count));
    std::lock_guard<THidDevice_list> devices_lock(*HidDevice_list);
    std::lock_guard<TKVAD_data_Thread_list> threads_lock(*KVAD_data_Thread_list);
    const auto& devices = HidDevice_list->Items;
    const auto& threads = KVAD_data_Thread_list->Items;

    std::set<std::string> held;
    for (const TKVAD_conect& s : KVAD_conectArr) {
      if (!s.find_KVAD) {
        EXPECT_EQ(s.Name_KVAD_conect, "");
        EXPECT_EQ(s.NameHIDScales, TNameHIDScales{});
        continue;
      }
      EXPECT_EQ(s.Name_KVAD_conect, s.Name_KVAD_last);
      EXPECT_TRUE(held.insert(s.Name_KVAD_conect).second) << "two slots hold " << s.Name_KVAD_conect;
      // Exactly one thread carries the slot's name, and its device is listed.
      const auto n = std::count_if(threads.begin(), threads.end(), [&](const TKVAD_data_Thread* th) {
        return th->Name_KVAD == s.Name_KVAD_conect;
      });
      EXPECT_EQ(n, 1) << s.Name_KVAD_conect;
    }
    EXPECT_EQ(threads.size(), held.size());
    std::set<const HidDevice*> listed;
    for (const auto& d : devices) {
      EXPECT_TRUE(listed.insert(d.get()).second);
      EXPECT_FALSE(static_cast<sim::SimDevice*>(d.get())->IsClosed());
    }
    for (const TKVAD_data_Thread* th : threads) {
      EXPECT_EQ(listed.count(th->Dev), 1u) << th->Name_KVAD;
      EXPECT_EQ(held.count(th->Name_KVAD), 1u) << th->Name_KVAD;
    }
  }

  int passes = 0;
};

TEST_F(StressFixture, RandomPlugAndUnplugKeepsTheSlotsSound) {
  constexpr int kBursts = 20;
  constexpr int kEventsPerBurst = 50;  // 1,000 events
  std::vector<DeviceId> ids = {controller->PlugPlatform(), controller->PlugPlatform(),
                               controller->PlugPlatform(), controller->PlugReceiver()};
  sim::PlatformConfig other;
  other.product_name = "ToviKVAD M2";
  ids.push_back(controller->PlugPlatform(other));
  StartManager();
  controller->SetOnDeviceChange([this] {
    form->JvHidDeviceController1DeviceChange();
    CheckInvariants();
  });

  int active_seen = 0;
  size_t samples_seen = 0;
  sim::Rng rng(20240611);
  // A request to a random slot's device (or one that just left).
  const auto request = [&] {
    const TKVAD_conect& s = KVAD_conectArr[rng.Next() % KVAD_conectArr.size()];
    const std::string name = s.Name_KVAD_conect.empty() ? s.Name_KVAD_last : s.Name_KVAD_conect;
    switch (rng.Next() % 8) {
      case 0: form->get_wxy(name); break;
      case 1: form->get_ADC(name); break;
      case 2: form->set_zero(name); break;
      case 3: form->SENSX_Set(name, static_cast<long double>(rng.Range(-200, 200))); break;
      case 4: form->set_sensitivity(name, static_cast<long double>(rng.Range(0, 3))); break;
      case 5: form->PAIRWrite_Set(name, static_cast<int32_t>(rng.Next() % 16)); break;
      case 6: form->SENSOSETREAD_Set(name); break;
      default: form->ADCFLT_set(name, 32, 1); break;
    }
  };

  for (int burst = 0; burst < kBursts; ++burst) {
    for (int e = 0; e < kEventsPerBurst; ++e) {
      const DeviceId id = ids[rng.Next() % ids.size()];
      if (controller->IsPlugged(id)) controller->Unplug(id);
      else controller->Replug(id);
      if (rng.Chance(0.5)) ui.drain();  // otherwise several events meet in one pass
      request();
    }
    // Streams run and requests keep coming for a while.
    const int quiet_ms = 150 + static_cast<int>(rng.Next() % 150);
    for (int ms = 0; ms < quiet_ms; ms += 5) {
      request();
      RunFor(5);
    }
    std::lock_guard<TKVAD_data_Thread_list> lock(*KVAD_data_Thread_list);
    for (const TKVAD_data_Thread* th : KVAD_data_Thread_list->Items) {
      active_seen += th->Active ? 1 : 0;
      samples_seen += th->WXY.size() + th->JoystickDataArr.size();
    }
  }
  for (DeviceId id : ids) controller->Unplug(id);
  ui.drain();

  EXPECT_GE(passes, kBursts);
  EXPECT_GT(active_seen, 0);  // the streams did run between the bursts
  EXPECT_GT(samples_seen, 0u);
  std::printf("passes %d, active threads seen %d, samples seen %zu\n", passes, active_seen, samples_seen);
  EXPECT_TRUE(Threads().empty());
  EXPECT_TRUE(ListedDevices().empty());
  for (const TKVAD_conect& s : KVAD_conectArr) EXPECT_FALSE(s.find_KVAD);
}

// Real threads end to end: a platform streams ADC lines at 250 lines/s for a
// fixed time through the simulator, the manager and the worker thread; lines
// span reports and arrive while parse passes run. Every line sent is parsed
// exactly once, in order.
TEST_F(ManagerFixture, StreamedLinesSplitAcrossReportsArriveExactlyOnce) {
  sim::PlatformConfig config;
  config.rate_hz = 250;
  const DeviceId id = controller->PlugPlatform(config);
  StartManager();
  const std::string name = Name(id);
  ASSERT_TRUE(WaitActive({name}));

  // Every text byte the device delivers is recorded, then handed on in two
  // reports cut at a varying place, so that every line spans two reports
  // and the worker may parse between them.
  std::string sent;
  size_t split = 0;
  controller->Device(id)->SetOnData([&](HidDevice& device, const uint8_t* data, size_t size) {
    const std::string text = SplitInputReport(data, size).PlatformText;
    sent += text;
    if (size != 64 || text.size() < 2) {
      HidDataReceive(device, data, size);
      return;
    }
    const size_t cut = 1 + (split++ * 7) % (text.size() - 1);
    for (const std::string& part : {text.substr(0, cut), text.substr(cut)}) {
      uint8_t r[64] = {};
      std::copy_n(data, 9, r);
      r[63] = data[63];
      std::copy(part.begin(), part.end(), r + 9);
      HidDataReceive(device, r, sizeof r);
    }
  });
  int64_t before = 0;
  {
    std::lock_guard<TKVAD_data_Thread_list> lock(*KVAD_data_Thread_list);
    if (TKVAD_data_Thread* th = ThreadOf(name); th && !th->ACP.empty()) before = th->ACP.back().N;
  }
  form->get_ADC(name);
  RunFor(3000);
  form->get_joystick(name);
  RunFor(300);

  // The ADC lines in the text sent: ">" + four 8-digit hex values + checksum.
  std::vector<std::array<int32_t, 4>> lines;
  size_t at = 0;
  for (size_t cr; (cr = sent.find('\r', at)) != std::string::npos; at = cr + 1) {
    const std::string line = sent.substr(at, cr - at);
    if (line.size() != 35 || line[0] != '>') continue;
    std::array<int32_t, 4> v{};
    for (int i = 0; i < 4; ++i) {
      v[static_cast<size_t>(i)] =
          static_cast<int32_t>(std::stoul(line.substr(1 + 8 * static_cast<size_t>(i), 8), nullptr, 16));
    }
    lines.push_back(v);
  }
  std::vector<std::array<int32_t, 4>> parsed;
  {
    std::lock_guard<TKVAD_data_Thread_list> lock(*KVAD_data_Thread_list);
    TKVAD_data_Thread* th = ThreadOf(name);
    ASSERT_NE(th, nullptr);
    for (const Tdate_kvad_ACP& a : th->ACP) {
      if (a.N > before) parsed.push_back({a.D1, a.D2, a.D3, a.D4});
    }
    ASSERT_FALSE(th->ACP.empty());
    EXPECT_EQ(th->ACP.back().N - before, static_cast<int64_t>(parsed.size()));  // none fell out of the history
  }
  EXPECT_GE(lines.size(), 600u);  // about 250 lines/s for 3 s
  EXPECT_GE(split, lines.size());
  EXPECT_EQ(parsed.size(), lines.size());
  EXPECT_TRUE(parsed == lines);
}

}  // namespace
}  // namespace manager_test
