#include "app/program.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QEvent>
#include <QMouseEvent>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/exit_signals.h"
#include "app/options.h"
#include "app/qt_ui_dispatcher.h"
#include "balance_unit/form_balance.h"
#include "clinic/sim_hook.h"
#include "clinic_unit/form_session.h"
#include "training_unit/form_training.h"
#include "debug_unit/form_debug.h"
#include "general_var/general_var.h"
#include "kvad_hid/form_kvad_hid.h"
#include "kvad_hid/sim/replay.h"
#include "kvad_hid/sim/sim.h"
#include "kvad_hid/sim/sim_subject.h"
#include "languages_unit/qt/leng_qt.h"
#include "languages_unit/save_failure_report.h"
#include "main_unit/form_main.h"
#include "sistem_my/locale.h"
#include "sistem_my/qt/sistem_my_qt.h"
#include "sistem_my/sistem_my.h"
#if PLATECONF_HAVE_HIDAPI
#include "kvad_hid/hidapi/hidapi_controller.h"
#endif

namespace app {
namespace {

using Clock = std::chrono::steady_clock;

// Watches the main window: closing it ends the program (the charts window
// may still be open), and its first paint is the moment it was first shown.
class MainWindowWatch final : public QObject {
 public:
  MainWindowWatch(QWidget* window, Clock::time_point start) : window_(window), start_(start) {
    window->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_) return false;
    if (event->type() == QEvent::Close) QCoreApplication::quit();
    if (event->type() == QEvent::Paint && !shown_) {
      shown_ = true;
      FirstShown();
    }
    return false;
  }

 private:
  void FirstShown() {
    if (qEnvironmentVariableIntValue("PLATECONF_STARTUP_REPORT") != 0) {
      const auto ms = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count() / 1000.0;
      std::printf("plateconf: shown after %.1f ms\n", ms);
      std::fflush(stdout);
    }
    bool ok = false;
    const int exit_after = qEnvironmentVariableIntValue("PLATECONF_EXIT_AFTER_MS", &ok);
    if (!ok || exit_after < 0) return;
    // Test hook: buttons clicked, named by object name, once the window is up
    // (halfway to the close, or after PLATECONF_TEST_CLICK_AFTER_MS); another
    // widget of the name (the "FPS" label) is double-clicked. A name is looked
    // up in the main window, then in the other open windows (a window an
    // earlier click opened).
    const QStringList clicks = qEnvironmentVariable("PLATECONF_TEST_CLICK").split(QLatin1Char(','), Qt::SkipEmptyParts);
    bool click_after_set = false;
    const int click_after = qEnvironmentVariableIntValue("PLATECONF_TEST_CLICK_AFTER_MS", &click_after_set);
    QTimer::singleShot(click_after_set && click_after >= 0 ? click_after : exit_after / 2, window_, [this, clicks] {
      const auto find = [this](const QString& name, auto* type) -> decltype(type) {
        using T = decltype(type);
        if (auto* w = window_->findChild<T>(name)) return w;
        for (QWidget* top : QApplication::topLevelWidgets())
          if (top != window_ && top->isVisible())
            if (auto* w = top->findChild<T>(name)) return w;
        return nullptr;
      };
      for (const QString& name : clicks) {
        if (auto* button = find(name, static_cast<QAbstractButton*>(nullptr))) {
          button->click();
        } else if (auto* widget = find(name, static_cast<QWidget*>(nullptr))) {
          const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
          QMouseEvent dbl(QEvent::MouseButtonDblClick, at, widget->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
          QCoreApplication::sendEvent(widget, &dbl);
        } else {
          std::fprintf(stderr, "plateconf: no button %s\n", name.toLocal8Bit().constData());
        }
      }
    });
    QTimer::singleShot(exit_after, window_, [this] {
      const QString grab = qEnvironmentVariable("PLATECONF_GRAB");
      if (!grab.isEmpty() && !window_->grab().save(grab, "PNG"))
        std::fprintf(stderr, "plateconf: cannot write %s\n", grab.toLocal8Bit().constData());
      if (qEnvironmentVariableIntValue("PLATECONF_TEST_TEXTS") != 0) PrintTexts();
      window_->close();
    });
  }

  // Test hook: the window's title and the texts of its visible buttons and
  // labels, one "name<TAB>text" line each, on stdout.
  void PrintTexts() const {
    std::printf("windowTitle\t%s\n", window_->windowTitle().toUtf8().constData());
    for (const QWidget* w : QApplication::topLevelWidgets())
      if (w != window_ && w->isVisible()) std::printf("openWindow\t%s\n", w->windowTitle().toUtf8().constData());
    for (const QWidget* w : window_->findChildren<QWidget*>()) {
      QString text;
      if (const auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
      else if (const auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
      else continue;
      if (w->objectName().isEmpty() || w->isHidden() || text.isEmpty()) continue;
      text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
      std::printf("%s\t%s\n", w->objectName().toUtf8().constData(), text.toUtf8().constData());
    }
    std::fflush(stdout);
  }

  QWidget* window_;
  Clock::time_point start_;
  bool shown_ = false;
};

// The controller the options ask for; nullptr with `error` set when it
// cannot be made.
std::unique_ptr<kvad_hid::HidController> MakeController(const TOptions& options, kvad_hid::UiDispatcher& ui,
                                                        std::string& error) {
  if (!options.replay.empty()) return kvad_hid::sim::ReplayController::Open(ui, options.replay, error);
  if (options.simulate) {
    auto sim =
        std::make_unique<kvad_hid::sim::SimController>(ui, sistem_my::clock(), kvad_hid::sim::PumpMode::kRealTime);
    kvad_hid::sim::PlugDefaultSimulation(*sim, options.sim_seed != 0 ? options.sim_seed : kvad_hid::sim::SeedFromTime());
    diagnostics::ApplySimOptions(*sim, options.sim);
    diagnostics::SetWeightPlacer(diagnostics::MakeSimPlacer(*sim, options.sim));
    {
      const kvad_hid::sim::SimPersonHooks person = kvad_hid::sim::MakeSimPerson(*sim);
      clinic::SetSimSubject({person.condition, person.lean});
    }
    return sim;
  }
#if PLATECONF_HAVE_HIDAPI
  return std::make_unique<kvad_hid::HidapiController>(ui);
#else
  error = "built without USB device support; use --simulate or --replay";
  return nullptr;
#endif
}

}  // namespace

int PlateconfMain(int argc, char** argv) {
  const Clock::time_point start = Clock::now();
  const TOptions options = ParseOptions(std::vector<std::string>(argv, argv + argc));
  if (!options.error.empty()) {
    std::fprintf(stderr, "plateconf: %s\nTry 'plateconf --help'.\n", options.error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    std::fputs(SettingsFolderText(argc, argv).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("%s\n", VersionText().c_str());
    return 0;
  }

  // SIGTERM and SIGHUP end the run as a close does, from here on.
  if (!InstallExitSignals()) std::fprintf(stderr, "plateconf: SIGTERM and SIGHUP end the program at once\n");

  // The units, in order: utilities and locale, settings, language.
  sistem_my::sistem_my_Start();
  sistem_my::LocaleInfo locale = sistem_my::LocaleFromQt();
  // Qt names no language for the C locale: it counts as English.
  if (locale.language_code.empty())
    locale.language_code = languages_unit::Leng_LocaleCode(sistem_my::SystemLocaleName());
  sistem_my::SetLocale(locale);
  // Failed saves are said once on stderr (in the user's language once the
  // catalogue is loaded) and in the main window's status bar.
  languages_unit::TSaveFailureReport save_failures("plateconf");
  general_var::Dir_prog_Settle(argc, argv);
  general_var::general_var_Start();
  languages_unit::languages_unit_Start();
  save_failures.Ready();

  int exit_code = 0;
  {
    int qt_argc = argc;
    QApplication application(qt_argc, argv);
    application.setQuitOnLastWindowClosed(false);
    application.setWindowIcon(main_unit::LogoIcon());
    languages_unit::Leng_QtInstall();
    QtUiDispatcher ui;
    TExitSignalWatch exit_signals;

    auto form = std::make_unique<main_unit::TForm_main>();
    languages_unit::Leng_SetMainForm(form.get());
    save_failures.SetWindow(main_unit::SaveFailureWindow());
    MainWindowWatch watch(form.get(), start);

    std::string controller_error;
    std::unique_ptr<kvad_hid::HidController> controller = MakeController(options, ui, controller_error);
    if (!controller) {
      std::fprintf(stderr, "plateconf: %s\n", controller_error.c_str());
      save_failures.SetWindow({});
      form->FormDestroy();
      form.reset();
      languages_unit::Leng_QtUninstall();
      languages_unit::languages_unit_Stop();
      sistem_my::sistem_my_Stop();
      return 2;
    }
    auto hid = std::make_unique<kvad_hid::TForm_kvad_hid>(*controller, form.get());
    kvad_hid::TForm_kvad_hid* manager = hid.get();
    const int64_t hid_handle = languages_unit::Leng_RegisterVirtualForm(
        manager->Name, [manager] { return manager->Caption; },
        [manager](const std::string& text) { manager->Caption = text; }, [manager] { return manager->Hint; },
        [manager](const std::string& text) { manager->Hint = text; });

    auto debug = std::make_unique<debug_unit::TForm_debug>();
    debug_unit::TForm_debug::DeviceSyncHook = main_unit::Debug_DeviceSync;
    auto balance = std::make_unique<balance_unit::TForm_balance>();
    clinic_unit::TForm_session::DataDir = options.data_dir;
    auto sessions = std::make_unique<clinic_unit::TForm_session>();
    balance_unit::TForm_balance::SessionsHook = [window = sessions.get()](const std::string& name) {
      window->Name_KVAD = name;
      window->show();
      window->raise();
      window->activateWindow();
    };
    training_unit::TForm_training::DataDir = options.data_dir;
    auto training = std::make_unique<training_unit::TForm_training>();
    balance_unit::TForm_balance::TrainingHook = [window = training.get()](const std::string& name) {
      if (!window->Running()) window->Name_KVAD = name;
      window->show();
      window->raise();
      window->activateWindow();
    };

    languages_unit::Leng_Apply(0);
    form->show();
    manager->Start();
    exit_code = application.exec();
    // Saves still said later (the save queue's thread) go to stderr only.
    save_failures.SetWindow({});

    // Shut-down: refresh timer, worker threads and devices, then the rest.
    form->FormDestroy();
    hid.reset();
    diagnostics::SetWeightPlacer({});
    clinic::SetSimSubject({});
    controller.reset();
    languages_unit::Leng_UnregisterVirtualForm(hid_handle);
    debug_unit::TForm_debug::DeviceSyncHook = nullptr;
    balance_unit::TForm_balance::SessionsHook = nullptr;
    balance_unit::TForm_balance::TrainingHook = nullptr;
    training.reset();
    sessions.reset();
    balance.reset();
    debug.reset();
    form.reset();
    languages_unit::Leng_QtUninstall();
  }
  // Writes the settings not yet written (waiting a bounded time for a lock
  // another program holds); failures are still said.
  languages_unit::languages_unit_Stop();
  sistem_my::sistem_my_Stop();
  return exit_code;
}

}  // namespace app
