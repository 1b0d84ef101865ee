#pragma once
// The operator's choice of output device: handed to the engine, remembered in the
// settings for the next start, and looked up by name or by description.

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "audio/output_devices.h"

class QSettings;
class QTextStream;

class DeviceChoice {
 public:
  // The settings key of the remembered device ("" or absent: the system default).
  static constexpr const char* kSettingsKey = "audio/output_device";

  DeviceChoice(OutputDevices& devices, QSettings& settings) : devices_(devices), settings_(settings) {}

  // At start: the device named on the command line (for this run only, not remembered),
  // else the remembered one. A name not among the devices now is said once on err and
  // still handed over, since the engine takes it when it appears; until then the
  // default plays.
  void apply_at_start(const std::optional<QString>& this_run, QTextStream& err);

  // The menu's choice: moves the sound and remembers it. "" is the system default.
  void choose(const std::string& name);

  std::vector<OutputDeviceInfo> devices() { return devices_.output_devices(); }
  std::string current() const { return devices_.output_device(); }

  // The device's name for a text that is a device's name or its description (the
  // command line takes either); the text itself when no device has it.
  static std::string resolve(const std::vector<OutputDeviceInfo>& list, const std::string& text);

 private:
  OutputDevices& devices_;
  QSettings& settings_;
};

// The lines --list-devices prints: the name, a tab and the description of each device.
QString device_list_text(const std::vector<OutputDeviceInfo>& list);
