// Windows behaviour, run under Wine: narrow (UTF-8) names work through the
// manifest's code page, settings in a Cyrillic folder, the settings-folder
// rule with %APPDATA%, the settings lock between two handles, the tick
// counter and the local date-time, the display language, device names
// refused as outputs, and HID devices coming and going with the default
// listing.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../general_var/temp_folder.h"
#include "../kvad_hid_manager/ui_loop.h"
#include "general_var/ini_file.h"
#include "general_var/settings_folder.h"
#include "kvad_hid/device_names.h"
#include "kvad_hid/form_kvad_hid.h"
#include "kvad_hid/hidapi/hidapi_controller.h"
#include "kvad_hid/hidapi/memory_backend.h"
#include "kvad_hid/hidapi/report_descriptor.h"
#include "languages_unit/languages_unit.h"
#include "sistem_my/clock.h"
#include "sistem_my/locale.h"
#include "sistem_my/output_file.h"
#include "sistem_my/sistem_my.h"

namespace {
namespace fs = std::filesystem;
using general_var::TSettingsFolderInput;
using general_var::TSettingsFolderWhy;

const std::string kCyrillic = "\xD0\x9F\xD0\xBE\xD0\xBB\xD1\x8C\xD0\xB7\xD0\xBE\xD0\xB2\xD0\xB0\xD1\x82\xD0\xB5\xD0\xBB\xD1\x8C";  // Пользователь

TEST(Windows, TheManifestMakesUtf8TheCodePageOfNarrowNames) {
  ASSERT_EQ(GetACP(), static_cast<UINT>(CP_UTF8)) << "the program carries no UTF-8 manifest";
  test_util::TempFolder t;
  const std::string name = t.file(kCyrillic + ".txt");
  std::FILE* f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // The same file through the wide name.
  EXPECT_TRUE(fs::exists(t.path() / fs::path(std::u8string(reinterpret_cast<const char8_t*>(kCyrillic.data()),
                                                            kCyrillic.size()) + u8".txt")));
}

// The inner scope ends the writing TIniFile before the raw bytes are read, and the test then
// checks the bytes on disk rather than anything held in memory.
TEST(Windows, SettingsInACyrillicFolderAreUtf16WithCrLfAndReadBack) {
  test_util::TempFolder t;
  const fs::path folder = sistem_my::PathFromUtf8(t.dir() + kCyrillic);
  fs::create_directories(folder);
  const std::string file = sistem_my::PathToUtf8(folder / "Parametrs.ini");
  {
    general_var::TIniFile ini(file);
    ini.WriteString("Settings", "language", "language_ENG.ini");
    ini.WriteString("Settings", kCyrillic, kCyrillic);
  }
  const std::string bytes = test_util::ReadBytes(file);
  // UTF-16LE with its mark, lines ended by CR LF, as on Linux.
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2));
  // In UTF-16LE each ASCII character is followed by a zero byte, so this is a section header's
  // closing bracket followed by CR and LF as whole code units.
  EXPECT_NE(bytes.find(std::string("]\0\r\0\n\0", 6)), std::string::npos);
  // Two LF code units directly in a row would mean a line ended without its CR, which this check
  // rules out.
  EXPECT_EQ(bytes.find(std::string("\n\0\n\0", 4)), std::string::npos);
  // A second TIniFile on the same file reads it back from disk, including a key and a value that
  // are both non-ASCII.
  general_var::TIniFile again(file);
  EXPECT_EQ(again.ReadString("Settings", "language", ""), "language_ENG.ini");
  EXPECT_EQ(again.ReadString("Settings", kCyrillic, ""), kCyrillic);
}

TEST(Windows, TheSettingsLockHoldsAgainstASecondHandleUntilReleased) {
  test_util::TempFolder t;
  const fs::path file = sistem_my::PathFromUtf8(t.file(kCyrillic + ".ini"));
  // The lock is held on the heap so that reset() can release it at a chosen moment while the
  // waiter thread is still running.
  auto first = std::make_unique<general_var::TFileLock>(file);
  ASSERT_TRUE(first->Locked());
  // The lock shows up as a sibling file with ".lock" added to the full name, Cyrillic part
  // included.
  EXPECT_TRUE(fs::exists(sistem_my::PathFromUtf8(t.file(kCyrillic + ".ini.lock"))));
  bool second_locked = true;
  bool second_busy = false;
  // The second handle is made on another thread and given no timeout, so it reports at once that
  // it is not locked but busy. Joining before the checks means both flags are already written when
  // they are read.
  std::thread([&] {
    const general_var::TFileLock second(file);
    second_locked = second.Locked();
    second_busy = second.Busy();
  }).join();
  EXPECT_FALSE(second_locked) << "a second handle took a held lock";
  EXPECT_TRUE(second_busy);
  // Released while the second one waits for it: it gets the lock.
  std::thread waiter([&] { second_locked = general_var::TFileLock(file, 5000).Locked(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  first.reset();
  waiter.join();
  EXPECT_TRUE(second_locked);
}

TEST(Windows, SettingsFolderRule) {
  const std::string program = "C:\\Program Files\\plateconf\\";
  const std::string appdata = "C:\\Users\\" + kCyrillic + "\\AppData\\Roaming";
  // Each case sets the answer of the writable probe and the APPDATA value, and gives the folder
  // and reason that are expected.
  struct Case {
    const char* what;
    bool writable;
    std::string appdata;
    std::string dir;
    TSettingsFolderWhy why;
  };
  const std::vector<Case> cases = {
      {"writable program folder (after folderrights, or portable)", true, appdata, program,
       TSettingsFolderWhy::ProgramFolder},
      {"program folder not writable", false, appdata, appdata + "\\plateconf\\", TSettingsFolderWhy::NotWritable},
      {"no APPDATA", false, "", program, TSettingsFolderWhy::NoHome},
      {"relative APPDATA", false, "Roaming", program, TSettingsFolderWhy::NoHome},
  };
  // The expected rule: a writable program folder wins. Otherwise an absolute APPDATA gives APPDATA
  // plus "\plateconf\" with the reason NotWritable. An empty or relative APPDATA, such as
  // "Roaming", falls back to the program folder with the reason NoHome.
  for (const Case& c : cases) {
    TSettingsFolderInput in;
    in.program_folder = program;
    in.appdata = c.appdata;
    // The lambda captures c by reference, which is only valid because ChooseSettingsFolder is
    // called inside the same loop iteration.
    in.writable = [&](const std::string&) { return c.writable; };
    const auto chosen = general_var::ChooseSettingsFolder(in);
    EXPECT_EQ(chosen.dir, c.dir) << c.what;
    EXPECT_EQ(chosen.why, c.why) << c.what;
  }
}

TEST(Windows, TheEnvironmentIsReadAsUnicode) {
  const std::wstring value = fs::path(std::u8string(reinterpret_cast<const char8_t*>(kCyrillic.data()),
                                                    kCyrillic.size()))
                                 .wstring();
  // Both the Win32 environment block and the C runtime's wide copy are set, so the result is the
  // same whichever one SettingsFolderInput reads.
  ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", (L"C:\\" + value).c_str()));
  _wputenv_s(L"APPDATA", (L"C:\\" + value).c_str());
  const char* argv[] = {"plateconf"};
  // The narrow value must be the UTF-8 form of the wide value, so the Cyrillic part comes back
  // byte for byte.
  EXPECT_EQ(general_var::SettingsFolderInput(1, argv).appdata, "C:\\" + kCyrillic);
}

TEST(Windows, AWritableFolderIsFoundByTryingIt) {
  test_util::TempFolder t;
  const std::string folder = t.dir() + kCyrillic + "\\";
  // A folder that does not exist yet is not writable.
  EXPECT_FALSE(general_var::FolderWritable(folder));  // missing
  fs::create_directories(sistem_my::PathFromUtf8(folder));
  EXPECT_TRUE(general_var::FolderWritable(folder));
  // The probe is an actual write, and it must remove its file afterwards.
  EXPECT_TRUE(fs::is_empty(sistem_my::PathFromUtf8(folder))) << "the probe file was left behind";
}

TEST(Windows, DeviceNamesAreRefusedAsOutputsBeforeAnythingIsWritten) {
  test_util::TempFolder t;
  // Device names are refused whatever the case, with an extension, and with a trailing dot and
  // space ("PRN. ").
  for (const char* name : {"NUL", "nul.csv", "CON", "COM1.txt", "lpt9", "Aux.json", "PRN. "}) {
    std::string reason;
    EXPECT_FALSE(sistem_my::CheckOutputPath(t.dir() + name, reason)) << name;
    EXPECT_NE(reason.find("device name"), std::string::npos) << name << ": " << reason;
  }
  std::string reason;
  // "CONX" is not a device name, so it passes even though it starts with "CON".
  EXPECT_TRUE(sistem_my::CheckOutputPath(t.dir() + "CONX.csv", reason)) << reason;
  // Checking a path writes nothing, so the folder is still empty after every call.
  EXPECT_TRUE(fs::is_empty(t.path()));
}

// Verbatim ("\\?\") names keep their prefix: the settings folder named
// with one (local or network), and outputs written into such a folder.
TEST(Windows, VerbatimPathsKeepTheirPrefix) {
  // There are two verbatim forms, a local drive and a UNC share. A config_dir without a trailing
  // backslash gets one added, and an env_dir that already ends in one is kept as it is.
  for (const std::string& named : {std::string(R"(\\?\C:\Users\)") + kCyrillic + R"(\plateconf)",
                                  std::string(R"(\\?\UNC\server\share\plateconf)")}) {
    TSettingsFolderInput in;
    in.program_folder = "C:\\Program Files\\plateconf\\";
    in.config_dir = named;
    EXPECT_EQ(general_var::ChooseSettingsFolder(in).dir, named + "\\");
    in.config_dir.clear();
    in.env_dir = named + "\\";
    EXPECT_EQ(general_var::ChooseSettingsFolder(in).dir, named + "\\");
  }
  test_util::TempFolder t;
  const std::string folder =
      R"(\\?\)" + sistem_my::PathToUtf8(fs::absolute(t.path()).make_preferred()) + "\\" + kCyrillic;
  ASSERT_TRUE(fs::create_directory(sistem_my::PathFromUtf8(folder)));
  std::string reason;
  ASSERT_TRUE(sistem_my::WriteOutputFile(folder + "\\one.csv", "one", reason)) << reason;
  ASSERT_TRUE(sistem_my::WriteOutputFiles({{folder + "\\two.csv", "two"}, {folder + "\\two.json", "{}"}}, reason))
      << reason;
  // Writing one.csv a second time must replace its contents rather than fail because the file
  // exists.
  ASSERT_TRUE(sistem_my::WriteOutputFile(folder + "\\one.csv", "one again", reason)) << reason;
  EXPECT_EQ(test_util::ReadBytes(folder + "\\one.csv"), "one again");
  EXPECT_EQ(test_util::ReadBytes(folder + "\\two.json"), "{}");
  // The device-name check still applies inside a verbatim folder.
  EXPECT_FALSE(sistem_my::CheckOutputPath(folder + "\\NUL.csv", reason));
  EXPECT_NE(reason.find("device name"), std::string::npos) << reason;
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(sistem_my::PathFromUtf8(folder))) files += e.is_regular_file();
  // Exactly one.csv, two.csv and two.json remain, so the writes leave no extra regular files
  // behind.
  EXPECT_EQ(files, 3u);
}

TEST(Windows, TicksAreTheSystemTickCountAndNowIsTheLocalTime) {
  sistem_my::SystemClock clock;
  const uint32_t before = GetTickCount();
  const uint32_t ticks = clock.ticks();
  // The subtraction is unsigned, so it stays correct if the 32-bit tick count wraps between the
  // two reads.
  EXPECT_LE(ticks - before, 100u);

  SYSTEMTIME st{};
  GetLocalTime(&st);
  FILETIME ft{};
  // Converting the local SYSTEMTIME gives a FILETIME in local time, not UTC, which is what now()
  // is compared with.
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  const uint64_t hundred_ns = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // FILETIME counts from 1601-01-01; the date-time from 1899-12-30.
  const double local_days = static_cast<double>(hundred_ns) / 864e9 - 109205.0;
  // The tolerance is two seconds expressed in days.
  EXPECT_NEAR(clock.now(), local_days, 2.0 / 86400.0);
}

TEST(Windows, TheLanguageFollowsTheDisplayLanguage) {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  // The UI language ID is turned into a locale name such as "en-US", which SystemLocaleName must
  // return in narrow form.
  ASSERT_GT(LCIDToLocaleName(MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0), 0);
  const std::string system = sistem_my::SystemLocaleName();
  EXPECT_EQ(fs::path(name).string(), system);
  EXPECT_FALSE(languages_unit::Leng_LocaleCode(system).empty()) << system;
}

TEST(Windows, ALayoutThatCannotBeReadIsTheDefault) {
  // A device path whose layout cannot be read yields a default-constructed ReportLayout.
  EXPECT_EQ(kvad_hid::WindowsReportLayout("\\\\?\\hid#none#0"), kvad_hid::ReportLayout{});
}

// A simulated HID device behind the HidBackend interface: the in-memory
// devices, with every listing counted and the listing that first showed (or
// no longer showed) a path noted.
class CountingBackend final : public kvad_hid::HidBackend {
 public:
  // The listing number is taken under the lock before the enumeration, with the lock released
  // while it runs. A listing therefore carries the number of when it started, and changed_at_
  // records the first listing whose result for the watched path differs from the one before it.
  std::vector<kvad_hid::HidDeviceInfo> Enumerate() override {
    int number = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      number = ++listings_;  // counted before it looks
    }
    auto list = memory.Enumerate();
    std::lock_guard<std::mutex> lock(mu_);
    bool present = false;
    for (const auto& d : list) present = present || d.path == watched_;
    if (present != present_) {
      present_ = present;
      changed_at_ = number;
    }
    return list;
  }
  std::unique_ptr<kvad_hid::HidHandle> Open(const std::string& path, kvad_hid::OpenError& error) override {
    return memory.Open(path, error);
  }
  kvad_hid::ReportLayout Layout(const std::string& path) override { return memory.Layout(path); }

  void Watch(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    watched_ = path;
  }
  int Listings() {
    std::lock_guard<std::mutex> lock(mu_);
    return listings_;
  }
  // The listing that first saw the watched path come or go.
  int ChangedAt() {
    std::lock_guard<std::mutex> lock(mu_);
    return changed_at_;
  }

  // This is public so the test can plug and unplug devices directly.
  kvad_hid::MemoryHidBackend memory;

 private:
  std::mutex mu_;
  std::string watched_;
  // Starting as absent means a watched path that is missing at first records no change.
  bool present_ = false;
  int listings_ = 0;
  int changed_at_ = 0;
};

// Plugged and unplugged with the controller's own periodic listing (no
// Rescan()): each is seen by the first listing after it, and the listing
// runs every 500 ms, so a device is seen within a second. The time each
// took is printed for the record.
TEST(Windows, DevicesComeAndGoWithTheDefaultListing) {
  // Global HID state is reset before and after, and the default scale names are installed, so the
  // controller starts with nothing left over from other tests.
  kvad_hid::KVAD_hid_Reset();
  kvad_hid::NameHIDScalesArr = kvad_hid::NameHIDScalesDefault();
  kvad_hid::QueueDispatcher ui;
  auto backend = std::make_shared<CountingBackend>();
  kvad_hid::HidapiControllerOptions o;
  o.backend = backend;  // hot-plug and period as the program has them
  // These assertions pin the program's defaults that the one-second claim depends on.
  ASSERT_EQ(o.hotplug, kvad_hid::HidHotplug::kAuto);
  ASSERT_LE(o.rescan_ms, 500);
  const std::string path = "\\\\?\\hid#vid_1a2b&pid_000c#1";
  backend->Watch(path);
  int changes = 0;
  {
    kvad_hid::HidapiController c(ui, o);
    c.SetOnDeviceChange([&] { ++changes; });
    c.Start();
    ui.drain();
    // Waiting for two listings shows the controller lists on its own timer. Resetting changes
    // afterwards drops any notifications from the start-up listings.
    ASSERT_TRUE(ui_loop::RunUntil(ui, [&] { return backend->Listings() >= 2; }, 10000))
        << "the controller does not list the devices by itself";
    changes = 0;
    for (const bool plug : {true, false}) {
      const int before = backend->Listings();
      const auto t0 = std::chrono::steady_clock::now();
      if (plug) {
        backend->memory.Plug({path, 0x1A2B, 0x000C, "ToviKEY", "1"});
      } else {
        backend->memory.Unplug(path);
      }
      // The counter is not reset between the two rounds, so the unplug is the second change.
      const int want = plug ? 1 : 2;
      ASSERT_TRUE(ui_loop::RunUntil(ui, [&] { return changes == want; }, 10000)) << (plug ? "plug" : "unplug");
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
      // A listing already running when the device came may miss it; the
      // next one may not.
      EXPECT_LE(backend->ChangedAt(), before + 1) << (plug ? "plug" : "unplug");
      std::printf("%s seen after %lld ms (listing %d after the %s)\n", plug ? "plug" : "unplug",
                  static_cast<long long>(ms.count()), backend->ChangedAt() - before, plug ? "plug" : "unplug");
    }
  }
  // Once the controller is destroyed, any callbacks still queued on the UI dispatcher are run
  // before the global reset.
  ui.drain();
  kvad_hid::KVAD_hid_Reset();
}

}  // namespace
