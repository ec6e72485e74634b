// Sensor health, the calibration check and the simulated sensor faults, on
// a simulated platform driven by a fake clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "diagnostics/check.h"
#include "diagnostics/health.h"
#include "diagnostics/pdf.h"
#include "kvad_hid/protocol.h"
#include "kvad_hid/sim/sim.h"
#include "sistem_my/sistem_my.h"

namespace {

using namespace diagnostics;
using kvad_hid::sim::PlatformConfig;
using kvad_hid::sim::SimPlatform;

// A platform on its own, its text lines collected from its reports.
class Plate {
 public:
  explicit Plate(PlatformConfig cfg = Empty()) : plate_(cfg, clock_) {
    plate_.SetOnData([this](kvad_hid::HidDevice&, const uint8_t* data, size_t size) {
      for (size_t i = 9; i + 1 < size && i < 63; ++i) {
        if (data[i] != 0) text_ += static_cast<char>(data[i]);
      }
    });
  }
  static PlatformConfig Empty() {
    PlatformConfig c;
    c.scenario = kvad_hid::sim::Scenario::kEmpty;
    return c;
  }
  void Send(const std::string& body) {
    const std::string line = body + kvad_hid::CheckSum(body) + "\r";
    uint8_t report[65] = {0};
    std::memcpy(report + 1, line.data(), line.size());
    plate_.WriteFile(report, sizeof report);
  }
  // Runs ms milliseconds and returns the complete lines that came.
  std::vector<std::string> Run(int ms) {
    for (int i = 0; i < ms; ++i) {
      clock_.advance(1);
      plate_.Poll();
    }
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t cr; (cr = text_.find('\r', start)) != std::string::npos; start = cr + 1) {
      lines.push_back(text_.substr(start, cr - start));
    }
    text_.erase(0, start);
    return lines;
  }
  // ms of ADC samples as health input.
  std::vector<TAdcPoint> Adc(int ms) {
    Send("#0001");
    Run(50);
    std::vector<TAdcPoint> pts;
    double t = 0;
    for (const std::string& l : Run(ms)) {
      if (l.size() != 35 || l[0] != '>') continue;
      TAdcPoint p;
      p.t_ms = t += 10;  // 100 samples per second
      for (size_t ch = 0; ch < 4; ++ch) p.d[ch] = sistem_my::HexToInt_MY(l.substr(1 + 8 * ch, 8));
      pts.push_back(p);
    }
    return pts;
  }
  // Mean load and centre over ms of load lines.
  void Load(int ms, double& w, double& x, double& y) {
    Send("$00WEIGHT");
    Run(300);
    w = x = y = 0;
    int n = 0;
    for (const std::string& l : Run(ms)) {
      if (l.size() != 32 || l.compare(0, 2, "W:") != 0) continue;
      w += sistem_my::HexToInt_MY(l.substr(2, 8)) / 1000.0;
      x += sistem_my::HexToInt_MY(l.substr(12, 8)) / 1000.0;
      y += sistem_my::HexToInt_MY(l.substr(22, 8)) / 1000.0;
      ++n;
    }
    ASSERT_GT(n, 0);
    w /= n;
    x /= n;
    y /= n;
  }
  SimPlatform& device() { return plate_; }

 private:
  sistem_my::FakeClock clock_;
  SimPlatform plate_;
  std::string text_;
};

kvad_hid::sim::SensorFault Fault(const std::string& fault) {
  kvad_hid::sim::SensorSetup s;
  std::string error;
  EXPECT_TRUE(kvad_hid::sim::ParseSimFault("1:" + fault, s, error)) << error;
  return s.faults[0];
}

TEST(Health, HealthyPlatformIsAllOk) {
  Plate p;
  const THealthReport r = AnalyzeChannels(p.Adc(5000), THealthThresholds{});
  EXPECT_TRUE(r.AllOk()) << HealthTable(r);
  EXPECT_GT(r.samples, 450u);
}

// Each fault on each channel is found there and nowhere else.
TEST(Health, EachFaultFoundOnItsChannelOnly) {
  const struct {
    const char* fault;
    TVerdict verdict;
    const char* decided_by;
  } cases[] = {
      {"stuck", TVerdict::Fault, "stuck"},
      {"noise:10", TVerdict::Warning, "noise"},
      {"drift:600", TVerdict::Fault, "drift"},
      {"saturated", TVerdict::Fault, "saturated"},
  };
  for (const auto& c : cases) {
    for (int ch = 1; ch <= 4; ++ch) {
      Plate p;
      p.device().SetSensorFault(ch, Fault(c.fault));
      const THealthReport r = AnalyzeChannels(p.Adc(5000), THealthThresholds{});
      for (int i = 1; i <= 4; ++i) {
        const TChannelHealth& h = r.channels[static_cast<size_t>(i - 1)];
        if (i == ch) {
          EXPECT_EQ(h.verdict, c.verdict) << c.fault << " on " << ch << "\n" << HealthTable(r);
          EXPECT_EQ(h.decided_by.rfind(c.decided_by, 0), 0u) << h.decided_by;
        } else {
          EXPECT_EQ(h.verdict, TVerdict::Ok) << c.fault << " on " << ch << ", channel " << i << "\n" << HealthTable(r);
        }
      }
    }
  }
}

// A person on the plate moves all four channels together: that is the
// load, not a fault, and a channel is judged on what that movement does not
// explain.
TEST(Health, APersonOnThePlateIsNoFaultAndAFaultyChannelStillShows) {
  const auto config = [](kvad_hid::sim::Scenario scenario) {
    PlatformConfig c;
    c.scenario = scenario;
    return c;
  };
  const struct {
    const char* name;
    kvad_hid::sim::Scenario scenario;
    const char* fault;
  } cases[] = {
      {"standing quietly", kvad_hid::sim::Scenario::kStanding, nullptr},
      {"stepping on", kvad_hid::sim::Scenario::kPeople, nullptr},
      {"standing, sensor 2 noisy", kvad_hid::sim::Scenario::kStanding, "noise:10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plate p(config(c.scenario));
    if (c.fault) p.device().SetSensorFault(2, Fault(c.fault));
    const THealthReport r = AnalyzeChannels(p.Adc(10000), THealthThresholds{});
    EXPECT_TRUE(r.load_moving) << HealthTable(r);
    for (int ch = 1; ch <= 4; ++ch) {
      const TChannelHealth& h = r.channels[static_cast<size_t>(ch - 1)];
      const bool faulty = c.fault != nullptr && ch == 2;
      EXPECT_EQ(h.verdict, faulty ? TVerdict::Warning : TVerdict::Ok) << "channel " << ch << "\n" << HealthTable(r);
      if (faulty) {
        EXPECT_EQ(h.decided_by.rfind("noise", 0), 0u) << h.decided_by;
      }
    }
  }
}

// +5 % gain shows only under a load: the known weight's kg per channel.
TEST(Health, GainFoundOnItsChannelWithAKnownWeight) {
  for (int ch = 1; ch <= 4; ++ch) {
    Plate p;
    p.device().SetSensorFault(ch, Fault("gain:1.05"));
    const THealthThresholds th;
    THealthReport empty = AnalyzeChannels(p.Adc(3000), th);
    EXPECT_TRUE(empty.AllOk()) << HealthTable(empty);
    p.device().SetWeight(kvad_hid::sim::SimWeight{20, 0, 0});
    const THealthReport loaded = AnalyzeChannels(p.Adc(3000), th);
    double w, x, y;
    p.Load(1000, w, x, y);
    const PlatformConfig cfg = p.device().Config();
    TCalibrationCoefficients cal;
    cal.m = cfg.calibration.m;
    cal.x = cfg.calibration.x;
    cal.y = cfg.calibration.y;
    AnalyzeLoad(empty, loaded, cal, x, y, 20.0, 0, 0, th);
    for (int i = 1; i <= 4; ++i) {
      const TChannelHealth& h = empty.channels[static_cast<size_t>(i - 1)];
      ASSERT_TRUE(h.load_error_pct.has_value());
      EXPECT_NEAR(*h.load_error_pct, i == ch ? 5.0 : 0.0, 0.3) << "fault on " << ch << "\n" << HealthTable(empty);
      EXPECT_EQ(h.verdict, i == ch ? TVerdict::Fault : TVerdict::Ok);
    }
  }
}

// The platform's load and centre follow from its faulty channel through the
// calibration it reports.
TEST(SimFaults, GainShowsAsLoadErrorAndShiftedCentre) {
  Plate p;
  p.device().SetSensorFault(2, Fault("gain:1.05"));
  const double W = 10, X0 = 100, Y0 = -50;
  p.device().SetWeight(kvad_hid::sim::SimWeight{W, X0, Y0});
  double w, x, y;
  p.Load(3000, w, x, y);
  // Expected: sensor 2 carries its rigid-plate share; its counts read 5 % high.
  const kvad_hid::sim::Calibration c = p.device().Config().calibration;
  std::array<double, 4> px{}, py{};
  for (size_t i = 0; i < 4; ++i) {
    px[i] = c.x[i] / c.m[i];
    py[i] = c.y[i] / c.m[i];
  }
  const std::array<double, 4> share = PlateShares(px, py, X0, Y0);
  const double extra = 0.05 * W * share[1];  // kg
  const double w_exp = W + extra;
  EXPECT_NEAR(w, w_exp, 0.01);
  EXPECT_NEAR(x, (W * X0 + extra * px[1]) / w_exp, 0.1);
  EXPECT_NEAR(y, (W * Y0 + extra * py[1]) / w_exp, 0.1);
}

TEST(SimFaults, OptionTexts) {
  kvad_hid::sim::SensorSetup s;
  std::string e;
  EXPECT_TRUE(kvad_hid::sim::ParseSimFault("3:drift:-12,5", s, e));
  EXPECT_DOUBLE_EQ(s.faults[2].drift, -12.5);
  for (const char* bad : {"0:gain:1", "5:stuck", "2:gain", "2:bogus:1", "2:noise:x", "x", "", "2:gain:inf"}) {
    EXPECT_FALSE(kvad_hid::sim::ParseSimFault(bad, s, e)) << bad;
  }
  kvad_hid::sim::SimWeight w;
  EXPECT_TRUE(kvad_hid::sim::ParseSimWeight("12.5@-100,50", w, e));
  EXPECT_DOUBLE_EQ(w.kg, 12.5);
  EXPECT_DOUBLE_EQ(w.x, -100);
  EXPECT_DOUBLE_EQ(w.y, 50);
  for (const char* bad : {"", "-1", "10@", "10@1", "10@1,2,3", "abc", "10@x,1", "5000"}) {
    EXPECT_FALSE(kvad_hid::sim::ParseSimWeight(bad, w, e)) << bad;
  }
}

// ---- The calibration check, fed by hand ---------------------------------------

kvad_hid::Tdate_kvad_wxy Sample(double w, double x, double y) {
  kvad_hid::Tdate_kvad_wxy s;
  s.w = w;
  s.x = x;
  s.y = y;
  return s;
}

TCheckOptions Options(double kg, const std::string& positions) {
  TCheckOptions o;
  o.weight_kg = kg;
  std::string e;
  EXPECT_TRUE(ParsePositions(positions, 100, o.positions, e)) << e;
  return o;
}

// Runs the check: the operator places what `load` gives for each position.
template <class Load>
void Drive(TCalibrationCheck& c, Load load, double& t, double limit_ms = 600000) {
  while (c.CurrentPhase() != TCalibrationCheck::Phase::kDone && t < limit_ms) {
    if (c.CurrentPhase() == TCalibrationCheck::Phase::kAsk) c.Confirm(t);
    if (c.CurrentPhase() == TCalibrationCheck::Phase::kZero) c.ZeroDone(t);
    const kvad_hid::Tdate_kvad_wxy s = load(c.Position(), t);
    c.Feed(s, t);
    c.Update(t);
    t += 10;
  }
}

TEST(Check, ExactLoadsPassEverywhere) {
  TCalibrationCheck c(Options(10, "centre,front,back,left,right"));
  double t = 0;
  Drive(c, [](const TCheckPosition* p, double) { return p ? Sample(10.02, p->x + 1, p->y - 1) : Sample(0, 0, 0); }, t);
  EXPECT_TRUE(c.Passed()) << CheckReportText(c, {});
  ASSERT_EQ(c.Results().size(), 6u);
  EXPECT_NEAR(c.Results()[1].load_error_kg, 0.02, 1e-9);
  EXPECT_NEAR(c.Results()[1].position_error_mm, std::sqrt(2.0), 1e-9);
}

TEST(Check, ToleranceBoundaries) {
  // 40 kg: the tolerance is 0.5 % = 0.2 kg; position 3 mm.
  const struct {
    double w, dx;
    bool pass;
  } cases[] = {{40.19, 0, true}, {40.21, 0, false}, {39.79, 0, false}, {40, 2.9, true}, {40, 3.1, false}};
  for (const auto& k : cases) {
    TCalibrationCheck c(Options(40, "centre"));
    double t = 0;
    Drive(c, [&](const TCheckPosition* p, double) { return p ? Sample(k.w, k.dx, 0) : Sample(0, 0, 0); }, t);
    EXPECT_EQ(c.Passed(), k.pass) << k.w << " " << k.dx;
  }
}

TEST(Check, WeightNeverPlacedEndsTheStepAfterTheTimeout) {
  TCheckOptions o = Options(10, "centre,right");
  o.settings.PlaceTimeoutSeconds = 30;
  TCalibrationCheck c(o);
  double t = 0;
  Drive(c, [](const TCheckPosition*, double) { return Sample(0.01, 0, 0); }, t);
  ASSERT_EQ(c.CurrentPhase(), TCalibrationCheck::Phase::kDone);
  EXPECT_FALSE(c.Passed());
  ASSERT_EQ(c.Results().size(), 3u);
  EXPECT_TRUE(c.Results()[0].pass);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_FALSE(c.Results()[i].measured);
    EXPECT_NE(c.Results()[i].message.find("no weight on the platform"), std::string::npos) << c.Results()[i].message;
  }
  // Each step waited its 30 s, not more.
  EXPECT_LT(t, 2 * 30000 + 10000);
}

// The time-out counts the wait for stillness, never the averaging; settings
// that could never pass are refused with the limit named.
TEST(Check, TimeOutCountsOnlyTheWaitForStillness) {
  TCheckOptions o = Options(10, "centre,right");
  o.settings.AverageSeconds = 3;
  o.settings.PlaceTimeoutSeconds = 3;
  TCalibrationCheck c(o);
  double t = 0;
  Drive(c, [](const TCheckPosition* p, double) { return p ? Sample(10, p->x, p->y) : Sample(0, 0, 0); }, t);
  EXPECT_TRUE(c.Passed()) << CheckReportText(c, {});

  const struct {
    double timeout, average;
    TCheckSettingsFault fault;
    const char* named;
  } cases[] = {{0.5, 0.2, TCheckSettingsFault::kTimeoutBelowStill, "lie still"},
               {2, 3, TCheckSettingsFault::kTimeoutBelowAverage, "AverageSeconds"},
               {3, 3, TCheckSettingsFault::kNone, ""},
               {30, 3, TCheckSettingsFault::kNone, ""}};
  for (const auto& k : cases) {
    TCheckSettings settings;
    settings.PlaceTimeoutSeconds = k.timeout;
    settings.AverageSeconds = k.average;
    EXPECT_EQ(CheckSettingsFault(settings), k.fault) << k.timeout;
    std::string error;
    EXPECT_EQ(CheckSettingsUsable(settings, error), k.fault == TCheckSettingsFault::kNone);
    EXPECT_NE(error.find(k.named), std::string::npos) << error;
  }
}

TEST(Check, MovingLoadIsNotAveraged) {
  TCheckOptions o = Options(10, "centre");
  o.settings.PlaceTimeoutSeconds = 20;
  TCalibrationCheck c(o);
  double t = 0;
  Drive(c, [](const TCheckPosition* p, double now) {
    return p ? Sample(10 + 0.5 * std::sin(now / 100), 0, 0) : Sample(0, 0, 0);
  }, t);
  EXPECT_FALSE(c.Passed());
  EXPECT_NE(c.Results().back().message.find("did not lie still"), std::string::npos);
}

// Samples still on their way from where the weight lay before (the platform
// marking the load stable all along) are not averaged into the new place.
TEST(Check, AWeightStillArrivingFromElsewhereIsAveragedOnlyWhereItLies) {
  TCalibrationCheck c(Options(10, "centre,right"));
  double t = 0;
  double right_since = -1;
  Drive(c, [&](const TCheckPosition* p, double now) {
    kvad_hid::Tdate_kvad_wxy s = p ? Sample(10, 0, 0) : Sample(0, 0, 0);
    if (p && p->name == "right") {
      if (right_since < 0) right_since = now;
      if (now - right_since >= 100) s.x = 100;  // the samples of the first 0.1 s still say centre
    }
    s.Wf_Enabled = s.Stabl = true;
    return s;
  }, t);
  EXPECT_TRUE(c.Passed()) << CheckReportText(c, {});
  ASSERT_EQ(c.Results().size(), 3u);
  EXPECT_NEAR(c.Results()[2].x, 100, 1e-9);
}

// A platform that zeroes as the real one does: the load it reports is the
// true load less the true load at the last zero.
struct ZeroingPlate {
  double zero = 0;
  bool zeroed = false;
  double zeroed_at = -1;
};

// Runs the check against `truth` (true load at a position and time); zeroes
// take the true load of that moment. Returns when done or at `limit_ms`.
template <class Truth>
void DriveZeroing(TCalibrationCheck& c, ZeroingPlate& plate, Truth truth, double& t, double limit_ms) {
  while (c.CurrentPhase() != TCalibrationCheck::Phase::kDone && t < limit_ms) {
    if (c.CurrentPhase() == TCalibrationCheck::Phase::kAsk) c.Confirm(t);
    kvad_hid::Tdate_kvad_wxy s = truth(c.Position(), t);
    if (c.CurrentPhase() == TCalibrationCheck::Phase::kZero) {
      plate.zero = static_cast<double>(s.w);
      plate.zeroed = true;
      plate.zeroed_at = t;
      c.ZeroDone(t);
    }
    s.w -= static_cast<long double>(plate.zero);
    c.Feed(s, t);
    c.Update(t);
    t += 10;
  }
}

// The empty step waits for an empty, still plate and zeroes only then; a
// plate that never is empty is never zeroed and no weight is judged on it.
TEST(Check, EmptyStepNeverZeroesALoadedPlate) {
  const struct {
    const char* name;
    double person_kg;   // on the plate until off_ms
    double off_ms;
    double after_kg;    // what the plate carries afterwards
    double wobble_kg;   // amplitude of a 1 Hz wobble of the load afterwards
    bool stable_mark;   // the platform marks the load stable all along
    bool bounded;
    bool pass;
    double zero_after_ms;  // -1: never zeroed
    const char* message;
  } cases[] = {
      {"person steps off", 72, 15000, 0.3, 0, false, true, true, 16000, ""},
      {"person marked stable", 72, 12000, 0, 0, true, true, true, 13000, ""},
      {"never leaves, bounded", 72, 1e9, 0, 0, true, true, false, -1, "was not empty"},
      {"below zero: zeroed under a load before", -65.9, 1e9, 0, 0, false, true, false, -1, "zeroed with a load on it"},
      {"light but moving", 0, 0, 0.5, 1.5, false, true, false, -1, "was not empty"},
      {"person stays 90 s, unbounded wait", 72, 90000, 0, 0, false, false, true, 91000, ""},
  };
  for (const auto& k : cases) {
    TCheckOptions o = Options(10, "centre,right");
    o.settings.PlaceTimeoutSeconds = 30;
    o.bounded_empty_wait = k.bounded;
    TCalibrationCheck c(o);
    ZeroingPlate plate;
    double t = 0;
    DriveZeroing(c, plate, [&](const TCheckPosition* p, double now) {
      kvad_hid::Tdate_kvad_wxy s = Sample(now < k.off_ms ? k.person_kg : k.after_kg, 0, 0);
      if (now >= k.off_ms) s.w += static_cast<long double>(k.wobble_kg * std::sin(now / 1000 * 6.283185307179586));
      if (p) s = Sample(static_cast<double>(s.w) + 10, p->x, p->y);
      s.Wf_Enabled = s.Stabl = k.stable_mark;
      return s;
    }, t, 200000);
    ASSERT_EQ(c.CurrentPhase(), TCalibrationCheck::Phase::kDone) << k.name;
    EXPECT_EQ(c.Passed(), k.pass) << k.name << "\n" << CheckReportText(c, {});
    if (k.zero_after_ms < 0) {
      EXPECT_FALSE(plate.zeroed) << k.name << " zeroed at " << plate.zeroed_at;
      EXPECT_FALSE(c.Results()[0].empty_found) << k.name;
      EXPECT_NE(c.Results()[0].message.find(k.message), std::string::npos) << k.name << ": " << c.Results()[0].message;
      // No weight is judged on a plate that was not zeroed.
      for (size_t i = 1; i < c.Results().size(); ++i) EXPECT_FALSE(c.Results()[i].tried) << k.name;
      EXPECT_NE(CheckReportText(c, {}).find("not tried"), std::string::npos);
    } else {
      ASSERT_TRUE(plate.zeroed) << k.name;
      // A whole still second after the person left, never before.
      EXPECT_GE(plate.zeroed_at, k.zero_after_ms - 100) << k.name;
      EXPECT_LT(plate.zeroed_at, k.zero_after_ms + 1500) << k.name;
      EXPECT_NEAR(c.Results()[0].before_zero_kg, k.after_kg, 0.01) << k.name;
      EXPECT_NE(CheckReportJson(c, {}).find("\"before_zero_kg\":"), std::string::npos);
    }
  }
}

// Stopped part-way: the step under way and the later ones are "not tried",
// nothing passes and the report says the check did not finish.
TEST(Check, StoppedCheckLeavesTheRestNotTried) {
  TCalibrationCheck c(Options(10, "centre,front,back"));
  double t = 0;
  Drive(c, [](const TCheckPosition* p, double) { return p ? Sample(10, p->x, p->y) : Sample(0, 0, 0); }, t, 9000);
  ASSERT_NE(c.CurrentPhase(), TCalibrationCheck::Phase::kDone);
  const size_t done = c.Results().size();
  ASSERT_GE(done, 1u);
  c.Abort("cancelled");
  EXPECT_TRUE(c.Stopped());
  EXPECT_FALSE(c.Passed());
  ASSERT_EQ(c.Results().size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(c.Results()[i].tried, i < done) << i;
    if (i >= done) {
      EXPECT_EQ(c.Results()[i].message, "cancelled");
    }
  }
  const std::string text = CheckReportText(c, {});
  EXPECT_NE(text.find("not tried: cancelled"), std::string::npos) << text;
  EXPECT_NE(text.find("FAIL (not finished)"), std::string::npos) << text;
  EXPECT_NE(CheckReportJson(c, {}).find("\"stopped\":true"), std::string::npos);
  c.Abort("again");  // a second stop changes nothing
  EXPECT_EQ(c.Results().back().message, "cancelled");
}

TEST(Check, PositionsText) {
  std::vector<TCheckPosition> p;
  std::string e;
  ASSERT_TRUE(ParsePositions("Centre, right,front", 80, p, e));
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[1].name, "right");
  EXPECT_DOUBLE_EQ(p[1].x, 80);
  EXPECT_DOUBLE_EQ(p[2].y, 80);
  for (const char* bad : {"", "centre,,front", "middle", "centre,"}) EXPECT_FALSE(ParsePositions(bad, 100, p, e)) << bad;
}

// A PDF reader finds every object where the cross-reference table says.
TEST(Pdf, CrossReferenceMatchesObjects) {
  const std::string pdf = PdfDocument("Calibration check", {"Device: (x) \\ y", "\xD0\x9F\xD1\x80 line"});
  ASSERT_EQ(pdf.rfind("%PDF-1.4", 0), 0u);
  const size_t sx = pdf.rfind("startxref\n");
  const size_t xref = std::stoul(pdf.substr(sx + 10));
  ASSERT_EQ(pdf.compare(xref, 4, "xref"), 0);
  const size_t entries = xref + std::string("xref\n0 7\n").size();
  for (size_t i = 1; i <= 6; ++i) {
    const size_t off = std::stoul(pdf.substr(entries + 20 * i, 10));
    const std::string obj = std::to_string(i) + " 0 obj";
    EXPECT_EQ(pdf.compare(off, obj.size(), obj), 0) << i;
  }
  EXPECT_NE(pdf.find("(Device: \\(x\\) \\\\ y) Tj"), std::string::npos);
  EXPECT_NE(pdf.find("(?? line)"), std::string::npos);
  const size_t len_at = pdf.find("/Length ");
  const size_t len = std::stoul(pdf.substr(len_at + 8));
  const size_t body = pdf.find("stream\n", len_at) + 7;
  EXPECT_EQ(pdf.compare(body + len, 9, "endstream"), 0);
}

}  // namespace
