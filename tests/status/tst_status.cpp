// The position label, the status refresh, seeking and the list duration tip.

#include <QTest>

#include "app/player_rig.h"

// Drives a player through PlayerRig on the scripted library and checks what it shows of position,
// total time, volume and list length, and what a seek asks for. The t2 step reads the library's
// length, sample counts and volume, and stores the total in p_lng_max_time; the t1 step shows that
// stored total beside the current position. A new track's total therefore appears only once t2 and
// then t1 have run. Most tests script the library after the play step, because opening and playing
// reset its state and counters.
class TstStatus : public QObject {
  Q_OBJECT
 private slots:
  // Qt Test pairs each test with its rows by name: the slot ending in _data runs first and fills
  // the columns that QFETCH reads. Rename both together, and the column names with their QFETCH
  // variables.
  void position_display_data();
  void position_display();
  void total_time_follows_the_status_refresh();
  void status_refresh_bar_data();
  void status_refresh_bar();
  void volume_label_data();
  void volume_label();
  void seek_data();
  void seek();
  void list_duration_tip_data();
  void list_duration_tip();
  void list_duration_tip_refused_while_playing_data();
  void list_duration_tip_refused_while_playing();
};

void TstStatus::position_display_data() {
  QTest::addColumn<int>("state");
  QTest::addColumn<int>("position");
  QTest::addColumn<int>("total");  // p_lng_max_time
  QTest::addColumn<QString>("shown");

  QTest::newRow("playing") << 1 << 83 << 245 << "83/245(sec)";
  QTest::newRow("held") << 2 << 83 << 245 << "83/245(sec)";
  // State 0 decides alone: the position and total are still set, yet neither is shown.
  QTest::newRow("nothing plays") << 0 << 83 << 245 << "■";
  // In a signed 16-bit variable these would turn into -25536 and -15536.
  QTest::newRow("beyond 16 bits shown as it is") << 1 << 40000 << 50000 << "40000/50000(sec)";
}

void TstStatus::position_display() {
  QFETCH(int, state);
  QFETCH(int, position);
  QFETCH(int, total);
  QFETCH(QString, shown);
  PlayerRig rig;
  rig.run("slot:0 play");
  // Set after play, which would put the state back to 1 and the position to 0.
  rig.lib.state = state;
  rig.lib.position = position;
  // Written straight into the player's state, so t1 has a total to show without a t2 before it.
  rig.player.state().p_lng_max_time = total;
  rig.run("t1");
  QCOMPARE(rig.controls.music_sec(), shown);
}

// Slot 0 plays a file of the default 60 seconds, slot 1 one of 245. Each total must stay at its
// old value until t2 runs, even across a track change.
void TstStatus::total_time_follows_the_status_refresh() {
  PlayerRig rig;
  rig.add_file("long", 245);
  rig.sheet.set_file_name(1, "long");
  QCOMPARE(rig.controls.music_sec(), QStringLiteral("曲情報"));
  rig.run("mode:0 slot:0 play t1");
  QCOMPARE(rig.controls.music_sec(), QStringLiteral("0/0(sec)"));  // before the first refresh
  rig.run("t2 t1");
  QCOMPARE(rig.controls.music_sec(), QStringLiteral("0/60(sec)"));
  rig.run("next");
  // Must follow next, since opening and playing the new file set the position to 0.
  rig.lib.position = 5;
  rig.run("t1");
  QCOMPARE(rig.controls.music_sec(), QStringLiteral("5/60(sec)"));  // the previous total
  rig.run("t2 t1");
  QCOMPARE(rig.controls.music_sec(), QStringLiteral("5/245(sec)"));
}

void TstStatus::status_refresh_bar_data() {
  QTest::addColumn<int>("total");   // samples; 0: no file open
  QTest::addColumn<int>("played");
  QTest::addColumn<int>("bar");     // value after the refresh, from 1234

  // The bar is played * 32767 / total, from 0 to 32767. Here 32767 * 32767 / 65534 = 16383.5,
  // which goes to the even 16384; the next two rows give 0.5 and 1.5, hence 0 and 2.
  QTest::newRow("half way") << 65534 << 32767 << 16384;
  QTest::newRow("half rounds to even, down") << 65534 << 1 << 0;
  QTest::newRow("half rounds to even, up") << 65534 << 3 << 2;
  QTest::newRow("at the end") << 1000 << 1000 << 32767;
  QTest::newRow("past the end clamps at the maximum") << 1000 << 5000 << 32767;
  QTest::newRow("negative count shows the start") << 1000 << -20 << 0;
  QTest::newRow("no file: the bar stays") << 0 << 500 << 1234;
}

void TstStatus::status_refresh_bar() {
  QFETCH(int, total);
  QFETCH(int, played);
  QFETCH(int, bar);
  PlayerRig rig;
  // Only the sample count changes; total_sec keeps its 60, which is why p_lng_max_time is 60 in
  // every row, even with 0 samples.
  rig.lib.files["a"].total_samples = total;
  rig.run("slot:0 play");
  rig.lib.play_samples = played;
  // A starting value that no computed row expects, so a bar left alone can be told from one that
  // was set.
  rig.controls.set_scroll_value(1234);
  rig.run("t2");
  QCOMPARE(rig.controls.scroll_value(), bar);
  QCOMPARE(rig.player.state().p_lng_max_time, 60);
  QCOMPARE(rig.lib.calls.filter("setPlaySamples"), QStringList{});  // moving the bar is no seek
}

void TstStatus::volume_label_data() {
  QTest::addColumn<int>("left");
  QTest::addColumn<int>("right");
  QTest::addColumn<QString>("shown");
  QTest::newRow("whole") << 80 << 80 << "80";
  // The label shows the mean of both channels, (80 + 81) / 2 = 80.5; a whole mean has no decimals.
  QTest::newRow("half") << 80 << 81 << "80.5";
  QTest::newRow("silent") << 0 << 0 << "0";
}

void TstStatus::volume_label() {
  QFETCH(int, left);
  QFETCH(int, right);
  QFETCH(QString, shown);
  PlayerRig rig(false);
  QCOMPARE(rig.controls.vol_current(), QString());
  rig.lib.left = left;
  rig.lib.right = right;
  rig.run("t2");  // also with no file open
  QCOMPARE(rig.controls.vol_current(), shown);
}

void TstStatus::seek_data() {
  QTest::addColumn<int>("bar");
  QTest::addColumn<int>("total");
  QTest::addColumn<int>("sample");
  // The reverse of the refresh: bar * total / 32767, rounded. The product 32767 * 2646000 does not
  // fit in 32 bits, so a plain int multiplication would miss this row.
  QTest::newRow("right end asks for the sample count") << 32767 << 2646000 << 2646000;
  QTest::newRow("left end asks for sample 0") << 0 << 2646000 << 0;
  QTest::newRow("middle") << 16384 << 32767 * 2 << 32768;
  QTest::newRow("rounded up from 1.6") << 1 << 52427 << 2;      // 1.60002...
  QTest::newRow("rounded down below a half") << 1 << 49150 << 1;  // 1.49995...
}

void TstStatus::seek() {
  QFETCH(int, bar);
  QFETCH(int, total);
  QFETCH(int, sample);
  PlayerRig rig;
  rig.lib.files["a"].total_samples = total;
  rig.run("slot:0 play pause");  // the seek does not look at the state
  // Drops the calls made by play and pause, so the comparison below proves that a seek makes
  // exactly one recorded call.
  rig.lib.take_calls();
  rig.run(QStringLiteral("seek:%1").arg(bar));
  QCOMPARE(rig.lib.take_calls(), QStringList{QStringLiteral("setPlaySamples:%1").arg(sample)});
}

// Entries count slots from 1, so "6,7" means indexes 5 and 6: 187 seconds, shown as 3 and 7 with
// no leading zero. Minutes do not carry over into hours.
void TstStatus::list_duration_tip_data() {
  QTest::addColumn<QString>("list");
  QTest::addColumn<QString>("tip");
  QTest::addColumn<int>("flag");

  // Slot files: index 5 "p" 100 s, 6 "q" 87 s, 7 "r" 210 s, 8 "s" 59 s, 9 "t" 3600 s,
  // 10 "u" that does not open.
  QTest::newRow("100 + 87 seconds") << "6,7" << "3分7" << 0;
  QTest::newRow("210 seconds") << "8" << "3分30" << 0;
  QTest::newRow("59 seconds") << "9" << "0分59" << 0;
  QTest::newRow("3600 seconds") << "10" << "60分0" << 0;
  QTest::newRow("d entry timed alike, flag set") << "6,7d" << "3分7" << 1;
  QTest::newRow("a slot twice counts twice") << "6,6" << "3分20" << 0;
  // Entry 11 is "u". Reading the length without checking the open would count p's 100 seconds
  // again and show 3分20.
  QTest::newRow("a file that does not open adds nothing") << "6,11" << "1分40" << 0;
  QTest::newRow("empty list adds nothing") << "" << "0分0" << 0;
  QTest::newRow("entries naming no slot add nothing") << "6,0,99" << "1分40" << 0;
}

void TstStatus::list_duration_tip() {
  QFETCH(QString, list);
  QFETCH(QString, tip);
  QFETCH(int, flag);
  PlayerRig rig;
  const QStringList names{"p", "q", "r", "s", "t"};
  const int seconds[] = {100, 87, 210, 59, 3600};
  for (int k = 0; k < names.size(); ++k) {
    rig.add_file(names[k], seconds[k]);
    rig.sheet.set_file_name(5 + k, names[k]);
  }
  rig.sheet.set_file_name(10, "u");
  rig.run("slot:0 play end");  // the library still holds a's 60 seconds
  rig.lib.failed_open_keeps_file = true;
  rig.sheet.set_list_text(12, list);
  rig.lib.take_calls();
  rig.player.list_duration_tip(12);
  QCOMPARE(rig.controls.list_tooltip(12), tip);
  QCOMPARE(int(rig.player.state().p_int_direct_fade), flag);
  // Two calls ending at depth 0: the busy display is closed again, also after a failed open.
  QCOMPARE(rig.dialogs.busy_calls, 2);
  QCOMPARE(rig.dialogs.busy_depth, 0);
  QVERIFY(rig.dialogs.messages.isEmpty());
  QCOMPARE(rig.player.state().p_lng_max_time, 0);  // the other displays are not touched
  // Opening files is expected here, so only calls that would sound, stop or change the volume are
  // ruled out.
  QCOMPARE(rig.lib.calls.filter(QRegularExpression("^(play|stop|setVolume)")), QStringList{});
}

void TstStatus::list_duration_tip_refused_while_playing_data() {
  QTest::addColumn<QString>("script");
  QTest::newRow("playing") << "mode:0 slot:0 play";
  QTest::newRow("paused") << "mode:0 slot:0 play pause";
}

void TstStatus::list_duration_tip_refused_while_playing() {
  QFETCH(QString, script);
  PlayerRig rig;
  rig.run(script);
  // A known old text shows that the refusal leaves the tip as it was.
  rig.controls.set_list_tooltip(0, "old");
  rig.lib.take_calls();
  rig.player.list_duration_tip(0);
  QCOMPARE(rig.dialogs.messages, QStringList{"再生中です"});
  QCOMPARE(rig.controls.list_tooltip(0), QStringLiteral("old"));
  QCOMPARE(rig.dialogs.busy_calls, 0);
  QCOMPARE(rig.events(), QStringList{"msg:再生中です"});
}

// Runs on a QCoreApplication, so nothing used here may create a widget.
QTEST_GUILESS_MAIN(TstStatus)
#include "tst_status.moc"
