#pragma once
// The operator's own keys: up to two learned keys for each command of the table, besides
// its fixed key (the control menu's F-key, Ctrl+F1 for 試聴), which stays; and the GO guard. Remembered in the
// settings beside the output device. A key is a Qt key combination (key and modifiers,
// QKeyCombination::toCombined()); 0 is none.

#include <QString>
#include <array>

#include "app/remote/remote_command.h"

class QSettings;

inline constexpr int kLearnedKeysPerCommand = 2;
inline constexpr int kGoGuardMaximumMs = 1000;

class KeyMap {
 public:
  // The key without the modifiers that only say where it sits (the keypad's own flag).
  static int normal(int key);
  // The fixed key of a command (F1..F9 of the control menu, Ctrl+F1), 0 for none.
  static int fixed_key(RemoteCommand c);

  int key(RemoteCommand c, int slot) const { return keys_[size_t(c)][size_t(slot)]; }
  // The command that holds a key, learned or as its fixed key; Count for none.
  RemoteCommand owner(int key) const;
  // The command a learned key runs; Count for none. The fixed keys run through the
  // window's own actions instead (the menu's F-keys, the pre-listen's Ctrl+F1).
  RemoteCommand command_for(int key) const;

  // Gives the command the key in that slot (0 or 1). A key that another command holds,
  // or that this command holds already, is refused: the holder is returned. Count: given.
  RemoteCommand assign(RemoteCommand c, int slot, int key);
  void clear(RemoteCommand c);

  int guard_ms() const { return guard_ms_; }
  void set_guard_ms(int ms);

  void load(QSettings& settings);
  void save(QSettings& settings) const;

  bool operator==(const KeyMap&) const = default;

 private:
  std::array<std::array<int, kLearnedKeysPerCommand>, kRemoteCommandCount> keys_{};
  int guard_ms_ = 0;
};
