/*
 * Runs the kvadctl command line. kvadctl_main installs SIGINT and SIGTERM handlers that set a
 * shared stop flag, copies argv and calls Dispatch. Dispatch parses the line against the command
 * table, answers help, checks that --simulate and --replay fit the command, and runs it. Commands
 * that talk to a device run inside Units, which starts the utility, locale, settings and language
 * units and stops them afterwards; other commands only start and stop sistem_my. A std::exception
 * from a command becomes one "unexpected failure" line and the exit code kExitRefused.
 */
#include "kvadctl/kvadctl.h"

#include <atomic>
#include <csignal>
#include <ostream>
#include <string_view>
#include <vector>

#include "general_var/general_var.h"
#include "kvad_hid/records.h"
#include "kvadctl/commands.h"
#include "languages_unit/languages_unit.h"
#include "languages_unit/save_failure_report.h"
#include "sistem_my/locale.h"
#include "sistem_my/sistem_my.h"

namespace kvadctl {
namespace {

// ---- Ctrl+C ----------------------------------------------------------------

static_assert(std::atomic<bool>::is_always_lock_free, "the signal flag must be lock-free");
// Set by the signal handler and by RequestStop, read by StopRequested; a lock-free atomic is what
// a signal handler may store to.
std::atomic<bool> g_stop{false};

// Only stores the flag; ending the work is left to commands that poll StopRequested.
extern "C" void OnStopSignal(int) { g_stop.store(true, std::memory_order_relaxed); }

// Installs the handlers for the life of a command line; the previous ones
// come back afterwards. A second Ctrl+C ends the program the usual way.
class StopSignals {
 public:
  StopSignals() {
    // Cleared for each command line, so a stop from an earlier run in the same process does not
    // end this one.
    g_stop = false;
#ifdef _WIN32
    old_int_ = std::signal(SIGINT, OnStopSignal);
    old_term_ = std::signal(SIGTERM, OnStopSignal);
#else
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESETHAND puts the default action back once the handler has run, so a second SIGINT or
    // SIGTERM ends the program.
    sa.sa_flags = SA_RESETHAND;
    // The previous actions are saved here for the destructor to put back.
    sigaction(SIGINT, &sa, &old_int_);
    sigaction(SIGTERM, &sa, &old_term_);
#endif
  }
  // Puts back the handlers saved by the constructor, on both platforms.
  ~StopSignals() {
#ifdef _WIN32
    std::signal(SIGINT, old_int_);
    std::signal(SIGTERM, old_term_);
#else
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
#endif
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
#ifdef _WIN32
  void (*old_int_)(int) = SIG_DFL;
  void (*old_term_)(int) = SIG_DFL;
#else
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
#endif
};

// ---- Units -----------------------------------------------------------------

// The program's units, as the GUI starts them: utilities, settings (with
// the known-device table of Parametrs.ini), the language.
class Units {
 public:
  // Starts the utilities first, then the locale, then the program folders and settings, then the
  // language unit, and last the save-failure report.
  explicit Units(const GlobalOptions& options) {
    sistem_my::sistem_my_Start();
    sistem_my::LocaleInfo locale;  // numbers with a point, whatever the system says
    // Only the language code is taken from the system locale name; numbers keep the point as
    // decimal mark.
    locale.language_code = languages_unit::Leng_LocaleCode(sistem_my::SystemLocaleName());
    sistem_my::SetLocale(locale);
    // Emptied before the settings unit starts, so that start fills the table afresh.
    kvad_hid::NameHIDScalesArr.clear();  // read afresh from this run's file
    // A command line built for Dir_prog_Settle: the program name and, only for a non-empty
    // --config-dir, that option and its folder. The pointers stay valid while options lives.
    std::vector<const char*> argv{"kvadctl"};
    if (!options.config_dir.empty()) {
      argv.push_back("--config-dir");
      argv.push_back(options.config_dir.c_str());
    }
    general_var::Dir_prog_Settle(static_cast<int>(argv.size()), argv.data());
    general_var::general_var_Start();
    languages_unit::languages_unit_Start();
    save_failures_.Ready();
  }
  // Stops the language unit first, then sistem_my; the settings unit is not stopped here.
  ~Units() {
    languages_unit::languages_unit_Stop();
    sistem_my::sistem_my_Stop();
  }
  Units(const Units&) = delete;
  Units& operator=(const Units&) = delete;

 private:
  // Failed saves of the settings or language files, said on stderr.
  languages_unit::TSaveFailureReport save_failures_{"kvadctl"};
};

// ---- Commands and their help -----------------------------------------------

struct OptionDef {
  const char* name;
  // True when the option takes a value (--seconds 2 or --seconds=2), false for a flag.
  bool value;
};

struct CommandDef {
  const char* name;
  Command run;
  // Also decides what Dispatch starts: the full Units for device commands, only sistem_my for the
  // others.
  bool device;  // talks to a device: --simulate and --replay apply
  std::vector<OptionDef> options;
  // Printed for "kvadctl COMMAND --help" and for "kvadctl help COMMAND".
  const char* help;
};

// Printed for --help, -h or help when no command word is given.
const char kUsage[] =
    "Usage: kvadctl [--simulate | --replay FILE] [--config-dir DIR] [--data-dir DIR] COMMAND [ARGUMENTS]\n"
    "\n"
    "The KVAD balance platform, the ToviKEY receiver and the USB-RS232 bridge\n"
    "from the command line.\n"
    "\n"
    "Commands:\n"
    "  list                     recognised devices, and devices seen but not opened\n"
    "  info [DEVICE] [--json]   firmware, configuration, limits, offsets (platform);\n"
    "                           radio channel (receiver)\n"
    "  stream [DEVICE]          live samples as CSV\n"
    "  set [DEVICE] [KEY=V]...  joystick offsets and sensitivities: send, read back,\n"
    "                           save or restore\n"
    "  zero [DEVICE]            zero the load\n"
    "  config [DEVICE] ...      ADC rate and filter; ADC mode, sensors, ranges, model\n"
    "  pair [DEVICE] [CHANNEL]  read or write the receiver's radio channel\n"
    "  record [DEVICE] FILE     write every input report to a capture file\n"
    "  decode FILE              a capture as JSON lines\n"
    "  encode COMMAND [VALUE]   the line and output reports a command sends\n"
    "  analyze FILE...          balance analysis of recordings: sway metrics, 95 %\n"
    "                           ellipse, spectrum, quality flags\n"
    "  trial [DEVICE]           record a balance trial: CSV, JSON sidecar, metrics\n"
    "  health [DEVICE]          sensor health from the four ADC channels\n"
    "  check [DEVICE] --weight KG  calibration check with a known weight\n"
    "  subject add|list|show    the subjects of clinical sessions\n"
    "  session run SUBJECT --protocol NAME  a protocol's conditions and attempts\n"
    "  history SUBJECT          a subject's sessions, the noise and real changes\n"
    "  export SUBJECT --csv DIR a subject's results and trial files\n"
    "  db check|rebuild         the trial files against the session database\n"
    "\n"
    "DEVICE is a slot number 1-5, a serial number or the beginning of the full\n"
    "device name (any letter case); without it the first recognised device of the\n"
    "kind the command needs.\n"
    "\n"
    "Options of every command:\n"
    "  --simulate        a simulated platform and receiver (as plateconf --simulate)\n"
    "  --replay FILE     a capture played as a device at its recorded pace\n"
    "  --sim-fault CH:KIND[:VALUE]  a faulty sensor of the simulated platform\n"
    "                    (implies --simulate; repeatable): CH 1-4, KIND gain (factor),\n"
    "                    offset (counts), noise (factor), drift (counts per minute),\n"
    "                    stuck [value], saturated [value]\n"
    "  --sim-weight KG[@X,Y]  a known weight instead of the person on the simulated\n"
    "                    platform, at X,Y mm (default the centre; implies --simulate)\n"
    "  --sim-seed N      the simulated people and their sway drawn from seed N, the\n"
    "                    same in every run (implies --simulate; default: a seed from\n"
    "                    the time, so each run is a recording of its own)\n"
    "  --config-dir DIR  the folder of Parametrs.ini and the language files\n"
    "                    (default: PLATECONF_DIR, else the program's folder when\n"
    "                    you may write there and it is not installed, else\n"
    "                    $XDG_CONFIG_HOME/plateconf or ~/.config/plateconf)\n"
    "  --data-dir DIR    the folder of the session database and trial files\n"
    "                    (default: $XDG_DATA_HOME/plateconf or\n"
    "                    ~/.local/share/plateconf)\n"
    "  -h, --help        this help; kvadctl COMMAND --help for one command\n"
    "\n"
    "Exit codes: 0 success, 1 the device refused or did not confirm,\n"
    "2 usage error, 3 no such device.\n";

const std::vector<CommandDef>& Commands() {
  // Built once, on first use; each name appears once, so FindCommand has exactly one match for a
  // known word.
  static const std::vector<CommandDef> kCommands = {
      {"list", RunList, true, {},
       "Usage: kvadctl list\n"
       "\n"
       "One line per device, fields separated by tabs: slot (1-5), kind word, serial,\n"
       "full name. Devices the known-device table names that were not opened follow\n"
       "with slot \"-\" and a fifth field: \"not opened: no permission\", \"not opened:\n"
       "disabled entry\" or \"not opened: no free slot\".\n"},
      {"info", RunInfo, true, {{"--json", false}},
       "Usage: kvadctl info [DEVICE] [--json]\n"
       "\n"
       "Waits for the device's start-up sequence, then shows a platform's firmware\n"
       "version, revision and date, its configuration code decoded, the limits of\n"
       "its centre of pressure, the calibration packets received and its offsets\n"
       "and sensitivities; a receiver's radio channel. --json prints one JSON object.\n"
       "Exit 1 when the device did not answer.\n"},
      {"stream", RunStream, true,
       {{"--adc", false}, {"--joystick", false}, {"--seconds", true}, {"--csv", true}},
       "Usage: kvadctl stream [DEVICE] [--adc|--joystick] [--seconds N] [--csv FILE]\n"
       "\n"
       "Asks a platform for its load and centre-of-pressure stream (--adc: the four\n"
       "ADC channels, --joystick: joystick mode) and writes every sample as a CSV row\n"
       "(RFC 4180, CRLF line ends) to standard output or FILE:\n"
       "  t_ms,N,w,x,y,Wf,Stabl_int      load (kg), centre of pressure (mm)\n"
       "  t_ms,N,D1,D2,D3,D4             --adc\n"
       "  t_ms,N,X,Y,buttons             --joystick; buttons: bit i = button i\n"
       "t_ms counts from the request; N is the sample's number. Ends after N seconds\n"
       "or at Ctrl+C with every row written; a rate summary goes to standard error.\n"
       "Exit 1 when the device sends nothing or leaves.\n"},
      {"set", RunSet, true, {{"--save", false}, {"--restore", false}},
       "Usage: kvadctl set [DEVICE] [OSETX=V] [OSETY=V] [SENSX=V] [SENSY=V] [--save|--restore]\n"
       "\n"
       "Sends the joystick offsets (percent, 4 decimals) and sensitivities (percent,\n"
       "2 decimals) given, reads them back and prints the values the device reports.\n"
       "--save stores the values in the device, --restore brings back the stored ones.\n"
       "Without values it only reads. Exit 1 when the device reports other values\n"
       "than sent (compared at its resolution) or does not answer.\n"},
      {"zero", RunZero, true, {},
       "Usage: kvadctl zero [DEVICE]\n"
       "\n"
       "Zeroes a platform's load. Exit 1 when the platform refuses or does not\n"
       "acknowledge.\n"},
      {"config", RunConfig, true,
       {{"--rate", true}, {"--filter", true}, {"--adc", true}, {"--sensors", true},
        {"--ranges", true}, {"--model", true}},
       "Usage: kvadctl config [DEVICE] [--rate 75|150|250 --filter 22step|fast|off]\n"
       "                      [--adc bipolar|polar] [--sensors forward|inverse]\n"
       "                      [--ranges 1|2|3] [--model 0..24]\n"
       "\n"
       "--rate and --filter (together) set the ADC data rate and filter; the platform\n"
       "does not confirm them. --adc, --sensors, --ranges and --model set the ADC\n"
       "mode, sensor mounting, number of ranges and platform model (fields not given\n"
       "keep the platform's current values); the platform restarts, and the\n"
       "configuration it reports within 7 seconds is compared with the one sent.\n"
       "Without options it prints the current configuration. Exit 1 when the command\n"
       "cannot be sent, is not confirmed, or a field differs (named on stderr).\n"},
      {"pair", RunPair, true, {},
       "Usage: kvadctl pair [DEVICE] [CHANNEL]\n"
       "\n"
       "Without CHANNEL reads a receiver's radio channel and prints it. With CHANNEL\n"
       "(the receiver takes 1-14) writes it, which pairs the receiver with the\n"
       "platform on that channel, and prints the outcome in the words of plateconf.\n"
       "With one argument it is DEVICE: to write, name the device too\n"
       "(kvadctl pair ToviKEY 7). Exit 1 when the receiver does not confirm.\n"},
      {"record", RunRecord, true, {{"--seconds", true}},
       "Usage: kvadctl record [DEVICE] FILE [--seconds N]\n"
       "\n"
       "Writes every input report of the device (the first recognised device by\n"
       "default) from the moment it is opened, one line \"<ms> <hex bytes>\", with\n"
       "\"#\" comment lines carrying its full name, kind and every output report sent\n"
       "(\"# out <ms> <hex>\"). Ends after N seconds or at Ctrl+C with everything\n"
       "written. Play it with --replay FILE or read it with decode.\n"},
      {"decode", RunDecode, false, {{"--kind", true}},
       "Usage: kvadctl decode [--kind platform|receiver] FILE\n"
       "\n"
       "Feeds a capture (FILE, or - for standard input) through a worker thread's\n"
       "input handler and parse passes at the recorded times, and prints one JSON\n"
       "object per line for each new sample (\"wxy\", \"acp\", \"joystick\") and for\n"
       "each field of the device's parameter record whose value changed (\"parameter\",\n"
       "change-stamped fields with their N). The kind comes from the capture's header\n"
       "unless --kind is given; platform without either. Exit 2 at a malformed line.\n"},
      {"encode", RunEncode, false,
       {{"--report-length", true}, {"--rate", true}, {"--filter", true}, {"--adc", true},
        {"--sensors", true}, {"--ranges", true}, {"--model", true}},
       "Usage: kvadctl encode COMMAND [VALUE] [--report-length L]\n"
       "\n"
       "Prints the line a command sends (CR written as \\r) and its output reports in\n"
       "hex (report length L, 2-65, default 65). COMMAND is one of\n"
       "  ADC WEIGHT ZERO GOJOY RDSERDATA VERS SENSOSETREAD SENSOSETSAVE SENSOSETREST\n"
       "  OSETX V, OSETY V, SENSX V, SENSY V   offsets and sensitivities (percent)\n"
       "  MOMDIV V                             the sensitivity divisor as sent\n"
       "  SENSITIVITY V                        an overall sensitivity (sent as 1/V)\n"
       "  PAIR [N]                             channel query, or channel N\n"
       "  ADCFLT --rate R --filter F           as kvadctl config\n"
       "  ADCTYP --adc A --sensors S --ranges N --model M\n"},
      {"analyze", RunAnalyze, false,
       {{"--json", false}, {"--filter", true}, {"--ellipse", true}, {"--from", true}, {"--to", true},
        {"--romberg", false}},
       "Usage: kvadctl analyze FILE... [--json] [--filter lowpass|none]\n"
       "                       [--ellipse prediction|chi2|prieto] [--from S] [--to S]\n"
       "       kvadctl analyze --romberg EYES_OPEN_FILE EYES_CLOSED_FILE [options]\n"
       "\n"
       "Balance analysis of each FILE: a CSV of kvadctl stream or trial\n"
       "(t_ms,N,w,x,y,Wf,Stabl_int[,host_ms]) or a capture of kvadctl record. x is\n"
       "medio-lateral (ML, to the right), y antero-posterior (AP, forward), mm; load\n"
       "in kg; time from each sample's stamp (a capture's samples are placed on the\n"
       "platform's sample clock). Rows with a non-finite value and short runs of\n"
       "stamps out of order are left out; a clock that starts again begins a new\n"
       "stretch. --from/--to cut by time stamp (seconds from the first sample); the\n"
       "rate is the mean of the regular steps; a step above three periods is a gap,\n"
       "and the segments between gaps are each resampled onto the rate's grid where\n"
       "their stamps are not uniform (linear), low-pass filtered (Butterworth, 4th\n"
       "order, 10 Hz, forward and backward; --filter none skips it); the mean is\n"
       "removed. Prints a table per file, or with --json one JSON object per line and\n"
       "file. The 95 % ellipse is the prediction ellipse unless --ellipse says\n"
       "otherwise. --romberg adds the eyes-closed / eyes-open quotients of ellipse\n"
       "area, mean velocity and RMS distance. A file that cannot be read gives one\n"
       "error line (file and line) and exit 2, one too large for the memory left one\n"
       "line and exit 1; the other files are still analysed. Ctrl+C stops (exit 130).\n"},
      {"trial", RunTrial, true,
       {{"--seconds", true}, {"--condition", true}, {"--csv", true}, {"--json", false}},
       "Usage: kvadctl trial [DEVICE] --csv FILE [--seconds N] [--condition C] [--json]\n"
       "\n"
       "Checks that both files can be written, then records a balance trial of N\n"
       "seconds (default 30, at most 3600) from a platform with the seconds left\n"
       "counted down on standard error, places the samples on the platform's sample\n"
       "clock and writes FILE (the CSV of kvadctl stream, with the arrival time in\n"
       "host_ms) and its JSON sidecar beside it: FILE with its .csv extension\n"
       "replaced by .json (trial.csv -> trial.json), or .json appended when FILE has\n"
       "another extension or none. The sidecar holds device, serial, firmware, rate,\n"
       "condition (eyes-open, eyes-closed or any text), start time and the metrics\n"
       "of kvadctl analyze --json. The metrics are printed as analyze does. Ctrl+C\n"
       "ends the trial without writing it (exit 1).\n"},
      {"health", RunHealth, true, {{"--seconds", true}, {"--json", false}, {"--weight", true}},
       "Usage: kvadctl health [DEVICE] [--seconds N] [--json] [--weight KG[@X,Y]]\n"
       "\n"
       "Switches the platform to the ADC stream, measures the four channels of the\n"
       "empty platform for N seconds (default 5, 1-600) and puts back the stream\n"
       "that ran before (also at Ctrl+C and on error). Per channel: mean, noise\n"
       "(standard deviation about the drift line), drift (counts per minute), stuck,\n"
       "saturated, and a verdict OK / warning / fault with the threshold that decided\n"
       "it (section [Diagnostics] of Parametrs.ini). With --weight it then asks for\n"
       "the known weight at X,Y mm (default the centre), measures again and compares\n"
       "each channel's change in kg (m coefficients) with the share the weight's\n"
       "position implies and the share the reported centre of pressure implies.\n"
       "Prints a table, or one JSON object with --json. Exit 0 when every channel is\n"
       "OK, 1 otherwise.\n"},
      {"check", RunCheck, true,
       {{"--weight", true}, {"--positions", true}, {"--offset", true}, {"--tolerance-kg", true},
        {"--tolerance-percent", true}, {"--tolerance-mm", true}, {"--timeout", true}, {"--report", true},
        {"--json", false}},
       "Usage: kvadctl check [DEVICE] --weight KG [--positions centre,front,back,left,right]\n"
       "                     [--offset MM] [--tolerance-kg KG] [--tolerance-percent P]\n"
       "                     [--tolerance-mm MM] [--timeout S] [--report FILE.pdf] [--json]\n"
       "\n"
       "Calibration check with a known weight. Asks to empty the platform (then\n"
       "zeroes it), then to place the weight at each position in turn: centre (0, 0),\n"
       "front (0, +MM), back (0, -MM), left (-MM, 0), right (+MM, 0) on the device's\n"
       "axes, MM = --offset (default 100). Each step waits until the load lies still\n"
       "(the platform's stability mark, or a spread over 1 s below a bound), averages\n"
       "3 s and reports the load error (kg, %) and the centre-of-pressure error (mm).\n"
       "A step whose weight never lies still ends after --timeout seconds (default\n"
       "30) as failed. Pass: load within max(--tolerance-kg 0.1, --tolerance-percent\n"
       "0.5 of the weight), position within --tolerance-mm 3. Prompts go to standard\n"
       "error; each step waits for a line on standard input (Enter). A simulated\n"
       "platform gets the weight placed by the simulation. --report writes a\n"
       "one-page PDF of the report. Exit 0 when every step passes, 1 otherwise.\n"},
      {"subject", RunSubject, false,
       {{"--birth-year", true}, {"--sex", true}, {"--height", true}, {"--mass", true}, {"--json", false}},
       "Usage: kvadctl subject add CODE [--birth-year Y] [--sex female|male|other]\n"
       "                           [--height CM] [--mass KG]\n"
       "       kvadctl subject list [--json]\n"
       "       kvadctl subject show CODE [--json]\n"
       "\n"
       "The subjects of clinical sessions, pseudonymous: a CODE you choose (1-40 of\n"
       "A-Z, a-z, 0-9, '-', '_', '.'; unique without regard to case), and optionally\n"
       "year of birth, sex, height and body mass. No names, no notes. show adds the\n"
       "subject's sessions. Exit 2 for a bad or taken code.\n"},
      {"session", RunSession, true,
       {{"--protocol", true}, {"--auto", false}, {"--countdown", true}, {"--stand-timeout", true}, {"--remark", true}},
       "Usage: kvadctl session run SUBJECT --protocol NAME [DEVICE] [--auto]\n"
       "                           [--countdown S] [--stand-timeout S] [--remark TEXT]\n"
       "\n"
       "Leads through a protocol's conditions and attempts on a platform: before each\n"
       "attempt it waits for a line on standard input (Enter: start, \"r\": record\n"
       "the last attempt again, \"s REASON\": skip the rest of the condition, \"q\":\n"
       "end the session); --auto starts each attempt by itself. Each attempt first\n"
       "waits for someone standing still on the plate (\"step on the platform\",\n"
       "\"stand still\"): a load of at least 20 kg, or within 20 % of the subject's\n"
       "body mass when it is known, settled for 1 s; after --stand-timeout S seconds\n"
       "(default 60) without, the attempt waits for the next line (--auto: the\n"
       "session ends, exit 1). A count-down of S\n"
       "seconds (default 3), the recording with the seconds left on standard error\n"
       "(limits of stability: each target as it shows), an automatic stop, each\n"
       "attempt's measures on standard output and the protocol's summary at the end.\n"
       "An attempt with quality flags is shown with them and left out of the results\n"
       "until kept: \"r\" records it again, \"k\" keeps it, \"q\" ends with it left out;\n"
       "--auto records it again once and keeps the second one whatever it shows.\n"
       "Each attempt is saved (CSV + JSON sidecar, then the database) as soon as it\n"
       "ends; Ctrl+C loses only the attempt being recorded (exit 1). Protocols:\n"
       "shipped (romberg, mctsib, symmetry, los) and PROTOCOL files in the data\n"
       "folder's protocols/. --remark is the operator's remark stored with each trial.\n"},
      {"history", RunHistory, false, {{"--measure", true}, {"--condition", true}, {"--json", false}},
       "Usage: kvadctl history SUBJECT [--measure M] [--condition C] [--json]\n"
       "\n"
       "Per protocol, condition and measure (default: each protocol's main measures)\n"
       "every session of the subject: the attempts' mean, the change from the session\n"
       "before, and whether it is real (larger than MDC95) or within noise.\n"
       "SEM = sqrt(pooled within-session variance of the repeated attempts),\n"
       "MDC95 = 1.96 x sqrt(2) x SEM, each session judged by those of the sessions up\n"
       "to and including it (a later session never changes an earlier verdict; the\n"
       "SEM shown is the latest session's). --json prints one JSON object per series.\n"},
      {"export", RunExport, false, {{"--csv", true}},
       "Usage: kvadctl export SUBJECT --csv DIR\n"
       "\n"
       "Writes DIR/CODE-measures.csv (one row per attempt and measure: session,\n"
       "started, protocol, condition, attempt, status, measure, value, unit) and\n"
       "copies the subject's trial files (CSV + JSON sidecar) into DIR/CODE/.\n"},
      {"db", RunDb, false, {},
       "Usage: kvadctl db check|rebuild\n"
       "\n"
       "check: every trial file against the size and hash the database holds; names\n"
       "each missing or changed file and each trial file the database does not know\n"
       "(exit 1 when there is any). rebuild: recreates the database from the subject,\n"
       "session and trial files (a damaged database is kept aside as\n"
       "plateconf.db.damaged-N); a database of a newer plateconf is never changed.\n"},
  };
  return kCommands;
}

// Exact, case-sensitive match on the command word, found by a linear search; nullptr for an
// unknown word.
const CommandDef* FindCommand(std::string_view name) {
  for (const CommandDef& c : Commands()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// "-5" or "-.5" is a value, not an option.
bool LooksNegative(std::string_view arg) {
  // A dash followed by a digit, a point or a comma counts as a number, so "-5", "-.5" and "-,5"
  // become positional arguments while "-x" stays an option.
  return arg.size() >= 2 && arg[0] == '-' &&
         ((arg[1] >= '0' && arg[1] <= '9') || arg[1] == '.' || arg[1] == ',');
}

// Reads the command line; false with an error text.
bool ParseCommandLine(const std::vector<std::string>& argv, Args& args, bool& help,
                      const CommandDef*& def, std::string& error) {
  def = nullptr;
  bool options_end = false;
  // Starts at 1 to skip the program name.
  for (size_t i = 1; i < argv.size(); ++i) {
    std::string arg = argv[i];
    // Positional: anything after "--", an empty argument, a word without a leading dash, a lone
    // "-" (standard input for decode) or a negative number.
    if (options_end || arg.empty() || arg[0] != '-' || arg == "-" || LooksNegative(arg)) {
      if (def == nullptr) {  // the command word; "help" before it asks for its help
        // "help stream" sets help and then takes stream as the command, so stream's own help is
        // printed; "help" after the command word is an ordinary positional argument.
        if (arg == "help") {
          help = true;
          continue;
        }
        // The first positional word must be a command: "kvadctl foo" fails here with "unknown
        // command: foo".
        def = FindCommand(arg);
        if (def == nullptr) {
          error = "unknown command: " + arg;
          return false;
        }
        args.command = arg;
      } else {
        // After the command word, each positional argument is kept in order: "record 2 out.cap"
        // gives {"2", "out.cap"}.
        args.positional.push_back(arg);
      }
      continue;
    }
    // "--" itself is dropped; later words are positional even when they start with a dash.
    if (arg == "--") {
      options_end = true;
      continue;
    }
    std::string value;
    bool has_value = false;
    // Only double-dash options are split, at the first '='. "--seconds=2" gives arg "--seconds"
    // and value "2", and "--csv=a=b.csv" gives value "a=b.csv". "-h=1" stays whole and fails as an
    // unknown option.
    if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      has_value = true;
    }
    // A value not given with '=' is the next argument, taken whatever it looks like, so "--csv
    // --adc" makes "--adc" the file name. An option at the very end fails with "needs a value".
    const auto take_value = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= argv.size()) {
        error = arg + " needs a value";
        return false;
      }
      value = argv[++i];
      return true;
    };
    // Global options are recognised both before and after the command word; help only marks the
    // request, and the rest of the line is still read and checked.
    if (arg == "-h" || arg == "--help") {
      help = true;
    } else if (arg == "--simulate") {
      args.global.simulate = true;
    } else if (arg == "--replay") {
      if (!take_value()) return false;
      args.global.replay = value;
    } else if (arg == "--config-dir") {
      if (!take_value()) return false;
      // An empty --config-dir is accepted; being empty, it leaves Units with its default folder.
      args.global.config_dir = value;
    } else if (arg == "--data-dir") {
      if (!take_value()) return false;
      // An empty --data-dir is refused, unlike an empty --config-dir.
      if (value.empty()) {
        error = "--data-dir needs a folder";
        return false;
      }
      args.global.data_dir = value;
    } else if (arg == "--sim-seed") {
      if (!take_value()) return false;
      if (!ParseSimSeed(value, args.global.sim_seed)) {
        error = "--sim-seed needs a whole number from 1 to 18446744073709551615";
        return false;
      }
      // --sim-seed, --sim-fault and --sim-weight each turn on --simulate as well, so combined with
      // --replay they are refused in Dispatch.
      args.global.simulate = true;
    } else if (arg == "--sim-fault" || arg == "--sim-weight") {
      if (!take_value()) return false;
      // Each --sim-fault adds to args.global.sim, so the option may repeat; the diagnostics
      // functions fill error when they refuse a value.
      if (!(arg == "--sim-fault" ? diagnostics::AddSimFault(args.global.sim, value, error)
                                 : diagnostics::SetSimWeight(args.global.sim, value, error))) {
        return false;
      }
      args.global.simulate = true;
    } else {
      // Command options are known only after the command word: "kvadctl --adc stream" fails with
      // "unknown option: --adc", naming no command.
      const OptionDef* option = nullptr;
      if (def != nullptr) {
        for (const OptionDef& o : def->options) {
          if (arg == o.name) option = &o;
        }
      }
      if (option == nullptr) {
        error = "unknown option: " + arg + (def ? std::string(" (for ") + def->name + ")" : "");
        return false;
      }
      if (option->value) {
        if (!take_value()) return false;
        // A repeated value option keeps its last value: "--seconds 2 --seconds 5" leaves "5".
        args.values[arg] = value;
      } else {
        // A flag given as "--json=1" is refused; a repeated flag is stored once in the set.
        if (has_value) {
          error = arg + " takes no value";
          return false;
        }
        args.flags.insert(arg);
      }
    }
  }
  return true;
}

// Parse errors come first (usage errors), then help, then the checks on the command and its global
// options, and last the run itself.
int Dispatch(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err,
             const Hooks& hooks) {
  Args args;
  bool help = false;
  const CommandDef* def = nullptr;
  std::string error;
  if (!ParseCommandLine(argv, args, help, def, error)) {
    return UsageError(err, error);
  }
  if (help) {
    // Help wins over the later checks: "kvadctl --simulate decode --help" prints decode's help,
    // although --simulate would be refused for decode.
    out << (def != nullptr ? def->help : kUsage);
    return kExitOk;
  }
  // Options alone, such as "kvadctl --simulate", reach this point without a command word.
  if (def == nullptr) {
    return UsageError(err, "no command given");
  }
  // Checked before the conflict between --simulate and --replay, so a command without a device
  // reports this error first.
  if (!def->device && (args.global.simulate || !args.global.replay.empty())) {
    return Error(err, kExitUsage, std::string(def->name) + " talks to no device: --simulate and "
                                  "--replay do not apply");
  }
  if (args.global.simulate && !args.global.replay.empty()) {
    return Error(err, kExitUsage, "--simulate and --replay exclude each other");
  }
  // Commands without a device start only sistem_my around their run, so they read no settings or
  // language files.
  if (!def->device) {
    sistem_my::sistem_my_Start();
    const int code = def->run(args, out, err, hooks);
    sistem_my::sistem_my_Stop();
    return code;
  }
  // units stays alive until the command returns; its destructor stops the units after the run,
  // also when the run throws.
  Units units(args.global);
  return def->run(args, out, err, hooks);
}

}  // namespace

// Lets code outside the signal handler end a running command the same way Ctrl+C does.
void RequestStop() { g_stop.store(true, std::memory_order_relaxed); }

bool StopRequested() { return g_stop.load(std::memory_order_relaxed); }

int kvadctl_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                 const Hooks& hooks) {
  // Installed before anything else and removed when this function returns, so Ctrl+C during
  // parsing or the run sets the flag.
  StopSignals signals;
  std::vector<std::string> args;
  // Copying stops at argc or at the first null pointer; a null argv gives no arguments.
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
  // A placeholder program name keeps parsing starting at index 1; with nothing after it, Dispatch
  // answers "no command given".
  if (args.empty()) args.emplace_back("kvadctl");
  // This value is kept only when Dispatch throws.
  int code = kExitRefused;
  try {
    code = Dispatch(args, out, err, hooks);
  } catch (const std::exception& e) {
    code = Error(err, kExitRefused, std::string("unexpected failure: ") + e.what());
  }
  // Both streams are flushed before the exit code is returned.
  out.flush();
  err.flush();
  return code;
}

}  // namespace kvadctl
