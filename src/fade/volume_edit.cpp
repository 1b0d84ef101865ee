#include "fade/volume_edit.h"

#include <algorithm>
#include <climits>

#include "fade/fade_engine.h"
#include "model/list_text.h"
#include "model/number_text.h"
#include "playback/player_context.h"

void vol_apply(PlayerContext& ctx, int i) {
  if (ctx.controls.paused()) return;
  const int current = ctx.state.p_int_current_music;
  if (!slot_index_valid(current) || i != current) return;
  const QString& text = ctx.sheet.slot(current).vol;
  if (text.isEmpty()) return;
  const auto v = numtext::to_volume(text);
  if (!v) return;
  if (*v < 0 || *v > 100) {
    ctx.sheet.set_vol(current, QString());  // the nested run stops at the empty text
    return;
  }
  fade_arm(ctx, static_cast<int>(*v), FADE_END_RAMP);
}

void volume_step(PlayerContext& ctx, int index) {
  if (index != 0 && index != 1) return;
  const int current = ctx.state.p_int_current_music;
  if (!slot_index_valid(current)) return;
  const QString text = ctx.sheet.slot(current).vol;
  if (text.isEmpty()) return;
  const auto v = numtext::to_volume(text);
  if (!v) return;
  // The new text is the whole number in plain digits, however large.
  if (index == 0) {
    if (*v >= 100) return;
    ctx.sheet.set_vol(current, QString::number(*v + 1, 'f', 0));  // runs vol_apply
  } else {
    if (*v <= 0) return;
    ctx.sheet.set_vol(current, QString::number(*v - 1, 'f', 0));
  }
  // vol_apply may have wiped an out-of-range value; then there is nothing to set. One it
  // left (while paused) goes to the library, held inside the int range.
  if (const auto w = numtext::to_volume(ctx.sheet.slot(current).vol)) {
    const int volume = static_cast<int>(std::clamp(*w, double(INT_MIN), double(INT_MAX)));
    ctx.library.vbmp3_setVolume(volume, volume);
  }
}

void group_vol_copy(PlayerContext& ctx, int r) {
  const GroupRow& row = ctx.sheet.row(r);
  const QString group_vol = row.group_vol;
  const QString list = row.list_text;
  if (group_vol.isEmpty() || list.isEmpty()) return;
  const int16_t n = list_count_get(list);
  for (int k = 1; k <= n; ++k) {
    const int index = list_item_get(list, static_cast<int16_t>(k), ctx.state) - 1;
    if (!slot_index_valid(index)) continue;  // an entry that names no slot has no box
    ctx.sheet.set_vol(index, group_vol);     // runs vol_apply(index)
  }
}

void group_vol_lock(PlayerContext& ctx) {
  const bool locked = ctx.controls.chk_group_vol() == 1;
  for (int r = 0; r < kGroupRows; ++r) ctx.controls.set_group_vol_enabled(r, !locked);
}
