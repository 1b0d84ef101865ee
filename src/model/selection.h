#pragma once
// Selecting a slot or a group row, marking a row, and the start-up of the sheet and the
// playback variables. Selecting moves the highlight; it opens and plays nothing.

#include "model/controls.h"
#include "model/player_state.h"
#include "model/sheet.h"

// Selects slot i (0..75): un-highlights the current slot's and row's name boxes,
// makes i current and highlighted, and sets the selection mode to music.
void select_slot(int16_t i, PlayerState& state, Controls& controls);

// Selects group row r (0..37): as above for the row's name box; the entry position
// becomes 1, and the current slot stays what it was.
void select_group(int16_t r, PlayerState& state, Controls& controls);

// The operator has clicked Check1(r), which already holds its new state: every other
// row's mark is cleared.
void mark_row(int r, Sheet& sheet);

// Start-up of the playback variables and the sheet: fresh state, slot 0 selected, the
// slot and row button captions and the order texts 1..38.
void start_up_sheet(PlayerState& state, Sheet& sheet, Controls& controls);
