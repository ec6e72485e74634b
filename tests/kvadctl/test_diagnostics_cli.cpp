// kvadctl health and check against the simulated platform, in-process with
// real worker threads on a clock running a few times faster than real time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "diagnostics/health.h"
#include "kvad_hid/sim/sim.h"
#include "kvadctl_test.h"

namespace {

using namespace kvadctl_test;
using ::testing::HasSubstr;

class DiagnosticsCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clock_ = new ScaledClock(4);
    sistem_my::SetClock(clock_);
  }
  static void TearDownTestSuite() {
    sistem_my::SetClock(nullptr);
    delete clock_;
  }
  void SetUp() override { dir_ = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name()); }

  // kvadctl with one empty simulated platform, kept for a look afterwards.
  Result Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--config-dir", dir_});
    if (std::find(args.begin(), args.end(), "--sim-fault") == args.end() &&
        std::find(args.begin(), args.end(), "--sim-weight") == args.end()) {
      args.insert(args.begin(), "--simulate");
    }
    kvadctl::Hooks h;
    h.simulate = [this](kvad_hid::sim::SimController& sim) {
      kvad_hid::sim::PlatformConfig c;
      c.scenario = kvad_hid::sim::Scenario::kEmpty;
      platform_ = sim.Platform(sim.PlugPlatform(c));
    };
    return Kvadctl(args, h);
  }

  static inline ScaledClock* clock_ = nullptr;
  std::string dir_;
  std::shared_ptr<kvad_hid::sim::SimPlatform> platform_;
};

// The verdict word of channel ch (1-4) in the health table.
std::string Verdict(const std::string& table, int ch) {
  for (const std::string& l : Lines(table)) {
    if (l.rfind(std::to_string(ch) + " ", 0) != 0) continue;
    for (const char* w : {"warning", "fault", "OK"}) {
      if (l.find(std::string(" ") + w) != std::string::npos) return w;
    }
  }
  return "?";
}

// A JSON number after "key": in text, from position `from`.
double Number(const std::string& json, const std::string& key, size_t from = 0) {
  const size_t at = json.find("\"" + key + "\":", from);
  if (at == std::string::npos) return NAN;
  return std::stod(json.substr(at + key.size() + 3));
}

TEST_F(DiagnosticsCli, HealthyPlatformAllOkAndTheStreamIsBack) {
  const Result r = Run({"health", "--seconds", "2"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  for (int ch = 1; ch <= 4; ++ch) EXPECT_EQ(Verdict(r.out, ch), "OK") << r.out;
  // The load stream ran before: it is asked for again after the ADC stream.
  ASSERT_TRUE(platform_);
  const std::vector<std::string> lines = platform_->ReceivedLines();
  const auto adc = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) { return l.rfind("#0001", 0) == 0; });
  ASSERT_NE(adc, lines.rend());
  EXPECT_TRUE(std::any_of(lines.rbegin(), adc, [](const std::string& l) { return l.rfind("$00WEIGHT", 0) == 0; }));
  EXPECT_EQ(platform_->CurrentMode(), kvad_hid::sim::SimPlatform::Mode::kWeight);
}

TEST_F(DiagnosticsCli, FaultsFoundOnTheirChannelJson) {
  const Result r = Run({"--sim-fault", "3:noise:10", "--sim-fault", "4:saturated", "health", "--seconds", "2", "--json"});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("\"ok\":false"));
  const size_t c3 = r.out.find("\"channel\":3"), c4 = r.out.find("\"channel\":4");
  ASSERT_NE(c4, std::string::npos);
  EXPECT_GT(Number(r.out, "noise", c3), 8) << r.out;
  EXPECT_THAT(r.out.substr(c4), HasSubstr("\"saturated\":true"));
  // Channels 1 and 2 stay OK.
  size_t ok = 0;
  for (size_t at = 0; (at = r.out.find("\"verdict\":\"OK\"", at)) != std::string::npos; ++at) ++ok;
  EXPECT_EQ(ok, 2u) << r.out;
}

TEST_F(DiagnosticsCli, CheckHealthyPlatformPassesAndWritesItsReport) {
  const std::string pdf = dir_ + "/check.pdf";
  const Result r = Run({"check", "--weight", "10", "--positions", "centre,right", "--report", pdf});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Verdict: PASS"));
  EXPECT_EQ(ReadFile(pdf).rfind("%PDF-1.4", 0), 0u);
}

// Sensor 2 at +5 %: the load error and the centre's shift follow from the
// calibration (rigid-plate shares of the weight at its position).
TEST_F(DiagnosticsCli, CheckWithGainFaultFailsByTheArithmetic) {
  const Result r = Run({"--sim-fault", "2:gain:1.05", "check", "--weight", "10", "--positions", "right", "--json"});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  ASSERT_TRUE(platform_);
  const kvad_hid::sim::Calibration c = platform_->Config().calibration;
  std::array<double, 4> px{}, py{};
  for (size_t i = 0; i < 4; ++i) {
    px[i] = c.x[i] / c.m[i];
    py[i] = c.y[i] / c.m[i];
  }
  const double W = 10, X0 = 100, Y0 = 0;
  const double extra = 0.05 * W * diagnostics::PlateShares(px, py, X0, Y0)[1];
  const size_t step = r.out.find("\"position\":\"right\"");
  ASSERT_NE(step, std::string::npos) << r.out;
  // The zero of the empty step is a noisy estimate; its residue (the empty
  // step's load) adds to the load of every later step.
  const double residue = Number(r.out, "load_kg", r.out.find("\"position\":\"empty\""));
  EXPECT_NEAR(Number(r.out, "load_error_kg", step) - residue, extra, 0.01) << r.out;
  EXPECT_NEAR(Number(r.out, "x", step), (W * X0 + extra * px[1]) / (W + extra), 0.3);
  EXPECT_NEAR(Number(r.out, "y", step), extra * py[1] / (W + extra), 0.3);
  EXPECT_THAT(r.out, HasSubstr("\"pass\":false"));
}

TEST_F(DiagnosticsCli, WeightNeverPlacedEndsAfterTheTimeout) {
  const Result r = Run({"--sim-weight", "0", "check", "--weight", "10", "--positions", "centre", "--timeout", "3"});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("no weight on the platform: the load stayed at"));
  EXPECT_LT(r.ms, 20000u);
}

// A person who never steps off: the empty step says so, ends after the
// time-out, never zeroes the platform, and no weight is tried on it.
TEST_F(DiagnosticsCli, CheckNeverZeroesAPersonStanding) {
  kvadctl::Hooks person;
  std::shared_ptr<kvad_hid::sim::SimPlatform> platform;
  person.simulate = [&platform](kvad_hid::sim::SimController& sim) {
    kvad_hid::sim::PlatformConfig c;
    c.scenario = kvad_hid::sim::Scenario::kStanding;
    platform = sim.Platform(sim.PlugPlatform(c));
  };
  const Result r = Kvadctl({"--config-dir", dir_, "--simulate", "check", "--weight", "10", "--positions", "centre",
                            "--timeout", "3", "--json"},
                           person);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("waiting until it is empty"));
  EXPECT_THAT(r.out, HasSubstr("was not empty and still"));
  EXPECT_THAT(r.out, HasSubstr("\"tried\":false"));
  ASSERT_TRUE(platform);
  for (const std::string& line : platform->ReceivedLines()) EXPECT_NE(line.rfind("$00ZERO", 0), 0u) << line;
  EXPECT_FALSE(platform->Sensors().weight.has_value());
}

// With --sim-weight or --sim-fault the plate carries only what the options
// and the check put on it: the people of the simulation never come back,
// not even when the plate is emptied.
TEST_F(DiagnosticsCli, ASimulatedPlateCarriesOnlyWhatTheOptionsPutOnIt) {
  kvadctl::Hooks people;
  people.simulate = [](kvad_hid::sim::SimController& sim) { sim.PlugPlatform(); };
  Result r = Kvadctl({"--config-dir", dir_, "--sim-weight", "10", "check", "--weight", "10", "--positions", "centre,right"},
                     people);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Verdict: PASS"));
  r = Kvadctl({"--config-dir", dir_, "--sim-fault", "1:gain:1.05", "health", "--weight", "10", "--seconds", "2"}, people);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_EQ(Verdict(r.out, 1), "fault") << r.out;
  for (int ch = 2; ch <= 4; ++ch) EXPECT_EQ(Verdict(r.out, ch), "OK") << r.out;
}

TEST_F(DiagnosticsCli, UsageErrors) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"check"},
                                             {"check", "--weight", "0"},
                                             {"check", "--weight", "10", "--positions", "middle"},
                                             {"check", "--weight", "10", "--tolerance-mm", "-1"},
                                             {"health", "--seconds", "0"},
                                             {"--sim-fault", "9:gain:1", "health"},
                                             {"--sim-weight", "x", "health"}}) {
    const Result r = Kvadctl(args);
    EXPECT_EQ(r.code, 2) << args[0] << " " << r.err;
  }
}

}  // namespace
