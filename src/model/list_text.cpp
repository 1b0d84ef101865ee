#include "model/list_text.h"

#include "model/number_text.h"
#include "model/player_state.h"

int16_t list_count_get(const QString& text) {
  // The count wraps like the 16-bit counter it is, for a list of 32767 commas or more,
  // which only a hand-edited sheet brings.
  return static_cast<int16_t>(1 + text.count(u','));
}

int16_t list_item_get(const QString& text, int16_t n, PlayerState& state) {
  if (text.isEmpty() || n < 1) return 0;

  qsizetype start = 0;
  for (int i = 1; i < n; ++i) {
    const qsizetype comma = text.indexOf(u',', start);
    if (comma < 0) return 0;
    start = comma + 1;
  }
  qsizetype stop = text.indexOf(u',', start);
  if (stop < 0) stop = text.size();

  QString entry = text.mid(start, stop - start);
  if (entry.endsWith(u'd')) {
    state.p_int_direct_fade = 1;
    entry.chop(1);
  }
  return numtext::to_int16(entry).value_or(0);
}
