#pragma once
// Volume editing: a slot's volume text brought into effect, the step buttons, the group
// volume copy and the group volume lock.

struct PlayerContext;

// The volume text logic of slot i: only for the current slot and while not paused; an
// accepted volume (0..100) is ramped in, one outside is wiped from the box.
void vol_apply(PlayerContext& ctx, int i);

// Btn_Vol(0) one up, Btn_Vol(1) one down: the text is rewritten and the library set at once.
void volume_step(PlayerContext& ctx, int index);

// txtGroupVol(r) lost the focus: its text goes into the volume box of every listed slot.
void group_vol_copy(PlayerContext& ctx, int r);

// chk_group_vol clicked: checked disables the 38 group volume boxes, unchecked enables them.
void group_vol_lock(PlayerContext& ctx);
