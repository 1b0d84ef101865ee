#pragma once
// What the fuzz targets of the decoders share: the input written to a file, opened by one
// decoder, and its rules checked for any bytes:
// - a refused file is refused by that decoder, nothing more;
// - an opened file has a real rate, channels and a length above 0 frames, and reads,
//   seeks (to the start, the middle, the end, past it) and reads again without harm,
//   giving only finite samples and never more frames than asked for.

#include <QDir>
#include <QFile>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "audio/decoder.h"
#include "audio/file_reader.h"
#include "fuzz_target.h"
#include "mp3gen/formats.h"

namespace decoder_fuzz {

inline const QByteArray& file_path() {
  static const QByteArray path =
      QFile::encodeName(QDir::tempPath() + QStringLiteral("/kuravox-fuzz-decoder-%1").arg(::getpid()));
  return path;
}

inline void remove_file() { ::unlink(file_path().constData()); }

inline bool write_input(const uint8_t* data, size_t size) {
  static const bool registered = (std::atexit(remove_file), true);
  (void)registered;
  FILE* f = std::fopen(file_path().constData(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// Short tones of these formats, made by the public encoders, as seeds.
inline QList<QByteArray> seeds_of(const std::vector<mp3gen::Format>& formats) {
  QList<QByteArray> seeds;
  mp3gen::Tone tone;
  tone.seconds = 0.1;
  for (mp3gen::Format format : formats)
    for (int channels : {1, 2}) {
      tone.channels = channels;
      const std::string path = std::string(file_path().constData()) + ".seed." + mp3gen::extension(format);
      if (mp3gen::encode_file(tone, format, path)) {
        QFile file(QString::fromStdString(path));
        if (file.open(QIODevice::ReadOnly)) seeds.append(file.readAll());
      }
      ::unlink(path.c_str());
    }
  seeds.append(QByteArray());
  return seeds;
}

inline void check_reads(Decoder& decoder, long frames_asked) {
  std::vector<float> block(size_t(frames_asked) * Decoder::kChannels + 2);
  block.back() = 12345.0f;
  const long n = decoder.read(block.data(), frames_asked);
  if (n < 0 || n > frames_asked) fuzz::fail("a read gave more frames than asked for");
  if (block.back() != 12345.0f) fuzz::fail("a read wrote past the frames asked for");
  for (long i = 0; i < n * Decoder::kChannels; ++i)
    if (!std::isfinite(block[size_t(i)])) fuzz::fail("a sample is not finite");
}

template <typename Open>
int test_one(const uint8_t* data, size_t size, Open open) {
  if (!write_input(data, size)) fuzz::fail("the input could not be written");
  auto reader = FileReader::open(file_path().constData());
  if (!reader) return 0;  // empty
  std::unique_ptr<Decoder> decoder = open(std::move(reader));
  if (!decoder) return 0;
  if (decoder->rate() < 1000 || decoder->rate() > 768000) fuzz::fail("an opened file has no real rate");
  if (decoder->channels() < 1 || decoder->channels() > 64) fuzz::fail("an opened file has no real channel count");
  const int64_t length = decoder->length();
  if (length <= 0) fuzz::fail("an opened file has no frames");
  // Read on to the end, bounded: a broken stream must still end.
  int64_t frames = 0;
  for (int k = 0; k < 2000; ++k) {
    std::vector<float> block(4096 * Decoder::kChannels);
    const long n = decoder->read(block.data(), 4096);
    if (n <= 0) break;
    frames += n;
  }
  for (int64_t at : {int64_t{0}, length / 2, length - 1, length, length + 1000}) {
    decoder->seek(at);
    check_reads(*decoder, 1000);
  }
  if (auto probe = decoder->length_probe()) probe->exact_length();
  return 0;
}

}  // namespace decoder_fuzz
