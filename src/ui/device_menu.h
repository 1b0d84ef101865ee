#pragma once
// The settings menu 設定 with its one item 音声出力 (audio output): a submenu of the system
// default and every output device, read afresh each time it opens, the current choice
// checked. Choosing one moves the sound there and remembers it.

class DeviceChoice;
class QMenu;
class QMenuBar;

// Adds the menu after the bar's other menus and returns it (objectName "menu_settings";
// the submenu is "menu_output").
QMenu* add_settings_menu(QMenuBar* bar, DeviceChoice& choice);

// Fills the submenu from the devices there are now; the settings menu runs it each time
// the submenu is about to show.
void fill_output_menu(QMenu* menu, DeviceChoice& choice);
