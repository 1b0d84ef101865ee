// The fade engine (its volume tables, the direct cut, the end actions, re-arming) and the
// volume editing (vol_apply, the step buttons, the group volume copy and lock).

#include <QTest>

#include "app/player_rig.h"
#include "fade/fade_engine.h"

// Drives the player with short text scripts on a test rig, then compares the volumes sent to the
// library, the player's state and the sheet's texts with expected tables. Timer3 is ticked by
// hand, so a fade moves one exact step at a time and no test waits for real time. Tests of a
// playing track first start it and run its start ramp out, because a ramp still armed would mix
// with the fade under test. The first half covers the fades: their volumes, the direct-cut flag
// and the action at the end. The second half covers how edits to slot and group volumes change the
// texts and arm ramps.
Q_DECLARE_METATYPE(QList<int>)

class TstFade : public QObject {
  Q_OBJECT
 private slots:
  // Qt Test calls the slot with the _data suffix first, then runs its partner once per row. Each
  // run builds its own PlayerRig, so no flag, volume or text carries over from one row to the
  // next.
  void fade_tables_data();
  void fade_tables();
  void fade_step_double_precision();
  void direct_cut_flag_data();
  void direct_cut_flag();
  void end_action_runs_on_the_last_tick_only_data();
  void end_action_runs_on_the_last_tick_only();
  void volume_edit_during_fade_out_becomes_a_ramp();
  void fade_ticks_refresh_the_volume_label();
  void resume_ramp_target_data();
  void resume_ramp_target();

  void vol_apply_cases_data();
  void vol_apply_cases();
  void volume_step_data();
  void volume_step();
  void group_vol_copy_data();
  void group_vol_copy();
  void group_vol_lock();
};

// ---- fade engine --------------------------------------------------------------------

void TstFade::fade_tables_data() {
  QTest::addColumn<int>("start");      // library volume when the fade is armed
  // "out": Btn_fadeout; "direct": Btn_fadeout with the direct-cut flag; "vol:T": slot volume
  // text T typed; "focus": the slot's volume box (50) loses the focus.
  QTest::addColumn<QString>("arm");
  QTest::addColumn<QList<int>>("set");  // every volume set, tick by tick
  QTest::addColumn<int>("ticks");      // ticks until Timer3 is off

  // Tick k turns the volume v left by the previous tick into v - floor((v - target) x k/50). From
  // 100 towards 0, tick 1 gives 100 - 2 = 98, tick 2 gives 98 - floor(3.92) = 95 and tick 3 gives
  // 95 - floor(5.7) = 90. With target 0, tick 20 sets no volume, so 19 values go with 20 ticks.
  QTest::newRow("fade-out from 100") << 100 << "out"
      << QList<int>{98, 95, 90, 83, 75, 66, 57, 48, 40, 32, 25, 19, 15, 11, 8, 6, 4, 3, 2} << 20;
  QTest::newRow("fade-out from 50") << 50 << "out"
      << QList<int>{49, 48, 46, 43, 39, 35, 31, 27, 23, 19, 15, 12, 9, 7, 5, 4, 3, 2, 2} << 20;
  // Even on tick 19 the step is floor(1 x 0.38) = 0, so the volume cannot leave 1. What ends the
  // sound is the stop on the last tick, not the ramp.
  QTest::newRow("fade-out from 1 stays") << 1 << "out" << QList<int>(19, 1) << 20;
  // Upwards the difference is negative and floor rounds away from zero: -80 x 0.02 = -1.6 becomes
  // -2, so tick 1 sets 2. Tick 20 then sets the target plus one, here 81, which later tests count
  // on when they expect 71 after a ramp to 70.
  QTest::newRow("ramp 0 to 80 ends at 81") << 0 << "vol:80"
      << QList<int>{2, 6, 11, 17, 24, 31, 38, 45, 52, 58, 63, 68, 72, 75, 77, 78, 79, 80, 80, 81} << 20;
  QTest::newRow("ramp 0 to 81, tick 7 sets 39") << 0 << "vol:81"
      << QList<int>{2, 6, 11, 17, 24, 31, 39, 46, 53, 59, 64, 69, 73, 76, 78, 79, 80, 81, 81, 82} << 20;
  // Target 100 is reached on tick 18. Like target 0 it gets no volume on tick 20, so 101 is never
  // sent and the list again has 19 values.
  QTest::newRow("ramp 0 to 100 ends at 100") << 0 << "vol:100"
      << QList<int>{2, 6, 12, 20, 28, 37, 46, 55, 64, 72, 79, 85, 89, 93, 96, 98, 99, 100, 100} << 20;
  QTest::newRow("ramp 50 to 50") << 50 << "focus" << (QList<int>(19, 50) << 51) << 20;
  // The step is floor(1 x k/50) = 0 up to tick 19, and tick 20 sets 99 + 1, so all 20 ticks send
  // 100.
  QTest::newRow("fade 100 to 99") << 100 << "vol:99" << QList<int>(20, 100) << 20;
  QTest::newRow("fade 80 to 0 by a typed 0 stops at 2") << 80 << "vol:0"
      << QList<int>{79, 76, 72, 67, 61, 54, 47, 40, 33, 27, 22, 17, 13, 10, 7, 5, 4, 3, 2} << 20;
  QTest::newRow("direct cut keeps the volume, one tick") << 70 << "direct" << QList<int>{70} << 1;
}

// Arms one fade in the way the row names, then checks three things: the exact number of ticks,
// each volume sent, and that left and right get the same value.
void TstFade::fade_tables() {
  QFETCH(int, start);
  QFETCH(QString, arm);
  QFETCH(QList<int>, set);
  QFETCH(int, ticks);

  PlayerRig rig;
  rig.run("mode:0 slot:0 play fade");
  // The fade starts from the library's volume, not from the slot's text, so the start value is
  // written straight into the fake library once the start ramp is over. The text keeps its 50,
  // which is the target the "focus" row ramps to.
  rig.lib.left = rig.lib.right = start;
  rig.lib.take_calls();
  if (arm == "out") rig.run("fadeout");
  else if (arm == "direct") rig.run("direct fadeout");
  else if (arm == "focus") rig.run("volfocus:0");
  else rig.sheet.set_vol(0, arm.mid(4));
  QVERIFY(rig.player.timer3().isActive());
  // Drops whatever arming the fade sent, so that the list compared below holds the volumes of the
  // ticks alone.
  rig.lib.take_calls();

  // Timer3 must be on before each tick and off after the last one; a fade that ends a tick early
  // or late fails here even if its volumes match.
  for (int k = 1; k <= ticks; ++k) {
    QVERIFY2(rig.player.timer3().isActive(), qPrintable(QString("tick %1").arg(k)));
    rig.player.timer3_tick();
  }
  QVERIFY(!rig.player.timer3().isActive());
  QCOMPARE(rig.lib.volumes_set(), set);
  // Both channels are always set alike.
  for (const QString& c : rig.lib.calls.filter("setVolume:"))
    QCOMPARE(c.section(u':', 1).section(u',', 0, 0), c.section(u',', 1));
}

void TstFade::fade_step_double_precision() {
  // 7/50 is stored just above 0.14: (31 - 81) x q is just below -7, and its floor is -8.
  const FadeStep step = fade_step(31, 81, 7);
  QVERIFY(step.set);
  QCOMPARE(step.volume, 39);
  // On the last tick, targets 0 and 100 report that there is nothing to set, while 99 gives 99 + 1
  // = 100. The current volume of 50 plays no part in it.
  QCOMPARE(fade_step(50, 0, 20).set, false);
  QCOMPARE(fade_step(50, 100, 20).set, false);
  QCOMPARE(fade_step(50, 99, 20).volume, 100);
}

// The flag turns the next fade-out into a cut of one tick. The rows pin down who sets it, who uses
// it up and who must leave it alone; each is proved twice, by the flag itself and by the length of
// the fade-out that follows.
void TstFade::direct_cut_flag_data() {
  QTest::addColumn<QString>("script");
  QTest::addColumn<int>("flag_after");
  QTest::addColumn<int>("ticks_to_stop");  // Timer3 ticks the following fade-out takes

  QTest::newRow("fade_start uses and clears it") << "direct fadeout t3" << 0 << 20;
  QTest::newRow("a ramp leaves it") << "direct vol:0=60 fade" << 1 << 1;
  QTest::newRow("a pause fade leaves it") << "direct pause fade pause fade" << 1 << 1;
  QTest::newRow("a d entry sets it") << "end list:0=3,1d group:0 play next fade" << 1 << 1;
  // The flag comes from the "d" in the copied list, although entry 4 is slot index 3 and the
  // playing slot is index 0.
  QTest::newRow("a group volume copy of a d entry sets it") << "gvol:0=40 list:0=4d gvolfocus:0" << 1 << 1;
  QTest::newRow("an upper-case D does not") << "end list:0=3,1D group:0 play next fade" << 0 << 20;
}

void TstFade::direct_cut_flag() {
  QFETCH(QString, script);
  QFETCH(int, flag_after);
  QFETCH(int, ticks_to_stop);
  PlayerRig rig;
  rig.run("slot:0 play fade " + script);
  QCOMPARE(int(rig.player.state().p_int_direct_fade), flag_after);
  const int volume = rig.lib.left;
  rig.run("fadeout");
  int ticks = 0;
  // The limit of 100 keeps a Timer3 that never switches off from hanging the test; the tick count
  // then fails the comparison below.
  while (rig.player.timer3().isActive() && ticks < 100) {
    rig.player.timer3_tick();
    ++ticks;
  }
  QCOMPARE(ticks, ticks_to_stop);
  if (ticks_to_stop == 1) QCOMPARE(rig.lib.left, volume);  // a cut keeps the volume
  QCOMPARE(rig.controls.music_sec(), QStringLiteral("■"));
}

void TstFade::end_action_runs_on_the_last_tick_only_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<int>("flag");
  QTest::addColumn<QStringList>("events");  // what the last tick does

  QTest::newRow("stop") << "stop" << int(FADE_END_STOP) << QStringList{"stop"};
  QTest::newRow("fade out") << "fadeout" << int(FADE_END_STOP) << QStringList{"stop"};
  QTest::newRow("next track") << "next" << int(FADE_END_NEXT_MUSIC) << QStringList{"open:b", "play"};
  // The last tick leaves no library event, because Play is pressed while the old track still
  // sounds and so arms another fade instead of opening a file.
  QTest::newRow("next group, then Play fades again")
      << "nextg" << int(FADE_END_NEXT_GROUP) << QStringList{};
  QTest::newRow("play while playing") << "slot:3 play" << int(FADE_END_PLAY_SELECT)
                                      << QStringList{"open:d", "play"};
  QTest::newRow("pause") << "pause" << int(FADE_END_PAUSE) << QStringList{"pause"};
}

void TstFade::end_action_runs_on_the_last_tick_only() {
  QFETCH(QString, command);
  QFETCH(int, flag);
  QFETCH(QStringList, events);
  PlayerRig rig;
  rig.run("slot:0 play fade");
  const bool timers_on_before = rig.player.timer1().isActive();
  // Reading the events also empties them, so this call throws away those of the start and the
  // later reads see just what came after the command.
  rig.events();
  rig.run(command);
  QCOMPARE(int(rig.player.state().p_int_fadeout_stop_flag), flag);
  // fade_start switches the position display and status refresh off; the pause fade does not.
  QCOMPARE(rig.player.timer1().isActive(), flag == FADE_END_PAUSE && timers_on_before);
  QCOMPARE(rig.player.timer2().isActive(), flag == FADE_END_PAUSE && timers_on_before);
  // A fade has 20 ticks. After 19 of them the library must have seen no stop, open, play or pause
  // yet; the end action belongs to the twentieth.
  rig.run("t3*19");
  QCOMPARE(rig.events(), QStringList{});
  rig.run("t3");
  QCOMPARE(rig.events(), events);
}

// There is one Timer3 and one end flag, so arming a ramp replaces the fade that was running
// together with its end action. Typing 70 five ticks into a stop therefore cancels the stop, and
// the ramp ends at 70 + 1 = 71.
void TstFade::volume_edit_during_fade_out_becomes_a_ramp() {
  PlayerRig rig;
  rig.run("slot:0 play fade stop t3*5 vol:0=70");
  QCOMPARE(int(rig.player.state().p_int_fadeout_stop_flag), int(FADE_END_RAMP));
  rig.run("fade");
  QCOMPARE(rig.lib.state, 1);  // still playing: the stop was dropped
  QCOMPARE(rig.lib.left, 71);
  QVERIFY(!rig.player.timer1().isActive());
  QVERIFY(!rig.player.timer2().isActive());
  // During the pause fade the player already counts as paused: the edit arms nothing.
  rig.run("pause t3*5 vol:0=30");
  QCOMPARE(int(rig.player.state().p_int_fadeout_stop_flag), int(FADE_END_PAUSE));
  rig.run("fade");
  QCOMPARE(rig.lib.state, 2);
}

// The fade-out has switched Timer1 and Timer2 off, so the label can follow the volume only if the
// Timer3 ticks update it. The start ramp to 50 left the library at 51; tick 2 then gives 50 -
// floor(50 x 0.04) = 48.
void TstFade::fade_ticks_refresh_the_volume_label() {
  PlayerRig rig;
  rig.run("slot:0 play fade fadeout t3");
  QCOMPARE(rig.controls.vol_current(), QStringLiteral("50"));  // 51 - floor(51 x 0.02) = 50
  rig.run("t3");
  QCOMPARE(rig.controls.vol_current(), QStringLiteral("48"));
  QCOMPARE(rig.player.state().p_lng_max_time, 60);
}

void TstFade::resume_ramp_target_data() {
  QTest::addColumn<QString>("script");  // ends with the resume
  QTest::addColumn<int>("target");

  // The second "fade" matters: it runs the pause fade to its end, so the volume edits and the
  // resume that follow meet a track that is really held.
  const QString paused = QStringLiteral("slot:0 play fade pause fade ");
  QTest::newRow("slot volume") << paused + "vol:0=70 pause" << 70;
  QTest::newRow("slot volume rounded down") << paused + "vol:0=70.9 pause" << 70;
  QTest::newRow("empty text: the library's volume") << paused + "vol:0=\"\" libvol:33 pause" << 33;
  QTest::newRow("not a number: the library's volume") << paused + "vol:0=abc libvol:33 pause" << 33;
  QTest::newRow("no current slot: the library's volume")
      << "slot:0 play fade end name:5=E group:5 play fade pause fade libvol:33 pause" << 33;
  QTest::newRow("Play while paused resumes the same way") << paused + "vol:0=70 play" << 70;
}

void TstFade::resume_ramp_target() {
  QFETCH(QString, script);
  QFETCH(int, target);
  PlayerRig rig;
  rig.run(script);
  QVERIFY(!rig.controls.paused());
  QCOMPARE(int(rig.player.state().p_int_vol_target), target);
  QCOMPARE(int(rig.player.state().p_int_fadeout_stop_flag), int(FADE_END_RAMP));
  QVERIFY(rig.player.timer3().isActive());
  const QStringList calls = rig.lib.calls;
  // The order is the point: the volume goes to 0 before the restart, otherwise the track would
  // sound at its old volume until the first tick.
  QCOMPARE(calls.mid(calls.size() - 2), (QStringList{"setVolume:0,0", "restart"}));
  rig.run("t3");
  // The ramp starts from silence: tick 1 moves 2 % of the way to the target.
  QCOMPARE(rig.lib.left, 0 - int(std::floor((0 - target) * 0.02)));
}

// ---- volume editing -----------------------------------------------------------------

void TstFade::vol_apply_cases_data() {
  QTest::addColumn<QString>("script");  // after slot index 0 is playing with its ramp done
  QTest::addColumn<bool>("armed");
  QTest::addColumn<int>("target");
  QTest::addColumn<QString>("text");    // slot index 0's volume text after

  // Each key typed into the box applies the text as it stands, so 15 arrives as 1 and then 15, and
  // the second ramp replaces the first.
  QTest::newRow("typing 1 then 15: the later ramp wins") << "vol:0=1 vol:0=15" << true << 15 << "15";
  QTest::newRow("150 empties the box, the ramp to 15 goes on")
      << "vol:0=1 vol:0=15 vol:0=150" << true << 15 << "";
  QTest::newRow("100.9 is 100") << "vol:0=100.9" << true << 100 << "100.9";
  // The text is rounded down, not towards zero: -0.5 becomes -1 and falls outside 0 to 100,
  // whereas cutting off the fraction would have given an accepted 0.
  QTest::newRow("-0.5 is -1 and empties the box") << "vol:0=-0.5" << false << 0 << "";
  QTest::newRow("0 is accepted") << "vol:0=0" << true << 0 << "0";
  QTest::newRow("not a number stays") << "vol:0=abc" << false << 0 << "abc";
  QTest::newRow("3000000000, beyond any int, empties the box") << "vol:0=3000000000" << false << 0 << "";
  QTest::newRow("-3000000000 empties the box") << "vol:0=-3000000000" << false << 0 << "";
  QTest::newRow("a 20-digit number empties the box") << "vol:0=99999999999999999999" << false << 0 << "";
  QTest::newRow("another slot's box only changes its text") << "vol:1=20" << false << 0 << "50";
  QTest::newRow("paused: no ramp") << "mode:0 pause vol:0=20" << false << 0 << "20";
  QTest::newRow("leaving the box arms the ramp again") << "volfocus:0" << true << 50 << "50";
  QTest::newRow("no current slot: nothing") << "name:5=E group:5 play fade vol:0=20 volfocus:0"
                                            << false << 0 << "20";
}

void TstFade::vol_apply_cases() {
  QFETCH(QString, script);
  QFETCH(bool, armed);
  QFETCH(int, target);
  QFETCH(QString, text);
  PlayerRig rig;
  rig.run("mode:0 slot:0 play fade");
  rig.lib.take_calls();
  rig.run(script);
  QCOMPARE(rig.player.timer3().isActive(), armed);
  // In rows that arm nothing, the target column is just a filler 0 and is not compared.
  if (armed) {
    QCOMPARE(int(rig.player.state().p_int_vol_target), target);
    QCOMPARE(int(rig.player.state().p_int_fadeout_stop_flag), int(FADE_END_RAMP));
  }
  QCOMPARE(rig.sheet.slot(0).vol, text);
  QVERIFY(rig.dialogs.messages.isEmpty());
  QVERIFY(rig.lib.volumes_set().isEmpty());  // only the ticks set the volume
}

void TstFade::volume_step_data() {
  QTest::addColumn<QString>("text");    // slot index 0's volume text before
  QTest::addColumn<QString>("script");
  QTest::addColumn<QString>("after");   // the text after
  QTest::addColumn<QList<int>>("set");  // volumes set, at once and by the ramp's last tick
  QTest::addColumn<bool>("ramp");

  QTest::newRow("up at 99") << "99" << "up" << "100" << QList<int>{100} << true;
  QTest::newRow("up at 100 does nothing") << "100" << "up" << "100" << QList<int>{} << false;
  QTest::newRow("down at 0 does nothing") << "0" << "down" << "0" << QList<int>{} << false;
  QTest::newRow("down at 1 gives 0 and stays 0") << "1" << "down" << "0" << QList<int>{0} << true;
  // 50.7 rounds down to 50 and the step makes it 51, which is sent at once. The ramp from 51 to 51
  // repeats that value for 19 ticks, and tick 20 sets 52.
  QTest::newRow("up at 50.7 writes 51, the ramp ends at 52")
      << "50.7" << "up" << "51" << QList<int>{51, 52} << true;
  QTest::newRow("paused: text and volume change, no ramp")
      << "40" << "pause up" << "41" << QList<int>{41} << false;
  QTest::newRow("not a number does nothing") << "abc" << "up" << "abc" << QList<int>{} << false;
  QTest::newRow("empty text does nothing") << "" << "up" << "" << QList<int>{} << false;
  QTest::newRow("a step out of range is wiped and sets nothing")
      << "-5" << "up" << "" << QList<int>{} << false;
  QTest::newRow("a step beyond any int is wiped and sets nothing")
      << "-3000000000" << "up" << "" << QList<int>{} << false;
  QTest::newRow("no current slot does nothing")
      << "40" << "name:5=E group:5 play fade up" << "40" << QList<int>{} << false;
}

void TstFade::volume_step() {
  QFETCH(QString, text);
  QFETCH(QString, script);
  QFETCH(QString, after);
  QFETCH(QList<int>, set);
  QFETCH(bool, ramp);
  PlayerRig rig;
  // Slot index 1 plays first so that slot index 0 is not current and its text can be set without
  // arming a ramp.
  rig.run("mode:0 slot:1 play fade");
  rig.sheet.set_vol(0, text);  // not current yet: just the text
  rig.run("slot:0 play fade");
  rig.sheet.set_vol(0, text);  // the start may have written the library volume; put it back
  // Lets any ramp armed by putting the text back run out, so that Timer3 and the call log
  // afterwards reflect the step button alone.
  rig.run("fade");
  rig.lib.take_calls();
  rig.run(script);
  QCOMPARE(rig.sheet.slot(0).vol, after);
  QCOMPARE(rig.player.timer3().isActive(), ramp);
  rig.run("fade");
  QList<int> got = rig.lib.volumes_set();
  // Ramps to the same value repeat it on ticks 1 to 19; keep the distinct steps.
  got.erase(std::unique(got.begin(), got.end()), got.end());
  QCOMPARE(got, set);
}

void TstFade::group_vol_copy_data() {
  QTest::addColumn<QString>("list");
  QTest::addColumn<QString>("group_vol");
  QTest::addColumn<QStringList>("vols");  // volume texts of slot indexes 0..5 after
  QTest::addColumn<int>("flag");
  QTest::addColumn<bool>("ramp");         // slot index 4 is current and playing

  // List entries count from 1: 3 and 5 are slot indexes 2 and 4. Index 4 is playing, so its new
  // text also arms a ramp, and the "d" sets the direct-cut flag.
  QTest::newRow("3,5d at 60 ramps the current slot")
      << "3,5d" << "60" << QStringList{"50", "50", "60", "50", "60", ""} << 1 << true;
  QTest::newRow("empty list") << "" << "60" << QStringList{"50", "50", "50", "50", "50", ""} << 0 << false;
  QTest::newRow("empty group volume") << "3,5" << "" << QStringList{"50", "50", "50", "50", "50", ""} << 0 << false;
  QTest::newRow("entries naming no slot are skipped")
      << "0,99,-3,6" << "70" << QStringList{"50", "50", "50", "50", "50", "70"} << 0 << false;
  // The range check acts on the current slot's box. Index 0 is not playing and keeps the text 150,
  // while index 4 is emptied and no ramp starts.
  QTest::newRow("out of range: the current box is wiped, the others keep it")
      << "1,5" << "150" << QStringList{"150", "50", "50", "50", "", ""} << 0 << false;
  QTest::newRow("beyond any int: the current box is wiped, the others keep it")
      << "1,5" << "-3000000000" << QStringList{"-3000000000", "50", "50", "50", "", ""} << 0 << false;
  QTest::newRow("not a number stays everywhere")
      << "1,5" << "x" << QStringList{"x", "50", "50", "50", "x", ""} << 0 << false;
}

void TstFade::group_vol_copy() {
  QFETCH(QString, list);
  QFETCH(QString, group_vol);
  QFETCH(QStringList, vols);
  QFETCH(int, flag);
  QFETCH(bool, ramp);
  PlayerRig rig;
  rig.run("mode:0 slot:4 play fade");
  rig.sheet.set_list_text(7, list);
  rig.sheet.set_group_vol(7, group_vol);
  // Leaving the group volume box is what triggers the copy, so the list and the volume must both
  // be in the sheet before this call.
  rig.player.group_vol_lost_focus(7);
  QStringList got;
  for (int i = 0; i < 6; ++i) got << rig.sheet.slot(i).vol;
  QCOMPARE(got, vols);
  QCOMPARE(int(rig.player.state().p_int_direct_fade), flag);
  QCOMPARE(rig.player.timer3().isActive(), ramp);
  if (ramp) {
    rig.run("fade");
    QCOMPARE(rig.lib.left, 61);
  }
}

// The lock governs whether the group volume boxes can be edited, row by row; the sheet itself
// still accepts a new text while it is on.
void TstFade::group_vol_lock() {
  PlayerRig rig;
  rig.run("lock:1");
  for (int r = 0; r < kGroupRows; ++r) QVERIFY(!rig.controls.group_vol_enabled(r));
  rig.sheet.set_group_vol(3, QStringLiteral("40"));
  QCOMPARE(rig.sheet.row(3).group_vol, QStringLiteral("40"));  // the texts are not touched
  rig.run("lock:0");
  for (int r = 0; r < kGroupRows; ++r) QVERIFY(rig.controls.group_vol_enabled(r));
}

// A core application without a GUI is enough here, since the scripts act on the player and its
// models and no window is opened.
QTEST_GUILESS_MAIN(TstFade)
#include "tst_fade.moc"
