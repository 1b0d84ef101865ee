#pragma once
// The player: owns the playback variables and the three timers, wires the parts
// (opening and starting tracks, transport, fades, volume editing, status, sheet file)
// and runs every command the window forwards. No widgets: it writes the window state
// into Controls and talks to the operator through Dialogs.

#include <QObject>
#include <QString>
#include <QTimer>

#include "app/dialogs.h"
#include "app/sheet_warmup.h"
#include "audio/mp3_library.h"
#include "model/controls.h"
#include "model/player_state.h"
#include "model/sheet.h"
#include "playback/player_context.h"

class Player : public QObject {
  Q_OBJECT
 public:
  // program_folder: where tries 2 and 5 look for music and where sheet files live.
  Player(Mp3Library& library, Sheet& sheet, Controls& controls, Dialogs& dialogs,
         QString program_folder, QObject* parent = nullptr);
  ~Player() override;

  // Start-up: initialises the library, then the playback variables, selects slot 0 and
  // writes the captions and order texts.
  void start_up();

  // Selections and marks (the operator's clicks).
  void select_slot(int i);       // Btn_play_music(i)
  void select_group(int r);      // Btn_play_group(r)
  void mark_row(int r);          // Check1(r), after the click has set the row's mark

  // Transport row and control menu.
  void play();                   // Btn_play, F1
  void stop();                   // Btn_stop
  void next_track();             // Btn_next, F3
  void previous_track();         // Btn_pre, F4
  void pause_resume();           // Btn_pause, F5
  void fade_in_start();          // Btn_fadein
  void fade_out();               // Btn_fadeout
  void next_group();             // Btn_next_g, F8
  void previous_group();         // Btn_pre_g, F9

  // Volume editing. A change of a slot's volume text runs the volume logic by itself
  // (through Sheet::field_changed); these are the other events.
  void volume_step(int index);          // Btn_Vol(0) up, Btn_Vol(1) down
  void vol_lost_focus(int i);           // Txt_vol(i) lost the focus
  void group_vol_lost_focus(int r);     // txtGroupVol(r) lost the focus
  void group_vol_lock_click();          // chk_group_vol clicked (Controls holds its value)

  // Status.
  void seek();                          // HScroll1 thumb dragged (Controls holds the value)
  void list_duration_tip(int r);        // Txt_list(r) double-clicked

  // Sheet file menu.
  void file_load();                     // menu_load
  void file_save(bool overwrite);       // menu_save_overwrite (true), menu_save (false)

  // A message or the Yes/No question for the window's own notices (a drop, a text that no
  // sheet file can store), through the same guard as the player's boxes: while one of
  // them shows, tell shows nothing and returns false, ask answers No.
  bool tell(const QString& text);
  bool ask(const QString& text);

  // A character typed while the window itself has the keyboard.
  void key_typed(const QString& text);

  // The window closes: Stop, then the library is released.
  void window_close();

  // Timer ticks; the timers call these, and tests call them directly.
  void timer1_tick();   // position display, then automatic advance
  void timer2_tick();   // status refresh
  void timer3_tick();   // fade step
  // The library has played a track out: Timer1's tick at once, when Timer1 runs.
  void play_ended();

  QTimer& timer1() { return timer1_; }
  QTimer& timer2() { return timer2_; }
  QTimer& timer3() { return timer3_; }
  PlayerState& state() { return state_; }
  // For the remote control's state report, which only asks (state, position, volume).
  Mp3Library& library() { return library_; }
  const PlayerState& state() const { return state_; }
  // Looks at the sheet's files ahead of their GO (the FFmpeg module's load).
  SheetWarmup& warmup() { return warmup_; }

 signals:
  // Around each sheet file command: running true before it, false after it. In between,
  // sheet_stored when the command loaded or saved the whole sheet, which then matches a file.
  void sheet_file_command(bool running);
  void sheet_stored();

 private:
  Mp3Library& library_;
  Sheet& sheet_;
  Controls& controls_;
  Dialogs& dialogs_;
  QString program_folder_;
  PlayerState state_;
  QTimer timer1_;
  QTimer timer2_;
  QTimer timer3_;
  PlayerContext ctx_;  // references to the members above, handed to every part
  SheetWarmup warmup_;
};
