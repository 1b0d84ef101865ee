// The headless player as the window sees it: start-up, the commands that are only wiring,
// the timers driving their ticks, and a long random run of commands and ticks.

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include "app/player_rig.h"

// Checks Player against a fake MP3 library and scripted boxes, with no window and no sound.
// Commands and tick handlers are called directly, so a timer fires by itself only in
// timers_drive_their_ticks, which runs the event loop. Where a test needs a filled sheet it uses
// PlayerRig; the start-up and sheet-file tests build bare Players instead, to control what exists
// before start_up(). A function ending in _data fills the table for the test of the same name,
// which runs once per row on fresh objects.
class TstPlayer : public QObject {
  Q_OBJECT
 private slots:
  void start_up_initialises_library_then_selects_slot_1();
  void mark_row_keeps_one_mark();
  void key_typed_data();
  void key_typed();
  void timers_drive_their_ticks_data();
  void timers_drive_their_ticks();
  void volume_text_change_applies_synchronously();
  void sheet_file_saved_and_loaded_in_the_program_folder();
  void random_commands_keep_the_invariants_data();
  void random_commands_keep_the_invariants();
};

void TstPlayer::start_up_initialises_library_then_selects_slot_1() {
  FakeMp3Library lib;
  Sheet sheet;
  Controls controls;
  ScriptedDialogs dialogs;
  Player player(lib, sheet, controls, dialogs, "/prog");
  player.start_up();
  // The whole log is compared, so start-up on an empty sheet may make no library call besides
  // init.
  QCOMPARE(lib.calls, QStringList{"init"});
  QVERIFY(controls.file_name_highlight(0));
  QCOMPARE(player.state().select_mode, kModeMusic);
  QCOMPARE(player.state().p_int_current_music, int16_t(0));
  // Indexes count from 0 and the shown numbers from 1: row 37 reads 38 and slot 75 reads 76.
  QCOMPARE(sheet.row(37).order_text, QStringLiteral("38"));
  QCOMPARE(controls.btn_play_music_caption(75), QStringLiteral("76"));
  QVERIFY(!player.timer1().isActive());
  QVERIFY(!player.timer2().isActive());
  QVERIFY(!player.timer3().isActive());
  QCOMPARE(player.timer1().interval(), 100);
  QCOMPARE(player.timer2().interval(), 3000);
  QCOMPARE(player.timer3().interval(), 100);
}

void TstPlayer::mark_row_keeps_one_mark() {
  PlayerRig rig;
  // The sheet gets the mark first and mark_row() is told afterwards; the second call must then
  // clear row 3 and leave row 5 alone.
  rig.sheet.set_mark(3, 1);
  rig.player.mark_row(3);
  rig.sheet.set_mark(5, 1);
  rig.player.mark_row(5);
  QCOMPARE(rig.sheet.row(3).mark, 0);
  QCOMPARE(rig.sheet.row(5).mark, 1);
}

void TstPlayer::key_typed_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QStringList>("messages");
  QTest::newRow("1 shows ok") << "1" << QStringList{"ok"};
  QTest::newRow("2 is ignored") << "2" << QStringList{};
  QTest::newRow("full-width 1 is ignored") << "１" << QStringList{};
  QTest::newRow("11 is not one character") << "11" << QStringList{};
}

void TstPlayer::key_typed() {
  QFETCH(QString, text);
  QFETCH(QStringList, messages);
  PlayerRig rig;
  rig.player.key_typed(text);
  QCOMPARE(rig.dialogs.messages, messages);
}

void TstPlayer::timers_drive_their_ticks_data() {
  QTest::addColumn<int>("timer");
  QTest::newRow("Timer1: position display") << 1;
  QTest::newRow("Timer2: status refresh") << 2;
  QTest::newRow("Timer3: fade step") << 3;
}

void TstPlayer::timers_drive_their_ticks() {
  QFETCH(int, timer);
  PlayerRig rig;
  rig.run("slot:0 play fade");
  // The play started these two; they are stopped so that neither can show the values set next
  // before the timer under test does.
  rig.player.timer1().stop();
  rig.player.timer2().stop();
  rig.lib.position = 7;
  rig.lib.left = rig.lib.right = 64;
  rig.run("fadeout");  // arms Timer3
  QTimer* t = timer == 1 ? &rig.player.timer1() : timer == 2 ? &rig.player.timer2() : &rig.player.timer3();
  // Just one timer may be left to act. With Timer3 still running, for example, a fade step could
  // move the library's volume away from 64 before Timer2 reads it.
  for (QTimer* other : {&rig.player.timer1(), &rig.player.timer2(), &rig.player.timer3()})
    if (other != t) other->stop();
  const int16_t count_before = rig.player.state().p_int_vol_time_count;
  // Each timer is known by a trace of its own tick: the position 7 of the rig's 60-second track,
  // the library volume 64, or a fade count above the one noted here.
  auto fired = [&] {
    if (timer == 1) return rig.controls.music_sec() == QStringLiteral("7/60(sec)");
    if (timer == 2) return rig.controls.vol_current() == QStringLiteral("64");
    return rig.player.state().p_int_vol_time_count > count_before;
  };
  // Without this check a trace left by the commands above would pass for a tick.
  QVERIFY(!fired());
  // A zero interval fires on the next pass of the event loop: no waiting for wall-clock time.
  t->setInterval(0);
  t->start();
  // The limit of 100 passes turns a timer that is not connected into a failure instead of an
  // endless loop.
  for (int k = 0; k < 100 && !fired(); ++k) QCoreApplication::processEvents();
  t->stop();
  QVERIFY(fired());
}

void TstPlayer::volume_text_change_applies_synchronously() {
  PlayerRig rig;
  rig.run("mode:0 slot:0 play fade");
  // The start ramp must be over, or the active timer seen after the volume change would prove
  // nothing. No event loop runs in between, so the change has to reach the player inside
  // set_vol().
  QVERIFY(!rig.player.timer3().isActive());
  rig.sheet.set_vol(0, "42");  // as a sheet load or the window writes it
  QVERIFY(rig.player.timer3().isActive());
  QCOMPARE(int(rig.player.state().p_int_vol_target), 42);
}

void TstPlayer::sheet_file_saved_and_loaded_in_the_program_folder() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  FakeMp3Library lib;
  ScriptedDialogs dialogs;
  {
    Sheet sheet;
    Controls controls;
    Player player(lib, sheet, controls, dialogs, dir.path());
    player.start_up();
    sheet.set_file_name(3, "x");
    sheet.set_vol(0, "60");
    dialogs.prompt_answers << QStringLiteral("show.txt");
    player.file_save(false);
    QVERIFY(QFile::exists(dir.filePath("show.txt")));
  }
  Sheet sheet;
  Controls controls;
  Player player(lib, sheet, controls, dialogs, dir.path());
  player.start_up();
  dialogs.prompt_answers << QStringLiteral("show.txt");
  player.file_load();
  QCOMPARE(sheet.slot(3).file_name, QStringLiteral("x"));
  QCOMPARE(player.state().p_str_file_name, QStringLiteral("show.txt"));
  // Loading writes the current slot's volume text, which ramps it in like typing.
  QVERIFY(player.timer3().isActive());
  QCOMPARE(int(player.state().p_int_vol_target), 60);
  // Saving under the current name goes to the same file.
  sheet.set_file_name(4, "y");
  // No prompt answer is queued for this save: the name has to come from the load before it.
  player.file_save(true);
  Sheet reread;
  Controls reread_controls;
  Player reader(lib, reread, reread_controls, dialogs, dir.path());
  dialogs.prompt_answers << QStringLiteral("show.txt");
  reader.file_load();
  QCOMPARE(reread.slot(4).file_name, QStringLiteral("y"));
}

void TstPlayer::random_commands_keep_the_invariants_data() {
  QTest::addColumn<quint32>("seed");
  QTest::newRow("seed 1") << 1u;
  QTest::newRow("seed 20261222") << 20261222u;
  QTest::newRow("seed 4242") << 4242u;
}

void TstPlayer::random_commands_keep_the_invariants() {
  QFETCH(quint32, seed);
  // The seed fixes the whole sequence, including the draws made inside message boxes, so a failing
  // row can be run again step for step.
  QRandomGenerator gen(seed);
  PlayerRig rig;
  int boxes_open = 0;
  // This replaces the handler the rig installed, so messages no longer enter the library's log.
  rig.dialogs.on_message = [&](const QString&) {
    QCOMPARE(boxes_open, 0);  // never a box on top of another
    ++boxes_open;
    // While the box shows, the fade timer may still tick.
    if (gen.bounded(2) == 0)
      for (int k = 0; k < 20 && rig.player.timer3().isActive(); ++k) rig.player.timer3_tick();
    --boxes_open;
  };

  // Repeated words weight the draw: t3 fills 4 of the 22 entries and this list serves 3 of the 10
  // cases below, so about 5.5% of the steps draw it.
  const QStringList words{"play", "stop", "next", "prev", "pause", "fadein", "fadeout", "nextg",
                          "prevg", "up", "down", "t1", "t1", "t1", "t2", "t3", "t3", "t3", "t3",
                          "t3*20", "end", "direct"};
  // Slot numbers run from 1 to 76, so 0 and 99 name no slot while 76 names the last one.
  const QStringList lists{"1", "3d", "0", "99", "", "2,4", "5d,1", "abc", ",", "76", "-2", "1,2,3,4,5,6"};
  const QStringList vols{"50", "150", "-1", "abc", "", "100", "0", "7.5", "99"};
  // Slots 0 to 4 start with files, 5 and 6 start empty, and 74 and 75 are the last two. The draws
  // below use bounded(9), which must match the length of this array.
  const int slot_pick[] = {0, 1, 2, 3, 4, 5, 6, 74, 75};

  for (int step = 0; step < 4000; ++step) {
    QString word;
    switch (gen.bounded(10)) {
      case 0: word = QStringLiteral("slot:%1").arg(slot_pick[gen.bounded(9)]); break;
      case 1: word = QStringLiteral("group:%1").arg(gen.bounded(kGroupRows)); break;
      case 2: word = QStringLiteral("mode:%1").arg(gen.bounded(2)); break;
      case 3: {
        // One draw in four takes the last row, 37; the others take rows 0 to 5.
        const int r = gen.bounded(4) == 0 ? 37 : gen.bounded(6);
        const QString list = lists[gen.bounded(lists.size())];
        word = gen.bounded(3) == 0 ? QStringLiteral("name:%1=N%1").arg(r)
                                   : QStringLiteral("list:%1=%2").arg(r).arg(list.isEmpty() ? "\"\"" : list);
        break;
      }
      case 4: {
        const QString v = vols[gen.bounded(vols.size())];
        const int i = slot_pick[gen.bounded(9)];
        switch (gen.bounded(4)) {
          case 0: word = QStringLiteral("vol:%1=%2").arg(i).arg(v.isEmpty() ? "\"\"" : v); break;
          case 1: word = QStringLiteral("gvol:%1=%2").arg(gen.bounded(6)).arg(v.isEmpty() ? "\"\"" : v); break;
          case 2: word = QStringLiteral("gvolfocus:%1").arg(gen.bounded(6)); break;
          default: word = QStringLiteral("volfocus:%1").arg(i); break;
        }
        break;
      }
      case 5: {
        const int i = slot_pick[gen.bounded(9)];
        // The two name prefixes stay apart because a file added to the library remains there: g5
        // never opens, even after f5 was added for the same slot.
        word = gen.bounded(2) ? QStringLiteral("file:%1=f%1").arg(i) : QStringLiteral("nofile:%1=g%1").arg(i);
        break;
      }
      case 6:
        switch (gen.bounded(4)) {
          case 0: word = QStringLiteral("tip:%1").arg(gen.bounded(6)); break;
          case 1: word = QStringLiteral("seek:%1").arg(gen.bounded(32768)); break;
          case 2: word = QStringLiteral("lock:%1").arg(gen.bounded(2)); break;
          default: word = QStringLiteral("libvol:%1").arg(gen.bounded(101)); break;
        }
        break;
      default: word = words[gen.bounded(words.size())]; break;
    }
    // A timer ticks only while it is on.
    if (word == "t1" && !rig.player.timer1().isActive()) continue;
    if (word == "t2" && !rig.player.timer2().isActive()) continue;
    if (word == "t3" && !rig.player.timer3().isActive()) continue;
    // Handled here because the script word would tick 20 times regardless, even after the ramp had
    // ended and stopped Timer3.
    if (word == "t3*20") {
      for (int k = 0; k < 20 && rig.player.timer3().isActive(); ++k) rig.player.timer3_tick();
    } else {
      rig.step(word);
    }
    // A failed check inside step() or the message handler returns only from that function, so the
    // loop has to look for it and stop.
    if (QTest::currentTestFailed()) QFAIL(qPrintable(QStringLiteral("at step %1: %2").arg(step).arg(word)));

    const PlayerState& s = rig.player.state();
    const QString where = QStringLiteral("step %1 (%2): %3").arg(step).arg(word, rig.summary());
    QVERIFY2(s.p_int_current_music >= -1 && s.p_int_current_music <= 75, qPrintable(where));
    QVERIFY2(s.p_int_current_group >= 0 && s.p_int_current_group <= 37, qPrintable(where));
    QVERIFY2(s.p_int_vol_time_count >= 0 && s.p_int_vol_time_count <= 51, qPrintable(where));
    // Timer3 must run exactly while the count is below 20 or equal to 50. At 19 it is on, at 20
    // off, at 50 on and at 51 off again.
    if (s.p_int_fadeout_stop_flag != 0) {  // once anything has been armed
      const bool armed = s.p_int_vol_time_count < 20 || s.p_int_vol_time_count == 50;
      QVERIFY2(rig.player.timer3().isActive() == armed, qPrintable(where));
    }
    QVERIFY2(rig.dialogs.busy_depth == 0, qPrintable(where));
    // Keeps the log short over 4000 steps and leaves only the calls of window_close() for the
    // check after the loop.
    rig.lib.calls.clear();
  }
  rig.player.window_close();
  // Free must come last: closing may make no library call after it, whatever state the random run
  // ended in.
  QCOMPARE(rig.lib.calls.last(), QStringLiteral("free"));
  QVERIFY(!rig.player.timer1().isActive() && !rig.player.timer2().isActive() &&
          !rig.player.timer3().isActive());
}

// Creates a QCoreApplication, which the timers' event loop needs, and no display.
QTEST_GUILESS_MAIN(TstPlayer)
#include "tst_player.moc"
