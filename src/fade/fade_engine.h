#pragma once
// The fade engine: a fade or ramp of the library volume over 20 ticks of Timer3 (or a
// direct cut after one tick), ending in one of the end actions of FadeEnd.

#include <cstdint>

#include "model/player_state.h"

struct PlayerContext;

// A fade-out to 0 (a direct cut when p_int_direct_fade is 1, which it then clears) that
// ends with end. Switches Timer1 and Timer2 off and Timer3 on; checks nothing else.
void fade_start(PlayerContext& ctx, int16_t end);

// Direct arming of a timed fade towards target: leaves Timer1, Timer2 and the direct-cut
// flag alone. fade_set only sets the fields; fade_arm also switches Timer3 on.
void fade_set(PlayerContext& ctx, int target, int16_t end);
void fade_arm(PlayerContext& ctx, int target, int16_t end);

// One tick of Timer3: one volume step, the status refresh, and on the last tick Timer3
// off and then the end action.
void fade_tick(PlayerContext& ctx);

// The volume that tick c sets when the library stands at left, for a fade towards target;
// nothing on the last tick (c == 20) when the target is 0 or 100 and above.
struct FadeStep {
  bool set;
  int32_t volume;
};
FadeStep fade_step(int32_t left, int16_t target, int16_t c);
