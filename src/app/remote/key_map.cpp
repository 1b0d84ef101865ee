/*
 * Keeps the learned keys and lets a key that already has an owner be given to no one else. That
 * rule sits in assign(), and load() stores its keys through it, so settings edited by hand obey it
 * too. Keys are normalised on the way in and at both lookups.
 */
#include "app/remote/key_map.h"

#include <QSettings>
#include <QStringList>

namespace {
const QString kGroup = QStringLiteral("remote_keys");
const QString kGuard = QStringLiteral("go_guard_ms");
}  // namespace

// Keypad 5 and the 5 of the main row come out equal; Ctrl, Shift and Alt stay.
int KeyMap::normal(int key) { return key & ~int(Qt::KeypadModifier | Qt::GroupSwitchModifier); }

int KeyMap::fixed_key(RemoteCommand c) { return normal(command_info(c).fixed_key); }

RemoteCommand KeyMap::owner(int key) const {
  key = normal(key);
  // Empty slots hold 0, so a 0 key would match one of them.
  if (!key) return RemoteCommand::Count;
  for (const RemoteCommandInfo& info : kRemoteCommands) {
    if (fixed_key(info.command) == key) return info.command;
    for (int k : keys_[size_t(info.command)])
      if (k == key) return info.command;
  }
  return RemoteCommand::Count;
}

RemoteCommand KeyMap::command_for(int key) const {
  key = normal(key);
  if (!key) return RemoteCommand::Count;
  for (const RemoteCommandInfo& info : kRemoteCommands)
    for (int k : keys_[size_t(info.command)])
      if (k == key) return info.command;
  return RemoteCommand::Count;
}

RemoteCommand KeyMap::assign(RemoteCommand c, int slot, int key) {
  key = normal(key);
  if (c == RemoteCommand::Count || slot < 0 || slot >= kLearnedKeysPerCommand || !key) return c;
  // Giving a slot the key it already holds changes nothing.
  if (keys_[size_t(c)][size_t(slot)] == key) return RemoteCommand::Count;
  // The holder may be c itself, through its other slot or its fixed key.
  if (const RemoteCommand holder = owner(key); holder != RemoteCommand::Count) return holder;
  keys_[size_t(c)][size_t(slot)] = key;
  return RemoteCommand::Count;
}

void KeyMap::clear(RemoteCommand c) {
  if (c != RemoteCommand::Count) keys_[size_t(c)] = {};
}

void KeyMap::set_guard_ms(int ms) { guard_ms_ = qBound(0, ms, kGoGuardMaximumMs); }

void KeyMap::load(QSettings& settings) {
  *this = KeyMap();
  settings.beginGroup(kGroup);
  set_guard_ms(settings.value(kGuard, 0).toInt());
  for (const RemoteCommandInfo& info : kRemoteCommands) {
    const QStringList stored = settings.value(QString::fromLatin1(info.key)).toString().split(
        QLatin1Char(','), Qt::SkipEmptyParts);
    // The slot moves on only when a key is accepted: "65,x,66" fills slots 0 and 1 with 65 and 66.
    int slot = 0;
    for (const QString& s : stored) {
      bool ok = false;
      const int key = s.toInt(&ok);
      // A key that the file gives twice, or gives a fixed key, is dropped as the dialog would.
      if (ok && slot < kLearnedKeysPerCommand && assign(info.command, slot, key) == RemoteCommand::Count) ++slot;
    }
  }
  settings.endGroup();
}

void KeyMap::save(QSettings& settings) const {
  settings.beginGroup(kGroup);
  settings.setValue(kGuard, guard_ms_);
  for (const RemoteCommandInfo& info : kRemoteCommands) {
    QStringList keys;
    for (int k : keys_[size_t(info.command)])
      if (k) keys << QString::number(k);
    // Written even when empty, so that a cleared key does not return at the next load.
    settings.setValue(QString::fromLatin1(info.key), keys.join(QLatin1Char(',')));
  }
  settings.endGroup();
}
