// A save of Parametrs.ini that fails while the user edits: the main window
// shows one status-bar line naming the file and the reason, once (not again
// at every keystroke), the line is printed once, and the values typed stay in
// use.
#include <unistd.h>

#include <QEvent>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "general_var/general_var.h"
#include "languages_unit/save_failure_report.h"
#include "main_window_fixture.h"

namespace mwtest {
namespace {

namespace fs = std::filesystem;
using main_unit::GetLook;
using main_unit::TEditLook;

// Counts how often a widget's tool tip (set with each new line) changed.
class ToolTipChanges final : public QObject {
 public:
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ToolTipChange) ++count;
    return false;
  }
};

class SaveFailureTest : public MainWindowTest {};

TEST_F(SaveFailureTest, SaidOnceInTheStatusBarAndTheValuesStay) {
  struct Case {
    const char* what;
    void (*spoil)(const std::string& file);
    bool needs_user;  // root writes a read-only file anyway
  };
  const Case cases[] = {
      {"file replaced by a folder",
       [](const std::string& f) {
         fs::remove(f);
         fs::create_directory(f);
       },
       false},
      {"read-only file", [](const std::string& f) { fs::permissions(f, fs::perms::owner_read); }, true},
  };
  for (const Case& c : cases) {
    if (c.needs_user && geteuid() == 0) continue;  // covered by tests/package as a user
    TearDown();
    SetUp();
    std::vector<std::string> printed;
    languages_unit::TSaveFailureReport report("plateconf", [&](const std::string& l) { printed.push_back(l); });
    report.Ready();
    Start();
    report.SetWindow(main_unit::SaveFailureWindow());
    const sim::DeviceId id = PlugPlatform();
    ASSERT_TRUE(WaitSlotActive(0)) << c.what;
    ASSERT_TRUE(WaitUntil([&] { return F().isEnabled() && GetLook(F().Edit_SENSY) == TEditLook::Confirmed; }, 3000));
    QLabel* line = F().StatusSaveFailure;
    ToolTipChanges changes;
    line->installEventFilter(&changes);
    EXPECT_TRUE(line->isHidden()) << c.what;

    const std::string file = dir + "Parametrs.ini";
    c.spoil(file);
    for (const char* text : {"150", "151", "152"}) {
      F().Edit_SENSX->setText(QString::fromUtf8(text));
      WaitUntil([&] { return F().isEnabled(); }, 3000);
    }
    ASSERT_TRUE(WaitUntil([&] { return !line->isHidden(); }, 3000)) << c.what;
    Pump(1500);  // every coalesced write is over

    const std::string shown = line->text().toStdString();
    EXPECT_NE(shown.find(file), std::string::npos) << shown;
    EXPECT_GT(shown.size(), file.size() + 2) << "no reason given: " << shown;
    EXPECT_EQ(changes.count, 1) << c.what;  // one line, set once
    ASSERT_EQ(printed.size(), 1u) << c.what;
    EXPECT_EQ(printed[0], "plateconf: " + shown);
    // The values typed stay in use: in memory, in the window, in the device.
    EXPECT_EQ(static_cast<double>(general_var::SENSX), 152.0) << c.what;
    EXPECT_EQ(F().Edit_SENSX->text(), "152") << c.what;
    EXPECT_EQ(simc->Platform(id)->CurrentSettings().sensx, 15200) << c.what;
    line->removeEventFilter(&changes);
    fs::remove_all(file);
  }
}

}  // namespace
}  // namespace mwtest
