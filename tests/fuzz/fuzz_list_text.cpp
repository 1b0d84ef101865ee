// Fuzz target for a group row's list text. For any text:
// - list_count_get is one more than the number of commas;
// - list_item_get(n) gives, for each entry n, the entry's number as a 16-bit list entry
//   reads it (0 when it does not convert), with a trailing "d" setting the direct-cut
//   flag and nothing else doing so; for n outside the entries it gives 0 and leaves the
//   flag alone. The entries are found here by splitting the text, not by the scan.

#include <QString>
#include <QStringList>

#include "fuzz_target.h"
#include "model/list_text.h"
#include "model/number_text.h"
#include "model/player_state.h"

namespace fuzz {
const char* target_name() { return "list text"; }

QList<QByteArray> seeds() {
  QList<QByteArray> out;
  for (const char* t : {"", "1", "3,1", "2,5", "5d,1", "1,2,3,4,5,6", ",", ",,", "76", "-2", "abc", "3d",
                        " 4 ", "4.5,2.5d", "1d,dd,d", "+7, -0.5 ,.5", "32767,32768,-32768,-32769",
                        "1,,2", "9999999999999999999999"})
    out << QByteArray(1, '\0') + QByteArray(t);  // UTF-8
  out << QByteArray("\x01") + QByteArray(reinterpret_cast<const char*>(u"１,２d"), 8);  // UTF-16
  return out;
}

QByteArray interesting_bytes() { return QByteArrayLiteral(",d0123456789.+- \t\x01\xef\xbc\x91\x00"); }
}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = fuzz::text_of(data, size);
  if (text.size() > 30000) return 0;  // a count beyond 16 bits wraps, as the counter does

  const QStringList entries = text.split(u',');
  const int16_t count = list_count_get(text);
  if (count != entries.size()) fuzz::fail("the count is not the number of commas plus one");

  // Every entry, and a few numbers on either side.
  const int last = std::min<int>(count, 200);
  for (int n = -1; n <= last + 1; ++n) {
    PlayerState state;
    const int16_t item = list_item_get(text, static_cast<int16_t>(n), state);
    if (n < 1 || n > count || text.isEmpty()) {
      if (item != 0) fuzz::fail("an entry that does not exist gave a number");
      if (state.p_int_direct_fade != 0) fuzz::fail("an entry that does not exist set the flag");
      continue;
    }
    QString entry = entries[n - 1];
    const bool direct = entry.endsWith(u'd');
    if (direct) entry.chop(1);
    if (state.p_int_direct_fade != (direct ? 1 : 0)) fuzz::fail("the direct-cut flag is wrong");
    if (item != numtext::to_int16(entry).value_or(0)) fuzz::fail("an entry read as the wrong number");
  }
  // Entry 1 of a text holding no comma is the whole text.
  if (!text.contains(u',') && !text.isEmpty()) {
    PlayerState state;
    const int16_t whole = list_item_get(text, 1, state);
    QString body = text;
    if (body.endsWith(u'd')) body.chop(1);
    if (whole != numtext::to_int16(body).value_or(0)) fuzz::fail("a single entry read wrong");
  }
  return 0;
}
