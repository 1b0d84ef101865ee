// The program as the operator meets it, on the real window and the real engine (dummy
// audio driver): broken media from the sheet, and a long seeded run of random operator
// actions.

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <algorithm>
#include <sys/stat.h>

#include "sheetfile/sheet_format.h"
#include "show_rig.h"

// Qt Test drives the window with clicks and keys and reads the results back from the Player, the
// Controls, the engine and the scripted message boxes. Each test function builds its own ShowRig,
// so sheet, folders and timers start fresh for every data row. Two tests put a broken medium in
// the sheet and check how playing stops or moves on; they stretch Timer1's interval so that the
// end of a track causes the advance. The third draws thousands of operator actions from a seed and
// checks the same set of invariants after each one, then the recovery copy after the window has
// closed.
class TstShow : public QObject {
  Q_OBJECT
 private slots:
  // Qt Test finds the data function by the _data suffix, so a test and its data function must be
  // renamed together.
  void broken_file_fails_once_then_a_good_slot_plays_data();
  void broken_file_fails_once_then_a_good_slot_plays();
  void file_that_breaks_in_the_middle_plays_and_advances();
  void random_operator_keeps_the_invariants_data();
  void random_operator_keeps_the_invariants();
};

namespace {

// The fields not set here keep Tone's defaults. The result is a description, not audio: encode()
// or wav() turns it into bytes.
mp3gen::Tone short_tone(double seconds, double frequency = 440.0) {
  mp3gen::Tone tone;
  tone.seconds = seconds;
  tone.frequency = frequency;
  return tone;
}

// Builds names such as Txt_file_name(0). The index counts from 0, so slot 1 is index 0. The result
// is null when the control is missing or is no QLineEdit, and the setup code below uses it
// unchecked.
QLineEdit* box(ShowRig& rig, const QString& base, int index) {
  return rig.widget<QLineEdit>(QStringLiteral("%1(%2)").arg(base).arg(index));
}

}  // namespace

void TstShow::broken_file_fails_once_then_a_good_slot_plays_data() {
  // route: how the broken slot is reached. "play": selected and played; "group": the one
  // entry of a group row; "advance": the automatic advance after a good track ended.
  QTest::addColumn<QString>("kind");
  // Column types must match the QFETCH types in the test, and each row must stream its values in
  // this order: kind, route, fadeout_mode.
  QTest::addColumn<QString>("route");
  QTest::addColumn<bool>("fadeout_mode");
  for (const char* kind : {"missing", "folder", "FIFO", "empty", "truncated in its first frame", "tags only",
                           "random bytes", "WAV cut in its header"})
    QTest::newRow(kind) << QString::fromLatin1(kind) << QStringLiteral("play") << true;
  // The loop above covers each kind with route "play" and the mode on. These seven rows add chosen
  // combinations of mode and route instead of the full product, which keeps the run short.
  QTest::newRow("random bytes, fade-out mode off") << QStringLiteral("random bytes") << QStringLiteral("play") << false;
  QTest::newRow("FIFO, fade-out mode off") << QStringLiteral("FIFO") << QStringLiteral("play") << false;
  QTest::newRow("cut WAV from a group") << QStringLiteral("WAV cut in its header") << QStringLiteral("group") << true;
  QTest::newRow("folder from a group") << QStringLiteral("folder") << QStringLiteral("group") << true;
  QTest::newRow("random bytes by the advance") << QStringLiteral("random bytes") << QStringLiteral("advance") << true;
  QTest::newRow("FIFO by the advance, fade-out mode off") << QStringLiteral("FIFO") << QStringLiteral("advance") << false;
  QTest::newRow("tags only by the advance") << QStringLiteral("tags only") << QStringLiteral("advance") << true;
}

// Builds the broken medium by kind, reaches it by route, then checks three things in order: one
// message and a full stop, nothing further once the events are drained, and a good slot that plays
// in the same session.
void TstShow::broken_file_fails_once_then_a_good_slot_plays() {
  QFETCH(QString, kind);
  QFETCH(QString, route);
  QFETCH(bool, fadeout_mode);
  ShowRig rig;
  QVERIFY(QTest::qWaitForWindowActive(&rig.window));

  // Serves twice: as the good file, and as the source that the truncated kind is cut from.
  const mp3gen::Bytes good = mp3gen::encode(short_tone(0.3));
  QString bad;
  if (kind == "missing") {
    // A path is made but no file is written, so the name in the sheet leads nowhere.
    bad = rig.path(QStringLiteral("ない.mp3"));
  } else if (kind == "folder") {
    bad = rig.path(QStringLiteral("フォルダ"));
    QVERIFY(QDir().mkpath(bad));
  } else if (kind == "FIFO") {
    // Opening a FIFO for plain reading blocks until a writer appears, and none does here. A player
    // that simply opened it would hang the window instead of showing the message.
    bad = rig.path(QStringLiteral("fifo.mp3"));
    QCOMPARE(::mkfifo(QFile::encodeName(bad).constData(), 0600), 0);
  } else if (kind == "empty") {
    bad = rig.write(QStringLiteral("empty.mp3"), {});
  } else if (kind == "truncated in its first frame") {
    bad = rig.write(QStringLiteral("truncated.mp3"), mp3gen::truncated(good, 200));
  } else if (kind == "tags only") {
    // The tag for the front and the tag for the end are joined directly, with no audio frame
    // between them.
    bad = rig.write(QStringLiteral("tags.mp3"), mp3gen::concat(mp3gen::id3v2_tag(1000), mp3gen::id3v1_tag()));
  } else if (kind == "random bytes") {
    // 65536 bytes from the fixed seed 7, so the same noise is tried in each run.
    bad = rig.write(QStringLiteral("random.mp3"), mp3gen::random_bytes(64 * 1024, 7));
  } else if (kind == "WAV cut in its header") {
    // The usual WAV header is 44 bytes long, so a cut at 30 ends inside the format chunk, before
    // any sample. The file still carries an .mp3 name.
    bad = rig.write(QStringLiteral("wave.mp3"), mp3gen::truncated(mp3gen::wav(short_tone(0.5)), 30));
  }
  // Catches a failed write, and also a kind string in the data table that matches no branch above.
  QVERIFY(!bad.isEmpty());
  const QString fine = rig.write(QStringLiteral("よい.mp3"), good);
  QVERIFY(!fine.isEmpty());

  // The mode is on in a new window, so one click turns it off. The comparison below checks both
  // that default and the effect of the click.
  if (!fadeout_mode) rig.click(QStringLiteral("mode_fadeout"));
  QCOMPARE(rig.controls.fadeout_mode_on(), fadeout_mode);
  // Slot 1 holds the good file, slot 2 the broken one.
  box(rig, "Txt_file_name", 0)->setText(fine);
  box(rig, "Txt_file_name", 1)->setText(bad);
  // Timer1 never ticks by itself here: the engine's end of a track runs its tick.
  rig.player.timer1().setInterval(3600 * 1000);

  if (route == "advance") {
    // Nothing has been selected yet, so Play starts with slot 1, the good file.
    rig.click(QStringLiteral("Btn_play"));
    QCOMPARE(rig.controls.title(), fine);
    rig.run_fade();  // the volume ramp of the good track
    // Keeps the event loop turning until the 0.3 second track has ended and the advance has hit
    // the broken slot. The 10 seconds are a limit, not a wait.
    QTRY_COMPARE_WITH_TIMEOUT(rig.dialogs.messages.size(), qsizetype(1), 10000);
  } else if (route == "group") {
    box(rig, "Txt_group_name", 0)->setText(QStringLiteral("壊れた曲"));
    // List entries count from 1: "2" means slot 2, which the Player holds as index 1, as checked
    // below.
    box(rig, "Txt_list", 0)->setText(QStringLiteral("2"));
    rig.click(QStringLiteral("Btn_play_group(0)"));
    rig.click(QStringLiteral("Btn_play"));
  } else {
    rig.click(QStringLiteral("Btn_play_music(1)"));
    rig.click(QStringLiteral("Btn_play"));
  }
  // On the advance route the good track had already set the title; on the others nothing has
  // opened yet, so the window's initial text must remain.
  const QString title_before = route == "advance" ? fine : QStringLiteral("タイトル");
  // The position stays on the broken slot, index 1: the failure must not skip ahead to another
  // one.
  QCOMPARE(rig.player.state().p_int_current_music, int16_t(1));
  // Compares the whole list, so a second message fails here as well as a wrong text.
  QCOMPARE(rig.dialogs.messages, QStringList{kOpenFailedText});
  // Stopped cleanly: no timer that could advance, the Stop fade (if any) runs out, and
  // nothing plays. The title is the one from before.
  QVERIFY(!rig.player.timer1().isActive());
  QVERIFY(!rig.player.timer2().isActive());
  // With fade-out mode on, the stop leaves Timer3 running; with it off, Timer3 must be idle at
  // once.
  QCOMPARE(rig.player.timer3().isActive(), fadeout_mode);
  rig.run_fade();
  // run_fade() gives up after 100 ticks, so a fade that does not end shows up here as a failure
  // rather than a hang.
  QVERIFY(!rig.player.timer3().isActive());
  QCOMPARE(rig.engine_state(), 0);
  QCOMPARE(rig.controls.title(), title_before);
  // Delivers whatever is still queued, so that a late retry would add its second message before
  // the count is checked again.
  QCoreApplication::processEvents();
  QCOMPARE(rig.dialogs.messages.size(), 1);

  // Same window, no restart: the failure must leave nothing behind that keeps a good slot from
  // opening.
  rig.click(QStringLiteral("Btn_play_music(0)"));
  rig.click(QStringLiteral("Btn_play"));
  // Still the one message from the broken slot; the good one adds none.
  QCOMPARE(rig.dialogs.messages.size(), 1);
  QCOMPARE(rig.controls.title(), fine);
  QCOMPARE(rig.engine_state(), 1);
  QVERIFY(rig.player.timer1().isActive());
  QVERIFY(rig.engine.vbmp3_getTotalSamples() > 0);
}

// Here the damage comes after a sound beginning, so the open succeeds. The track must end like any
// other: advance to slot 2, with no message box.
void TstShow::file_that_breaks_in_the_middle_plays_and_advances() {
  ShowRig rig;
  QVERIFY(QTest::qWaitForWindowActive(&rig.window));
  const QString broken =
      rig.write(QStringLiteral("壊れ.mp3"), mp3gen::broken_after(mp3gen::encode(short_tone(0.6)), 0.5, 5));
  // A different pitch and length from the broken track. The title comparison below relies on the
  // two paths being different.
  const QString next = rig.tone(QStringLiteral("次.mp3"), short_tone(0.4, 660));
  box(rig, "Txt_file_name", 0)->setText(broken);
  box(rig, "Txt_file_name", 1)->setText(next);

  // Timer1 never ticks by itself here: the engine's end of a track runs its tick.
  rig.player.timer1().setInterval(3600 * 1000);
  rig.click(QStringLiteral("Btn_play"));
  QCOMPARE(rig.controls.title(), broken);
  QCOMPARE(rig.engine_state(), 1);
  // It plays what decodes and ends by itself; the tick its end runs advances.
  QTRY_COMPARE_WITH_TIMEOUT(rig.controls.title(), next, 10000);
  QCOMPARE(rig.player.state().p_int_current_music, int16_t(1));
  QCOMPARE(rig.engine_state(), 1);
  // Checked last, so it covers the open, the damaged part and the advance together.
  QVERIFY(rig.dialogs.messages.isEmpty());
}

void TstShow::random_operator_keeps_the_invariants_data() {
  QTest::addColumn<quint32>("seed");
  // The u suffix matters: Qt Test checks that a value's type matches its column, here quint32.
  QTest::newRow("seed 7") << 7u;
  QTest::newRow("seed 19950401") << 19950401u;
  // KURAVOX_SHOW_SEED=N reruns one seed of a failure report.
  bool ok = false;
  // An unset variable or one that is not a number leaves ok false, and no row is added.
  const quint32 extra = qEnvironmentVariable("KURAVOX_SHOW_SEED").toUInt(&ok);
  if (ok) QTest::newRow("seed from KURAVOX_SHOW_SEED") << extra;
}

// Each step draws one action, performs it and checks all invariants, so a failure names the step
// that broke them. Nothing predicts the right result of an action; the test knows just what must
// hold after any of them.
void TstShow::random_operator_keeps_the_invariants() {
  QFETCH(quint32, seed);
  // Printed before anything runs, so that the seed is known even if the run crashes or hangs.
  qInfo("random operator seed %u", seed);
  // The message handler draws from this generator too. A box that appears at another moment, for
  // instance because a track ended later, therefore shifts all later draws.
  QRandomGenerator gen(seed);
  // Gives 0 to n - 1, so n must be above 0.
  auto pick = [&gen](int n) { return int(gen.bounded(n)); };

  ShowRig rig;
  QVERIFY(QTest::qWaitForWindowActive(&rig.window));

  // Slots 1..6 and 75, 76 hold short tones (so that tracks end and advance), slot 7 random
  // bytes, slot 8 a missing file; slot 9 is empty, so music mode wraps to slot 1.
  for (int i = 0; i < 6; ++i)
    box(rig, "Txt_file_name", i)
        ->setText(rig.tone(QStringLiteral("曲%1.mp3").arg(i + 1), short_tone(0.1 + 0.05 * i, 300 + 60 * i)));
  box(rig, "Txt_file_name", 6)->setText(rig.write(QStringLiteral("乱.mp3"), mp3gen::random_bytes(8192, seed)));
  box(rig, "Txt_file_name", 7)->setText(QStringLiteral("ない曲"));
  box(rig, "Txt_file_name", 74)->setText(QStringLiteral("曲1"));  // found in the program folder with ".mp3"
  box(rig, "Txt_file_name", 75)->setText(QStringLiteral("曲2.mp3"));
  // The third row has a list but no name, so an unnamed row can be clicked as well.
  const QStringList group_names{"G1", "G2", "", "G4"};
  const QStringList group_lists{"1,2,3", "4d,7,5", "2", "76,1d,8"};
  for (int r = 0; r < 4; ++r) {
    rig.sheet.set_group_name(r, group_names[r]);
    rig.sheet.set_list_text(r, group_lists[r]);
  }

  int boxes_open = 0;
  // Stays true once set: the overlap happens inside a step, while the check comes after it.
  bool nested_box = false;
  rig.dialogs.on_message = [&](const QString&) {
    // A second message can arrive here when processEvents() below runs a timer tick while the
    // first box still counts as open.
    if (boxes_open != 0) nested_box = true;
    ++boxes_open;
    // While a box shows, the window's timers may still tick.
    if (pick(3) == 0) QCoreApplication::processEvents();
    --boxes_open;
  };

  const QStringList transport{"Btn_play", "Btn_stop", "Btn_next", "Btn_pre", "Btn_pause", "Btn_fadein",
                              "Btn_fadeout", "Btn_next_g", "Btn_pre_g", "Btn_Vol(0)", "Btn_Vol(1)"};
  const QStringList vols{"50", "150", "-1", "abc", "", "100", "0", "7.5", "99", " 80 "};
  const QStringList lists{"1", "3d", "0", "99", "", "2,4", "5d,1", "abc", ",", "76", "-2", "1,2,3,4,5,6", "7,8"};
  // "show1" stands twice, which gives it two chances in five and makes saving and loading meet on
  // the same name more often.
  const QStringList sheet_names{"show1", "show2", "", "ない", "show1"};
  // Zero-based: the first ten slots and the last two. The twelve entries must agree with the
  // pick(12) calls below.
  const int slot_pick[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 74, 75};
  const QStringList file_names{"曲3", "曲4.mp3", "乱.mp3", "ない曲", "", rig.path(QStringLiteral("曲5.mp3"))};
  QScrollBar* bar = rig.widget<QScrollBar>(QStringLiteral("HScroll1"));
  QWidget* focus_targets[] = {box(rig, "Txt_vol", 0), box(rig, "Txt_vol", 3), box(rig, "txtGroupVol", 0),
                              box(rig, "Txt_list", 1), rig.widget(QStringLiteral("Btn_play")), bar,
                              rig.widget(QStringLiteral("Txt_path")), &rig.window};

  // Types as an operator would: the selected old text is replaced by the first key. Disabled boxes
  // are left alone.
  auto type_into = [&](QLineEdit* edit, const QString& text) {
    if (!edit || !edit->isEnabled()) return;
    edit->setFocus(Qt::MouseFocusReason);
    edit->selectAll();
    const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    // Must come before the ASCII case: an empty text counts as ASCII, but typing no keys would
    // leave the old text in place.
    if (text.isEmpty())
      QTest::keyClick(edit, Qt::Key_Backspace);
    else if (ascii)
      QTest::keyClicks(edit, text);
    else
      edit->insert(text);  // as an input method commits it: QTest types only ASCII
  };

  constexpr int kSteps = 2500;
  int playing = 0, held = 0, fading = 0;  // steps after which each was so, for the record
  QString word;
  for (int step = 0; step < kSteps; ++step) {
    // Cases 0 to 13 have one chance in 16 each; 14 and 15 both fall to default, so ticks and
    // events get two, as do the transport buttons.
    switch (pick(16)) {
      case 0: {
        const int i = slot_pick[pick(12)];
        word = QStringLiteral("click Btn_play_music(%1)").arg(i);
        rig.click(QStringLiteral("Btn_play_music(%1)").arg(i));
        break;
      }
      case 1: {
        // Four times in five one of the first five rows, where the filled ones are; otherwise any
        // row of the sheet.
        const int r = pick(5) == 0 ? pick(kGroupRows) : pick(5);
        word = QStringLiteral("click Btn_play_group(%1)").arg(r);
        rig.click(QStringLiteral("Btn_play_group(%1)").arg(r));
        break;
      }
      case 2:
      case 3:
        word = QStringLiteral("click ") + transport[pick(transport.size())];
        // Drops the six characters of "click ", so "click Btn_stop" gives "Btn_stop". A change to
        // that prefix must change the 6.
        rig.click(word.mid(6));
        break;
      case 4: {
        // One chance in three for each of the two mode boxes, and one in three for a Check1 box.
        const QString name = pick(3) == 0 ? QStringLiteral("mode_fadeout")
                             : pick(2)    ? QStringLiteral("chk_group_vol")
                                          : QStringLiteral("Check1(%1)").arg(pick(5));
        word = QStringLiteral("click ") + name;
        rig.click(name);
        break;
      }
      case 5: {
        const int k = pick(9);
        word = QStringLiteral("key F%1").arg(k + 1);
        QTest::keyClick(&rig.window, Qt::Key(Qt::Key_F1 + k));
        break;
      }
      case 6: {
        const int i = slot_pick[pick(12)];
        const QString v = vols[pick(vols.size())];
        word = QStringLiteral("type Txt_vol(%1) \"%2\"").arg(i).arg(v);
        type_into(box(rig, "Txt_vol", i), v);
        break;
      }
      case 7: {
        const int r = pick(5);
        const QString v = vols[pick(vols.size())];
        word = QStringLiteral("type txtGroupVol(%1) \"%2\"").arg(r).arg(v);
        type_into(box(rig, "txtGroupVol", r), v);
        break;
      }
      case 8: {
        const int r = pick(5);
        const QString l = lists[pick(lists.size())];
        word = QStringLiteral("type Txt_list(%1) \"%2\"").arg(r).arg(l);
        type_into(box(rig, "Txt_list", r), l);
        break;
      }
      case 9: {
        const int t = pick(int(std::size(focus_targets)));
        word = QStringLiteral("focus %1").arg(focus_targets[t]->objectName());
        focus_targets[t]->setFocus(Qt::TabFocusReason);
        break;
      }
      case 10: {
        const int r = pick(5);
        word = QStringLiteral("double-click Txt_list(%1)").arg(r);
        QTest::mouseDClick(box(rig, "Txt_list", r), Qt::LeftButton);
        break;
      }
      case 11: {
        const int v = pick(kScrollMaximum + 1);
        word = QStringLiteral("drag HScroll1 to %1").arg(v);
        // Press, move and release in this order, so that the bar sends the signals of a real drag
        // and not just a value change.
        bar->setSliderDown(true);
        bar->setSliderPosition(v);
        bar->setSliderDown(false);
        break;
      }
      case 12: {
        // The sheet file menu, with the name prompt and the overwrite question answered.
        const int k = pick(3);
        const QString answer = sheet_names[pick(sheet_names.size())];
        const bool cancel = pick(5) == 0;
        // Both answers are replaced before the menu item runs. An answer that an earlier item did
        // not ask for cannot carry over to this step.
        rig.dialogs.prompt_answers = {cancel ? std::optional<QString>() : std::optional<QString>(answer)};
        rig.dialogs.question_answers = {pick(2) == 0};
        const char* item = k == 0 ? "menu_load" : k == 1 ? "menu_save" : "menu_save_overwrite";
        word = QStringLiteral("%1 \"%2\"%3").arg(QString::fromLatin1(item), answer, cancel ? " cancelled" : "");
        rig.window.menu_item(QString::fromLatin1(item))->trigger();
        break;
      }
      case 13:
        if (pick(2) == 0) {
          // Sheet texts that decide which file opens: a slot's name, a row's name, the base path.
          const int which = pick(3);
          if (which == 0) {
            const int i = slot_pick[pick(12)];
            const QString name = file_names[pick(file_names.size())];
            word = QStringLiteral("type Txt_file_name(%1) \"%2\"").arg(i).arg(name);
            type_into(box(rig, "Txt_file_name", i), name);
          } else if (which == 1) {
            const int r = pick(5);
            const QString name = pick(3) == 0 ? QString() : QStringLiteral("G%1").arg(r);
            word = QStringLiteral("type Txt_group_name(%1) \"%2\"").arg(r).arg(name);
            type_into(box(rig, "Txt_group_name", r), name);
          } else {
            const QString base = pick(2) == 0 ? rig.dir.path() : QString();
            word = QStringLiteral("type Txt_path \"%1\"").arg(base);
            type_into(rig.widget<QLineEdit>(QStringLiteral("Txt_path")), base);
          }
          break;
        }
        word = QStringLiteral("type on the window \"1\"");
        // Takes the focus away from the edit boxes, so the key reaches the window itself and not a
        // text.
        rig.window.setFocus(Qt::OtherFocusReason);
        QTest::keyClicks(&rig.window, QStringLiteral("1"));
        break;
      default: {
        // Timer ticks, each only while its timer is on, and the event loop.
        const int k = pick(5);
        // Ticks are called directly, so no step waits for an interval. A draw whose timer is off
        // ends in the last branch and runs the event loop.
        if (k == 0 && rig.player.timer1().isActive()) {
          word = QStringLiteral("tick Timer1");
          rig.player.timer1_tick();
        } else if (k == 1 && rig.player.timer2().isActive()) {
          word = QStringLiteral("tick Timer2");
          rig.player.timer2_tick();
        } else if (k == 2 && rig.player.timer3().isActive()) {
          word = QStringLiteral("tick Timer3");
          rig.player.timer3_tick();
        } else if (k == 3) {
          word = QStringLiteral("run Timer3 out");
          rig.run_fade();
        } else {
          word = QStringLiteral("events");
          QCoreApplication::processEvents();
        }
        break;
      }
    }

    const PlayerState& s = rig.player.state();
    // Built after each step, though used on failure alone: seed, step and action to find the
    // place, then the state that was reached.
    const QString where = QStringLiteral("seed %1, step %2 (%3): slot %4 row %5 count %6 flag %7 caption %8")
                              .arg(seed)
                              .arg(step)
                              .arg(word)
                              .arg(s.p_int_current_music)
                              .arg(s.p_int_current_group)
                              .arg(s.p_int_vol_time_count)
                              .arg(s.p_int_fadeout_stop_flag)
                              .arg(rig.controls.pause_caption());
    QVERIFY2(!nested_box, qPrintable(where));
    // Indices 0 to 75 are slots 1 to 76; -1 is accepted too.
    QVERIFY2(s.p_int_current_music >= -1 && s.p_int_current_music <= 75, qPrintable(where));
    QVERIFY2(s.p_int_current_group >= 0 && s.p_int_current_group <= 37, qPrintable(where));
    QVERIFY2(s.p_int_vol_time_count >= 0 && s.p_int_vol_time_count <= 51, qPrintable(where));
    if (s.p_int_fadeout_stop_flag != 0) {  // once anything has been armed
      // Ties the counter to the timer: at 7 or 50 Timer3 must be running, at 20 or 51 it must be
      // stopped.
      const bool armed = s.p_int_vol_time_count < 20 || s.p_int_vol_time_count == 50;
      QVERIFY2(rig.player.timer3().isActive() == armed, qPrintable(where));
    }
    const QString caption = rig.controls.pause_caption();
    QVERIFY2(caption == kPauseCaption || caption == kResumeCaption, qPrintable(where));
    QVERIFY2(rig.widget<QPushButton>(QStringLiteral("Btn_pause"))->text() == caption, qPrintable(where));
    // Whatever raised the busy depth during the step must have lowered it again, on failed opens
    // too.
    QVERIFY2(rig.dialogs.busy_depth == 0, qPrintable(where));
    for (int b = 0; b < kTransportButtons; ++b) {  // the window shows what the logic decided
      // The order must follow the TransportButton values, because b serves both as index here and
      // as the enum value below.
      const char* names[] = {"Btn_next", "Btn_pre", "Btn_fadein", "Btn_fadeout", "Btn_next_g", "Btn_pre_g"};
      QVERIFY2(rig.widget(QString::fromLatin1(names[b]))->isEnabled() ==
                   rig.controls.transport_enabled(TransportButton(b)),
               qPrintable(where));
    }
    // A recovery copy only while there are unsaved changes.
    QVERIFY2(rig.keeper.unsaved() || !QFile::exists(rig.recovery.where()), qPrintable(where));
    const int state = rig.engine_state();
    QVERIFY2(state >= 0 && state <= 2, qPrintable(where));
    // Each comparison adds 0 or 1. The totals are printed, not checked; they show whether the run
    // reached playing, holding and fading at all.
    playing += state == 1;
    held += state == 2;
    fading += rig.player.timer3().isActive();
  }
  qInfo("%d steps: playing after %d, held after %d, a fade armed after %d; %lld message boxes", kSteps, playing,
        held, fading, static_cast<long long>(rig.dialogs.messages.size()));

  // Closed explicitly rather than left to the rig's destructor, so that what the close does can
  // still be checked.
  rig.window.close();
  QCOMPARE(rig.engine_state(), 0);
  QVERIFY(!rig.player.timer1().isActive() && !rig.player.timer2().isActive() && !rig.player.timer3().isActive());
  // What the close leaves: the sheet as it is now when it holds unsaved changes.
  rig.keeper.flush();
  QString error;
  const std::optional<QByteArray> copy = rig.recovery.read(error);
  // Must agree both ways: unsaved changes without a copy fail, and so does a copy without unsaved
  // changes.
  QCOMPARE(bool(copy), rig.keeper.unsaved());
  if (copy) {
    const recovery::Parsed parsed = recovery::parse(*copy);
    QVERIFY2(parsed.copy, qPrintable(parsed.error));
    // The copy must hold the values of the live sheet, so nothing was lost in writing, reading or
    // parsing.
    QCOMPARE(parsed.copy->values, sheetfile::sheet_values(rig.sheet));
  }
}

// Supplies main() with the application object that the widgets need. The moc include below is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TstShow)
#include "tst_show.moc"
