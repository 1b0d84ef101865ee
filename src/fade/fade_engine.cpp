/*
 * Moves the library volume towards a target in timer ticks, then runs an end action. Starting or
 * arming a fade only stores target, tick count and end action in the shared player state and
 * starts Timer3; fade_tick() does the work from there. Each tick reads the volume back from the
 * library, so a step builds on what the last one left.
 */
#include "fade/fade_engine.h"

#include <algorithm>
#include <cmath>

#include "playback/player_context.h"
#include "playback/transport.h"
#include "status/status_display.h"

namespace {
constexpr int16_t kLastTick = 20;
constexpr int16_t kDirectCutCount = 50;

void run_end_action(PlayerContext& ctx, int16_t end) {
  switch (end) {
    case FADE_END_PAUSE:
      ctx.library.vbmp3_pause();
      break;
    case FADE_END_STOP:
      ctx.controls.set_music_sec(QStringLiteral("■"));
      ctx.library.vbmp3_stop();
      break;
    case FADE_END_NEXT_GROUP:
      group_next(ctx);
      break;
    case FADE_END_NEXT_MUSIC:
      music_next(ctx);
      break;
    case FADE_END_PLAY_SELECT:
      play_select(ctx);
      break;
    // A plain ramp, like an unknown value, ends with no action.
    case FADE_END_RAMP:
    default:
      break;
  }
}
}  // namespace

void fade_start(PlayerContext& ctx, int16_t end) {
  PlayerState& st = ctx.state;
  ctx.timer1.stop();
  ctx.timer2.stop();
  if (st.p_int_direct_fade == 1) {
    int32_t left = 0;
    int32_t right = 0;
    ctx.library.vbmp3_getVolume(left, right);
    st.p_int_vol_target = static_cast<int16_t>(std::clamp<int32_t>(left, INT16_MIN, INT16_MAX));
    // The first tick makes this 51, past kLastTick, so the end action runs at once. With the
    // target equal to the current volume the step is zero and the level stays as it is.
    st.p_int_vol_time_count = kDirectCutCount;
    st.p_int_direct_fade = 0;
  } else {
    st.p_int_vol_target = 0;
    st.p_int_vol_time_count = 0;
  }
  st.p_int_fadeout_stop_flag = end;
  ctx.timer3.start();
}

void fade_set(PlayerContext& ctx, int target, int16_t end) {
  ctx.state.p_int_vol_target = static_cast<int16_t>(std::clamp(target, INT16_MIN, INT16_MAX));
  ctx.state.p_int_vol_time_count = 0;
  ctx.state.p_int_fadeout_stop_flag = end;
}

void fade_arm(PlayerContext& ctx, int target, int16_t end) {
  fade_set(ctx, target, end);
  ctx.timer3.start();
}

// Tick c takes c/50 of the distance still left, so the steps speed up: from 100 towards 0, tick 1
// gives 98, tick 2 gives 95 (3.92 floored to 3) and tick 3 gives 90.
FadeStep fade_step(int32_t left, int16_t target, int16_t c) {
  if (c == kLastTick) {
    // One above the target, as the fade has always ended; nothing for 0 and from 100 up.
    if (target < 100 && target != 0) return {true, target + 1};
    return {false, 0};
  }
  // Double precision in this order, as the tables of the fade are computed.
  const double q = static_cast<double>(c) / 50.0;
  const double p = (static_cast<double>(left) - static_cast<double>(target)) * q;
  // Floor rounds a rise up to a whole step: from 50 towards 60, -0.2 becomes -1 and the volume 51.
  const double s = std::floor(p);
  return {true, static_cast<int32_t>(static_cast<double>(left) - s)};
}

void fade_tick(PlayerContext& ctx) {
  PlayerState& st = ctx.state;
  int32_t left = 0;
  int32_t right = 0;
  ctx.library.vbmp3_getVolume(left, right);
  // Counted before the step, so a timed fade sees ticks 1 to 20.
  st.p_int_vol_time_count = static_cast<int16_t>(st.p_int_vol_time_count + 1);
  const FadeStep step = fade_step(left, st.p_int_vol_target, st.p_int_vol_time_count);
  // The left level drives both channels; a differing right level is overwritten.
  if (step.set) ctx.library.vbmp3_setVolume(step.volume, step.volume);
  status_refresh(ctx);
  if (st.p_int_vol_time_count >= kLastTick) {
    ctx.timer3.stop();  // before the action, which may arm a new ramp or show a box
    run_end_action(ctx, st.p_int_fadeout_stop_flag);
  }
}
