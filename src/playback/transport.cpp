#include "playback/transport.h"

#include <algorithm>

#include "fade/fade_engine.h"
#include "model/list_text.h"
#include "model/number_text.h"
#include "model/selection.h"
#include "playback/player_context.h"
#include "playback/track_start.h"
#include "status/status_display.h"

namespace {
constexpr int kLastRow = kGroupRows - 1;

const QString& current_list(PlayerContext& ctx) {
  return ctx.sheet.row(ctx.state.p_int_current_group).list_text;
}

// Entry p_int_current_num + 1 of the current row's list.
int current_entry(PlayerContext& ctx) {
  return list_item_get(current_list(ctx), static_cast<int16_t>(ctx.state.p_int_current_num + 1),
                       ctx.state);
}

void set_six_buttons(Controls& controls, bool on) {
  for (TransportButton b : {TransportButton::Btn_next, TransportButton::Btn_pre,
                            TransportButton::Btn_fadein, TransportButton::Btn_fadeout,
                            TransportButton::Btn_next_g, TransportButton::Btn_pre_g})
    controls.set_transport_enabled(b, on);
}

// The row after the current one, coming round to it, that has both a name and a list;
// -1 when there is none.
int next_usable_row(PlayerContext& ctx) {
  int r = ctx.state.p_int_current_group;
  for (int step = 0; step < kGroupRows; ++step) {
    r = r + 1 > kLastRow ? 0 : r + 1;
    const GroupRow& row = ctx.sheet.row(r);
    if (!row.name.isEmpty() && !row.list_text.isEmpty()) return r;
  }
  return -1;
}

bool playing(PlayerContext& ctx) {
  int32_t position = 0;
  return ctx.library.vbmp3_getState(position) != 0;
}
}  // namespace

void play(PlayerContext& ctx) {
  if (ctx.controls.pause_caption() == kResumeCaption) {
    pause_resume(ctx);
    return;
  }
  if (ctx.controls.fadeout_mode_on() && playing(ctx))
    fade_start(ctx, FADE_END_PLAY_SELECT);
  else
    play_select(ctx);
}

void play_select(PlayerContext& ctx) {
  PlayerState& st = ctx.state;
  if (st.select_mode == kModeMusic) {
    st.p_int_current_num = 0;
    st.p_str_play_mode = kModeMusic;
    play_start(ctx);
  } else if (st.select_mode == kModeGroup) {
    st.p_int_current_num = 0;
    const int entry = list_item_get(current_list(ctx), 1, st);
    st.p_str_play_mode = kModeGroup;
    play_start_entry(ctx, entry);
  }
}

void stop(PlayerContext& ctx) {
  ctx.timer1.stop();
  ctx.timer2.stop();
  if (ctx.controls.fadeout_mode_on())
    fade_start(ctx, FADE_END_STOP);
  else
    ctx.library.vbmp3_stop();
}

void fade_out(PlayerContext& ctx) { fade_start(ctx, FADE_END_STOP); }

void next_track(PlayerContext& ctx) {
  if (ctx.controls.fadeout_mode_on())
    fade_start(ctx, FADE_END_NEXT_MUSIC);
  else
    music_next(ctx);
}

void music_next(PlayerContext& ctx) {
  PlayerState& st = ctx.state;
  if (st.p_str_play_mode == kModeMusic) {
    int n = st.p_int_current_music + 1;
    if (n > st.p_int_max) n = 0;
    if (ctx.sheet.slot(n).file_name.isEmpty()) n = 0;
    select_slot(static_cast<int16_t>(n), st, ctx.controls);
    play_start(ctx);
  } else if (st.p_str_play_mode == kModeGroup) {
    st.p_int_current_num = static_cast<int16_t>(st.p_int_current_num + 1);
    // Wrapped only on equality: a position already past the end finds no slot.
    if (list_count_get(current_list(ctx)) == st.p_int_current_num) st.p_int_current_num = 0;
    play_start_entry(ctx, current_entry(ctx));
  } else {
    play_start(ctx);
  }
}

void previous_track(PlayerContext& ctx) {
  PlayerState& st = ctx.state;
  if (st.p_str_play_mode == kModeMusic) {
    int s = st.p_int_current_music - 1;
    if (s < 0) s = st.p_int_max;
    int pick = s;
    for (int i = s; i >= 0; --i) {
      if (!ctx.sheet.slot(i).file_name.isEmpty()) {
        pick = i;
        break;
      }
    }
    select_slot(static_cast<int16_t>(pick), st, ctx.controls);
    play_start(ctx);
  } else if (st.p_str_play_mode == kModeGroup) {
    st.p_int_current_num = static_cast<int16_t>(st.p_int_current_num - 1);
    if (st.p_int_current_num < 0)
      st.p_int_current_num = static_cast<int16_t>(list_count_get(current_list(ctx)) - 1);
    play_start_entry(ctx, current_entry(ctx));
  }
}

void next_group(PlayerContext& ctx) {
  // With no row to go to, nothing fades either: the track plays on as it was.
  if (next_usable_row(ctx) < 0) return;
  if (ctx.controls.fadeout_mode_on())
    fade_start(ctx, FADE_END_NEXT_GROUP);
  else
    group_next(ctx);
}

void group_next(PlayerContext& ctx) {
  const int r = next_usable_row(ctx);
  if (r < 0) return;
  select_group(static_cast<int16_t>(r), ctx.state, ctx.controls);
  play(ctx);
}

void previous_group(PlayerContext& ctx) {
  int s = ctx.state.p_int_current_group - 1;
  if (s < 0) s = kLastRow;
  int pick = s;
  for (int r = s; r >= 0; --r) {
    if (!ctx.sheet.row(r).name.isEmpty()) {
      pick = r;
      break;
    }
  }
  select_group(static_cast<int16_t>(pick), ctx.state, ctx.controls);
  play(ctx);
}

void pause_resume(PlayerContext& ctx) {
  const QString caption = ctx.controls.pause_caption();
  if (caption == kPauseCaption) {
    set_six_buttons(ctx.controls, false);
    if (ctx.controls.fadeout_mode_on())
      fade_arm(ctx, 0, FADE_END_PAUSE);
    else
      ctx.library.vbmp3_pause();
    ctx.controls.set_pause_caption(kResumeCaption);
  } else if (caption == kResumeCaption) {
    set_six_buttons(ctx.controls, true);
    if (ctx.controls.fadeout_mode_on()) {
      // The ramp aims at the slot's volume; without a usable one, at the volume the
      // library had before this resume silenced it.
      int32_t left = 0;
      int32_t right = 0;
      ctx.library.vbmp3_getVolume(left, right);
      int target = left;
      const int16_t current = ctx.state.p_int_current_music;
      if (slot_index_valid(current)) {
        // The target field is 16 bits wide; a larger number is held at its end.
        if (const auto v = numtext::to_volume(ctx.sheet.slot(current).vol))
          target = static_cast<int>(std::clamp(*v, -32768.0, 32767.0));
      }
      ctx.library.vbmp3_setVolume(0, 0);
      fade_set(ctx, target, FADE_END_RAMP);
      ctx.library.vbmp3_restart();
      ctx.timer3.start();
    } else {
      ctx.library.vbmp3_restart();
    }
    ctx.controls.set_pause_caption(kPauseCaption);
  }
}

void automatic_advance(PlayerContext& ctx) {
  if (position_display(ctx) != 0) return;  // playing or held: a held track never advances
  if (ctx.state.p_str_play_mode == kModeMusic || ctx.state.p_str_play_mode == kModeGroup) {
    // Only this start follows the last frames of the track that ended; the operator's cut them.
    ctx.library.open_follows_end();
    music_next(ctx);
  }
}

void window_close(PlayerContext& ctx) {
  stop(ctx);
  ctx.library.vbmp3_free();
  // The timers end with the window: a fade that Stop has armed never runs.
  ctx.timer1.stop();
  ctx.timer2.stop();
  ctx.timer3.stop();
}
