#pragma once
// SIGTERM and SIGHUP end plateconf the way closing its window does, so that
// the settings not yet written are written at the shut-down. The handler
// only writes a byte to a pipe (the self-pipe); a QSocketNotifier on the
// other end quits the event loops. Nothing on Windows, which sends neither.
#include <QObject>

class QSocketNotifier;

namespace app {

// Installs the handlers and the pipe, before the settings are first read: a
// signal that comes before the event loop runs waits in the pipe. They stay
// for the rest of the run; a signal during the shut-down changes nothing.
// False when the pipe or a handler could not be set up.
bool InstallExitSignals();

// Watches the pipe while it lives (after QApplication exists): a signal
// quits the application.
class TExitSignalWatch final : public QObject {
 public:
  explicit TExitSignalWatch(QObject* parent = nullptr);

 private:
  void Drain();
  QSocketNotifier* notifier_ = nullptr;
  int received_ = 0;
};

}  // namespace app
