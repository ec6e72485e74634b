/*
 * Simulates the platform's firmware. Each sample turns a seeded model of people on the plate, or a
 * fixed load, into ADC counts, load and centre lines, a stability mark and joystick axes. It also
 * answers the text command set. Host lines enter through OnLine, the sample clock through NextTick
 * and Tick, and reports leave through FillReport, which packs joystick bytes, buttons and queued
 * text. All mutable data lives in State, reached through S(): the public accessors wrap it in
 * Locked, while the overridden hooks use S() directly. An ADCTYP reboot runs through
 * reboot_down_at and reboot_up_at and ends in PowerOn, which resets mode, settings, zero and
 * filters.
 */
#include "kvad_hid/sim/sim_platform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "kvad_hid/protocol.h"
#include "kvad_hid/sim/sway.h"

namespace kvad_hid::sim {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCapacityKg = 200;     // above it the filtered-load line says "O"
constexpr double kNoLoadKg = 2;         // below it the centre of pressure reads 0
constexpr double kJoystickMinKg = 10;   // below it the joystick stays centred

// Smoothstep: 0 at or below 0, 1 at or above 1, easing in between; u = 0.25 gives 0.0625 * 2.5 =
// 0.15625.
double Smooth(double u) {
  u = std::clamp(u, 0.0, 1.0);
  return u * u * (3 - 2 * u);
}

// Exactly n characters: the last n of s, or s left-padded with `pad`.
std::string Fit(const std::string& s, size_t n, char pad) {
  // Fit("ABC", 5, '0') gives "00ABC"; Fit("123456789", 8, '0') keeps "23456789".
  if (s.size() >= n) return s.substr(s.size() - n);
  return std::string(n - s.size(), pad) + s;
}

std::string Hex8(int32_t v) {
  char buf[9];
  // Going through uint32_t prints two's complement: -1 gives "FFFFFFFF", 1000 gives "000003E8".
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(static_cast<uint32_t>(v)));
  return buf;
}

int32_t ToInt32(double v) {
  if (!std::isfinite(v)) return 0;
  // NaN and infinities become 0; other values round with nearbyint (half to even in the default
  // mode) and saturate at the int32 limits.
  return static_cast<int32_t>(std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0));
}

// Sign, 8 digits.
std::string Signed8(int32_t v) {
  // Only the low eight digits of the magnitude survive: 123456789 gives "+23456789", -5 gives
  // "-00000005".
  char buf[32];
  std::snprintf(buf, sizeof buf, "%c%08lld", v < 0 ? '-' : '+',
                std::llabs(static_cast<long long>(v)) % 100000000LL);
  return buf;
}

// One calibration group: sign, 9 digits and an exponent digit (trailing
// zeros go into the exponent).
std::string Group(int64_t v) {
  const char sign = v < 0 ? '-' : '+';
  uint64_t a = static_cast<uint64_t>(v < 0 ? -v : v);
  int exp = 0;
  // Trailing zeros move into the exponent, and the exponent is capped at 9. For example, 24871000
  // leaves a = 24871 with exp = 3, giving "+0000248713"; zero gives "+0000000000".
  while (a != 0 && a % 10 == 0 && exp < 9) {
    a /= 10;
    ++exp;
  }
  // Magnitudes still wider than nine digits are rounded by tens into the exponent.
  while (a > 999999999ull && exp < 9) {
    a = (a + 5) / 10;
    ++exp;
  }
  char digits[16];
  std::snprintf(digits, sizeof digits, "%09llu", static_cast<unsigned long long>(a % 1000000000ull));
  return sign + std::string(digits) + static_cast<char>('0' + exp);
}

// Scales to seven decimals: 0.0024871 becomes 24871, giving "+0000248710". Values beyond the int32
// range saturate first.
std::string Coefficient(double c) { return Group(ToInt32(c * 1e7)); }

bool AllDigits(std::string_view s) {
  // An empty view is rejected, so a missing value never passes.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ValidCode(std::string_view code4) {
  // Reads four characters, so the caller must supply at least four; OnLine checks for six. "BF1A"
  // passes, "BF4A" does not.
  const char m = code4[3];
  return (code4[0] == 'B' || code4[0] == 'P') && (code4[1] == 'F' || code4[1] == 'I') &&
         code4[2] >= '1' && code4[2] <= '3' &&
         ((m >= '0' && m <= '9') || (m >= 'A' && m <= 'Z'));
}

// Any other value, 100 included, becomes 100.
int RateOf(int hz) { return hz == 75 || hz == 150 || hz == 250 ? hz : 100; }

uint64_t SeedOf(const PlatformConfig& c) {
  if (c.seed != 0) return c.seed;
  uint64_t h = 1469598103934665603ull;  // FNV-1a of the serial
  for (unsigned char ch : c.serial) h = (h ^ ch) * 1099511628211ull;
  // Setting the low bit keeps a derived seed from ever being 0.
  return h | 1;
}

// People stepping on the plate: the true load (kg) and centre of pressure
// (mm) as a function of time, deterministic for a seed.
class BodyModel {
 public:
  // Load in kg and centre in mm; the default all-zero State means nobody is on the plate.
  struct State {
    double w = 0;
    double x = 0;
    double y = 0;
  };

  // The member order matters: rng_ is drawn here first, so the same seed always yields the same
  // first episode.
  BodyModel(Scenario scenario, uint64_t seed) : scenario_(scenario), rng_(seed), sway_(seed) {
    if (scenario_ == Scenario::kStanding) {
      // Standing: the person stepped on 100 s before time 0 and never leaves, so they are settled
      // at power-on. Otherwise the first person arrives 2.5 to 4.5 s in.
      ep_ = Make(-100);
      ep_.off = 1e300;
    } else {
      ep_ = Make(rng_.Range(2.5, 4.5));
    }
  }

  void SetEyesClosed(bool closed) { sway_.SetEyesClosed(closed); }
  void SetFoam(bool foam) { sway_.SetFoam(foam); }
  // One person steps on (at the next At) and stays; `mass_kg` > 0: one of
  // that weight.
  void Stand(double mass_kg) {
    // A non-finite or non-positive mass means anyone. In the standing scenario a request without a
    // mass changes nothing, because whoever is on already stays.
    const bool mass = std::isfinite(mass_kg) && mass_kg > 0;
    if (scenario_ != Scenario::kStanding || mass) {
      stand_pending_ = true;
      stand_mass_ = mass ? mass_kg : 0;
    }
  }
  void SetTarget(std::optional<SwayModel::Point> target) { sway_.SetTarget(target); }

  State At(double t) {
    // The request is applied at the next At, so it acts at a sample time rather than at the
    // caller's time.
    if (stand_pending_) {
      stand_pending_ = false;
      scenario_ = Scenario::kStanding;
      // "on" means someone is between step-on and step-off at t.
      const bool on = t >= ep_.on && t < ep_.off;
      // A 2 % tolerance: asking for 70 kg while a 75 kg person stands there (5 > 1.4) makes them
      // step off.
      if (on && stand_mass_ > 0 && std::fabs(ep_.weight - stand_mass_) > 0.02 * stand_mass_) {
        // Someone else stands there: they step off, and the subject on.
        ep_.off = t;
        // The subject steps on kStepOff plus 1 s after the other person starts stepping off.
        ep_.gap = 1;
        subject_next_ = true;
      } else {
        // Whoever is on the plate stays; otherwise someone steps on now.
        if (!on) {
          ep_ = Make(t);
          if (stand_mass_ > 0) ep_.weight = stand_mass_;
        }
        ep_.off = 1e300;
        subject_next_ = false;
      }
    }
    // The empty scenario always reads zero load at the centre.
    if (scenario_ == Scenario::kEmpty) return {};
    // A loop, so a long jump in t walks through every episode that ended in between. Each episode
    // begins when the last one's step-off and gap are over.
    while (t >= ep_.off + kStepOff + ep_.gap) {
      ep_ = Make(ep_.off + kStepOff + ep_.gap);
      if (subject_next_) {
        subject_next_ = false;
        // subject_next_ is only set when stand_mass_ > 0, so this never installs a zero weight.
        ep_.weight = stand_mass_;
        ep_.off = 1e300;
      }
    }
    const double s = t - ep_.on;
    if (s < 0) return {};
    // Sway is sampled even while stepping; its share in the centre fades in through `sway` below.
    const SwayModel::Point p = sway_.At(t);
    const double sx = ep_.x0 + p.x;
    const double sy = ep_.y0 + p.y;
    if (t < ep_.off) {
      // One foot, then the other, then a damped wobble while settling.
      const double load = ep_.weight * (0.6 * Smooth(s / 0.35) + 0.4 * Smooth((s - 0.45) / 0.35)) *
                          (1 + 0.08 * std::exp(-s / 1.2) * std::sin(2 * kPi * 1.4 * s));
      // The centre moves from the first foot (85 mm toward -X and 15 mm toward -Y of the stance)
      // to the stance between 0.45 and 1.05 s. Sway then fades in from 1.0 to 2.5 s.
      const double blend = Smooth((s - 0.45) / 0.6);
      const double sway = Smooth((s - 1.0) / 1.5);
      const double fx = ep_.x0 - 85, fy = ep_.y0 - 15;
      const double cx = ep_.x0 + (sx - ep_.x0) * sway, cy = ep_.y0 + (sy - ep_.y0) * sway;
      // A 12 by 8 mm circular wobble at 0.8 Hz starts with the blend and decays with 0.9 s.
      const double wob = std::exp(-s / 0.9) * blend;
      return {load, fx + (cx - fx) * blend + 12 * wob * std::sin(2 * kPi * 0.8 * s),
              fy + (cy - fy) * blend + 8 * wob * std::cos(2 * kPi * 0.8 * s)};
    }
    const double s2 = t - ep_.off;
    if (s2 >= kStepOff) return {};
    // Load drops 45 % over the first 0.3 s and the other 55 % from 0.45 to 0.75 s, reaching 0
    // exactly at kStepOff. Meanwhile the centre moves to the last foot at +85, +10 mm over 0.4 s.
    const double load = ep_.weight * (1 - 0.45 * Smooth(s2 / 0.3) - 0.55 * Smooth((s2 - 0.45) / 0.3));
    const double k = Smooth(s2 / 0.4);
    return {load, sx + (ep_.x0 + 85 - sx) * k, sy + (ep_.y0 + 10 - sy) * k};
  }

 private:
  // Also spaces episodes in At's loop: the next one starts kStepOff + gap after the last one's
  // off.
  static constexpr double kStepOff = 0.75;
  struct Episode {
    double on, off, gap, weight, x0, y0;
    double ax1, ax2, fx1, fx2, px1, px2, ay1, ay2, fy1, fy2, py1, py2;
  };

  // Every field is drawn in a fixed order, so the sequence of episodes for a seed depends only on
  // how many are made.
  Episode Make(double on) {
    Episode e{};
    e.on = on;
    // A person stays 20 to 40 s; the next one comes 2 to 6 s after the step-off.
    e.off = on + rng_.Range(20, 40);
    e.gap = rng_.Range(2, 6);
    e.weight = rng_.Range(60, 90);
    e.x0 = rng_.Range(-25, 25);
    e.y0 = rng_.Range(-30, 20);
    e.ax1 = rng_.Range(3, 8);
    e.ax2 = rng_.Range(1, 4);
    e.fx1 = rng_.Range(0.15, 0.35);
    e.fx2 = rng_.Range(0.5, 1.1);
    e.px1 = rng_.Range(0, 2 * kPi);
    e.px2 = rng_.Range(0, 2 * kPi);
    e.ay1 = rng_.Range(4, 10);
    e.ay2 = rng_.Range(1, 4);
    e.fy1 = rng_.Range(0.1, 0.3);
    e.fy2 = rng_.Range(0.4, 0.9);
    e.py1 = rng_.Range(0, 2 * kPi);
    e.py2 = rng_.Range(0, 2 * kPi);
    return e;
  }

  Scenario scenario_;
  // Set by Stand and consumed by the next At.
  bool stand_pending_ = false;
  double stand_mass_ = 0;     // kg of the person asked to stand; 0: anyone
  bool subject_next_ = false;  // the next to step on is that person, and stays
  Rng rng_;
  SwayModel sway_;
  Episode ep_{};
};

}  // namespace

Calibration DefaultCalibration(double half_width_mm, double half_depth_mm) {
  Calibration c;
  c.m = {0.0024871, 0.0025133, 0.0024958, 0.0025047};
  // Sensors 1 and 2 on the +X side, 2 and 4 on the +Y side.
  const std::array<int, 4> sx{1, 1, -1, -1};
  const std::array<int, 4> sy{-1, 1, -1, 1};
  for (size_t i = 0; i < 4; ++i) {
    // Positions times m, rounded to the seven decimals the wire carries. Sensor 1 gets x = 200 *
    // 0.0024871 = 0.4974200, and x / m gives back exactly 200 mm.
    c.x[i] = std::nearbyint(sx[i] * half_width_mm * c.m[i] * 1e7) / 1e7;
    c.y[i] = std::nearbyint(sy[i] * half_depth_mm * c.m[i] * 1e7) / 1e7;
  }
  return c;
}

struct SimPlatform::State {
  // cfg is declared before body, noise and bench, so they see the moved-in config. The three
  // generators get different seeds derived from one seed, giving independent sequences.
  explicit State(PlatformConfig c)
      : cfg(std::move(c)), body(cfg.scenario, SeedOf(cfg)), noise(SeedOf(cfg) * 31 + 7),
        bench(SeedOf(cfg) * 131 + 17) {
    cfg.rate_hz = RateOf(cfg.rate_hz);
    if (cfg.filter < 0 || cfg.filter > 2) cfg.filter = 1;
    cfg.config_code = Fit(cfg.config_code, 7, '0');
    // The calibration serial wins over the HID serial, fitted to 8 characters.
    serial8 = Fit(cfg.calibration.serial.empty() ? cfg.serial : cfg.calibration.serial, 8, '0');
    double hw = 0, hd = 0;
    // Each sensor's side is the sign of its position, and the half sizes are mean absolute
    // positions. A zero m gives position 0 on the + side. The defaults give 200 and 150 mm.
    for (size_t i = 0; i < 4; ++i) {
      const double m = cfg.calibration.m[i];
      const double px = m != 0 ? cfg.calibration.x[i] / m : 0;
      const double py = m != 0 ? cfg.calibration.y[i] / m : 0;
      side_x[i] = px < 0 ? -1 : 1;
      side_y[i] = py < 0 ? -1 : 1;
      hw += std::fabs(px) / 4;
      hd += std::fabs(py) / 4;
    }
    // Whole millimetres, as the host derives its limits.
    half_w = std::max(1.0, std::nearbyint(hw));
    half_d = std::max(1.0, std::nearbyint(hd));
    PowerOn(0);
  }

  // Restarts the firmware state at t: joystick mode, saved settings with divisor 1, no zero,
  // filters restarting. cfg (code, rate, filter) is kept.
  void PowerOn(int64_t t) {
    mode = Mode::kJoystick;
    current = Settings{cfg.saved_osetx, cfg.saved_osety, cfg.saved_sensx, cfg.saved_sensy, 1.0};
    zero_w = 0;
    filters_started = false;
    stable_ms = 0;
    anchor = t;
    k = 1;
    last_sample = t;
  }

  // Computed from the anchor each time, so integer rounding never accumulates. At 75 Hz the
  // samples fall at +13, +26, +40 ms.
  int64_t NextSample() const { return anchor + k * 1000 / cfg.rate_hz; }

  Settings Saved() const {
    return Settings{cfg.saved_osetx, cfg.saved_osety, cfg.saved_sensx, cfg.saved_sensy, 1.0};
  }

  PlatformConfig cfg;
  BodyModel body;
  Rng noise;
  SensorBench bench;
  std::string serial8;
  std::array<int, 4> side_x{}, side_y{};
  double half_w = 1, half_d = 1;

  Mode mode = Mode::kJoystick;
  Settings current;
  bool managed = false;
  bool reboot_request = false;
  // kNever: no reboot step pending.
  int64_t reboot_down_at = kNever;
  int64_t reboot_up_at = kNever;

  // The sample grid: sample k is due at anchor + k periods; last_sample gives the filters their
  // dt.
  int64_t anchor = 0;
  int64_t k = 1;
  int64_t last_sample = 0;

  std::optional<FixedLoad> fixed;
  uint8_t buttons = 0;
  // Zero offset in kg, subtracted from the true load.
  double zero_w = 0;
  bool zero_pending = false;  // a zero request, done with the next sample
  double w_rep = 0;
  double wf = 0;
  // A 0.3 s mean of the reported load; stable_ms counts the milliseconds spent within 0.25 kg of
  // it.
  double stab_ema = 0;
  double stable_ms = 0;
  bool filters_started = false;
  int8_t joy_x = 0;
  int8_t joy_y = 0;
};

namespace {

int8_t JoyAxis(double pos, double half, int32_t oset, int32_t sens, double divisor) {
  // The offset is in ten-thousandths of a percent and sensitivity 10000 means 1.0. With 100 mm on
  // a 200 mm half, defaults and divisor 1: pct 50, v 50, 63.5 rounds to 64.
  const double pct = 100 * pos / half;
  const double v = (pct - oset / 10000.0) * (sens / 10000.0) / divisor;
  // Clamping to ±127 also keeps the negation of joy_y in FillReport within int8_t.
  return static_cast<int8_t>(std::clamp(std::nearbyint(v * 127 / 100), -127.0, 127.0));
}

}  // namespace

SimPlatform::SimPlatform(PlatformConfig config, sistem_my::Clock& clock)
    : SimDevice(Identity{config.product_name, config.serial.empty() ? "00000001" : config.serial,
                         config.vendor_id, config.product_id, config.output_report_length},
                clock, 0, config.reply_delay_ms) {
  // The default serial goes into the config too, so SeedOf hashes the same serial the identity
  // reports.
  if (config.serial.empty()) config.serial = "00000001";
  state_ = std::make_unique<State>(std::move(config));
  fault_rng_ = Rng(SeedOf(state_->cfg) ^ 0xFA17ull);
}

SimPlatform::~SimPlatform() = default;

PlatformConfig SimPlatform::Config() const { return Locked([&] { return S().cfg; }); }

SimPlatform::Mode SimPlatform::CurrentMode() const { return Locked([&] { return S().mode; }); }

int SimPlatform::RateHz() const { return Locked([&] { return S().cfg.rate_hz; }); }

std::string SimPlatform::ConfigCode() const { return Locked([&] { return S().cfg.config_code; }); }

bool SimPlatform::IsDown() const { return Locked([&] { return down_; }); }

SimPlatform::Settings SimPlatform::CurrentSettings() const { return Locked([&] { return S().current; }); }

SimPlatform::Settings SimPlatform::SavedSettings() const { return Locked([&] { return S().Saved(); }); }

// half_w and half_d are written only in the State constructor, so they are read here without
// Locked.
double SimPlatform::HalfWidth() const { return S().half_w; }
double SimPlatform::HalfDepth() const { return S().half_d; }

void SimPlatform::SetFixedLoad(const FixedLoad& load) { Locked([&] { S().fixed = load; }); }

void SimPlatform::ClearFixedLoad() { Locked([&] { S().fixed.reset(); }); }

void SimPlatform::SetButtons(uint8_t buttons) { Locked([&] { S().buttons = buttons; }); }

// Stored only; Sample combines it with eyes_switch_s at every sample.
void SimPlatform::SetEyesClosed(bool closed) { Locked([&] { S().cfg.eyes_closed = closed; }); }

void SimPlatform::SetSurface(bool foam) { Locked([&] { S().body.SetFoam(foam); }); }

void SimPlatform::StandStill(double mass_kg) {
  Locked([&] {
    // Turning the alternation off leaves the eyes to eyes_closed alone.
    S().cfg.eyes_switch_s = 0;
    S().body.Stand(mass_kg);
  });
}

void SimPlatform::SetLeanTarget(std::optional<std::array<double, 2>> target) {
  Locked([&] {
    S().body.SetTarget(target ? std::optional<SwayModel::Point>(SwayModel::Point{(*target)[0], (*target)[1]})
                              : std::nullopt);
  });
}

void SimPlatform::SetWeight(const std::optional<SimWeight>& weight) {
  Locked([&] { S().cfg.sensors.weight = weight; });
}

void SimPlatform::SetScenario(Scenario scenario) {
  Locked([&] {
    S().cfg.scenario = scenario;
    // Rebuilt from the same seed, so the new scenario starts from its first episode.
    S().body = BodyModel(scenario, SeedOf(S().cfg));
  });
}

void SimPlatform::SetSensorFault(int channel, const SensorFault& fault) {
  // Channels outside 1 to 4 are ignored.
  if (channel < 1 || channel > 4) return;
  Locked([&] {
    S().cfg.sensors.faults[static_cast<size_t>(channel - 1)] = fault;
    S().bench.Restart(channel - 1);
  });
}

SensorSetup SimPlatform::Sensors() const { return Locked([&] { return S().cfg.sensors; }); }

void SimPlatform::SetManaged(bool managed) { Locked([&] { S().managed = managed; }); }

bool SimPlatform::TakeRebootRequest() {
  // Reads and clears, so each request is taken once.
  return Locked([&] { return std::exchange(S().reboot_request, false); });
}

int SimPlatform::RebootReplugDelay() const { return Locked([&] { return RebootDelayLocked(); }); }

void SimPlatform::OnLine(const std::string& line, int64_t t) {
  State& s = S();
  const auto answer = [&](char c) {
    // Answering drops a running stream when commands_stop_stream is set; stream starts never call
    // this.
    if (s.cfg.commands_stop_stream) s.mode = Mode::kJoystick;
    QueueLine(std::string(1, c) + "00", true);
  };
  const auto refuse = [&] { answer('?'); };
  const auto ack = [&] { answer('!'); };
  if (faults().refuse_commands) return refuse();

  // Framed lines end in two checksum characters over the rest. The checksum is tested before the
  // address, so a corrupt line gets "?00" whatever its address.
  if (line[0] == '$' || line[0] == '#') {
    if (line.size() < 5) return refuse();
    const std::string body = line.substr(0, line.size() - 2);
    if (!CheckSumOK(body, std::string_view(line).substr(line.size() - 2))) return refuse();
    if (body.compare(1, 2, "00") != 0) return;  // another device's address
    const std::string cmd = body.substr(3);
    // "#" carries only "01", which starts the ADC stream with no reply.
    if (line[0] == '#') {
      if (cmd != "01") return refuse();
      s.mode = Mode::kAdc;
    } else if (cmd == "WEIGHT") {
      s.mode = Mode::kWeight;
    } else if (cmd == "GOJOY") {
      s.mode = Mode::kJoystick;
    } else if (cmd == "ZERO") {
      // On what lies on the plate when it next measures, whatever was set
      // since the last sample; a fixed load is sent as set.
      if (!s.fixed) s.zero_pending = true;
      ack();
    } else if (cmd == "RDSERDATA") {
      if (s.cfg.commands_stop_stream) s.mode = Mode::kJoystick;
      const Calibration& c = s.cfg.calibration;
      // SENR is followed by the last seven serial characters, then DATA, the date and a "0".
      QueueLine("SENR:" + s.serial8.substr(1) + "DATA:" + Fit(c.date, 6, '0') + "0", false);
      // Each packet holds three 11-character groups (sign, nine digits, exponent). Packet 5 builds
      // its three groups by hand to the same width.
      const std::string groups[8] = {
          Coefficient(c.m[0]) + Coefficient(c.m[1]) + Coefficient(c.m[2]),
          Coefficient(c.m[3]) + Coefficient(c.x[0]) + Coefficient(c.x[1]),
          Coefficient(c.x[2]) + Coefficient(c.x[3]) + Coefficient(c.y[0]),
          Coefficient(c.y[1]) + Coefficient(c.y[2]) + Coefficient(c.y[3]),
          "+00000" + Fit(c.pid, 4, '0') + "0+000" + Fit(c.date, 6, '0') + "0+0" + s.serial8 + "0",
          Coefficient(c.l[0]) + Coefficient(c.l[1]) + Coefficient(c.l[2]),
          Coefficient(c.l[3]) + Coefficient(c.kv[0]) + Coefficient(c.kv[1]),
          Coefficient(c.kv[2]) + Coefficient(c.kv[3]) + Group(c.model),
      };
      for (int i = 0; i < 8; ++i) {
        QueueLine("!00RD" + std::string(1, static_cast<char>('1' + i)) + groups[i], true);
      }
    } else if (cmd == "VERS") {
      if (s.cfg.commands_stop_stream) s.mode = Mode::kJoystick;
      QueueLine("VV" + Fit(s.cfg.firmware_date, 6, '0') + ": " + Fit(s.cfg.firmware_version, 5, ' ') +
                    " R" + s.cfg.config_code + ": " + std::string(1, s.cfg.firmware_revision),
                true);
    } else {
      refuse();
    }
    return;
  }

  const std::string name = line.substr(0, std::min<size_t>(line.size(), 6));
  const std::string_view arg = std::string_view(line).substr(name.size());
  if (line == "SENSOSETREAD") {
    if (s.cfg.commands_stop_stream) s.mode = Mode::kJoystick;
    QueueLine("SENSX" + Signed8(s.current.sensx) + "Y" + Signed8(s.current.sensy) + "OSETX" +
                  Signed8(s.current.osetx) + "Y" + Signed8(s.current.osety),
              false);
  } else if (line == "SENSOSETSAVE") {
    // Saved into cfg so PowerOn restores them after a reboot; the divisor is not saved.
    s.cfg.saved_osetx = s.current.osetx;
    s.cfg.saved_osety = s.current.osety;
    s.cfg.saved_sensx = s.current.sensx;
    s.cfg.saved_sensy = s.current.sensy;
    ack();
  } else if (line == "SENSOSETREST") {
    const double divisor = s.current.divisor;
    s.current = s.Saved();
    s.current.divisor = divisor;
    ack();
  } else if (line.size() == 14 && (line.compare(0, 5, "OSETX") == 0 || line.compare(0, 5, "OSETY") == 0 ||
                                   line.compare(0, 5, "SENSX") == 0 || line.compare(0, 5, "SENSY") == 0)) {
    // Fourteen characters: name, sign, eight digits. "OSETX-00012500" sets osetx to -12500; eight
    // digits always fit int32.
    if ((line[5] != '+' && line[5] != '-') || !AllDigits(std::string_view(line).substr(6))) return refuse();
    const int32_t v = std::stoi(line.substr(6)) * (line[5] == '-' ? -1 : 1);
    int32_t* target = line[0] == 'O' ? (line[4] == 'X' ? &s.current.osetx : &s.current.osety)
                                     : (line[4] == 'X' ? &s.current.sensx : &s.current.sensy);
    *target = v;
    ack();
  } else if (name == "MOMDIV") {
    // Millionths: "01000000" is 1.0, and "00000000" is refused.
    if (arg.size() != 8 || !AllDigits(arg)) return refuse();
    const double divisor = std::stoi(std::string(arg)) / 1e6;
    if (divisor <= 0) return refuse();
    s.current.divisor = divisor;
    ack();
  } else if (name == "ADCFLT") {
    if (arg.size() != 5 || !AllDigits(arg)) return refuse();
    const int v = std::stoi(std::string(arg));
    // Five decimal digits split into high byte (rate) and low byte (filter): "32769" is 0x8001,
    // giving 75 Hz with filter 1.
    const int freq = v >> 8, filter = v & 0xFF;
    const int hz = freq == 0x80 ? 75 : freq == 0x40 ? 150 : freq == 0x20 ? 250 : 0;
    if (hz == 0 || filter > 2 || v > 0xFFFF) return refuse();
    s.cfg.filter = filter;
    // Only a real rate change restarts the grid, so the next sample comes one new period after t.
    if (hz != s.cfg.rate_hz) {
      s.cfg.rate_hz = hz;
      s.anchor = t;
      s.k = 1;
    }
  } else if (name == "ADCTYP") {
    // Six characters ending in "00"; a platform whose code reads "EVISION" refuses.
    if (arg.size() != 6 || arg.substr(4) != "00" || !ValidCode(arg) || s.cfg.config_code == "EVISION") {
      return refuse();
    }
    s.cfg.config_code = std::string(arg.substr(0, 4)) + "000";
    ack();
    // The unplug step comes at least 1 ms after the acknowledgement is queued.
    s.reboot_down_at = t + std::max(1, s.cfg.reboot_unplug_ms);
  } else {
    refuse();
  }
}

int64_t SimPlatform::NextTick() const {
  const State& s = S();
  // While down only the reboot steps can wake the device.
  return std::min({down_ ? kNever : s.NextSample(), s.reboot_down_at, s.reboot_up_at});
}

bool SimPlatform::Tick(int64_t t) {
  State& s = S();
  if (s.reboot_down_at <= t) {
    s.reboot_down_at = kNever;
    down_ = true;
    // Text already queued is dropped when the platform leaves the bus.
    ClearText();
    ClearPendingLines();
    if (s.managed) {
      s.reboot_request = true;
    } else {
      // Unmanaged platforms schedule their own return; managed ones wait for the controller.
      s.reboot_up_at = t + RebootDelayLocked();  // comes back by itself
    }
  }
  if (s.reboot_up_at <= t) {
    s.reboot_up_at = kNever;
    down_ = false;
    // reboot_up_at is at least 1 ms after the unplug, so both steps never fire in one Tick.
    s.PowerOn(t);
  }
  if (down_ || s.NextSample() > t) return false;
  // One sample per Tick; a late clock catches up through repeated Ticks, since the grid stays
  // fixed.
  ++s.k;
  Sample(t);
  return true;
}

int SimPlatform::RebootDelayLocked() const {
  // At least 1 ms; the defaults give 1300 - 300 = 1000 ms.
  return std::max(1, S().cfg.reboot_replug_ms - S().cfg.reboot_unplug_ms);
}

void SimPlatform::Sample(int64_t t) {
  State& s = S();
  // Seconds since the last sample, never negative.
  const double dt = static_cast<double>(std::max<int64_t>(0, t - s.last_sample)) / 1000.0;
  s.last_sample = t;

  double w_true, x, y, w_rep;
  // What really lies on the sensors: the four channels see only that and
  // their own noise.
  double w_body, x_body = 0, y_body = 0;
  // A fixed load bypasses the body model, noise and zero, and is reported exactly.
  if (s.fixed) {
    w_body = w_rep = w_true = s.fixed->w;
    x_body = x = s.fixed->x;
    y_body = y = s.fixed->y;
  } else {
    // Odd periods of eyes_switch_s seconds flip the eyes: with 10 s, t = 15000 ms is period 1 and
    // flipped.
    const bool switched = s.cfg.eyes_switch_s > 0 && (t / 1000 / s.cfg.eyes_switch_s) % 2 == 1;
    s.body.SetEyesClosed(s.cfg.eyes_closed != switched);
    const BodyModel::State b = s.body.At(static_cast<double>(t) / 1000.0);
    w_body = b.w;
    w_true = b.w + 0.02 * s.noise.Noise();
    x = y = 0;
    // Below the threshold the body centre also stays 0, so the sensors share an idle load evenly.
    if (b.w > kNoLoadKg) {
      x_body = b.x;
      y_body = b.y;
      x = b.x + 0.15 * s.noise.Noise();
      y = b.y + 0.15 * s.noise.Noise();
    }
    w_rep = w_true - s.zero_w;
  }
  s.w_rep = w_rep;

  // The four sensors share the load by the centre of pressure.
  std::array<int32_t, 4> adc{};
  for (size_t i = 0; i < 4; ++i) {
    // Bilinear split: 80 kg at the centre puts 20 kg on each sensor; at x = half_w the +X pair
    // carries 40 kg each and the -X pair nothing.
    const double f =
        w_body * (1 + s.side_x[i] * x_body / s.half_w) / 2 * (1 + s.side_y[i] * y_body / s.half_d) / 2;
    const double m = s.cfg.calibration.m[i];
    const double counts = m != 0 ? f / m : 0;
    adc[i] = ToInt32(s.cfg.tare_counts[i] + counts + (s.fixed ? 0 : 2 * s.noise.Noise()));
  }
  // A known weight or faulty sensors: the channels decide load and centre.
  // The channels are followed all the time, so that their zero is right when
  // a weight or a fault comes.
  if (!s.fixed) {
    const SensorBench::Reading r =
        s.bench.Sample(s.cfg.sensors, s.cfg.calibration, s.cfg.tare_counts, t, w_body, x_body, y_body);
    if (s.cfg.sensors.Active()) {
      adc = r.adc;
      w_rep = s.w_rep = r.w;
      x = r.x;
      y = r.y;
    }
  }
  // Applied here so it uses this sample's load. The filters shift by the same amount, so the
  // filtered line jumps to zero instead of decaying there.
  if (s.zero_pending) {
    s.zero_pending = false;
    s.zero_w += w_rep;
    s.wf -= w_rep;
    s.stab_ema -= w_rep;
    s.bench.Zero();
    w_rep = s.w_rep = 0;
    if (s.cfg.sensors.Active()) x = y = 0;
  }

  // At start, with a fixed load or with filter 2, the filtered load follows directly. The
  // stability mean resets only at start or with a fixed load.
  if (!s.filters_started || s.fixed || s.cfg.filter == 2) {
    if (!s.filters_started || s.fixed) s.stab_ema = w_rep;
    s.wf = w_rep;
    s.filters_started = true;
  } else {
    // At 100 Hz (dt 0.01 s), filter 1 moves 1 - exp(-0.0833) ≈ 8 % of the way per sample.
    const double tau = s.cfg.filter == 0 ? 0.4 : 0.12;
    s.wf += (1 - std::exp(-dt / tau)) * (w_rep - s.wf);
  }
  s.stab_ema += (1 - std::exp(-dt / 0.3)) * (w_rep - s.stab_ema);
  s.stable_ms = std::fabs(w_rep - s.stab_ema) < 0.25 ? s.stable_ms + dt * 1000 : 0;

  char stability;
  // Checked in order: the fixed character, overload, unsettled (under 300 ms stable), near zero,
  // negative, settled.
  if (s.fixed && s.fixed->stability != 0) stability = s.fixed->stability;
  else if (w_rep > kCapacityKg) stability = 'O';
  else if (s.stable_ms < 300) stability = ' ';
  else if (std::fabs(s.wf) < 0.5) stability = 'Z';
  else if (s.wf < 0) stability = 'o';
  else stability = 'S';

  s.joy_x = s.joy_y = 0;
  // Uses the unzeroed load, so ZERO never centres the joystick.
  if (w_true >= kJoystickMinKg) {
    s.joy_x = JoyAxis(x, s.half_w, s.current.osetx, s.current.sensx, s.current.divisor);
    s.joy_y = JoyAxis(y, s.half_d, s.current.osety, s.current.sensy, s.current.divisor);
  }

  if (s.mode == Mode::kWeight) {
    // Thousandths in hex: 72.5 kg becomes 72500, sent as "00011B34". Negative values show as two's
    // complement.
    QueueLine("W:" + Hex8(ToInt32(w_rep * 1000)) + "X:" + Hex8(ToInt32(x * 1000)) + "Y:" +
                  Hex8(ToInt32(y * 1000)),
              true);
    QueueLine("w:" + Hex8(ToInt32(s.wf * 1000)) + std::string(1, stability), true);
  } else if (s.mode == Mode::kAdc) {
    // The raw counts of the four channels, tare included.
    QueueLine(">" + Hex8(adc[0]) + Hex8(adc[1]) + Hex8(adc[2]) + Hex8(adc[3]), true);
  }
}

void SimPlatform::FillReport(int64_t, InputReport& report) {
  const State& s = S();
  report.size = 64;
  report.data[1] = static_cast<uint8_t>(s.joy_x);
  report.data[2] = static_cast<uint8_t>(static_cast<int8_t>(-s.joy_y));
  // Takes at most 54 bytes of waiting text for bytes 9 to 62.
  TakeText(report.data.data() + 9, 54);
  report.data[63] = s.buttons;
}

void SimPlatform::Resync(int64_t t) {
  State& s = S();
  // Restarts the sample grid at t. Overdue reboot steps move to t so the next Tick fires them.
  s.anchor = t;
  s.k = 1;
  s.last_sample = t;
  if (s.reboot_down_at < t) s.reboot_down_at = t;
  if (s.reboot_up_at < t) s.reboot_up_at = t;
}

}  // namespace kvad_hid::sim
