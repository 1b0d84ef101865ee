/*
 * Turns the sheet into the bytes of its file and back, with one table of places giving the line
 * order for both directions. Saving goes from sheet_values() to compose(), which encodes value by
 * value and stops at the first text it cannot store. Loading goes from load() through parse(),
 * which checks the whole text before apply() makes the first change to the sheet. Failures travel
 * as Japanese messages, and an empty message means success.
 */
#include "sheetfile/sheet_format.h"

#include "sheetfile/cp932.h"

namespace sheetfile {
namespace {

// The counts must add up to kLines, since places[k++] has no bounds check: 38 rows of 5 values, 76
// slots of 2 and the base path make 190 + 152 + 1 = 343. While rows last, each i takes 7 lines, so
// slot 38 starts at index 38 * 7 = 266 and the base path is at 342. Changing the order here
// changes the file format for reading and writing alike.
std::array<Place, kLines> make_places() {
  std::array<Place, kLines> places{};
  int k = 0;
  for (int i = 0; i < kMusicSlots; ++i) {
    if (i < kGroupRows) {
      for (SheetField f : {SheetField::Mark, SheetField::OrderText, SheetField::GroupName,
                           SheetField::ListText, SheetField::GroupVol}) {
        places[k++] = {f, i};
      }
    }
    places[k++] = {SheetField::FileName, i};
    places[k++] = {SheetField::Vol, i};
  }
  places[k++] = {SheetField::BasePath, 0};
  return places;
}

bool is_blank(QChar c) { return c == u' ' || c == u'\t'; }

QStringView trimmed_blanks(QStringView s) {
  qsizetype b = 0;
  qsizetype e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.mid(b, e - b);
}

QStringView unquoted(QStringView line) {
  const qsizetype comma = line.indexOf(u',');
  return trimmed_blanks(comma < 0 ? line : line.left(comma));
}

// Searching for the last quote lets a text contain quotes and commas without escapes: "a"b,c"
// gives a"b,c. Blanks inside the quotes stay, because trimming happens before the quotes are taken
// off. An empty pair of quotes has its last quote at 1 and gives an empty text.
QString text_value(QStringView line) {
  const QStringView rest = trimmed_blanks(line);
  if (!rest.startsWith(u'"')) return unquoted(line).toString();
  const qsizetype last = rest.lastIndexOf(u'"');
  // The opening quote is the only one, so there is no end to cut at.
  if (last == 0) return rest.mid(1).toString();
  return rest.mid(1, last - 1).toString();
}

// 0, 1 or 2 from a mark line; -1 when the line holds anything else.
int mark_value(QStringView line) {
  const QStringView digits = unquoted(line);
  if (digits.isEmpty()) return -1;
  int value = 0;
  for (QChar c : digits) {
    if (c < u'0' || c > u'9') return -1;
    value = value * 10 + (c.unicode() - u'0');
    // Tested after each digit, so a long run of digits cannot overflow value. "02" passes as 2,
    // while "12" stops at its second digit.
    if (value > 2) return -1;
  }
  return value;
}

QString line_number_text(int k) { return QStringLiteral("%1行目").arg(k + 1); }

Parsed failure(QString error) { return {{}, std::move(error)}; }

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold the reference.
const std::array<Place, kLines>& sheet_file_places() {
  static const std::array<Place, kLines> places = make_places();
  return places;
}

QString place_name(const Place& p) {
  // Indexes count from 0 in the table and from 1 for the operator.
  const int n = p.index + 1;
  switch (p.field) {
    case SheetField::Mark: return QStringLiteral("グループ%1のチェック").arg(n);
    case SheetField::OrderText: return QStringLiteral("グループ%1の順番").arg(n);
    case SheetField::GroupName: return QStringLiteral("グループ%1の名前").arg(n);
    case SheetField::ListText: return QStringLiteral("グループ%1のリスト").arg(n);
    case SheetField::GroupVol: return QStringLiteral("グループ%1の音量").arg(n);
    case SheetField::FileName: return QStringLiteral("曲%1のファイル名").arg(n);
    case SheetField::Vol: return QStringLiteral("曲%1の音量").arg(n);
    case SheetField::BasePath: return QStringLiteral("基本パス");
  }
  return {};
}

QStringList sheet_values(const Sheet& sheet) {
  QStringList values;
  values.reserve(kLines);
  for (const Place& p : sheet_file_places()) values << sheet.text(p.field, p.index);
  return values;
}

QString unstorable(const Place& place, QStringView text) {
  const std::optional<char32_t> c = cp932::first_unencodable(text);
  if (!c) return {};
  const QString code = QString::number(uint(*c), 16).toUpper().rightJustified(4, u'0');
  // Control characters and lone surrogates have no readable glyph, so the message gives just their
  // code. The code is padded to four digits, as in U+00E9.
  const bool shown = *c >= 0x20 && !(*c >= 0xD800 && *c < 0xE000) && *c != 0x7F;
  const QString character = shown ? QStringLiteral("「%1」").arg(QString::fromUcs4(&*c, 1)) : QString();
  return QStringLiteral("%1の文字 U+%2%3は Shift_JIS で保存できません").arg(place_name(place), code, character);
}

Composed compose(const QStringList& values) {
  const auto& places = sheet_file_places();
  QByteArray bytes;
  bytes.reserve(4096);
  for (int k = 0; k < kLines; ++k) {
    // value(k) gives an empty text past the end of a short list, where values[k] would be out of
    // range.
    const QString& value = values.value(k);
    const bool mark = places[k].field == SheetField::Mark;
    // A line break inside a text would make two lines of it and shift the values after it to wrong
    // places.
    if (!mark && (value.contains(u'\n') || value.contains(u'\r'))) {
      return {{}, QStringLiteral("%1に改行が含まれています").arg(place_name(places[k]))};
    }
    const std::optional<QByteArray> encoded = cp932::encode(value);
    // Encoding has already failed here, so unstorable() is asked for the reason. The bytes
    // gathered so far are dropped.
    if (!encoded) return {{}, unstorable(places[k], value)};
    // Quotes inside the text are not escaped; text_value() reads up to the last one on the line.
    if (!mark) bytes += '"';
    bytes += *encoded;
    if (!mark) bytes += '"';
    bytes += "\r\n";
  }
  return {bytes, {}};
}

Parsed parse(QByteArrayView bytes) {
  // The end of the 343rd line. LF (0x0A) is never the second byte of a two-byte
  // character, so lines can be cut before decoding.
  qsizetype end = 0;
  int lines = 0;
  // A last line without LF still counts, but nothing after a final LF does: "a\nb" is two lines,
  // "a\n" one, and an empty file none.
  while (lines < kLines && end < bytes.size()) {
    const qsizetype lf = bytes.indexOf('\n', end);
    end = lf < 0 ? bytes.size() : lf + 1;
    ++lines;
  }
  if (lines < kLines) {
    return failure(QStringLiteral("%1行しかありません（%2行必要です）").arg(lines).arg(kLines));
  }
  // Cutting before decoding keeps unreadable bytes after the last needed line from failing the
  // load.
  const QByteArrayView head = bytes.first(end);
  std::optional<QString> text = cp932::decode(head);
  if (!text) {
    // Find the line for the message; only on this failure path.
    qsizetype from = 0;
    for (int k = 0; k < kLines; ++k) {
      const qsizetype lf = head.indexOf('\n', from);
      const qsizetype to = lf < 0 ? head.size() : lf;
      if (!cp932::decode(head.sliced(from, to - from))) {
        return failure(QStringLiteral("%1に Shift_JIS として読めないバイトがあります")
                           .arg(line_number_text(k)));
      }
      // This can pass the end by one when the last line has no LF, but then k is at its last value
      // and sliced() is not called again.
      from = to + 1;
    }
    return failure(QStringLiteral("Shift_JIS として読めないバイトがあります"));
  }

  const auto& places = sheet_file_places();
  QStringList values;
  values.reserve(kLines);
  qsizetype from = 0;
  for (int k = 0; k < kLines; ++k) {
    const qsizetype lf = text->indexOf(u'\n', from);
    const qsizetype to = lf < 0 ? text->size() : lf;
    QStringView line = QStringView(*text).sliced(from, to - from);
    while (line.endsWith(u'\r')) line.chop(1);
    from = to + 1;
    if (places[k].field == SheetField::Mark) {
      const int mark = mark_value(line);
      if (mark < 0) {
        return failure(QStringLiteral("%1: %2は 0、1、2 のどれかでなければなりません")
                           .arg(line_number_text(k), place_name(places[k])));
      }
      // Stored as the plain number, so a line holding 02 becomes "2".
      values << QString::number(mark);
    } else {
      values << text_value(line);
    }
  }
  return {values, {}};
}

// Needs kLines values, because values[k] is read without a check. Marks go through set_mark() as
// numbers, the other fields through set_text().
void apply(Sheet& sheet, const QStringList& values) {
  const auto& places = sheet_file_places();
  for (int k = 0; k < kLines; ++k) {
    const Place& p = places[k];
    if (p.field == SheetField::Mark) {
      sheet.set_mark(p.index, values[k].toInt());
    } else {
      sheet.set_text(p.field, p.index, values[k]);
    }
  }
}

QString load(Sheet& sheet, QByteArrayView bytes) {
  const Parsed parsed = parse(bytes);
  if (parsed.error.isEmpty()) apply(sheet, parsed.values);
  return parsed.error;
}

}  // namespace sheetfile
