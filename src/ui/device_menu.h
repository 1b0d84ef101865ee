#pragma once
// The settings menu 設定 with its one item 音声出力 (audio output): a submenu of the system
// default and every output device, read afresh each time it opens, the current choice
// checked. Choosing one moves the sound there and remembers it.

#include <functional>
#include <string>
#include <vector>

#include "audio/output_devices.h"

class DeviceChoice;
class QMenu;
class QMenuBar;
class QString;

// Adds the menu after the bar's other menus and returns it (objectName "menu_settings";
// the submenu is "menu_output").
QMenu* add_settings_menu(QMenuBar* bar, DeviceChoice& choice);

// Fills the submenu from the devices there are now; the settings menu runs it each time
// the submenu is about to show.
void fill_output_menu(QMenu* menu, DeviceChoice& choice);

// Fills a device submenu: first_caption for the empty name, then every device of list
// (two that read alike followed by their names), and current greyed with "（未接続）" when
// it is not in the list; current is checked. A choice calls choose with the device's name.
// The output menu and the pre-listen's share it.
void fill_device_menu(QMenu* menu, const std::vector<OutputDeviceInfo>& list, const std::string& current,
                      const QString& first_caption, std::function<void(const std::string&)> choose);
