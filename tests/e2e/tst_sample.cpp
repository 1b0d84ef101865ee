// The newcomer's sample: what the tool writes loads through the menu as "sample", every
// filled slot's file opens on the real engine, and a second run leaves the files alone.

#include <QAction>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "app/player.h"
#include "audio/mp3_engine.h"
#include "model/controls.h"
#include "sample/sample.h"
#include "support/scripted_dialogs.h"
#include "ui/main_window.h"

class TstSample : public QObject {
  Q_OBJECT
 private slots:
  void sample_loads_and_every_track_opens();
  void second_run_keeps_what_is_there();
};

void TstSample::sample_loads_and_every_track_opens() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QStringList failures = sample::write_missing(dir.path(), 0.5);
  QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));

  Mp3Engine engine;
  Sheet sheet;
  Controls controls;
  ScriptedDialogs dialogs;
  Player player(engine, sheet, controls, dialogs, dir.path());
  MainWindow window(player, sheet, controls);
  dialogs.prompt_answers << QString::fromLatin1(sample::kSheetName);
  window.menu_item(QStringLiteral("menu_load"))->trigger();
  QCOMPARE(dialogs.messages, QStringList{QStringLiteral("正常に読み込みを終了しました")});
  dialogs.messages.clear();

  controls.set_mode_fadeout(0);  // Play and Stop act at once
  const QList<sample::Track> tracks = sample::tracks();
  for (int i = 0; i < tracks.size(); ++i) {
    QCOMPARE(sheet.slot(i).file_name, tracks[i].file_name);
    QVERIFY(QFileInfo(tracks[i].file_name).isRelative());
    // The window's own way: select the slot and play it; the open must not fail.
    QTest::mouseClick(window.control(QStringLiteral("Btn_play_music(%1)").arg(i)), Qt::LeftButton);
    player.play();
    QVERIFY2(dialogs.messages.isEmpty(), qPrintable(tracks[i].file_name + ": " + dialogs.messages.join(u'|')));
    QCOMPARE(controls.title(), tracks[i].file_name);
    player.stop();
  }
  // Two group rows whose lists name filled slots.
  for (int r = 0; r < 2; ++r) {
    QVERIFY(!sheet.row(r).name.isEmpty());
    QVERIFY(!sheet.row(r).list_text.isEmpty());
  }
  QVERIFY(sheet.row(2).name.isEmpty());
  // Loading the sample keeps the order column's row numbers.
  for (int r = 0; r < kGroupRows; ++r) QCOMPARE(sheet.row(r).order_text, QString::number(r + 1));
}

void TstSample::second_run_keeps_what_is_there() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QVERIFY(sample::write_missing(dir.path(), 0.5).isEmpty());
  // The operator saved their own sheet over the sample: it stays.
  const QString sheet_path = dir.filePath(QString::fromLatin1(sample::kSheetName));
  {
    QFile file(sheet_path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("mine");
  }
  const QString first_track = dir.filePath(sample::tracks().first().file_name);
  QVERIFY(QFile::remove(first_track));
  QVERIFY(sample::write_missing(dir.path(), 0.5).isEmpty());
  QFile file(sheet_path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QCOMPARE(file.readAll(), QByteArray("mine"));
  QVERIFY(QFileInfo(first_track).size() > 0);  // the missing track is written again
}

QTEST_MAIN(TstSample)
#include "tst_sample.moc"
