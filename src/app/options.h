#pragma once
// Command-line options of plateconf.
#include <cstdint>
#include <string>

#include "diagnostics/sim_link.h"
#include <vector>

namespace app {

struct TOptions {
  bool simulate = false;   // --simulate: simulated platform and receiver
  std::string config_dir;  // --config-dir DIR or --config-dir=DIR
  std::string data_dir;    // --data-dir DIR or --data-dir=DIR: sessions and trials
  std::string replay;      // --replay FILE or --replay=FILE: a capture played as the device
  diagnostics::TSimOptions sim;  // --sim-fault CH:KIND[:VALUE] (repeatable), --sim-weight KG[@X,Y]
  uint64_t sim_seed = 0;   // --sim-seed N or --sim-seed=N; 0: a seed from the time
  bool help = false;       // --help, -h
  bool version = false;    // --version
  std::string error;       // not empty: what was wrong
};

// Reads the options; Qt's own options (-platform, -style, ...) are left to Qt
// and only checked for their value.
TOptions ParseOptions(const std::vector<std::string>& args);

std::string UsageText();
// The settings folder this command line would use and why, for --help:
// "Settings folder: DIR\n  (reason)\n". Creates nothing.
std::string SettingsFolderText(int argc, const char* const* argv);
// "plateconf 1.00.3000"
std::string VersionText();

}  // namespace app
