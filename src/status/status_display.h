#pragma once
// The status strip: the position label, the status refresh (seek bar, volume label, total
// time), seeking, and the total duration of a group's list as a tooltip.

#include <cstdint>

struct PlayerContext;

// music_sec shows position/total(sec), or "■" when nothing plays. Returns the library's
// state, from which the automatic advance goes on.
int32_t position_display(PlayerContext& ctx);

// The bar follows the play position, Vol_current the channel volumes, p_lng_max_time the
// total seconds of the opened file.
void status_refresh(PlayerContext& ctx);

// The thumb of HScroll1 was dragged: the library moves to the bar's position.
void seek(PlayerContext& ctx);

// Txt_list(r) double-clicked: its tooltip becomes the total playing time of the list, as
// minutes "分" seconds; refused with a message while a track plays or is held.
void list_duration_tip(PlayerContext& ctx, int r);
