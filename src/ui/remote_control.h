#pragma once
// The remote control in the running program: the command runner that the window's
// buttons and menu, the learned keys and OSC all go through, the learned keys as window
// shortcuts, the OSC server, and the two items of the settings menu 設定 → 操作キー… and
// 設定 → リモート操作 (OSC)…. Keys and settings are remembered in the settings file.
//
// A learned key runs its command from anywhere in the window, except a key that a focused
// text box uses itself (a printable character, Backspace, Delete, the arrows, Home, End,
// without Ctrl or Alt): that one is typed. The box's ShortcutOverride decides, and for a
// learned key this filter decides for it.

#include <QList>
#include <QObject>
#include <functional>
#include <optional>

#include "app/remote/key_map.h"
#include "app/remote/osc_server.h"
#include "app/remote/osc_settings.h"
#include "app/remote/remote_command.h"

class Controls;
class MainWindow;
class Player;
class QAction;
class QKeyEvent;
class QMenu;
class QSettings;
class QTextStream;

class RemoteControl : public QObject {
  Q_OBJECT
 public:
  // osc_port: --osc-port N, which turns OSC on for this run on that port (not remembered).
  RemoteControl(MainWindow& window, Player& player, Controls& controls, QSettings& settings,
                std::optional<int> osc_port, QTextStream& err, MonotonicClock clock = steady_clock_ms());
  ~RemoteControl() override;

  // Adds 操作キー… and リモート操作 (OSC)… to the settings menu.
  void add_menu_items(QMenu* settings_menu);
  void open_key_dialog();
  void open_osc_dialog();

  // What the dialogs take on OK: remembered and in force at once.
  void set_keys(const KeyMap& keys);
  bool set_osc(const OscSettings& settings, QString* error);

  // The Click of a command that the Player does not own (試聴, from install_prelisten).
  void set_command_click(RemoteCommand c, std::function<void()> click) { target_.set_click(c, std::move(click)); }

  CommandRunner& runner() { return runner_; }
  const KeyMap& keys() const { return keys_; }
  OscServer& osc() { return osc_; }
  const OscSettings& osc_settings() const { return osc_settings_; }

  // True when a focused text box takes this key itself.
  static bool typed_by_box(const QKeyEvent& event);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild_key_actions();

  MainWindow& window_;
  QSettings& settings_;
  PlayerTarget target_;
  CommandRunner runner_;
  KeyMap keys_;
  OscServer osc_;
  OscSettings osc_settings_;
  QList<QAction*> key_actions_;
  bool closed_ = false;  // the window has closed: nothing more runs
};
