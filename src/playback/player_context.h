#pragma once
// What every part of the player works on: the library, the sheet, the window state, the
// operator's boxes, the playback variables and the three timers. The Player owns all of
// them and hands the parts this bundle of references; the parts call one another directly.

#include <QString>
#include <QTimer>

#include "app/dialogs.h"
#include "audio/mp3_library.h"
#include "model/controls.h"
#include "model/player_state.h"
#include "model/sheet.h"

struct PlayerContext {
  Mp3Library& library;
  Sheet& sheet;
  Controls& controls;
  Dialogs& dialogs;
  PlayerState& state;
  QTimer& timer1;  // 100 ms: position display and automatic advance
  QTimer& timer2;  // 3000 ms: status refresh
  QTimer& timer3;  // 100 ms: fade step, on only while a fade is armed
  QString program_folder;
  // True while one of the player's message boxes is showing. A fade may end while the
  // operator reads it, and what that fade starts must not stack a second box on top.
  bool message_box_open = false;
};

// Shows a message box unless one of the player's boxes is already showing.
inline void message_box(PlayerContext& ctx, const QString& text) {
  if (ctx.message_box_open) return;
  ctx.message_box_open = true;
  ctx.dialogs.message(text);
  ctx.message_box_open = false;
}

// A slot index names a slot of the sheet (0..75); -1 is "no slot".
inline bool slot_index_valid(int index) { return index >= 0 && index < kMusicSlots; }
