// The session window while another program holds the store's index: the
// attempt is kept in its files, the window says so in its language, and the
// next attempt, once the index is free, indexes it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sqlite3.h>

#include "clinic/recorder.h"
#include "clinic/store.h"
#include "clinic/trial_files.h"
#include "clinic_unit/form_session.h"
#include "clinic_unit/texts.h"
#include "kvad_hid/sim/sim_subject.h"
#include "languages_unit/language_array.h"
#include "main_window_fixture.h"
#include "session_attempt.h"

namespace {

namespace fs = std::filesystem;
namespace sim = kvad_hid::sim;
using clinic_unit::TForm_session;
using mwtest::WaitUntil;

// The shipped English text of a catalogue number.
std::string EnglishText(int n) {
  std::ifstream in(PLATECONF_LANGUAGE_SOURCE "/language_ENG.ini");
  const std::string key = "langarr" + std::to_string(n) + "=/";
  for (std::string line; std::getline(in, line);) {
    // Strips a trailing carriage return so a file with Windows line endings still ends its value
    // line with the closing slash.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only a line shaped as key, text, closing slash matches. For example "langarr7=/Saved/" has a
    // 10-character key, so substr(10, 16 - 10 - 1) yields "Saved".
    if (line.rfind(key, 0) == 0 && line.size() > key.size() && line.back() == '/') {
      return line.substr(key.size(), line.size() - key.size() - 1);
    }
  }
  // A missing file or key gives an empty string, which the test rejects before relying on it.
  return {};
}

class PendingSaveTest : public mwtest::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    data = fs::path(dir) / "data";
    fs::create_directories(data / "protocols");
    // One condition with four attempts of two seconds each, enough for the two attempts of each
    // pass below.
    std::ofstream(data / "protocols" / "quick.protocol")
        << "[protocol]\nname = quick\ntitle = Quick Romberg\nsummary = romberg\nmain = mean_velocity, rms\n"
           "[condition]\nname = eyes-open\ntitle = Eyes open\nseconds = 2\nattempts = 4\n";
    TForm_session::DataDir = data.string();
    sim::PlatformConfig config;
    config.scenario = sim::Scenario::kPeople;
    PlugPlatform(config);
    Start();
    const sim::SimPersonHooks person = sim::MakeSimPerson(*simc);
    // The simulated person's hooks feed the recorder until TearDown clears them.
    clinic::SetSimSubject({person.condition, person.lean});
    ASSERT_TRUE(WaitSlotActive(0));
    window = std::make_unique<TForm_session>();
    // A short countdown keeps each recorded attempt quick.
    window->countdown_ms = 300;
    window->Name_KVAD = Slot(0).Name_KVAD_conect;
    window->show();
  }
  void TearDown() override {
    // Closes a connection still held after a failed assertion; SQLite rolls back a transaction
    // left open at close.
    if (held != nullptr) sqlite3_close(held);
    clinic::SetSimSubject({});
    window.reset();
    MainWindowTest::TearDown();
  }

  // Another program's write transaction on the index, kept open.
  void HoldIndex() {
    ASSERT_EQ(sqlite3_open((data / clinic::kDatabaseName).string().c_str(), &held), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, so the store's own writes find the index busy
    // until FreeIndex.
    ASSERT_EQ(sqlite3_exec(held, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  void FreeIndex() {
    // The rollback writes nothing and releases the lock before the connection closes.
    ASSERT_EQ(sqlite3_exec(held, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(held);
    held = nullptr;
  }

  bool Attempt() { return RecordAttempt(*window); }

  fs::path data;
  std::unique_ptr<TForm_session> window;
  sqlite3* held = nullptr;
};

TEST_F(PendingSaveTest, AnAttemptKeptWhileTheIndexIsHeldIsSaidInBothLanguages) {
  struct Restore {
    std::vector<std::string> texts = languages_unit::language_array;
    ~Restore() { languages_unit::language_array = texts; }
  } restore;
  // Fills the built-in Russian texts when no catalogue is loaded yet.
  if (languages_unit::language_array.empty()) languages_unit::language_array_Default();
  const QString russian = clinic_unit::T(clinic_unit::kTextSavedPending);
  const std::string english = EnglishText(clinic_unit::kTextSavedPending);
  ASSERT_FALSE(english.empty());
  // The two texts must differ, or the status checks could not tell the languages apart.
  ASSERT_NE(russian.toStdString(), english);

  ASSERT_TRUE(window->StoreOf() != nullptr);
  QTest::mouseClick(window->Button_addSubject, Qt::LeftButton);
  ASSERT_NE(window->SubjectDialog, nullptr);
  window->SubjectDialog->Edit_code->setText(QStringLiteral("W1"));
  QTest::mouseClick(window->SubjectDialog->Button_ok, Qt::LeftButton);
  ASSERT_TRUE(window->Choose("W1", "quick"));
  QTest::mouseClick(window->Button_begin, Qt::LeftButton);
  ASSERT_NE(window->Runner(), nullptr);
  QTest::qWait(2500);  // the simulated person steps on and settles
  window->StoreOf()->SetBusyWait(200);

  // Russian (built in), then English (shipped): each attempt meets a held index.
  for (const bool in_english : {false, true}) {
    SCOPED_TRACE(in_english ? "English" : "Russian");
    if (in_english) languages_unit::language_array[clinic_unit::kTextSavedPending] = english;
    HoldIndex();
    // On failure the status text is printed to show why the attempt failed.
    ASSERT_TRUE(Attempt()) << window->Label_status->text().toStdString();
    EXPECT_EQ(window->Label_status->text(), in_english ? QString::fromStdString(english) : russian);
    EXPECT_EQ(window->StoreOf()->LastError(), clinic::StoreError::kPending);
    // The held index leaves exactly one trial kept in its files, waiting to be indexed.
    EXPECT_EQ(clinic::PendingTrials(data.string()).size(), 1u);
    if (!in_english) {
      // A screenshot of the pending state is saved once, in the Russian pass.
      EXPECT_TRUE(window->grab().save(QString::fromStdString((fs::path(dir) / "session_pending.png").string())));
    }
    FreeIndex();
    QTest::qWait(1500);  // the person settles again
    // Free again: the next attempt is saved and indexes the kept one.
    ASSERT_TRUE(Attempt()) << window->Label_status->text().toStdString();
    EXPECT_NE(window->Label_status->text(), in_english ? QString::fromStdString(english) : russian);
    EXPECT_EQ(window->StoreOf()->LastError(), clinic::StoreError::kNone);
    // Saving the next attempt also indexed the kept trial, so no pending files remain.
    EXPECT_TRUE(clinic::PendingTrials(data.string()).empty());
    std::string error;
    const std::vector<clinic::TrialRow> trials = window->StoreOf()->Trials(window->CurrentSession()->id, error);
    // Each pass adds the kept trial and the new one to the same session. That gives 2 after the
    // Russian pass and 4 after the English pass.
    ASSERT_EQ(trials.size(), in_english ? 4u : 2u);
    // Sequence numbers run 1..n without gaps, so the kept trial took its place before the newer
    // one.
    for (size_t i = 0; i < trials.size(); ++i) EXPECT_EQ(trials[i].seq, static_cast<int>(i) + 1);
  }
}

}  // namespace
