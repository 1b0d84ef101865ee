// Every format the engine plays, held against FFmpeg's decode of the same file: tones of
// each format at 44.1 and 48 kHz, mono and stereo, made by the public encoders; their
// length to the frame, their samples after a seek, their SNR through the resampler; the
// decoder chosen by content, not by name; a 5.1 downmix; broken files of each format.
#include <soxr.h>

#include <QCoreApplication>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "audio/decodable.h"
#include "audio/decoder.h"
#include "audio/mp3_engine.h"
#include "audio/play_stream.h"
#include "audio/resampler.h"
#include "fixtures.h"
#include "mp3gen/formats.h"
#include "mp3gen/tone_fit.h"

Q_DECLARE_METATYPE(mp3gen::Format)

namespace {

using mp3gen::Format;

mp3gen::Tone tone_of(int rate, int channels, double seconds = 2.0) {
  mp3gen::Tone tone;
  tone.seconds = seconds;
  tone.rate = rate;
  tone.channels = channels;
  tone.kbps = 192;
  tone.frequency = 440.0;
  return tone;
}

bool lossless(Format f) { return f == Format::Wav || f == Format::Aiff || f == Format::Flac || f == Format::Alac; }

// A file of the format, made once per run.
QString make(Format format, const mp3gen::Tone& tone, const QString& stem) {
  const QString path = fixtures::folder() + "/" + stem + "." + mp3gen::extension(format);
  if (!QFile::exists(path) && !mp3gen::encode_file(tone, format, path.toStdString()))
    qFatal("cannot make %s", qPrintable(path));
  return path;
}

QString stem_of(Format format, int rate, int channels) {
  return QString("fmt_%1_%2_%3").arg(int(format)).arg(rate).arg(channels);
}

// Every stereo frame the decoder gives from the start.
std::vector<float> decode_all(Decoder& decoder) {
  std::vector<float> all, block(4096 * 2);
  decoder.seek(0);
  for (long n; (n = decoder.read(block.data(), 4096)) > 0;) all.insert(all.end(), block.begin(), block.begin() + n * 2);
  return all;
}

// Channel 0 of interleaved samples.
std::vector<float> first_channel(const std::vector<float>& samples, int channels) {
  std::vector<float> out(samples.size() / size_t(channels));
  for (size_t i = 0; i < out.size(); ++i) out[i] = samples[i * size_t(channels)];
  return out;
}

// The RMS difference of a[from..from+n) and b[from..from+n).
double rms_difference(const std::vector<float>& a, size_t a_from, const std::vector<float>& b, size_t b_from,
                      size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[a_from + i]) - double(b[b_from + i]);
    sum += d * d;
  }
  return std::sqrt(sum / double(std::max<size_t>(n, 1)));
}

// Two decoders of one lossy stream differ by rounding; a frame off makes a 440 Hz tone at
// half scale differ by 0.02 RMS at 44.1 kHz.
double tolerance(Format f) { return lossless(f) ? 1e-4 : 4e-3; }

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

// Everything a PlayStream gives for a device at device_rate, left channel.
std::vector<float> stream_left(std::unique_ptr<Decoder> decoder, int device_rate) {
  PlayStream stream;
  stream.set_decoder(std::move(decoder));
  stream.start(0, device_rate);
  std::vector<float> left, block(256 * 2);
  for (;;) {
    const PlayStream::Piece piece = stream.read(block.data(), 256);
    if (piece.frames == 0) break;
    for (int i = 0; i < piece.frames; ++i) left.push_back(block[size_t(2 * i)]);
  }
  return left;
}

double tone_snr(const std::vector<float>& samples, int rate) {
  const tone_fit::Span span = tone_fit::sounding(samples, 1e-3f);
  if (span.empty() || span.length() < size_t(rate)) return 0;
  const size_t from = span.first + size_t(rate) / 5, to = span.last - size_t(rate) / 5;
  return tone_fit::snr(samples, from, to, rate, tone_fit::pitch(samples, from, to, rate));
}

int state_of(Mp3Engine& engine) {
  int32_t position = 0;
  return engine.vbmp3_getState(position);
}

// The amplitude of a tone of frequency hz in samples (a least-squares fit of sine and cosine).
double amplitude_at(const std::vector<float>& samples, int rate, double hz) {
  double s = 0, c = 0;
  const double step = 2 * std::numbers::pi * hz / rate;
  for (size_t i = 0; i < samples.size(); ++i) {
    s += samples[i] * std::sin(step * double(i));
    c += samples[i] * std::cos(step * double(i));
  }
  return 2 * std::hypot(s, c) / double(samples.size());
}

}  // namespace

class TestAudioFormats : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { qputenv("SDL_AUDIODRIVER", "dummy"); }

  void against_the_reference_data();
  void against_the_reference();
  void length_to_the_frame_data();
  void length_to_the_frame();
  void chosen_by_content_data();
  void chosen_by_content();
  void surround_downmix();
  void broken_files_data();
  void broken_files();
  void follower_continues_the_resampler_data();
  void follower_continues_the_resampler();
};

void TestAudioFormats::against_the_reference_data() {
  QTest::addColumn<Format>("format");
  QTest::addColumn<int>("rate");
  QTest::addColumn<int>("channels");
  for (Format format : mp3gen::every_format())
    for (int rate : {44100, 48000})
      for (int channels : {1, 2})
        QTest::addRow("%s %d Hz %s", mp3gen::format_name(format), rate, channels == 1 ? "mono" : "stereo")
            << format << rate << channels;
}

void TestAudioFormats::against_the_reference() {
  QFETCH(Format, format);
  QFETCH(int, rate);
  QFETCH(int, channels);
  const QString path = make(format, tone_of(rate, channels), stem_of(format, rate, channels));
  auto decoder = Decoder::open(path.toLocal8Bit().constData());
  QVERIFY(decoder);
  QVERIFY(audio::decodable(path.toLocal8Bit().constData()));
  // Every format's trims give back the tone's own length (Opus is at 48 kHz always).
  const int64_t tone_frames = 2 * int64_t(decoder->rate());
  const mp3gen::Pcm reference = mp3gen::reference_decode(path.toStdString(), size_t(tone_frames));
  QVERIFY2(reference.rate > 0, "the reference decodes the file");
  QCOMPARE(decoder->rate(), reference.rate);
  QCOMPARE(decoder->channels(), reference.channels);
  QCOMPARE(int64_t(reference.frames()), tone_frames);
  // The length, before a frame is decoded, is the reference's to the frame.
  if (!decoder->length_exact()) {
    auto probe = decoder->length_probe();
    QVERIFY(probe);
    QCOMPARE(probe->exact_length(), int64_t(reference.frames()));
  } else {
    QCOMPARE(decoder->length(), int64_t(reference.frames()));
  }
  const std::vector<float> all = decode_all(*decoder);
  QCOMPARE(int64_t(all.size() / 2), int64_t(reference.frames()));
  const std::vector<float> ours = first_channel(all, 2);
  const std::vector<float> theirs = first_channel(reference.samples, reference.channels);
  QVERIFY2(rms_difference(ours, 0, theirs, 0, ours.size()) < tolerance(format), "the whole decode is the reference's");
  if (channels == 1) {
    for (size_t i = 0; i < all.size(); i += 2) QCOMPARE(all[i], all[i + 1]);
  }
  // A seek lands on the reference's sample, at ten places over the file.
  std::vector<float> block(1024 * 2);
  const int64_t frames = int64_t(reference.frames());
  for (int k = 0; k < 10; ++k) {
    const int64_t at = (frames - 1100) * k / 9 + (k % 3) * 7;
    QVERIFY(decoder->seek(at));
    const long n = decoder->read(block.data(), 1024);
    QVERIFY(n > 0);
    const std::vector<float> got = first_channel(std::vector<float>(block.begin(), block.begin() + n * 2), 2);
    const double difference = rms_difference(got, 0, theirs, size_t(at), size_t(n));
    QVERIFY2(difference < tolerance(format), qPrintable(QString("seek to %1: %2 RMS off").arg(at).arg(difference)));
  }
  // Through the resampler at 48 kHz and 44.1 kHz, the tone is as clean as the reference
  // resampled at once with soxr's very high quality.
  for (int device : {48000, 44100}) {
    const std::vector<float> played = stream_left(Decoder::open(path.toLocal8Bit().constData()), device);
    const double ours_snr = tone_snr(played, device);
    const double reference_snr = tone_snr(soxr_vhq(theirs, reference.rate, device), device);
    QVERIFY2(ours_snr > reference_snr - 3.0,
             qPrintable(QString("%1 dB against %2 dB at %3 Hz").arg(ours_snr).arg(reference_snr).arg(device)));
  }
}

void TestAudioFormats::length_to_the_frame_data() {
  QTest::addColumn<Format>("format");
  QTest::addColumn<int>("rate");
  QTest::addColumn<int>("frames");
  // Lengths that are no whole number of milliseconds, nor of any codec's frames.
  for (Format format : mp3gen::every_format()) {
    QTest::addRow("%s 48000 Hz", mp3gen::format_name(format)) << format << 48000 << 28813;
    // Opus resamples 44.1 kHz to its own 48 kHz: its length is not the tone's.
    if (format != Format::Opus) QTest::addRow("%s 44100 Hz", mp3gen::format_name(format)) << format << 44100 << 44113;
  }
}

// The length and the frames decoded are the tone's own, to the frame, and the tone's
// frames lie where they were given (the trims at the start neither short nor long).
void TestAudioFormats::length_to_the_frame() {
  QFETCH(Format, format);
  QFETCH(int, rate);
  QFETCH(int, frames);
  const mp3gen::Tone tone = tone_of(rate, 2, double(frames) / rate);
  const QString path = make(format, tone, QString("odd_%1_%2").arg(int(format)).arg(rate));
  auto decoder = Decoder::open(path.toLocal8Bit().constData());
  QVERIFY(decoder);
  QCOMPARE(decoder->rate(), rate);
  if (decoder->length_exact()) {
    QCOMPARE(decoder->length(), int64_t(frames));
  } else {
    auto probe = decoder->length_probe();
    QVERIFY(probe);
    QCOMPARE(probe->exact_length(), int64_t(frames));
  }
  const std::vector<float> all = decode_all(*decoder);
  QCOMPARE(int64_t(all.size() / 2), int64_t(frames));
  const std::vector<float> ours = first_channel(all, 2);
  const std::vector<float> given = first_channel(mp3gen::tone_pcm(tone), 2);
  QCOMPARE(given.size(), size_t(frames));
  // The first and the last 2048 frames (a lossy codec's own edges left out) lie where the
  // tone has them: no shift of them by a few frames matches the tone better.
  const size_t span = 2048, edge = lossless(format) ? 0 : 256;
  for (const size_t from : {edge, size_t(frames) - span - edge}) {
    if (lossless(format)) {
      const double difference = rms_difference(ours, from, given, from, span);
      QVERIFY2(difference < tolerance(format), qPrintable(QString("at %1: %2 RMS off").arg(from).arg(difference)));
      continue;
    }
    int best = 0;
    for (int shift = -8; shift <= 8; ++shift)
      if (rms_difference(ours, from, given, size_t(int64_t(from) + shift), span) <
          rms_difference(ours, from, given, size_t(int64_t(from) + best), span))
        best = shift;
    QVERIFY2(best == 0, qPrintable(QString("at %1: the tone's frames lie %2 frames off").arg(from).arg(best)));
  }
}

void TestAudioFormats::chosen_by_content_data() {
  QTest::addColumn<Format>("format");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("library");
  QTest::addColumn<int>("rate");
  QTest::newRow("WAV named .mp3") << Format::Wav << "wave_named.mp3" << "sndfile" << 44100;
  QTest::newRow("M4A named .wav") << Format::Aac << "m4a_named.wav" << "ffmpeg" << 44100;
  QTest::newRow("FLAC named .m4a") << Format::Flac << "flac_named.m4a" << "sndfile" << 44100;
  QTest::newRow("MP3 named .flac") << Format::Mp3 << "mp3_named.flac" << "mpg123" << 44100;
  QTest::newRow("Opus named .ogg") << Format::Opus << "opus_named.ogg" << "ffmpeg" << 48000;
  QTest::newRow("Ogg Vorbis named .opus") << Format::Vorbis << "vorbis_named.opus" << "sndfile" << 44100;
  QTest::newRow("ALAC with no extension") << Format::Alac << "alac_named" << "ffmpeg" << 44100;
}

void TestAudioFormats::chosen_by_content() {
  QFETCH(Format, format);
  QFETCH(QString, name);
  QFETCH(QString, library);
  QFETCH(int, rate);
  const QString path = fixtures::folder() + "/" + name;
  if (!QFile::exists(path)) QVERIFY(mp3gen::encode_file(tone_of(44100, 2, 1.0), format, path.toStdString()));
  auto decoder = Decoder::open(path.toLocal8Bit().constData());
  QVERIFY(decoder);
  QCOMPARE(QString(decoder->library()), library);
  // ...and the engine plays it to its end.
  Mp3Engine engine;
  engine.vbmp3_init();
  Mp3Info info{};
  QVERIFY(engine.vbmp3_open(path.toLocal8Bit().constData(), info));
  QCOMPARE(info.sample_rate, rate);
  QCOMPARE(info.channels, 2);
  QCOMPARE(info.total_sec, 1);
  QVERIFY(engine.vbmp3_play());
  QCOMPARE(state_of(engine), 1);
  QVERIFY(fixtures::wait_until([&] { return engine.vbmp3_getPlaySamples() > 4410; }));
  QVERIFY(fixtures::wait_until([&] { return state_of(engine) == 0; }));
}

void TestAudioFormats::surround_downmix() {
  // 5.1 (L R C LFE Ls Rs), each channel a tone of its own: the stereo mix takes front left
  // and right at full level, the centre and the surrounds at -3 dB, and no LFE.
  const int rate = 48000;
  const double hz[6] = {300, 500, 700, 900, 1100, 1300};
  std::vector<std::vector<float>> channels(6, std::vector<float>(rate));
  for (int c = 0; c < 6; ++c)
    for (int i = 0; i < rate; ++i) channels[size_t(c)][size_t(i)] = float(0.15 * std::sin(2 * std::numbers::pi * hz[c] * i / rate));
  const QString wav = fixtures::write("surround.wav", mp3gen::wav_channels(channels, rate, 0x3F));
  const QString flac = fixtures::folder() + "/surround.flac";
  QVERIFY(mp3gen::encode_wav_file(wav.toStdString(), Format::Flac, flac.toStdString()));
  for (const QString& path : {flac, wav}) {
    auto decoder = Decoder::open(path.toLocal8Bit().constData());
    QVERIFY(decoder);
    QCOMPARE(decoder->channels(), 6);
    const std::vector<float> all = decode_all(*decoder);
    QCOMPARE(int64_t(all.size() / 2), int64_t(rate));
    std::vector<float> left(all.size() / 2), right(all.size() / 2);
    for (size_t i = 0; i < left.size(); ++i) left[i] = all[2 * i], right[i] = all[2 * i + 1];
    const double expect_left[6] = {1, 0, M_SQRT1_2, 0, M_SQRT1_2, 0};
    const double expect_right[6] = {0, 1, M_SQRT1_2, 0, 0, M_SQRT1_2};
    for (int c = 0; c < 6; ++c) {
      QVERIFY2(std::abs(amplitude_at(left, rate, hz[c]) - 0.15 * expect_left[c]) < 0.002,
               qPrintable(QString("%1: channel %2 in the left").arg(path).arg(c)));
      QVERIFY2(std::abs(amplitude_at(right, rate, hz[c]) - 0.15 * expect_right[c]) < 0.002,
               qPrintable(QString("%1: channel %2 in the right").arg(path).arg(c)));
    }
  }
}

void TestAudioFormats::broken_files_data() {
  QTest::addColumn<Format>("format");
  QTest::addColumn<QString>("damage");
  for (Format format : mp3gen::every_format())
    for (const char* damage : {"cut at 60 %", "cut in the header", "zeroed header", "random after the header",
                               "random bytes with its first 16 bytes"})
      QTest::addRow("%s, %s", mp3gen::format_name(format), damage) << format << QString(damage);
}

void TestAudioFormats::broken_files() {
  // Each opens and plays what is there, or is refused; none crashes (the sanitizer run
  // shows what a plain run cannot).
  QFETCH(Format, format);
  QFETCH(QString, damage);
  const QString good = make(format, tone_of(44100, 2), stem_of(format, 44100, 2));
  QFile file(good);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  mp3gen::Bytes data(bytes.begin(), bytes.end());
  if (damage == "cut at 60 %") data = mp3gen::truncated(data, data.size() * 6 / 10);
  else if (damage == "cut in the header") data = mp3gen::truncated(data, 40);
  else if (damage == "zeroed header") std::fill(data.begin(), data.begin() + std::min<size_t>(data.size(), 512), 0);
  else if (damage == "random after the header") data = mp3gen::broken_after(data, 0.02, 5);
  else {
    mp3gen::Bytes noise = mp3gen::random_bytes(data.size(), 9);
    std::copy(data.begin(), data.begin() + 16, noise.begin());
    data = noise;
  }
  const QString path = fixtures::write(QString("broken_%1_%2").arg(int(format)).arg(QString(damage).replace(' ', '_')), data);
  auto decoder = Decoder::open(path.toLocal8Bit().constData());
  QCOMPARE(audio::decodable(path.toLocal8Bit().constData()), decoder != nullptr);
  if (!decoder) return;
  QVERIFY(decoder->rate() >= 1000);
  QVERIFY(decoder->length() > 0);
  std::vector<float> block(4096 * 2);
  int64_t frames = 0;
  for (long n; (n = decoder->read(block.data(), 4096)) > 0 && frames < 100 * 44100;) frames += n;
  for (int k = 0; k < 4; ++k) {
    decoder->seek(decoder->length() * k / 4);
    decoder->read(block.data(), 4096);
  }
  // What is there plays (a FLAC reader stops at the frame before the cut one).
  if (damage == "cut at 60 %") QVERIFY2(frames > 88200 * 4 / 10, qPrintable(QString::number(frames)));
}

namespace {

// Every piece a stream gives, with its frames (left channel).
struct Played {
  std::vector<float> left;
  std::vector<PlayStream::Piece> pieces;
  int64_t frames(bool PlayStream::Piece::*flag) const {
    int64_t n = 0;
    for (const PlayStream::Piece& piece : pieces) n += piece.*flag ? piece.frames : 0;
    return n;
  }
};

Played play_out(PlayStream& stream) {
  Played played;
  std::vector<float> block(256 * 2);
  for (;;) {
    const PlayStream::Piece piece = stream.read(block.data(), 256);
    played.pieces.push_back(piece);
    if (piece.frames == 0) return played;
    for (int i = 0; i < piece.frames; ++i) played.left.push_back(block[size_t(2 * i)]);
  }
}

}  // namespace

// Two halves of a sweep (the cut off the rates' common grid) played one after the other
// on one stream, the second started as a follower: heard with the second's overlap in
// place of the first's padded frames, they are what one resampler makes of both in a row.
// The first plays every frame meanwhile, and the second's positions start at 0 and end on
// its last frame. Equal rates pass through; a follower at another rate starts afresh.
void TestAudioFormats::follower_continues_the_resampler_data() {
  QTest::addColumn<int>("first_rate");
  QTest::addColumn<int>("second_rate");
  QTest::addColumn<int>("device_rate");
  QTest::addColumn<bool>("follow");
  QTest::newRow("44.1 kHz on 48 kHz") << 44100 << 44100 << 48000 << true;
  QTest::newRow("22.05 kHz on 48 kHz") << 22050 << 22050 << 48000 << true;
  QTest::newRow("48 kHz on 44.1 kHz") << 48000 << 48000 << 44100 << true;
  QTest::newRow("96 kHz on 48 kHz") << 96000 << 96000 << 48000 << true;
  QTest::newRow("equal rates") << 48000 << 48000 << 48000 << true;
  QTest::newRow("not a follower") << 44100 << 44100 << 48000 << false;
  QTest::newRow("a follower at another rate") << 44100 << 48000 << 48000 << true;
}

void TestAudioFormats::follower_continues_the_resampler() {
  QFETCH(int, first_rate);
  QFETCH(int, second_rate);
  QFETCH(int, device_rate);
  QFETCH(bool, follow);
  const int rates[2] = {first_rate, second_rate};
  const size_t lengths[2] = {size_t(first_rate) * 3 / 5 + 13, size_t(second_rate) / 2};
  std::vector<std::unique_ptr<Decoder>> decoders;
  std::vector<float> source[2];
  for (int half = 0; half < 2; ++half) {
    std::vector<float> part(lengths[half]);
    for (size_t i = 0; i < part.size(); ++i) {
      const double t = double(i) / rates[half] + (half ? 0.6 : 0.0);
      part[i] = float(0.5 * std::sin(2 * std::numbers::pi * (300 * t + 300 * t * t)));
    }
    const QString path = fixtures::write(QString("follow-%1-%2.wav").arg(half).arg(rates[half]),
                                         mp3gen::wav_channels({part, part}, rates[half], 0x3));
    decoders.push_back(Decoder::open(path.toLocal8Bit().constData()));
    QVERIFY(decoders.back());
    std::vector<float> block(2 * 1024);
    for (long n; (n = decoders.back()->read(block.data(), 1024)) > 0;)
      for (long i = 0; i < n; ++i) source[half].insert(source[half].end(), {block[size_t(2 * i)], block[size_t(2 * i)]});
    QCOMPARE(source[half].size(), 2 * lengths[half]);
    decoders.back()->seek(0);
  }
  PlayStream stream;
  stream.set_decoder(std::move(decoders[0]));
  QVERIFY(stream.start(0, device_rate));
  const Played first = play_out(stream);
  // Every frame of the first, and its end on its last frame.
  QCOMPARE(int64_t(first.left.size()), std::llround(double(lengths[0]) * device_rate / first_rate));
  QCOMPARE(first.pieces.back().file_frame, int64_t(lengths[0]));
  const int64_t padded = first.frames(&PlayStream::Piece::padded);
  QCOMPARE(padded > 0, first_rate != device_rate);
  stream.set_decoder(std::move(decoders[1]));
  QVERIFY(stream.start(0, device_rate, follow));
  const Played second = play_out(stream);
  const bool continues = follow && first_rate == second_rate && first_rate != device_rate;
  QCOMPARE(second.frames(&PlayStream::Piece::overlap), continues ? padded : 0);
  // Positions: 0 through the overlap, then the frames the device frames stand for.
  int64_t device_frames = 0;
  for (const PlayStream::Piece& piece : second.pieces) {
    if (piece.frames == 0) break;
    if (piece.overlap) {
      QCOMPARE(piece.file_frame, int64_t{0});
      continue;
    }
    const int64_t expected = device_frames * second_rate / device_rate;
    if (std::llabs(piece.file_frame - expected) > 1)
      QFAIL(qPrintable(QString("a piece at %1 stands for %2").arg(piece.file_frame).arg(expected)));
    device_frames += piece.frames;
  }
  QCOMPARE(second.pieces.back().file_frame, int64_t(lengths[1]));
  QVERIFY(std::llabs(device_frames - std::llround(double(lengths[1]) * device_rate / second_rate)) <= 1);
  if (first_rate != second_rate) return;
  // Heard as one: the first without its padded frames, then all of the second.
  std::vector<float> heard(first.left.begin(), first.left.end() - (continues ? padded : 0));
  heard.insert(heard.end(), second.left.begin(), second.left.end());
  auto resampler = Resampler::create(first_rate, device_rate);
  QVERIFY(resampler);
  std::vector<float> both = source[0], once;
  both.insert(both.end(), source[1].begin(), source[1].end());
  resampler->process(both.data(), both.size() / 2, once);
  resampler->flush(once);
  const size_t join = first.left.size() - size_t(padded);
  QVERIFY(heard.size() + 2 >= once.size() / 2 && heard.size() <= once.size() / 2 + 2);
  const size_t from = join - 2000, to = std::min(heard.size(), join + 2000);
  float differs = 0;
  for (size_t i = from; i < to; ++i) differs = std::max(differs, std::fabs(heard[i] - once[2 * i]));
  if (continues || first_rate == device_rate) QVERIFY2(differs < 1e-5f, qPrintable(QString("differs by %1").arg(differs)));
  else QVERIFY2(differs > 1e-3f, "a fresh resampler at the join matched one run");  // the fixture shows the fault
}

QTEST_GUILESS_MAIN(TestAudioFormats)
#include "tst_audio_formats.moc"
