// The Qt boxes of the operator's dialogs: titles, buttons, defaults, and what they answer;
// and Qt's own texts in them and in the text boxes' menus, in Japanese.

#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <functional>

#include "ui/fonts.h"
#include "ui/qt_dialogs.h"

namespace {

// Runs inspect on the modal box as soon as it is up; the box must be closed by inspect.
void when_box_opens(std::function<void(QWidget*)> inspect) {
  // The dialog call that follows blocks in an event loop of its own, so the inspection is queued
  // before it; the zero timer then fires inside that loop, with the box up. The callers' lambdas
  // can hold locals by reference because the blocking call returns only after the box has closed.
  QTimer::singleShot(0, qApp, [inspect] {
    QWidget* box = QApplication::activeModalWidget();
    if (!box) qFatal("no modal box");
    inspect(box);
  });
}

QStringList button_texts(QWidget* box) {
  QStringList out;
  for (QAbstractButton* b : box->findChildren<QAbstractButton*>())
    if (b->isVisible()) out << b->text().remove(u'&');
  // Button order depends on the platform's style; sorting takes it out of the comparison.
  std::sort(out.begin(), out.end());
  return out;
}

// A caption as the operator reads it: without its shortcut key after a tab and without the
// mnemonic letter in brackets that Japanese captions carry ("はい(&Y)").
QString bare_caption(QString text) {
  // The shortcut goes first because the pattern below is anchored at the end: "元に戻す(&U)\tCtrl+Z"
  // becomes "元に戻す(&U)" and then "元に戻す". Other & signs go last, since the pattern needs the one in
  // the brackets.
  text = text.section(u'\t', 0, 0);
  text.remove(QRegularExpression(QStringLiteral("\\(&.\\)$")));
  return text.remove(u'&');
}

}  // namespace

class TstDialogs : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void message_box();
  void question_data();
  void question();
  void prompt_data();
  void prompt();
  void busy_pointer_balanced();
  void buttons_are_japanese_data();
  void buttons_are_japanese();
  void text_box_menu_is_japanese();
};

// Runs once before the tests. If the translation cannot be installed, Qt Test skips the rest of
// the class instead of failing caption by caption.
void TstDialogs::initTestCase() { QVERIFY(install_japanese_translation()); }

void TstDialogs::message_box() {
  QtDialogs dialogs;
  QString title, text;
  QStringList buttons;
  // Starts as a value the test does not expect, so the later check passes only if the inspection
  // ran.
  QMessageBox::Icon icon = QMessageBox::Warning;
  when_box_opens([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    QVERIFY(box);
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    buttons = button_texts(box);
    box->button(QMessageBox::Ok)->click();
  });
  dialogs.message(QStringLiteral("再生中です"));
  QCOMPARE(title, QStringLiteral("mp3_kuravox"));
  QCOMPARE(text, QStringLiteral("再生中です"));
  QCOMPARE(icon, QMessageBox::NoIcon);
  QCOMPARE(buttons.size(), 1);
}

void TstDialogs::question_data() {
  QTest::addColumn<QString>("answer");  // "yes", "no", "enter" (the default) or "escape"
  QTest::addColumn<bool>("expected");
  QTest::newRow("Yes") << "yes" << true;
  QTest::newRow("No") << "no" << false;
  QTest::newRow("Enter takes the default") << "enter" << true;
  QTest::newRow("Escape answers No") << "escape" << false;
}

void TstDialogs::question() {
  QFETCH(QString, answer);
  QFETCH(bool, expected);
  QtDialogs dialogs;
  QString title;
  int buttons = 0;
  when_box_opens([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    QVERIFY(box);
    title = box->windowTitle();
    buttons = box->buttons().size();
    QCOMPARE(box->icon(), QMessageBox::NoIcon);
    // The "enter" row rests on this: Return is sent to the box, not to a button, and the box picks
    // its default.
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::Yes));
    if (answer == "yes") box->button(QMessageBox::Yes)->click();
    if (answer == "no") box->button(QMessageBox::No)->click();
    if (answer == "enter") QTest::keyClick(box, Qt::Key_Return);
    if (answer == "escape") QTest::keyClick(box, Qt::Key_Escape);
  });
  // Blocks until the inspection has answered the box, so title and buttons are filled in only
  // after this line.
  QCOMPARE(dialogs.question(QStringLiteral("上書きしますか？")), expected);
  QCOMPARE(title, QStringLiteral("mp3_kuravox"));
  QCOMPARE(buttons, 2);
}

void TstDialogs::prompt_data() {
  QTest::addColumn<QString>("typed");   // replaces the default answer; "\x01" keeps it
  QTest::addColumn<bool>("ok");
  QTest::addColumn<bool>("has_answer");
  QTest::addColumn<QString>("answer");
  QTest::newRow("default taken") << "\x01" << true << true << "sheet1";
  QTest::newRow("typed name") << "曲順" << true << true << "曲順";
  // An empty text is a real answer here, which is why "\x01" and not "" marks the row that leaves
  // the default alone.
  QTest::newRow("empty answer is not cancel") << "" << true << true << "";
  QTest::newRow("cancel") << "abc" << false << false << "";
}

void TstDialogs::prompt() {
  QFETCH(QString, typed);
  QFETCH(bool, ok);
  QFETCH(bool, has_answer);
  QFETCH(QString, answer);
  QtDialogs dialogs;
  QString title, label, shown_default;
  when_box_opens([&](QWidget* w) {
    auto* box = qobject_cast<QInputDialog*>(w);
    QVERIFY(box);
    title = box->windowTitle();
    label = box->labelText();
    auto* edit = box->findChild<QLineEdit*>();
    shown_default = edit->text();
    // Writes through the box's own line edit, so the answer travels the same way as typed text.
    if (typed != "\x01") {
      edit->clear();
      edit->insert(typed);
    }
    if (ok)
      box->accept();
    else
      box->reject();
  });
  const std::optional<QString> got =
      dialogs.prompt(QStringLiteral("ファイル名を入力してください"), QStringLiteral("ファイル名入力"), QStringLiteral("sheet1"));
  QCOMPARE(title, QStringLiteral("ファイル名入力"));
  QCOMPARE(label, QStringLiteral("ファイル名を入力してください"));
  QCOMPARE(shown_default, QStringLiteral("sheet1"));
  // The optional tells an empty answer from a cancel; comparing texts alone would give "" for
  // both.
  QCOMPARE(got.has_value(), has_answer);
  if (has_answer) QCOMPARE(*got, answer);
}

void TstDialogs::busy_pointer_balanced() {
  {
    // The inner scope ends the dialogs before the last check, which looks at what their destructor
    // leaves behind.
    QtDialogs dialogs;
    dialogs.set_busy(true);
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Qt stacks override cursors. Had this second true pushed another one, the single false below
    // would leave a wait cursor up.
    dialogs.set_busy(true);
    dialogs.set_busy(false);
    QVERIFY(!QApplication::overrideCursor());
    // One false too many must leave the stack as it is.
    dialogs.set_busy(false);
    QVERIFY(!QApplication::overrideCursor());
    dialogs.set_busy(true);
  }
  // A pointer left busy is given back when the dialogs end.
  QVERIFY(!QApplication::overrideCursor());
}

void TstDialogs::buttons_are_japanese_data() {
  QTest::addColumn<QString>("box");
  QTest::addColumn<QStringList>("buttons");
  QTest::newRow("message") << "message" << QStringList{"OK"};
  // Written in sorted order, as the captions shown are sorted before the comparison: い comes
  // before は, and Latin letters before katakana.
  QTest::newRow("Yes/No question") << "question" << QStringList{"いいえ", "はい"};
  QTest::newRow("name prompt") << "prompt" << QStringList{"OK", "キャンセル"};
}

void TstDialogs::buttons_are_japanese() {
  QFETCH(QString, box);
  QFETCH(QStringList, buttons);
  QtDialogs dialogs;
  QStringList shown;
  when_box_opens([&](QWidget* w) {
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
      if (b->isVisible()) shown << bare_caption(b->text());
    // Escape closes each of the three boxes, even the one with a single OK button. The answers do
    // not matter here.
    QTest::keyClick(w, Qt::Key_Escape);
  });
  if (box == "message") dialogs.message(QStringLiteral("再生中です"));
  if (box == "question") dialogs.question(QStringLiteral("上書きしますか？"));
  if (box == "prompt") dialogs.prompt(QStringLiteral("ファイル名を入力してください"), QString(), QString());
  std::sort(shown.begin(), shown.end());
  QCOMPARE(shown, buttons);
}

void TstDialogs::text_box_menu_is_japanese() {
  // The menu a right click on any text box of the window opens.
  QLineEdit box(QStringLiteral("曲.mp3"));
  // Qt hands this menu over to the caller. Declared after the box, it is destroyed before it.
  std::unique_ptr<QMenu> menu(box.createStandardContextMenu());
  QStringList captions;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) captions << bare_caption(a->text());
  QCOMPARE(captions.size(), 7);  // undo, redo, cut, copy, paste, delete, select all
  static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
  // Works only on bare captions: "Ctrl+Z" or the letter in "(&U)" would count as Latin text.
  for (const QString& c : captions) QVERIFY2(!c.contains(latin), qPrintable(c));
  QCOMPARE(captions.first(), QStringLiteral("元に戻す"));
}

QTEST_MAIN(TstDialogs)
#include "tst_dialogs.moc"
