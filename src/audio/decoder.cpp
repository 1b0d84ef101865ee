#include "audio/decoder.h"

#include <cstdio>
#include <cstring>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "audio/ffmpeg_module.h"
#include "audio/file_reader.h"
#include "audio/mp3_decoder.h"
#include "audio/sndfile_decoder.h"

namespace {

enum class Kind {
  Mpeg,     // MPEG audio frames (after any ID3v2 tag)
  Sndfile,  // RIFF/RF64/Wave64 WAVE, AIFF, FLAC, Ogg, Sun/NeXT, CAF
  Ffmpeg,   // MP4/M4A, ADTS AAC, Matroska/WebM
  Unknown,
};

// What the first bytes say the file is (never its name).
Kind kind_of(FileReader& reader) {
  uint8_t head[12] = {};
  reader.seek(0, SEEK_SET);
  long n = reader.read(head, sizeof head);
  int64_t at = 0;
  if (n >= 10 && std::memcmp(head, "ID3", 3) == 0) {
    // An ID3v2 tag is put before MPEG audio, and sometimes before FLAC or ADTS.
    at = 10 + ((int64_t{head[6]} & 0x7F) << 21 | (int64_t{head[7]} & 0x7F) << 14 | (int64_t{head[8]} & 0x7F) << 7 |
               (int64_t{head[9]} & 0x7F));
    if (head[5] & 0x10) at += 10;
    reader.seek(at, SEEK_SET);
    std::memset(head, 0, sizeof head);
    n = reader.read(head, sizeof head);
    reader.seek(0, SEEK_SET);
    if (n >= 4 && std::memcmp(head, "fLaC", 4) == 0) return Kind::Sndfile;
    if (n >= 2 && head[0] == 0xFF && (head[1] & 0xF6) == 0xF0) return Kind::Ffmpeg;  // ADTS
    return Kind::Mpeg;  // libmpg123 looks past the tag for the first frame itself
  }
  reader.seek(0, SEEK_SET);
  if (n < 4) return Kind::Unknown;
  const auto is = [&](int offset, const char* magic) {
    return n >= offset + 4 && std::memcmp(head + offset, magic, 4) == 0;
  };
  if ((is(0, "RIFF") || is(0, "RIFX") || is(0, "RF64")) && is(8, "WAVE")) return Kind::Sndfile;
  if (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC"))) return Kind::Sndfile;
  // Ogg Opus: FFmpeg's decoder is twice as fast as libsndfile's way through libopus.
  if (is(0, "OggS")) {
    uint8_t page[36] = {};
    reader.seek(0, SEEK_SET);
    const bool opus = reader.read(page, sizeof page) == 36 && std::memcmp(page + 28, "OpusHead", 8) == 0;
    reader.seek(0, SEEK_SET);
    return opus ? Kind::Ffmpeg : Kind::Sndfile;
  }
  if (is(0, "fLaC") || is(0, "riff") || is(0, ".snd") || is(0, "caff")) return Kind::Sndfile;
  if (is(4, "ftyp") || is(4, "moov") || is(4, "mdat")) return Kind::Ffmpeg;
  if (head[0] == 0x1A && head[1] == 0x45 && head[2] == 0xDF && head[3] == 0xA3) return Kind::Ffmpeg;  // Matroska
  if (head[0] == 0xFF && (head[1] & 0xE0) == 0xE0) {
    // A frame sync: layer bits 00 are ADTS AAC, anything else MPEG audio.
    return (head[1] & 0x06) == 0 ? Kind::Ffmpeg : Kind::Mpeg;
  }
  return Kind::Unknown;
}

// Every open allocates the decoder's tables and buffers (an M4A's index of its packets is
// some hundred KiB) and frees the last file's, often on another thread. glibc would map
// each of the larger blocks afresh, page faults and all, and give the top of its heap back
// at every free, only to fault it in again at the next open: it keeps them instead. And
// every thread allocates from the one arena, so that a file opened first on one thread
// (the warmup's, the length thread's) leaves its freed blocks, faulted in, for the open on
// another (a GO on the window's thread), instead of in an arena of the thread's own. Set
// before main, before any thread has taken an arena; the program's threads allocate little
// and seldom at once (the audio thread never), and the small blocks come from each
// thread's own cache without the arena's lock.
#ifdef __GLIBC__
[[maybe_unused]] const bool kHeapSet = [] {
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  mallopt(M_ARENA_MAX, 1);
  return true;
}();
#endif

// Decoder::open, with ffmpeg_open(reader, sure) for the FFmpeg decoder.
template <typename Ffmpeg>
std::unique_ptr<Decoder> open_with(const char* path, Ffmpeg&& ffmpeg_open) {
  auto reader = FileReader::open(path);
  if (!reader) return nullptr;
  // Each decoder that may hold the file tries it in turn, on a reader of its own; FFmpeg
  // comes last, for what the others refuse.
  const auto mpeg = [&] { return std::unique_ptr<Decoder>(Mp3Decoder::open(reader->another())); };
  const auto sndfile = [&] { return sndfile_decoder::open(reader->another()); };
  const auto ffmpeg = [&](bool sure) { return ffmpeg_open(reader->another(), sure); };
  std::unique_ptr<Decoder> decoder;
  switch (kind_of(*reader)) {
    case Kind::Mpeg:
      if (!(decoder = mpeg())) decoder = ffmpeg(false);
      break;
    case Kind::Sndfile:
      if (!(decoder = sndfile())) decoder = ffmpeg(true);
      break;
    case Kind::Ffmpeg:
      decoder = ffmpeg(true);
      break;
    case Kind::Unknown:
      // MPEG audio after junk is found by libmpg123's own search for a frame, as before.
      if (!(decoder = mpeg()) && !(decoder = sndfile())) decoder = ffmpeg(false);
      break;
  }
  return decoder;
}

}  // namespace

std::unique_ptr<Decoder> Decoder::open(const char* path) {
  return open_with(path, [](std::unique_ptr<FileReader> reader, bool sure) {
    return FfmpegModule::program().open(std::move(reader), sure);
  });
}

bool Decoder::needs_ffmpeg(const char* path) {
  bool asked = false;
  open_with(path, [&](std::unique_ptr<FileReader>, bool) {
    asked = true;
    return std::unique_ptr<Decoder>();
  });
  return asked;
}
