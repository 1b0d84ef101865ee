// The player on the real engine with generated MP3s (dummy audio driver): the automatic
// advance, the stop fade, pause and seek. Playback runs in real time here, so these tests
// wait for the engine where they must; the player's own timers are driven by hand.

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include "app/player.h"
#include "audio/mp3_engine.h"
#include "mp3gen/mp3gen.h"
#include "support/scripted_dialogs.h"

class TstPlayerEngine : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void ended_track_is_followed_within_one_tick();
  void end_of_a_track_advances_without_a_tick();
  void stop_with_fade_out_mode_stops_after_20_ticks();
  void pause_holds_the_position();
  void seek_moves_the_position();
  void entry_naming_no_slot_plays_nothing();

 private:
  // Drives nothing by itself: the player's timers are stopped after every command, and the
  // tests call the tick handlers.
  void hold_timers() {
    player_->timer1().stop();
    player_->timer2().stop();
    player_->timer3().stop();
  }
  int32_t state() {
    int32_t position = 0;
    return engine_->vbmp3_getState(position);
  }

  QTemporaryDir dir_;
  QString short_path_;  // 0.6 s
  QString long_path_;   // 3 s
  std::unique_ptr<Mp3Engine> engine_;
  std::unique_ptr<Sheet> sheet_;
  std::unique_ptr<Controls> controls_;
  std::unique_ptr<ScriptedDialogs> dialogs_;
  std::unique_ptr<Player> player_;
};

void TstPlayerEngine::initTestCase() {
  QVERIFY(dir_.isValid());
  mp3gen::Tone tone;
  tone.seconds = 0.6;
  short_path_ = dir_.filePath("short.mp3");
  QVERIFY(mp3gen::write_file(short_path_.toStdString(), mp3gen::encode(tone)));
  tone.seconds = 3.0;
  tone.frequency = 660.0;
  long_path_ = dir_.filePath("long.mp3");
  QVERIFY(mp3gen::write_file(long_path_.toStdString(), mp3gen::encode(tone)));
}

void TstPlayerEngine::init() {
  engine_ = std::make_unique<Mp3Engine>();
  sheet_ = std::make_unique<Sheet>();
  controls_ = std::make_unique<Controls>();
  dialogs_ = std::make_unique<ScriptedDialogs>();
  player_ = std::make_unique<Player>(*engine_, *sheet_, *controls_, *dialogs_, dir_.path());
  player_->start_up();
  // Slot 1 the short tone by its bare name (found in the program folder), slot 2 the long one.
  sheet_->set_file_name(0, "short");
  sheet_->set_file_name(1, long_path_);
  sheet_->set_vol(0, "80");
  sheet_->set_vol(1, "80");
}

void TstPlayerEngine::cleanup() {
  player_->window_close();
  player_.reset();
  engine_.reset();
}

void TstPlayerEngine::ended_track_is_followed_within_one_tick() {
  controls_->set_mode_fadeout(0);
  player_->play();
  hold_timers();
  QVERIFY(state() != 0);
  QCOMPARE(controls_->title(), QStringLiteral("short"));
  QTRY_VERIFY_WITH_TIMEOUT(state() == 0, 5000);
  player_->timer1_tick();
  QCOMPARE(controls_->music_sec(), QStringLiteral("■"));
  QCOMPARE(player_->state().p_int_current_music, int16_t(1));
  QCOMPARE(controls_->title(), long_path_);
  QVERIFY(state() != 0);
  QVERIFY(player_->timer1().isActive());
  QVERIFY(dialogs_->messages.isEmpty());
}

// The engine says when a play has been played out: Timer1's tick runs then, so the next
// track follows even though Timer1 (here an hour long) never fires.
void TstPlayerEngine::end_of_a_track_advances_without_a_tick() {
  controls_->set_mode_fadeout(0);
  player_->timer1().setInterval(3600 * 1000);
  player_->play();
  player_->timer2().stop();
  player_->timer3().stop();
  QVERIFY(player_->timer1().isActive());
  QCOMPARE(controls_->title(), QStringLiteral("short"));
  QTRY_VERIFY_WITH_TIMEOUT(player_->state().p_int_current_music == 1, 5000);
  QCOMPARE(controls_->title(), long_path_);
  QVERIFY(state() != 0);
}

void TstPlayerEngine::stop_with_fade_out_mode_stops_after_20_ticks() {
  player_->select_slot(1);
  player_->play();
  for (int k = 0; k < 20 && player_->timer3().isActive(); ++k) player_->timer3_tick();  // the start ramp
  hold_timers();
  int32_t left = 0, right = 0;
  engine_->vbmp3_getVolume(left, right);
  QCOMPARE(left, 81);
  player_->stop();
  QVERIFY(!player_->timer1().isActive());
  for (int k = 1; k < 20; ++k) player_->timer3_tick();
  QVERIFY(state() != 0);
  QVERIFY(player_->timer3().isActive());
  player_->timer3_tick();
  QVERIFY(!player_->timer3().isActive());
  QCOMPARE(state(), 0);
  QCOMPARE(controls_->music_sec(), QStringLiteral("■"));
  engine_->vbmp3_getVolume(left, right);
  QCOMPARE(left, 2);
}

void TstPlayerEngine::pause_holds_the_position() {
  controls_->set_mode_fadeout(0);
  player_->select_slot(1);
  player_->play();
  hold_timers();
  QTRY_VERIFY_WITH_TIMEOUT(engine_->vbmp3_getPlaySamples() > 4410, 5000);
  player_->pause_resume();
  QCOMPARE(controls_->pause_caption(), QStringLiteral("復旧再生"));
  const int32_t held = engine_->vbmp3_getPlaySamples();
  QTest::qWait(300);  // real time passes; a held track does not move
  QVERIFY(state() != 0);
  QVERIFY(engine_->vbmp3_getPlaySamples() - held < 2048);  // at most what the device had taken
  player_->timer1_tick();  // a held track never advances
  QCOMPARE(player_->state().p_int_current_music, int16_t(1));
  player_->pause_resume();
  QTRY_VERIFY_WITH_TIMEOUT(engine_->vbmp3_getPlaySamples() > held + 4410, 5000);
}

void TstPlayerEngine::seek_moves_the_position() {
  controls_->set_mode_fadeout(0);
  player_->select_slot(1);
  player_->play();
  hold_timers();
  player_->pause_resume();
  const int32_t total = engine_->vbmp3_getTotalSamples();
  QVERIFY(total > 0);
  controls_->set_scroll_value(controls_->scroll_maximum() / 2);
  player_->seek();
  player_->pause_resume();
  QTRY_VERIFY_WITH_TIMEOUT(engine_->vbmp3_getPlaySamples() >= total / 2 - 4410, 5000);
  player_->timer2_tick();
  QVERIFY(controls_->scroll_value() >= controls_->scroll_maximum() / 2 - 1000);
}

void TstPlayerEngine::entry_naming_no_slot_plays_nothing() {
  controls_->set_mode_fadeout(0);
  player_->select_slot(1);
  player_->play();
  hold_timers();
  QVERIFY(state() != 0);
  sheet_->set_group_name(0, "G");
  sheet_->set_list_text(0, "77");
  player_->select_group(0);
  player_->play();
  QCOMPARE(dialogs_->messages, QStringList{QStringLiteral("ファイルをオープンできませんでした")});
  // The play after the failure finds no file: the long track does not start again.
  QCOMPARE(state(), 0);
  QCOMPARE(engine_->vbmp3_getTotalSamples(), 0);
}

QTEST_GUILESS_MAIN(TstPlayerEngine)
#include "tst_player_engine.moc"
