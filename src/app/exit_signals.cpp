/*
 * Turns SIGTERM and SIGHUP into an orderly quit of the Qt application through a self-pipe.
 * InstallExitSignals creates a non-blocking pipe and handlers that only write the signal number
 * into it. TExitSignalWatch, built afterwards, drains the pipe when it becomes readable and quits.
 * The pipe is shared file-scope state, so a watch built before InstallExitSignals succeeds watches
 * nothing. On Windows all three are empty.
 */
#include "app/exit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace app {

#ifndef _WIN32
namespace {

int g_pipe[2] = {-1, -1};

extern "C" void OnExitSignal(int signal_number) {
  // errno is saved and restored because the write may change it under the interrupted code.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  // A full pipe already holds a signal: this one adds nothing.
  (void)!::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

bool InstallExitSignals() {
  if (g_pipe[0] >= 0) return true;
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return false;
  }
  struct sigaction sa {};
  sa.sa_handler = OnExitSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  bool ok = true;
  for (const int s : {SIGTERM, SIGHUP}) ok = ::sigaction(s, &sa, nullptr) == 0 && ok;
  return ok;
}

TExitSignalWatch::TExitSignalWatch(QObject* parent) : QObject(parent) {
  if (g_pipe[0] < 0) return;
  notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });
}

void TExitSignalWatch::Drain() {
  unsigned char bytes[16];
  ssize_t n;
  // Reads until the non-blocking pipe is empty and retries on EINTR; only the first signal number
  // is kept.
  while ((n = ::read(g_pipe[0], bytes, sizeof bytes)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0 && received_ == 0) received_ = bytes[0];
  }
  if (received_ != 0) QCoreApplication::quit();
}

#else

bool InstallExitSignals() { return true; }

TExitSignalWatch::TExitSignalWatch(QObject* parent) : QObject(parent) {}

void TExitSignalWatch::Drain() {}

#endif

}  // namespace app
