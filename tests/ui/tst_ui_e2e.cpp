// End to end: the window, the real Player and the real engine on generated MP3s, with
// the dummy audio driver. The track really plays, so this test waits for it to end.

#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include "app/player.h"
#include "audio/mp3_engine.h"
#include "mp3gen/mp3gen.h"
#include "support/scripted_dialogs.h"
#include "ui/main_window.h"

class TstUiEndToEnd : public QObject {
  Q_OBJECT
 private slots:
  void track_end_starts_the_next_slot();
};

void TstUiEndToEnd::track_end_starts_the_next_slot() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  mp3gen::Tone tone;
  tone.seconds = 0.6;
  const QString first = dir.filePath(QStringLiteral("一曲目.mp3"));
  const QString second = dir.filePath(QStringLiteral("二曲目.mp3"));
  QVERIFY(mp3gen::write_file(first.toLocal8Bit().toStdString(), mp3gen::encode(tone)));
  tone.frequency = 660;
  QVERIFY(mp3gen::write_file(second.toLocal8Bit().toStdString(), mp3gen::encode(tone)));

  Mp3Engine engine;
  Sheet sheet;
  Controls controls;
  ScriptedDialogs dialogs;
  Player player(engine, sheet, controls, dialogs, dir.path());
  MainWindow window(player, sheet, controls);
  window.show();
  QVERIFY(QTest::qWaitForWindowActive(&window));

  // What the operator sees, in order: titles and position texts.
  QStringList seen;
  connect(&controls, &Controls::changed, &window, [&](Control c, int) {
    if (c == Control::Title) seen << "title:" + controls.title();
    if (c == Control::MusicSec && (seen.isEmpty() || seen.last() != "sec:" + controls.music_sec()))
      seen << "sec:" + controls.music_sec();
  });

  auto* box1 = window.findChild<QLineEdit*>(QStringLiteral("Txt_file_name(0)"));
  auto* box2 = window.findChild<QLineEdit*>(QStringLiteral("Txt_file_name(1)"));
  box1->setText(first);
  box2->setText(second);
  QTest::mouseClick(window.control(QStringLiteral("Btn_play_music(0)")), Qt::LeftButton);
  QTest::keyClick(&window, Qt::Key_F1);
  QCOMPARE(controls.title(), first);
  QVERIFY(player.timer1().isActive());

  // The first track ends within a second; Timer1 shows "■" and starts slot 2.
  QTRY_VERIFY_WITH_TIMEOUT(seen.contains("title:" + second), 10000);
  const qsizetype stop_mark = seen.indexOf(QStringLiteral("sec:■"));
  QVERIFY2(stop_mark >= 0, qPrintable(seen.join(u' ')));
  QVERIFY2(stop_mark < seen.indexOf("title:" + second), qPrintable(seen.join(u' ')));
  QCOMPARE(player.state().p_int_current_music, int16_t(1));
  QCOMPARE(box2->palette().color(QPalette::Base), kHighlightColour);
  QVERIFY(dialogs.messages.isEmpty());
  int32_t position = 0;
  QVERIFY(engine.vbmp3_getState(position) != 0);

  window.close();
  QCOMPARE(engine.vbmp3_getState(position), 0);
}

QTEST_MAIN(TstUiEndToEnd)
#include "tst_ui_e2e.moc"
