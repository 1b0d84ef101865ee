/*
 * Picks the output device at start and on the operator's choice, and hands its name to the device
 * layer. Only choose() writes the settings; apply_at_start() just reads them, so a device for one
 * run leaves the remembered one alone.
 */
#include "app/device_choice.h"

#include <QSettings>
#include <QTextStream>
#include <algorithm>

std::string DeviceChoice::resolve(const std::vector<OutputDeviceInfo>& list, const std::string& text) {
  // A name wins over a description that happens to read the same.
  for (const OutputDeviceInfo& d : list)
    if (d.name == text) return d.name;
  for (const OutputDeviceInfo& d : list)
    if (d.description == text) return d.name;
  // Unmatched text comes back unchanged, which lets apply_at_start hand over the name of an absent
  // device.
  return text;
}

void DeviceChoice::apply_at_start(const std::optional<QString>& this_run, QTextStream& err) {
  const bool from_command_line = this_run.has_value();
  const std::string wanted =
      (from_command_line ? *this_run : settings_.value(QLatin1String(kSettingsKey)).toString()).toStdString();
  if (wanted.empty()) {
    // An empty name given on the command line selects the default explicitly; an empty or absent
    // setting leaves the device untouched.
    if (from_command_line) devices_.set_output_device({});
    return;
  }
  const std::vector<OutputDeviceInfo> list = devices_.output_devices();
  const std::string name = resolve(list, wanted);
  const bool present = std::any_of(list.begin(), list.end(), [&](const auto& d) { return d.name == name; });
  if (!present) {
    err << "mp3_kuravox: the " << (from_command_line ? "output device " : "remembered output device ")
        << QString::fromStdString(name)
        << " is not there; playing on the default device until it appears\n";
    err.flush();
  }
  devices_.set_output_device(name);
}

void DeviceChoice::choose(const std::string& name) {
  devices_.set_output_device(name);
  settings_.setValue(QLatin1String(kSettingsKey), QString::fromStdString(name));
  // Writes the choice out now instead of at some later moment.
  settings_.sync();
}

QString device_list_text(const std::vector<OutputDeviceInfo>& list) {
  QString text;
  for (const OutputDeviceInfo& d : list)
    text += QString::fromStdString(d.name) + u'\t' + QString::fromStdString(d.description) + u'\n';
  return text;
}
