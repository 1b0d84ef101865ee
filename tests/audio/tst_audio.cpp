// The real engine: opening good and bad files, exact lengths, seeks, the play states,
// and what reaches the device (SDL's disk driver records it) for gain, fade-in and clicks.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "audio/audio_output.h"
#include "audio/mp3_decoder.h"
#include "audio/mp3_engine.h"
#include "audio/renderer.h"
#include "fixtures.h"

Q_DECLARE_METATYPE(mp3gen::Tone)

namespace {

using namespace std::chrono_literals;

using fixtures::Recording;
using fixtures::wait_until;

int state_of(Mp3Engine& engine) {
  int32_t position = 0;
  return engine.vbmp3_getState(position);
}

mp3gen::Tone make_tone(double seconds, int rate, int channels, int kbps, bool vbr, bool header) {
  mp3gen::Tone tone;
  tone.seconds = seconds;
  tone.rate = rate;
  tone.channels = channels;
  tone.kbps = kbps;
  tone.vbr = vbr;
  tone.info_header = header;
  return tone;
}

// The names of this process's threads that the engine starts ("kv-..."), one per thread.
QStringList engine_threads() {
  QStringList names;
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
    if (!comm.open(QIODevice::ReadOnly)) continue;
    const QString name = QString::fromUtf8(comm.readAll()).trimmed();
    if (name.startsWith(QStringLiteral("kv-"))) names << name;
  }
  return names;
}

QString plain_tone() { return fixtures::tone("plain.mp3", make_tone(1.0, 44100, 2, 128, false, true)); }

// A 48 kHz stereo CBR tone for the recorded tests, written once under name.
QString steady_tone(const char* name, double seconds, double frequency, double amplitude) {
  mp3gen::Tone tone = make_tone(seconds, 48000, 2, 192, false, true);
  tone.frequency = frequency;
  tone.amplitude = amplitude;
  return fixtures::tone(name, tone);
}

// Opens path on engine; false when it does not open.
bool open_file(Mp3Engine& engine, const QString& path) {
  Mp3Info info{};
  return engine.vbmp3_open(path.toLocal8Bit().constData(), info) != 0;
}

// Every frame the decoder gives from the start, interleaved stereo.
std::vector<float> decode_all(Mp3Decoder& decoder) {
  std::vector<float> all;
  std::vector<float> block(1152 * 2);
  decoder.seek(0);
  for (;;) {
    const long n = decoder.read(block.data(), 1152);
    if (n <= 0) break;
    all.insert(all.end(), block.begin(), block.begin() + n * Mp3Decoder::kChannels);
  }
  return all;
}

qsizetype first_sound(const std::vector<float>& samples) {
  for (size_t i = 0; i < samples.size(); ++i)
    if (std::fabs(samples[i]) > 1e-3f) return static_cast<qsizetype>(i);
  return -1;
}

// -1 when the stretch runs past the recording (a recording cut short fails, not crashes).
double rms(const std::vector<float>& samples, qsizetype from, qsizetype count) {
  if (from < 0 || from + count > qsizetype(samples.size())) return -1;
  double sum = 0;
  for (qsizetype i = from; i < from + count; ++i) sum += double(samples[size_t(i)]) * samples[size_t(i)];
  return std::sqrt(sum / double(count));
}

// Pushes chunks of one value for epoch into the renderer's ring, as the decoder would.
void push_chunks(Renderer& renderer, uint32_t epoch, float value, int chunks) {
  for (int c = 0; c < chunks; ++c) {
    Chunk* chunk = renderer.ring.begin_write();
    QVERIFY(chunk);
    chunk->epoch = epoch;
    chunk->end = false;
    chunk->starts_play = c == 0;
    chunk->fade_in = false;
    chunk->frames = Chunk::kFrames;
    chunk->file_frame = int64_t{c} * Chunk::kFrames;
    chunk->file_rate = 48000;
    chunk->device_rate = 48000;
    std::fill(chunk->data, chunk->data + 2 * Chunk::kFrames, value);
    renderer.ring.commit_write();
  }
}

// A renderer at 48 kHz that plays epoch 1 (a steady 0.5) through a first render of out.
void play_epoch_one(Renderer& renderer, std::vector<float>& out, int chunks) {
  renderer.set_device_rate(48000);
  renderer.epoch.store(1);
  push_chunks(renderer, 1, 0.5f, chunks);
  renderer.render(out.data(), int(out.size() / 2));
  QVERIFY(out[out.size() - 2] > 0.49f);
}

}  // namespace

class TestAudio : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { qputenv("SDL_AUDIODRIVER", "dummy"); }

  void open_data();
  void open();
  void failed_open_closes_the_file();
  void calls_with_nothing_open_data();
  void calls_with_nothing_open();
  void exact_length_data();
  void exact_length();
  void length_while_the_walk_runs_data();
  void length_while_the_walk_runs();
  void seek_lands_on_the_frame_data();
  void seek_lands_on_the_frame();
  void seek_after_a_damaged_stretch_data();
  void seek_after_a_damaged_stretch();
  void join_at_a_damaged_stretch_data() { seek_after_a_damaged_stretch_data(); }
  void join_at_a_damaged_stretch();
  void tag_between_joined_files_is_no_damage();
  void play_reaches_the_end_and_reads_0_data();
  void play_reaches_the_end_and_reads_0();
  void broken_file_plays_what_decodes_then_ends();
  void pause_holds_the_frame();
  void seek_while_playing_moves_the_position();
  void dragged_seeks_land_on_the_last();
  void volume_reads_back_data();
  void volume_reads_back();
  void gain_in_the_output_data();
  void gain_in_the_output();
  void fade_in_rises_over_two_seconds();
  void fade_in_runs_on_across_a_seek();
  void volume_steps_do_not_click();
  void no_gap_after_a_full_ring_data();
  void no_gap_after_a_full_ring();
  void fixtures_of_one_name_keep_their_own_bytes();
  void no_device_keeps_real_time();
  void strict_device_never_takes_the_default_data();
  void strict_device_never_takes_the_default();
  void a_dry_ring_ramps_out_and_back_in();
  void frames_after_the_queue_leave_a_wanted_change_to_the_splice_data();
  void frames_after_the_queue_leave_a_wanted_change_to_the_splice();
  void a_told_end_plays_its_tail_then_the_next_follows_data();
  void a_told_end_plays_its_tail_then_the_next_follows();
  void a_follower_stands_in_for_the_padded_frames_data();
  void a_follower_stands_in_for_the_padded_frames();
  void a_splice_starts_only_the_change_found_ready_data();
  void a_splice_starts_only_the_change_found_ready();
  void idle_output_stops_and_plays_again_data();
  void idle_output_stops_and_plays_again();
  void device_retries_back_off_data();
  void device_retries_back_off();
  void signals_stay_with_the_program_data();
  void signals_stay_with_the_program();
};

void TestAudio::open_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<int>("opens");

  const mp3gen::Bytes cbr = mp3gen::encode(make_tone(1.0, 44100, 2, 128, false, true));
  QTest::newRow("CBR 44.1 kHz stereo") << plain_tone() << 1;
  QTest::newRow("VBR 48 kHz stereo") << fixtures::tone("vbr48.mp3", make_tone(1.0, 48000, 2, 160, true, true)) << 1;
  QTest::newRow("MPEG-2 22.05 kHz mono") << fixtures::tone("m22.mp3", make_tone(1.0, 22050, 1, 64, false, true)) << 1;
  QTest::newRow("MPEG-2.5 8 kHz mono, no header")
      << fixtures::tone("m8.mp3", make_tone(1.0, 8000, 1, 16, false, false)) << 1;
  QTest::newRow("MPEG-2.5 11.025 kHz stereo VBR") << fixtures::tone("s11.mp3", make_tone(1.0, 11025, 2, 32, true, true)) << 1;
  QTest::newRow("ID3v2 with a 3 MiB picture")
      << fixtures::write("picture.mp3", mp3gen::concat(mp3gen::id3v2_tag(3 << 20), cbr)) << 1;
  QTest::newRow("ID3v1 at the end") << fixtures::write("id3v1.mp3", mp3gen::concat(cbr, mp3gen::id3v1_tag())) << 1;
  QTest::newRow("breaks in the middle") << fixtures::write("broken.mp3", mp3gen::broken_after(cbr, 0.5, 3)) << 1;

  QTest::newRow("missing") << fixtures::folder() + "/no such file.mp3" << 0;
  QTest::newRow("folder") << fixtures::folder() << 0;
  QTest::newRow("character device") << QString("/dev/zero") << 0;
  const QString fifo = fixtures::folder() + "/fifo.mp3";
  ::unlink(fifo.toLocal8Bit().constData());
  ::mkfifo(fifo.toLocal8Bit().constData(), 0600);
  QTest::newRow("FIFO with no writer") << fifo << 0;
  QTest::newRow("empty") << fixtures::write("empty.mp3", {}) << 0;
  QTest::newRow("truncated in its first frame") << fixtures::write("truncated.mp3", mp3gen::truncated(cbr, 200)) << 0;
  QTest::newRow("tags only")
      << fixtures::write("tags.mp3", mp3gen::concat(mp3gen::id3v2_tag(1000), mp3gen::id3v1_tag())) << 0;
  QTest::newRow("random bytes") << fixtures::write("random.mp3", mp3gen::random_bytes(256 * 1024, 11)) << 0;
  // Chosen by content: a WAV named .mp3 plays.
  QTest::newRow("WAV named .mp3") << fixtures::write("wave.mp3", mp3gen::wav(make_tone(1.0, 44100, 2, 0, false, false))) << 1;
  QTest::newRow("text named .mp3") << fixtures::write("text.mp3", mp3gen::Bytes(4000, 'a')) << 0;
  QTest::newRow("WAV cut in its header")
      << fixtures::write("wave_cut.mp3", mp3gen::truncated(mp3gen::wav(make_tone(1.0, 44100, 2, 0, false, false)), 30)) << 0;
  QTest::newRow("empty path") << QString() << 0;
  if (::geteuid() != 0) {  // root reads whatever the mode bits say
    const QString locked = fixtures::write("unreadable.mp3", cbr);
    ::chmod(locked.toLocal8Bit().constData(), 0);
    QTest::newRow("unreadable") << locked << 0;
  }
}

void TestAudio::open() {
  QFETCH(QString, path);
  QFETCH(int, opens);
  Mp3Engine engine;
  engine.vbmp3_init();
  Mp3Info info{};
  const QByteArray local = path.toLocal8Bit();
  const int16_t result = engine.vbmp3_open(local.constData(), info);
  QCOMPARE(result != 0, opens != 0);
  if (opens) {
    QVERIFY(engine.vbmp3_getTotalSamples() > 0);
    QVERIFY(info.sample_rate >= 8000 && info.sample_rate <= 48000);
    QVERIFY(info.channels == 1 || info.channels == 2);
  } else {
    QCOMPARE(engine.vbmp3_getTotalSamples(), 0);
    engine.vbmp3_play();
    QCOMPARE(state_of(engine), 0);
  }
}

void TestAudio::failed_open_closes_the_file() {
  Mp3Engine engine;
  engine.vbmp3_init();
  Mp3Info info{};
  QVERIFY(engine.vbmp3_open(plain_tone().toLocal8Bit().constData(), info));
  engine.vbmp3_play();
  QCOMPARE(state_of(engine), 1);
  const QString bad = fixtures::write("random.mp3", mp3gen::random_bytes(256 * 1024, 11));
  QCOMPARE(engine.vbmp3_open(bad.toLocal8Bit().constData(), info), int16_t(0));
  QCOMPARE(state_of(engine), 0);
  engine.vbmp3_play();  // the player's Play after a failed open must play nothing
  QCOMPARE(state_of(engine), 0);
  QCOMPARE(engine.vbmp3_getTotalSamples(), 0);
  QCOMPARE(engine.vbmp3_getWinampTotalSec(), 0);
}

void TestAudio::calls_with_nothing_open_data() {
  QTest::addColumn<QString>("before");
  QTest::newRow("never initialised") << "none";
  QTest::newRow("initialised, nothing opened") << "init";
  QTest::newRow("after a failed open") << "failed";
  QTest::newRow("after free") << "free";
}

void TestAudio::calls_with_nothing_open() {
  QFETCH(QString, before);
  Mp3Engine engine;
  Mp3Info info{};
  if (before != "none") engine.vbmp3_init();
  if (before == "failed") engine.vbmp3_open("/nonexistent/file.mp3", info);
  if (before == "free") {
    QVERIFY(engine.vbmp3_open(plain_tone().toLocal8Bit().constData(), info));
    engine.vbmp3_play();
    engine.vbmp3_free();
  }
  engine.vbmp3_setFadeIn(1);
  engine.vbmp3_play();
  engine.vbmp3_pause();
  engine.vbmp3_restart();
  engine.vbmp3_setPlaySamples(1000);
  engine.vbmp3_setVolume(40, 40);
  engine.vbmp3_stop();
  int32_t position = -1;
  QCOMPARE(engine.vbmp3_getState(position), 0);
  QCOMPARE(position, 0);
  QCOMPARE(engine.vbmp3_getTotalSamples(), 0);
  QCOMPARE(engine.vbmp3_getPlaySamples(), 0);
  QCOMPARE(engine.vbmp3_getWinampTotalSec(), 0);
  int32_t left = 0, right = 0;
  engine.vbmp3_getVolume(left, right);
  QCOMPARE(left, 40);
  QCOMPARE(right, 40);
  engine.vbmp3_free();
  engine.vbmp3_free();
}

void TestAudio::exact_length_data() {
  QTest::addColumn<mp3gen::Tone>("tone");
  QTest::addColumn<bool>("header");
  QTest::addColumn<bool>("tags");
  QTest::addColumn<QString>("damage");
  QTest::newRow("CBR 44.1 kHz, LAME header") << make_tone(2.3, 44100, 2, 128, false, true) << true << false << QString();
  QTest::newRow("VBR 48 kHz, LAME header") << make_tone(2.3, 48000, 2, 128, true, true) << true << false << QString();
  QTest::newRow("CBR 32 kHz mono, no header") << make_tone(2.3, 32000, 1, 64, false, false) << false << false << QString();
  QTest::newRow("MPEG-2 24 kHz, LAME header") << make_tone(2.3, 24000, 2, 64, false, true) << true << false << QString();
  QTest::newRow("MPEG-2.5 8 kHz, no header") << make_tone(2.3, 8000, 1, 16, false, false) << false << false << QString();
  QTest::newRow("VBR 22.05 kHz, no header") << make_tone(2.3, 22050, 2, 64, true, false) << false << false << QString();
  QTest::newRow("CBR, no header, ID3v2 picture and ID3v1")
      << make_tone(2.3, 44100, 2, 128, false, false) << false << true << QString();
  QTest::newRow("VBR, LAME header, ID3v2 picture and ID3v1")
      << make_tone(2.3, 44100, 2, 128, true, true) << true << true << QString();
  // Headers that lie: the length is what plays, not what they claim.
  for (const char* damage : {"cut at 60 %", "frame count doubled", "frame count halved", "a damaged stretch"}) {
    QTest::addRow("CBR, LAME header, %s", damage) << make_tone(6.0, 44100, 2, 128, false, true) << true << false
                                                  << QString(damage);
    QTest::addRow("VBR, LAME header, ID3v1, %s", damage)
        << make_tone(6.0, 48000, 2, 128, true, true) << true << true << QString(damage);
  }
}

void TestAudio::exact_length() {
  QFETCH(mp3gen::Tone, tone);
  QFETCH(bool, header);
  QFETCH(bool, tags);
  QFETCH(QString, damage);
  const QString name = QString("length_%1_%2_%3_%4_%5_%6.mp3")
                           .arg(tone.rate)
                           .arg(tone.channels)
                           .arg(tone.vbr)
                           .arg(header)
                           .arg(tags)
                           .arg(QString(damage).replace(' ', '_').replace('%', 'p'));
  mp3gen::Bytes data = mp3gen::encode(tone);
  if (damage == "cut at 60 %") data = mp3gen::truncated(data, data.size() * 6 / 10);
  else if (damage == "frame count doubled") data = mp3gen::with_frame_count(data, 2.0);
  else if (damage == "frame count halved") data = mp3gen::with_frame_count(data, 0.5);
  else if (damage == "a damaged stretch") data = mp3gen::spliced(data, 0.5, mp3gen::random_bytes(30000, 4));
  if (tags) data = mp3gen::concat(mp3gen::concat(mp3gen::id3v2_tag(600 * 1024), data), mp3gen::id3v1_tag());
  const QString path = fixtures::write(name, data);
  const QByteArray local = path.toLocal8Bit();

  // The truth: every frame the decoder gives from start to end.
  auto decoder = Mp3Decoder::open(local.constData());
  QVERIFY(decoder);
  const int64_t decoded = int64_t(decode_all(*decoder).size()) / Mp3Decoder::kChannels;
  if (header && damage.isEmpty()) QCOMPARE(decoded, std::llround(tone.seconds * tone.rate));  // gapless: the encoder's input exactly

  Mp3Engine engine;
  Mp3Info info{};
  QVERIFY(engine.vbmp3_open(local.constData(), info));
  QCOMPARE(int64_t(engine.vbmp3_getTotalSamples()), decoded);
  QCOMPARE(engine.vbmp3_getWinampTotalSec(), int32_t(decoded / tone.rate));
}

// Ten minutes without a header: its exact length takes a walk over 23000 frame headers.
QString long_bare_file() {
  static const QString path = [] {
    const mp3gen::Bytes piece = mp3gen::encode(make_tone(10.0, 44100, 2, 128, false, false));
    mp3gen::Bytes all;
    for (int i = 0; i < 60; ++i) all = mp3gen::concat(all, piece);
    return fixtures::write("ten_minutes_bare.mp3", all);
  }();
  return path;
}

int64_t walked_length(const QString& path) {
  auto decoder = Mp3Decoder::open(path.toLocal8Bit().constData());
  return decoder ? decoder->scan() : -1;
}

void TestAudio::length_while_the_walk_runs_data() {
  QTest::addColumn<QString>("then");
  QTest::newRow("asked at once, stopped") << "ask";
  QTest::newRow("asked while playing") << "play";
  QTest::newRow("another file opened during the walk") << "open another";
  QTest::newRow("a failed open during the walk") << "fail";
  QTest::newRow("freed during the walk") << "free";
}

void TestAudio::length_while_the_walk_runs() {
  QFETCH(QString, then);
  const QString path = long_bare_file();
  const QString other = fixtures::tone("bare_short.mp3", make_tone(2.3, 32000, 1, 64, false, false));
  Mp3Engine engine;
  engine.vbmp3_init();
  Mp3Info info{};
  QVERIFY(engine.vbmp3_open(path.toLocal8Bit().constData(), info));
  if (then == "ask") {
    // Stopped, as a list's total is taken: the first answer is already exact.
    QCOMPARE(int64_t(engine.vbmp3_getTotalSamples()), walked_length(path));
    QCOMPARE(engine.vbmp3_getWinampTotalSec(), int32_t(walked_length(path) / 44100));
  } else if (then == "play") {
    engine.vbmp3_play();
    const int64_t exact = walked_length(path);
    // The estimate meanwhile, never 0; the exact count once the walk is done.
    QVERIFY(wait_until([&] {
      const int32_t total = engine.vbmp3_getTotalSamples();
      if (total <= 0) return true;
      return int64_t(total) == exact;
    }));
    QCOMPARE(int64_t(engine.vbmp3_getTotalSamples()), exact);
    QVERIFY(engine.vbmp3_getPlaySamples() <= int32_t(exact));
  } else if (then == "open another") {
    QVERIFY(engine.vbmp3_open(other.toLocal8Bit().constData(), info));
    QCOMPARE(int64_t(engine.vbmp3_getTotalSamples()), walked_length(other));
    engine.vbmp3_play();
    QCOMPARE(int64_t(engine.vbmp3_getTotalSamples()), walked_length(other));
  } else if (then == "fail") {
    QCOMPARE(engine.vbmp3_open("/nonexistent/file.mp3", info), int16_t(0));
    QCOMPARE(engine.vbmp3_getTotalSamples(), 0);
    QCOMPARE(engine.vbmp3_getWinampTotalSec(), 0);
  } else {
    engine.vbmp3_free();
    QCOMPARE(engine.vbmp3_getTotalSamples(), 0);
    // Free ends every thread of the engine, the one for the walks with the others.
    QVERIFY2(wait_until([] { return engine_threads().isEmpty(); }, 2s), qPrintable(engine_threads().join(' ')));
    // And an open after it walks again.
    QVERIFY(engine.vbmp3_open(other.toLocal8Bit().constData(), info));
    QCOMPARE(int64_t(engine.vbmp3_getTotalSamples()), walked_length(other));
  }
}

void TestAudio::seek_lands_on_the_frame_data() {
  QTest::addColumn<mp3gen::Tone>("tone");
  QTest::addColumn<double>("fraction");
  const mp3gen::Tone cbr = make_tone(6.0, 44100, 2, 128, false, true);
  const mp3gen::Tone vbr = make_tone(6.0, 48000, 2, 128, true, true);
  const mp3gen::Tone bare = make_tone(6.0, 22050, 1, 48, false, false);
  for (double fraction : {0.0, 0.13, 0.5, 0.9}) {
    QTest::addRow("CBR at %.2f", fraction) << cbr << fraction;
    QTest::addRow("VBR at %.2f", fraction) << vbr << fraction;
    QTest::addRow("no header at %.2f", fraction) << bare << fraction;
  }
}

void TestAudio::seek_lands_on_the_frame() {
  QFETCH(mp3gen::Tone, tone);
  QFETCH(double, fraction);
  tone.frequency = 331.0;  // no period that divides a frame: a wrong frame shows
  const QString name = QString("seek_%1_%2_%3.mp3").arg(tone.rate).arg(tone.vbr).arg(tone.info_header);
  const QByteArray local = fixtures::tone(name, tone).toLocal8Bit();
  auto decoder = Mp3Decoder::open(local.constData());
  QVERIFY(decoder);
  const std::vector<float> all = decode_all(*decoder);
  const int channels = Mp3Decoder::kChannels;
  // Go somewhere else first, as a player does.
  QVERIFY(decoder->seek(int64_t(all.size() / channels) - 5000));
  const int64_t target = int64_t(double(all.size() / channels) * fraction) + 7;
  QVERIFY(decoder->seek(target));
  std::vector<float> got(1000 * size_t(channels));
  long have = 0;
  while (have < 1000) {
    const long n = decoder->read(got.data() + have * channels, 1000 - have);
    QVERIFY(n > 0);
    have += n;
  }
  for (size_t i = 0; i < got.size(); ++i)
    QVERIFY2(std::fabs(got[i] - all[size_t(target) * size_t(channels) + i]) < 1e-3f,
             qPrintable(QString("sample %1 after the seek differs").arg(i)));
}

void TestAudio::seek_after_a_damaged_stretch_data() {
  QTest::addColumn<mp3gen::Tone>("tone");
  QTest::addColumn<int>("damage");
  QTest::addColumn<double>("at");
  mp3gen::Tone cbr = make_tone(8.0, 44100, 2, 128, false, true);
  mp3gen::Tone vbr = make_tone(8.0, 48000, 2, 128, true, true);
  cbr.frequency = vbr.frequency = 331.0;  // no period that divides a frame: a wrong frame shows
  const struct {
    int bytes;
    double at;
  } damages[] = {{4096, 0.3}, {30000, 0.4}, {60000, 0.55}};
  for (const auto& damage : damages) {
    QTest::addRow("CBR, %d bytes of damage at %.2f", damage.bytes, damage.at) << cbr << damage.bytes << damage.at;
    QTest::addRow("VBR, %d bytes of damage at %.2f", damage.bytes, damage.at) << vbr << damage.bytes << damage.at;
  }
}

namespace {

// The tone with random bytes put in at the fraction at, as a file; its path.
QByteArray damaged_tone(const mp3gen::Tone& tone, int damage, double at) {
  const QString name = QString("damaged_%1_%2_%3_%4.mp3").arg(tone.rate).arg(tone.vbr).arg(damage).arg(at);
  return fixtures::write(name, mp3gen::spliced(mp3gen::encode(tone), at, mp3gen::random_bytes(size_t(damage), 5)))
      .toLocal8Bit();
}

// The first and last frame where a decode differs from the clean decode.
std::pair<int64_t, int64_t> differing(const std::vector<float>& out, const std::vector<float>& clean) {
  int64_t first = -1, last = -1;
  for (size_t i = 0; i < std::min(out.size(), clean.size()); ++i)
    if (std::fabs(out[i] - clean[i]) > 1e-3f) {
      if (first < 0) first = int64_t(i / Mp3Decoder::kChannels);
      last = int64_t(i / Mp3Decoder::kChannels);
    }
  return {first, last};
}

std::vector<float> clean_decode(const mp3gen::Tone& tone) {
  const QByteArray path =
      fixtures::write(QString("undamaged_%1_%2.mp3").arg(tone.rate).arg(tone.vbr), mp3gen::encode(tone)).toLocal8Bit();
  auto decoder = Mp3Decoder::open(path.constData());
  return decoder ? decode_all(*decoder) : std::vector<float>();
}

}  // namespace

// Random bytes in the middle hold false frames (Layer I and II, other rates) that the
// decoder must not count: a seek after them lands on the sample a full decode has there,
// up to the last frames, and the total is what that decode gives.
void TestAudio::seek_after_a_damaged_stretch() {
  QFETCH(mp3gen::Tone, tone);
  QFETCH(int, damage);
  QFETCH(double, at);
  const QByteArray local = damaged_tone(tone, damage, at);
  auto decoder = Mp3Decoder::open(local.constData());
  QVERIFY(decoder);
  const std::vector<float> all = decode_all(*decoder);
  const int channels = Mp3Decoder::kChannels;
  const int64_t total = int64_t(all.size()) / channels;
  // The damage cuts one frame in two; the frames around it are all there.
  QCOMPARE(total, std::llround(tone.seconds * tone.rate));
  const int64_t rate = tone.rate;
  // Beside the join too: in its ramps, and where it is silent.
  const auto [first, last] = differing(all, clean_decode(tone));
  QVERIFY(first > 0);
  for (int64_t target : {first - 100, first + 700, last - 50, last + 1, total * 7 / 10, total - rate * 26 / 10,
                         total - rate, total - 1200}) {
    QVERIFY(decoder->seek(target));
    const long want = long(std::min<int64_t>(1000, total - target));
    std::vector<float> got(size_t(want) * size_t(channels));
    long have = 0;
    while (have < want) {
      const long n = decoder->read(got.data() + have * channels, want - have);
      QVERIFY2(n > 0, qPrintable(QString("the track ends after a seek to %1 of %2").arg(target).arg(total)));
      have += n;
    }
    for (size_t i = 0; i < got.size(); ++i)
      QVERIFY2(std::fabs(got[i] - all[size_t(target) * size_t(channels) + i]) < 1e-3f,
               qPrintable(QString("sample %1 after the seek to %2 differs").arg(i).arg(target)));
  }
  Mp3Engine engine;
  Mp3Info info{};
  QVERIFY(engine.vbmp3_open(local.constData(), info));
  QCOMPARE(int64_t(engine.vbmp3_getTotalSamples()), total);
}

// Where the decoder leaves a broken stretch out, the frames beside it ramp down and up:
// no step at the join is larger than the tone's own largest step.
void TestAudio::join_at_a_damaged_stretch() {
  QFETCH(mp3gen::Tone, tone);
  QFETCH(int, damage);
  QFETCH(double, at);
  const QByteArray local = damaged_tone(tone, damage, at);
  auto decoder = Mp3Decoder::open(local.constData());
  QVERIFY(decoder);
  const std::vector<float> out = decode_all(*decoder), pcm = clean_decode(tone);
  QCOMPARE(out.size(), pcm.size());
  const int channels = Mp3Decoder::kChannels;
  auto largest_step = [&](const std::vector<float>& samples, size_t& where) {
    float largest = 0;
    for (size_t i = channels; i < samples.size(); ++i) {
      const float step = std::fabs(samples[i] - samples[i - channels]);
      if (step > largest) {
        largest = step;
        where = i / channels;
      }
    }
    return largest;
  };
  size_t where = 0, tone_where = 0;
  const float step = largest_step(out, where), tone_step = largest_step(pcm, tone_where);
  // The stretch that differs from the clean decode: the damage and what it silenced.
  const auto [first, last] = differing(out, pcm);
  qInfo("largest step %.4f at %zu, the tone's own %.4f (%.2fx); differs from the clean decode in %lld..%lld", step,
        where, tone_step, step / tone_step, (long long)first, (long long)last);
  QVERIFY2(step <= tone_step * 1.02f, qPrintable(QString("a click of %1 times the tone's step").arg(step / tone_step)));
  // What is silenced is the frames that hold damage: the one it broke, and those after
  // whose bit reservoir reaches back into it (at most 511 bytes of main data).
  QVERIFY(first > 0 && last - first < tone.rate * 3 / 10);
}

// Files joined with an ID3v2 tag between them: the tag is left out of the stream like
// damage, but the frames beside it play whole, as they do with no tag between.
void TestAudio::tag_between_joined_files_is_no_damage() {
  mp3gen::Tone tone = make_tone(2.0, 44100, 2, 128, false, false);
  tone.frequency = 331.0;
  const mp3gen::Bytes part = mp3gen::encode(tone);
  const QByteArray joined = fixtures::write("joined_plain.mp3", mp3gen::concat(part, part)).toLocal8Bit();
  const QByteArray tagged =
      fixtures::write("joined_tagged.mp3", mp3gen::concat(mp3gen::concat(part, mp3gen::id3v2_tag(3000)), part))
          .toLocal8Bit();
  auto plain = Mp3Decoder::open(joined.constData());
  auto with_tag = Mp3Decoder::open(tagged.constData());
  QVERIFY(plain && with_tag);
  const std::vector<float> a = decode_all(*plain), b = decode_all(*with_tag);
  QCOMPARE(b.size(), a.size());
  const auto [first, last] = differing(b, a);
  QCOMPARE(first, int64_t(-1));
}

void TestAudio::play_reaches_the_end_and_reads_0_data() {
  QTest::addColumn<double>("seconds");
  QTest::addColumn<int>("rate");
  QTest::newRow("0.4 s") << 0.4 << 44100;
  QTest::newRow("30 ms, shorter than a chunk") << 0.03 << 44100;
  QTest::newRow("0.3 s at 8 kHz") << 0.3 << 8000;
}

void TestAudio::play_reaches_the_end_and_reads_0() {
  QFETCH(double, seconds);
  QFETCH(int, rate);
  Mp3Engine engine;
  engine.vbmp3_init();
  Mp3Info info{};
  const QString path = fixtures::tone(QString("short_%1_%2.mp3").arg(seconds).arg(rate),
                                      make_tone(seconds, rate, rate < 16000 ? 1 : 2, rate < 16000 ? 32 : 128, false, true));
  QVERIFY(engine.vbmp3_open(path.toLocal8Bit().constData(), info));
  QCOMPARE(engine.vbmp3_getTotalSamples(), int32_t(std::llround(seconds * rate)));
  QCOMPARE(state_of(engine), 0);  // opened, not started
  engine.vbmp3_play();
  QVERIFY(state_of(engine) != 0);
  QVERIFY(wait_until([&] { return engine.vbmp3_getPlaySamples() > 0; }));
  QVERIFY(wait_until([&] { return state_of(engine) == 0; }, 3s));
  // Playing again starts from the first frame.
  engine.vbmp3_play();
  QVERIFY(state_of(engine) != 0);
  QVERIFY(engine.vbmp3_getPlaySamples() < rate / 10);
  QVERIFY(wait_until([&] { return state_of(engine) == 0; }, 3s));
  engine.vbmp3_stop();
  QCOMPARE(state_of(engine), 0);
}

void TestAudio::broken_file_plays_what_decodes_then_ends() {
  Mp3Engine engine;
  engine.vbmp3_init();
  Mp3Info info{};
  const mp3gen::Bytes good = mp3gen::encode(make_tone(1.0, 44100, 2, 128, false, false));
  const QString path = fixtures::write("broken_short.mp3", mp3gen::broken_after(good, 0.5, 5));
  QVERIFY(engine.vbmp3_open(path.toLocal8Bit().constData(), info));
  engine.vbmp3_play();
  QVERIFY(wait_until([&] { return engine.vbmp3_getPlaySamples() > 44100 / 5; }));
  QVERIFY(wait_until([&] { return state_of(engine) == 0; }, 4s));
}

void TestAudio::pause_holds_the_frame() {
  Mp3Engine engine;
  engine.vbmp3_init();
  Mp3Info info{};
  const QString path = fixtures::tone("pause.mp3", make_tone(3.0, 44100, 2, 128, false, true));
  QVERIFY(engine.vbmp3_open(path.toLocal8Bit().constData(), info));
  engine.vbmp3_play();
  QVERIFY(wait_until([&] { return engine.vbmp3_getPlaySamples() > 44100 / 4; }));
  engine.vbmp3_pause();
  QCOMPARE(state_of(engine), 2);
  // The callback may finish the period it is in; then the frame holds.
  int32_t held = engine.vbmp3_getPlaySamples();
  QVERIFY(wait_until([&] {
    const int32_t now = engine.vbmp3_getPlaySamples();
    const bool same = now == held;
    held = now;
    return same;
  }));
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(10ms);
    QCOMPARE(engine.vbmp3_getPlaySamples(), held);
    QCOMPARE(state_of(engine), 2);
  }
  engine.vbmp3_restart();
  QCOMPARE(state_of(engine), 1);
  QVERIFY(wait_until([&] { return engine.vbmp3_getPlaySamples() > held; }));
  QVERIFY(engine.vbmp3_getPlaySamples() < held + 44100 / 4);
}

void TestAudio::seek_while_playing_moves_the_position() {
  Mp3Engine engine;
  engine.vbmp3_init();
  Mp3Info info{};
  const QString path = fixtures::tone("seekplay.mp3", make_tone(4.0, 44100, 2, 128, false, false));
  QVERIFY(engine.vbmp3_open(path.toLocal8Bit().constData(), info));
  engine.vbmp3_play();
  const int32_t target = 3 * 44100;
  QVERIFY(engine.vbmp3_setPlaySamples(target));
  QVERIFY(engine.vbmp3_getPlaySamples() >= target);
  QVERIFY(wait_until([&] { return engine.vbmp3_getPlaySamples() > target; }));
  int32_t seconds = 0;
  QVERIFY(engine.vbmp3_getState(seconds) != 0);
  QCOMPARE(seconds, 3);
  // A seek while held stays held and resumes from there.
  engine.vbmp3_pause();
  QVERIFY(engine.vbmp3_setPlaySamples(44100));
  QCOMPARE(engine.vbmp3_getPlaySamples(), 44100);
  QCOMPARE(state_of(engine), 2);
  engine.vbmp3_restart();
  QVERIFY(wait_until([&] { return engine.vbmp3_getPlaySamples() > 44100; }));
  QVERIFY(engine.vbmp3_getPlaySamples() < 2 * 44100);
}

void TestAudio::dragged_seeks_land_on_the_last() {
  Mp3Engine engine;
  engine.vbmp3_init();
  Mp3Info info{};
  const QString path = fixtures::tone("seekplay.mp3", make_tone(4.0, 44100, 2, 128, false, false));
  QVERIFY(engine.vbmp3_open(path.toLocal8Bit().constData(), info));
  engine.vbmp3_play();
  QVERIFY(wait_until([&] { return engine.vbmp3_getPlaySamples() > 4410; }));
  // A dragged seek bar: many seeks, back and forth, faster than the device takes frames.
  for (int i = 0; i < 200; ++i) {
    QVERIFY(engine.vbmp3_setPlaySamples((i * 7919) % (3 * 44100)));
    if (i % 20 == 0) std::this_thread::sleep_for(3ms);
  }
  const int32_t last = 3 * 44100 + 500;
  QVERIFY(engine.vbmp3_setPlaySamples(last));
  QVERIFY(wait_until([&] { return engine.vbmp3_getPlaySamples() > last; }));
  QVERIFY(engine.vbmp3_getPlaySamples() < last + 44100 / 2);
  QVERIFY(wait_until([&] { return state_of(engine) == 0; }, 3s));
}

void TestAudio::volume_reads_back_data() {
  QTest::addColumn<int>("set");
  QTest::addColumn<int>("reads");
  QTest::newRow("0") << 0 << 0;
  QTest::newRow("37") << 37 << 37;
  QTest::newRow("100") << 100 << 100;
  QTest::newRow("above 100") << 150 << 100;
  QTest::newRow("below 0") << -5 << 0;
}

void TestAudio::volume_reads_back() {
  QFETCH(int, set);
  QFETCH(int, reads);
  Mp3Engine engine;
  int32_t left = 0, right = 0;
  engine.vbmp3_getVolume(left, right);
  QCOMPARE(left, 100);  // before any set
  QCOMPARE(right, 100);
  engine.vbmp3_setVolume(set, set);
  engine.vbmp3_getVolume(left, right);
  QCOMPARE(left, reads);
  QCOMPARE(right, reads);
}

void TestAudio::gain_in_the_output_data() {
  QTest::addColumn<int>("volume");
  QTest::newRow("100") << 100;
  QTest::newRow("50") << 50;
  QTest::newRow("20") << 20;
}

void TestAudio::gain_in_the_output() {
  QFETCH(int, volume);
  const QString path = steady_tone("gain.mp3", 1.0, 1000.0, 0.5);
  Recording recording(QString("gain%1").arg(volume));
  QVERIFY(recording.ready());
  Mp3Engine& engine = recording.engine;
  QVERIFY(open_file(engine, path));
  engine.vbmp3_setVolume(volume, volume);
  engine.vbmp3_play();
  QVERIFY(wait_until([&] { return state_of(engine) == 0; }, 4s));
  const std::vector<float> out = recording.finish();
  const qsizetype start = first_sound(out);
  QVERIFY(start >= 0);
  const double measured = rms(out, start + 9600, 24000);  // 0.2 s in, half a second
  // The reference: the same stretch as the decoder gives it, at unity.
  auto decoder = Mp3Decoder::open(path.toLocal8Bit().constData());
  QVERIFY(decoder);
  std::vector<float> decoded = decode_all(*decoder);
  std::vector<float> decoded_left(decoded.size() / 2);
  for (size_t i = 0; i < decoded_left.size(); ++i) decoded_left[i] = decoded[2 * i];
  const double expected = rms(decoded_left, 9600, 24000) * volume / 100.0;
  QVERIFY2(std::fabs(measured - expected) < 0.01 * expected,
           qPrintable(QString("rms %1, expected %2").arg(measured).arg(expected)));
}

void TestAudio::fade_in_rises_over_two_seconds() {
  const QString path = steady_tone("fadein.mp3", 2.6, 1000.0, 0.5);
  Recording recording("fadein");
  QVERIFY(recording.ready());
  Mp3Engine& engine = recording.engine;
  QVERIFY(open_file(engine, path));
  engine.vbmp3_setVolume(80, 80);
  engine.vbmp3_setFadeIn(1);
  engine.vbmp3_play();
  QVERIFY(wait_until([&] { return state_of(engine) == 0; }, 6s));
  const std::vector<float> out = recording.finish();
  const qsizetype start = first_sound(out);
  QVERIFY(start >= 0);
  const double full = 0.5 / std::sqrt(2.0) * 0.8;
  for (double at : {0.25, 0.5, 1.0, 1.5, 2.3}) {
    const qsizetype middle = start + qsizetype(at * 48000);
    const double measured = rms(out, middle - 960, 1920);  // 40 ms around the point
    const double expected = full * std::min(1.0, at / 2.0);
    QVERIFY2(std::fabs(measured - expected) < 0.04 * full,
             qPrintable(QString("at %1 s: rms %2, expected %3").arg(at).arg(measured).arg(expected)));
  }
}

void TestAudio::fade_in_runs_on_across_a_seek() {
  const QString path = steady_tone("fadeseek.mp3", 3.0, 1000.0, 0.5);
  Recording recording("fadeseek");
  QVERIFY(recording.ready());
  Mp3Engine& engine = recording.engine;
  QVERIFY(open_file(engine, path));
  engine.vbmp3_setFadeIn(1);
  engine.vbmp3_play();
  QVERIFY(wait_until([&] { return engine.vbmp3_getPlaySamples() > 48000 / 2; }));
  QVERIFY(engine.vbmp3_setPlaySamples(2 * 48000));
  QVERIFY(wait_until([&] { return state_of(engine) == 0; }, 4s));
  const std::vector<float> out = recording.finish();
  const qsizetype start = first_sound(out);
  QVERIFY(start >= 0);
  // About 0.9 s after the start the fade stands near half way; a seek that dropped it
  // would play at full volume there.
  const double full = 0.5 / std::sqrt(2.0);
  const double measured = rms(out, start + qsizetype(0.85 * 48000), 4800);
  QVERIFY2(measured > 0.2 * full && measured < 0.65 * full,
           qPrintable(QString("rms %1 of full %2").arg(measured).arg(full)));
}

void TestAudio::volume_steps_do_not_click() {
  const QString path = steady_tone("click.mp3", 2.5, 200.0, 0.9);
  Recording recording("click");
  QVERIFY(recording.ready());
  Mp3Engine& engine = recording.engine;
  QVERIFY(open_file(engine, path));
  engine.vbmp3_play();
  QVERIFY(wait_until([&] { return engine.vbmp3_getPlaySamples() > 4800; }));
  // Steps as large as the fade engine's and larger, a pause and a resume, then a stop.
  for (int volume : {80, 20, 100, 0, 100, 35}) {
    engine.vbmp3_setVolume(volume, volume);
    const int32_t from = engine.vbmp3_getPlaySamples();
    QVERIFY(wait_until([&] { return engine.vbmp3_getPlaySamples() > from + 4800; }));
  }
  engine.vbmp3_pause();
  std::this_thread::sleep_for(50ms);
  engine.vbmp3_restart();
  const int32_t from = engine.vbmp3_getPlaySamples();
  QVERIFY(wait_until([&] { return engine.vbmp3_getPlaySamples() > from + 4800; }));
  engine.vbmp3_stop();
  std::this_thread::sleep_for(50ms);
  const std::vector<float> out = recording.finish();
  QVERIFY(first_sound(out) >= 0);
  // The tone itself moves at most 0.9 * 2 pi * 200 / 48000 = 0.024 per sample.
  float largest = 0;
  for (size_t i = 1; i < out.size(); ++i) largest = std::max(largest, std::fabs(out[i] - out[i - 1]));
  QVERIFY2(largest < 0.035f, qPrintable(QString("largest step %1").arg(largest)));
}

// The longest run of near-silent frames in samples[from, from + count).
qsizetype longest_silence(const std::vector<float>& samples, qsizetype from, qsizetype count) {
  qsizetype longest = 0, run = 0;
  for (qsizetype i = from; i < from + count && i < qsizetype(samples.size()); ++i) {
    run = std::fabs(samples[size_t(i)]) < 1e-3f ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

void TestAudio::no_gap_after_a_full_ring_data() {
  QTest::addColumn<bool>("seek");
  QTest::newRow("a play after a play") << false;
  QTest::newRow("a seek") << true;
}

// A play or seek made while the ring is full of what played before must keep its own audio
// flowing: the decoder once counted the stale chunks as queued, pushed only the first
// 170 ms and slept, and a dropout followed. The quiet tone A plays first; the loud tone B
// (a second file, or the second half of the same file for a seek) is found by its level.
void TestAudio::no_gap_after_a_full_ring() {
  QFETCH(bool, seek);
  mp3gen::Tone quiet = make_tone(4.0, 48000, 2, 192, false, !seek);
  quiet.amplitude = 0.25;
  mp3gen::Tone loud = quiet;
  loud.amplitude = 0.8;
  loud.frequency = 523.0;
  const QString first = seek ? fixtures::write("quiet_then_loud.mp3", mp3gen::concat(mp3gen::encode(quiet),
                                                                                        mp3gen::encode(loud)))
                             : fixtures::tone("quiet.mp3", quiet);
  const QString second = fixtures::tone("loud.mp3", loud);
  Recording recording(seek ? "gap_seek" : "gap_play");
  QVERIFY(recording.ready());
  Mp3Engine& engine = recording.engine;
  QVERIFY(open_file(engine, first));
  engine.vbmp3_play();
  // Played a while: the decoder has long filled the ring. It tops the ring up every
  // 200 ms from the play on; 1.1 s in lies between two top-ups, where the ring holds the
  // most of A (just before one, the decoder would soon come back anyway).
  QVERIFY(wait_until([&] { return engine.vbmp3_getPlaySamples() > 48000 * 11 / 10; }));
  int32_t from = 0;
  if (seek) {
    from = 5 * 48000;  // a second into the loud half
    QVERIFY(engine.vbmp3_setPlaySamples(from));
  } else {
    QVERIFY(open_file(engine, second));
    engine.vbmp3_play();
  }
  QVERIFY(wait_until([&] { return engine.vbmp3_getPlaySamples() > from + 48000 * 17 / 10; }));
  const int rate = engine.output_rate();
  const std::vector<float> out = recording.finish();
  qsizetype onset = -1;
  for (size_t i = 0; i < out.size() && onset < 0; ++i)
    if (std::fabs(out[i]) > 0.5f) onset = qsizetype(i);
  QVERIFY(onset >= 0);
  const qsizetype gap = longest_silence(out, onset, qsizetype(1.5 * rate));
  QVERIFY2(gap <= rate / 500, qPrintable(QString("%1 silent frames after the onset").arg(gap)));
}

// The engine test programs share one fixture folder and run side by side: two fixtures
// under one name (this program's loud.mp3 is a four-second tone, the sound server tests'
// a one-second one) must not land in one file, where a play after a play once found the
// other program's second of sound and never reached its 1.7 s.
void TestAudio::fixtures_of_one_name_keep_their_own_bytes() {
  const mp3gen::Bytes four{1, 2, 3, 4}, two{5, 6};
  const QString first = fixtures::write("one_name.mp3", four);
  const QString second = fixtures::write("one_name.mp3", two);
  QVERIFY(first != second);
  QCOMPARE(fixtures::read_all(first), QByteArray("\x01\x02\x03\x04"));
  QCOMPARE(fixtures::read_all(second), QByteArray("\x05\x06"));
  // The same bytes, the same file; the extension stays last.
  QCOMPARE(fixtures::write("one_name.mp3", four), first);
  QVERIFY(first.endsWith(".mp3"));
  QVERIFY(QFileInfo(first).fileName().startsWith("one_name"));
}

// The decoder late: the ring runs dry while a play sounds. The last frame fades out over
// the 5 ms declick ramp instead of stopping dead, the frames that come later rise back in
// over it, and the gap counts once as a ring underrun.
void TestAudio::a_dry_ring_ramps_out_and_back_in() {
  Renderer renderer;
  std::vector<float> out(2 * 1024);
  play_epoch_one(renderer, out, 5);  // 1280 frames queued, 1024 of them played
  QCOMPARE(renderer.ring_underruns.load(), 0);
  renderer.render(out.data(), 1024);  // 256 frames, then the ring is dry
  float largest_step = 0;
  for (int i = 1; i < 1024; ++i)
    largest_step = std::max(largest_step, std::fabs(out[size_t(2 * i)] - out[size_t(2 * i - 2)]));
  QVERIFY2(largest_step <= 0.5f / 240 + 1e-6f, qPrintable(QString("a step of %1").arg(largest_step)));
  QCOMPARE(out[2 * 255], 0.5f);
  QCOMPARE(out[2 * 1023], 0.0f);
  QCOMPARE(renderer.ring_underruns.load(), 1);
  push_chunks(renderer, 1, 0.5f, 4);
  renderer.render(out.data(), 1024);
  QCOMPARE(out[0], 0.5f / 240);
  for (int i = 1; i < 1024; ++i)
    QVERIFY(std::fabs(out[size_t(2 * i)] - out[size_t(2 * i - 2)]) <= 0.5f / 240 + 1e-6f);
  QCOMPARE(out[2 * 1023], 0.5f);
  QCOMPARE(renderer.ring_underruns.load(), 1);
}

// The sound server's output renders the frames it appends after its queue with
// render_ahead(): a new play or a resume that comes in the middle of such a render must
// not start there, where it would be heard only after the queue, but wait for the splice
// at the read index.
void TestAudio::frames_after_the_queue_leave_a_wanted_change_to_the_splice_data() {
  QTest::addColumn<bool>("resume");
  QTest::newRow("new play") << false;
  QTest::newRow("resume") << true;
}

void TestAudio::frames_after_the_queue_leave_a_wanted_change_to_the_splice() {
  QFETCH(bool, resume);
  Renderer renderer;
  std::vector<float> out(2 * 1024);
  play_epoch_one(renderer, out, 12);
  if (resume) {
    renderer.held.store(true);
    renderer.render_ahead(out.data(), 1024);  // ramps out and holds
    renderer.held.store(false);
  } else {
    renderer.epoch.store(2);
    push_chunks(renderer, 2, -0.5f, 12);
  }
  QVERIFY(renderer.splice_wanted());

  renderer.render_ahead(out.data(), 1024);
  // At most the 5 ms ramp-out of what played, then silence: nothing of the change.
  for (int i = 240; i < 1024; ++i) QCOMPARE(out[size_t(2 * i)], 0.0f);
  for (int i = 0; i < 1024; ++i) QVERIFY(out[size_t(2 * i)] >= 0.0f);
  QVERIFY(renderer.splice_wanted());

  // The splice starts it from its first frame.
  QVERIFY(renderer.splice_ready(480));
  renderer.cut();
  renderer.render_ahead(out.data(), 480);
  QVERIFY(!renderer.splice_wanted());
  QCOMPARE(out[2 * 300], resume ? 0.5f : -0.5f);
}

// Opening a file stops what played, and the play follows a moment later: the output may
// find the stop ready and be writing it over the queue when the play's first chunk comes.
// Started there, partway through what the splice writes, the play would be heard that
// much late; it is spliced on its own instead, from its first frame at the read index.
void TestAudio::a_splice_starts_only_the_change_found_ready_data() {
  QTest::addColumn<bool>("stop_first");
  QTest::newRow("a play while a stop is spliced") << true;
  QTest::newRow("a play while an older play is spliced") << false;
}

void TestAudio::a_splice_starts_only_the_change_found_ready() {
  QFETCH(bool, stop_first);
  Renderer renderer;
  std::vector<float> out(2 * 1024);
  play_epoch_one(renderer, out, 4);

  if (stop_first) {
    renderer.halt_epoch.store(2);
  } else {
    push_chunks(renderer, 2, 0.25f, 4);
  }
  renderer.epoch.store(2);
  QVERIFY(renderer.splice_wanted());
  QVERIFY(renderer.splice_ready(480));
  renderer.cut();
  // The play comes between the output's look at the ring and its render.
  renderer.epoch.store(3);
  push_chunks(renderer, 3, -0.5f, 4);

  renderer.render_ahead(out.data(), 1024);
  for (int i = 0; i < 1024; ++i) QVERIFY2(out[size_t(2 * i)] >= 0.0f, qPrintable(QString("frame %1").arg(i)));
  QVERIFY(renderer.splice_wanted());

  // Its own splice starts it at once.
  QVERIFY(renderer.splice_ready(480));
  renderer.cut();
  renderer.render_ahead(out.data(), 480);
  QVERIFY(!renderer.splice_wanted());
  QCOMPARE(out[2 * 300], -0.5f);
}

// With a listener, the end of a play is told while its last frames are queued. The next
// track, opened and played then, follows the last frame at once at full level, with no
// ramp (the render of the SDL callback, and the sound server's render after its queue,
// which wants no splice meanwhile); the real end is not told again. A stop instead is
// heard at once, as ever.
void TestAudio::a_told_end_plays_its_tail_then_the_next_follows_data() {
  QTest::addColumn<bool>("ahead");
  QTest::addColumn<bool>("stop");
  QTest::newRow("the next track, SDL") << false << false;
  QTest::newRow("the next track, after the server's queue") << true << false;
  QTest::newRow("a stop, SDL") << false << true;
  QTest::newRow("a stop, on the server") << true << true;
}

void TestAudio::a_told_end_plays_its_tail_then_the_next_follows() {
  QFETCH(bool, ahead);
  QFETCH(bool, stop);
  Renderer renderer;
  renderer.tell_early.store(true);
  std::vector<float> out(2 * 1024);
  play_epoch_one(renderer, out, 8);  // 2048 frames, 1024 of them played
  Chunk* end = renderer.ring.begin_write();
  QVERIFY(end);
  end->epoch = 1;
  end->end = true;
  end->starts_play = false;
  end->frames = 0;
  renderer.ring.commit_write();
  const uint32_t ends = renderer.ends.load();
  const auto render = [&](int frames) {
    if (ahead) renderer.render_ahead(out.data(), frames);
    else renderer.render(out.data(), frames);
  };
  render(256);
  QCOMPARE(renderer.ended_epoch.load(), 1u);  // told with 768 frames still to play
  QCOMPARE(renderer.ends.load(), ends + 1);
  QCOMPARE(out[2 * 255], 0.5f);
  // The window thread: the open (a stop of epoch 1, its tail marked), then the play.
  if (!stop) renderer.tail_epoch.store(1);
  renderer.halt_epoch.store(2);
  renderer.epoch.store(2);
  renderer.epoch.store(3);
  push_chunks(renderer, 3, -0.5f, 8);
  if (ahead) QCOMPARE(renderer.splice_wanted(), stop);
  if (stop && ahead) return;  // written over the queue by the splice
  render(1024);
  if (stop) {
    for (int i = 240; i < 1024; ++i) QVERIFY(out[size_t(2 * i)] <= 0.0f);
    QVERIFY(out[2 * 239] < 0.5f);
    return;
  }
  for (int i = 0; i < 768; ++i) QCOMPARE(out[size_t(2 * i)], 0.5f);
  for (int i = 768; i < 1024; ++i) QCOMPARE(out[size_t(2 * i)], -0.5f);
  QCOMPARE(renderer.ends.load(), ends + 1);
  if (ahead) QVERIFY(!renderer.splice_wanted());
}

// The last frames of a resampled play (padded: what the filter made past its end) are
// replaced by the follower's first ones (overlap), which continue the same output: the
// follower starts at the first padded frame when it is there in time, takes over midway
// for the padded frames not yet played, and, come after the tail's end, drops its overlap
// and rises from silence. Its position stands at 0 through the overlap.
void TestAudio::a_follower_stands_in_for_the_padded_frames_data() {
  QTest::addColumn<bool>("ahead");
  QTest::addColumn<int>("played");  // padded frames played before the follower comes
  QTest::newRow("in time, SDL") << false << 0;
  QTest::newRow("in time, after the server's queue") << true << 0;
  QTest::newRow("midway, SDL") << false << 100;
  QTest::newRow("midway, after the server's queue") << true << 100;
  QTest::newRow("after the tail, SDL") << false << 250;
}

void TestAudio::a_follower_stands_in_for_the_padded_frames() {
  QFETCH(bool, ahead);
  QFETCH(int, played);
  constexpr int kPadded = 200;
  Renderer renderer;
  renderer.tell_early.store(true);
  std::vector<float> out(2 * 1024);
  play_epoch_one(renderer, out, 8);  // 2048 frames, 1024 of them played
  const auto push = [&](uint32_t epoch, float value, int frames, bool padded, bool overlap, int64_t file_frame) {
    Chunk* chunk = renderer.ring.begin_write();
    QVERIFY(chunk);
    *chunk = Chunk{};
    chunk->epoch = epoch;
    chunk->end = frames == 0;
    chunk->starts_play = overlap;
    chunk->padded = padded;
    chunk->overlap = overlap;
    chunk->frames = frames;
    chunk->file_frame = file_frame;
    chunk->file_rate = 44100;
    chunk->device_rate = 48000;
    std::fill(chunk->data, chunk->data + 2 * frames, value);
    renderer.ring.commit_write();
  };
  push(1, 0.25f, kPadded, true, false, 2048 * 44100 / 48000);
  push(1, 0.0f, 0, false, false, 2048 * 44100 / 48000 + kPadded);
  const auto render = [&](int frames) {
    if (ahead) renderer.render_ahead(out.data(), frames);
    else renderer.render(out.data(), frames);
  };
  render(256);
  QCOMPARE(renderer.ended_epoch.load(), 1u);  // told; 768 frames and the padded ones to play
  // The window thread: the open (a stop of epoch 1, its tail marked), then the play.
  renderer.tail_epoch.store(1);
  renderer.halt_epoch.store(2);
  renderer.epoch.store(2);
  renderer.epoch.store(3);
  if (played > 0) {
    render(768 + played);
    for (int i = 768; i < 768 + std::min(played, kPadded); ++i) QCOMPARE(out[size_t(2 * i)], 0.25f);
  }
  push(3, -0.25f, kPadded, false, true, 0);
  for (int c = 0; c < 8; ++c) push(3, -0.5f, Chunk::kFrames, false, false, int64_t{c} * Chunk::kFrames * 44100 / 48000);
  if (played >= kPadded) {
    // Come too late: from silence, without the overlap.
    render(1024);
    QVERIFY(std::fabs(out[0]) < 0.01f);
    QCOMPARE(out[2 * 1000], -0.5f);
    for (int i = 0; i < 1024; ++i) QVERIFY(out[size_t(2 * i)] <= 0.0f);
    QCOMPARE(Renderer::packed_frame(renderer.position.load()), int64_t{1024} * 44100 / 48000);
    return;
  }
  const int overlap = kPadded - played;  // of the follower's overlap, the frames heard
  const int tail = played > 0 ? 0 : 768;
  render(tail + overlap + 10);
  QCOMPARE(Renderer::packed_epoch(renderer.position.load()), 3u);
  for (int i = 0; i < tail; ++i) QCOMPARE(out[size_t(2 * i)], 0.5f);
  for (int i = tail; i < tail + overlap; ++i) QCOMPARE(out[size_t(2 * i)], -0.25f);
  for (int i = tail + overlap; i < tail + overlap + 10; ++i) QCOMPARE(out[size_t(2 * i)], -0.5f);
  QCOMPARE(Renderer::packed_frame(renderer.position.load()), int64_t{10} * 44100 / 48000);
  QCOMPARE(renderer.ends.load(), 1u);  // the tail's end told once
  if (ahead) QVERIFY(!renderer.splice_wanted());
}

void TestAudio::no_device_keeps_real_time() {
  qputenv("SDL_AUDIODRIVER", "no_such_driver");
  Mp3Engine engine;
  engine.vbmp3_init();
  QVERIFY(wait_until([&] { return engine.output_rate() > 0; }));
  qputenv("SDL_AUDIODRIVER", "dummy");
  Mp3Info info{};
  const QString path = fixtures::tone("silent.mp3", make_tone(0.8, 44100, 2, 128, false, true));
  QVERIFY(engine.vbmp3_open(path.toLocal8Bit().constData(), info));
  const auto began = std::chrono::steady_clock::now();
  engine.vbmp3_play();
  QVERIFY(wait_until([&] { return engine.vbmp3_getPlaySamples() > 44100 / 4; }));
  QVERIFY(wait_until([&] { return state_of(engine) == 0; }, 4s));
  // Real time, not as fast as it decodes: 0.8 s of audio takes most of 0.8 s.
  QVERIFY(std::chrono::steady_clock::now() - began > 600ms);
}

// On SDL (the disk driver; a device name there is a file name, so only the default is
// tried): a strict engine without a device chosen never opens the default, so the disk
// file is never written; it keeps time on the silent clock and counts the loss. An
// ordinary engine plays on the default.
void TestAudio::strict_device_never_takes_the_default_data() {
  QTest::addColumn<bool>("strict");
  QTest::addColumn<QString>("chosen");
  QTest::newRow("strict, none chosen") << true << QString();
  QTest::newRow("ordinary, none chosen") << false << QString();
}

void TestAudio::strict_device_never_takes_the_default() {
  QFETCH(bool, strict);
  QFETCH(QString, chosen);
  QTemporaryDir dir;
  const QString disk_file = dir.filePath(QStringLiteral("out.raw"));
  qputenv("SDL_AUDIODRIVER", "disk");
  qputenv("SDL_DISKAUDIOFILE", disk_file.toLocal8Bit());
  {
    Mp3Engine engine;
    engine.set_strict_device(strict);
    engine.set_output_device(chosen.toStdString());
    engine.vbmp3_init();
    QVERIFY(wait_until([&] { return engine.output_rate() > 0; }));
    Mp3Info info{};
    const QString path = fixtures::tone("strict_sdl.mp3", make_tone(0.5, 44100, 2, 128, false, true));
    QVERIFY(engine.vbmp3_open(path.toLocal8Bit().constData(), info));
    engine.vbmp3_play();
    QVERIFY(wait_until([&] { return state_of(engine) == 0; }, 4s));
    QCOMPARE(engine.output_losses(), strict ? 1 : 0);
  }
  qputenv("SDL_AUDIODRIVER", "dummy");
  qunsetenv("SDL_DISKAUDIOFILE");
  QCOMPARE(QFileInfo::exists(disk_file), !strict);
}

// Nothing to play for a while (played out, or held): the device stops, and the next play
// or resume starts it at once and plays on.
void TestAudio::idle_output_stops_and_plays_again_data() {
  QTest::addColumn<bool>("held");
  QTest::newRow("after the end, play") << false;
  QTest::newRow("held, resume") << true;
}

void TestAudio::idle_output_stops_and_plays_again() {
  QFETCH(bool, held);
  Mp3Engine engine;
  engine.vbmp3_init();
  QVERIFY(wait_until([&] { return engine.output_rate() > 0; }));
  QVERIFY(open_file(engine, steady_tone("idle.mp3", 1.0, 440, 0.5)));
  QVERIFY(engine.vbmp3_play());
  QVERIFY(wait_until([&] { return engine.vbmp3_getPlaySamples() > 48000 / 5; }));
  QVERIFY(!engine.output_idle());
  if (held) QVERIFY(engine.vbmp3_pause());
  else QVERIFY(wait_until([&] { return state_of(engine) == 0; }));
  const int32_t at = engine.vbmp3_getPlaySamples();
  QVERIFY(wait_until([&] { return engine.output_idle(); }, 5s));
  QCOMPARE(engine.vbmp3_getPlaySamples(), at);
  if (held) QVERIFY(engine.vbmp3_restart());
  else QVERIFY(engine.vbmp3_play());
  QVERIFY(!engine.output_idle());
  QVERIFY(wait_until([&] { return engine.vbmp3_getPlaySamples() > (held ? at : 0) + 48000 / 5; }));
  QCOMPARE(state_of(engine), 1);
}

void TestAudio::device_retries_back_off_data() {
  QTest::addColumn<QString>("history");
  QTest::addColumn<QList<double>>("tries");  // seconds, every try failing
  QTest::newRow("no device at the start") << "never opened" << QList<double>{1, 3, 7, 15, 31, 61, 91, 121};
  QList<double> after_loss;
  for (double t = 0.25; t < 10; t += 0.5) after_loss << t;
  after_loss << 10.25 << 11.25 << 13.25 << 17.25 << 25.25 << 41.25 << 71.25 << 101.25;
  QTest::newRow("device lost") << "lost" << after_loss;
  QList<double> later_loss;
  for (double t : after_loss) later_loss << t + 100;
  QTest::newRow("lost after a long wait for the first device") << "waited, opened, lost at 100" << later_loss;
}

void TestAudio::device_retries_back_off() {
  QFETCH(QString, history);
  QFETCH(QList<double>, tries);
  using Clock = RetrySchedule::Clock;
  const Clock::time_point zero{};
  auto at = [&](double seconds) { return zero + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)); };
  RetrySchedule schedule;
  if (history == "lost") {
    schedule.lost(zero);
  } else {
    schedule.never_opened(zero);
    if (history != "never opened") {
      for (int i = 0; i < 6; ++i) schedule.failed(schedule.next());  // the next try is 30 s away
      schedule.opened();
      schedule.lost(at(100));
    }
  }
  for (double expected : tries) {
    const Clock::time_point next = schedule.next();
    QVERIFY(!schedule.due(next - std::chrono::milliseconds(1)));
    QVERIFY(schedule.due(next));
    QCOMPARE(std::chrono::duration<double>(next - zero).count(), expected);
    schedule.failed(next);
  }
}

void TestAudio::signals_stay_with_the_program_data() {
  QTest::addColumn<QByteArray>("setting");
  QTest::newRow("no SDL_NO_SIGNAL_HANDLERS") << QByteArray();
  QTest::newRow("SDL_NO_SIGNAL_HANDLERS=0") << QByteArray("0");
}

// SDL takes SIGINT and SIGTERM for itself where they are left at their defaults, and then
// neither Ctrl+C nor a plain kill ends the program.
void TestAudio::signals_stay_with_the_program() {
  QFETCH(QByteArray, setting);
  if (setting.isNull()) qunsetenv("SDL_NO_SIGNAL_HANDLERS");
  else qputenv("SDL_NO_SIGNAL_HANDLERS", setting);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  struct sigaction old_int {}, old_term {};
  sigaction(SIGINT, &defaults, &old_int);
  sigaction(SIGTERM, &defaults, &old_term);
  struct sigaction now_int {}, now_term {};
  {
    Mp3Engine engine;
    engine.vbmp3_init();
    QVERIFY(wait_until([&] { return engine.output_rate() > 0; }));
    sigaction(SIGINT, nullptr, &now_int);
    sigaction(SIGTERM, nullptr, &now_term);
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  qunsetenv("SDL_NO_SIGNAL_HANDLERS");
  QVERIFY(now_int.sa_handler == SIG_DFL);
  QVERIFY(now_term.sa_handler == SIG_DFL);
}

QTEST_GUILESS_MAIN(TestAudio)
#include "tst_audio.moc"
