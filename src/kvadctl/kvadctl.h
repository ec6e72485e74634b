#pragma once
// kvadctl: the device link from the command line. The program's main() is
// kvadctl_main() on the standard streams; tests call it in-process.
#include <functional>
#include <iosfwd>

namespace kvad_hid::sim {
class SimController;
}

namespace kvadctl {

enum ExitCode {
  kExitOk = 0,
  kExitRefused = 1,   // the device refused or did not confirm
  kExitUsage = 2,     // bad arguments or input file
  kExitNoDevice = 3,  // no such device
  kExitInterrupted = 130,  // Ctrl+C (128 + SIGINT)
};

struct Hooks {
  // Plugs the devices of --simulate into the controller before it starts;
  // empty: the simulation of plateconf --simulate (a platform and a receiver).
  std::function<void(kvad_hid::sim::SimController&)> simulate;
  // Called once the command's device has finished its start-up sequence.
  std::function<void()> on_ready;
  // The operator's lines for check and health (one per step); null: the
  // standard input.
  std::istream* input = nullptr;
};

// Runs one kvadctl command line. Ctrl+C (SIGINT) and SIGTERM end a running
// command cleanly while it runs; the previous handlers come back afterwards.
int kvadctl_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                 const Hooks& hooks = {});

// What the signal handler does: asks the running command to end. Safe from
// any thread and from a signal handler.
void RequestStop();
bool StopRequested();

}  // namespace kvadctl
