/*
 * Moves the selection by clearing the old highlights, changing the indices in PlayerState and
 * highlighting the new box; start-up resets that state and then selects through the same path.
 */
#include "model/selection.h"

namespace {
void clear_current_highlights(const PlayerState& state, Controls& controls) {
  // play_start_entry can leave -1 here, and the setter's at() would throw on it.
  if (state.p_int_current_music != -1) controls.set_file_name_highlight(state.p_int_current_music, false);
  controls.set_group_name_highlight(state.p_int_current_group, false);
}
}  // namespace

void select_slot(int16_t i, PlayerState& state, Controls& controls) {
  // Must run before the index changes: it reads the old one to find the box to clear.
  clear_current_highlights(state, controls);
  state.p_int_current_music = i;
  controls.set_file_name_highlight(i, true);
  state.select_mode = kModeMusic;
}

void select_group(int16_t r, PlayerState& state, Controls& controls) {
  clear_current_highlights(state, controls);
  state.p_int_current_group = r;
  controls.set_group_name_highlight(r, true);
  state.select_mode = kModeGroup;
  state.p_int_current_num = 1;
}

void mark_row(int r, Sheet& sheet) {
  for (int k = 0; k < kGroupRows; ++k)
    if (k != r) sheet.set_mark(k, 0);
}

void start_up_sheet(PlayerState& state, Sheet& sheet, Controls& controls) {
  state = PlayerState{};
  state.p_int_max = 75;
  select_slot(0, state, controls);
  // Captions count from 1, as list entries do: slot 0 shows "1".
  for (int i = 0; i < kMusicSlots; ++i) controls.set_btn_play_music_caption(i, QString::number(i + 1));
  for (int r = 0; r < kGroupRows; ++r) {
    controls.set_btn_play_group_caption(r, QString::number(r + 1));
    sheet.set_order_text(r, QString::number(r + 1));
  }
}
