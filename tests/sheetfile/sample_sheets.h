#pragma once
// Sheets shared by the sheet file tests and the fuzz driver's seeds.

#include <QByteArray>
#include <QString>

#include "model/controls.h"
#include "model/player_state.h"
#include "model/selection.h"
#include "model/sheet.h"

// The sheet as the program starts: order texts 1..38, everything else empty.
inline void fill_start_up_sheet(Sheet& sheet) {
  PlayerState state;
  Controls controls;
  start_up_sheet(state, sheet, controls);
}

// The file a start-up sheet gives, written out by hand: a mark 0 and the quoted row
// number for each row, "" everywhere else, CR LF after every line.
inline QByteArray start_up_file_bytes() {
  QByteArray bytes;
  for (int i = 0; i < kMusicSlots; ++i) {
    if (i < kGroupRows) {
      bytes += "0\r\n\"" + QByteArray::number(i + 1) + "\"\r\n\"\"\r\n\"\"\r\n\"\"\r\n";
    }
    bytes += "\"\"\r\n\"\"\r\n";
  }
  bytes += "\"\"\r\n";
  return bytes;
}

// A sheet that exercises the format: Japanese names, half-width katakana, characters
// whose second byte is 0x5C ("表", "ソ"), commas, double quotes, blanks, marks 1 and 2,
// the user-defined area, and a base path.
inline void fill_rich_sheet(Sheet& sheet) {
  fill_start_up_sheet(sheet);
  sheet.set_mark(0, 1);
  sheet.set_group_name(0, QStringLiteral("開会式"));
  sheet.set_list_text(0, QStringLiteral("1,2,3d"));
  sheet.set_group_vol(0, QStringLiteral("80"));
  sheet.set_mark(1, 2);
  sheet.set_order_text(1, QStringLiteral("２番"));
  sheet.set_group_name(1, QStringLiteral("ﾊﾝｶｸ ﾘﾐｯｸｽ"));
  sheet.set_list_text(1, QStringLiteral("4, 5 ,6"));
  sheet.set_group_vol(1, QStringLiteral(" 50 "));
  sheet.set_group_name(5, QStringLiteral("say \"hi\""));
  sheet.set_list_text(5, QStringLiteral("\"quoted\",\"list\""));
  sheet.set_group_name(10, QStringLiteral("～①－∥￢―"));
  sheet.set_order_text(37, QString());
  sheet.set_group_name(37, QStringLiteral("最後, last"));
  sheet.set_file_name(0, QStringLiteral("C:\\音楽\\表示ソフト.mp3"));
  sheet.set_vol(0, QStringLiteral("70"));
  sheet.set_file_name(37, QStringLiteral("a\"b,c\"d"));
  sheet.set_file_name(38, QStringLiteral("  leading and trailing  "));
  sheet.set_vol(40, QStringLiteral("\""));
  sheet.set_file_name(41, QStringLiteral("\"\""));
  sheet.set_file_name(42, QStringLiteral(" \"x\""));
  sheet.set_file_name(43, QStringLiteral(","));
  sheet.set_file_name(44, QString(QChar(0xE000)) + QStringLiteral("外字"));
  sheet.set_file_name(75, QStringLiteral("最終曲"));
  sheet.set_vol(75, QStringLiteral("100"));
  sheet.set_base_path(QStringLiteral("D:\\ｻｳﾝﾄﾞ\\表"));
}
