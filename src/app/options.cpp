#include "app/options.h"

#include <string_view>

namespace app {

namespace {

// Qt options that take a value in the next argument.
bool QtOptionWithValue(std::string_view arg) {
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

}  // namespace

TOptions ParseOptions(const std::vector<std::string>& args) {
  TOptions o;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--simulate") {
      o.simulate = true;
    } else if (arg == "--config-dir") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        o.error = "--config-dir needs a folder";
        return o;
      }
      o.config_dir = args[++i];
    } else if (arg.rfind("--config-dir=", 0) == 0) {
      o.config_dir = arg.substr(13);
      if (o.config_dir.empty()) {
        o.error = "--config-dir needs a folder";
        return o;
      }
    } else if (arg == "--replay") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        o.error = "--replay needs a capture file";
        return o;
      }
      o.replay = args[++i];
    } else if (arg.rfind("--replay=", 0) == 0) {
      o.replay = arg.substr(9);
      if (o.replay.empty()) {
        o.error = "--replay needs a capture file";
        return o;
      }
    } else if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else if (QtOptionWithValue(arg)) {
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
         "  --config-dir DIR    keep Parametrs.ini and the language folder in DIR\n"
         "                      (default: $PLATECONF_DIR, else the program's folder)\n"
         "  --help              show this text and exit\n"
         "  --version           show the version and exit\n";
}

std::string VersionText() { return "plateconf 1.00.3000"; }

}  // namespace app
