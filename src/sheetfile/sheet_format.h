#pragma once
// The sheet file: 343 lines in code page 932, each ending in CR LF, one value a line.
// A mark is written as its bare digit, every text between double quotes and unchanged.
// The order of the values lives only in sheet_file_places(), which both the reader and
// the writer walk.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <array>

#include "model/sheet.h"

namespace sheetfile {

inline constexpr int kLines = 343;

struct Place {
  SheetField field;
  int index;
};

// For i = 0..75: row i's mark, order text, name, list text and group volume (while i is
// at most 37), then slot i's file name and volume; last the base path.
const std::array<Place, kLines>& sheet_file_places();

// How the operator knows a place: "曲5のファイル名", "グループ3の名前", "基本パス".
QString place_name(const Place& place);

// The sheet's 343 values in file order, marks as their digits.
QStringList sheet_values(const Sheet& sheet);

// The file's bytes for 343 values in file order. On failure (a text holding a line
// break or a character that code page 932 lacks) the bytes are empty and error names
// the place and the character.
struct Composed {
  QByteArray bytes;
  QString error;  // empty on success
};
Composed compose(const QStringList& values);

// Why text cannot be stored at place in a sheet file: "曲1のファイル名の文字 U+301C「〜」は
// Shift_JIS で保存できません" for its first character that code page 932 lacks; empty
// when every character can be stored. (Line breaks, which cannot be typed, are not
// looked at.)
QString unstorable(const Place& place, QStringView text);

// The 343 values of a file's bytes, checked: each mark is 0, 1 or 2, every line up to
// the 343rd is valid code page 932. What follows the 343rd line is not read.
//
// What a hand-edited file may hold: a line may end in LF alone, or in more than one CR
// before its LF; the last line may lack its line end; blanks (spaces, tabs) before and
// after a value are ignored. A text that begins with a double quote is everything
// between the first and the last double quote of its line (with no second quote, the
// rest of the line); anything else is the text up to the first comma or the end of the
// line, without blanks around it. A mark is unquoted decimal digits up to the first comma.
struct Parsed {
  QStringList values;  // kLines values on success, empty on failure
  QString error;       // empty on success
};
Parsed parse(QByteArrayView bytes);

// Sets the values, in file order, through the sheet's setters; values came from parse().
void apply(Sheet& sheet, const QStringList& values);

// parse() and, only when every value is good, apply(): the sheet is either loaded whole
// or left untouched. Returns the failure's description, empty on success.
QString load(Sheet& sheet, QByteArrayView bytes);

}  // namespace sheetfile
