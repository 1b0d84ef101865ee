// The sheet model: number texts, the group list text, selection, marks and start-up.

#include <QSignalSpy>
#include <QTest>

#include "model/controls.h"
#include "model/list_text.h"
#include "model/number_text.h"
#include "model/player_state.h"
#include "model/selection.h"
#include "model/sheet.h"

Q_DECLARE_METATYPE(std::optional<double>)

class TstModel : public QObject {
  Q_OBJECT
 private slots:
  // Qt Test pairs a slot named x_data with the slot x and runs x once for each row the first one
  // adds, so the two names must change together.
  void to_double_data();
  void to_double();
  void to_volume_data();
  void to_volume();
  void round_half_even_data();
  void round_half_even();
  void number_text_data();
  void number_text();

  void list_items_data();
  void list_items();
  void list_item_leaves_flag_alone_without_d();

  void start_up_state();
  void selection_moves_highlight_data();
  void selection_moves_highlight();
  void selection_with_no_current_slot();
  void mark_rule_data();
  void mark_rule();

  void sheet_announces_only_real_changes();
};

// ---- number texts -------------------------------------------------------------------

void TstModel::to_double_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("converts");
  // On the rows that do not convert, 0.0 is filler: to_double() compares the value only when
  // converts is true.
  QTest::addColumn<double>("value");
  QTest::newRow("whole") << "80" << true << 80.0;
  QTest::newRow("blanks around") << "  8 \t" << true << 8.0;
  QTest::newRow("plus sign") << "+3" << true << 3.0;
  QTest::newRow("negative fraction") << "-0.5" << true << -0.5;
  QTest::newRow("leading point") << ".5" << true << 0.5;
  QTest::newRow("trailing point") << "5." << true << 5.0;
  // No value is not the same as zero: an empty text must give an empty optional, so that a caller
  // can tell it from a typed 0.
  QTest::newRow("empty") << "" << false << 0.0;
  QTest::newRow("blanks only") << "   " << false << 0.0;
  QTest::newRow("letters") << "abc" << false << 0.0;
  QTest::newRow("upper-case D") << "12D" << false << 0.0;
  QTest::newRow("blank inside") << "1 2" << false << 0.0;
  QTest::newRow("two points") << "1.2.3" << false << 0.0;
  QTest::newRow("sign alone") << "-" << false << 0.0;
  QTest::newRow("exponent refused") << "1e3" << false << 0.0;
  QTest::newRow("hex refused") << "0x10" << false << 0.0;
  QTest::newRow("grouping refused") << "1,000" << false << 0.0;
  QTest::newRow("full-width digits refused") << "１２" << false << 0.0;
}

void TstModel::to_double() {
  QFETCH(QString, text);
  QFETCH(bool, converts);
  QFETCH(double, value);
  const auto got = numtext::to_double(text);
  // QCOMPARE leaves the function when it fails, so the next line dereferences the optional only
  // when it holds a number.
  QCOMPARE(got.has_value(), converts);
  if (converts) QCOMPARE(*got, value);
}

void TstModel::to_volume_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<double>("volume");  // -999: does not convert
  QTest::newRow("100.9 rounds down") << "100.9" << 100.0;
  // The rounding goes towards minus infinity. Cutting off the fraction would give 0 here, which
  // lies inside 0..100, while -1 lies below it.
  QTest::newRow("-0.5 rounds down to -1") << "-0.5" << -1.0;
  QTest::newRow("zero") << "0" << 0.0;
  QTest::newRow("50.7") << "50.7" << 50.0;
  QTest::newRow("not a number") << "abc" << -999.0;
  QTest::newRow("empty") << "" << -999.0;
  // Beyond the int range the number stays what it is, to be compared with 0..100.
  QTest::newRow("3000000000") << "3000000000" << 3e9;
  QTest::newRow("-3000000000") << "-3000000000" << -3e9;
  // A double cannot hold this number exactly; the nearest one is 1e20.
  QTest::newRow("20 digits") << "99999999999999999999" << 1e20;
  // The half is still exact in a double at this size, so the row shows real rounding down and not
  // a limit at the largest int.
  QTest::newRow("2147483647.5 rounds down") << "2147483647.5" << 2147483647.0;
}

void TstModel::to_volume() {
  QFETCH(QString, text);
  QFETCH(double, volume);
  const auto got = numtext::to_volume(text);
  // -999 is the marker for "no value", so no row may use it as a volume it really expects.
  if (volume == -999) {
    QVERIFY(!got.has_value());
  } else {
    QVERIFY(got.has_value());
    QCOMPARE(*got, volume);
  }
}

void TstModel::round_half_even_data() {
  QTest::addColumn<double>("value");
  QTest::addColumn<double>("rounded");
  // A tie goes to the even neighbour: 2.5 lies between 2 and 3 and gives 2, while 3.5 lies between
  // 3 and 4 and gives 4.
  QTest::newRow("2.5") << 2.5 << 2.0;
  QTest::newRow("3.5") << 3.5 << 4.0;
  QTest::newRow("-2.5") << -2.5 << -2.0;
  // Just off the tie, on either side, the nearest whole number wins and evenness plays no part.
  QTest::newRow("2.4999") << 2.4999 << 2.0;
  QTest::newRow("2.5001") << 2.5001 << 3.0;
  QTest::newRow("16383.5") << 16383.5 << 16384.0;
}

void TstModel::round_half_even() {
  QFETCH(double, value);
  QFETCH(double, rounded);
  QCOMPARE(numtext::round_half_even(value), rounded);
}

void TstModel::number_text_data() {
  QTest::addColumn<double>("value");
  QTest::addColumn<QString>("text");
  QTest::newRow("whole") << 80.0 << "80";
  QTest::newRow("half") << 80.5 << "80.5";
  QTest::newRow("zero") << 0.0 << "0";
  QTest::newRow("negative") << -1.0 << "-1";
}

void TstModel::number_text() {
  QFETCH(double, value);
  QFETCH(QString, text);
  QCOMPARE(numtext::number_text(value), text);
}

// ---- list text -----------------------------------------------------------------------

void TstModel::list_items_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("count");
  QTest::addColumn<QList<int>>("entries");   // entries 0..5 (entry 0 and negative n give 0)
  QTest::addColumn<QList<bool>>("flags");    // whether reading entry n sets the flag

  const QList<bool> none{false, false, false, false, false, false};
  // Entries count from 1. The text has two commas, so three entries; the d that ends the third is
  // cut off, which leaves 12 and sets the flag. Entries 4 and 5 lie past the end and give 0.
  QTest::newRow("3,5,12d") << "3,5,12d" << 3 << QList<int>{0, 3, 5, 12, 0, 0}
                           << QList<bool>{false, false, false, true, false, false};
  // An empty text still counts as one entry, whose value is 0, so the count alone does not show
  // that a list is empty.
  QTest::newRow("empty") << "" << 1 << QList<int>{0, 0, 0, 0, 0, 0} << none;
  QTest::newRow("7") << "7" << 1 << QList<int>{0, 7, 0, 0, 0, 0} << none;
  // Cutting the d from "9 d" leaves "9 ", which converts because blanks around a number are
  // allowed.
  QTest::newRow("blanks and d") << " 8 ,9 d" << 2 << QList<int>{0, 8, 9, 0, 0, 0}
                                << QList<bool>{false, false, true, false, false, false};
  QTest::newRow("halves to even") << "2.5,3.5" << 2 << QList<int>{0, 2, 4, 0, 0, 0} << none;
  // The 0 keeps its place in the list: the second 4 is entry 3, not entry 2.
  QTest::newRow("entry 0 names no slot") << "4,0,4" << 3 << QList<int>{0, 4, 0, 4, 0, 0} << none;
  QTest::newRow("final comma") << "3,5," << 3 << QList<int>{0, 3, 5, 0, 0, 0} << none;
  QTest::newRow("upper-case D is no cut") << "12D" << 1 << QList<int>{0, 0, 0, 0, 0, 0} << none;
  // The d counts only as the last character of an entry. Here a blank follows it, so nothing is
  // cut, "9d " is no number, and the entry gives 0 without setting the flag.
  QTest::newRow("blank after d is no cut") << "9d " << 1 << QList<int>{0, 0, 0, 0, 0, 0} << none;
  // The flag depends on the d alone, not on a number before it: what is left is empty and gives 0,
  // yet the flag is set.
  QTest::newRow("d alone sets the flag") << "d,2" << 2 << QList<int>{0, 0, 2, 0, 0, 0}
                                         << QList<bool>{false, true, false, false, false, false};
  // The limits of the range, 32767 and -32768, are kept as they are; 40000 and -40000 give 0
  // rather than wrapping round to some other slot number.
  QTest::newRow("out of 16-bit range") << "40000,-40000,32767,-32768" << 4
                                       << QList<int>{0, 0, 0, 32767, -32768, 0} << none;
  QTest::newRow("full-width comma is a character") << "1，2" << 1 << QList<int>{0, 0, 0, 0, 0, 0} << none;
  // The empty entry between the commas counts too, so the 2 is entry 3.
  QTest::newRow("two commas in a row") << "1,,2" << 3 << QList<int>{0, 1, 0, 2, 0, 0} << none;
}

void TstModel::list_items() {
  QFETCH(QString, text);
  QFETCH(int, count);
  QFETCH(QList<int>, entries);
  QFETCH(QList<bool>, flags);
  // Compared with the text at the end, to show that reading entries leaves it unchanged.
  const QString before = text;

  QCOMPARE(int(list_count_get(text)), count);
  for (int n = 0; n < entries.size(); ++n) {
    for (int repeat = 0; repeat < 2; ++repeat) {  // a second read gives the same answer
      // A new state for each read, so that a flag set by an earlier entry cannot pass for one set
      // by this entry.
      PlayerState state;
      QCOMPARE(int(list_item_get(text, int16_t(n), state)), entries[n]);
      QCOMPARE(state.p_int_direct_fade, int16_t(flags[n] ? 1 : 0));
    }
  }
  PlayerState state;
  QCOMPARE(int(list_item_get(text, -1, state)), 0);
  QCOMPARE(text, before);
}

void TstModel::list_item_leaves_flag_alone_without_d() {
  // The reader only ever sets the flag; clearing it belongs to the fade engine.
  PlayerState state;
  // The flag is set beforehand; a reader that wrote 0 for an entry without a d would lose a
  // pending direct cut.
  state.p_int_direct_fade = 1;
  QCOMPARE(int(list_item_get(QStringLiteral("3,5"), 1, state)), 3);
  QCOMPARE(state.p_int_direct_fade, int16_t(1));
  // An empty list must leave the flag alone as well.
  QCOMPARE(int(list_item_get(QString(), 1, state)), 0);
  QCOMPARE(state.p_int_direct_fade, int16_t(1));
}

// ---- selection, marks, start-up -------------------------------------------------------

namespace {
// Runs the real start-up on new objects, so a test that uses it begins with slot 0 lit, no row lit
// and music selected, as start_up_state() checks.
struct Fixture {
  Sheet sheet;
  Controls controls;
  PlayerState state;
  Fixture() { start_up_sheet(state, sheet, controls); }

  // Returns the index of every lit box in rising order, not just the current one, so that a
  // highlight left behind by mistake shows up in the comparison.
  QList<int> highlighted_slots() const {
    QList<int> out;
    for (int i = 0; i < kMusicSlots; ++i)
      if (controls.file_name_highlight(i)) out << i;
    return out;
  }
  QList<int> highlighted_rows() const {
    QList<int> out;
    for (int r = 0; r < kGroupRows; ++r)
      if (controls.group_name_highlight(r)) out << r;
    return out;
  }
};
}  // namespace

void TstModel::start_up_state() {
  Fixture f;
  QCOMPARE(f.highlighted_slots(), QList<int>{0});
  QVERIFY(f.highlighted_rows().isEmpty());
  QCOMPARE(f.state.select_mode, kModeMusic);
  // The play mode is empty although the select mode is already music: selecting sets one, starting
  // a track the other.
  QCOMPARE(f.state.p_str_play_mode, QString());
  QCOMPARE(f.state.p_int_max, int16_t(75));
  QCOMPARE(f.state.p_int_current_music, int16_t(0));
  QCOMPARE(f.state.p_int_current_group, int16_t(0));
  QCOMPARE(f.state.p_int_current_num, int16_t(0));
  QCOMPARE(f.state.p_int_direct_fade, int16_t(0));
  for (int r = 0; r < kGroupRows; ++r) {
    // Rows and slots are numbered from 0 in the code but shown from 1, in the order texts and on
    // the button captions.
    QCOMPARE(f.sheet.row(r).order_text, QString::number(r + 1));
    QCOMPARE(f.controls.btn_play_group_caption(r), QString::number(r + 1));
    QCOMPARE(f.sheet.row(r).mark, 0);
    QVERIFY(f.sheet.row(r).name.isEmpty());
  }
  for (int i = 0; i < kMusicSlots; ++i) QCOMPARE(f.controls.btn_play_music_caption(i), QString::number(i + 1));
  QCOMPARE(f.controls.pause_caption(), kPauseCaption);
  QCOMPARE(f.controls.title(), QStringLiteral("タイトル"));
  QCOMPARE(f.controls.music_sec(), QStringLiteral("曲情報"));
  QCOMPARE(f.controls.mode_fadeout(), 1);
  // The two fade buttons start disabled while Btn_next is enabled.
  QVERIFY(!f.controls.transport_enabled(TransportButton::Btn_fadein));
  QVERIFY(!f.controls.transport_enabled(TransportButton::Btn_fadeout));
  QVERIFY(f.controls.transport_enabled(TransportButton::Btn_next));
}

// A sequence of selections: "s5" selects slot 5, "g3" row 3, "m-1" forces the current
// slot to -1 as group play can. Checks highlights, current slot/row, mode and position.
void TstModel::selection_moves_highlight_data() {
  QTest::addColumn<QStringList>("steps");
  QTest::addColumn<QList<int>>("slots_lit");
  QTest::addColumn<QList<int>>("rows_lit");
  QTest::addColumn<int>("current_music");
  QTest::addColumn<int>("current_group");
  QTest::addColumn<QString>("mode");
  QTest::addColumn<int>("num");

  QTest::newRow("slot") << QStringList{"s4"} << QList<int>{4} << QList<int>{} << 4 << 0 << "music" << 0;
  QTest::newRow("same slot again") << QStringList{"s0"} << QList<int>{0} << QList<int>{} << 0 << 0 << "music" << 0;
  // Selecting a row puts out the slot's highlight but keeps 4 as the current slot. It also sets
  // the position to 1, not 0, which decides what Next plays afterwards.
  QTest::newRow("row keeps the current slot")
      << QStringList{"s4", "g3"} << QList<int>{} << QList<int>{3} << 4 << 3 << "group" << 1;
  // Going back to a slot leaves both the row number and the position 1 from the earlier row
  // selection in place.
  QTest::newRow("slot keeps the current row")
      << QStringList{"g3", "s7"} << QList<int>{7} << QList<int>{} << 7 << 3 << "music" << 1;
  // The current slot is still 0 from start-up, but its box is dark since g3 took the highlight
  // away.
  QTest::newRow("row after row") << QStringList{"g3", "g5"} << QList<int>{} << QList<int>{5} << 0 << 5 << "group" << 1;
  // Group play moved the current slot away from a highlighted box: that box stays lit.
  QTest::newRow("stale highlight stays")
      << QStringList{"s2", "m9", "s5"} << QList<int>{2, 5} << QList<int>{} << 5 << 0 << "music" << 0;
  // With the current slot at -1 there is no box to put out, so g1 lights row 1 and box 2 stays
  // lit.
  QTest::newRow("no current slot resets no slot box")
      << QStringList{"s2", "m-1", "g1"} << QList<int>{2} << QList<int>{1} << -1 << 1 << "group" << 1;
}

void TstModel::selection_moves_highlight() {
  QFETCH(QStringList, steps);
  QFETCH(QList<int>, slots_lit);
  QFETCH(QList<int>, rows_lit);
  QFETCH(int, current_music);
  QFETCH(int, current_group);
  QFETCH(QString, mode);
  QFETCH(int, num);

  Fixture f;
  for (const QString& step : steps) {
    // toInt() gives 0 for a text that is no number, so a mistyped step would quietly act on index
    // 0.
    const int n = step.mid(1).toInt();
    // Any letter other than s and g ends in the last branch, which changes the state but no
    // highlight; that is how the stale boxes come about.
    if (step[0] == u's') select_slot(int16_t(n), f.state, f.controls);
    else if (step[0] == u'g') select_group(int16_t(n), f.state, f.controls);
    else f.state.p_int_current_music = int16_t(n);
  }
  QCOMPARE(f.highlighted_slots(), slots_lit);
  QCOMPARE(f.highlighted_rows(), rows_lit);
  QCOMPARE(int(f.state.p_int_current_music), current_music);
  QCOMPARE(int(f.state.p_int_current_group), current_group);
  QCOMPARE(f.state.select_mode, mode);
  QCOMPARE(int(f.state.p_int_current_num), num);
}

void TstModel::selection_with_no_current_slot() {
  Fixture f;
  f.state.p_int_current_music = -1;
  select_slot(6, f.state, f.controls);
  // Box 0 was lit at start-up. With the current slot forced to -1 nothing puts it out, so both
  // boxes are lit.
  QCOMPARE(f.highlighted_slots(), (QList<int>{0, 6}));
  QCOMPARE(int(f.state.p_int_current_music), 6);
}

void TstModel::mark_rule_data() {
  QTest::addColumn<QList<int>>("clicks");  // rows clicked in turn; each click toggles
  QTest::addColumn<QList<int>>("marked");
  QTest::newRow("one") << QList<int>{5} << QList<int>{5};
  QTest::newRow("another clears the first") << QList<int>{3, 5} << QList<int>{5};
  // The second click leaves row 5 at 0, and mark_row() must not mark it again.
  QTest::newRow("same row twice clears it") << QList<int>{5, 5} << QList<int>{};
  QTest::newRow("last row") << QList<int>{0, 37} << QList<int>{37};
}

void TstModel::mark_rule() {
  QFETCH(QList<int>, clicks);
  QFETCH(QList<int>, marked);
  Fixture f;
  f.sheet.set_mark(12, 2);  // a grayed mark from a loaded file is cleared like any other
  for (int r : clicks) {
    // The clicked row changes first and mark_row() then clears the other rows. A mark of 2 is not
    // 1, so a click on such a row would set it to 1.
    f.sheet.set_mark(r, f.sheet.row(r).mark == 1 ? 0 : 1);
    mark_row(r, f.sheet);
  }
  QList<int> got;
  // Anything but 0 counts, so the 2 set on row 12 would appear in the result if mark_row() cleared
  // only marks of 1.
  for (int r = 0; r < kGroupRows; ++r)
    if (f.sheet.row(r).mark != 0) got << r;
  QCOMPARE(got, marked);
}

void TstModel::sheet_announces_only_real_changes() {
  Sheet sheet;
  QSignalSpy spy(&sheet, &Sheet::field_changed);
  sheet.set_vol(3, QStringLiteral("80"));
  sheet.set_vol(3, QStringLiteral("80"));
  sheet.set_text(SheetField::ListText, 2, QStringLiteral("1,2"));
  sheet.set_base_path(QString());
  // Four calls, two announcements: the second "80" equals the text already there, and the base
  // path of a new sheet is already empty.
  QCOMPARE(spy.count(), 2);
  // The signal carries the field first and the row or slot index second.
  QCOMPARE(spy.at(0).at(0).value<SheetField>(), SheetField::Vol);
  QCOMPARE(spy.at(0).at(1).toInt(), 3);
  QCOMPARE(sheet.text(SheetField::ListText, 2), QStringLiteral("1,2"));
}

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TstModel)
#include "tst_model.moc"
