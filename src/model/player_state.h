#pragma once
// The playback variables: one record for the whole run, created with the window.

#include <QString>
#include <cstdint>

inline const QString kModeMusic = QStringLiteral("music");
inline const QString kModeGroup = QStringLiteral("group");

// End actions of a fade, the values kept in p_int_fadeout_stop_flag.
enum FadeEnd : int16_t {
  FADE_END_RAMP = 1,
  FADE_END_PAUSE = 2,
  FADE_END_STOP = 6,
  FADE_END_NEXT_GROUP = 7,
  FADE_END_NEXT_MUSIC = 8,
  FADE_END_PLAY_SELECT = 9,
};

struct PlayerState {
  int16_t p_int_max = 75;             // highest slot index
  int16_t p_int_current_music = 0;    // current slot, -1 for none
  int16_t p_int_current_group = 0;    // current group row, 0..37
  int16_t p_int_current_num = 0;      // 0-based entry of the current row's list
  QString select_mode;                // "music" or "group": what was selected last
  QString p_str_play_mode;            // "music" or "group"; empty until the first Play
  int32_t p_lng_max_time = 0;         // total seconds of the opened track, last refresh
  QString p_str_file_name;            // last answer of the sheet file name prompt
  float size_w = 0;                   // outer window width captured at start-up (twips)
  int32_t size_h = 0;                 // outer window height captured at start-up (twips)
  int16_t p_int_vol_time_count = 0;   // fade tick counter
  int16_t p_int_vol_target = 0;       // fade target volume
  int16_t p_int_fadeout_stop_flag = 0;  // fade end action (FadeEnd)
  int16_t p_int_direct_fade = 0;      // 1: the next fade_start is a direct cut
};
