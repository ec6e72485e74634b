// decode and encode: no device involved.
#include <cmath>
#include <fstream>
#include <iostream>

#include "kvad_hid/form_kvad_hid.h"
#include "kvad_hid/protocol.h"
#include "kvad_hid/sim/replay.h"
#include "kvadctl/commands.h"
#include "kvadctl/value_limits.h"
#include "kvadctl/decoder.h"
#include "kvadctl/format.h"
#include "kvadctl/stub_device.h"
#include "sistem_my/sistem_my.h"

namespace kvadctl {

using namespace kvad_hid;

namespace {

// Output is handed on in pieces of about this size.
constexpr size_t kFlushBytes = 1 << 16;

}  // namespace

// Reads a capture from FILE, or from standard input when FILE is "-", and passes each report with
// its time to a Decoder, which turns the reports into text. --kind, when given, wins over the
// capture header's kind; with neither, KVAD is assumed. Only KVAD and ToviKEY captures can be
// decoded. Input problems exit with kExitUsage; an output stream that fails exits with
// kExitRefused.
int RunDecode(const Args& args, std::ostream& out, std::ostream& err, const Hooks&) {
  if (args.positional.size() != 1) return UsageError(err, "decode needs one FILE (- for standard input)");
  TTypeHIDScales kind = TypeHIDNone;
  if (const std::string* k = args.Value("--kind")) {
    // CaptureKindFromWord accepts the bridge word too, so it is turned away here by hand.
    if (!sim::CaptureKindFromWord(*k, kind) || kind == TypeHIDUSB_RS232_Bridge) {
      return UsageError(err, "--kind must be platform or receiver");
    }
  }
  const std::string& path = args.positional[0];
  std::ifstream file;
  std::istream* in = &std::cin;
  if (path != "-") {
    std::string error;
    // The file is checked as a capture before it is opened; standard input gets no such check.
    if (!sim::CheckCaptureFile(path, error)) return Error(err, kExitUsage, error);
    file.open(sistem_my::PathFromUtf8(path), std::ios::binary);
    if (!file) return Error(err, kExitUsage, path + ": cannot open the file");
    in = &file;
  }
  // The reader reads the same way from the file and from standard input.
  sim::CaptureReader reader(*in);
  std::unique_ptr<Decoder> decoder;
  int64_t t = 0;
  std::vector<uint8_t> data;
  // Next gives false both at the end and on a bad record; the two are told apart by reader.Error()
  // after the loop.
  while (reader.Next(t, data)) {
    // An empty capture never makes a decoder, so nothing is written and the command succeeds
    // unless the reader saw an error.
    if (!decoder) {  // the header is known with the first report
      if (kind == TypeHIDNone) kind = reader.Header().kind;
      if (kind == TypeHIDNone) kind = TypeHIDKVAD;
      // A header of the bridge kind or of another kind stops here, before anything is written.
      if (kind != TypeHIDKVAD && kind != TypeHIDToviKEY) {
        return Error(err, kExitUsage, path + ": a capture of a " + sim::CaptureKindWord(kind) +
                                          " carries nothing to decode");
      }
      decoder = std::make_unique<Decoder>(kind);
    }
    decoder->Feed(t, data.data(), data.size());
    // Text goes out once at least kFlushBytes has built up, so the buffer stays bounded. For
    // example, 70000 bytes after one Feed are written whole and then cleared.
    if (decoder->Output().size() >= kFlushBytes) {
      out.write(decoder->Output().data(), static_cast<std::streamsize>(decoder->Output().size()));
      decoder->Output().clear();
    }
  }
  if (decoder) {
    // Finish can add text of its own at the end, so the last write comes after it.
    decoder->Finish();
    out.write(decoder->Output().data(), static_cast<std::streamsize>(decoder->Output().size()));
    decoder->Output().clear();
  }
  out.flush();
  // Output is flushed before these checks, so text decoded before a bad record has already gone
  // out by the time the error is reported.
  if (!reader.Error().empty()) return Error(err, kExitUsage, path + ": " + reader.Error());
  if (in->bad()) return Error(err, kExitUsage, path + ": read error");
  if (!out) return Error(err, kExitRefused, "cannot write the output");
  return kExitOk;
}

// Builds the reports for one device command with no hardware. A StubDevice collects every report
// the Com_ call would send, and the command prints the text line the reports carry and then each
// report in hex.
int RunEncode(const Args& args, std::ostream& out, std::ostream& err, const Hooks&) {
  if (args.positional.empty() || args.positional.size() > 2) {
    return UsageError(err, "encode needs COMMAND and at most one VALUE");
  }
  int64_t length = 65;
  // 65 is both the default and the largest allowed value; the bounds are inclusive.
  if (const std::string* v = args.Value("--report-length"); v && !ParseInt(*v, 2, 65, length)) {
    return UsageError(err, "--report-length must be 2 to 65");
  }
  // Command words are compared after UpperCase_RusLat, so "weight" and "WEIGHT" are the same
  // command.
  const std::string command = sistem_my::UpperCase_RusLat(args.positional[0]);
  const bool has_value = args.positional.size() == 2;
  const std::string value_text = has_value ? args.positional[1] : "";
  long double value = 0;
  // Accepts only a VALUE that parses and is finite. A parse exception is passed to Caught and
  // counts as a bad number.
  const auto number = [&]() -> bool {
    if (!has_value) return false;
    try {
      value = sistem_my::StrToFloat_MY(value_text);
      return std::isfinite(value);
    } catch (...) {
      sistem_my::Caught();
      return false;
    }
  };
  const auto no_value = [&] { return !has_value; };

  // The report length given to the stub sets how the command's bytes are split into reports.
  StubDevice device({}, {}, 0, 0, static_cast<int>(length));
  HidDevice* d = &device;
  bool ok = true;
  // This is the error text for the commands without a VALUE. In `no_value() && (Com_X(d), true)`
  // the command is only sent when no VALUE was given.
  std::string error = command + " takes no VALUE";
  if (command == "ADC") ok = no_value() && (Com_ADC(d), true);
  else if (command == "WEIGHT") ok = no_value() && (Com_WEIGHT(d), true);
  else if (command == "ZERO") ok = no_value() && (Com_ZERO(d), true);
  else if (command == "GOJOY") ok = no_value() && (Com_GOJOY(d), true);
  else if (command == "RDSERDATA") ok = no_value() && (Com_RDSERDATA(d), true);
  else if (command == "VERS") ok = no_value() && (Com_VERS(d), true);
  else if (command == "SENSOSETREAD") ok = no_value() && (Com_SENSOSETREAD(d), true);
  else if (command == "SENSOSETSAVE") ok = no_value() && (Com_SENSOSETSAVE(d), true);
  else if (command == "SENSOSETREST") ok = no_value() && (Com_SENSOSETREST(d), true);
  else if (command == "OSETX" || command == "OSETY" || command == "SENSX" || command == "SENSY" ||
           command == "MOMDIV") {
    // The decimals leave 8 - decimals digits before the point: MOMDIV keeps 2 (below 100), OSETX
    // and OSETY keep 4, SENSX and SENSY keep 6.
    const int decimals = command == "MOMDIV" ? 6 : command == "OSETX" || command == "OSETY" ? 4 : 2;
    error = command + " needs a number VALUE with at most " + std::to_string(8 - decimals) +
            " digits before the point";
    ok = number() && FitsEightDigits(value, decimals);
    // The divisor line carries no sign.
    if (command == "MOMDIV" && ok && !(value > 0)) {
      ok = false;
      error = "MOMDIV needs a number VALUE above 0 and below 100";
    }
    if (ok) {
      if (command == "OSETX") Com_OSETX(d, value);
      else if (command == "OSETY") Com_OSETY(d, value);
      else if (command == "SENSX") Com_SENSX(d, value);
      else if (command == "SENSY") Com_SENSY(d, value);
      else Com_MOMDIV(d, value);
    }
  } else if (command == "SENSITIVITY") {
    error = "SENSITIVITY needs a number VALUE above 0 whose divisor 1/VALUE is below 100";
    long double divisor = 0;
    // SensitivityDivisor computes the divisor and decides whether it is valid. The result is sent
    // as a MOMDIV line.
    ok = number() && SensitivityDivisor(value, divisor);
    if (ok) Com_MOMDIV(d, divisor);
  } else if (command == "PAIR") {
    int64_t n = 0;
    error = "PAIR takes a whole number from 1 to 14";
    // With no VALUE, PAIR reads the channel. With a VALUE, it writes that channel, limited to
    // kChannelMin..kChannelMax inclusive.
    ok = !has_value || ParseInt(value_text, kChannelMin, kChannelMax, n);
    if (ok && has_value) Com_PAIRWrite(d, static_cast<int32_t>(n));
    else if (ok) Com_PAIRRead(d);
  } else if (command == "ADCFLT" || command == "ADCTYP") {
    AdcfltChoice adcflt;
    AdctypChoice adctyp;
    bool has_adcflt = false;
    bool has_adctyp = false;
    // An error in the option parsing is reported first, before the checks that belong to the
    // command.
    if (!ParseConfigOptions(args, adcflt, has_adcflt, adctyp, has_adctyp, error)) return UsageError(err, error);
    std::string line;
    if (command == "ADCFLT") {
      error = "ADCFLT needs --rate and --filter";
      // Without the --rate/--filter options the line stays empty, and the empty line fails the
      // check below.
      if (has_adcflt) line = ADCFLT_Command(adcflt.Frequency, adcflt.Filtr);
    } else {
      error = "ADCTYP needs --adc, --sensors, --ranges and --model";
      line = ADCTYP_Command(adctyp.ACP_StateWorking, adctyp.SensorMode, adctyp.RangeCount, adctyp.Model);
    }
    // Neither command accepts a positional VALUE.
    ok = !has_value && !line.empty();
    if (ok) HidWriteText(d, std::string(1, '\0') + line);  // as the worker thread sends it
  } else {
    return UsageError(err, "unknown command to encode: " + args.positional[0]);
  }
  if (!ok) return UsageError(err, error);

  // The line as the reports carry it.
  std::string line;
  // Byte 0 of each report is skipped and zero bytes are dropped, so padding and the leading '\0'
  // do not show up in the line.
  for (const auto& report : device.reports) {
    for (size_t i = 1; i < report.size(); ++i) {
      if (report[i] != 0) line += static_cast<char>(report[i]);
    }
  }
  std::string text = "line: " + Printable(line) + "\n";
  for (size_t r = 0; r < device.reports.size(); ++r) {
    text += "report " + std::to_string(r + 1) + ":";
    std::string hex;
    sim::AppendHex(hex, device.reports[r].data(), device.reports[r].size());
    // AppendHex gives two characters per byte, which are split into spaced pairs. For example,
    // bytes 00 41 print as "report 1: 00 41".
    for (size_t i = 0; i < hex.size(); i += 2) text += " " + hex.substr(i, 2);
    text += "\n";
  }
  out << text;
  return kExitOk;
}

}  // namespace kvadctl
