#pragma once
// A stand-in for the engine's output devices: the list is whatever the test sets, and
// every choice handed over is recorded.

#include <string>
#include <vector>

#include "audio/output_devices.h"

class FakeOutputDevices : public OutputDevices {
 public:
  std::vector<OutputDeviceInfo> list;  // what output_devices() reports now
  std::string chosen;                  // as the engine keeps it
  std::vector<std::string> set_calls;  // every name handed to set_output_device
  int list_reads = 0;

  std::vector<OutputDeviceInfo> output_devices() override {
    ++list_reads;
    return list;
  }
  std::string output_device() const override { return chosen; }
  void set_output_device(const std::string& name) override {
    chosen = name;
    set_calls.push_back(name);
  }
};
