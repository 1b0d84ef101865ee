// What reaches the device, measured as a sound engineer measures it: tones recorded
// through SDL's disk driver, fitted as pure sines for their SNR, timed by their zero
// crossings for their pitch, and their length; files that change their channels or rate
// midway, broken stretches, every kind of MPEG audio file, and the position over a long
// play.
#include <soxr.h>

#include <QCoreApplication>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/mp3_decoder.h"
#include "audio/mp3_engine.h"
#include "audio/play_stream.h"
#include "fixtures.h"
#include "mp3gen/tone_fit.h"

Q_DECLARE_METATYPE(mp3gen::Tone)
Q_DECLARE_METATYPE(mp3gen::Bytes)

namespace {

using namespace std::chrono_literals;
using fixtures::Recording;
using fixtures::wait_until;

constexpr float kSilence = 1e-3f;  // below this a sample counts as silence

mp3gen::Tone make_tone(double seconds, int rate, int channels, int kbps, bool header, double hz) {
  mp3gen::Tone tone;
  tone.seconds = seconds;
  tone.rate = rate;
  tone.channels = channels;
  tone.kbps = kbps;
  tone.info_header = header;
  tone.frequency = hz;
  return tone;
}

// The highest CBR rate of each MPEG version up to 192 kb/s: MPEG-2 and 2.5 stop at 160.
int best_kbps(int rate) { return rate >= 32000 ? 192 : 160; }

QString tone_name(const mp3gen::Tone& t, const char* prefix) {
  return QString("%1_%2_%3_%4_%5_%6.mp3")
      .arg(prefix)
      .arg(t.rate)
      .arg(t.channels)
      .arg(t.kbps)
      .arg(t.frequency)
      .arg(t.info_header);
}

// Ten minutes of a 440 Hz tone with no header, written once per run.
QString ten_minutes_bare() {
  static const QString path = [] {
    const mp3gen::Bytes piece = mp3gen::encode(make_tone(10.0, 44100, 2, 128, false, 440));
    mp3gen::Bytes all;
    for (int i = 0; i < 60; ++i) all = mp3gen::concat(all, piece);
    return fixtures::write("ten_minutes_bare.mp3", all);
  }();
  return path;
}

int state_of(Mp3Engine& engine) {
  int32_t position = 0;
  return engine.vbmp3_getState(position);
}

// Every stereo frame the decoder gives from the start.
std::vector<float> decode_all(Mp3Decoder& decoder) {
  std::vector<float> all, block(1152 * 2);
  decoder.seek(0);
  for (long n; (n = decoder.read(block.data(), 1152)) > 0;) all.insert(all.end(), block.begin(), block.begin() + n * 2);
  return all;
}

std::vector<float> left_of(const std::vector<float>& stereo) {
  std::vector<float> left(stereo.size() / 2);
  for (size_t i = 0; i < left.size(); ++i) left[i] = stereo[2 * i];
  return left;
}

// The reference: the same samples resampled by soxr's very-high-quality recipe at once.
std::vector<float> soxr_vhq(const std::vector<float>& in, int from, int to) {
  if (from == to) return in;
  std::vector<float> out(size_t(std::ceil(double(in.size()) * to / from)) + 16);
  size_t made = 0;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  soxr_oneshot(from, to, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &made, &io, &quality, nullptr);
  out.resize(made);
  return out;
}

struct Figures {
  double snr = 0;
  double pitch_error = 1;  // relative
  double length_ms = 0;
};

// The tone's figures: 0.1 s from either end of where it sounds are left out of the fits.
Figures measure(const std::vector<float>& samples, int rate, double hz) {
  Figures f;
  const tone_fit::Span span = tone_fit::sounding(samples, kSilence);
  if (span.empty() || span.length() < size_t(rate) / 2) return f;
  const size_t from = span.first + size_t(rate) / 10, to = span.last - size_t(rate) / 10;
  const double measured = tone_fit::pitch(samples, from, to, rate);
  f.pitch_error = measured / hz - 1;
  f.snr = tone_fit::snr(samples, from, to, rate, measured);
  f.length_ms = 1000.0 * double(span.length()) / rate;
  return f;
}

// Plays path once through the disk driver; the recording's left channel and the total.
std::vector<float> record(const QString& name, const QString& path, int* rate = nullptr,
                          int32_t* total = nullptr) {
  Recording recording(name);
  if (!recording.ready()) return {};
  Mp3Engine& engine = recording.engine;
  Mp3Info info{};
  if (!engine.vbmp3_open(path.toLocal8Bit().constData(), info)) return {};
  if (total) *total = engine.vbmp3_getTotalSamples();
  engine.vbmp3_play();
  if (!wait_until([&] { return state_of(engine) == 0; }, 20s)) return {};
  if (rate) *rate = engine.output_rate();
  return recording.finish();
}

QString describe(const Figures& f) {
  return QString("SNR %1 dB, pitch %2 %, length %3 ms")
      .arg(f.snr, 0, 'f', 1)
      .arg(f.pitch_error * 100, 0, 'f', 4)
      .arg(f.length_ms, 0, 'f', 2);
}

}  // namespace

class TestAudioSound : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { qputenv("SDL_AUDIODRIVER", "dummy"); }

  void tones_data();
  void tones();
  void midway_changes_data();
  void midway_changes();
  void broken_stretch_plays_on_data();
  void broken_stretch_plays_on();
  void every_kind_plays_whole_data();
  void every_kind_plays_whole();
  void long_play_keeps_the_position();
  void long_play_at_real_time();
};

void TestAudioSound::tones_data() {
  QTest::addColumn<mp3gen::Tone>("tone");
  QTest::addColumn<double>("floor");  // the lowest SNR allowed, dB
  for (int rate : {44100, 22050, 32000, 48000}) {
    for (double hz : {1000.0, 10000.0}) {
      // The encoder cannot carry 10 kHz in a 22.05 kHz file (its top band comes out as
      // noise a tenth as loud): that file's high tone is 8 kHz.
      if (rate == 22050 && hz > 8000) hz = 8000;
      mp3gen::Tone tone = make_tone(2.0, rate, 2, best_kbps(rate), true, hz);
      tone.full_band = true;
      QTest::addRow("%g kHz file, %g kHz tone", rate / 1000.0, hz / 1000) << tone << (hz < 5000 ? 75.0 : 60.0);
    }
  }
}

// The tone as played must be as clean as the same decode resampled by soxr's best recipe
// in one go, at the file's pitch and for the file's length.
void TestAudioSound::tones() {
  QFETCH(mp3gen::Tone, tone);
  QFETCH(double, floor);
  const QString path = fixtures::tone(tone_name(tone, "clean"), tone);
  int rate = 0;
  const std::vector<float> out = record(QString("tone%1_%2").arg(tone.rate).arg(tone.frequency), path, &rate);
  QVERIFY(!out.empty());
  const Figures played = measure(out, rate, tone.frequency);

  auto decoder = Mp3Decoder::open(path.toLocal8Bit().constData());
  QVERIFY(decoder);
  const Figures reference = measure(soxr_vhq(left_of(decode_all(*decoder)), tone.rate, rate), rate, tone.frequency);
  qInfo("played: %s; decode + soxr VHQ: %s", qPrintable(describe(played)), qPrintable(describe(reference)));

  QVERIFY2(played.snr >= reference.snr - 3 && played.snr >= floor,
           qPrintable(QString("SNR %1 dB against %2 dB").arg(played.snr).arg(reference.snr)));
  QVERIFY2(std::fabs(played.pitch_error) <= 2e-5, qPrintable(describe(played)));
  QVERIFY2(std::fabs(played.length_ms - 1000 * tone.seconds) <= 1.0, qPrintable(describe(played)));
}

void TestAudioSound::midway_changes_data() {
  QTest::addColumn<mp3gen::Tone>("first");
  QTest::addColumn<mp3gen::Tone>("second");
  QTest::newRow("mono frames, then stereo ones")
      << make_tone(1.5, 44100, 1, 96, false, 1000) << make_tone(1.5, 44100, 2, 192, false, 1000);
  QTest::newRow("44.1 kHz frames, then 48 kHz ones")
      << make_tone(1.5, 44100, 2, 192, false, 1000) << make_tone(1.5, 48000, 2, 192, false, 1000);
}

// Two files without a header joined into one, as a concatenation makes them: each part
// plays at its own pitch, for its own length, and the counts of the whole agree with what
// libmpg123 counts (its frames times their samples), for the length and for seeks.
void TestAudioSound::midway_changes() {
  QFETCH(mp3gen::Tone, first);
  QFETCH(mp3gen::Tone, second);
  const mp3gen::Bytes a = mp3gen::encode(first), b = mp3gen::encode(second);
  const QString path_a = fixtures::write(tone_name(first, "part"), a);
  const QString path_b = fixtures::write(tone_name(second, "part"), b);
  const QString joined = fixtures::write(tone_name(first, "joined") + tone_name(second, ""), mp3gen::concat(a, b));

  auto decoder_a = Mp3Decoder::open(path_a.toLocal8Bit().constData());
  auto decoder_b = Mp3Decoder::open(path_b.toLocal8Bit().constData());
  QVERIFY(decoder_a && decoder_b);
  const std::vector<float> pcm_a = left_of(decode_all(*decoder_a)), pcm_b = left_of(decode_all(*decoder_b));
  const int64_t n_a = int64_t(pcm_a.size()), n_b = int64_t(pcm_b.size());

  // The decoder of the joined file: its count, and seeks into either part.
  auto decoder = Mp3Decoder::open(joined.toLocal8Bit().constData());
  QVERIFY(decoder);
  QCOMPARE(decoder->scan(), n_a + n_b);
  const std::vector<float> whole = decode_all(*decoder);
  QCOMPARE(int64_t(whole.size() / 2), n_a + n_b);
  QCOMPARE(decoder->rate(), second.rate);
  for (int64_t target : {n_a + 20000, int64_t{9000}, n_a + n_b - 3000}) {
    QVERIFY(decoder->seek(target));
    std::vector<float> got(2 * 1000);
    QVERIFY(decoder->read(got.data(), 1000) > 0);
    QCOMPARE(decoder->rate(), target < n_a ? first.rate : second.rate);
    for (size_t i = 0; i < 200; ++i) QVERIFY(std::fabs(got[i] - whole[size_t(target) * 2 + i]) < 1e-4f);
  }

  int rate = 0;
  int32_t total = 0;
  const std::vector<float> out = record("midway", joined, &rate, &total);
  QVERIFY(!out.empty());
  QCOMPARE(int64_t(total), n_a + n_b);
  const tone_fit::Span span = tone_fit::sounding(out, kSilence);
  QVERIFY(!span.empty());
  // The true timeline: part a from its first sound, then part b to its last.
  const tone_fit::Span sound_a = tone_fit::sounding(pcm_a, kSilence), sound_b = tone_fit::sounding(pcm_b, kSilence);
  const double a_seconds = double(n_a - int64_t(sound_a.first)) / first.rate;
  const double expected_ms = 1000 * (a_seconds + double(sound_b.last + 1) / second.rate);
  const double length_ms = 1000.0 * double(span.length()) / rate;
  const size_t join = span.first + size_t(a_seconds * rate);
  const size_t margin = size_t(rate) / 10;
  const double pitch_a = tone_fit::pitch(out, span.first + margin, join - margin, rate);
  const double pitch_b = tone_fit::pitch(out, join + margin, span.last - margin, rate);
  // Seamless: the output is the decode resampled whole, sample for sample (the parts each
  // on their own where the rate changes), with no frame lost, doubled or clicked at the join.
  const std::vector<float> whole_left = left_of(whole);
  std::vector<float> reference;
  if (first.rate == second.rate) {
    reference = soxr_vhq(whole_left, first.rate, rate);
  } else {
    reference = soxr_vhq(std::vector<float>(whole_left.begin(), whole_left.begin() + n_a), first.rate, rate);
    const std::vector<float> rest = soxr_vhq(std::vector<float>(whole_left.begin() + n_a, whole_left.end()), second.rate, rate);
    reference.insert(reference.end(), rest.begin(), rest.end());
  }
  const tone_fit::Span reference_span = tone_fit::sounding(reference, kSilence);
  QVERIFY(!reference_span.empty() && reference_span.length() == span.length());
  float differs = 0;
  for (size_t i = 0; i < span.length(); ++i)
    differs = std::max(differs, std::fabs(out[span.first + i] - reference[reference_span.first + i]));
  qInfo("length %.2f ms of %.2f, pitch %.3f Hz then %.3f Hz, largest difference from the reference %.2g", length_ms,
        expected_ms, pitch_a, pitch_b, differs);
  QVERIFY(std::fabs(pitch_a / first.frequency - 1) <= 2e-5);
  QVERIFY(std::fabs(pitch_b / second.frequency - 1) <= 2e-5);
  QVERIFY(std::fabs(length_ms - expected_ms) <= 1.0);
  QVERIFY2(differs < 2e-3f, qPrintable(QString("the output differs by %1").arg(differs)));
}

void TestAudioSound::broken_stretch_plays_on_data() {
  QTest::addColumn<mp3gen::Bytes>("stretch");
  QTest::newRow("4 KiB of garbage") << mp3gen::random_bytes(4096, 23);
  QTest::newRow("4 KiB of zeros") << mp3gen::Bytes(4096, 0);
  QTest::newRow("60 KB of garbage") << mp3gen::random_bytes(60000, 5);
}

namespace {

// The largest step from one sample to the next in samples[from, to).
float largest_step(const std::vector<float>& samples, size_t from, size_t to) {
  float largest = 0;
  for (size_t i = from + 1; i < std::min(to, samples.size()); ++i)
    largest = std::max(largest, std::fabs(samples[i] - samples[i - 1]));
  return largest;
}

}  // namespace

// A stretch broken in the middle of a file is skipped: the rest of the track plays, and
// the join, ramped down and up, clicks no louder than the tone's own largest step.
void TestAudioSound::broken_stretch_plays_on() {
  QFETCH(mp3gen::Bytes, stretch);
  const mp3gen::Tone tone = make_tone(3.0, 44100, 2, 192, true, 1000);
  const QString path = fixtures::write(QString("stretch_%1.mp3").arg(QTest::currentDataTag()).replace(' ', '_'),
                                       mp3gen::spliced(mp3gen::encode(tone), 0.5, stretch));
  int rate = 0;
  const std::vector<float> out = record("stretch", path, &rate);
  QVERIFY(!out.empty());
  const tone_fit::Span span = tone_fit::sounding(out, kSilence);
  QVERIFY(!span.empty());
  const double length_ms = 1000.0 * double(span.length()) / rate;
  // The tone after the stretch: its last second plays clean.
  const double pitch = tone_fit::pitch(out, span.last - size_t(rate), span.last - size_t(rate) / 10, rate);
  const size_t margin = size_t(rate) / 10;
  const float tone_step = largest_step(out, span.first + margin, span.first + size_t(rate));
  const float step = largest_step(out, span.first, span.last - margin);
  qInfo("sounds for %.1f ms of 3000, pitch at the end %.3f Hz, largest step %.2f times the tone's own", length_ms,
        pitch, step / tone_step);
  QVERIFY2(length_ms > 2700, qPrintable(QString("the track ends after %1 ms").arg(length_ms)));
  QVERIFY(std::fabs(pitch / tone.frequency - 1) <= 2e-5);
  QVERIFY2(step <= tone_step * 1.05f, qPrintable(QString("a click of %1 times the tone's step").arg(step / tone_step)));
}

void TestAudioSound::every_kind_plays_whole_data() {
  QTest::addColumn<mp3gen::Tone>("tone");
  auto version = [](int rate) { return rate >= 32000 ? "MPEG-1" : rate >= 16000 ? "MPEG-2" : "MPEG-2.5"; };
  for (int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}) {
    const int kbps = rate >= 32000 ? 128 : rate >= 16000 ? 64 : 32;
    for (int channels : {1, 2}) {
      QTest::addRow("%s Layer III, %g kHz %s", version(rate), rate / 1000.0, channels == 1 ? "mono" : "stereo")
          << make_tone(0.6, rate, channels, kbps, true, 1000);
    }
  }
  // Layer II has no MPEG-2.5; the project's tool makes it where libtwolame is there.
  // Layer I has no encoder among the packages, so no file of it is made.
  if (!mp3gen::can_encode(2)) return;
  for (int rate : {16000, 22050, 24000, 32000, 44100, 48000}) {
    for (int channels : {1, 2}) {
      mp3gen::Tone tone = make_tone(0.6, rate, channels, rate >= 32000 ? 192 : 96, false, 1000);
      tone.layer = 2;
      QTest::addRow("%s Layer II, %g kHz %s", version(rate), rate / 1000.0, channels == 1 ? "mono" : "stereo") << tone;
    }
  }
}

// Every layer, rate and channel count plays to its last frame, at its pitch: the sound
// lasts as long as in the decode itself.
void TestAudioSound::every_kind_plays_whole() {
  QFETCH(mp3gen::Tone, tone);
  const QString path = fixtures::tone(tone_name(tone, tone.layer == 2 ? "kind2" : "kind"), tone);
  auto decoder = Mp3Decoder::open(path.toLocal8Bit().constData());
  QVERIFY(decoder);
  QCOMPARE(decoder->channels(), tone.channels);
  const std::vector<float> decoded = decode_all(*decoder);
  if (tone.channels == 1)  // mono frames come out on both channels alike
    for (size_t i = 0; i < decoded.size(); i += 2) QCOMPARE(decoded[i], decoded[i + 1]);
  const tone_fit::Span decoded_span = tone_fit::sounding(left_of(decoded), kSilence);
  QVERIFY(!decoded_span.empty());
  const double expected_ms = 1000.0 * double(decoded_span.length()) / tone.rate;
  if (tone.info_header) QCOMPARE(int64_t(decoded.size() / 2), std::llround(tone.seconds * tone.rate));

  int rate = 0;
  int32_t total = 0;
  const std::vector<float> out = record("kind", path, &rate, &total);
  QVERIFY(!out.empty());
  QCOMPARE(int64_t(total), int64_t(decoded.size() / 2));
  const tone_fit::Span span = tone_fit::sounding(out, kSilence);
  QVERIFY(!span.empty());
  const double length_ms = 1000.0 * double(span.length()) / rate;
  const double pitch = tone_fit::pitch(out, span.first + size_t(rate) / 20, span.last - size_t(rate) / 20, rate);
  QVERIFY2(std::fabs(length_ms - expected_ms) <= 1.0, qPrintable(QString("%1 ms of %2").arg(length_ms).arg(expected_ms)));
  QVERIFY2(std::fabs(pitch / tone.frequency - 1) <= 2e-5, qPrintable(QString("%1 Hz").arg(pitch, 0, 'f', 4)));
}

// The decoder thread's side of a ten-minute play, without waiting for the device: every
// piece starts at the file frame its device frames stand for, and the last one ends on
// the last frame of the file.
void TestAudioSound::long_play_keeps_the_position() {
  const QString path = ten_minutes_bare();
  auto decoder = Mp3Decoder::open(path.toLocal8Bit().constData());
  QVERIFY(decoder);
  const int64_t total = decoder->scan();
  PlayStream stream;
  stream.set_decoder(std::move(decoder));
  QVERIFY(stream.start(0, 48000));
  std::vector<float> out(256 * 2);
  int64_t device_frames = 0, end = 0;
  for (;;) {
    const PlayStream::Piece p = stream.read(out.data(), 256);
    if (p.frames == 0) {
      QCOMPARE(p.file_frame, total);
      break;
    }
    QCOMPARE(p.file_rate, 44100);
    const int64_t expected = device_frames * 44100 / 48000;
    if (std::llabs(p.file_frame - expected) > 1)
      QFAIL(qPrintable(QString("a piece at %1 stands for %2").arg(p.file_frame).arg(expected)));
    device_frames += p.frames;
    end = p.file_frame + int64_t{p.frames} * 44100 / 48000;  // as the audio callback counts it
  }
  QCOMPARE(end, total);
  QCOMPARE(device_frames, std::llround(double(total) * 48000 / 44100));
}

// The same through the engine and the device, in real time: ten minutes of wall clock,
// so ctest runs it only by its label (ctest -L realtime), never in ./test.
void TestAudioSound::long_play_at_real_time() {
  if (qEnvironmentVariableIsEmpty("KURAVOX_REAL_TIME")) QSKIP("ten minutes of real time: run by ctest -L realtime");
  const QString path = ten_minutes_bare();
  Mp3Engine engine;
  engine.vbmp3_init();
  Mp3Info info{};
  QVERIFY(engine.vbmp3_open(path.toLocal8Bit().constData(), info));
  const int64_t total = engine.vbmp3_getTotalSamples();
  engine.vbmp3_play();
  QVERIFY(wait_until([&] { return state_of(engine) == 0; }, 11min));
  QCOMPARE(engine.last_played_frame(), total);
}

QTEST_GUILESS_MAIN(TestAudioSound)
#include "tst_audio_sound.moc"
