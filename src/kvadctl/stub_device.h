#pragma once
// A device that exists only in memory: an identity, and the output reports
// written to it kept in order. Input never comes.
#include <cstdint>
#include <string>
#include <vector>

#include "kvad_hid/hid_device.h"

namespace kvadctl {

class StubDevice final : public kvad_hid::HidDevice {
 public:
  StubDevice(std::string product = {}, std::string serial = {}, uint16_t vid = 0, uint16_t pid = 0,
             int report_length = 65)
      : product_(std::move(product)), serial_(std::move(serial)), vid_(vid), pid_(pid), length_(report_length) {}

  std::string ProductName() override { return product_; }
  std::string SerialNumber() override { return serial_; }
  uint16_t VendorID() override { return vid_; }
  uint16_t ProductID() override { return pid_; }
  int OutputReportByteLength() override { return length_; }
  bool WriteFile(const uint8_t* report, size_t length) override {
    reports.emplace_back(report, report + length);
    return true;
  }
  void SetNumInputBuffers(int) override {}
  void SetNumOverlappedBuffers(int) override {}
  void SetOnData(kvad_hid::HidDataHandler) override {}

  std::vector<std::vector<uint8_t>> reports;  // written so far

 private:
  std::string product_;
  std::string serial_;
  uint16_t vid_;
  uint16_t pid_;
  int length_;
};

}  // namespace kvadctl
