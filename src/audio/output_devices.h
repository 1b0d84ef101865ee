#pragma once
// The choice of output device: the sound server's sinks on the libpulse output, SDL's
// playback devices on SDL. The menu, the command line and the remembered setting all go
// through this one interface; tests use a fake.

#include <string>
#include <vector>

struct OutputDeviceInfo {
  std::string name;         // what selects it: a sink name, or SDL's device name
  std::string description;  // what the operator reads in the menu
};

class OutputDevices {
 public:
  virtual ~OutputDevices() = default;

  // UI thread. Every output device of the output in use, read afresh at each call, in
  // the order the sound server or SDL gives them. Empty when none can be listed.
  virtual std::vector<OutputDeviceInfo> output_devices() = 0;
  // UI thread. The device chosen: the empty name for the system default.
  virtual std::string output_device() const = 0;
  // UI thread. Moves the sound to that device (the empty name: the default) and plays on
  // from the same frame, as after a lost device; returns at once. A device that is not
  // there yet is used the moment it appears; until then the default plays.
  virtual void set_output_device(const std::string& name) = 0;
};
