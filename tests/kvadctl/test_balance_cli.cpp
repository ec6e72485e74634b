// kvadctl analyze and trial: the library's results on the command line,
// captures as well as CSV, errors per file, trials against the simulation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "balance/balance.h"
#include "kvad_hid/sim/sim_controller.h"
#include "kvad_hid/sim/sim_platform.h"
#include "kvadctl/format.h"
#include "kvadctl_test.h"

namespace {

using namespace kvadctl_test;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr double kPi = std::numbers::pi;

// 30 s at 100 Hz (±1 ms jitter) of a slow wobble around (5, -10) mm.
std::vector<balance::StreamRow> Wobble() {
  std::vector<balance::StreamRow> rows;
  for (int i = 0; i < 3000; ++i) {
    // Samples sit 10 ms apart with ±1 ms jitter from i % 3; the extra 1 at i == 0 keeps the first
    // time at 0, giving 0, 10, 21, 29, 40 and so on.
    const double t = i * 10 + (i % 3) - 1 + (i == 0 ? 1 : 0);
    const double s = t / 1000;
    // Columns follow the CSV order t_ms, N, w, x, y, Wf, Stabl_int. N counts from 1, w is near 70,
    // x is 5 plus sines at 0.3 and 1.1 Hz, and y is -10 plus a cosine at 0.2 Hz.
    rows.push_back({t, i + 1, 70 + 0.2 * std::sin(s), 5 + 4 * std::sin(2 * kPi * 0.3 * s) + std::sin(2 * kPi * 1.1 * s),
                    -10 + 3 * std::cos(2 * kPi * 0.2 * s), 70, 1});
  }
  return rows;
}

class BalanceCli : public ::testing::Test {
 protected:
  // Each test writes its files into a folder named after the test.
  void SetUp() override { dir_ = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
  std::string File(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    WriteFile(path, text);
    return path;
  }
  std::string dir_;
};

TEST_F(BalanceCli, AnalyzePrintsTheLibraryResultPerFile) {
  const std::vector<balance::StreamRow> rows = Wobble();
  const std::string csv = File("wobble.csv", balance::StreamCsv(rows));
  // Without host_ms the file is of the earlier form: the library places its
  // samples on the sample clock as it reads them.
  std::vector<balance::Sample> samples;
  balance::ReadError read_error;
  // The reference samples are read with the library itself, so the expected results come from the
  // same input the CLI reads.
  ASSERT_TRUE(balance::ReadStreamCsvSamples(csv, samples, read_error)) << read_error.message;
  struct Case {
    std::vector<std::string> options;
    balance::Options expected;
  };
  balance::Options cut;
  cut.filter = balance::Filter::kNone;
  cut.ellipse = balance::EllipseMethod::kPrieto;
  // The matching command line gives --from as "2,5"; equality with 2.5 requires the CLI to accept
  // a decimal comma.
  cut.from_s = 2.5;
  cut.to_s = 25;
  balance::Options chi2;
  chi2.ellipse = balance::EllipseMethod::kChi2;
  // The first case requires that no options give exactly a default-constructed balance::Options.
  const Case cases[] = {
      {{}, {}},
      {{"--filter", "none", "--ellipse", "prieto", "--from", "2,5", "--to", "25"}, cut},
      {{"--ellipse=chi2"}, chi2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"analyze", "--json", csv};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result r = Kvadctl(args);
    ASSERT_EQ(r.code, 0) << r.err;
    // The printed line must equal the library's ResultJson for the same file, plus a newline.
    EXPECT_EQ(r.out, balance::ResultJson(balance::Analyze(samples, c.expected), csv) + "\n");
  }
  // The table names every metric with its unit and the provenance.
  const Result table = Kvadctl({"analyze", csv});
  ASSERT_EQ(table.code, 0) << table.err;
  // The table starts with the file path on a line of its own.
  EXPECT_THAT(table.out, StartsWith(csv + "\n"));
  EXPECT_THAT(table.out, HasSubstr("95% ellipse area (prediction)"));
  EXPECT_THAT(table.out, HasSubstr("Butterworth 4th order 10 Hz, zero phase"));
  EXPECT_THAT(table.out, HasSubstr("mm/s"));
}

TEST_F(BalanceCli, ACaptureGivesTheSameResultAsItsCsv) {
  // The same samples as load lines in platform reports, whole grams and
  // micrometres as the wire carries them.
  std::string capture = "# kind: platform\n";
  std::vector<balance::StreamRow> rows;
  for (int i = 0; i < 2500; ++i) {
    const double s = i / 100.0;
    // Load is in whole grams around 70000 and x, y are in micrometres; each row divides by 1000,
    // so the CSV holds the same values in kg and mm.
    const auto w = static_cast<int32_t>(std::lround(70000 + 300 * std::sin(s)));
    const auto x = static_cast<int32_t>(std::lround(1000 * (4 * std::sin(2 * kPi * 0.3 * s))));
    const auto y = static_cast<int32_t>(std::lround(1000 * (3 * std::cos(2 * kPi * 0.45 * s))));
    // Each report carries a checksummed frame of W, X and Y as 8-digit hex values, at t = 0, 10,
    // 20 ms and so on.
    capture += PlatformLine(i * 10, Checked("W:" + Hex8(w) + "X:" + Hex8(x) + "Y:" + Hex8(y)));
    rows.push_back({i * 10.0, i + 1, w / 1000.0, x / 1000.0, y / 1000.0, 0, 0});
  }
  const std::string cap = File("trial.cap", capture);
  const std::string csv = File("trial.csv", balance::StreamCsv(rows));
  const Result a = Kvadctl({"analyze", "--json", cap});
  ASSERT_EQ(a.code, 0) << a.err;
  const Result b = Kvadctl({"analyze", "--json", csv});
  ASSERT_EQ(b.code, 0) << b.err;
  ASSERT_THAT(a.out, StartsWith("{\"file\":"));
  // Only the part from ",\"n\":" onward is compared, since the leading file field names different
  // paths.
  EXPECT_EQ(a.out.substr(a.out.find(",\"n\":")), b.out.substr(b.out.find(",\"n\":")));
}

TEST_F(BalanceCli, AFileThatCannotBeReadIsOneLineAndTheOthersGoOn) {
  const std::string good = File("good.csv", balance::StreamCsv(Wobble()));
  const std::string bad = File("bad.csv", "t_ms,N,w,x,y,Wf,Stabl_int\r\n0,1,70,1,2,70,1\r\n10,2,70,1;2,70,1\r\n");
  const std::string cap = File("bad.cap", "# kind: platform\n0 zz\n");
  // A receiver capture holds no platform data; its error line carries no line number in the
  // expected prefix.
  const std::string receiver = File("receiver.cap", "# kind: receiver\n" + ReceiverLine(4, "PAIR 7\r"));
  // good is given twice and both copies are analyzed, one output line each. The four failures go
  // to stderr in argument order, the run still goes on, and the exit code is 2.
  const Result r = Kvadctl({"analyze", "--json", bad, good, dir_ + "/missing.csv", cap, receiver, good});
  EXPECT_EQ(r.code, 2);
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], StartsWith("{\"file\":" + kvadctl::JsonString(good) + ","));
  const auto errors = Lines(r.err);
  ASSERT_EQ(errors.size(), 4u) << r.err;
  EXPECT_THAT(errors[0], StartsWith("kvadctl: " + bad + ": line 3: "));
  EXPECT_THAT(errors[1], StartsWith("kvadctl: " + dir_ + "/missing.csv: cannot open"));
  EXPECT_THAT(errors[2], StartsWith("kvadctl: " + cap + ": line 2: "));
  EXPECT_THAT(errors[3], StartsWith("kvadctl: " + receiver + ": "));

  // Bad options are usage errors before any file is read.
  const std::vector<std::vector<std::string>> usage = {
      {"analyze"},
      {"analyze", good, "--filter", "highpass"},
      {"analyze", good, "--ellipse", "circle"},
      {"analyze", good, "--from", "-1"},
      {"analyze", good, "--from", "5", "--to", "5"},
      {"analyze", "--romberg", good},
      {"--simulate", "analyze", good},
  };
  // Each of these must exit with 2 and print nothing on stdout: no file, an unknown filter or
  // ellipse, a negative start, an empty range from 5 to 5, --romberg with one file, and --simulate
  // before analyze.
  for (const auto& args : usage) {
    const Result u = Kvadctl(args);
    EXPECT_EQ(u.code, 2) << args.back();
    EXPECT_TRUE(u.out.empty());
  }
}

TEST_F(BalanceCli, RombergQuotientsOfTwoTrials) {
  std::vector<balance::StreamRow> eo = Wobble();
  std::vector<balance::StreamRow> ec = eo;
  for (balance::StreamRow& r : ec) {
    // Every deviation from the centre (5, -10) grows by 1.5, so distances and velocities scale by
    // 1.5 and the ellipse area by 2.25.
    r.x = 5 + (r.x - 5) * 1.5;
    r.y = -10 + (r.y + 10) * 1.5;
  }
  const std::string a = File("eo.csv", balance::StreamCsv(eo));
  const std::string b = File("ec.csv", balance::StreamCsv(ec));
  const Result r = Kvadctl({"analyze", "--romberg", a, b, "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto lines = Lines(r.out);
  // One result line per trial, then the line of quotients.
  ASSERT_EQ(lines.size(), 3u);
  // Everything scales by 1.5: velocity and RMS by 1.5, area by 2.25.
  EXPECT_THAT(lines[2], StartsWith("{\"eyes_open\":" + kvadctl::JsonString(a) + ",\"eyes_closed\":" +
                                   kvadctl::JsonString(b) + ",\"area\":2.2"));
  const Result t = Kvadctl({"analyze", "--romberg", a, b});
  EXPECT_THAT(t.out, HasSubstr("Romberg quotients (eyes closed / eyes open)\n  ellipse area     2.250\n"
                               "  mean velocity    1.500\n  RMS distance     1.500\n"));
}

TEST_F(BalanceCli, TrialWritesCsvAndSidecarThatAnalyzeAgreesWith) {
  kvadctl::Hooks hooks;
  // The hook replaces the default simulation with a single platform in the standing scenario.
  hooks.simulate = [](kvad_hid::sim::SimController& sim) {
    kvad_hid::sim::PlatformConfig c;
    c.scenario = kvad_hid::sim::Scenario::kStanding;
    sim.PlugPlatform(c);
  };
  const std::string csv = dir_ + "/trial.csv";
  const Result r = Kvadctl({"--simulate", "--config-dir", dir_, "trial", "--seconds", "2", "--condition",
                            "eyes-closed", "--csv", csv, "--json"},
                           hooks);
  ASSERT_EQ(r.code, 0) << r.err;
  // The progress lines on stderr include both whole seconds of the 2 s trial.
  EXPECT_THAT(r.err, HasSubstr("trial: 2 s\n"));
  EXPECT_THAT(r.err, HasSubstr("trial: 1 s\n"));
  std::vector<std::vector<std::string>> rows;
  ASSERT_TRUE(ParseCsv(ReadFile(csv), rows));
  // More than 150 rows, the header included, over the 2 s trial.
  ASSERT_GT(rows.size(), 150u);
  // A trial's CSV adds host_ms after the seven columns of the earlier form.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"t_ms", "N", "w", "x", "y", "Wf", "Stabl_int", "host_ms"}));
  const std::string sidecar = ReadFile(dir_ + "/trial.json");
  EXPECT_THAT(sidecar, StartsWith("{\"device\":\"Tovi KVAD_01 HID"));
  EXPECT_THAT(sidecar, HasSubstr("\"serial\":\"10000001\",\"firmware\":\"02.15\",\"rate_hz\":100,"
                                 "\"condition\":\"eyes-closed\",\"start_time\":\""));
  // The metrics of the sidecar and of the printed line are those of analyze.
  const Result a = Kvadctl({"analyze", "--json", csv});
  ASSERT_EQ(a.code, 0) << a.err;
  // analyze of the written CSV prints exactly what trial printed.
  EXPECT_EQ(a.out, r.out);
  const std::string metrics = a.out.substr(a.out.find(",\"n\":"));
  // metrics ends with the printed newline. Without it and with one more closing brace it must end
  // the sidecar, so the sidecar carries the same metrics inside its own object.
  EXPECT_EQ(sidecar.substr(sidecar.find(",\"n\":")), metrics.substr(0, metrics.size() - 1) + "}\n");
  EXPECT_THAT(metrics, HasSubstr("\"load_kg\":{\"mean\":"));
  EXPECT_THAT(metrics, Not(HasSubstr("low_load")));

  // Stopped (Ctrl+C) before its end: nothing written, an earlier file kept.
  WriteFile(csv, "earlier trial");
  kvadctl::Hooks stop = hooks;
  // The stop is requested as soon as kvadctl reports ready, so the trial ends early with code 1
  // and the file written before is left untouched.
  stop.on_ready = [] { kvadctl::RequestStop(); };
  const Result stopped = Kvadctl({"--simulate", "--config-dir", dir_, "trial", "--csv", csv}, stop);
  EXPECT_EQ(stopped.code, 1);
  EXPECT_THAT(stopped.err, HasSubstr("nothing written"));
  EXPECT_EQ(ReadFile(csv), "earlier trial");

  // Nowhere to write: refused before streaming.
  const Result no = Kvadctl({"--simulate", "trial", "--csv", dir_ + "/none/t.csv"}, hooks);
  EXPECT_EQ(no.code, 2);
  EXPECT_THAT(no.err, HasSubstr("cannot write"));
}

// A healthy stream recorded as a trial carries no false flag: times on the
// platform's clock, the platform's own rate, every sample kept.
TEST_F(BalanceCli, ATrialOfAHealthyStreamCarriesNoFalseFlag) {
  // The host's scheduling jitter grows with the scale; a slower clock where
  // threads wake late (under Wine) keeps the stream as healthy as a real one.
  ScaledClock clock(TestScale());
  // The scaled clock serves the whole process during this run and is removed right after it, so
  // later tests see the default clock.
  sistem_my::SetClock(&clock);
  kvadctl::Hooks hooks;
  hooks.simulate = [](kvad_hid::sim::SimController& sim) {
    kvad_hid::sim::PlatformConfig c;
    c.scenario = kvad_hid::sim::Scenario::kStanding;
    // 150 Hz rather than the default, so fs_hz shows that the platform's own rate is used.
    c.rate_hz = 150;
    sim.PlugPlatform(c);
  };
  const std::string csv = dir_ + "/long.csv";
  const Result r =
      Kvadctl({"--simulate", "--config-dir", dir_, "trial", "--seconds", "21", "--csv", csv, "--json"}, hooks);
  sistem_my::SetClock(nullptr);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\"fs_hz\":150,"));
  EXPECT_THAT(r.out, HasSubstr("\"resampled\":false,\"segments\":1,\"gap_count\":0,\"gaps\":[]"));
  EXPECT_THAT(r.out, HasSubstr("\"flags\":[]"));
  std::vector<balance::StreamRow> rows;
  balance::ReadError e;
  ASSERT_TRUE(balance::ReadStreamCsv(csv, rows, e)) << e.message;
  // 21 s at 150 Hz is 3150 samples; more than 3100 leaves room for the start and the end.
  ASSERT_GT(rows.size(), 3100u);
  for (size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].N, rows[i - 1].N + 1);
    // Consecutive times are exactly 1000/150, about 6.667 ms, apart, and no sample time may be
    // later than its host arrival by more than 1 µs.
    ASSERT_NEAR(rows[i].t_ms - rows[i - 1].t_ms, 1000.0 / 150, 1e-6);
    ASSERT_LE(rows[i].t_ms, rows[i].host_ms + 1e-3);
  }
}

}  // namespace
