// The sheet file: the code page, the 343-line format, and the load and save commands.

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <system_error>

#include "sample_sheets.h"
#include "support/full_disk.h"
#include "support/scripted_dialogs.h"
#include "sheetfile/cp932.h"
#include "sheetfile/sheet_commands.h"
#include "sheetfile/sheet_format.h"
#include "sheetfile/whole_write.h"

namespace {

// Checks the sheet file code from single characters up to the user's commands, using Qt Test. The
// lower tests call the code page, format and whole-file writing functions directly; the upper ones
// run file_load and file_save through a Fixture, whose scripted dialogs supply the answers and
// record what was shown. Sheets come from the shared sample functions, and damaged files are made
// by splitting the start-up file into lines, changing one and joining them again. Results are
// judged by message text, sheet values, change signals and the bytes left on disk. Failing cases
// also check that the old sheet or file is intact.
const QString kLoaded = QStringLiteral("正常に読み込みを終了しました");
const QString kSaved = QStringLiteral("正常に書き込みを終了しました");
const QString kBadName = QStringLiteral("正しいファイル名を指定してください");
const QString kLoadCancelled = QStringLiteral("読み込みはキャンセルされました");
const QString kSaveCancelled = QStringLiteral("書き込みはキャンセルされました");
const QString kOverwrite =
    QStringLiteral("同じファイル名が存在します\r\n上書きしても宜しいですか？");
// This and kSaveFailed end with an opening bracket: the command appends a description and the
// closing bracket. Tests therefore compare the start, the end and a piece between, or build the
// whole message from head, description and bracket.
const QString kLoadFailed = QStringLiteral("ファイルオープン、ロードに失敗しました\r\n「");
const QString kSaveFailed = QStringLiteral("ファイルオープン、セーブに失敗しました\r\n「");
const QString kTooLong = QStringLiteral("ファイル名が長すぎます");

// The platform's own text for an error, as the C library gives it.
QString platform_text(std::errc code) {
  // The expected text is fetched at run time instead of being written out, because the C library
  // may word it differently by platform and locale.
  return QString::fromLocal8Bit(std::make_error_code(code).message());
}

QByteArray read_bytes(const QString& path) {
  QFile f(path);
  // A file that can't be opened gives a marker that no saved sheet equals, so a comparison fails
  // visibly instead of mistaking a missing file for an empty one.
  if (!f.open(QIODevice::ReadOnly)) return "<missing>";
  return f.readAll();
}

bool write_bytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  // Comparing the count with bytes.size() makes a short write count as a failure; the file is
  // closed when f goes out of scope, so callers can read it at once.
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QList<QByteArray> split_lines(const QByteArray& file) {
  QList<QByteArray> lines = file.split('\n');
  // Splitting a file that ends in LF gives one empty piece after the last line end. Dropping it
  // makes the start-up file 343 lines rather than 344; a last line without its end is kept.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  for (QByteArray& l : lines) {
    // One CR at most is removed, so LF and CR LF files give the same lines while a second CR would
    // remain as content.
    if (l.endsWith('\r')) l.chop(1);
  }
  return lines;
}

QByteArray join_lines(const QList<QByteArray>& lines, const QByteArray& end = "\r\n") {
  QByteArray out;
  // The last line gets the line end too, so splitting and joining the start-up file with the
  // default end gives back its exact bytes. Passing another end builds the layout variants.
  for (const QByteArray& l : lines) out += l + end;
  return out;
}

// The start-up file with line (1-based) replaced.
QByteArray start_up_with_line(int line, const QByteArray& content) {
  QList<QByteArray> lines = split_lines(start_up_file_bytes());
  lines[line - 1] = content;
  return join_lines(lines);
}

QByteArray hex(const char* h) { return QByteArray::fromHex(h); }

// Holds what one load or save needs: a temporary folder that is deleted with the fixture, a sheet,
// the player state with the current file name, and dialogs that answer from lists. Answers must be
// queued before the command runs, which load and save_as do. Tests of saving under the current
// name call file_save themselves with true as the last argument.
struct Fixture {
  QTemporaryDir dir;
  Sheet sheet;
  PlayerState state;
  ScriptedDialogs dialogs;
  QString path(const QString& name) const { return dir.path() + QDir::separator() + name; }
  void load(const QString& name) {
    dialogs.prompt_answers << name;
    file_load(sheet, state, dialogs, dir.path());
  }
  // The answer to the overwrite question is queued whether or not the question is expected; a test
  // that cares about it checks dialogs.questions. The final false asks for a save with a name
  // prompt.
  void save_as(const QString& name, bool yes = true) {
    dialogs.prompt_answers << name;
    dialogs.question_answers << yes;
    file_save(sheet, state, dialogs, dir.path(), false);
  }
};

}  // namespace

// Qt Test runs the private slots as tests. A slot with the suffix _data fills a table first, and
// the slot of the same name without the suffix then runs once for each row, reading its columns
// with QFETCH by name. Column names and types must therefore agree between the two.
class TstSheetFile : public QObject {
  Q_OBJECT
 private slots:
  void codec_fixed_bytes_data();
  void codec_fixed_bytes();
  void codec_duplicate_codes_data();
  void codec_duplicate_codes();
  void codec_refuses_unencodable_data();
  void codec_refuses_unencodable();
  void codec_refuses_invalid_bytes_data();
  void codec_refuses_invalid_bytes();

  void places_follow_the_file_order_data();
  void places_follow_the_file_order();
  void places_cover_every_field_once();

  void start_up_save_gives_the_plain_file();
  void rich_sheet_round_trip_is_byte_exact();

  void hand_edited_text_data();
  void hand_edited_text();
  void hand_edited_mark_data();
  void hand_edited_mark();
  void hand_edited_layout_data();
  void hand_edited_layout();

  void load_failure_changes_nothing_data();
  void load_failure_changes_nothing();
  void load_sets_fields_in_file_order();

  void save_refuses_what_cannot_be_written_data();
  void save_refuses_what_cannot_be_written();
  void save_onto_unwritable_place_data();
  void save_onto_unwritable_place();
  void failure_descriptions_data();
  void failure_descriptions();
  void save_onto_a_full_disk_data();
  void save_onto_a_full_disk();
  void whole_write_keeps_what_the_file_is();
  void interrupted_writes_are_removed();

  void prompt_rules_data();
  void prompt_rules();
  void follow_on_save_under_current_name_data();
  void follow_on_save_under_current_name();
};

// ---- code page 932 ------------------------------------------------------------------

void TstSheetFile::codec_fixed_bytes_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QByteArray>("bytes");
  QTest::newRow("full-width tilde") << QStringLiteral("～") << hex("8160");
  QTest::newRow("circled one") << QStringLiteral("①") << hex("8740");
  QTest::newRow("half-width ri") << QStringLiteral("ﾘ") << hex("d8");
  QTest::newRow("full-width minus") << QStringLiteral("－") << hex("817c");
  QTest::newRow("parallel") << QStringLiteral("∥") << hex("8161");
  QTest::newRow("not sign") << QStringLiteral("￢") << hex("81ca");
  QTest::newRow("horizontal bar") << QStringLiteral("―") << hex("815c");
  QTest::newRow("hiragana and kanji") << QStringLiteral("あ漢") << hex("82a08abf");
  // The trail byte of both characters is 0x5C, the same value as an ASCII backslash. Code that
  // looks at single bytes without tracking lead bytes would split 955c into a character and a
  // backslash.
  QTest::newRow("second byte 0x5C") << QStringLiteral("表ソ") << hex("955c835c");
  QTest::newRow("backslash and tilde stay ASCII") << QStringLiteral("\\~") << hex("5c7e");
  QTest::newRow("control codes map to themselves")
      << QString::fromLatin1("\x1a\x1c\x7f") << hex("1a1c7f");
  QTest::newRow("user-defined area") << QString(QChar(0xE000)) << hex("f040");
  QTest::newRow("IBM extension kanji") << QStringLiteral("髙") << hex("fbfc");
}

void TstSheetFile::codec_fixed_bytes() {
  QFETCH(QString, text);
  QFETCH(QByteArray, bytes);
  // Both directions are checked against the same fixed bytes, so matching errors in encode and
  // decode can't cancel out. The fallback turns a refusal into a readable mismatch instead of
  // reading an empty optional.
  QCOMPARE(cp932::encode(text).value_or("<none>"), bytes);
  QCOMPARE(cp932::decode(bytes).value_or(QStringLiteral("<none>")), text);
}

// Code page 932 gives some characters two or three codes (NEC and IBM extensions); a file
// from elsewhere reads as the character, which is written back with the code Windows uses.
void TstSheetFile::codec_duplicate_codes_data() {
  QTest::addColumn<QByteArray>("read");
  QTest::addColumn<uint>("code");
  QTest::addColumn<QByteArray>("written");
  // The bytes read and the bytes written differ on purpose: ed40 decodes to U+7E8A, which encodes
  // to fa5c. A round trip of such a file keeps the text but not the bytes.
  QTest::newRow("NEC-selected IBM kanji") << hex("ed40") << 0x7E8Au << hex("fa5c");
  QTest::newRow("IBM roman numeral one") << hex("fa4a") << 0x2160u << hex("8754");
  QTest::newRow("NEC-selected not sign") << hex("eef9") << 0xFFE2u << hex("81ca");
  QTest::newRow("IBM because") << hex("fa5b") << 0x2235u << hex("81e6");
  QTest::newRow("NEC approximately equal") << hex("8790") << 0x2252u << hex("81e0");
}

void TstSheetFile::codec_duplicate_codes() {
  QFETCH(QByteArray, read);
  QFETCH(uint, code);
  QFETCH(QByteArray, written);
  // A refused decode becomes an empty string, which can't equal the one-character string expected
  // on the next line.
  const QString text = cp932::decode(read).value_or(QString());
  QCOMPARE(text, QString(QChar(char16_t(code))));
  QCOMPARE(cp932::encode(text).value_or("<none>"), written);
}

void TstSheetFile::codec_refuses_unencodable_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<uint>("code");
  // The first character can be encoded, so the search has to go past it. The emoji is stored as
  // the surrogates D83D DE00 and must be reported as one code point: 0x10000 + (0x3D << 10) +
  // 0x200 = 0x1F600.
  QTest::newRow("emoji") << QStringLiteral("曲😀名") << 0x1F600u;
  QTest::newRow("accented latin") << QStringLiteral("café") << 0xE9u;
  QTest::newRow("wave dash (not the full-width tilde)") << QStringLiteral("〜") << 0x301Cu;
  QTest::newRow("yen sign (best fit only)") << QStringLiteral("¥") << 0xA5u;
  QTest::newRow("replacement character") << QString(QChar(0xFFFD)) << 0xFFFDu;
  // A high surrogate followed by an ordinary letter forms no pair, so the surrogate's own value is
  // expected and the letter must not be drawn into it.
  QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + u'a' << 0xD800u;
}

void TstSheetFile::codec_refuses_unencodable() {
  QFETCH(QString, text);
  QFETCH(uint, code);
  QVERIFY(!cp932::encode(text));
  // No row expects code 0, so the fallback makes a missing result fail the comparison. Both calls
  // have to agree: what encode refuses, first_unencodable must be able to name.
  QCOMPARE(uint(cp932::first_unencodable(text).value_or(0)), code);
}

void TstSheetFile::codec_refuses_invalid_bytes_data() {
  QTest::addColumn<QByteArray>("bytes");
  // The two literals join into 4180, a valid A followed by a bad byte. One bad byte must make the
  // whole decode fail, not return the part before it.
  QTest::newRow("0x80") << hex("41" "80");
  QTest::newRow("0xA0") << hex("a0");
  QTest::newRow("0xFD") << hex("fd");
  QTest::newRow("lead byte at the end") << hex("4181");
  QTest::newRow("lead byte before a blank") << hex("8120");
  // If the lead byte took the CR as its second byte, a damaged character would swallow part of a
  // line end. The sequence has to be refused instead.
  QTest::newRow("lead byte before a line end") << hex("810d0a");
}

void TstSheetFile::codec_refuses_invalid_bytes() {
  QFETCH(QByteArray, bytes);
  QVERIFY(!cp932::decode(bytes));
}

// ---- the order of the values -----------------------------------------------------------

void TstSheetFile::places_follow_the_file_order_data() {
  QTest::addColumn<int>("line");
  QTest::addColumn<SheetField>("field");
  QTest::addColumn<int>("index");
  QTest::newRow("1") << 1 << SheetField::Mark << 0;
  QTest::newRow("2") << 2 << SheetField::OrderText << 0;
  QTest::newRow("3") << 3 << SheetField::GroupName << 0;
  QTest::newRow("4") << 4 << SheetField::ListText << 0;
  QTest::newRow("5") << 5 << SheetField::GroupVol << 0;
  QTest::newRow("6") << 6 << SheetField::FileName << 0;
  QTest::newRow("7") << 7 << SheetField::Vol << 0;
  QTest::newRow("8") << 8 << SheetField::Mark << 1;
  QTest::newRow("260") << 260 << SheetField::Mark << 37;
  QTest::newRow("265") << 265 << SheetField::FileName << 37;
  QTest::newRow("266") << 266 << SheetField::Vol << 37;
  QTest::newRow("267") << 267 << SheetField::FileName << 38;
  QTest::newRow("268") << 268 << SheetField::Vol << 38;
  QTest::newRow("341") << 341 << SheetField::FileName << 75;
  QTest::newRow("342") << 342 << SheetField::Vol << 75;
  QTest::newRow("343") << 343 << SheetField::BasePath << 0;
}

void TstSheetFile::places_follow_the_file_order() {
  QFETCH(int, line);
  QFETCH(SheetField, field);
  QFETCH(int, index);
  // Lines count from 1 and places from 0. The call to at() stops the test on a list that is too
  // short instead of reading past its end.
  const sheetfile::Place& p = sheetfile::sheet_file_places().at(line - 1);
  QCOMPARE(p.field, field);
  QCOMPARE(p.index, index);
}

void TstSheetFile::places_cover_every_field_once() {
  // The set holds distinct pairs of field and index, so a place listed twice in the stead of
  // another leaves the set too small.
  QSet<QPair<int, int>> seen;
  for (const sheetfile::Place& p : sheetfile::sheet_file_places()) {
    QVERIFY(Sheet::valid_index(p.field, p.index));
    seen.insert({int(p.field), p.index});
  }
  // The total is 5 * 38 + 2 * 76 + 1 = 343, the number of lines in the file. Adding a field to the
  // sheet file changes this sum as well as the line numbers used throughout these tests.
  QCOMPARE(seen.size(), 5 * kGroupRows + 2 * kMusicSlots + 1);
}

// ---- whole files ------------------------------------------------------------------------

void TstSheetFile::start_up_save_gives_the_plain_file() {
  Fixture f;
  fill_start_up_sheet(f.sheet);
  f.save_as(QStringLiteral("start.txt"));
  QCOMPARE(f.dialogs.messages, QStringList{kSaved});
  const QByteArray bytes = read_bytes(f.path(QStringLiteral("start.txt")));
  // The expected bytes are put together by hand in the sample header, not by compose, so an error
  // in the writer can't hide in the expectation.
  QCOMPARE(bytes, start_up_file_bytes());
  QCOMPARE(bytes.count("\r\n"), 343);
  QVERIFY(bytes.endsWith("\"\"\r\n"));

  // The spy is attached after the save so that it counts changes made by the load alone. Loading
  // the values the sheet already holds must announce nothing, hence the count of 0.
  QSignalSpy changes(&f.sheet, &Sheet::field_changed);
  f.load(QStringLiteral("start.txt"));
  QCOMPARE(f.dialogs.messages.last(), kLoaded);
  QCOMPARE(changes.count(), 0);
}

void TstSheetFile::rich_sheet_round_trip_is_byte_exact() {
  Fixture f;
  fill_rich_sheet(f.sheet);
  f.save_as(QStringLiteral("rich.txt"));
  QCOMPARE(f.dialogs.messages, QStringList{kSaved});
  const QByteArray first = read_bytes(f.path(QStringLiteral("rich.txt")));
  const QList<QByteArray> lines = split_lines(first);
  QCOMPARE(lines.size(), 343);
  QCOMPARE(lines[0], "1");
  QCOMPARE(lines[7], "2");
  QCOMPARE(lines[2], "\"" + hex("8a4a89ef8eae") + "\"");      // 開会式
  // Index 72 is row 10, line offset 2: 10 * 7 + 2. These characters have look-alikes in Unicode
  // that other conversion tables choose, so their exact bytes are fixed here.
  QCOMPARE(lines[72], "\"" + hex("81608740817c816181ca815c") + "\"");  // ～①－∥￢―
  // Quotes within a value are written as they are, without doubling or escaping. The reader can
  // still recover them because it takes the last quote on the line as the closing one.
  QCOMPARE(lines[37], "\"say \"hi\"\"");
  QCOMPARE(lines[342], "\"D:\\" + hex("bbb3ddc4de") + "\\" + hex("955c") + "\"");

  // Into a sheet that holds something else everywhere, then out again.
  Fixture g;
  // Prefilling the sheet exposes a load that skips empty values: with a fresh sheet, a field that
  // was left alone would look the same as one set to empty. Marks hold numbers and so need their
  // own setter.
  for (const sheetfile::Place& p : sheetfile::sheet_file_places()) {
    if (p.field == SheetField::Mark) g.sheet.set_mark(p.index, 1);
    else g.sheet.set_text(p.field, p.index, QStringLiteral("old"));
  }
  QVERIFY(write_bytes(g.path(QStringLiteral("rich.txt")), first));
  g.load(QStringLiteral("rich.txt"));
  QCOMPARE(g.dialogs.messages, QStringList{kLoaded});
  // Comparing values before saving again tells a reading error from a writing error. The byte
  // comparison that follows then covers the complete cycle.
  QCOMPARE(sheetfile::sheet_values(g.sheet), sheetfile::sheet_values(f.sheet));
  g.save_as(QStringLiteral("again.txt"));
  QCOMPARE(read_bytes(g.path(QStringLiteral("again.txt"))), first);
}

// ---- hand-edited files -------------------------------------------------------------------

void TstSheetFile::hand_edited_text_data() {
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<QString>("value");
  QTest::newRow("commas inside quotes") << QByteArray("\"1,2,3d\"") << QStringLiteral("1,2,3d");
  QTest::newRow("inner quotes") << QByteArray("\"say \"hi\"\"") << QStringLiteral("say \"hi\"");
  // The value runs from the first quote to the last one on the line, so the inner quotes and comma
  // stay in it. The line is not treated as two comma-separated fields.
  QTest::newRow("two quoted parts") << QByteArray("\"a\",\"b\"") << QStringLiteral("a\",\"b");
  QTest::newRow("blanks outside quotes") << QByteArray(" \t\"x\"  ") << QStringLiteral("x");
  QTest::newRow("blanks inside quotes") << QByteArray("\"  x  \"") << QStringLiteral("  x  ");
  QTest::newRow("text after the closing quote") << QByteArray("\"x\" rest") << QStringLiteral("x");
  QTest::newRow("no closing quote") << QByteArray("\"open end") << QStringLiteral("open end");
  QTest::newRow("empty quotes") << QByteArray("\"\"") << QString();
  QTest::newRow("unquoted") << QByteArray("plain") << QStringLiteral("plain");
  // Without an opening quote the value ends before the first comma and loses the blanks at its
  // ends, while inner blanks stay: the line gives a, blank, b.
  QTest::newRow("unquoted to the first comma")
      << QByteArray(" a b , c") << QStringLiteral("a b");
  // Quoting counts when the first character that is not a blank is a quote. Here it is a letter,
  // so the later quotes are ordinary text.
  QTest::newRow("unquoted with a later quote")
      << QByteArray("ab\"c\"") << QStringLiteral("ab\"c\"");
  QTest::newRow("empty line") << QByteArray("") << QString();
  QTest::newRow("code page 932") << "\"" + hex("8160d8") + "\"" << QStringLiteral("～ﾘ");
}

void TstSheetFile::hand_edited_text() {
  QFETCH(QByteArray, line);
  QFETCH(QString, value);
  Sheet sheet;
  const QString error = sheetfile::load(sheet, start_up_with_line(3, line));
  QCOMPARE(error, QString());
  QCOMPARE(sheet.row(0).name, value);
}

void TstSheetFile::hand_edited_mark_data() {
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<int>("mark");  // -1: the load fails
  QTest::newRow("0") << QByteArray("0") << 0;
  QTest::newRow("1") << QByteArray("1") << 1;
  QTest::newRow("2 grayed") << QByteArray("2") << 2;
  QTest::newRow("blanks around") << QByteArray(" 1\t") << 1;
  // A mark follows the rule for unquoted text: cut at the first comma, trim the blanks, then read
  // the number. So 2,junk gives 2.
  QTest::newRow("up to the first comma") << QByteArray("2,junk") << 2;
  QTest::newRow("leading zero") << QByteArray("01") << 1;
  QTest::newRow("3") << QByteArray("3") << -1;
  QTest::newRow("x") << QByteArray("x") << -1;
  QTest::newRow("empty") << QByteArray("") << -1;
  QTest::newRow("negative") << QByteArray("-1") << -1;
  QTest::newRow("fraction") << QByteArray("1.0") << -1;
  QTest::newRow("quoted") << QByteArray("\"1\"") << -1;
  // The bytes decode to a valid digit character, yet a mark must be written in ASCII digits. A
  // general test for digits that accepts other scripts would let it through.
  QTest::newRow("full-width digit") << hex("8250") << -1;
  // Too large for an integer type, so the conversion has to report failure; a value that wrapped
  // or was cut down could land in 0..2 by chance.
  QTest::newRow("huge") << QByteArray("99999999999999999999") << -1;
}

void TstSheetFile::hand_edited_mark() {
  QFETCH(QByteArray, line);
  QFETCH(int, mark);
  Sheet sheet;
  const QString error = sheetfile::load(sheet, start_up_with_line(8, line));  // row 1
  if (mark < 0) {
    QVERIFY(error.contains(QStringLiteral("8行目")));
    QCOMPARE(sheet.row(0).order_text, QString());  // nothing before it was applied
  } else {
    QCOMPARE(error, QString());
    QCOMPARE(sheet.row(1).mark, mark);
  }
}

void TstSheetFile::hand_edited_layout_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<bool>("loads");
  const QList<QByteArray> lines = split_lines(start_up_file_bytes());
  QTest::newRow("CR LF") << join_lines(lines) << true;
  QTest::newRow("LF only") << join_lines(lines, "\n") << true;
  QTest::newRow("last line without its end") << join_lines(lines).chopped(2) << true;
  QTest::newRow("lines after the 343rd, even invalid ones")
      << join_lines(lines) + "junk\r\n" + hex("ff80") + "\r\n" << true;
  // One CR belongs to the line end and the other stays on the line. It has to be tolerated after a
  // bare mark as well as after a closing quote.
  QTest::newRow("CR CR LF") << join_lines(lines, "\r\r\n") << true;
  QTest::newRow("342 lines") << join_lines(lines.mid(0, 342)) << false;
  QTest::newRow("empty file") << QByteArray() << false;
  QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + join_lines(lines) << false;
  QTest::newRow("CR only") << join_lines(lines, "\r") << false;
}

void TstSheetFile::hand_edited_layout() {
  QFETCH(QByteArray, file);
  QFETCH(bool, loads);
  Sheet sheet;
  const QString error = sheetfile::load(sheet, file);
  QCOMPARE(error.isEmpty(), loads);
  if (loads) {
    QCOMPARE(sheet.row(37).order_text, QStringLiteral("38"));
    QCOMPARE(sheet.base_path(), QString());
  }
}

// ---- load failures ------------------------------------------------------------------------

void TstSheetFile::load_failure_changes_nothing_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QByteArray>("file");   // written under name unless "<...>"
  QTest::addColumn<QString>("message");   // the message, or the failure head
  QTest::addColumn<QString>("detail");    // a piece of the description
  const QByteArray good = start_up_file_bytes();
  const QByteArray truncated = join_lines(split_lines(good).mid(0, 342));
  QTest::newRow("truncated") << "t.txt" << truncated << kLoadFailed << QStringLiteral("342行");
  QTest::newRow("empty file") << "e.txt" << QByteArray() << kLoadFailed << QStringLiteral("0行");
  // 259 good lines come before the bad mark, so a reader that applied values as it went would
  // already have changed much of the sheet.
  QTest::newRow("mark 3 on the last row")
      << "m.txt" << start_up_with_line(260, "3") << kLoadFailed << QStringLiteral("260行目");
  QTest::newRow("mark x")
      << "x.txt" << start_up_with_line(1, "x") << kLoadFailed << QStringLiteral("グループ1");
  // Within the quotes 82 is a lead byte, and the closing quote after it is no valid second byte.
  // The error sits on the very last line, after 342 good ones.
  QTest::newRow("invalid bytes in the base path")
      << "b.txt" << start_up_with_line(343, "\"" + hex("82") + "\"") << kLoadFailed
      << QStringLiteral("343行目");
  QTest::newRow("invalid byte in a name")
      << "n.txt" << start_up_with_line(100, hex("80")) << kLoadFailed
      << QStringLiteral("100行目");
  QTest::newRow("name too long for the file system")
      << QString(300, u'a') << QByteArray("<none>") << kLoadFailed << kTooLong;
  QTest::newRow("folder part too long for the file system")
      << QString(300, u'a') + QStringLiteral("/s.txt") << QByteArray("<none>") << kLoadFailed << kTooLong;
  QTest::newRow("a link that leads to itself: the platform's text")
      << "loop" << QByteArray("<loop>") << kLoadFailed
      << platform_text(std::errc::too_many_symbolic_link_levels);
  // A path that runs through an ordinary file is treated as a name that doesn't exist, giving the
  // bad-name message. Saving to such a path reports the platform's error instead.
  QTest::newRow("folder part is a file: absent")
      << "p.txt/s.txt" << QByteArray("<file above>") << kBadName << QString();
  QTest::newRow("folder") << "dir" << QByteArray("<folder>") << kBadName << QString();
  // The contents would load, but a hidden file is refused as a bad name. Saving treats the same
  // kind of file as existing and asks before replacing it.
  QTest::newRow("hidden file") << ".hidden" << good << kBadName << QString();
  QTest::newRow("no such file") << "none.txt" << QByteArray("<none>") << kBadName << QString();
  QTest::newRow("empty name") << "" << QByteArray("<none>") << kBadName << QString();
}

void TstSheetFile::load_failure_changes_nothing() {
  QFETCH(QString, name);
  QFETCH(QByteArray, file);
  QFETCH(QString, message);
  QFETCH(QString, detail);
  Fixture f;
  QVERIFY(f.dir.isValid());
  if (file == "<folder>") {
    QVERIFY(QDir(f.dir.path()).mkdir(name));
  } else if (file == "<loop>") {
    // The link's target is its own relative name, so following it leads back to the link until the
    // system gives up.
    std::filesystem::create_symlink(name.toStdString(), f.path(name).toStdString());
  } else if (file == "<file above>") {
    // Takes the part before the slash, p.txt, and writes it as a file so that the folder part of
    // the path is not a folder.
    QVERIFY(write_bytes(f.path(name.section(u'/', 0, 0)), start_up_file_bytes()));
  } else if (file != "<none>") {
    QVERIFY(write_bytes(f.path(name), file));
  }
  // The sheet starts out different from the start-up values in the damaged files, so a partly
  // applied load shows up both in the values and in the signal count.
  fill_rich_sheet(f.sheet);
  const QStringList before = sheetfile::sheet_values(f.sheet);
  QSignalSpy changes(&f.sheet, &Sheet::field_changed);

  f.load(name);

  QCOMPARE(f.dialogs.messages.size(), 1);
  const QString got = f.dialogs.messages.first();
  if (message == kLoadFailed) {
    QVERIFY2(got.startsWith(kLoadFailed) && got.endsWith(u'」'), qPrintable(got));
    QVERIFY2(got.contains(detail), qPrintable(got));
  } else {
    QCOMPARE(got, message);
  }
  QCOMPARE(changes.count(), 0);
  QCOMPARE(sheetfile::sheet_values(f.sheet), before);
  // The typed name becomes the current one even though the load failed. A later save under the
  // current name goes to that file.
  QCOMPARE(f.state.p_str_file_name, name);
}

void TstSheetFile::load_sets_fields_in_file_order() {
  Fixture f;
  Sheet source;
  fill_rich_sheet(source);
  QVERIFY(write_bytes(f.path(QStringLiteral("s.txt")),
                      sheetfile::compose(sheetfile::sheet_values(source)).bytes));
  fill_start_up_sheet(f.sheet);
  QSignalSpy changes(&f.sheet, &Sheet::field_changed);
  f.load(QStringLiteral("s.txt"));
  QCOMPARE(f.dialogs.messages, QStringList{kLoaded});

  // Every field that differs is announced once, in the file's order.
  const auto& places = sheetfile::sheet_file_places();
  int last = -1;
  int differing = 0;
  Sheet start;
  fill_start_up_sheet(start);
  for (const sheetfile::Place& p : places) {
    // The comparison adds 1 for a field that differs and 0 for one that doesn't. The count needs a
    // second start-up sheet because f.sheet already holds the loaded values.
    differing += start.text(p.field, p.index) != source.text(p.field, p.index);
  }
  QCOMPARE(changes.count(), differing);
  for (const QList<QVariant>& c : changes) {
    const auto field = c.at(0).value<SheetField>();
    const int index = c.at(1).toInt();
    const auto at = std::find_if(places.begin(), places.end(), [&](const sheetfile::Place& p) {
      return p.field == field && p.index == index;
    });
    const int pos = int(at - places.begin());
    // Requiring strictly rising positions rules out both a wrong order and a second signal for the
    // same field.
    QVERIFY(pos > last);
    last = pos;
  }
  QCOMPARE(f.sheet.row(1).mark, 2);
  QCOMPARE(f.sheet.slot(0).vol, QStringLiteral("70"));
}

// ---- save failures ------------------------------------------------------------------------

void TstSheetFile::save_refuses_what_cannot_be_written_data() {
  QTest::addColumn<SheetField>("field");
  QTest::addColumn<int>("index");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("detail");
  // Messages number songs and groups from 1 while indexes start at 0, so index 5 is reported as
  // song 6. The code point is shown in full, not as two surrogates.
  QTest::newRow("emoji in a file name")
      << SheetField::FileName << 5 << QStringLiteral("曲😀.mp3")
      << QStringLiteral("曲6のファイル名の文字 U+1F600");
  QTest::newRow("wave dash in a group name")
      << SheetField::GroupName << 0 << QStringLiteral("A〜B")
      << QStringLiteral("グループ1の名前の文字 U+301C");
  QTest::newRow("accent in the base path")
      << SheetField::BasePath << 0 << QStringLiteral("/home/é") << QStringLiteral("基本パス");
  QTest::newRow("last slot's volume")
      << SheetField::Vol << 75 << QStringLiteral("½") << QStringLiteral("曲76の音量");
  // Both characters can be encoded, but the break would turn one value into two lines and shift
  // those after it. The writer therefore has to refuse it separately from the code page check.
  QTest::newRow("line break in a list")
      << SheetField::ListText << 37 << QStringLiteral("1\n2")
      << QStringLiteral("グループ38のリストに改行");
}

void TstSheetFile::save_refuses_what_cannot_be_written() {
  QFETCH(SheetField, field);
  QFETCH(int, index);
  QFETCH(QString, text);
  QFETCH(QString, detail);
  Fixture f;
  const QByteArray old = start_up_file_bytes();
  QVERIFY(write_bytes(f.path(QStringLiteral("old.txt")), old));
  fill_rich_sheet(f.sheet);
  f.sheet.set_text(field, index, text);

  f.save_as(QStringLiteral("old.txt"), true);                    // with the question
  // The current name is set directly, so the second save doesn't depend on what the failed one
  // left in the state.
  f.state.p_str_file_name = QStringLiteral("old.txt");
  file_save(f.sheet, f.state, f.dialogs, f.dir.path(), true);  // and without

  QCOMPARE(f.dialogs.messages.size(), 2);
  for (const QString& m : f.dialogs.messages) {
    QVERIFY2(m.startsWith(kSaveFailed) && m.endsWith(u'」') && m.contains(detail),
             qPrintable(m));
  }
  QCOMPARE(read_bytes(f.path(QStringLiteral("old.txt"))), old);
  // Hidden files are listed too, so a temporary file left behind by the refused saves would show
  // up beside old.txt.
  QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"old.txt"});
}

void TstSheetFile::save_onto_unwritable_place_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("overwrite");
  QTest::addColumn<QString>("description");  // between the brackets
  const QString folder = QStringLiteral("同じ名前のフォルダがあります");
  QTest::newRow("parent is a file, save as")
      << "plain/s.txt" << false << platform_text(std::errc::not_a_directory);
  // The same places are tried with and without the name prompt because both ways of saving must
  // give the same description.
  QTest::newRow("parent is a file, overwrite")
      << "plain/s.txt" << true << platform_text(std::errc::not_a_directory);
  QTest::newRow("name is a folder, save as") << "folder" << false << folder;
  QTest::newRow("name is a folder, overwrite") << "folder" << true << folder;
  QTest::newRow("parent missing")
      << "nowhere/s.txt" << false << QStringLiteral("ファイルまたはフォルダが見つかりません");
  QTest::newRow("name too long, save as") << QString(300, u'n') << false << kTooLong;
  QTest::newRow("name too long, overwrite") << QString(300, u'n') << true << kTooLong;
  QTest::newRow("folder part too long") << QString(300, u'n') + QStringLiteral("/s.txt") << false << kTooLong;
}

void TstSheetFile::save_onto_unwritable_place() {
  QFETCH(QString, name);
  QFETCH(bool, overwrite);
  QFETCH(QString, description);
  Fixture f;
  const QByteArray old = start_up_file_bytes();
  QVERIFY(write_bytes(f.path(QStringLiteral("plain")), old));
  QVERIFY(QDir(f.dir.path()).mkdir(QStringLiteral("folder")));
  // The file inside the folder shows that a save onto the folder's name neither replaced nor
  // emptied the folder.
  QVERIFY(write_bytes(f.path(QStringLiteral("folder/inside.txt")), old));
  fill_rich_sheet(f.sheet);

  if (overwrite) {
    f.state.p_str_file_name = name;
    file_save(f.sheet, f.state, f.dialogs, f.dir.path(), true);
  } else {
    f.save_as(name);
  }
  QCOMPARE(f.dialogs.questions.size(), 0);  // neither counts as an existing file
  QCOMPARE(f.dialogs.messages.size(), 1);
  QCOMPARE(f.dialogs.messages.first(), kSaveFailed + description + QStringLiteral("」"));
  QCOMPARE(read_bytes(f.path(QStringLiteral("plain"))), old);
  QCOMPARE(read_bytes(f.path(QStringLiteral("folder/inside.txt"))), old);
  QCOMPARE(QDir(f.dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
           (QStringList{"folder", "plain"}));

  // The next save opens its file normally.
  f.save_as(QStringLiteral("fine.txt"));
  QCOMPARE(f.dialogs.messages.last(), kSaved);
}

// A full disk: the save says it failed and why, the sheet file that was there stays byte
// for byte, and no temporary file is left. (With buffered writes, QSaveFile's commit did
// not see the failed flush and put an empty file in place of the sheet.)
void TstSheetFile::save_onto_a_full_disk_data() {
  QTest::addColumn<bool>("overwrite");
  QTest::addColumn<QString>("name");
  QTest::newRow("上書き保存") << true << "show";
  QTest::newRow("名前を付けて保存, over the file") << false << "show";
  QTest::newRow("名前を付けて保存, a new name") << false << "new";
}

void TstSheetFile::save_onto_a_full_disk() {
  QFETCH(bool, overwrite);
  QFETCH(QString, name);
  FullDisk disk;
  // Without a small disk to fill, the case can't be produced on this machine, so the test is
  // skipped with the reason instead of failing.
  if (!disk.mounted()) QSKIP(qPrintable(disk.why_not()));
  Fixture f;
  fill_rich_sheet(f.sheet);
  const QByteArray old = start_up_file_bytes();
  QVERIFY(write_bytes(disk.path(QStringLiteral("show")), old));
  // The old file has to be written before the disk is filled, since it is the one whose survival
  // is checked. The save then fails for lack of space, not for a bad name.
  disk.fill();
  if (overwrite) {
    f.state.p_str_file_name = name;
    file_save(f.sheet, f.state, f.dialogs, disk.path(), true);
  } else {
    f.dialogs.prompt_answers << name;
    f.dialogs.question_answers << true;
    file_save(f.sheet, f.state, f.dialogs, disk.path(), false);
  }
  QCOMPARE(f.dialogs.messages, QStringList{kSaveFailed + QStringLiteral("ディスクがいっぱいです」")});
  QCOMPARE(read_bytes(disk.path(QStringLiteral("show"))), old);
  // Even in the row that saves under a new name, neither that file nor a temporary one may remain,
  // as both would hold part of a sheet.
  QCOMPARE(disk.files(), (QStringList{disk.filler_name(), "show"}));
  // Room again: the same save goes through.
  QVERIFY(QFile::remove(disk.path(disk.filler_name())));
  // The failure message is cleared so that the last comparison sees the second save alone. When
  // overwriting, the current name is still set from the first try; a save with a prompt needs its
  // answers queued again.
  f.dialogs.messages.clear();
  if (overwrite) {
    file_save(f.sheet, f.state, f.dialogs, disk.path(), true);
  } else {
    f.dialogs.prompt_answers << name;
    f.dialogs.question_answers << true;
    file_save(f.sheet, f.state, f.dialogs, disk.path(), false);
  }
  QCOMPARE(f.dialogs.messages, QStringList{kSaved});
  QCOMPARE(read_bytes(disk.path(name)), sheetfile::compose(sheetfile::sheet_values(f.sheet)).bytes);
}

// A write replaces the file's bytes only: its permissions stay, a symbolic link stays a
// link to the file written, and a name close to the length limit can be written.
void TstSheetFile::whole_write_keeps_what_the_file_is() {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("show"));
  QVERIFY(write_bytes(path, "old"));
  // These are the permissions 0640, while a new file commonly gets 0644. Replacing the file
  // without carrying its permissions over would therefore show.
  QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
  // Read back instead of reusing the flags set above, because Qt also reports the rights of the
  // current user and the two sets would not be equal.
  const QFile::Permissions before = QFile::permissions(path);
  QCOMPARE(sheetfile::write_whole_file(path, "new"), QString());
  QCOMPARE(read_bytes(path), QByteArray("new"));
  QCOMPARE(QFile::permissions(path), before);
  const QString link = dir.filePath(QStringLiteral("link"));
  QVERIFY(QFile::link(path, link));
  QCOMPARE(sheetfile::write_whole_file(link, "through"), QString());
  QVERIFY(QFileInfo(link).isSymLink());
  // The bytes must arrive in the link's target. Renaming a finished temporary file over the link
  // would replace the link and leave the target with its old contents.
  QCOMPARE(read_bytes(path), QByteArray("through"));
  // Each character takes three bytes in UTF-8. A temporary name made like those in the next test,
  // from a dot, the full name and 21 more characters, would come to 262 bytes and exceed the
  // limit, so it has to be kept shorter.
  const QString long_name = dir.filePath(QString(80, u'長'));  // 240 bytes of 255
  QCOMPARE(sheetfile::write_whole_file(long_name, "long"), QString());
  QCOMPARE(read_bytes(long_name), QByteArray("long"));
  // The three entries are show, link and the long name.
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 3);  // no temporary left
}

// What a killed write leaves is removed at the next start, once it is a minute old; the
// operator's own files, hidden ones too, stay.
void TstSheetFile::interrupted_writes_are_removed() {
  QTemporaryDir dir;
  const auto make = [&dir](const QString& name, bool old) {
    QFile f(dir.filePath(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
    // The byte has to reach the file before its time is set; a buffered write carried out on
    // closing would set the modification time to now again.
    f.flush();
    if (old) QVERIFY(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-120), QFileDevice::FileModificationTime));
  };
  make(QStringLiteral(".show.kuravox-write-a1B2c3"), true);
  make(QStringLiteral(".第一部.kuravox-write-Zz9Yy8"), true);
  make(QStringLiteral(".show.kuravox-write-d4E5f6"), false);  // a write of a running player
  // Old enough to be removed, but the ending has five characters where the others have six. A name
  // that doesn't fit the pattern exactly is left alone.
  make(QStringLiteral(".show.kuravox-write-short"), true);
  make(QStringLiteral(".hidden"), true);
  make(QStringLiteral("show.a1B2c3"), true);
  make(QStringLiteral("show"), true);
  // The two removed files are the first and second made above: old, hidden and with a full
  // six-character ending. The Japanese name shows that the part before the marker may be
  // non-ASCII.
  QCOMPARE(sheetfile::remove_interrupted_writes(dir.path()), 2);
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
           (QStringList{".hidden", ".show.kuravox-write-d4E5f6", ".show.kuravox-write-short", "show", "show.a1B2c3"}));
}

void TstSheetFile::failure_descriptions_data() {
  QTest::addColumn<QString>("platform");
  QTest::addColumn<QString>("shown");
  auto row = [](const char* tag, const QString& platform, const char* shown) {
    QTest::newRow(tag) << platform << QString::fromUtf8(shown);
  };
  row("not found", platform_text(std::errc::no_such_file_or_directory), "ファイルまたはフォルダが見つかりません");
  row("is a folder", platform_text(std::errc::is_a_directory), "同じ名前のフォルダがあります");
  row("no permission", platform_text(std::errc::permission_denied), "アクセス権がありません");
  row("name too long", platform_text(std::errc::filename_too_long), "ファイル名が長すぎます");
  row("disk full", platform_text(std::errc::no_space_on_device), "ディスクがいっぱいです");
  row("read-only", platform_text(std::errc::read_only_file_system), "読み取り専用のため書き込めません");
  // Qt writes a few of them in English whatever the locale.
  row("Qt's no permission", QStringLiteral("Permission denied"), "アクセス権がありません");
  row("Qt's disk full", QStringLiteral("No space left on device"), "ディスクがいっぱいです");
  // Everything else keeps the platform's text.
  const QString io = platform_text(std::errc::io_error);
  // The temporary UTF-8 array lives until the call ends, and row copies the text into a QString
  // before that, so passing its pointer is valid here.
  row("input/output error", io, io.toUtf8().constData());
  row("a text of the program's own", QStringLiteral("342行しかありません"), "342行しかありません");
}

void TstSheetFile::failure_descriptions() {
  QFETCH(QString, platform);
  QFETCH(QString, shown);
  QCOMPARE(failure_description(platform), shown);
}

// ---- prompts --------------------------------------------------------------------------------

void TstSheetFile::prompt_rules_data() {
  QTest::addColumn<QString>("command");   // load, save-as, overwrite
  QTest::addColumn<QString>("current");   // p_str_file_name before
  QTest::addColumn<QVariant>("answer");   // the prompt's answer; invalid = cancel
  QTest::addColumn<bool>("yes");          // the answer to the overwrite question
  QTest::addColumn<QStringList>("prompts");
  QTest::addColumn<int>("questions");
  QTest::addColumn<QStringList>("messages");
  QTest::addColumn<QString>("name_after");
  QTest::addColumn<QString>("written");   // the file that must hold the sheet now

  // A recorded prompt is its title, text and preset joined by bars. The rows append the current
  // name, which checks that the prompt offers it as the preset.
  const QString loadp = QStringLiteral("ファイル名入力|読み込むファイル名を入力してください|");
  const QString savep = QStringLiteral("ファイル名入力|保存するファイル名を入力してください|");
  const QVariant cancel;
  // The folder holds "exists.txt" and ".hidden" (the start-up file) beforehand.
  QTest::newRow("load, cancel") << "load" << "old" << cancel << false
      << QStringList{loadp + "old"} << 0 << QStringList{kLoadCancelled} << "" << "";
  QTest::newRow("load, empty answer") << "load" << "old" << QVariant("") << false
      << QStringList{loadp + "old"} << 0 << QStringList{kBadName} << "" << "";
  QTest::newRow("load, missing name") << "load" << "" << QVariant("new.txt") << false
      << QStringList{loadp} << 0 << QStringList{kBadName} << "new.txt" << "";
  QTest::newRow("load, existing name") << "load" << "" << QVariant("exists.txt") << false
      << QStringList{loadp} << 0 << QStringList{kLoaded} << "exists.txt" << "";
  QTest::newRow("save as, cancel") << "save-as" << "old" << cancel << false
      << QStringList{savep + "old"} << 0 << QStringList{kSaveCancelled} << "" << "";
  QTest::newRow("save as, empty answer") << "save-as" << "old" << QVariant("") << false
      << QStringList{savep + "old"} << 0 << QStringList{kBadName} << "" << "";
  QTest::newRow("save as, new name") << "save-as" << "" << QVariant("new.txt") << false
      << QStringList{savep} << 0 << QStringList{kSaved} << "new.txt" << "new.txt";
  QTest::newRow("save as, existing, Yes") << "save-as" << "" << QVariant("exists.txt") << true
      << QStringList{savep} << 1 << QStringList{kSaved} << "exists.txt" << "exists.txt";
  // The answer No leaves the file alone but the typed name stays current, so the next save under
  // the current name writes to it.
  QTest::newRow("save as, existing, No") << "save-as" << "" << QVariant("exists.txt") << false
      << QStringList{savep} << 1 << QStringList{kSaveCancelled} << "exists.txt" << "";
  QTest::newRow("save as, hidden existing, No") << "save-as" << "" << QVariant(".hidden") << false
      << QStringList{savep} << 1 << QStringList{kSaveCancelled} << ".hidden" << "";
  QTest::newRow("save as, hidden existing, Yes") << "save-as" << "" << QVariant(".hidden") << true
      << QStringList{savep} << 1 << QStringList{kSaved} << ".hidden" << ".hidden";
  QTest::newRow("save as, name with a folder part")
      << "save-as" << "" << QVariant("sub/new.txt") << false << QStringList{savep} << 0
      << QStringList{kSaved} << "sub/new.txt" << "sub/new.txt";
  // Saving under the current name shows no prompt even when there is no name; it stops with the
  // bad-name message.
  QTest::newRow("overwrite, no name") << "overwrite" << "" << cancel << false
      << QStringList{} << 0 << QStringList{kBadName} << "" << "";
  QTest::newRow("overwrite, existing name") << "overwrite" << "exists.txt" << cancel << false
      << QStringList{} << 0 << QStringList{kSaved} << "exists.txt" << "exists.txt";
}

void TstSheetFile::prompt_rules() {
  QFETCH(QString, command);
  QFETCH(QString, current);
  QFETCH(QVariant, answer);
  QFETCH(bool, yes);
  QFETCH(QStringList, prompts);
  QFETCH(int, questions);
  QFETCH(QStringList, messages);
  QFETCH(QString, name_after);
  QFETCH(QString, written);

  Fixture f;
  QVERIFY(QDir(f.dir.path()).mkdir(QStringLiteral("sub")));
  QVERIFY(write_bytes(f.path(QStringLiteral("exists.txt")), start_up_file_bytes()));
  QVERIFY(write_bytes(f.path(QStringLiteral(".hidden")), start_up_file_bytes()));
  fill_rich_sheet(f.sheet);
  f.state.p_str_file_name = current;
  // An invalid QVariant becomes an empty optional, meaning cancel, while an empty string stays a
  // real answer. The two lead to different messages.
  f.dialogs.prompt_answers << (answer.isValid() ? std::optional<QString>(answer.toString())
                                                : std::nullopt);
  f.dialogs.question_answers << yes;

  if (command == "load") file_load(f.sheet, f.state, f.dialogs, f.dir.path());
  else file_save(f.sheet, f.state, f.dialogs, f.dir.path(), command == "overwrite");

  QCOMPARE(f.dialogs.prompts, prompts);
  QCOMPARE(f.dialogs.questions.size(), questions);
  // The check on the count protects first(), which must not be called on an empty list.
  if (questions > 0) QCOMPARE(f.dialogs.questions.first(), kOverwrite);
  QCOMPARE(f.dialogs.messages, messages);
  QCOMPARE(f.state.p_str_file_name, name_after);

  // The expectation is built from a fresh sheet, because a load that succeeds has changed f.sheet
  // by now.
  Sheet rich;
  fill_rich_sheet(rich);
  const QByteArray rich_bytes = sheetfile::compose(sheetfile::sheet_values(rich)).bytes;
  if (!written.isEmpty()) QCOMPARE(read_bytes(f.path(written)), rich_bytes);
  // A file not named in the written column must be as it was before the command, so a save that
  // went to the wrong place is caught as well.
  if (written != "exists.txt") {
    QCOMPARE(read_bytes(f.path(QStringLiteral("exists.txt"))), start_up_file_bytes());
  }
  if (written != "new.txt") QVERIFY(!QFile::exists(f.path(QStringLiteral("new.txt"))));
  if (written != ".hidden") {
    QCOMPARE(read_bytes(f.path(QStringLiteral(".hidden"))), start_up_file_bytes());
  }
}

void TstSheetFile::follow_on_save_under_current_name_data() {
  QTest::addColumn<QString>("first");    // load or save-as
  QTest::addColumn<QVariant>("answer");  // invalid = cancel
  QTest::addColumn<QString>("message");  // of the following save under the current name
  QTest::addColumn<QString>("written");
  QTest::newRow("after a cancelled load") << "load" << QVariant() << kBadName << "";
  QTest::newRow("after a cancelled save") << "save-as" << QVariant() << kBadName << "";
  // The failed load leaves missing.txt as the current name and the sheet unchanged. The save that
  // follows creates the file with the sheet's contents.
  QTest::newRow("after a load of a missing file")
      << "load" << QVariant("missing.txt") << kSaved << "missing.txt";
  QTest::newRow("after a save declined with No")
      << "save-as" << QVariant("exists.txt") << kSaved << "exists.txt";
}

void TstSheetFile::follow_on_save_under_current_name() {
  QFETCH(QString, first);
  QFETCH(QVariant, answer);
  QFETCH(QString, message);
  QFETCH(QString, written);
  Fixture f;
  QVERIFY(write_bytes(f.path(QStringLiteral("exists.txt")), start_up_file_bytes()));
  fill_rich_sheet(f.sheet);
  f.state.p_str_file_name = QStringLiteral("exists.txt");
  f.dialogs.prompt_answers << (answer.isValid() ? std::optional<QString>(answer.toString())
                                                : std::nullopt);
  f.dialogs.question_answers << false;
  if (first == "load") file_load(f.sheet, f.state, f.dialogs, f.dir.path());
  else file_save(f.sheet, f.state, f.dialogs, f.dir.path(), false);
  // Counted before the second save because the row with No has already asked once; what matters is
  // that the number doesn't grow.
  const int questions = f.dialogs.questions.size();

  file_save(f.sheet, f.state, f.dialogs, f.dir.path(), true);
  QCOMPARE(f.dialogs.messages.last(), message);
  QCOMPARE(f.dialogs.questions.size(), questions);  // never asks
  if (!written.isEmpty()) {
    // f.sheet still holds the rich sheet, since the first command was cancelled, declined or
    // failed in each row.
    QCOMPARE(read_bytes(f.path(written)),
             sheetfile::compose(sheetfile::sheet_values(f.sheet)).bytes);
  }
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file has to be included
// after the class because Q_OBJECT is used in a .cpp file.
QTEST_GUILESS_MAIN(TstSheetFile)
#include "tst_sheetfile.moc"
