// Opening and starting tracks, the transport commands and the automatic advance, on the
// fake library: which files are opened and played, and where the player stands after.

#include <QTest>

#include "app/player_rig.h"

// Plays scripts of operator commands against the fake library and compares what the library was
// asked to do and where the player ended up. Each test builds a fresh PlayerRig, so no sheet,
// timer or library state passes from one row to the next. A script is a line of words that fill
// the sheet, press buttons and tick the timers by hand, and it runs strictly from left to right.
// The data functions supply scripts with their expected results, and the function of the same name
// without _data runs them.
class TstPlayback : public QObject {
  Q_OBJECT
 private slots:
  // Qt Test finds the private slots through the meta-object. A slot whose name ends in _data is
  // not a test itself: it fills the table first, then its partner runs once per row. Both names
  // must change together, or the partner's QFETCH finds no columns.
  void music_open_tries_data();
  void music_open_tries();
  void empty_volume_text_takes_library_volume();
  void group_label_and_title_data();
  void group_label_and_title();
  void fade_in_start_restarts_with_library_fade_in();
  void transport_sequences_data();
  void transport_sequences();
  void pause_disables_six_buttons_and_resume_enables_them();
  void stop_fade_ends_with_stop_mark();
  void no_box_opens_on_top_of_another_data();
  void no_box_opens_on_top_of_another();
  void entry_naming_no_slot_leaves_nothing_to_play_data();
  void entry_naming_no_slot_leaves_nothing_to_play();
};

// ---- opening ------------------------------------------------------------------------

void TstPlayback::music_open_tries_data() {
  // Six paths are tried in a fixed order: the name as typed, in the program folder, in the base
  // path, then the same three with .mp3 added. The search stops at the first that opens, so tried
  // is always a prefix of that list. For "x" with base "/base" and only "/base/x" present, it is
  // x, /prog/x, /base/x.
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("base");
  QTest::addColumn<QStringList>("existing");
  QTest::addColumn<QStringList>("tried");  // every path passed to vbmp3_open, in order
  QTest::addColumn<bool>("opened");

  QTest::newRow("full path as typed") << "/music/x.mp3" << "/base" << QStringList{"/music/x.mp3"}
                                      << QStringList{"/music/x.mp3"} << true;
  QTest::newRow("program folder") << "x" << "/base" << QStringList{"/prog/x"}
                                  << QStringList{"x", "/prog/x"} << true;
  QTest::newRow("program folder before base path")
      << "x" << "/base" << QStringList{"/prog/x", "/base/x"} << QStringList{"x", "/prog/x"} << true;
  QTest::newRow("as typed before either")
      << "x" << "/base" << QStringList{"x", "/prog/x", "/base/x"} << QStringList{"x"} << true;
  QTest::newRow("base path") << "x" << "/base" << QStringList{"/base/x"}
                             << QStringList{"x", "/prog/x", "/base/x"} << true;
  QTest::newRow("ending added") << "x" << "/base" << QStringList{"x.mp3"}
                                << QStringList{"x", "/prog/x", "/base/x", "x.mp3"} << true;
  QTest::newRow("ending in the program folder")
      << "x" << "/base" << QStringList{"/prog/x.mp3"}
      << QStringList{"x", "/prog/x", "/base/x", "x.mp3", "/prog/x.mp3"} << true;
  QTest::newRow("song.mp3 in the base path by the sixth try")
      << "song" << "/base" << QStringList{"/base/song.mp3"}
      << QStringList{"song", "/prog/song", "/base/song", "song.mp3", "/prog/song.mp3", "/base/song.mp3"}
      << true;
  // The separator is put between base path and name without looking at either: "" gives "/x", and
  // "/base/" in the next row gives "/base//x".
  QTest::newRow("empty base path gives a bare separator")
      << "x" << "" << QStringList{"/x"} << QStringList{"x", "/prog/x", "/x"} << true;
  QTest::newRow("base path ending in a separator passed unchanged")
      << "x" << "/base/" << QStringList{"/base//x"} << QStringList{"x", "/prog/x", "/base//x"} << true;
  // The ending is added even when the name has it already, so "x.mp3" is tried as typed three
  // times and then as "x.mp3.mp3" three times.
  QTest::newRow("ending appended twice")
      << "x.mp3" << "/b" << QStringList{"/b/x.mp3.mp3"}
      << QStringList{"x.mp3", "/prog/x.mp3", "/b/x.mp3", "x.mp3.mp3", "/prog/x.mp3.mp3", "/b/x.mp3.mp3"}
      << true;
  // An empty name is not turned away early. It runs through all six tries, with "/prog/" and "/b/"
  // among the paths, and counts as an ordinary failed open.
  QTest::newRow("empty name makes all six tries")
      << "" << "/b" << QStringList{}
      << QStringList{"", "/prog/", "/b/", ".mp3", "/prog/.mp3", "/b/.mp3"} << false;
  QTest::newRow("Japanese name in the local encoding")
      << "曲" << "/b" << QStringList{"/b/曲.mp3"}
      << QStringList{"曲", "/prog/曲", "/b/曲", "曲.mp3", "/prog/曲.mp3", "/b/曲.mp3"} << true;
}

// Runs one Play on slot index 0, with only the listed paths present in the fake library. Fade-out
// mode is off so that the whole open takes place inside play() and no timer tick is needed.
void TstPlayback::music_open_tries() {
  QFETCH(QString, name);
  QFETCH(QString, base);
  QFETCH(QStringList, existing);
  QFETCH(QStringList, tried);
  QFETCH(bool, opened);

  PlayerRig rig(false);
  for (const QString& path : existing) rig.add_file(path);
  rig.sheet.set_file_name(0, name);
  rig.sheet.set_base_path(base);
  rig.controls.set_mode_fadeout(0);
  rig.player.play();

  // The raw call list is read here because rig.events() leaves failed tries out: there a failed
  // open appears as its message alone. The first five characters, "open:", are cut off to leave
  // the path.
  QStringList opens;
  for (const QString& c : rig.lib.calls)
    if (c.startsWith(QLatin1String("open:"))) opens << c.mid(5);
  QCOMPARE(opens, tried);
  if (opened) {
    QCOMPARE(rig.controls.title(), name);  // as typed, not the path that opened
    QVERIFY(rig.dialogs.messages.isEmpty());
    QVERIFY(rig.player.timer1().isActive());
  } else {
    // After a failure the title keeps its initial text, one message is shown for all six tries
    // together, and Timer1 stays off, so no automatic advance can follow.
    QCOMPARE(rig.controls.title(), QStringLiteral("タイトル"));
    QCOMPARE(rig.dialogs.messages, QStringList{"ファイルをオープンできませんでした"});
    QVERIFY(!rig.player.timer1().isActive());
  }
}

// The slot has a file but no volume text. Play then writes the library's volume into the sheet:
// with libvol:37 the slot's text becomes "37" and the ramp target 37.
void TstPlayback::empty_volume_text_takes_library_volume() {
  PlayerRig rig(false);
  rig.run("mode:0 file:0=a libvol:37 play");
  QCOMPARE(rig.sheet.slot(0).vol, QStringLiteral("37"));
  // The written text ran the volume logic: a ramp towards the volume already in effect.
  QVERIFY(rig.player.timer3().isActive());
  QCOMPARE(rig.player.state().p_int_vol_target, int16_t(37));
  QCOMPARE(rig.player.state().p_int_fadeout_stop_flag, int16_t(FADE_END_RAMP));
}

// The sheet the rig fills by default has a to e in slots 1 to 5, and row 1 lists slots 3 and 1. So
// group:0 starts c with label "3", and one advance starts a with label "1". Script indexes count
// from 0, while labels and list entries count from 1.
void TstPlayback::group_label_and_title_data() {
  QTest::addColumn<QString>("script");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("label0");  // Lbl_music_num(0)
  QTest::addColumn<QString>("label2");  // Lbl_music_num(2)

  QTest::newRow("music mode writes no label") << "mode:0 slot:3 play" << "d" << "" << "";
  QTest::newRow("group mode shows the slot number") << "mode:0 group:0 play" << "c" << "3" << "";
  QTest::newRow("advance updates the label") << "mode:0 group:0 play end t1" << "a" << "1" << "";
  QTest::newRow("label kept when another row plays")
      << "mode:0 group:0 play group:2 play" << "b" << "3" << "2";
  // nofile:0=zz puts a name that cannot be opened into slot 1, the second entry of the row. The
  // advance reaches it and fails, and title and label go on showing c and "3", the last track that
  // did open.
  QTest::newRow("failed open leaves title and label")
      << "mode:0 group:0 play nofile:0=zz end t1" << "c" << "3" << "";
}

void TstPlayback::group_label_and_title() {
  QFETCH(QString, script);
  QFETCH(QString, title);
  QFETCH(QString, label0);
  QFETCH(QString, label2);
  PlayerRig rig;
  rig.run(script);
  QCOMPARE(rig.controls.title(), title);
  QCOMPARE(rig.controls.lbl_music_num(0), label0);
  QCOMPARE(rig.controls.lbl_music_num(2), label2);
}

// Starts slot 2 by Play, then slot 4 by the fade-in button. Only the calls from the second open
// onwards are looked at, because the first start makes its own calls. As the last call must be
// play, setFadeIn:1 has to come before it, or the track would start without the fade.
void TstPlayback::fade_in_start_restarts_with_library_fade_in() {
  PlayerRig rig;
  rig.run("mode:0 slot:1 play slot:3 fadein");
  const QStringList calls = rig.lib.calls;
  const qsizetype second_open = calls.indexOf("open:d");
  // indexOf gives -1 when d was never opened, and mid() from there would take in the calls of the
  // first start.
  QVERIFY(second_open > 0);
  QCOMPARE(calls.mid(second_open).filter("setFadeIn"), QStringList{"setFadeIn:1"});
  QCOMPARE(calls.last(), QStringLiteral("play"));
  QVERIFY(rig.player.timer1().isActive());
  QVERIFY(rig.player.timer2().isActive());
  // The play mode is still music from the Play: the fade-in start does not change it.
  QCOMPARE(rig.player.state().p_str_play_mode, kModeMusic);
}

// ---- transport ----------------------------------------------------------------------

void TstPlayback::transport_sequences_data() {
  // True starts from the filled sheet, false from an empty one. Fade-out mode is on unless the
  // script says mode:0, so a script without a mode word tests the fading path.
  QTest::addColumn<bool>("base_sheet");
  QTest::addColumn<QString>("script");
  // The order matters as much as the entries. In these rows "follows" comes only before a track
  // started by the automatic advance after "end t1", never before one started by a button, which
  // tells the two ways apart.
  QTest::addColumn<QStringList>("events");
  // grp, cur and num are the row, the slot and the position in the row's list, all counted from 0,
  // with cur=-1 for no slot. The mode stays "-" until Play or a group start sets it. t1 to t3 tell
  // which timers are running, and the last word is the pause state.
  QTest::addColumn<QString>("summary");

  const QString fail = QStringLiteral("msg:ファイルをオープンできませんでした");
  using L = QStringList;

  // Starting and the automatic advance, music mode.
  QTest::newRow("play the selected slot") << true << "mode:0 slot:2 play" << L{"open:c", "play"}
      << "grp=0 cur=2 num=0 mode=music t1=1 t2=1 t3=1 on";
  QTest::newRow("advance to the next slot within one tick")
      << true << "mode:0 slot:3 play end t1" << L{"open:d", "play", "follows", "open:e", "play"}
      << "grp=0 cur=4 num=0 mode=music t1=1 t2=1 t3=1 on";
  QTest::newRow("advance does not fade, whatever the mode")
      << true << "mode:1 slot:0 play end t1" << L{"open:a", "play", "follows", "open:b", "play"}
      << "grp=0 cur=1 num=0 mode=music t1=1 t2=1 t3=1 on";
  // Slot index 4 is the last one filled. The slot after it is empty, which sends the advance back
  // to index 0, not on through the rest of the sheet.
  QTest::newRow("advance comes back to slot 1 after the last filled slot")
      << true << "mode:0 slot:4 play end t1" << L{"open:e", "play", "follows", "open:a", "play"}
      << "grp=0 cur=0 num=0 mode=music t1=1 t2=1 t3=1 on";
  QTest::newRow("held track never advances")
      << true << "mode:0 slot:0 play pause t1 t1" << L{"open:a", "play", "pause"}
      << "grp=0 cur=0 num=0 mode=music t1=1 t2=1 t3=1 paused";
  QTest::newRow("next from slot 76 starts slot 1")
      << true << "mode:0 file:75=z slot:75 play next" << L{"open:z", "play", "open:a", "play"}
      << "grp=0 cur=0 num=0 mode=music t1=1 t2=1 t3=1 on";
  // Index 10 is empty while 11 holds a file. Next looks only at the slot directly after the
  // current one, so it goes to index 0 and never reaches l.
  QTest::newRow("next skips to slot 1 at an empty slot even when later ones are filled")
      << true << "mode:0 file:9=j file:11=l slot:9 play next" << L{"open:j", "play", "open:a", "play"}
      << "grp=0 cur=0 num=0 mode=music t1=1 t2=1 t3=1 on";
  // This row and the next fix the length of a fade at 20 ticks of Timer3. After 19 the old slot is
  // still current and Timer1 and Timer2 are already off; the 20th tick opens b and turns them on
  // again.
  QTest::newRow("next with fade-out mode starts after 20 ticks, not before")
      << true << "slot:0 play next t3*19" << L{"open:a", "play"}
      << "grp=0 cur=0 num=0 mode=music t1=0 t2=0 t3=1 on";
  QTest::newRow("next with fade-out mode, 20 ticks")
      << true << "slot:0 play next t3*20" << L{"open:a", "play", "open:b", "play"}
      << "grp=0 cur=1 num=0 mode=music t1=1 t2=1 t3=1 on";

  // Failed opens.
  QTest::newRow("failed open: message, then Stop, and the timers stay off")
      << false << "mode:0 play" << L{fail, "stop", "play"}
      << "grp=0 cur=0 num=0 mode=music t1=0 t2=0 t3=0 on";
  // Each failed open is followed by stop and then by a play that has nothing loaded. Next finds
  // index 1 empty and so returns to index 0, which fails the same way.
  QTest::newRow("empty sheet: next selects slot 1 and fails again")
      << false << "mode:0 play next" << L{fail, "stop", "play", fail, "stop", "play"}
      << "grp=0 cur=0 num=0 mode=music t1=0 t2=0 t3=0 on";
  // With fade-out mode on, the Stop that follows the failure is not immediate: no stop event
  // appears, and Timer3 is left running for it.
  QTest::newRow("failed open with fade-out mode arms the stop fade")
      << false << "mode:1 play" << L{fail, "play"} << "grp=0 cur=0 num=0 mode=music t1=0 t2=0 t3=1 on";

  // Previous track.
  QTest::newRow("previous from slot 1 takes the highest filled slot")
      << true << "mode:0 file:40=x slot:0 play prev" << L{"open:a", "play", "open:x", "play"}
      << "grp=0 cur=40 num=0 mode=music t1=1 t2=1 t3=1 on";
  // Previous searches downwards for a filled slot. From index 5 on an empty sheet it finds none
  // and settles on index 4, which then fails to open.
  QTest::newRow("previous with only empty slots below takes the slot below")
      << false << "mode:0 slot:5 play prev" << L{fail, "stop", "play", fail, "stop", "play"}
      << "grp=0 cur=4 num=0 mode=music t1=0 t2=0 t3=0 on";
  QTest::newRow("previous never fades") << true << "mode:1 slot:2 play prev"
      << L{"open:c", "play", "open:b", "play"} << "grp=0 cur=1 num=0 mode=music t1=1 t2=1 t3=1 on";

  // Before the first Play.
  QTest::newRow("previous before the first play does nothing")
      << true << "prev" << L{} << "grp=0 cur=0 num=0 mode=- t1=0 t2=0 t3=0 on";
  // Next starts the selected slot but sets no play mode. With the mode still "-", the end of the
  // track leads to no advance, even after two ticks of Timer1.
  QTest::newRow("next before the first play restarts the selection, no advance")
      << true << "mode:0 slot:3 next end t1 t1" << L{"open:d", "play"}
      << "grp=0 cur=3 num=0 mode=- t1=1 t2=1 t3=1 on";

  // Group mode.
  QTest::newRow("play a group from its first entry")
      << true << "mode:0 group:0 play" << L{"open:c", "play"}
      << "grp=0 cur=2 num=0 mode=group t1=1 t2=1 t3=1 on";
  QTest::newRow("group advance starts the first entry again after the last")
      << true << "mode:0 group:0 play end t1 end t1" << L{"open:c", "play", "follows", "open:a", "play", "follows", "open:c", "play"}
      << "grp=0 cur=2 num=0 mode=group t1=1 t2=1 t3=1 on";
  QTest::newRow("previous from the first entry goes to the last")
      << true << "mode:0 group:0 play prev" << L{"open:c", "play", "open:a", "play"}
      << "grp=0 cur=0 num=1 mode=group t1=1 t2=1 t3=1 on";
  // Selecting a row while a track plays leaves the position at 1, as num=1 in the fading
  // next-group row below shows. Next then moves from 1 to 2, which is the third entry, slot 2,
  // file b. The position reached in the old row plays no part.
  QTest::newRow("selecting another row while a group plays: next is its entry 3")
      << true << "mode:0 name:4=X list:4=4,5,2 group:0 play group:4 next"
      << L{"open:c", "play", "open:b", "play"} << "grp=4 cur=1 num=2 mode=group t1=1 t2=1 t3=1 on";
  // Here position 1 is already the last of two entries, so next wraps to 0 and plays slot 4, file
  // d.
  QTest::newRow("two-entry row selected while a group plays: next is its entry 1")
      << true << "mode:0 name:4=X list:4=4,5 group:0 play group:4 next"
      << L{"open:c", "play", "open:d", "play"} << "grp=4 cur=3 num=0 mode=group t1=1 t2=1 t3=1 on";
  // With one entry, position 1 is not the last position, 0, so next does not wrap but moves to 2,
  // where the list has nothing. No slot is current, yet this is not a failed open: no message
  // comes and Timer1 stays on.
  QTest::newRow("position past the end finds no slot")
      << true << "mode:0 name:4=X list:4=5 group:0 play group:4 next"
      << L{"open:c", "play", "play"} << "grp=4 cur=-1 num=2 mode=group t1=1 t2=1 t3=1 on";
  QTest::newRow("empty list plays no slot")
      << true << "mode:0 name:5=E group:5 play" << L{"play"}
      << "grp=5 cur=-1 num=0 mode=group t1=1 t2=1 t3=0 on";
  // Entry 0 behaves like an empty list: no message, no stop, only a play. Compare 99 in the next
  // row, which names a slot beyond the sheet and takes the failed-open path with message, stop and
  // Timer1 off.
  QTest::newRow("entry 0 plays no slot")
      << true << "mode:0 name:5=E list:5=0 group:5 play" << L{"play"}
      << "grp=5 cur=-1 num=0 mode=group t1=1 t2=1 t3=0 on";
  QTest::newRow("entry beyond the sheet counts as a failed open")
      << true << "mode:0 name:5=E list:5=99 group:5 play" << L{fail, "stop", "play"}
      << "grp=5 cur=-1 num=0 mode=group t1=0 t2=0 t3=0 on";
  // The library still holds b from the Play before, and nothing was opened in its place, so the
  // play without a slot sounds b again. An entry such as 99 ends differently, with the library
  // emptied.
  QTest::newRow("no current slot: the held file plays again")
      << true << "mode:0 slot:1 play name:5=E group:5 play" << L{"open:b", "play", "play"}
      << "grp=5 cur=-1 num=0 mode=group t1=1 t2=1 t3=1 on";

  // Next and previous group.
  QTest::newRow("next group from row 38 continues with row 1")
      << true << "mode:0 name:37=Z list:37=4 group:37 nextg" << L{"open:c", "play"}
      << "grp=0 cur=2 num=0 mode=group t1=1 t2=1 t3=1 on";
  // Row index 1 has a name but no list. Next group needs both, so it passes on to index 2, whose
  // first entry is slot 2.
  QTest::newRow("next group skips a row without a list")
      << true << "mode:0 name:1=N group:0 nextg" << L{"open:b", "play"}
      << "grp=2 cur=1 num=0 mode=group t1=1 t2=1 t3=1 on";
  QTest::newRow("the only usable row is selected again")
      << false << "mode:0 file:0=a name:3=X list:3=1 group:3 nextg" << L{"open:a", "play"}
      << "grp=3 cur=0 num=0 mode=group t1=1 t2=1 t3=1 on";
  QTest::newRow("next group with no usable row does nothing")
      << false << "mode:0 name:3=X nextg" << L{} << "grp=0 cur=0 num=0 mode=- t1=0 t2=0 t3=0 on";
  // Name and list sit in different rows, 3 and 5, so neither row is usable. The check has to come
  // before the fade: after 20 ticks the track is still playing, with all its timers as they were.
  QTest::newRow("next group with no usable row, fade-out mode on: nothing fades")
      << false << "file:0=a slot:0 play fade name:3=X list:5=1 nextg t3*20" << L{"open:a", "play"}
      << "grp=0 cur=0 num=0 mode=music t1=1 t2=1 t3=0 on";
  // The first 20 ticks end one fade and start another: the new row is selected, but c is still the
  // current slot and Timer3 runs again. Only after 40 ticks, in the next row, is b opened.
  QTest::newRow("next group with fade-out mode fades twice while a track plays")
      << true << "group:0 play nextg t3*20" << L{"open:c", "play"}
      << "grp=2 cur=2 num=1 mode=group t1=0 t2=0 t3=1 on";
  QTest::newRow("next group with fade-out mode: the row starts after the second fade")
      << true << "group:0 play nextg t3*40" << L{"open:c", "play", "open:b", "play"}
      << "grp=2 cur=1 num=0 mode=group t1=1 t2=1 t3=1 on";
  // Previous group asks less of a row than next group does. The name alone is enough, so row index
  // 30 is taken with its empty list and plays no slot.
  QTest::newRow("previous group from row 1 continues from row 38, name only")
      << true << "mode:0 name:30=N prevg" << L{"play"}
      << "grp=30 cur=-1 num=0 mode=group t1=1 t2=1 t3=0 on";
  QTest::newRow("previous group with no named row below takes the row below")
      << false << "mode:0 group:3 prevg" << L{"play"} << "grp=2 cur=-1 num=0 mode=group t1=1 t2=1 t3=0 on";

  // Play and Stop.
  QTest::newRow("play while playing with fade-out mode waits 20 ticks")
      << true << "slot:1 play slot:3 play t3*19" << L{"open:b", "play"}
      << "grp=0 cur=3 num=0 mode=music t1=0 t2=0 t3=1 on";
  // The current slot is already 3 before the fade ends, since choosing a slot moves it at once.
  // Only the opening of d waits for the 20th tick.
  QTest::newRow("play while playing with fade-out mode, 20 ticks")
      << true << "slot:1 play slot:3 play t3*20" << L{"open:b", "play", "open:d", "play"}
      << "grp=0 cur=3 num=0 mode=music t1=1 t2=1 t3=1 on";
  QTest::newRow("play while playing without fade-out mode starts at once")
      << true << "mode:0 slot:1 play slot:3 play" << L{"open:b", "play", "open:d", "play"}
      << "grp=0 cur=3 num=0 mode=music t1=1 t2=1 t3=1 on";
  QTest::newRow("play after the end starts at once with fade-out mode")
      << true << "slot:1 play end slot:3 play" << L{"open:b", "play", "open:d", "play"}
      << "grp=0 cur=3 num=0 mode=music t1=1 t2=1 t3=1 on";
  QTest::newRow("stop without fade-out mode stops at once, leaves the ramp")
      << true << "mode:0 slot:0 play stop" << L{"open:a", "play", "stop"}
      << "grp=0 cur=0 num=0 mode=music t1=0 t2=0 t3=1 on";
  QTest::newRow("stop with fade-out mode stops after 20 ticks")
      << true << "slot:0 play stop t3*20" << L{"open:a", "play", "stop"}
      << "grp=0 cur=0 num=0 mode=music t1=0 t2=0 t3=0 on";
  QTest::newRow("fade out button fades whatever the mode")
      << true << "mode:0 slot:0 play fadeout t3*20" << L{"open:a", "play", "stop"}
      << "grp=0 cur=0 num=0 mode=music t1=0 t2=0 t3=0 on";
  // A fade carries one pending action, and a later command replaces it. Next arrives after 5 ticks
  // of the stop fade, so no stop event ever appears and b opens 20 ticks after the next.
  QTest::newRow("stop then next within 2 seconds: the next track wins")
      << true << "slot:0 play stop t3*5 next t3*20" << L{"open:a", "play", "open:b", "play"}
      << "grp=0 cur=1 num=0 mode=music t1=1 t2=1 t3=1 on";
  // An immediate stop does not cancel the fade that next had begun. The stop event comes first,
  // and the pending start still opens b when the ticks run out.
  QTest::newRow("next fading, then stop without fade: stops, then the next starts")
      << true << "slot:0 play next mode:0 stop t3*20" << L{"open:a", "play", "stop", "open:b", "play"}
      << "grp=0 cur=1 num=0 mode=music t1=1 t2=1 t3=1 on";
  QTest::newRow("a direct cut stops after one tick")
      << true << "direct slot:0 play stop t3" << L{"open:a", "play", "stop"}
      << "grp=0 cur=0 num=0 mode=music t1=0 t2=0 t3=0 on";
  // The d after the slot number in "3d" has the same effect as the word direct in the row above:
  // the stop comes on the first tick instead of the 20th.
  QTest::newRow("a d entry makes the next stop a direct cut")
      << true << "list:0=3d group:0 play stop t3" << L{"open:c", "play", "stop"}
      << "grp=0 cur=2 num=0 mode=group t1=0 t2=0 t3=0 on";

  // Pause and Resume.
  QTest::newRow("pause without fade-out mode holds at once")
      << true << "mode:0 slot:0 play pause" << L{"open:a", "play", "pause"}
      << "grp=0 cur=0 num=0 mode=music t1=1 t2=1 t3=1 paused";
  QTest::newRow("resume without fade-out mode")
      << true << "mode:0 slot:0 play pause pause" << L{"open:a", "play", "pause", "restart"}
      << "grp=0 cur=0 num=0 mode=music t1=1 t2=1 t3=1 on";
  // The pause state is set when the button is pressed, while the library's pause call comes only
  // with the 20th tick. The word fade after play lets the starting ramp run out first, so the
  // ticks counted here belong to the pause.
  QTest::newRow("pause with fade-out mode holds after 20 ticks, timers left on")
      << true << "slot:0 play fade pause t3*19" << L{"open:a", "play"}
      << "grp=0 cur=0 num=0 mode=music t1=1 t2=1 t3=1 paused";
  QTest::newRow("pause with fade-out mode, 20 ticks")
      << true << "slot:0 play fade pause t3*20" << L{"open:a", "play", "pause"}
      << "grp=0 cur=0 num=0 mode=music t1=1 t2=1 t3=0 paused";
  // Resuming after 5 ticks drops the pending pause: restart is called although pause never was,
  // and running the fade to its end holds nothing.
  QTest::newRow("resume within 2 seconds of a pause: never held")
      << true << "slot:0 play pause t3*5 pause fade" << L{"open:a", "play", "restart"}
      << "grp=0 cur=0 num=0 mode=music t1=1 t2=1 t3=0 on";
  // The selection moves to slot 4, but the paused track a is what resumes. The summary therefore
  // shows cur=3 while no open:d was made.
  QTest::newRow("play while paused resumes instead of starting the selection")
      << true << "mode:0 slot:0 play pause slot:3 play" << L{"open:a", "play", "pause", "restart"}
      << "grp=0 cur=3 num=0 mode=music t1=1 t2=1 t3=1 on";
  QTest::newRow("stop during a pause keeps the pause")
      << true << "mode:0 slot:0 play pause stop" << L{"open:a", "play", "pause", "stop"}
      << "grp=0 cur=0 num=0 mode=music t1=0 t2=0 t3=1 paused";
  QTest::newRow("next track during a pause starts a track, still paused")
      << true << "mode:0 slot:0 play pause next" << L{"open:a", "play", "pause", "open:b", "play"}
      << "grp=0 cur=1 num=0 mode=music t1=1 t2=1 t3=1 paused";
  // Instead of starting the new row, the pending action resumes the held track. Row 2 is selected,
  // but cur and the music mode are still those of a, and Timer1 and Timer2 stay off.
  QTest::newRow("next group during a pause resumes the held track, timers off")
      << true << "slot:0 play pause t3*20 nextg t3*20" << L{"open:a", "play", "pause", "restart"}
      << "grp=2 cur=0 num=1 mode=music t1=0 t2=0 t3=1 on";

  // Closing.
  QTest::newRow("close with fade-out mode releases at once, the fade never runs")
      << true << "slot:0 play close" << L{"open:a", "play", "free"}
      << "grp=0 cur=0 num=0 mode=music t1=0 t2=0 t3=0 on";
  QTest::newRow("close without fade-out mode stops, then releases")
      << true << "mode:0 slot:0 play close" << L{"open:a", "play", "stop", "free"}
      << "grp=0 cur=0 num=0 mode=music t1=0 t2=0 t3=0 on";
}

// Runs the script to its end before comparing, so the events cover the whole run but the summary
// shows only the final state.
void TstPlayback::transport_sequences() {
  QFETCH(bool, base_sheet);
  QFETCH(QString, script);
  QFETCH(QStringList, events);
  QFETCH(QString, summary);
  PlayerRig rig(base_sheet);
  rig.run(script);
  QCOMPARE(rig.events(), events);
  QCOMPARE(rig.summary(), summary);
  // Neither events nor summary shows this counter, so its upper bound of 51 is checked here after
  // every script.
  QVERIFY(rig.player.state().p_int_vol_time_count <= 51);
}

// Walks one rig through play, pause, stop and resume. The order matters: the stop in the middle
// shows that the buttons stay disabled as long as the pause lasts, and only the second pause
// command enables them.
void TstPlayback::pause_disables_six_buttons_and_resume_enables_them() {
  PlayerRig rig;
  const TransportButton six[] = {TransportButton::Btn_next,   TransportButton::Btn_pre,
                                 TransportButton::Btn_fadein, TransportButton::Btn_fadeout,
                                 TransportButton::Btn_next_g, TransportButton::Btn_pre_g};
  // Before the first Play the two fade buttons are already disabled, so the last loop also proves
  // that the resume leaves them enabled, not merely as they began.
  QVERIFY(!rig.controls.transport_enabled(TransportButton::Btn_fadein));
  QVERIFY(!rig.controls.transport_enabled(TransportButton::Btn_fadeout));
  rig.run("slot:0 play pause");
  QCOMPARE(rig.controls.pause_caption(), kResumeCaption);  // at once, before the fade has run
  for (TransportButton b : six) QVERIFY(!rig.controls.transport_enabled(b));
  rig.run("stop");
  for (TransportButton b : six) QVERIFY(!rig.controls.transport_enabled(b));
  rig.run("pause");
  QCOMPARE(rig.controls.pause_caption(), kPauseCaption);
  for (TransportButton b : six) QVERIFY(rig.controls.transport_enabled(b));
}

// Takes the stop fade to one tick before its end and then over it. After 19 ticks the library must
// still be playing with the time text unchanged; the 20th tick stops it and puts the mark in place
// of the time.
void TstPlayback::stop_fade_ends_with_stop_mark() {
  PlayerRig rig;
  rig.run("slot:0 play t1");
  QCOMPARE(rig.controls.music_sec(), QStringLiteral("0/0(sec)"));
  rig.run("stop t3*19");
  QCOMPARE(rig.controls.music_sec(), QStringLiteral("0/0(sec)"));  // kept while fading
  QCOMPARE(rig.lib.state, 1);
  rig.run("t3");
  QCOMPARE(rig.controls.music_sec(), QStringLiteral("■"));
  QCOMPARE(rig.lib.state, 0);
  QCOMPARE(rig.lib.left, 2);  // a fade-out ends at 2 and is not restored
}

void TstPlayback::no_box_opens_on_top_of_another_data() {
  QTest::addColumn<bool>("base_sheet");
  // The setup must arm its fade without showing a box, because the expected list holds every
  // message since the rig was made. With fade-out mode on, next waits for its fade, so the open
  // fails only later, inside the trigger's box.
  QTest::addColumn<QString>("setup");    // arms a fade whose end fails to open a file
  QTest::addColumn<QString>("trigger");  // shows a box, inside which that fade runs out
  QTest::addColumn<QStringList>("messages");

  QTest::newRow("failed open while the box of another failed open shows")
      << false << "next" << "fadein" << QStringList{"ファイルをオープンできませんでした"};
  QTest::newRow("failed open while the now-playing refusal shows")
      << true << "slot:0 play nofile:1=zz next" << "tip:0" << QStringList{"再生中です"};
}

void TstPlayback::no_box_opens_on_top_of_another() {
  QFETCH(bool, base_sheet);
  QFETCH(QString, setup);
  QFETCH(QString, trigger);
  QFETCH(QStringList, messages);
  PlayerRig rig(base_sheet);
  rig.run(setup);
  QVERIFY(rig.player.timer3().isActive());
  int boxes_open = 0;
  int most_open = 0;
  // Stands in for a box that stays open while the timers go on. Ticking Timer3 from inside the
  // callback makes the pending open fail while the first message is still showing. A second box
  // would call this again and raise boxes_open to 2.
  rig.dialogs.on_message = [&](const QString&) {
    ++boxes_open;
    most_open = std::max(most_open, boxes_open);
    // Twenty ticks are enough for the armed fade. The bound is needed because the failure inside
    // the box starts a stop fade of its own, which keeps Timer3 active.
    for (int k = 0; k < 20 && rig.player.timer3().isActive(); ++k) rig.player.timer3_tick();
    --boxes_open;
  };
  rig.run(trigger);
  QCOMPARE(most_open, 1);
  QCOMPARE(rig.dialogs.messages, messages);
  // The failure inside the box was still acted on: Timer1 is off, the track is stopped.
  QVERIFY(!rig.player.timer1().isActive());
  QCOMPARE(rig.player.state().p_int_fadeout_stop_flag, int16_t(FADE_END_STOP));
}

// The sheet has 76 slots, so 77 is the first entry past its end and 99 lies well beyond. Each row
// reaches such an entry another way: by advance, by next after a fade, or as the first entry of a
// row.
void TstPlayback::entry_naming_no_slot_leaves_nothing_to_play_data() {
  QTest::addColumn<QString>("script");
  QTest::addColumn<QStringList>("events");
  QTest::addColumn<QString>("summary");

  const QString fail = QStringLiteral("msg:ファイルをオープンできませんでした");
  using L = QStringList;
  QTest::newRow("group advance onto 77, fade-out mode off")
      << "mode:0 name:5=E list:5=1,77 group:5 play end t1" << L{"open:a", "play", "follows", fail, "stop", "play"}
      << "grp=5 cur=-1 num=1 mode=group t1=0 t2=0 t3=1 on";
  // With fade-out mode on the failure brings no stop event, only an armed fade. The play that
  // follows would be heard during that fade if the library still held a.
  QTest::newRow("group advance onto 77, fade-out mode on")
      << "name:5=E list:5=1,77 group:5 play end t1" << L{"open:a", "play", "follows", fail, "play"}
      << "grp=5 cur=-1 num=1 mode=group t1=0 t2=0 t3=1 on";
  QTest::newRow("next track onto 99 while the track plays, after its fade")
      << "name:5=E list:5=1,99 group:5 play next t3*20" << L{"open:a", "play", fail, "play"}
      << "grp=5 cur=-1 num=1 mode=group t1=0 t2=0 t3=1 on";
  QTest::newRow("play of a row whose first entry is 99 while a slot plays")
      << "mode:0 slot:1 play name:5=E list:5=99 group:5 play" << L{"open:b", "play", fail, "stop", "play"}
      << "grp=5 cur=-1 num=0 mode=group t1=0 t2=0 t3=1 on";
}

// Beyond events and summary, asks the library itself what it holds, because the last "play" event
// looks the same whether or not a track sounds.
void TstPlayback::entry_naming_no_slot_leaves_nothing_to_play() {
  QFETCH(QString, script);
  QFETCH(QStringList, events);
  QFETCH(QString, summary);
  PlayerRig rig;
  rig.run(script);
  QCOMPARE(rig.events(), events);
  QCOMPARE(rig.summary(), summary);
  // The library holds no file, so the play after the failure played nothing: no track is
  // heard again from its start, during the stop fade or after it.
  int32_t position = 0;
  QCOMPARE(rig.lib.vbmp3_getState(position), 0);
  QCOMPARE(rig.lib.opened, QString());
  // Runs the stop fade out and asks again, so that a track brought back by the end of the fade
  // would be caught too.
  rig.run("fade");
  QCOMPARE(rig.lib.vbmp3_getState(position), 0);
  QVERIFY(!rig.player.timer1().isActive());
}

// Creates a QCoreApplication, so the tests need no display. No test body here runs an event loop,
// which leaves the timers to the explicit ticks and makes the counts of 19 and 20 exact.
QTEST_GUILESS_MAIN(TstPlayback)
#include "tst_playback.moc"
