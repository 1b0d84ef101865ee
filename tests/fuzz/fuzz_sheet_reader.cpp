// Fuzz target for the sheet file reader. For any bytes:
// - a refused file changes no field and announces no change;
// - an accepted file gives a sheet whose saved bytes read back to the same values and
//   save again to the same bytes; saving it fails only for a text holding a CR, which
//   the reader lets through but the writer refuses.
// Built as a libFuzzer binary with clang (scripts/fuzz.sh) and, everywhere, into the plain
// driver that the tests run over seeds and mutations.

#include <QByteArrayView>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_target.h"
#include "sample_sheets.h"
#include "sheetfile/sheet_format.h"

namespace {

QByteArray saved_bytes(const Sheet& sheet) {
  return sheetfile::compose(sheetfile::sheet_values(sheet)).bytes;
}

}  // namespace

namespace fuzz {

const char* target_name() { return "sheet file reader"; }

QList<QByteArray> seeds() {
  Sheet start;
  fill_start_up_sheet(start);
  Sheet rich;
  fill_rich_sheet(rich);
  const QByteArray plain = saved_bytes(start);
  QByteArray lf_only = saved_bytes(rich);
  lf_only.replace("\r\n", "\n");
  return {plain, saved_bytes(rich), lf_only, plain.left(plain.size() / 2), QByteArray(),
          plain + "extra line\r\n"};
}

// Quotes, commas, line ends, blanks, mark digits, and lead bytes and invalid bytes of code
// page 932.
QByteArray interesting_bytes() {
  static constexpr char bytes[] = {'"', ',', '\r', '\n', ' ', '\t', '0', '1', '2', '3', 'x',
                                   '\0', '\x81', '\x82', '\x5c', '\x80', '\xa0', '\xfc',
                                   '\xfd', '\xd8', '\xf0'};
  return QByteArray(bytes, sizeof bytes);
}

}  // namespace fuzz

using fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Sheet sheet;
  fill_rich_sheet(sheet);
  const QStringList before = sheetfile::sheet_values(sheet);
  int changes = 0;
  QObject::connect(&sheet, &Sheet::field_changed, [&changes] { ++changes; });

  const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const QString error = sheetfile::load(sheet, bytes);
  const QStringList after = sheetfile::sheet_values(sheet);
  if (!error.isEmpty()) {
    if (changes != 0 || after != before) fail("a refused file changed the sheet");
    return 0;
  }
  for (int r = 0; r < kGroupRows; ++r) {
    if (sheet.row(r).mark < 0 || sheet.row(r).mark > 2) fail("a mark outside 0..2");
  }
  const sheetfile::Composed saved = sheetfile::compose(after);
  if (!saved.error.isEmpty()) {
    const bool has_cr = std::any_of(after.begin(), after.end(),
                                    [](const QString& v) { return v.contains(u'\r'); });
    if (!has_cr) fail("a loaded sheet cannot be saved");
    return 0;
  }
  const sheetfile::Parsed again = sheetfile::parse(saved.bytes);
  if (!again.error.isEmpty() || again.values != after) fail("saved values read back changed");
  if (sheetfile::compose(again.values).bytes != saved.bytes) fail("a second save differs");
  return 0;
}
