/*
 * Parses plateconf's command line into a TOptions in one left-to-right pass, stopping at the first
 * error with its message in error. Value options take either a separate argument or the =VALUE
 * form through ValueOption. The simulation options also switch simulate on. Qt's own options are
 * recognized only so that they and their values are stepped over. The texts for --help and
 * --version are built here too; the settings-folder line asks general_var which folder would be
 * chosen.
 */
#include "app/options.h"

#include <charconv>
#include <string_view>
#include <utility>

#include "general_var/settings_folder.h"

namespace app {

namespace {

// Qt options that take a value in the next argument.
bool QtOptionWithValue(std::string_view arg) {
  // Exact matches only: "-style=fusion" is in neither list and is reported as an unknown option.
  static constexpr std::string_view kOptions[] = {
      "-platform",        "-platformpluginpath", "-platformtheme", "-plugin",   "-qmljsdebugger",
      "-style",           "-stylesheet",         "-display",       "-geometry", "-title",
      "-qwindowgeometry", "-qwindowtitle",       "-qwindowicon",   "-session",  "-name",
      "-fontengine"};
  for (const std::string_view o : kOptions)
    if (arg == o) return true;
  return false;
}

// Qt options without a value.
bool QtOptionAlone(std::string_view arg) {
  static constexpr std::string_view kOptions[] = {"-widgetcount", "-reverse", "-nograb", "-dograb", "-sync"};
  for (const std::string_view o : kOptions)
    if (arg == o) return true;
  return false;
}

// "--name VALUE" or "--name=VALUE" at args[i]: false for any other argument.
// Stores the value (stepping i over a separate one); a missing or empty value
// sets `error` to "--name needs <what>" instead.
bool ValueOption(const std::vector<std::string>& args, size_t& i, std::string_view name,
                 std::string_view what, std::string& value, std::string& error) {
  const std::string& arg = args[i];
  std::string taken;
  if (arg == name) {
    // A following argument is consumed even if it looks like an option: "--config-dir --simulate"
    // stores "--simulate" as the folder. At the end of the line taken stays empty and the error is
    // set.
    if (i + 1 < args.size()) taken = args[++i];
  } else if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
             arg[name.size()] == '=') {
    // The '=' test keeps "--replayx" from matching "--replay"; "--replay=" gives an empty value
    // and so the error.
    taken = arg.substr(name.size() + 1);
  } else {
    return false;
  }
  // True is returned even on error, so the caller stops trying other names and reads error.
  if (taken.empty()) error = std::string(name) + " needs " + std::string(what);
  else value = std::move(taken);
  return true;
}

}  // namespace

TOptions ParseOptions(const std::vector<std::string>& args) {
  TOptions o;
  // Starts at 1 to skip the program name in args[0].
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--simulate") {
      o.simulate = true;
    } else if (ValueOption(args, i, "--config-dir", "a folder", o.config_dir, o.error) ||
               ValueOption(args, i, "--data-dir", "a folder", o.data_dir, o.error) ||
               ValueOption(args, i, "--replay", "a capture file", o.replay, o.error)) {
      if (!o.error.empty()) return o;
    } else if (std::string seed; ValueOption(args, i, "--sim-seed", "a whole number from 1", seed, o.error)) {
      if (!o.error.empty()) return o;
      const char* end = seed.data() + seed.size();
      // from_chars reads unsigned decimal digits only. "0", "12a", "-1", "+5" and values past the
      // 64-bit range all get the same message.
      const auto [p, ec] = std::from_chars(seed.data(), end, o.sim_seed);
      if (ec != std::errc() || p != end || o.sim_seed == 0) {
        o.error = "--sim-seed needs a whole number from 1 to 18446744073709551615";
        return o;
      }
      o.simulate = true;
    } else if (std::string value; ValueOption(args, i, "--sim-fault", "CH:KIND[:VALUE]", value, o.error) ||
                                  ValueOption(args, i, "--sim-weight", "KG[@X,Y]", value, o.error)) {
      if (!o.error.empty()) return o;
      // Both names share one branch, so the kind is told from the argument text. A prefix test at
      // position 0 matches both the separate and the =VALUE form.
      const bool fault = arg.rfind("--sim-fault", 0) == 0;
      if (!(fault ? diagnostics::AddSimFault(o.sim, value, o.error) : diagnostics::SetSimWeight(o.sim, value, o.error))) {
        return o;
      }
      o.simulate = true;
    } else if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else if (QtOptionWithValue(arg)) {
      // A Qt option's value is skipped unchecked, but it must be present.
      if (i + 1 >= args.size()) {
        o.error = "option " + arg + " needs a value";
        return o;
      }
      ++i;
    } else if (QtOptionAlone(arg)) {
      // Qt reads it.
    } else {
      o.error = "unknown option: " + arg;
      return o;
    }
  }
  // Checked after the whole line, so the order does not matter; any sim option sets simulate and
  // so also conflicts with --replay.
  if (o.simulate && !o.replay.empty()) o.error = "--simulate and --replay exclude each other";
  return o;
}

std::string UsageText() {
  return "Usage: plateconf [options]\n"
         "Configuration and diagnostics of KVAD balance platforms, ToviKEY receivers\n"
         "and USB-RS232 bridges.\n"
         "\n"
         "Options:\n"
         "  --simulate          use a simulated platform and receiver instead of USB devices\n"
         "  --replay FILE       play a capture recorded by 'kvadctl record' as the device\n"
         "  --sim-fault CH:KIND[:VALUE]  a faulty sensor of the simulated platform (implies\n"
         "                      --simulate; repeatable): CH 1-4, KIND gain (factor), offset\n"
         "                      (counts), noise (factor), drift (counts per minute),\n"
         "                      stuck [value], saturated [value]\n"
         "  --sim-weight KG[@X,Y]  a known weight instead of the person on the simulated\n"
         "                      platform, at X,Y mm (default the centre; implies --simulate)\n"
         "  --sim-seed N        the simulated people and their sway drawn from seed N, the\n"
         "                      same in every run (implies --simulate; default: a seed\n"
         "                      from the time)\n"
         "  --config-dir DIR    keep Parametrs.ini and the language folder in DIR\n"
         "                      (default: $PLATECONF_DIR, else the program's folder\n"
         "                      when you may write there and it is not installed,\n"
         "                      else $XDG_CONFIG_HOME/plateconf or ~/.config/plateconf)\n"
         "  --data-dir DIR      keep the session database and trial files in DIR\n"
         "                      (default: $XDG_DATA_HOME/plateconf or\n"
         "                      ~/.local/share/plateconf)\n"
         "  --help              show this text and exit\n"
         "  --version           show the version and exit\n";
}

std::string SettingsFolderText(int argc, const char* const* argv) {
  // Reports what ChooseSettingsFolder would pick from these same arguments.
  const general_var::TSettingsFolder folder =
      general_var::ChooseSettingsFolder(general_var::SettingsFolderInput(argc, argv));
  return "\nSettings folder: " + folder.dir + "\n  (" + general_var::SettingsFolderWhyText(folder.why) + ")\n";
}

// A fixed text, printed for --version.
std::string VersionText() { return "plateconf 1.00.3000"; }

}  // namespace app
