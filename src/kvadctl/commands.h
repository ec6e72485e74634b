#pragma once
// The commands of kvadctl and the parsed command line they get.
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "kvadctl/kvadctl.h"
#include "kvadctl/session.h"

namespace kvadctl {

struct Args {
  std::string command;
  GlobalOptions global;
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // options with a value, "--seconds" → "2"
  std::set<std::string> flags;                // options without one, "--json"

  // The first positional argument (DEVICE of most commands), or "".
  std::string Device() const { return positional.empty() ? std::string() : positional[0]; }
  bool Has(const std::string& flag) const { return flags.count(flag) > 0; }
  // The option's value; nullptr when it was not given.
  const std::string* Value(const std::string& name) const {
    const auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
  }
};

using Command = int (*)(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks);

int RunList(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks);
int RunInfo(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks);
int RunZero(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks);
int RunStream(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks);
int RunRecord(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks);
int RunSet(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks);
int RunConfig(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks);
int RunPair(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks);
int RunDecode(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks);
int RunEncode(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks);
int RunHealth(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks);
int RunCheck(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks);
int RunAnalyze(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks);
int RunTrial(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks);
int RunSubject(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks);
int RunSession(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks);
int RunHistory(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks);
int RunExport(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks);
int RunDb(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks);

// ---- Shared argument readers -----------------------------------------------

// A number of seconds above 0 (either decimal mark), at most 30 days.
bool ParseSeconds(const std::string& text, double& seconds);
// A whole decimal number in [lo, hi].
bool ParseInt(const std::string& text, int64_t lo, int64_t hi, int64_t& value);

// The ADC rate and filter codes the configuration panel sends.
struct AdcfltChoice {
  int32_t Frequency = -1;
  int32_t Filtr = -1;
};
// The ADC set-up the configuration panel sends; -1 for a field not given.
struct AdctypChoice {
  int32_t ACP_StateWorking = -1;
  int32_t SensorMode = -1;
  int32_t RangeCount = -1;
  int32_t Model = -1;
};
// Reads --rate/--filter and --adc/--sensors/--ranges/--model. False with an
// error text for a value outside its list, or --rate without --filter.
bool ParseConfigOptions(const Args& args, AdcfltChoice& adcflt, bool& has_adcflt,
                        AdctypChoice& adctyp, bool& has_adctyp, std::string& error);

// Words of a configuration as the options of config take them: "bipolar",
// "polar"; "forward", "inverse"; empty for a value without one.
std::string AdcWord(int32_t ACP_StateWorking);
std::string SensorsWord(int32_t SensorMode);
// "key: value" lines of a platform's configuration (none without a code).
std::string ConfigurationText(const kvad_hid::Tdate_kvad_parameter& p);
// Catalogue titles of the fields of a configuration that differ from the one
// sent, joined by ", " ("Режим работы АЦП, Модель"); empty when all agree.
std::string DifferingFields(const AdctypChoice& sent, const kvad_hid::Tkvadpodata& got);

}  // namespace kvadctl
