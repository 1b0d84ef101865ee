#pragma once
// A group row's list: comma-separated 1-based slot numbers, an entry possibly ending in
// "d" (a direct cut for the next fade). The text is scanned afresh on every read.

#include <QString>
#include <cstdint>

struct PlayerState;

// Number of entries: one more than the number of commas (the empty text counts 1).
int16_t list_count_get(const QString& text);

// The number written in entry n (1-based), or 0 when there is no entry n, the text is
// empty, or the entry is not a number in the 16-bit range. An entry whose last character is
// a lower-case "d" sets state.p_int_direct_fade to 1 before it is converted.
int16_t list_item_get(const QString& text, int16_t n, PlayerState& state);
