#pragma once
// A simulated KVAD balance platform at the HID report level.
//
// Input reports: 64 data bytes; bytes 0-8 joystick (signed bytes: byte 1 the
// joystick X, byte 2 minus the joystick Y, as the host reads Y as minus
// byte 2; full scale +-127 at the calibrated limits, shaped by the offsets,
// sensitivities and divisor; centred below 10 kg), bytes 9-62 text (zero
// padded; a line may span reports), byte 63 buttons.
// The platform sends a report at each sample of its data rate in every mode
// and more reports, one per millisecond, while text is waiting.
//
// Behaviour where the host protocol leaves a choice:
// - Modes: joystick (no text; the mode after power-on and after "$00GOJOY"),
//   load/centre stream ("$00WEIGHT": a load line and a filtered-load line per
//   sample), ADC stream ("#0001": an ADC line per sample).
// - Every other command line that gets an answer stops a running stream (the
//   platform turns to the answer and falls back to joystick mode), as the
//   host expects when it restarts the stream after its sequences;
//   PlatformConfig::commands_stop_stream = false keeps the stream running.
// - Acknowledged with "!00": ZERO, MOMDIV, OSETX/OSETY/SENSX/SENSY,
//   SENSOSETSAVE, SENSOSETREST, ADCTYP. Stream starts are not acknowledged
//   (the stream is the answer). A bad checksum, an unknown command or a bad
//   value gets "?00"; a "$"/"#" line for another address gets nothing.
// - "ADCFLT": a valid code (frequency 0x80, 0x40, 0x20 = 75, 150, 250 lines/s;
//   filter 0 to 2) changes the rate at once, without an answer, and a running
//   stream goes on; an invalid code gets "?00".
// - "ADCTYP": "!00", then the platform leaves the bus after reboot_unplug_ms
//   and comes back after reboot_replug_ms with the new configuration code
//   (code characters + "000") in its version line. Under a SimController it
//   unplugs and re-plugs as a new device object; on its own it goes quiet
//   (writes fail, no reports) for that time. After the reboot the current
//   offsets and sensitivities are the saved ones, the divisor is 1, the zero
//   is cleared and the platform is in joystick mode; configuration, rate and
//   filter are kept. Firmware without a configuration code refuses ADCTYP.
// - "$00RDSERDATA" is answered by a serial-data line and packets 1 to 8.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kvad_hid/sim/sensor_faults.h"
#include "kvad_hid/sim/sim_device.h"

namespace kvad_hid::sim {

// Factory calibration: coefficients as the device sends them (7 decimals).
// Sensor i lies at (x[i] / m[i], y[i] / m[i]) millimetres and carries
// m[i] kilograms per ADC count.
struct Calibration {
  std::array<double, 4> m{};
  std::array<double, 4> x{};
  std::array<double, 4> y{};
  std::array<double, 4> l{1, 1, 1, 1};
  std::array<double, 4> kv{};
  int32_t model = 0;            // third value of packet 8
  std::string pid = "000C";     // packet 5: 4 characters
  std::string date = "120324";  // packet 5: 6 characters
  std::string serial{};           // packet 5: 8 characters; empty: from the HID serial
};

// Sensors at +-half_width (X) and +-half_depth (Y) millimetres: the derived
// limits are exactly these.
Calibration DefaultCalibration(double half_width_mm = 200, double half_depth_mm = 150);

enum class Scenario {
  kPeople,    // people of 60-90 kg step on, settle, sway and step off, one after another
  kEmpty,     // nobody on the plate
  kStanding,  // one person, settled from power-on, swaying
};

// What a platform remembers across a reboot, and how it behaves.
struct PlatformConfig {
  std::string product_name = "Tovi KVAD_01 HID";
  uint16_t vendor_id = 0x1A2B;
  uint16_t product_id = 0x000C;
  std::string serial{};  // empty: "00000001" (a SimController numbers them)
  int output_report_length = 65;
  std::string firmware_date = "150324";  // DDMMYY; "ERSION" for firmware without a date
  std::string firmware_version = "02.15";
  char firmware_revision = '3';
  std::string config_code = "BF10000";   // "EVISION" for firmware without one
  int rate_hz = 100;                     // 75, 100, 150 or 250 lines/s
  int filter = 1;                        // 0 22-step, 1 fast, 2 off
  // Saved offsets (ten-thousandths of a percent) and sensitivities
  // (hundredths of a percent), as on the wire.
  int32_t saved_osetx = 0;
  int32_t saved_osety = 0;
  int32_t saved_sensx = 10000;
  int32_t saved_sensy = 10000;
  Calibration calibration = DefaultCalibration();
  std::array<int32_t, 4> tare_counts{1510, 1730, 1620, 1480};  // ADC counts of the empty plate
  Scenario scenario = Scenario::kPeople;
  uint64_t seed = 0;  // 0: derived from the serial
  // The standing person's eyes: closed sways about half as much again
  // (sway.h). eyes_switch_s > 0 alternates open and closed every that many
  // seconds of the platform's clock, starting open.
  bool eyes_closed = false;
  int eyes_switch_s = 0;
  int reply_delay_ms = 3;
  int reboot_unplug_ms = 300;
  int reboot_replug_ms = 1300;
  bool commands_stop_stream = true;
  // Sensor faults and a known weight instead of the scenario (sensor_faults.h).
  SensorSetup sensors{};
};

class SimPlatform final : public SimDevice {
 public:
  enum class Mode { kJoystick, kWeight, kAdc };
  // Offsets and sensitivities in wire units; divisor as sent by MOMDIV.
  struct Settings {
    int32_t osetx = 0;
    int32_t osety = 0;
    int32_t sensx = 10000;
    int32_t sensy = 10000;
    double divisor = 1.0;
  };
  // Exact values for the load line (kg, mm); stability 0: worked out as
  // usual, otherwise the character to send.
  struct FixedLoad {
    double w = 0;
    double x = 0;
    double y = 0;
    char stability = 0;
  };

  explicit SimPlatform(PlatformConfig config = {}, sistem_my::Clock& clock = sistem_my::clock());
  ~SimPlatform() override;

  // The configuration as it would survive a reboot (configuration code,
  // rate, filter and saved settings included).
  PlatformConfig Config() const;
  Mode CurrentMode() const;
  int RateHz() const;
  std::string ConfigCode() const;
  bool IsDown() const;
  Settings CurrentSettings() const;
  Settings SavedSettings() const;
  // Half width and half depth of the sensor layout in whole millimetres:
  // the limits the host derives from the calibration (+-200 and +-150 by
  // default); the joystick reaches full scale there.
  double HalfWidth() const;
  double HalfDepth() const;

  void SetFixedLoad(const FixedLoad& load);
  void ClearFixedLoad();
  void SetButtons(uint8_t buttons);
  // Eyes closed or open for the sway of the person on the plate.
  void SetEyesClosed(bool closed);
  // One person on the plate who stays (someone steps on now when nobody
  // stands there), eyes as SetEyesClosed says: what a session needs.
  // `mass_kg` > 0: that person weighs mass_kg; someone else standing there
  // steps off first.
  void StandStill(double mass_kg = 0);
  // The surface under the person: foam sways twice as much (sway.h).
  void SetSurface(bool foam);
  // A target for the person to lean toward, mm from where they stand
  // (sway.h); nullopt: back to the centre.
  void SetLeanTarget(std::optional<std::array<double, 2>> target);
  // A known weight on the plate instead of the scenario; nullopt takes it off.
  void SetWeight(const std::optional<SimWeight>& weight);
  // Who is on the plate from now on (kept across a reboot).
  void SetScenario(Scenario scenario);
  // The fault of sensor `channel` (1-4); a default SensorFault heals it.
  void SetSensorFault(int channel, const SensorFault& fault);
  SensorSetup Sensors() const;

  // For SimController: a managed platform stays down after the unplug step
  // of a reboot and asks, once, to be unplugged and re-plugged.
  void SetManaged(bool managed);
  bool TakeRebootRequest();
  // Delay between leaving and coming back in a reboot (ms).
  int RebootReplugDelay() const;

 protected:
  void OnLine(const std::string& line, int64_t t) override;
  int64_t NextTick() const override;
  bool Tick(int64_t t) override;
  void FillReport(int64_t t, InputReport& report) override;
  void Resync(int64_t t) override;

 private:
  struct State;
  State& S() const { return *state_; }
  int RebootDelayLocked() const;
  void Sample(int64_t t);
  std::unique_ptr<State> state_;
};

}  // namespace kvad_hid::sim
