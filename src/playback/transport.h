#pragma once
// The transport commands, the automatic advance and the window close.

struct PlayerContext;

void play(PlayerContext& ctx);            // Btn_play
void play_select(PlayerContext& ctx);     // starts what was selected last
void stop(PlayerContext& ctx);            // Btn_stop
void fade_out(PlayerContext& ctx);        // Btn_fadeout
void next_track(PlayerContext& ctx);      // Btn_next
void music_next(PlayerContext& ctx);      // the next track of what is playing
void previous_track(PlayerContext& ctx);  // Btn_pre
void next_group(PlayerContext& ctx);      // Btn_next_g
void group_next(PlayerContext& ctx);      // the next row with a name and a list, then Play
void previous_group(PlayerContext& ctx);  // Btn_pre_g
void pause_resume(PlayerContext& ctx);    // Btn_pause

// The tick of Timer1: the position display, then the next track when nothing plays.
void automatic_advance(PlayerContext& ctx);

// Stop, then the library is released; the timers end with the window.
void window_close(PlayerContext& ctx);
