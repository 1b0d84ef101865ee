// The player on the real engine with generated MP3s (dummy audio driver): the automatic
// advance, the stop fade, pause and seek. Playback runs in real time here, so these tests
// wait for the engine where they must; the player's own timers are driven by hand.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>

#include "app/player.h"
#include "audio/decoder.h"
#include "audio/mp3_engine.h"
#include "audio/resampler.h"
#include "mp3gen/formats.h"
#include "mp3gen/mp3gen.h"
#include "support/one_resampler_run.h"
#include "support/scripted_dialogs.h"

Q_DECLARE_METATYPE(mp3gen::Format)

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
  void advance_joins_two_halves_of_a_tone_data();
  void advance_joins_two_halves_of_a_tone();
  void operator_start_in_the_last_moments_is_heard_at_once_data();
  void operator_start_in_the_last_moments_is_heard_at_once();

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
  if (player_) player_->window_close();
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

namespace {

// The offset in a of b's samples from 'from' on (0.1 s of them), searched within
// [guess - reach, guess + reach]: where the squared difference is least.
int best_offset(const std::vector<float>& a, const std::vector<float>& b, size_t from, int guess, int reach) {
  const size_t span = 4800;
  double best = 1e300;
  int at = guess;
  for (int o = guess - reach; o <= guess + reach; ++o) {
    if (o + int64_t(from) < 0 || size_t(o + int64_t(from) + int64_t(span)) > a.size() || from + span > b.size()) continue;
    double sum = 0;
    for (size_t i = 0; i < span && sum < best; ++i) {
      const double d = a[size_t(o + int64_t(from)) + i] - b[from + i];
      sum += d * d;
    }
    if (sum < best) {
      best = sum;
      at = o;
    }
  }
  return at;
}

}  // namespace

void TstPlayerEngine::advance_joins_two_halves_of_a_tone_data() {
  QTest::addColumn<mp3gen::Format>("format");
  QTest::addColumn<int>("rate");  // of the files; the device runs at 48 kHz
  QTest::newRow("MP3") << mp3gen::Format::Mp3 << 48000;
  QTest::newRow("FLAC") << mp3gen::Format::Flac << 48000;
  QTest::newRow("M4A") << mp3gen::Format::Aac << 48000;
  QTest::newRow("MP3 44.1 kHz") << mp3gen::Format::Mp3 << 44100;
  QTest::newRow("FLAC 44.1 kHz") << mp3gen::Format::Flac << 44100;
  QTest::newRow("M4A 44.1 kHz") << mp3gen::Format::Aac << 44100;
}

// One sweep cut in two files (the cut inside a codec frame), slots 1 and 2: the automatic
// advance from the first to the second is heard as the one tone, recorded by SDL's disk
// driver. A gap shifts the second half later; a cut over the queue, or a ramp, makes a
// step larger than any of the tone's own. Files at 44.1 kHz are heard as the two decoded
// halves resampled in one run: a resampler flushed at the first file's end and started
// afresh for the second makes a step there (the cut is off the two rates' common grid).
void TstPlayerEngine::advance_joins_two_halves_of_a_tone() {
  QFETCH(mp3gen::Format, format);
  QFETCH(int, rate);
  player_->window_close();
  player_.reset();
  engine_.reset();
  // A sweep from 300 to 900 Hz: unlike a steady tone, no shift of it by whole periods
  // matches itself, so the join's shift is found for certain.
  const int device_rate = 48000;
  const size_t frames = size_t(rate) * 6 / 5, cut = rate == device_rate ? 28813 : 26473;
  std::vector<float> ref(frames);
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate, seconds = double(frames) / rate;
    ref[i] = float(0.5 * std::sin(2 * M_PI * (300 * t + 600 * t * t / (2 * seconds))));
  }
  QStringList paths;
  std::vector<float> joined;
  size_t joined_cut = 0;
  for (int half = 0; half < 2; ++half) {
    std::vector<std::vector<float>> channels(2);
    for (size_t i = half ? cut : 0; i < (half ? frames : cut); ++i) {
      channels[0].push_back(ref[i]);
      channels[1].push_back(ref[i]);
    }
    const QString wav = dir_.filePath(QString("half%1.wav").arg(half));
    const QString path = dir_.filePath(QString("half%1.%2").arg(half).arg(mp3gen::extension(format)));
    QVERIFY(mp3gen::write_file(wav.toStdString(), mp3gen::wav_channels(channels, rate, 0x3)));
    if (!mp3gen::encode_wav_file(wav.toStdString(), format, path.toStdString())) QSKIP("the encoder is missing");
    paths << path;
    // What the engine's decoder gives for the file: the joined halves are held to that.
    auto decoder = Decoder::open(path.toLocal8Bit().constData());
    QVERIFY(decoder);
    std::vector<float> block(2 * 1024);
    for (long n; (n = decoder->read(block.data(), 1024)) > 0;)
      for (long i = 0; i < n; ++i) joined.push_back(block[2 * size_t(i)]);
    if (half == 0) joined_cut = joined.size();
  }
  // Each file decodes to its half of the sweep, to the frame.
  QCOMPARE(joined_cut, cut);
  QCOMPARE(joined.size(), frames);
  if (rate != device_rate) {
    // What one resampler makes of the two decodes in a row.
    auto run = support::one_resampler_run(joined, rate, device_rate, joined_cut);
    QVERIFY(run);
    joined = std::move(*run);
  }
  const QString raw = dir_.filePath(QString("join-%1.raw").arg(mp3gen::extension(format)));
  QFile::remove(raw);
  qputenv("SDL_AUDIODRIVER", "disk");
  qputenv("SDL_DISKAUDIOFILE", raw.toLocal8Bit());
  engine_ = std::make_unique<Mp3Engine>();
  player_ = std::make_unique<Player>(*engine_, *sheet_, *controls_, *dialogs_, dir_.path());
  player_->start_up();
  QTRY_VERIFY_WITH_TIMEOUT(engine_->output_rate() > 0, 5000);
  qputenv("SDL_AUDIODRIVER", "dummy");
  if (engine_->output_rate() != device_rate) QSKIP("the disk driver runs at another rate");
  sheet_->set_file_name(0, paths[0]);
  sheet_->set_file_name(1, paths[1]);
  sheet_->set_vol(0, "100");
  sheet_->set_vol(1, "100");
  controls_->set_mode_fadeout(0);
  player_->select_slot(0);
  player_->play();
  QTRY_VERIFY_WITH_TIMEOUT(player_->state().p_int_current_music == 1, 5000);
  QTRY_VERIFY_WITH_TIMEOUT(engine_->vbmp3_getPlaySamples() > 12000, 5000);
  player_->window_close();
  player_.reset();
  engine_.reset();
  QFile file(raw);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  std::vector<float> left(size_t(bytes.size()) / sizeof(float) / 2);
  for (size_t i = 0; i < left.size(); ++i) std::memcpy(&left[i], bytes.constData() + 2 * i * sizeof(float), sizeof(float));
  size_t first = 0;
  while (first < left.size() && std::fabs(left[first]) < 1e-3f) ++first;
  QVERIFY(first < left.size());
  // The first half against the decoded files, then where the second half's frames landed.
  const int offset = best_offset(left, joined, 4800, int(first) - 1, 64);
  const int second = best_offset(left, joined, joined_cut, offset, 2400);
  const int gap = second - offset;
  // Around the join: the recording is the decoded frames, one after the other.
  float own_step = 0, step = 0, differs = 0;
  const size_t from = joined_cut - 4800, to = std::min(joined_cut + 4800, joined.size());
  QVERIFY(size_t(offset) + to <= left.size());
  for (size_t i = from; i < to; ++i) {
    own_step = std::max(own_step, std::fabs(joined[i] - joined[i - 1]));
    step = std::max(step, std::fabs(left[size_t(offset) + i] - left[size_t(offset) + i - 1]));
    differs = std::max(differs, std::fabs(left[size_t(offset) + i] - joined[i]));
  }
  qInfo("join gap %d frames, largest step %.2f x the files' own, differs by %.2e", gap, double(step / own_step),
        double(differs));
  QCOMPARE(gap, 0);
  QVERIFY2(step <= own_step * (rate == device_rate ? 1.01f : 1.05f),
           qPrintable(QString("a step of %1 x the files' own").arg(step / own_step)));
  QVERIFY2(differs < 1e-4f, qPrintable(QString("differs by %1").arg(differs)));
}

// A track ends (its end told 150 ms before its last frame) and the next one starts: the
// automatic advance lets the last frames play out and follows them; the operator's Next or
// Play (slot 2 chosen) cuts them with the declick, so the next track sounds at once. Slot
// 1 a tone at 0.5, slot 2 the same at 0.25, recorded by SDL's disk driver.
void TstPlayerEngine::operator_start_in_the_last_moments_is_heard_at_once_data() {
  QTest::addColumn<QString>("start");
  QTest::newRow("the automatic advance") << "advance";
  QTest::newRow("Next") << "next";
  QTest::newRow("Play of the next slot") << "play";
}

void TstPlayerEngine::operator_start_in_the_last_moments_is_heard_at_once() {
  QFETCH(QString, start);
  player_->window_close();
  player_.reset();
  engine_.reset();
  const int rate = 48000;
  const size_t length = 48000;
  QStringList paths;
  for (float level : {0.5f, 0.25f}) {
    std::vector<float> tone(length);
    for (size_t i = 0; i < length; ++i) tone[i] = level * float(std::sin(2 * M_PI * 440.0 * double(i) / rate));
    paths << dir_.filePath(QString("level%1.wav").arg(paths.size()));
    QVERIFY(mp3gen::write_file(paths.back().toStdString(), mp3gen::wav_channels({tone, tone}, rate, 0x3)));
  }
  const QString raw = dir_.filePath(QString("cut-%1.raw").arg(start));
  QFile::remove(raw);
  qputenv("SDL_AUDIODRIVER", "disk");
  qputenv("SDL_DISKAUDIOFILE", raw.toLocal8Bit());
  engine_ = std::make_unique<Mp3Engine>();
  player_ = std::make_unique<Player>(*engine_, *sheet_, *controls_, *dialogs_, dir_.path());
  player_->start_up();
  QTRY_VERIFY_WITH_TIMEOUT(engine_->output_rate() > 0, 5000);
  qputenv("SDL_AUDIODRIVER", "dummy");
  if (engine_->output_rate() != rate) QSKIP("the disk driver runs at another rate");
  sheet_->set_file_name(0, paths[0]);
  sheet_->set_file_name(1, paths[1]);
  sheet_->set_vol(0, "100");
  sheet_->set_vol(1, "100");
  controls_->set_mode_fadeout(0);
  player_->select_slot(0);
  player_->play();
  if (start != "advance") player_->timer1().stop();  // no automatic advance
  // Waits for the told end at millisecond steps: the operator acts within its last 150 ms.
  QElapsedTimer clock;
  clock.start();
  while (state() != 0 && clock.elapsed() < 5000) QTest::qWait(1);
  const int64_t played_then = engine_->last_played_frame();
  if (start == "advance") {
    QTRY_VERIFY_WITH_TIMEOUT(player_->state().p_int_current_music == 1, 5000);
  } else if (start == "next") {
    player_->next_track();
  } else {
    player_->select_slot(1);
    player_->play();
  }
  QCOMPARE(controls_->title(), paths[1]);
  QTRY_VERIFY_WITH_TIMEOUT(engine_->vbmp3_getPlaySamples() > 12000, 5000);
  player_->window_close();
  player_.reset();
  engine_.reset();
  QFile file(raw);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  std::vector<float> left(size_t(bytes.size()) / sizeof(float) / 2);
  for (size_t i = 0; i < left.size(); ++i) std::memcpy(&left[i], bytes.constData() + 2 * i * sizeof(float), sizeof(float));
  size_t first = 0;
  while (first < left.size() && std::fabs(left[first]) < 1e-3f) ++first;
  QVERIFY(first < left.size());
  // Slot 1 is heard where the recording rises above slot 2's level; slot 2 after that.
  size_t last_loud = first;
  for (size_t i = first; i < left.size(); ++i)
    if (std::fabs(left[i]) > 0.3f) last_loud = i;
  QVERIFY(last_loud + 4800 <= left.size());
  // The longest run of near silence after the first play's rise from silence, up to 0.1 s
  // past it (a zero crossing of the tone lasts a few frames), and slot 2's level in the
  // 50 ms after a declick past it.
  size_t quiet = 0, run = 0;
  for (size_t i = first + 480; i < last_loud + 4800; ++i) {
    run = std::fabs(left[i]) < 0.05f ? run + 1 : 0;
    quiet = std::max(quiet, run);
  }
  float next_level = 0;
  for (size_t i = last_loud + 240; i < last_loud + 2400; ++i) next_level = std::max(next_level, std::fabs(left[i]));
  const int64_t heard = int64_t(last_loud - first) + 1;
  qInfo("slot 1 heard for %lld of %zu frames (%lld played when its end was told), silent for %zu, then at %.3f",
        static_cast<long long>(heard), length, static_cast<long long>(played_then), quiet, double(next_level));
  QVERIFY2(next_level > 0.24f, "slot 2 did not follow within 50 ms");
  if (start == "advance") {
    QVERIFY2(std::llabs(heard - int64_t(length)) <= 110, "the last frames did not play out");
    QVERIFY2(quiet < 30, "a gap before the next track");
    return;
  }
  // Told with at most 150 ms and a callback left: the cut comes within a callback or two.
  QVERIFY(played_then >= int64_t(length) - 9600);
  if (played_then > int64_t(length) - 4096) QSKIP("the machine was too busy to act before the last frames");
  QVERIFY2(heard < int64_t(length) - 1024, "the last frames of slot 1 played out first");
}

QTEST_GUILESS_MAIN(TstPlayerEngine)
#include "tst_player_engine.moc"
