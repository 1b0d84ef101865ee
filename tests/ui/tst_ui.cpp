// The main window on a fake library and scripted dialogs, with the real Player.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QPainter>
#include <QRawFont>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionSlider>
#include <QTest>
#include <functional>
#include <memory>

#include "app/player.h"
#include "support/fake_mp3_library.h"
#include "support/scripted_dialogs.h"
#include "ui/fonts.h"
#include "ui/main_window.h"

using ControlsWrite = std::function<void(Controls&)>;
// A test table keeps its cells as QVariant, which can hold these two types only once they are
// declared as metatypes.
Q_DECLARE_METATYPE(ControlsWrite)
Q_DECLARE_METATYPE(SheetField)

namespace {

// One window on a fake library, as the program builds it.
struct Rig {
  // The order of the members matters. Player keeps working on the library, sheet, controls and
  // dialogs, and the window on the player, so each is built after what it uses and, in reverse,
  // destroyed before it.
  FakeMp3Library library;
  Sheet sheet;
  Controls controls;
  ScriptedDialogs dialogs;
  Player player{library, sheet, controls, dialogs, QStringLiteral("/nonexistent-program-folder")};
  MainWindow window{player, sheet, controls};

  // Finds a control by its object name and casts it to the type asked for. A misspelt name or a
  // wrong type ends the run with the name in the log, instead of a null pointer failing somewhere
  // later.
  template <typename T = QWidget>
  T* get(const QString& name) const {
    auto* w = qobject_cast<T*>(window.control(name));
    if (!w) qFatal("no control %s", qPrintable(name));
    return w;
  }
  // Needed by tests that use focus, Tab or function keys: Qt matches shortcuts and moves the
  // keyboard focus only in an active window. Tests that just read or write state leave the window
  // hidden.
  void show() {
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
  }
};

QString shown_text(QWidget* w) {
  // A scroll bar is none of the three kinds and gives a null string, which compares equal to the
  // empty text of its row in the layout table.
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  return {};
}

// The thumb's centre of a scroll bar, in its own coordinates.
QPoint thumb_centre(QScrollBar* bar) {
  // QScrollBar fills this option in a protected method, so it is built by hand here. The style
  // derives the thumb's place from the range, the page step and the slider position; ask again
  // after the bar has moved, because the old point may then lie on the track.
  QStyleOptionSlider opt;
  opt.initFrom(bar);
  opt.orientation = bar->orientation();
  opt.minimum = bar->minimum();
  opt.maximum = bar->maximum();
  opt.sliderPosition = bar->sliderPosition();
  opt.sliderValue = bar->value();
  opt.singleStep = bar->singleStep();
  opt.pageStep = bar->pageStep();
  opt.subControls = QStyle::SC_All;
  return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar).center();
}

void send_mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons,
                Qt::MouseButton button = Qt::LeftButton) {
  // The buttons argument is the state after the event, as Qt defines it: it holds the button on a
  // press and no longer on its release. A move names no button of its own. sendEvent delivers
  // directly, so the effects are there when this returns.
  QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)),
                type == QEvent::MouseMove ? Qt::NoButton : button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// The text boxes that mirror a sheet field, one of each kind.
void add_field_box_rows() {
  QTest::addColumn<SheetField>("field");
  QTest::addColumn<int>("index");
  QTest::addColumn<QString>("name");
  // The index selects the element in the sheet and appears again in the control's name; the base
  // path is a single box, so its index is a plain 0. Three tests share these rows.
  QTest::newRow("order") << SheetField::OrderText << 37 << "Txt_play_num(37)";
  QTest::newRow("group name") << SheetField::GroupName << 4 << "Txt_group_name(4)";
  QTest::newRow("list") << SheetField::ListText << 0 << "Txt_list(0)";
  QTest::newRow("group volume") << SheetField::GroupVol << 20 << "txtGroupVol(20)";
  QTest::newRow("file name, second column") << SheetField::FileName << 75 << "Txt_file_name(75)";
  QTest::newRow("volume") << SheetField::Vol << 38 << "Txt_vol(38)";
  QTest::newRow("base path") << SheetField::BasePath << 0 << "Txt_path";
}

void send_focus_out(QWidget* w, Qt::FocusReason reason) {
  // Delivers only the event. The real focus does not move, so a test can try a reason such as a
  // change of application without having one happen.
  QFocusEvent e(QEvent::FocusOut, reason);
  QApplication::sendEvent(w, &e);
}

constexpr auto kTrack = "/show/a.mp3";

// Slot 0 names a track of 60 seconds that the fake library opens.
void give_slot_0_a_track(Rig& rig) {
  // The default FakeTrack is also what tests read total_samples from when they work out an
  // expected seek position, so the two must stay the same track.
  rig.library.files.insert(QString::fromLatin1(kTrack), FakeTrack{});
  rig.sheet.set_file_name(0, QString::fromLatin1(kTrack));
}

}  // namespace

// Each test builds a Rig of its own, and so does each row of a data table, so nothing written in
// one run reaches the next.
class TstUi : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();

  void layout_of_controls_data();
  void layout_of_controls();
  void control_arrays_data();
  void control_arrays();
  void client_area_and_caption();
  void fonts_resolve_to_japanese_gothic_data();
  void fonts_resolve_to_japanese_gothic();

  void menus_data();
  void menus();
  void function_keys_data();
  void function_keys();

  void controls_are_drawn_data();
  void controls_are_drawn();
  void highlight_colours();
  void boxes_mirror_the_sheet_data();
  void boxes_mirror_the_sheet();
  void logic_writing_back_while_typing();
  void labels_show_text_as_typed_data();
  void labels_show_text_as_typed();
  void every_label_is_plain_text();
  void written_text_shows_its_start_data();
  void written_text_shows_its_start();
  void texts_are_never_cut_data();
  void texts_are_never_cut();
  void mark_click_data();
  void mark_click();
  void check_boxes_write_controls();

  void thumb_drag_moves_controls_value();
  void arrow_click_does_not_drag();
  void value_from_logic_moves_bar_only();
  void value_from_logic_while_the_thumb_is_held_does_not_seek();
  void track_click_moves_by_one_with_any_button_data();
  void track_click_moves_by_one_with_any_button();
  void thumb_drag_seeks_once_per_movement_data();
  void thumb_drag_seeks_once_per_movement();

  void size_lock();
  void close_ends_the_timers();

  // The commands behind the controls.
  void selection_buttons_move_highlight_data();
  void selection_buttons_move_highlight();
  void f1_plays_and_f2_f6_f7_do_nothing();
  void menu_runs_command_of_disabled_button();
  void volume_box_typing_runs_the_volume_logic();
  void volume_boxes_show_every_value_whole_data();
  void volume_boxes_show_every_value_whole();
  void volume_box_focus_loss_data();
  void volume_box_focus_loss();
  void group_volume_box_leaving_copies();
  void group_volume_lock_click();
  void mark_click_clears_other_rows();
  void seeking_follows_only_the_drag();
  void list_double_click_shows_duration();
  void key_check_data();
  void key_check();
  void close_stops_and_releases_once();
};

// Runs before the first window is built, because fonts_resolve_to_japanese_gothic expects the
// names requested by the controls to lead to an installed face.
void TstUi::initTestCase() { install_font_substitutes(); }

// ---- layout ------------------------------------------------------------------------

void TstUi::layout_of_controls_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QRect>("twips");     // x, y, width, height in twips
  QTest::addColumn<QString>("text");    // caption or text after start-up
  QTest::addColumn<int>("align");       // horizontal alignment of a label, 0 when not one
  QTest::addColumn<bool>("enabled");
  QTest::addColumn<int>("checked");     // -1 for controls without a check state

  const int L = Qt::AlignLeft, C = Qt::AlignHCenter, R = Qt::AlignRight;
  // Defaults cover the common case: not a label, enabled, no check state. Captions are read as
  // UTF-8 because they hold Japanese; names and class names are plain Latin.
  auto row = [](const char* name, const char* kind, QRect twips, const char* text, int align = 0,
                bool enabled = true, int checked = -1) {
    QTest::newRow(name) << QString::fromUtf8(name) << QString::fromLatin1(kind) << twips << QString::fromUtf8(text)
                        << align << enabled << checked;
  };
  // Status strip.
  row("title", "QLabel", {0, 0, 4335, 435}, "タイトル", L);
  row("music_sec", "QLabel", {1200, 360, 4455, 375}, "曲情報", R);
  row("HScroll1", "QScrollBar", {0, 720, 5655, 150}, "");
  row("Label1(7)", "QLabel", {5880, 360, 735, 255}, "基本パス", C);
  row("Txt_path", "QLineEdit", {6120, 600, 3375, 270}, "");
  // The fade-in mode starts disabled and unchecked, the fade-out mode enabled and checked. Later
  // tests lean on this: with fade-out mode on, Stop starts a fade.
  row("mode_fadein", "QCheckBox", {7320, 0, 1095, 255}, "ﾌｪｰﾄﾞｲﾝ", 0, false, 0);
  row("mode_fadeout", "QCheckBox", {8400, 0, 1095, 255}, "ﾌｪｰﾄﾞｱｳﾄ", 0, true, 1);
  row("Label1(9)", "QLabel", {8400, 360, 495, 255}, "音量", C);
  row("Vol_current", "QLabel", {8880, 360, 615, 255}, "", R);
  // Headings.
  row("Label1(0)", "QLabel", {0, 960, 255, 255}, "再", L);
  row("Label1(1)", "QLabel", {360, 960, 375, 255}, "順", L);
  row("Label1(2)", "QLabel", {720, 960, 735, 255}, "ﾘｽﾄ番号", C);
  row("Label1(3)", "QLabel", {1440, 960, 2175, 255}, "ﾘｽﾄ名", C);
  row("Label1(4)", "QLabel", {3720, 960, 1095, 255}, "ﾘｽﾄ内容", C);
  row("chk_group_vol", "QCheckBox", {4800, 960, 255, 255}, "", 0, true, 0);
  row("Label1(5)", "QLabel", {5160, 960, 735, 255}, "曲番号", C);
  row("Label1(6)", "QLabel", {5760, 960, 3375, 255}, "ﾌｧｲﾙ名", C);
  row("Label1(8)", "QLabel", {9120, 960, 375, 255}, "Vol", C);
  row("Label1(11)", "QLabel", {9720, 960, 3375, 255}, "ﾌｧｲﾙ名", C);
  row("Label1(10)", "QLabel", {13080, 960, 375, 255}, "Vol", C);
  // Group rows: first, last, and both sides of the lowered labels.
  row("Check1(0)", "QCheckBox", {0, 1200, 255, 255}, "Check1", 0, true, 0);
  row("Check1(37)", "QCheckBox", {0, 10080, 255, 255}, "Check1", 0, true, 0);
  row("Txt_play_num(0)", "QLineEdit", {360, 1200, 375, 270}, "1");
  // Numbers shown to the operator count from 1 and indexes from 0, so the last row, 37, reads
  // "38".
  row("Txt_play_num(37)", "QLineEdit", {360, 10080, 375, 270}, "38");
  row("Btn_play_group(0)", "QPushButton", {720, 1200, 500, 255}, "1");
  row("Btn_play_group(37)", "QPushButton", {720, 10080, 500, 255}, "38");
  // Rows are 240 twips apart, starting at 1200. Label 15 is on that grid at 1200 + 15 * 240 =
  // 4800. Label 16 would be at 5040 but sits 60 twips (4 pixels) lower, as does label 36 at 9900
  // instead of 9840. Label 37 is back on the grid at 10080.
  row("Lbl_music_num(15)", "QLabel", {1215, 4800, 255, 255}, "", L);
  row("Lbl_music_num(16)", "QLabel", {1215, 5100, 255, 255}, "", L);
  row("Lbl_music_num(36)", "QLabel", {1215, 9900, 255, 255}, "", L);
  row("Lbl_music_num(37)", "QLabel", {1215, 10080, 255, 255}, "", L);
  row("Txt_group_name(20)", "QLineEdit", {1440, 6000, 2175, 270}, "");
  row("Txt_list(10)", "QLineEdit", {3720, 3600, 1095, 270}, "");
  row("txtGroupVol(37)", "QLineEdit", {4800, 10080, 375, 270}, "");
  // Music slots: both columns, top and bottom.
  row("Btn_play_music(0)", "QPushButton", {5220, 1200, 450, 255}, "1");
  row("Btn_play_music(37)", "QPushButton", {5220, 10080, 450, 255}, "38");
  row("Btn_play_music(38)", "QPushButton", {9360, 1200, 450, 255}, "39");
  row("Btn_play_music(75)", "QPushButton", {9360, 10080, 450, 255}, "76");
  row("Txt_file_name(1)", "QLineEdit", {5640, 1440, 3375, 270}, "");
  // The second column starts at slot 38, so slot 40 is in its row 2: 1200 + 2 * 240 = 1680.
  row("Txt_file_name(40)", "QLineEdit", {9840, 1680, 3375, 270}, "");
  row("Txt_vol(37)", "QLineEdit", {9000, 10080, 375, 270}, "");
  row("Txt_vol(38)", "QLineEdit", {13200, 1200, 375, 270}, "");
  // Transport row.
  row("Btn_play", "QPushButton", {0, 10440, 615, 375}, "再生");
  row("Btn_stop", "QPushButton", {600, 10440, 615, 375}, "停止");
  row("Btn_next", "QPushButton", {1200, 10440, 615, 375}, "次曲");
  row("Btn_pre", "QPushButton", {1800, 10440, 615, 375}, "前曲");
  row("Btn_pause", "QPushButton", {2640, 10440, 855, 375}, "一時停止");
  row("Btn_fadein", "QPushButton", {3480, 10440, 975, 375}, "ﾌｪｰﾄﾞｲﾝ", 0, false);
  row("Btn_fadeout", "QPushButton", {4440, 10440, 975, 375}, "ﾌｪｰﾄﾞｱｳﾄ", 0, false);
  row("Btn_next_g", "QPushButton", {5400, 10440, 855, 375}, "次ｸﾞﾙｰﾌﾟ");
  row("Btn_pre_g", "QPushButton", {6240, 10440, 855, 375}, "前ｸﾞﾙｰﾌﾟ");
  row("Btn_Vol(0)", "QPushButton", {7080, 10440, 855, 375}, "音量Up");
  row("Btn_Vol(1)", "QPushButton", {7920, 10440, 855, 375}, "音量Dwn");
}

void TstUi::layout_of_controls() {
  QFETCH(QString, name);
  QFETCH(QString, kind);
  QFETCH(QRect, twips);
  QFETCH(QString, text);
  QFETCH(int, align);
  QFETCH(bool, enabled);
  QFETCH(int, checked);
  Rig rig;
  QWidget* w = rig.get(name);
  // Accepts a subclass as well as the named class, so a control may get its own type as long as it
  // still derives from the Qt one.
  QCOMPARE(QString::fromLatin1(w->metaObject()->className()).endsWith(kind) || w->inherits(kind.toLatin1()), true);
  QCOMPARE(w->objectName(), name);
  // 15 twips make one pixel and the division drops the remainder: a group button 500 twips wide is
  // 33 pixels wide.
  QCOMPARE(w->geometry(), QRect(twips.x() / 15, twips.y() / 15, twips.width() / 15, twips.height() / 15));
  QCOMPARE(shown_text(w), text);
  // The mask takes off the vertical part of the alignment, which the table does not list.
  if (align) QCOMPARE(int(qobject_cast<QLabel*>(w)->alignment() & Qt::AlignHorizontal_Mask), align);
  QCOMPARE(w->isEnabled(), enabled);
  // Qt::Checked has the value 2, so the table's 1 has to be translated and cannot be compared as
  // it stands. Rows with -1 skip the check.
  if (checked >= 0) QCOMPARE(int(qobject_cast<QCheckBox*>(w)->checkState()), checked == 1 ? int(Qt::Checked) : 0);
}

void TstUi::control_arrays_data() {
  QTest::addColumn<QString>("base");
  QTest::addColumn<int>("count");
  for (const char* base : {"Check1", "Txt_play_num", "Btn_play_group", "Lbl_music_num", "Txt_group_name",
                           "Txt_list", "txtGroupVol"})
    QTest::newRow(base) << QString::fromLatin1(base) << 38;
  for (const char* base : {"Btn_play_music", "Txt_file_name", "Txt_vol"}) QTest::newRow(base) << QString::fromLatin1(base) << 76;
  QTest::newRow("Label1") << QStringLiteral("Label1") << 12;
  QTest::newRow("Btn_Vol") << QStringLiteral("Btn_Vol") << 2;
  QTest::newRow("menu_control_sub") << QStringLiteral("menu_control_sub") << 9;
}

void TstUi::control_arrays() {
  QFETCH(QString, base);
  QFETCH(int, count);
  Rig rig;
  // Anchored at both ends, so "menu_control_sub(3)" is not taken for an element of a shorter base
  // name and a suffix after the bracket is not accepted.
  const QRegularExpression element(QStringLiteral("^%1\\((\\d+)\\)$").arg(base));
  QList<int> indexes;
  // Searches QObject and not QWidget, because the elements of menu_control_sub are actions.
  for (QObject* o : rig.window.findChildren<QObject*>())
    if (auto m = element.match(o->objectName()); m.hasMatch()) indexes << m.captured(1).toInt();
  std::sort(indexes.begin(), indexes.end());
  QList<int> expected;
  for (int i = 0; i < count; ++i) expected << i;
  // Comparing the sorted indexes with 0 to count - 1 finds a gap, a duplicate and a surplus
  // element alike.
  QCOMPARE(indexes, expected);
}

void TstUi::client_area_and_caption() {
  Rig rig;
  QCOMPARE(rig.window.objectName(), QStringLiteral("Form_MP3_Kuravox"));
  QCOMPARE(rig.window.windowTitle(), QStringLiteral("MP3_Kuravox"));
  QWidget* client = rig.window.centralWidget();
  // In pixels. It leaves room for the outermost controls of the layout table: Txt_vol(38) ends at
  // (13200 + 375) / 15 = 905 and the transport row at (10440 + 375) / 15 = 721.
  QCOMPARE(client->size(), QSize(908, 722));
  // The menu bar lies above the client area, not over it.
  QCOMPARE(client->y(), rig.window.menuBar()->geometry().bottom() + 1);
  // Nothing lies below the client area, so the window is exactly as high as the menu bar and the
  // client area together.
  QCOMPARE(rig.window.height(), client->height() + client->y());
  // Every control lies inside the client area.
  for (QWidget* w : client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    QVERIFY2(client->rect().contains(w->geometry()), qPrintable(w->objectName()));
}

void TstUi::fonts_resolve_to_japanese_gothic_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("family");
  QTest::addColumn<double>("points");
  QTest::newRow("transport button") << "Btn_next_g" << kTransportFontFamily << 8.25;
  QTest::newRow("heading") << "Label1(2)" << kUiFontFamily << 9.0;
  QTest::newRow("slot box") << "Txt_file_name(0)" << kUiFontFamily << 9.0;
  QTest::newRow("check box") << "mode_fadeout" << kUiFontFamily << 9.0;
}

void TstUi::fonts_resolve_to_japanese_gothic() {
  QFETCH(QString, name);
  QFETCH(QString, family);
  QFETCH(double, points);
  Rig rig;
  const QFont font = rig.get(name)->font();
  // QFont gives back the family that was asked for, whatever is installed. The face really used
  // comes from QFontInfo below.
  QCOMPARE(font.family(), family);
  QCOMPARE(font.pointSizeF(), points);
  // The requested name is found on Linux through its substitutes, and the face that is
  // used has the half-width katakana of the captions.
  const QString used = QFontInfo(font).family();
  QVERIFY2(used.contains(QLatin1String("IPA")) || used.contains(QLatin1String("Noto Sans CJK")), qPrintable(used));
  // A QRawFont is one single face. Asking it leaves out the fallback fonts with which Qt would
  // otherwise draw a character that this face lacks.
  const QRawFont raw = QRawFont::fromFont(font);
  for (QChar c : QStringLiteral("ﾘｽﾄﾌｧｲﾙｸﾞﾙｰﾌﾟ再生一時停止")) QVERIFY2(raw.supportsCharacter(c), qPrintable(QString(c)));
}

// ---- menus and function keys -------------------------------------------------------

void TstUi::menus_data() {
  QTest::addColumn<QString>("menu");
  QTest::addColumn<QString>("menu_caption");
  QTest::addColumn<QString>("item");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QKeySequence>("shortcut");
  QTest::addColumn<bool>("enabled");
  const QString file = "menu_file", control = "menu_control(0)";
  auto row = [](const QString& menu, const char* menu_caption, const char* item, const char* caption,
                QKeySequence key, bool enabled) {
    QTest::newRow(item) << menu << QString::fromUtf8(menu_caption) << QString::fromLatin1(item)
                        << QString::fromUtf8(caption) << key << enabled;
  };
  // The file items have no shortcut, written here as an empty key sequence.
  row(file, "ﾌｧｲﾙ", "menu_load", "読み込み", {}, true);
  row(file, "ﾌｧｲﾙ", "menu_save_overwrite", "上書き保存", {}, true);
  row(file, "ﾌｧｲﾙ", "menu_save", "名前を付けて保存", {}, true);
  row(control, "操作", "menu_control_sub(0)", "再生", Qt::Key_F1, true);
  // Stop, fade-in and fade-out carry their keys but are disabled in the menu. This is what makes
  // F2, F6 and F7 do nothing, although the Stop button itself is enabled.
  row(control, "操作", "menu_control_sub(1)", "停止", Qt::Key_F2, false);
  row(control, "操作", "menu_control_sub(2)", "次曲", Qt::Key_F3, true);
  row(control, "操作", "menu_control_sub(3)", "前曲", Qt::Key_F4, true);
  row(control, "操作", "menu_control_sub(4)", "一時停止", Qt::Key_F5, true);
  row(control, "操作", "menu_control_sub(5)", "ﾌｪｰﾄﾞｲﾝ", Qt::Key_F6, false);
  row(control, "操作", "menu_control_sub(6)", "ﾌｪｰﾄﾞｱｳﾄ", Qt::Key_F7, false);
  row(control, "操作", "menu_control_sub(7)", "次ｸﾞﾙｰﾌﾟ", Qt::Key_F8, true);
  row(control, "操作", "menu_control_sub(8)", "前ｸﾞﾙｰﾌﾟ", Qt::Key_F9, true);
}

void TstUi::menus() {
  QFETCH(QString, menu);
  QFETCH(QString, menu_caption);
  QFETCH(QString, item);
  QFETCH(QString, caption);
  QFETCH(QKeySequence, shortcut);
  QFETCH(bool, enabled);
  Rig rig;
  auto* m = rig.window.menuBar()->findChild<QMenu*>(menu);
  QVERIFY(m);
  QCOMPARE(m->title(), menu_caption);
  QAction* a = rig.window.menu_item(item);
  QVERIFY(a);
  // The lookup by name does not say where an item hangs, so its place in the expected menu is
  // checked separately.
  QVERIFY(m->actions().contains(a));
  QCOMPARE(a->objectName(), item);
  QCOMPARE(a->text(), caption);
  QCOMPARE(a->shortcut(), shortcut);
  QCOMPARE(a->isEnabled(), enabled);
}

void TstUi::function_keys_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("item");   // the control menu item the key belongs to
  QTest::addColumn<bool>("runs");
  for (int k = 0; k < 9; ++k) {
    // Items 1, 5 and 6 are the disabled ones (F2, F6, F7), and Qt does not trigger a disabled
    // action by its shortcut.
    const bool runs = k != 1 && k != 5 && k != 6;
    QTest::addRow("F%d", k + 1) << int(Qt::Key_F1) + k << k << runs;
  }
}

void TstUi::function_keys() {
  QFETCH(int, key);
  QFETCH(int, item);
  QFETCH(bool, runs);
  Rig rig;
  rig.show();
  QList<QSignalSpy*> spies;
  // Collects the index of each item that fires, so the comparison shows both that the right one
  // ran and that no other ran with it.
  QList<int> fired;
  for (int k = 0; k < 9; ++k)
    connect(rig.window.menu_item(QStringLiteral("menu_control_sub(%1)").arg(k)), &QAction::triggered, &rig.window,
            [&fired, k] { fired << k; });
  // Pressed while a text box has the keyboard, as during a show.
  rig.get<QLineEdit>("Txt_file_name(3)")->setFocus();
  QTest::keyClick(rig.get("Txt_file_name(3)"), Qt::Key(key));
  QCOMPARE(fired, runs ? QList<int>{item} : QList<int>{});
  // The key must go to the menu and leave no trace in the box that had the keyboard.
  QCOMPARE(rig.get<QLineEdit>("Txt_file_name(3)")->text(), QString());
}

// ---- the window state --------------------------------------------------------------

void TstUi::controls_are_drawn_data() {
  QTest::addColumn<ControlsWrite>("write");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QByteArray>("property");
  QTest::addColumn<QVariant>("expected");
  // The write is a function in a table cell: the test runs it on its own Controls and then reads
  // one property of the named widget. "text" serves labels and buttons alike.
  auto row = [](const char* tag, ControlsWrite w, const char* name, const char* property, QVariant v) {
    QTest::newRow(tag) << w << QString::fromLatin1(name) << QByteArray(property) << v;
  };
  row("title", [](Controls& c) { c.set_title("曲.mp3"); }, "title", "text", QStringLiteral("曲.mp3"));
  row("position", [](Controls& c) { c.set_music_sec("■"); }, "music_sec", "text", QStringLiteral("■"));
  row("volume", [](Controls& c) { c.set_vol_current("80.5"); }, "Vol_current", "text", QStringLiteral("80.5"));
  row("pause caption", [](Controls& c) { c.set_pause_caption(kResumeCaption); }, "Btn_pause", "text", kResumeCaption);
  row("row label", [](Controls& c) { c.set_lbl_music_num(16, "12"); }, "Lbl_music_num(16)", "text", QStringLiteral("12"));
  row("slot caption", [](Controls& c) { c.set_btn_play_music_caption(75, "x"); }, "Btn_play_music(75)", "text", QStringLiteral("x"));
  row("row caption", [](Controls& c) { c.set_btn_play_group_caption(2, "y"); }, "Btn_play_group(2)", "text", QStringLiteral("y"));
  // Rows such as this one write the opposite of the start-up state: Btn_fadein starts disabled.
  // With the start-up value, a control that ignores the write would pass too.
  row("fade-in enabled", [](Controls& c) { c.set_transport_enabled(TransportButton::Btn_fadein, true); },
      "Btn_fadein", "enabled", true);
  row("previous group disabled", [](Controls& c) { c.set_transport_enabled(TransportButton::Btn_pre_g, false); },
      "Btn_pre_g", "enabled", false);
  row("group volume disabled", [](Controls& c) { c.set_group_vol_enabled(7, false); }, "txtGroupVol(7)", "enabled", false);
  row("group volume lock", [](Controls& c) { c.set_chk_group_vol(1); }, "chk_group_vol", "checked", true);
  row("fade-out mode off", [](Controls& c) { c.set_mode_fadeout(0); }, "mode_fadeout", "checked", false);
  row("bar value", [](Controls& c) { c.set_scroll_value(1234); }, "HScroll1", "value", 1234);
  row("list tooltip", [](Controls& c) { c.set_list_tooltip(3, "3分7"); }, "Txt_list(3)", "toolTip", QStringLiteral("3分7"));
}

void TstUi::controls_are_drawn() {
  QFETCH(ControlsWrite, write);
  QFETCH(QString, name);
  QFETCH(QByteArray, property);
  QFETCH(QVariant, expected);
  Rig rig;
  write(rig.controls);
  // Read straight after the write, with no event loop in between, so the window has to follow a
  // change of Controls at once.
  QCOMPARE(rig.get(name)->property(property.constData()), expected);
}

void TstUi::highlight_colours() {
  Rig rig;
  auto base = [&](const QString& name) { return rig.get(name)->palette().color(QPalette::Base); };
  // The application's palette for this kind of widget, not the box's own, which may have been
  // coloured.
  const QColor normal = QApplication::palette(rig.get("Txt_file_name(1)")).color(QPalette::Base);
  const QColor light_cyan(0xC0, 0xFF, 0xFF);
  // Start-up selects slot 0.
  QCOMPARE(base("Txt_file_name(0)"), light_cyan);
  QCOMPARE(base("Txt_file_name(1)"), normal);
  QCOMPARE(base("Txt_group_name(0)"), normal);
  // Rows and slots are coloured independently at this level. Keeping to a single highlight is up
  // to the commands, which selection_buttons_move_highlight checks.
  rig.controls.set_group_name_highlight(37, true);
  rig.controls.set_file_name_highlight(0, false);
  QCOMPARE(base("Txt_group_name(37)"), light_cyan);
  QCOMPARE(base("Txt_file_name(0)"), normal);
  // No other box is coloured.
  for (QLineEdit* e : rig.window.findChildren<QLineEdit*>())
    if (e->objectName() != QLatin1String("Txt_group_name(37)")) QVERIFY2(e->palette().color(QPalette::Base) == normal, qPrintable(e->objectName()));
}

void TstUi::boxes_mirror_the_sheet_data() { add_field_box_rows(); }

void TstUi::boxes_mirror_the_sheet() {
  QFETCH(SheetField, field);
  QFETCH(int, index);
  QFETCH(QString, name);
  Rig rig;
  auto* box = rig.get<QLineEdit>(name);
  // The system's write shows at once.
  rig.sheet.set_text(field, index, QStringLiteral("ﾃｽﾄ曲"));
  QCOMPARE(box->text(), QStringLiteral("ﾃｽﾄ曲"));
  // The operator's typing is in the sheet with every key.
  box->clear();
  QCOMPARE(rig.sheet.text(field, index), QString());
  // Created after the clear above, so it counts the typing alone: four keys, four changes. If the
  // box wrote the sheet's echo back as another change, the count would be higher.
  QSignalSpy spy(&rig.sheet, &Sheet::field_changed);
  QTest::keyClicks(box, QStringLiteral("3,5d"));
  QCOMPARE(spy.count(), 4);
  QCOMPARE(rig.sheet.text(field, index), QStringLiteral("3,5d"));
  // Typing in the middle: the sheet's echo of the change leaves the cursor where it is.
  box->setCursorPosition(1);
  // The text goes from "3,5d" to "30,5d" and the cursor from 1 to 2. Setting the whole text again
  // on the echo would have thrown the cursor to another place.
  QTest::keyClick(box, '0');
  QCOMPARE(rig.sheet.text(field, index), QStringLiteral("30,5d"));
  QCOMPARE(box->cursorPosition(), 2);
}

void TstUi::logic_writing_back_while_typing() {
  // Logic that empties a volume text above 100 as soon as it changes, the way the volume
  // check does: the box follows at once, in the middle of the typing.
  Rig rig;
  // Records each value the sheet passes through, including those written from inside the handler.
  QStringList seen;
  connect(&rig.sheet, &Sheet::field_changed, &rig.window, [&](SheetField f, int i) {
    if (f != SheetField::Vol || i != 5) return;
    seen << rig.sheet.slot(5).vol;
    // This write sends field_changed again before the outer call has returned. The nested call
    // records "" and stops there, since an empty text converts to 0, so the list ends "150", "".
    if (rig.sheet.slot(5).vol.toDouble() > 100) rig.sheet.set_vol(5, QString());
  });
  auto* box = rig.get<QLineEdit>("Txt_vol(5)");
  QTest::keyClicks(box, QStringLiteral("150"));
  QCOMPARE(seen, (QStringList{"1", "15", "150", ""}));
  QCOMPARE(box->text(), QString());
  QCOMPARE(rig.sheet.slot(5).vol, QString());
  // Typing on must start from the emptied box. If the box still held a remnant of "150", the 7
  // would be added to that.
  QTest::keyClicks(box, QStringLiteral("7"));
  QCOMPARE(box->text(), QStringLiteral("7"));
  QCOMPARE(rig.sheet.slot(5).vol, QStringLiteral("7"));
}

void TstUi::labels_show_text_as_typed_data() {
  QTest::addColumn<ControlsWrite>("write");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("text");
  auto row = [](const char* tag, const char* name, const char* text, ControlsWrite w) {
    QTest::newRow(tag) << w << QString::fromLatin1(name) << QString::fromUtf8(text);
  };
  row("bold tags in a title", "title", "<b>fanfare</b>", [](Controls& c) { c.set_title("<b>fanfare</b>"); });
  row("a line break tag in a title", "title", "a<br>b", [](Controls& c) { c.set_title("a<br>b"); });
  row("tags in a row's number label", "Lbl_music_num(3)", "<i>7</i>",
      [](Controls& c) { c.set_lbl_music_num(3, "<i>7</i>"); });
}

void TstUi::labels_show_text_as_typed() {
  QFETCH(ControlsWrite, write);
  QFETCH(QString, name);
  QFETCH(QString, text);
  Rig rig;
  write(rig.controls);
  auto* label = rig.get<QLabel>(name);
  // This alone proves little: QLabel returns the string it was given even when it draws it as rich
  // text. The size comparison below is what tells the two apart.
  QCOMPARE(label->text(), text);
  // Drawn as the characters themselves: as wide and as high as the same text in a label
  // that can only show plain text.
  QLabel plain;
  plain.setFont(label->font());
  plain.setTextFormat(Qt::PlainText);
  plain.setText(text);
  // Read as rich text, the bold tags would disappear and make the label narrower, and the line
  // break tag would make it two lines high.
  QCOMPARE(label->sizeHint(), plain.sizeHint());
}

void TstUi::every_label_is_plain_text() {
  Rig rig;
  const QList<QLabel*> labels = rig.window.centralWidget()->findChildren<QLabel*>();
  // With 38 group rows this is 53. The three of the status strip are title, music_sec and
  // Vol_current.
  QCOMPARE(labels.size(), 12 + 3 + kGroupRows);  // Label1, the status strip, the row labels
  for (QLabel* l : labels) QVERIFY2(l->textFormat() == Qt::PlainText, qPrintable(l->objectName()));
}

void TstUi::written_text_shows_its_start_data() { add_field_box_rows(); }

void TstUi::written_text_shows_its_start() {
  QFETCH(SheetField, field);
  QFETCH(int, index);
  QFETCH(QString, name);
  Rig rig;
  rig.show();
  auto* box = rig.get<QLineEdit>(name);
  // 203 characters, far wider than the widest of these boxes at 225 pixels, so a box that showed
  // its end would have scrolled.
  const QString text = QStringLiteral("第1曲") + QString(200, u'x');
  rig.sheet.set_text(field, index, text);  // as a load or the logic writes it
  QCOMPARE(box->text(), text);
  QCOMPARE(box->cursorPosition(), 0);
  box->grab();  // lays the text out as it is drawn
  const QRect cursor = box->inputMethodQuery(Qt::ImCursorRectangle).toRect();
  // The cursor is at position 0, so its place on screen shows whether the text is scrolled to its
  // start. In a 225-pixel box it must be left of pixel 56.
  QVERIFY2(cursor.left() < box->width() / 4, qPrintable(QString::number(cursor.left())));
  // The operator's own typing keeps its cursor where the typing is.
  box->setFocus();
  // Position 3 is just behind 曲, so the y lands there and the cursor moves on to 4 instead of
  // going back to the start, as it does after a write from the sheet.
  box->setCursorPosition(3);
  QTest::keyClick(box, 'y');
  QCOMPARE(rig.sheet.text(field, index), QStringLiteral("第1曲y") + QString(200, u'x'));
  QCOMPARE(box->cursorPosition(), 4);
}

void TstUi::texts_are_never_cut_data() { add_field_box_rows(); }

void TstUi::texts_are_never_cut() {
  QFETCH(SheetField, field);
  QFETCH(int, index);
  QFETCH(QString, name);
  Rig rig;
  auto* box = rig.get<QLineEdit>(name);
  // Longer than the 32767 characters a QLineEdit holds by default.
  const QString text = QString(40000, u'名');
  rig.sheet.set_text(field, index, text);
  QCOMPARE(box->text().size(), 40000);
  // The boxes write their changes into the sheet, so a box that shortened the text would also
  // shorten the stored one.
  QCOMPARE(rig.sheet.text(field, index).size(), 40000);  // the box did not cut it back
  // The operator can type on beyond where Qt's default limit would have stopped.
  box->setCursorPosition(box->text().size());
  box->insert(QStringLiteral("12"));
  QCOMPARE(rig.sheet.text(field, index), text + QStringLiteral("12"));
}

void TstUi::mark_click_data() {
  QTest::addColumn<int>("before");
  QTest::addColumn<int>("after");
  QTest::newRow("unchecked to checked") << 0 << 1;
  QTest::newRow("checked to unchecked") << 1 << 0;
  // A click gives 1 or 0 in these rows and not 2. Qt's own three-state box would go from unchecked
  // to partially checked, so its default cycle does not fit here.
  QTest::newRow("grayed from a loaded sheet to checked") << 2 << 1;
}

void TstUi::mark_click() {
  QFETCH(int, before);
  QFETCH(int, after);
  Rig rig;
  auto* box = rig.get<QCheckBox>("Check1(5)");
  rig.sheet.set_mark(5, before);
  // Indexed by the sheet's mark: 0, 1, 2. A cast would be wrong, since Qt numbers partially
  // checked 1 and checked 2.
  const Qt::CheckState shown[] = {Qt::Unchecked, Qt::Checked, Qt::PartiallyChecked};
  QCOMPARE(box->checkState(), shown[before]);
  QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
  QCOMPARE(rig.sheet.row(5).mark, after);
  QCOMPARE(box->checkState(), shown[after]);
}

void TstUi::check_boxes_write_controls() {
  Rig rig;
  auto* fadeout = rig.get<QCheckBox>("mode_fadeout");
  // Six pixels from the left is on the box itself, however wide the caption next to it is.
  QTest::mouseClick(fadeout, Qt::LeftButton, {}, QPoint(6, fadeout->height() / 2));
  QCOMPARE(rig.controls.mode_fadeout(), 0);
  QTest::mouseClick(fadeout, Qt::LeftButton, {}, QPoint(6, fadeout->height() / 2));
  QCOMPARE(rig.controls.mode_fadeout(), 1);
  auto* lock = rig.get<QCheckBox>("chk_group_vol");
  QTest::mouseClick(lock, Qt::LeftButton, {}, lock->rect().center());
  QCOMPARE(rig.controls.chk_group_vol(), 1);
  // The disabled fade-in mode box takes no click.
  auto* fadein = rig.get<QCheckBox>("mode_fadein");
  QTest::mouseClick(fadein, Qt::LeftButton, {}, QPoint(6, fadein->height() / 2));
  QCOMPARE(fadein->checkState(), Qt::Unchecked);
}

// ---- the seek bar ------------------------------------------------------------------

void TstUi::thumb_drag_moves_controls_value() {
  Rig rig;
  rig.show();
  auto* bar = rig.get<QScrollBar>("HScroll1");
  QCOMPARE(bar->minimum(), 0);
  // Seek positions are worked out against this range: value / 32767 of the track. The steps of 1
  // keep an arrow or track click down to the smallest movement.
  QCOMPARE(bar->maximum(), 32767);
  QCOMPARE(bar->singleStep(), 1);
  QCOMPARE(bar->pageStep(), 1);
  // Qt sends sliderMoved for a thumb that is held and moves, but not for arrow or track clicks.
  // That difference separates a drag from other changes of the value.
  QSignalSpy moved(bar, &QScrollBar::sliderMoved);
  const QPoint from = thumb_centre(bar);
  send_mouse(bar, QEvent::MouseButtonPress, from, Qt::LeftButton);
  send_mouse(bar, QEvent::MouseMove, from + QPoint(100, 0), Qt::LeftButton);
  send_mouse(bar, QEvent::MouseButtonRelease, from + QPoint(100, 0), Qt::NoButton);
  QCOMPARE(moved.count(), 1);
  // The bar is 5655 / 15 = 377 pixels wide, so 100 pixels are worth at least 32767 * 100 / 377,
  // about 8690. The lower bound of 5000 keeps the check independent of how large the style draws
  // arrows and thumb.
  QVERIFY(bar->value() > 5000);
  QCOMPARE(rig.controls.scroll_value(), bar->value());
}

void TstUi::arrow_click_does_not_drag() {
  Rig rig;
  rig.show();
  auto* bar = rig.get<QScrollBar>("HScroll1");
  QSignalSpy moved(bar, &QScrollBar::sliderMoved);
  // Three pixels from the right end, inside the arrow button. The release follows at once, before
  // the button could start to repeat.
  const QPoint right_arrow(bar->width() - 3, bar->height() / 2);
  send_mouse(bar, QEvent::MouseButtonPress, right_arrow, Qt::LeftButton);
  send_mouse(bar, QEvent::MouseButtonRelease, right_arrow, Qt::NoButton);
  QCOMPARE(bar->value(), 1);
  QCOMPARE(moved.count(), 0);
  // Controls still learns the new value; only the drag signal stays away.
  QCOMPARE(rig.controls.scroll_value(), 1);
}

void TstUi::value_from_logic_moves_bar_only() {
  Rig rig;
  auto* bar = rig.get<QScrollBar>("HScroll1");
  QSignalSpy moved(bar, &QScrollBar::sliderMoved);
  rig.controls.set_scroll_value(32767);
  QCOMPARE(bar->value(), 32767);
  // Counterpart of the drag: a write from the logic must move the bar without looking like a
  // movement by the operator, as that would seek.
  QCOMPARE(moved.count(), 0);
}

void TstUi::value_from_logic_while_the_thumb_is_held_does_not_seek() {
  Rig rig;
  give_slot_0_a_track(rig);
  rig.show();
  QTest::mouseClick(rig.get("Btn_play"), Qt::LeftButton);
  auto* bar = rig.get<QScrollBar>("HScroll1");
  // Empties the call log of what starting the track left there, so the checks below see only later
  // calls.
  rig.library.take_calls();
  const QPoint from = thumb_centre(bar);
  send_mouse(bar, QEvent::MouseButtonPress, from, Qt::LeftButton);
  // While the slider is down, Qt sends sliderMoved even for a value set by the program. A refresh
  // that wrote to the bar now would therefore pass for a drag.
  QVERIFY(bar->isSliderDown());
  // The status refresh runs while the operator holds the thumb: during a fade or a ramp
  // it runs every 100 ms.
  for (int k = 1; k <= 5; ++k) {
    // Moves the play position from a tenth to half of the track and calls the ticks directly, so
    // the test waits for no timer.
    rig.library.play_samples = FakeTrack{}.total_samples * k / 10;
    rig.player.timer2_tick();
    rig.player.timer3_tick();
  }
  // Filtered by name, because the ticks may make other calls to the library; only seeks are ruled
  // out.
  QCOMPARE(rig.library.take_calls().filter(QStringLiteral("setPlaySamples")), QStringList());
  QCOMPARE(bar->sliderPosition(), 0);  // the thumb stays under the pointer
  // The operator's own movement seeks, once.
  send_mouse(bar, QEvent::MouseMove, from + QPoint(bar->width() / 2, 0), Qt::LeftButton);
  const QStringList seeks = rig.library.take_calls().filter(QStringLiteral("setPlaySamples"));
  QCOMPARE(seeks.size(), 1);
  send_mouse(bar, QEvent::MouseButtonRelease, from + QPoint(bar->width() / 2, 0), Qt::NoButton);
  QCOMPARE(rig.controls.scroll_value(), bar->value());
  // Released: the next refresh puts the bar back at the play position, without seeking.
  rig.library.play_samples = FakeTrack{}.total_samples / 4;
  rig.player.timer2_tick();
  // A quarter of 32767 is 8191.75, which is rounded to 8192.
  QCOMPARE(bar->value(), 8192);
  QCOMPARE(rig.library.take_calls().filter(QStringLiteral("setPlaySamples")), QStringList());
}

void TstUi::track_click_moves_by_one_with_any_button_data() {
  QTest::addColumn<int>("button");
  // Left to itself, Qt may treat the buttons differently: depending on the style, a middle click
  // can jump to the pointer and a right click can open a menu. Here all three rows expect the same
  // single step.
  QTest::newRow("left") << int(Qt::LeftButton);
  QTest::newRow("middle") << int(Qt::MiddleButton);
  QTest::newRow("right") << int(Qt::RightButton);
}

void TstUi::track_click_moves_by_one_with_any_button() {
  QFETCH(int, button);
  Rig rig;
  give_slot_0_a_track(rig);
  rig.show();
  QTest::mouseClick(rig.get("Btn_play"), Qt::LeftButton);
  auto* bar = rig.get<QScrollBar>("HScroll1");
  rig.library.take_calls();
  const auto b = Qt::MouseButton(button);
  // On the track, well to the right of the thumb at the left end.
  const QPoint track(bar->width() * 2 / 3, bar->height() / 2);
  // Pressed off the thumb, so the bar goes one page, which is 1, towards the pointer. The move
  // that follows has no thumb to drag and must neither change the value nor seek.
  send_mouse(bar, QEvent::MouseButtonPress, track, b, b);
  send_mouse(bar, QEvent::MouseMove, track + QPoint(20, 0), b);
  send_mouse(bar, QEvent::MouseButtonRelease, track + QPoint(20, 0), Qt::NoButton, b);
  QCOMPARE(bar->value(), 1);
  QCOMPARE(rig.controls.scroll_value(), 1);
  QCOMPARE(rig.library.take_calls().filter(QStringLiteral("setPlaySamples")), QStringList());
  // With Qt's default policy a right press would bring up the bar's own menu of scroll commands.
  QCOMPARE(bar->contextMenuPolicy(), Qt::NoContextMenu);
}

void TstUi::thumb_drag_seeks_once_per_movement_data() {
  QTest::addColumn<int>("button");
  QTest::newRow("left") << int(Qt::LeftButton);
  QTest::newRow("middle") << int(Qt::MiddleButton);
  QTest::newRow("right") << int(Qt::RightButton);
}

void TstUi::thumb_drag_seeks_once_per_movement() {
  QFETCH(int, button);
  Rig rig;
  give_slot_0_a_track(rig);
  rig.show();
  QTest::mouseClick(rig.get("Btn_play"), Qt::LeftButton);
  auto* bar = rig.get<QScrollBar>("HScroll1");
  rig.library.take_calls();
  const auto b = Qt::MouseButton(button);
  const QPoint from = thumb_centre(bar);
  send_mouse(bar, QEvent::MouseButtonPress, from, b, b);
  // Taking hold of the thumb is not yet a movement.
  QCOMPARE(rig.library.take_calls().filter(QStringLiteral("setPlaySamples")), QStringList());
  for (int step = 1; step <= 3; ++step)
    send_mouse(bar, QEvent::MouseMove, from + QPoint(40 * step, 0), b);
  // Released where the last move ended, so it adds no seek: moves to 40, 80 and 120 pixels make
  // three.
  send_mouse(bar, QEvent::MouseButtonRelease, from + QPoint(120, 0), Qt::NoButton, b);
  const QStringList seeks = rig.library.take_calls().filter(QStringLiteral("setPlaySamples"));
  QCOMPARE(seeks.size(), 3);
  const int32_t total = FakeTrack{}.total_samples;
  // The share of the track is worked out in double and rounded to a whole sample. At 32767 it
  // gives exactly the track's length, at 0 its start. The expected value comes from where the bar
  // really ended, so the style's thumb size does not matter.
  QCOMPARE(seeks.last(), QStringLiteral("setPlaySamples:%1")
                             .arg(qint64(std::nearbyint(double(bar->value()) / 32767 * total))));
}

// ---- size and close ----------------------------------------------------------------

void TstUi::size_lock() {
  Rig rig;
  rig.show();
  const QSize locked = rig.window.size();
  // The state holds the outer size, frame included, in twips, hence the factor 15. QCOMPARE wants
  // the same type on both sides, which is why the width is converted to float.
  QCOMPARE(rig.player.state().size_h, rig.window.frameGeometry().height() * 15);
  QCOMPARE(rig.player.state().size_w, float(rig.window.frameGeometry().width() * 15));
  // Equal minimum and maximum leave one possible size, so the larger and the smaller request below
  // both come back to it.
  QCOMPARE(rig.window.minimumSize(), locked);
  QCOMPARE(rig.window.maximumSize(), locked);
  rig.window.resize(locked + QSize(200, 100));
  QCOMPARE(rig.window.size(), locked);
  rig.window.resize(400, 300);
  QCOMPARE(rig.window.size(), locked);
  for (Qt::WindowState s : {Qt::WindowMinimized, Qt::WindowNoState, Qt::WindowMaximized, Qt::WindowNoState}) {
    rig.window.setWindowState(s);
    // State changes may reach the window as events, so each is processed before the next state is
    // set.
    QCoreApplication::processEvents();
  }
  QCOMPARE(rig.window.size(), locked);
  QVERIFY(rig.dialogs.messages.isEmpty());
}

void TstUi::close_ends_the_timers() {
  Rig rig;
  rig.show();
  // Started by hand, as no track is playing that would have them running. Without this the checks
  // after the close would hold trivially for these two.
  rig.player.timer1().start();
  rig.player.timer3().start();
  QVERIFY(rig.window.close());
  QVERIFY(!rig.player.timer1().isActive());
  QVERIFY(!rig.player.timer2().isActive());
  QVERIFY(!rig.player.timer3().isActive());
}

// ---- the commands behind the controls -----------------------------------------------

void TstUi::selection_buttons_move_highlight_data() {
  QTest::addColumn<QStringList>("clicks");
  QTest::addColumn<QStringList>("highlighted");
  QTest::addColumn<QString>("mode");
  QTest::newRow("slot 5") << QStringList{"Btn_play_music(4)"} << QStringList{"Txt_file_name(4)"} << "music";
  // Slot 0 is already selected at start-up; pressing its button again must keep the highlight, not
  // switch it off.
  QTest::newRow("current slot again") << QStringList{"Btn_play_music(0)"} << QStringList{"Txt_file_name(0)"} << "music";
  QTest::newRow("row takes it from the slot")
      << QStringList{"Btn_play_music(75)", "Btn_play_group(37)"} << QStringList{"Txt_group_name(37)"} << "group";
  QTest::newRow("slot takes it from the row")
      << QStringList{"Btn_play_group(2)", "Btn_play_music(40)"} << QStringList{"Txt_file_name(40)"} << "music";
}

void TstUi::selection_buttons_move_highlight() {
  QFETCH(QStringList, clicks);
  QFETCH(QStringList, highlighted);
  QFETCH(QString, mode);
  Rig rig;
  for (const QString& name : clicks) QTest::mouseClick(rig.get(name), Qt::LeftButton);
  // Gathers the names of all highlighted boxes, so equality also proves that the previous box lost
  // its colour.
  QStringList lit;
  for (QLineEdit* e : rig.window.findChildren<QLineEdit*>())
    if (e->palette().color(QPalette::Base) == kHighlightColour) lit << e->objectName();
  QCOMPARE(lit, highlighted);
  QCOMPARE(rig.player.state().select_mode, mode);
}

void TstUi::f1_plays_and_f2_f6_f7_do_nothing() {
  Rig rig;
  give_slot_0_a_track(rig);
  rig.show();
  rig.library.take_calls();
  QTest::keyClick(&rig.window, Qt::Key_F1);
  // Looks for "play" among the calls and does not compare the whole list, because a start makes
  // other calls as well.
  QVERIFY(rig.library.take_calls().contains(QStringLiteral("play")));
  QVERIFY(rig.player.timer1().isActive());
  // Stopped so that a running timer3 further down could only have been started by one of the three
  // keys or by Stop.
  rig.player.timer3().stop();  // the start's own volume ramp
  for (Qt::Key key : {Qt::Key_F2, Qt::Key_F6, Qt::Key_F7}) QTest::keyClick(&rig.window, key);
  QCOMPARE(rig.library.take_calls(), QStringList());
  QVERIFY(rig.player.timer1().isActive());
  QVERIFY(!rig.player.timer3().isActive());
  // The Stop button itself works: with fade-out mode on it starts the fade.
  QTest::mouseClick(rig.get("Btn_stop"), Qt::LeftButton);
  // Stop ends timer1 at once and leaves the fading to timer3.
  QVERIFY(!rig.player.timer1().isActive());
  QVERIFY(rig.player.timer3().isActive());
}

void TstUi::menu_runs_command_of_disabled_button() {
  // During a pause Btn_next is disabled, but its menu item (F3) is not and still runs
  // Next track, which starts a track.
  Rig rig;
  give_slot_0_a_track(rig);
  rig.show();
  QTest::mouseClick(rig.get<QCheckBox>("mode_fadeout"), Qt::LeftButton, {}, QPoint(6, 8));
  QCOMPARE(rig.controls.mode_fadeout(), 0);
  QTest::mouseClick(rig.get("Btn_play"), Qt::LeftButton);
  QTest::mouseClick(rig.get("Btn_pause"), Qt::LeftButton);
  QCOMPARE(rig.get<QPushButton>("Btn_pause")->text(), kResumeCaption);
  QVERIFY(!rig.get("Btn_next")->isEnabled());
  rig.library.take_calls();
  // The shortcut belongs to the action, which has its own enabled state, so the disabled button
  // does not hold it back.
  QTest::keyClick(&rig.window, Qt::Key_F3);
  QVERIFY(rig.library.take_calls().contains(QStringLiteral("play")));
  // F5 resumes, as the button does, and the six buttons come back.
  QTest::keyClick(&rig.window, Qt::Key_F5);
  QCOMPARE(rig.get<QPushButton>("Btn_pause")->text(), kPauseCaption);
  QVERIFY(rig.get("Btn_next")->isEnabled());
  QVERIFY(rig.get("Btn_fadein")->isEnabled());
  QVERIFY(rig.get("Btn_fadeout")->isEnabled());
}

// The ink of image between columns from and to: for each column from the first to the last
// that holds ink, how many of its pixels are clearly darker than the background.
QList<int> ink_profile(const QImage& image, QColor background, int from, int to) {
  // Comparing column counts instead of pixels lets two drawings match although the text starts at
  // different places. Blank columns at the ends are dropped and those between characters kept. An
  // image without ink gives an empty list.
  QList<int> profile;
  for (int x = from; x <= to; ++x) {
    int n = 0;
    // The comparison adds 0 or 1. On a white background, grey 255, a pixel counts below 115, so
    // the pale edges left by smoothing are not taken for ink.
    for (int y = 0; y < image.height(); ++y) n += qGray(image.pixel(x, y)) < qGray(background.rgb()) - 140;
    profile << n;
  }
  while (!profile.isEmpty() && profile.first() == 0) profile.removeFirst();
  while (!profile.isEmpty() && profile.last() == 0) profile.removeLast();
  return profile;
}

// Every volume from 0 to 100 is drawn whole in the 25-pixel volume boxes: the drawn width
// of the text in the box is the width of the same text drawn freely in the box's font.
// Also with the font a size larger, as it is drawn where "100" takes 23 pixels.
void TstUi::volume_boxes_show_every_value_whole_data() {
  QTest::addColumn<QString>("box");
  QTest::addColumn<QString>("value");
  QTest::addColumn<int>("advance");  // the font's width of "100" wanted; 0: the window's font
  for (const char* box : {"Txt_vol(0)", "Txt_vol(75)", "txtGroupVol(0)", "txtGroupVol(37)"})
    for (const char* value : {"100", "0", "88", "11"})
      QTest::addRow("%s %s", box, value) << QString::fromLatin1(box) << QString::fromLatin1(value) << 0;
  // 23 pixels leave one on each side in a box 25 wide, so there is no spare room for margins.
  for (const char* value : {"100", "99", "10"})
    QTest::addRow("Txt_vol(3) %s, 100 as 23 px", value) << QStringLiteral("Txt_vol(3)") << QString::fromLatin1(value) << 23;
}

void TstUi::volume_boxes_show_every_value_whole() {
  QFETCH(QString, box);
  QFETCH(QString, value);
  QFETCH(int, advance);
  Rig rig;
  rig.show();
  auto* edit = rig.get<QLineEdit>(box);
  if (advance > 0) {
    // The box's font as large as gives "100" that width; the box fits itself to it.
    QFont font = edit->font();
    // Grows the font by quarter points until "100" is at least as wide as wanted. Widths come in
    // whole pixels and a step can jump from 22 to 24, in which case the row is skipped, since it
    // would test another width.
    for (double size = font.pointSizeF(); QFontMetrics(font).horizontalAdvance(QStringLiteral("100")) < advance; size += 0.25)
      font.setPointSizeF(size);
    if (QFontMetrics(font).horizontalAdvance(QStringLiteral("100")) != advance) QSKIP("no size of the font draws 100 that wide");
    edit->setFont(font);
  }
  QCOMPARE(edit->width(), 25);  // the box keeps its size
  // A disabled box may draw its text in a paler colour, which the ink threshold could miss.
  edit->setEnabled(true);
  edit->setText(value);
  edit->setCursorPosition(value.size());  // as after typing it
  const QImage drawn = edit->grab().toImage();
  const QColor background = edit->palette().color(QPalette::Base);
  // Leaves out the first and last column, where the frame is. In a 25-pixel box, columns 1 to 23
  // remain, just enough for the 23-pixel "100".
  const QList<int> in_box = ink_profile(drawn, background, 1, drawn.width() - 2);  // inside the frame
  // Much wider than the text, so nothing is cut, and as high as the box, so that centring puts
  // both texts at comparable heights.
  QImage free(200, drawn.height(), QImage::Format_ARGB32);
  free.fill(background);
  {
    QPainter p(&free);
    p.setFont(edit->font());
    p.setPen(edit->palette().color(QPalette::Text));
    p.drawText(QRect(50, 0, 150, free.height()), Qt::AlignLeft | Qt::AlignVCenter, value);
  }
  const QList<int> alone = ink_profile(free, background, 0, free.width() - 1);
  qInfo("%s \"%s\": %lld columns of ink in the box, %lld drawn alone", qPrintable(box), qPrintable(value),
        static_cast<long long>(in_box.size()), static_cast<long long>(alone.size()));
  // Without this, two blank drawings would count as equal.
  QVERIFY(!alone.isEmpty());
  // Equal column by column: a digit cut at either side, or a cursor drawn over the text, would
  // show as a difference.
  QCOMPARE(in_box, alone);
  // Not scrolled: the text starts where its first character alone starts.
  const auto ink_start = [&](const QString& text) {
    // Finds the first column with ink after setting a text, or -1 when there is none.
    edit->setText(text);
    edit->setCursorPosition(text.size());
    const QImage image = edit->grab().toImage();
    for (int x = 1; x < image.width() - 1; ++x)
      for (int y = 0; y < image.height(); ++y)
        if (qGray(image.pixel(x, y)) < qGray(background.rgb()) - 140) return x;
    return -1;
  };
  // For "100" the reference is "1" alone, which fits without scrolling. A scrolled box would have
  // pushed the first digit to the left or out of sight.
  QCOMPARE(ink_start(value), ink_start(value.left(1)));
}

void TstUi::volume_box_typing_runs_the_volume_logic() {
  Rig rig;
  give_slot_0_a_track(rig);
  rig.sheet.set_vol(0, QStringLiteral("80"));
  QTest::mouseClick(rig.get("Btn_play"), Qt::LeftButton);
  // Ends the start's own volume ramp, so that timer3 running again below is the effect of the
  // typing.
  rig.player.timer3().stop();
  auto* box = rig.get<QLineEdit>("Txt_vol(0)");
  box->clear();
  // The logic runs with each key, first for "1" and then for "15"; the target ends at the last
  // one.
  QTest::keyClicks(box, QStringLiteral("15"));
  QVERIFY(rig.player.timer3().isActive());
  QCOMPARE(rig.player.state().p_int_vol_target, int16_t(15));
  // 150 is out of range: the logic empties the box while the operator types.
  QTest::keyClicks(box, QStringLiteral("0"));
  QCOMPARE(box->text(), QString());
  // The refused 150 leaves the last accepted target in place. Neither 150 nor the emptied box,
  // which would read as 0, takes over.
  QCOMPARE(rig.player.state().p_int_vol_target, int16_t(15));
}

void TstUi::volume_box_focus_loss_data() {
  QTest::addColumn<int>("reason");
  QTest::addColumn<bool>("applies");
  QTest::newRow("tab to the next box") << int(Qt::TabFocusReason) << true;
  QTest::newRow("click elsewhere") << int(Qt::MouseFocusReason) << true;
  // In this row and the next the keyboard normally returns to the same box afterwards, so the
  // operator has not finished with it and nothing is applied.
  QTest::newRow("another application") << int(Qt::ActiveWindowFocusReason) << false;
  QTest::newRow("menu opened") << int(Qt::PopupFocusReason) << false;
}

void TstUi::volume_box_focus_loss() {
  QFETCH(int, reason);
  QFETCH(bool, applies);
  Rig rig;
  give_slot_0_a_track(rig);
  rig.sheet.set_vol(0, QStringLiteral("40"));
  QTest::mouseClick(rig.get("Btn_play"), Qt::LeftButton);
  rig.player.timer3().stop();
  // Playing has already set a target; with it back at 0, a 40 can only come from the focus loss.
  rig.player.state().p_int_vol_target = 0;
  send_focus_out(rig.get("Txt_vol(0)"), Qt::FocusReason(reason));
  QCOMPARE(rig.player.timer3().isActive(), applies);
  QCOMPARE(rig.player.state().p_int_vol_target, int16_t(applies ? 40 : 0));
}

void TstUi::group_volume_box_leaving_copies() {
  Rig rig;
  rig.show();
  // List entries count from 1 and slot indexes from 0: "3,5" means Txt_vol(2) and Txt_vol(4).
  // Txt_vol(3) lies between them and is checked to stay empty.
  rig.sheet.set_list_text(1, QStringLiteral("3,5"));
  auto* box = rig.get<QLineEdit>("txtGroupVol(1)");
  box->setFocus();
  QTest::keyClicks(box, QStringLiteral("60"));
  // Typing alone copies nothing; leaving the box does.
  QCOMPARE(rig.get<QLineEdit>("Txt_vol(2)")->text(), QString());
  // A real change of focus in the shown window, unlike the single event that send_focus_out
  // delivers.
  QTest::keyClick(box, Qt::Key_Tab);
  QVERIFY(!box->hasFocus());
  QCOMPARE(rig.get<QLineEdit>("Txt_vol(2)")->text(), QStringLiteral("60"));
  QCOMPARE(rig.get<QLineEdit>("Txt_vol(4)")->text(), QStringLiteral("60"));
  QCOMPARE(rig.get<QLineEdit>("Txt_vol(3)")->text(), QString());
}

void TstUi::group_volume_lock_click() {
  Rig rig;
  auto* lock = rig.get<QCheckBox>("chk_group_vol");
  QTest::mouseClick(lock, Qt::LeftButton, {}, lock->rect().center());
  // The lock works on all rows together; a second click gives them all back.
  for (int r = 0; r < kGroupRows; ++r) QVERIFY(!rig.get(QStringLiteral("txtGroupVol(%1)").arg(r))->isEnabled());
  QTest::mouseClick(lock, Qt::LeftButton, {}, lock->rect().center());
  for (int r = 0; r < kGroupRows; ++r) QVERIFY(rig.get(QStringLiteral("txtGroupVol(%1)").arg(r))->isEnabled());
}

void TstUi::mark_click_clears_other_rows() {
  Rig rig;
  // A grayed mark, as a loaded sheet may have. It is cleared like a checked one when another row
  // is marked.
  rig.sheet.set_mark(20, 2);
  QTest::mouseClick(rig.get("Check1(3)"), Qt::LeftButton, {}, QPoint(8, 8));
  QTest::mouseClick(rig.get("Check1(5)"), Qt::LeftButton, {}, QPoint(8, 8));
  // Row 3 was marked by the first click and lost its mark to row 5, so at most one row is left
  // marked.
  for (int r = 0; r < kGroupRows; ++r) QCOMPARE(rig.sheet.row(r).mark, r == 5 ? 1 : 0);
  QCOMPARE(rig.get<QCheckBox>("Check1(3)")->checkState(), Qt::Unchecked);
  QCOMPARE(rig.get<QCheckBox>("Check1(20)")->checkState(), Qt::Unchecked);
  // Clicking the marked row unmarks it and marks no other, so having no mark at all is a valid
  // state.
  QTest::mouseClick(rig.get("Check1(5)"), Qt::LeftButton, {}, QPoint(8, 8));
  for (int r = 0; r < kGroupRows; ++r) QCOMPARE(rig.sheet.row(r).mark, 0);
}

void TstUi::seeking_follows_only_the_drag() {
  Rig rig;
  give_slot_0_a_track(rig);
  rig.show();
  QTest::mouseClick(rig.get("Btn_play"), Qt::LeftButton);
  auto* bar = rig.get<QScrollBar>("HScroll1");
  rig.library.take_calls();
  const QPoint right_arrow(bar->width() - 3, bar->height() / 2);
  send_mouse(bar, QEvent::MouseButtonPress, right_arrow, Qt::LeftButton);
  send_mouse(bar, QEvent::MouseButtonRelease, right_arrow, Qt::NoButton);
  QCOMPARE(bar->value(), 1);
  // The bar moved by one step, yet the library was not called at all: stepping does not seek.
  QCOMPARE(rig.library.take_calls(), QStringList());
  // Dragged to the right end: the sample count itself.
  const QPoint from = thumb_centre(bar);
  send_mouse(bar, QEvent::MouseButtonPress, from, Qt::LeftButton);
  // The pointer goes further than the thumb can, so the bar stops at its maximum. There the share
  // is 32767 / 32767 and the seek gets the full sample count.
  send_mouse(bar, QEvent::MouseMove, from + QPoint(bar->width(), 0), Qt::LeftButton);
  send_mouse(bar, QEvent::MouseButtonRelease, from + QPoint(bar->width(), 0), Qt::NoButton);
  QCOMPARE(bar->value(), 32767);
  QCOMPARE(rig.library.take_calls(), QStringList{QStringLiteral("setPlaySamples:%1").arg(FakeTrack{}.total_samples)});
  // The status refresh puts the bar back at the play position without seeking.
  rig.library.play_samples = FakeTrack{}.total_samples / 2;
  rig.player.timer2_tick();
  // Half of 32767 is 16383.5, which ends up as 16384.
  QCOMPARE(bar->value(), 16384);
  QCOMPARE(rig.library.take_calls(), QStringList());
}

void TstUi::list_double_click_shows_duration() {
  Rig rig;
  give_slot_0_a_track(rig);
  // The same 60-second track listed twice counts twice: 120 seconds, shown as 2 minutes and 0
  // seconds.
  rig.sheet.set_list_text(0, QStringLiteral("1,1"));
  auto* list = rig.get<QLineEdit>("Txt_list(0)");
  QTest::mouseDClick(list, Qt::LeftButton);
  QCOMPARE(list->toolTip(), QStringLiteral("2分0"));
  QVERIFY(rig.dialogs.messages.isEmpty());
  // Refused while a track plays.
  QTest::mouseClick(rig.get("Btn_play"), Qt::LeftButton);
  // The list now amounts to one minute, so a tooltip that still says two proves that the refused
  // double click worked nothing out.
  rig.sheet.set_list_text(0, QStringLiteral("1"));
  QTest::mouseDClick(list, Qt::LeftButton);
  QCOMPARE(rig.dialogs.messages, QStringList{QStringLiteral("再生中です")});
  QCOMPARE(list->toolTip(), QStringLiteral("2分0"));
}

void TstUi::key_check_data() {
  QTest::addColumn<QString>("target");   // "" for the window itself
  QTest::addColumn<QChar>("key");
  QTest::addColumn<QStringList>("messages");
  QTest::addColumn<QString>("typed");    // the target box's text afterwards
  const QStringList ok{QStringLiteral("ok")};
  QTest::newRow("1 to the window") << "" << QChar('1') << ok << "";
  QTest::newRow("2 to the window") << "" << QChar('2') << QStringList() << "";
  // A button has no use for this key, so Qt passes the event up to the window, where the check
  // sees it.
  QTest::newRow("1 while a button has the keyboard") << "Btn_play_music(3)" << QChar('1') << ok << "";
  // A text box accepts the key as typing, and an accepted key goes no further. This keeps the
  // check from firing while the operator fills in the sheet.
  QTest::newRow("1 into a slot box") << "Txt_file_name(3)" << QChar('1') << QStringList() << "1";
  QTest::newRow("1 into a list box") << "Txt_list(3)" << QChar('1') << QStringList() << "1";
  QTest::newRow("1 into a volume box") << "Txt_vol(70)" << QChar('1') << QStringList() << "1";
}

void TstUi::key_check() {
  QFETCH(QString, target);
  QFETCH(QChar, key);
  QFETCH(QStringList, messages);
  QFETCH(QString, typed);
  Rig rig;
  rig.show();
  // The cast gives both branches the same pointer type. The window is not looked up by name, since
  // the empty target stands for it.
  QWidget* w = target.isEmpty() ? static_cast<QWidget*>(&rig.window) : rig.get(target);
  if (!target.isEmpty()) w->setFocus();
  QTest::keyClick(w, key.toLatin1());
  QCOMPARE(rig.dialogs.messages, messages);
  if (auto* box = qobject_cast<QLineEdit*>(w)) QCOMPARE(box->text(), typed);
}

void TstUi::close_stops_and_releases_once() {
  Rig rig;
  give_slot_0_a_track(rig);
  rig.show();
  QTest::mouseClick(rig.get("Btn_play"), Qt::LeftButton);
  rig.library.take_calls();
  QVERIFY(rig.window.close());
  // The second close must find the library already released: the log below allows one "free" for
  // both.
  QVERIFY(rig.window.close());
  // Fade-out mode is on, so Stop only arms its fade; the release ends the playing.
  QCOMPARE(rig.library.take_calls(), QStringList{QStringLiteral("free")});
  // The fade that Stop armed must not go on ticking after the library has been released.
  QVERIFY(!rig.player.timer3().isActive());
}

QTEST_MAIN(TstUi)
#include "tst_ui.moc"
