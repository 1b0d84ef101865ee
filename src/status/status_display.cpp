/*
 * Carries values between the playback library and the window's controls. status_refresh() turns
 * library counts into the bar, the volume label and the stored total time, which
 * position_display() then puts behind the current second. seek() does the bar's calculation in
 * reverse. list_duration_tip() opens a list's files one after another to add up their lengths, so
 * it runs just while the library's state is 0.
 */
#include "status/status_display.h"

#include "model/list_text.h"
#include "model/number_text.h"
#include "playback/player_context.h"
#include "playback/track_start.h"

int32_t position_display(PlayerContext& ctx) {
  int32_t position = 0;
  // The call returns the state and fills position as well.
  const int32_t state = ctx.library.vbmp3_getState(position);
  // Whole seconds as the library gives them: no 16-bit limit on long files.
  ctx.controls.set_music_sec(QString::number(position) + u'/' +
                             QString::number(ctx.state.p_lng_max_time) + QStringLiteral("(sec)"));
  // Replaces the text set just above: 65/200(sec) gives way to the stop sign in state 0.
  if (state == 0) ctx.controls.set_music_sec(QStringLiteral("■"));
  return state;
}

void status_refresh(PlayerContext& ctx) {
  const int32_t total_sec = ctx.library.vbmp3_getWinampTotalSec();
  const int32_t total_samples = ctx.library.vbmp3_getTotalSamples();
  const int32_t played = ctx.library.vbmp3_getPlaySamples();
  // Without a sample count there is nothing to divide by, and the bar stays where it was.
  if (total_samples > 0) {
    const double maximum = ctx.controls.scroll_maximum();
    // Worked out in double, so large sample counts cannot overflow. With a maximum of 100, 110250
    // of 441000 samples put the bar at 25.
    double v = numtext::round_half_even(maximum / total_samples * played);
    if (v > maximum) v = maximum;
    if (v < 0) v = 0;  // a negative count from the library shows the bar at its start
    ctx.controls.set_scroll_value(static_cast<int>(v));
  }
  int32_t left = 0;
  int32_t right = 0;
  ctx.library.vbmp3_getVolume(left, right);
  // The mean of both channels: 100 and 75 show 87.5.
  ctx.controls.set_vol_current(numtext::number_text((double(left) + double(right)) / 2.0));
  ctx.state.p_lng_max_time = total_sec;
}

void seek(PlayerContext& ctx) {
  const int32_t total_samples = ctx.library.vbmp3_getTotalSamples();
  const double p = numtext::round_half_even(double(ctx.controls.scroll_value()) /
                                            ctx.controls.scroll_maximum() * total_samples);
  ctx.library.vbmp3_setPlaySamples(static_cast<int32_t>(p));
}

void list_duration_tip(PlayerContext& ctx, int r) {
  int32_t position = 0;
  // Measuring opens files through the same library that plays, which would disturb a current
  // track.
  if (ctx.library.vbmp3_getState(position) != 0) {
    message_box(ctx, QStringLiteral("再生中です"));
    return;
  }
  ctx.dialogs.set_busy(true);
  const QString list = ctx.sheet.row(r).list_text;
  const int16_t n = list_count_get(list);
  int64_t sum = 0;
  // List positions count from 1, and music_open() gets the entry less one.
  for (int k = 1; k <= n; ++k) {
    const int entry = list_item_get(list, static_cast<int16_t>(k), ctx.state);
    // Only a file that opened counts; the library's total would otherwise be the length of
    // whatever file it still holds.
    if (music_open(ctx, entry - 1) == 0) sum += ctx.library.vbmp3_getWinampTotalSec();
  }
  ctx.dialogs.set_busy(false);
  // Minutes run past 60 and seconds have no leading zero: 3725 seconds become 62分5.
  ctx.controls.set_list_tooltip(r, QString::number(sum / 60) + QStringLiteral("分") +
                                       QString::number(sum % 60));
}
