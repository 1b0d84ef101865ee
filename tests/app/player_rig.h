#pragma once
// A headless player on the fake library and scripted boxes, driven by short command
// scripts, so that a test table row can say "select, play, end the track, tick" in a line.
//
// Script words, separated by blanks:
//   play stop next prev pause fadein fadeout nextg prevg up down close   transport, Btn_Vol
//   slot:I group:R mark:R                 selections (indexes 0-based)
//   t1 t2 t3 t3*N fade                    timer ticks; fade = Timer3 until it stops
//   end                                   the playing track ends (the library reports 0)
//   mode:0|1  lock:0|1                    mode_fadeout, chk_group_vol (then its click)
//   file:I=NAME  nofile:I=NAME            slot I's file name, a file that opens / does not
//   vol:I=TEXT  gvol:R=TEXT  name:R=TEXT  list:R=TEXT  path:TEXT   sheet texts ("" for empty)
//   gvolfocus:R  volfocus:I  tip:R  seek:V  key:TEXT  libvol:V  direct
//
// The event log (events()) holds, in order, every open that succeeded ("open:NAME"), the
// play, stop, pause, restart and free calls, the automatic advance's announcement of its
// opens ("follows"), and every message box ("msg:TEXT").

#include <QStringList>
#include <QTest>

#include "app/player.h"
#include "support/fake_mp3_library.h"
#include "model/player_state.h"
#include "support/scripted_dialogs.h"

class PlayerRig {
 public:
  FakeMp3Library lib;
  Sheet sheet;
  Controls controls;
  ScriptedDialogs dialogs;
  Player player{lib, sheet, controls, dialogs, QStringLiteral("/prog")};

  // A fresh player after start-up. With base_sheet, slots 1..5 (indexes 0..4) hold files
  // "a".."e" at volume 50 that open as typed, and rows 1 and 3 (indexes 0 and 2) hold the
  // groups G1 "3,1" and G3 "2,5".
  explicit PlayerRig(bool base_sheet = true) {
    dialogs.on_message = [this](const QString& text) { lib.calls << QStringLiteral("msg:") + text; };
    player.start_up();
    if (base_sheet) {
      const QStringList names{"a", "b", "c", "d", "e"};
      for (int i = 0; i < names.size(); ++i) {
        add_file(names[i]);
        sheet.set_file_name(i, names[i]);
        sheet.set_vol(i, QStringLiteral("50"));
      }
      sheet.set_group_name(0, QStringLiteral("G1"));
      sheet.set_list_text(0, QStringLiteral("3,1"));
      sheet.set_group_name(2, QStringLiteral("G3"));
      sheet.set_list_text(2, QStringLiteral("2,5"));
    }
    run_fade();  // the volume written for the current slot armed a ramp
    lib.left = lib.right = 100;
    lib.take_calls();
  }

  void add_file(const QString& path, int seconds = 60) {
    lib.files.insert(path, FakeTrack{seconds * 44100, seconds});
  }

  void run_fade() {
    for (int guard = 0; player.timer3().isActive() && guard < 100; ++guard) player.timer3_tick();
  }

  // The transport events since the last take (see the header comment), and clears the log.
  QStringList events() {
    QStringList out;
    for (const QString& c : lib.take_calls()) {
      if (c.startsWith(QLatin1String("open:"))) {
        if (lib.files.contains(c.mid(5))) out << c;
      } else if (c == QLatin1String("play") || c == QLatin1String("stop") ||
                 c == QLatin1String("pause") || c == QLatin1String("restart") ||
                 c == QLatin1String("free") || c == QLatin1String("follows") ||
                 c.startsWith(QLatin1String("msg:"))) {
        out << c;
      }
    }
    return out;
  }

  // The playback variables and timers in one line, for table comparisons.
  QString summary() {
    const PlayerState& s = player.state();
    Player& p = player;
    return QStringLiteral("grp=%8 cur=%1 num=%2 mode=%3 t1=%4 t2=%5 t3=%6 %7")
        .arg(s.p_int_current_music)
        .arg(s.p_int_current_num)
        .arg(s.p_str_play_mode.isEmpty() ? QStringLiteral("-") : s.p_str_play_mode)
        .arg(int(p.timer1().isActive()))
        .arg(int(p.timer2().isActive()))
        .arg(int(p.timer3().isActive()))
        .arg(controls.paused() ? QStringLiteral("paused") : QStringLiteral("on"))
        .arg(s.p_int_current_group);
  }

  void run(const QString& script) {
    for (const QString& word : script.split(u' ', Qt::SkipEmptyParts)) step(word);
  }

  void step(const QString& word) {
    const QString key = word.section(u':', 0, 0);
    const QString arg = word.section(u':', 1);
    const QString left = arg.section(u'=', 0, 0);
    QString right = arg.section(u'=', 1);
    if (right == QLatin1String("\"\"")) right.clear();
    const int n = left.toInt();

    if (word == "play") player.play();
    else if (word == "stop") player.stop();
    else if (word == "next") player.next_track();
    else if (word == "prev") player.previous_track();
    else if (word == "pause") player.pause_resume();
    else if (word == "fadein") player.fade_in_start();
    else if (word == "fadeout") player.fade_out();
    else if (word == "nextg") player.next_group();
    else if (word == "prevg") player.previous_group();
    else if (word == "up") player.volume_step(0);
    else if (word == "down") player.volume_step(1);
    else if (word == "close") player.window_close();
    else if (word == "t1") player.timer1_tick();
    else if (word == "t2") player.timer2_tick();
    else if (word == "t3") player.timer3_tick();
    else if (word.startsWith(QLatin1String("t3*"))) {
      for (int k = word.mid(3).toInt(); k > 0; --k) player.timer3_tick();
    } else if (word == "fade") run_fade();
    else if (word == "end") lib.state = 0;
    else if (word == "direct") player.state().p_int_direct_fade = 1;
    else if (key == "slot") player.select_slot(n);
    else if (key == "group") player.select_group(n);
    else if (key == "mark") player.mark_row(n);
    else if (key == "mode") controls.set_mode_fadeout(n);
    else if (key == "lock") { controls.set_chk_group_vol(n); player.group_vol_lock_click(); }
    else if (key == "file") { add_file(right); sheet.set_file_name(n, right); }
    else if (key == "nofile") sheet.set_file_name(n, right);
    else if (key == "vol") sheet.set_vol(n, right);
    else if (key == "gvol") sheet.set_group_vol(n, right);
    else if (key == "name") sheet.set_group_name(n, right);
    else if (key == "list") sheet.set_list_text(n, right);
    else if (key == "path") sheet.set_base_path(arg == "\"\"" ? QString() : arg);
    else if (key == "gvolfocus") player.group_vol_lost_focus(n);
    else if (key == "volfocus") player.vol_lost_focus(n);
    else if (key == "tip") player.list_duration_tip(n);
    else if (key == "seek") { controls.set_scroll_value(n); player.seek(); }
    else if (key == "key") player.key_typed(arg);
    else if (key == "libvol") { lib.left = lib.right = n; }
    else QFAIL(qPrintable("unknown script word " + word));
  }
};
