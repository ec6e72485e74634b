// The device manager with simulated devices and real worker threads:
// recognition, slots, unplugging, requests, the end.
#include <algorithm>
#include <cmath>
#include <limits>

#include "manager_fixture.h"
#include "sistem_my/sistem_my.h"

namespace manager_test {
namespace {

// Whole-line match against the recorded lines.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// ---- Recognition -------------------------------------------------------------

TEST_F(ManagerFixture, RecognisesKnownPrefixesInAnyCaseAndIgnoresTheRest) {
  struct Case {
    std::string product;
    bool platform;  // false: plugged as a receiver-like text device
    TTypeHIDScales type;  // TypeHIDNone: not kept
  };
  // Mixed case and trailing text still match, so a product is kept when it starts with a known
  // prefix in any case; the four kept entries take slots 0 to 3 in plug order.
  const std::vector<Case> cases = {
      {"Tovi KVAD_01 HID", true, TypeHIDKVAD},
      {"tOVI kvad_01 hid rev B", true, TypeHIDKVAD},
      {"TOVIKVAD-2", true, TypeHIDKVAD},
      {"ToviKEY", false, TypeHIDToviKEY},
      {"USB-RS232 Bridge", false, TypeHIDNone},  // entry disabled
      {"Tovi", true, TypeHIDNone},               // shorter than every prefix
      {"Optical Mouse", false, TypeHIDNone},
  };
  std::vector<DeviceId> ids;
  for (const Case& c : cases) {
    if (c.platform) {
      sim::PlatformConfig p;
      p.product_name = c.product;
      ids.push_back(controller->PlugPlatform(p));
    } else {
      sim::BridgeConfig b;
      b.product_name = c.product;
      ids.push_back(controller->PlugBridge(b));
    }
  }
  StartManager();

  size_t slot = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].product);
    const auto device = controller->Device(ids[i]);
    const bool kept = cases[i].type != TypeHIDNone;
    const auto listed = ListedDevices();
    // Counting rather than finding also catches a device listed twice.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), device.get()), kept ? 1 : 0);
    // Kept devices get 512 input and 512 overlapped buffers; ignored ones are never configured, so
    // both counts stay 0.
    EXPECT_EQ(device->NumInputBuffers(), kept ? 512 : 0);
    EXPECT_EQ(device->NumOverlappedBuffers(), kept ? 512 : 0);
    EXPECT_EQ(ThreadOf(Name(ids[i])) != nullptr, kept);
    if (!kept) continue;
    // `slot` advances only for kept cases, so the n-th kept case must sit in slot n: "Tovi KVAD_01
    // HID" in 0, "tOVI kvad_01 hid rev B" in 1, "TOVIKVAD-2" in 2, "ToviKEY" in 3.
    ASSERT_LT(slot, KVAD_conectArr.size());
    const TKVAD_conect& s = KVAD_conectArr[slot++];
    EXPECT_TRUE(s.find_KVAD);
    EXPECT_EQ(s.Name_KVAD_conect, Name(ids[i]));
    EXPECT_EQ(s.NameHIDScales.TypeHID, cases[i].type);
    EXPECT_EQ(ThreadOf(Name(ids[i]))->Dev, device.get());
  }
  EXPECT_EQ(slot, 4u);
  EXPECT_FALSE(KVAD_conectArr[4].find_KVAD);
}

TEST_F(ManagerFixture, EnabledBridgeEntryOpensTheBridge) {
  // Entry 3 is the bridge entry that the recognition test shows disabled by default; enabling it
  // before start makes a default bridge recognised.
  NameHIDScalesArr[3].Enabled = true;
  const DeviceId bridge = controller->PlugBridge();
  StartManager();
  EXPECT_EQ(KVAD_conectArr[0].Name_KVAD_conect, Name(bridge));
  EXPECT_EQ(KVAD_conectArr[0].NameHIDScales.TypeHID, TypeHIDUSB_RS232_Bridge);
  EXPECT_TRUE(WaitActive({Name(bridge)}));  // answers "PAIR ?"
}

// ---- Slots ---------------------------------------------------------------------

TEST_F(ManagerFixture, DevicesReturnToTheirSlotAndNewOnesTakeTheLowestUnusedSlot) {
  const DeviceId a = controller->PlugPlatform();
  const DeviceId b = controller->PlugPlatform();
  const DeviceId c = controller->PlugReceiver();
  StartManager();
  const std::string A = Name(a), B = Name(b), C = Name(c);
  // Plug order gives slots 0, 1 and 2, and a receiver takes a slot just as a platform does.
  EXPECT_EQ(SlotNames(), (std::vector<std::string>{A, B, C, "", ""}));

  // Unplugging clears the slot's current name but keeps it as the last name, and the listener
  // hears slot 0.
  controller->Unplug(a);
  ui.drain();
  EXPECT_EQ(SlotNames(), (std::vector<std::string>{"", B, C, "", ""}));
  EXPECT_EQ(KVAD_conectArr[0].Name_KVAD_last, A);
  EXPECT_EQ(listener.slots, std::vector<int32_t>{0});

  const DeviceId d = controller->PlugPlatform();  // slot 0 waits for A
  ui.drain();
  const std::string D = Name(d);
  // D skips slot 0, which still holds A's last name, and takes slot 3, the lowest slot with no
  // history.
  EXPECT_EQ(SlotNames(), (std::vector<std::string>{"", B, C, D, ""}));

  controller->Replug(a);
  ui.drain();
  // A returns to slot 0 because its name matches that slot's Name_KVAD_last.
  EXPECT_EQ(SlotNames(), (std::vector<std::string>{A, B, C, D, ""}));

  const DeviceId e = controller->PlugPlatform();
  ui.drain();
  const std::string E = Name(e);
  EXPECT_EQ(SlotNames(), (std::vector<std::string>{A, B, C, D, E}));

  // Every slot has a history now: a new device takes the lowest free slot.
  controller->Unplug(d);
  // D leaves and F arrives in one pass; slot 3 is the only free slot, so F takes it even though D
  // last held it.
  const DeviceId f = controller->PlugPlatform();
  ui.drain();
  const std::string F = Name(f);
  EXPECT_EQ(SlotNames(), (std::vector<std::string>{A, B, C, F, E}));
  ASSERT_TRUE(WaitActive({F}));

  // D's slot is taken: it gets the lowest free one.
  controller->Replug(d);
  // Both events land in one drain: B's slot 1 is free when D is placed, and D's own slot 3 is held
  // by F.
  controller->Unplug(b);
  ui.drain();
  EXPECT_EQ(SlotNames(), (std::vector<std::string>{A, D, C, F, E}));
  // Five occupied slots, five workers.
  EXPECT_EQ(Threads().size(), 5u);

  // All five busy: a sixth device waits, unopened, in the list.
  const DeviceId g = controller->PlugPlatform();
  ui.drain();
  const std::string G = Name(g);
  EXPECT_EQ(SlotNames(), (std::vector<std::string>{A, D, C, F, E}));
  const auto listed = ListedDevices();
  // G is listed once, but with no free slot it is not opened: no thread and no buffers.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), controller->Device(g).get()), 1);
  EXPECT_EQ(ThreadOf(G), nullptr);
  EXPECT_EQ(controller->Device(g)->NumInputBuffers(), 0);

  // A slot frees: the waiting device takes it at the next change.
  controller->Unplug(c);
  ui.drain();
  // The pass run for C's unplug also places the waiting G, in C's former slot 2.
  EXPECT_EQ(SlotNames(), (std::vector<std::string>{A, D, G, F, E}));
}

// When no never-used slot is free, a device coming back in the same pass as
// a new one still gets the slot it held last, whatever the list order.
TEST_F(ManagerFixture, ReturningDeviceKeepsItsSlotAgainstANewDeviceOfTheSamePass) {
  std::vector<DeviceId> ids;
  // Filling all slots leaves none without a last name.
  for (int i = 0; i < KVAD_conect_count; ++i) ids.push_back(controller->PlugPlatform());
  StartManager();
  std::vector<std::string> names;
  for (DeviceId id : ids) names.push_back(Name(id));
  ASSERT_EQ(SlotNames(), names);

  // Slots 0 and 1 become free, each keeping its last name.
  controller->Unplug(ids[0]);
  controller->Unplug(ids[1]);
  ui.drain();
  // The returning device comes back as a new entry, listed after the new one.
  const DeviceId fresh = controller->PlugPlatform();
  sim::PlatformConfig again;
  again.serial = "10000001";  // the first platform's serial
  const DeviceId back = controller->PlugPlatform(again);
  ui.drain();
  // The same serial yields the same name, so `back` counts as the device that last held slot 0.
  ASSERT_EQ(Name(back), names[0]);
  // `fresh` is listed first yet gets slot 1: the last-name match for `back` is honoured before the
  // lowest-free rule.
  EXPECT_EQ(SlotNames(), (std::vector<std::string>{names[0], Name(fresh), names[2], names[3], names[4]}));
}

TEST_F(ManagerFixture, UnpluggingSlot2ReleasesOnlySlot2) {
  std::vector<DeviceId> ids = {controller->PlugPlatform(), controller->PlugReceiver(),
                               controller->PlugPlatform()};
  StartManager();
  const std::string A = Name(ids[0]), B = Name(ids[1]), C = Name(ids[2]);
  ASSERT_TRUE(WaitActive({A, B, C}));
  // No refresh pass runs here, so Active is set by hand to show that unplugging clears it only for
  // slot 2.
  for (TKVAD_conect& s : KVAD_conectArr) s.Active = s.find_KVAD;  // as the refresh pass does
  TKVAD_data_Thread* thread_a = ThreadOf(A);
  TKVAD_data_Thread* thread_b = ThreadOf(B);
  const auto device_c = controller->Device(ids[2]);

  controller->Unplug(ids[2]);
  ui.drain();

  EXPECT_EQ(listener.slots, std::vector<int32_t>{2});
  // The caption names the device that left; the Russian text reads "Devices - <name> disconnected
  // from the PC".
  EXPECT_EQ(form->Caption, "Устройства - " + C + " отключилась от ПК");
  const TKVAD_conect& s2 = KVAD_conectArr[2];
  EXPECT_FALSE(s2.find_KVAD);
  EXPECT_FALSE(s2.Active);
  EXPECT_EQ(s2.Name_KVAD_conect, "");
  EXPECT_EQ(s2.Name_KVAD_last, C);
  // The slot's type record returns to its default value.
  EXPECT_EQ(s2.NameHIDScales, TNameHIDScales{});
  for (int i : {0, 1}) {
    EXPECT_TRUE(KVAD_conectArr[i].find_KVAD);
    EXPECT_TRUE(KVAD_conectArr[i].Active);
  }
  // Only C's worker is gone; A's and B's threads remain, same pointers, same order.
  EXPECT_EQ(Threads(), (std::vector<TKVAD_data_Thread*>{thread_a, thread_b}));
  EXPECT_TRUE(device_c->IsClosed());
  // C's device is closed and removed from the list, leaving A's and B's.
  EXPECT_EQ(ListedDevices().size(), 2u);

  controller->Replug(ids[2]);
  ui.drain();
  EXPECT_EQ(KVAD_conectArr[2].Name_KVAD_conect, C);
  EXPECT_TRUE(WaitActive({C}));
  // A replug is not a disconnect, so the listener still holds its single call.
  EXPECT_EQ(listener.slots.size(), 1u);
}

TEST_F(ManagerFixture, UnpluggingAWaitingTwinLeavesTheOpenedOneAlone) {
  sim::PlatformConfig twin;
  twin.serial = "00000077";  // both report the same name
  const DeviceId first = controller->PlugPlatform(twin);
  const DeviceId second = controller->PlugPlatform(twin);
  StartManager();
  const std::string name = Name(first);
  ASSERT_EQ(name, Name(second));
  TKVAD_data_Thread* thread = ThreadOf(name);
  ASSERT_NE(thread, nullptr);
  // Only the first-listed twin is opened; the second waits in the list because its name is already
  // held.
  EXPECT_EQ(thread->Dev, controller->Device(first).get());
  EXPECT_EQ(SlotNames(), (std::vector<std::string>{name, "", "", "", ""}));

  // Unplugging the waiting twin does not count as the slot's device leaving, although the names
  // match: thread, slot and open device all stay.
  controller->Unplug(second);
  ui.drain();
  EXPECT_EQ(Threads(), std::vector<TKVAD_data_Thread*>{thread});
  EXPECT_TRUE(KVAD_conectArr[0].find_KVAD);
  EXPECT_TRUE(listener.slots.empty());
  EXPECT_FALSE(controller->Device(first)->IsClosed());

  // The opened one leaves; the twin that comes back takes its slot.
  controller->Replug(second);
  controller->Unplug(first);
  ui.drain();
  EXPECT_EQ(listener.slots, std::vector<int32_t>{0});
  EXPECT_EQ(SlotNames(), (std::vector<std::string>{name, "", "", "", ""}));
  ASSERT_EQ(Threads().size(), 1u);
  // The single thread now drives the second device, so the slot went back by name, not by device.
  EXPECT_EQ(Threads()[0]->Dev, controller->Device(second).get());
}

// A listener that processes events: the pass it interrupts finishes first.
TEST_F(ManagerFixture, DeviceChangeDuringAPassRunsAfterIt) {
  // Calls back into the device-change handler from inside the disconnect notification, as a
  // listener that processes events would.
  struct Reentrant : TForm_kvad_hid_Listener {
    TForm_kvad_hid* form = nullptr;
    int calls = 0;
    void disconect_KVAD(int32_t) override {
      ++calls;
      form->JvHidDeviceController1DeviceChange();
    }
  } reentrant;
  const DeviceId a = controller->PlugPlatform();
  const DeviceId b = controller->PlugPlatform();
  StartManager();
  reentrant.form = form.get();
  form->SetListener(&reentrant);
  const DeviceId c = controller->PlugPlatform();
  // Three changes meet in one drain; each unplug notifies the listener, whose nested call must not
  // start a pass inside the running one.
  controller->Unplug(a);
  controller->Unplug(b);
  ui.drain();
  // One notification per unplugged slot, none from the nested calls.
  EXPECT_EQ(reentrant.calls, 2);
  // c lands in slot 2, since slots 0 and 1 keep A's and B's last names.
  EXPECT_EQ(SlotNames(), (std::vector<std::string>{"", "", Name(c), "", ""}));
  EXPECT_EQ(Threads().size(), 1u);
}

// ---- Requests ----------------------------------------------------------------

class RequestFixture : public ManagerFixture {
 protected:
  // Two platforms and a receiver, all waited to Active and past their start-up requests, then
  // cleared so each test sees only its own lines.
  void SetUp() override {
    ManagerFixture::SetUp();
    a = controller->PlugPlatform();
    b = controller->PlugPlatform();
    r = controller->PlugReceiver();
    StartManager();
    A = Name(a);
    B = Name(b);
    R = Name(r);
    ASSERT_TRUE(WaitActive({A, B, R}));
    // A platform's start-up ends with two stream requests sent after Active.
    for (DeviceId id : {a, b}) {
      ASSERT_TRUE(RunUntil([&] {
        const auto l = Lines(id);
        return std::count(l.begin(), l.end(), "$00WEIGHT4C") >= 2;
      }));
    }
    for (DeviceId id : {a, b, r}) controller->Device(id)->ClearReceivedLines();
  }

  std::vector<std::string> Lines(DeviceId id) { return controller->Device(id)->ReceivedLines(); }
  // A 5 s limit, shorter than the fixture default.
  bool WaitLine(DeviceId id, const std::string& line) {
    return RunUntil([&] { return Contains(Lines(id), line); }, 5000);
  }

  DeviceId a = 0, b = 0, r = 0;
  std::string A, B, R;
};

TEST_F(RequestFixture, RequestsReachOnlyActiveThreadsOfThatNameIgnoringCase) {
  // The upper-cased name still reaches A, so names are compared ignoring case.
  form->SENSOSETSAVE_Set(sistem_my::UpperCase_RusLat(A));
  form->PAIRWrite_Set(R, 5);
  form->get_ADC(A + "x");  // no such device
  ASSERT_TRUE(WaitLine(a, "SENSOSETSAVE"));
  ASSERT_TRUE(WaitLine(r, "PAIR 5 "));
  // After both lines arrive, a short pause lets any stray request reach a device before the exact
  // lists are checked.
  RunFor(50);
  EXPECT_EQ(Lines(a), std::vector<std::string>{"SENSOSETSAVE"});
  EXPECT_TRUE(Lines(b).empty());

  EXPECT_FALSE(form->HidComandSend("Tovi KVAD_01 HID", "$00VERSC4\r"));  // a prefix is not the name
  EXPECT_FALSE(form->ADCFLT_set("nobody", 32, 1));
  EXPECT_FALSE(form->ADCFLT_set(A, 1000, 0));  // cannot be encoded
  EXPECT_FALSE(form->ADCTYP_set(A, 0, 1, 1, 0));
  // The earlier refusals queued nothing, so only this filter line reaches A.
  EXPECT_TRUE(form->ADCFLT_set(A, 32, 1));
  EXPECT_TRUE(WaitLine(a, "ADCFLT08193"));
}

TEST_F(RequestFixture, RequestsOfOneEventAreAllRecordedAndSentInPriorityOrder) {
  {
    // One UI event: the worker cannot take a flag before the last is set.
    std::lock_guard<TKVAD_data_Thread_list> lock(*KVAD_data_Thread_list);
    form->SENSX_Set(A, 150);
    form->OSETX_Set(A, -12.5L);
    EXPECT_TRUE(form->set_sensitivity(A, 2));
    form->get_ADC(A);
    // `commands` is copied while the list lock is held, so flags and values come from the same
    // moment.
    const TKVAD_data_Thread_commands c = ThreadOf(A)->commands;
    EXPECT_TRUE(c.SENSX_Set && c.OSETX_Set && c.set_sensitivity && c.get_ADC);
    EXPECT_EQ(c.SENSX, 150);
    EXPECT_EQ(c.OSETX, -12.5L);
    // Sensitivity 2 is stored as its divisor 0.5, which is later sent as MOMDIV00500000.
    EXPECT_EQ(c.sensitivity, 0.5L);
    EXPECT_EQ(c.N_itap, 0);
    EXPECT_EQ(c.N_pop, 0);
    const TKVAD_data_Thread_commands other = ThreadOf(B)->commands;
    EXPECT_FALSE(other.SENSX_Set || other.OSETX_Set || other.set_sensitivity || other.get_ADC);
  }
  ASSERT_TRUE(WaitLine(a, "SENSX+00015000"));
  // The send order is not the call order: get_ADC's "#0001E4" goes first, then MOMDIV, OSETX and
  // SENSX, which shows the worker's priority order.
  EXPECT_EQ(Lines(a), (std::vector<std::string>{"#0001E4", "MOMDIV00500000", "OSETX-00125000",
                                                "SENSX+00015000"}));
}

TEST_F(RequestFixture, SensitivityWithoutADivisorIsNeitherRecordedNorSent) {
  {
    std::lock_guard<TKVAD_data_Thread_list> lock(*KVAD_data_Thread_list);
    // Sensitivity 0 has no divisor, so the call is refused, no flag is set and the stored
    // sensitivity stays at 1.
    EXPECT_FALSE(form->set_sensitivity(A, 0));
    const TKVAD_data_Thread_commands c = ThreadOf(A)->commands;
    EXPECT_FALSE(c.set_sensitivity);
    EXPECT_EQ(c.sensitivity, 1.0L);
  }
  // A later get_wxy shows the worker is running: only its "$00WEIGHT4C" arrives, with no MOMDIV
  // before it.
  form->get_wxy(A);
  ASSERT_TRUE(WaitLine(a, "$00WEIGHT4C"));
  RunFor(20);
  EXPECT_EQ(Lines(a), std::vector<std::string>{"$00WEIGHT4C"});
}

// The divisor is 1/sensitivity rounded to six decimals, for example 0.0101 gives 99.00990099 and
// then 99.009901; it is accepted only when positive, finite, under 100 and nonzero after rounding.
TEST(SensitivityDivisor, IsOneOverTheSensitivityWhenTheDeviceCanTakeIt) {
  const long double inf = std::numeric_limits<long double>::infinity();
  struct Case {
    long double sensitivity;
    bool ok;
    long double divisor;
  };
  const Case cases[] = {
      {2, true, 0.5L},
      {0.5L, true, 2},
      {1.0L / 3, true, 3},
      {3, true, 0.333333L},
      {0.0101L, true, 99.009901L},
      {1000000, true, 0.000001L},
      {0, false, 0},
      {-2, false, 0},
      {std::nanl(""), false, 0},
      {inf, false, 0},
      {0.01L, false, 0},     // divisor 100: three integer digits
      {0.001L, false, 0},
      {2000000, false, 0},   // divisor 0.0000005 rounds to 0 (ties to even)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<double>(c.sensitivity));
    // -1 marks untouched output: a refused case must leave it as it was.
    long double divisor = -1;
    EXPECT_EQ(SensitivityDivisor(c.sensitivity, divisor), c.ok);
    if (c.ok) EXPECT_NEAR(static_cast<double>(divisor), static_cast<double>(c.divisor), 1e-9);
    else EXPECT_EQ(divisor, -1);
  }
}

TEST_F(ManagerFixture, ThreadsThatAreNotActiveTakeNoRequests) {
  sim::PlatformConfig quiet;
  const DeviceId id = controller->PlugPlatform(quiet);
  controller->SetFaults(id, sim::FaultConfig{.silent = true});  // start-up takes ~11 s
  StartManager();
  const std::string name = Name(id);
  ASSERT_NE(ThreadOf(name), nullptr);
  // The thread exists but is not yet Active, so the raw command is refused and get_wxy records
  // nothing.
  EXPECT_FALSE(form->HidComandSend(name, "$00VERSC4\r"));
  form->get_wxy(name);
  std::lock_guard<TKVAD_data_Thread_list> lock(*KVAD_data_Thread_list);
  EXPECT_FALSE(ThreadOf(name)->Active);
  EXPECT_FALSE(ThreadOf(name)->commands.get_wxy);
  EXPECT_FALSE(ThreadOf(name)->commands.HidComand_Set);
}

// ---- End ---------------------------------------------------------------------

TEST_F(ManagerFixture, EndStopsEveryThreadAndReleasesEveryDevice) {
  const std::vector<DeviceId> ids = {controller->PlugPlatform(), controller->PlugPlatform(),
                                     controller->PlugReceiver()};
  StartManager();
  ASSERT_TRUE(WaitActive({Name(ids[0]), Name(ids[1]), Name(ids[2])}));
  // The form is destroyed with a request just queued for the first platform's worker.
  form->get_ADC(Name(ids[0]));

  // Ending the manager clears the global form pointer, removes every thread and listed device,
  // closes each device and makes every slot forget even its last name.
  form.reset();

  EXPECT_EQ(Form_kvad_hid, nullptr);
  EXPECT_TRUE(Threads().empty());
  EXPECT_TRUE(ListedDevices().empty());
  for (DeviceId id : ids) EXPECT_TRUE(controller->Device(id)->IsClosed());
  ASSERT_EQ(KVAD_conectArr.size(), static_cast<size_t>(KVAD_conect_count));
  for (const TKVAD_conect& s : KVAD_conectArr) {
    EXPECT_FALSE(s.find_KVAD);
    EXPECT_EQ(s.Name_KVAD_last, "");
  }
  // Events that come later reach no manager.
  controller->Unplug(ids[0]);
  controller->PlugPlatform();
  RunFor(20);
  EXPECT_TRUE(Threads().empty());
}

}  // namespace
}  // namespace manager_test
