// The program itself: options on the command line, and a run with the
// simulated devices that starts, shows the window and closes with code 0.
#include <gtest/gtest.h>

#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../general_var/lock_holder.h"
#include "general_var/ini_file.h"

namespace fs = std::filesystem;

namespace {

bool HasCyrillic(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x0400 && c.unicode() <= 0x052F; });
}

struct TRun {
  int exit_code = -1;
  QString out;
  QString err;
};

TRun Plateconf(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
               int timeout_ms = 30000) {
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(QStringLiteral(PLATECONF_BINARY), args);
  TRun run;
  if (!process.waitForFinished(timeout_ms)) {
    process.kill();
    process.waitForFinished();
    ADD_FAILURE() << "plateconf did not end";
    return run;
  }
  run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  return run;
}

fs::path Folder(const std::string& name) {
  const char* tmp = std::getenv("PLATECONF_TEST_TMP");
  fs::path folder = fs::path(tmp && *tmp ? tmp : fs::temp_directory_path().string()) / name;
  fs::remove_all(folder);
  return folder;
}

TEST(Program, HelpVersionAndBadOptions) {
  const TRun help = Plateconf({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.startsWith("Usage: plateconf")) << help.out.toStdString();
  // --help names the settings folder the same command line would use, and why.
  const TRun named = Plateconf({"--config-dir", "/nonexistent/cfg", "--help"});
  EXPECT_TRUE(named.out.contains("Settings folder: /nonexistent/cfg/\n  (named by --config-dir)"))
      << named.out.toStdString();
  EXPECT_FALSE(fs::exists("/nonexistent/cfg"));
  const TRun version = Plateconf({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.toStdString(), "plateconf 1.00.3000\n");
  const TRun bad = Plateconf({"--bogus"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_TRUE(bad.err.contains("unknown option: --bogus")) << bad.err.toStdString();
}

TEST(Program, SimulatedRunShowsTheWindowAndClosesWithCodeZero) {
  const fs::path config = Folder("run_config");
  const fs::path picture = config.parent_path() / "plateconf_run.png";
  fs::remove(picture);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("PLATECONF_EXIT_AFTER_MS", "1500");
  env.insert("PLATECONF_GRAB", QString::fromStdString(picture.string()));
  env.insert("PLATECONF_STARTUP_REPORT", "1");
  const TRun run = Plateconf({"--simulate", "--config-dir", QString::fromStdString(config.string())}, env);
  EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
  EXPECT_TRUE(run.out.contains("shown after")) << run.out.toStdString();
  // The settings were created in the folder named, with a language folder for
  // the user's own files; the shipped files are read from beside the program,
  // not copied.
  EXPECT_TRUE(fs::exists(config / "Parametrs.ini"));
  EXPECT_TRUE(fs::is_directory(config / "language"));
  EXPECT_FALSE(fs::exists(config / "language" / "language_RUS.ini"));
  // The window showed the simulated platform.
  const QImage image(QString::fromStdString(picture.string()));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), 610);
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 50);
}

// A capture played as the device: the window shows its load, and a capture
// that cannot be read ends the program with one clear line and code 2.
TEST(Program, ReplayPlaysACaptureAndRefusesAMissingOne) {
  const fs::path config = Folder("replay_config");
  fs::create_directories(config);
  const fs::path capture = config / "load.cap";
  {
    // A platform streaming load lines of 72.3 kg; every report carries one line.
    std::ofstream out(capture);
    out << "# kind: platform\n# product: Tovi KVAD_01 HID\n# serial: 4242\n";
    const std::string line = "W:00011A6CX:00000000Y:00000000";
    unsigned sum = 0;
    for (unsigned char c : line) sum += c;
    char checksum[3];
    std::snprintf(checksum, sizeof checksum, "%02X", sum & 0xFFu);
    const std::string text = line + checksum + "\r";
    for (int t = 0; t < 4000; t += 10) {
      out << t << ' ' << std::string(18, '0');
      for (unsigned char c : text) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", c);
        out << hex;
      }
      out << std::string(2 * (64 - 9 - text.size()), '0') << '\n';
    }
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("PLATECONF_EXIT_AFTER_MS", "1000");
  const QString dir = QString::fromStdString(config.string());
  const TRun run = Plateconf({"--replay", QString::fromStdString(capture.string()), "--config-dir", dir}, env);
  EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();

  const TRun missing = Plateconf({"--replay", dir + "/none.cap", "--config-dir", dir}, env);
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_TRUE(missing.err.contains("plateconf: " + dir + "/none.cap: ")) << missing.err.toStdString();
}

// Reads both channels of a running process until `done` holds or `ms` pass.
bool ReadUntil(QProcess& process, QString& out, QString& err, const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms || process.state() == QProcess::NotRunning) return done();
    process.waitForReadyRead(20);
    out += QString::fromUtf8(process.readAllStandardOutput());
    err += QString::fromUtf8(process.readAllStandardError());
  }
  return true;
}

std::string SettingOf(const fs::path& config, const char* section, const char* key) {
  general_var::TIniDocument doc;
  std::ifstream in(config / "Parametrs.ini", std::ios::binary);
  doc.Load(std::string((std::istreambuf_iterator<char>(in)), {}));
  return doc.Find(section, key).value_or("<missing>");
}

// SIGTERM and SIGHUP end the run as a close does: what was not yet written
// is written. Another program holds the settings lock, so that nothing can be
// written before the signal (the first start's settings and a click wait in
// the save queue, as the status line says) and the lock is let go after it.
TEST(Program, SigtermAndSighupWriteWhatIsNotYetSaved) {
  struct Run {
    int signal;
    fs::path config;
    std::unique_ptr<test_util::TLockHolder> holder;
    std::unique_ptr<QProcess> process;
    QString out, err;
  };
  std::vector<Run> runs;
  for (const int signal : {SIGTERM, SIGHUP}) {
    Run run;
    run.signal = signal;
    run.config = Folder("signal_" + std::to_string(signal));
    fs::create_directories(run.config);
    run.holder = std::make_unique<test_util::TLockHolder>((run.config / "Parametrs.ini").string());
    ASSERT_TRUE(run.holder->Locked());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("PLATECONF_EXIT_AFTER_MS", "60000");
    env.insert("PLATECONF_STARTUP_REPORT", "1");
    env.insert("PLATECONF_TEST_CLICK", "CheckBox_SENSXY_synchron");
    env.insert("PLATECONF_TEST_CLICK_AFTER_MS", "0");
    run.process = std::make_unique<QProcess>();
    run.process->setProcessEnvironment(env);
    run.process->start(QStringLiteral(PLATECONF_BINARY),
                       {"--simulate", "--config-dir", QString::fromStdString(run.config.string())});
    runs.push_back(std::move(run));
  }
  for (Run& run : runs) {
    // Shown (and so clicked), and the settings said to wait for the lock.
    const bool waiting = ReadUntil(
        *run.process, run.out, run.err,
        [&] { return run.out.contains("shown after") && run.err.contains("Parametrs.ini"); }, 20000);
    ASSERT_TRUE(waiting) << run.out.toStdString() << run.err.toStdString();
  }
  QThread::msleep(300);
  for (Run& run : runs) {
    EXPECT_EQ(SettingOf(run.config, "Settings", "SENSXY_synchron"), "<missing>");
    ::kill(static_cast<pid_t>(run.process->processId()), run.signal);
  }
  QThread::msleep(300);
  for (Run& run : runs) {
    run.holder->Release();
    SCOPED_TRACE(run.signal);
    ASSERT_TRUE(run.process->waitForFinished(20000));
    EXPECT_EQ(run.process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process->exitCode(), 0) << run.err.toStdString();
    EXPECT_EQ(SettingOf(run.config, "Settings", "SENSXY_synchron"), "0");
    EXPECT_EQ(SettingOf(run.config, "NameHIDScales", "NameHID0"), "ToviKVAD");
    EXPECT_NE(SettingOf(run.config, "Settings", "language"), "<missing>");
  }
}

// Settings that cannot be saved (a folder in place of the file): the language
// chosen by the locale stays in use, in both programs, and the failure is said
// in it.
TEST(Program, TheChosenLanguageStaysInUseWhenTheSettingsCannotBeSaved) {
  const fs::path config = Folder("unsaved_config");
  fs::create_directories(config / "Parametrs.ini");
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) env.remove(name);
  env.insert("LANG", "en_US.UTF-8");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("PLATECONF_EXIT_AFTER_MS", "1000");
  env.insert("PLATECONF_TEST_TEXTS", "1");
  const QString dir = QString::fromStdString(config.string());
  const TRun window = Plateconf({"--simulate", "--config-dir", dir}, env);
  EXPECT_EQ(window.exit_code, 0) << window.err.toStdString();
  EXPECT_TRUE(window.out.contains("Button_SENSOSETSAVE\tSave changes")) << window.out.toStdString();
  EXPECT_FALSE(HasCyrillic(window.out + window.err)) << window.out.toStdString() << window.err.toStdString();
  EXPECT_TRUE(window.err.contains("Could not save " + dir + "/Parametrs.ini")) << window.err.toStdString();

  QProcess kvadctl;
  kvadctl.setProcessEnvironment(env);
  kvadctl.start(QStringLiteral(KVADCTL_BINARY), {"--simulate", "--config-dir", dir, "info"});
  ASSERT_TRUE(kvadctl.waitForFinished(30000));
  const QString out = QString::fromUtf8(kvadctl.readAllStandardOutput());
  const QString err = QString::fromUtf8(kvadctl.readAllStandardError());
  EXPECT_EQ(kvadctl.exitCode(), 0) << err.toStdString();
  EXPECT_FALSE(out.isEmpty());
  EXPECT_FALSE(HasCyrillic(out + err)) << out.toStdString() << err.toStdString();
  EXPECT_TRUE(err.contains("Could not save " + dir + "/Parametrs.ini")) << err.toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
