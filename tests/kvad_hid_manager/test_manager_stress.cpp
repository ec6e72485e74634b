// 1,000 random plug and unplug events across five devices while streams run
// and requests are made; the slot invariants are checked after every pass.
#include <algorithm>
#include <cstdio>
#include <set>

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

}  // namespace
}  // namespace manager_test
