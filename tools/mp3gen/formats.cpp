/*
 * Turns tones and WAV files into audio files of eight formats and decodes files back to floats,
 * mostly by running command-line tools found in PATH. encode_file puts a Tone into a temporary
 * WAV, which encode_wav_file hands to the format's tool; MP3 and WAV skip that step.
 * reference_decode goes the other way, probing a file for its layout before capturing raw samples
 * from a decoder. Both directions rest on run_tool, which reports a tool that cannot start and one
 * that fails alike, as false.
 */
#include "mp3gen/formats.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

extern char** environ;

namespace mp3gen {

const char* format_name(Format format) {
  switch (format) {
    case Format::Mp3: return "MP3";
    case Format::Wav: return "WAV";
    case Format::Aiff: return "AIFF";
    case Format::Flac: return "FLAC";
    case Format::Vorbis: return "Ogg Vorbis";
    case Format::Opus: return "Opus";
    case Format::Aac: return "M4A AAC";
    case Format::Alac: return "M4A ALAC";
  }
  return "?";
}

const char* extension(Format format) {
  switch (format) {
    case Format::Mp3: return "mp3";
    case Format::Wav: return "wav";
    case Format::Aiff: return "aiff";
    case Format::Flac: return "flac";
    case Format::Vorbis: return "ogg";
    case Format::Opus: return "opus";
    case Format::Aac:
    case Format::Alac: return "m4a";
  }
  return "";
}

std::vector<Format> every_format() {
  return {Format::Mp3, Format::Wav, Format::Aiff, Format::Flac, Format::Vorbis, Format::Opus, Format::Aac, Format::Alac};
}

// No shell is involved, so spaces and quotes in a path reach the tool unchanged. argv needs at
// least the program name, since args[0] is what gets looked up.
bool run_tool(const std::vector<std::string>& argv, std::string* out) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  if (out && ::pipe(pipe_fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out) {
    // The child runs these actions in the order added, so the write end must become standard
    // output before the original descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its own write end first: while that stayed open, read would never return 0.
  // Reading comes before waitpid because a child that fills the pipe would block, and the wait
  // with it.
  if (out) {
    ::close(pipe_fds[1]);
    if (spawned == 0) {
      char buffer[65536];
      for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
          if (errno == EINTR) continue;
          break;
        }
        // Appends, so text already in out stays, as does output read before a failure.
        out->append(buffer, size_t(n));
      }
    }
    ::close(pipe_fds[0]);
  }
  if (spawned != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// The sample rate in a WAV file's fmt chunk; 0 when there is none.
uint32_t wav_rate(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return 0;
  uint8_t head[12];
  uint32_t rate = 0;
  const auto le32 = [](const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; };
  if (std::fread(head, 1, 12, file) == 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
    uint8_t chunk[16];
    while (std::fread(chunk, 1, 8, file) == 8) {
      const uint32_t size = le32(chunk + 4);
      if (std::memcmp(chunk, "fmt ", 4) == 0) {
        // The rate sits 4 bytes into the chunk's body, after the two-byte format tag and channel
        // count, so 8 bytes are enough.
        if (size >= 16 && std::fread(chunk, 1, 8, file) == 8) rate = le32(chunk + 4);
        break;
      }
      // Chunks are padded to an even length: a size of 5 skips 6 bytes.
      if (std::fseek(file, long(size + (size & 1)), SEEK_CUR) != 0) break;
    }
  }
  std::fclose(file);
  return rate;
}

// An M4A of the WAV by FFmpeg's encoder of that name. The movie's time scale is the
// sample rate: in the default of 1000 the edit list would round the length to whole
// milliseconds, up to 23 frames short at 44.1 kHz.
bool encode_m4a(const std::string& wav_path, const char* codec, const std::string& path) {
  const uint32_t rate = wav_rate(wav_path);
  if (rate == 0) return false;
  std::vector<std::string> args{"ffmpeg", "-y", "-loglevel", "error", "-i", wav_path, "-c:a", codec};
  if (std::strcmp(codec, "aac") == 0) args.insert(args.end(), {"-b:a", "192k"});
  args.insert(args.end(), {"-movie_timescale", std::to_string(rate), "-f", "ipod", path});
  return run_tool(args);
}

}  // namespace

// Each tool has its own argument order. The -y of ffmpeg and -f of flac let them replace an
// existing file; with standard input at /dev/null, no prompt could be answered.
bool encode_wav_file(const std::string& wav_path, Format format, const std::string& path) {
  switch (format) {
    case Format::Wav: return run_tool({"cp", wav_path, path});
    case Format::Aiff: return run_tool({"sox", wav_path, "-t", "aiff", path});
    case Format::Flac: return run_tool({"flac", "-s", "-f", "-o", path, wav_path});
    case Format::Vorbis: return run_tool({"oggenc", "-Q", "-q", "6", "-o", path, wav_path});
    case Format::Opus: return run_tool({"opusenc", "--quiet", "--bitrate", "160", wav_path, path});
    case Format::Aac: return encode_m4a(wav_path, "aac", path);
    case Format::Alac: return encode_m4a(wav_path, "alac", path);
    case Format::Mp3: return run_tool({"lame", "--quiet", "-b", "192", wav_path, path});
  }
  return false;
}

bool encode_file(const Tone& tone, Format format, const std::string& path) {
  if (format == Format::Mp3) return write_file(path, encode(tone));
  if (format == Format::Wav) return write_file(path, wav(tone));
  // Sits beside the target: a.flac uses a.flac.source.wav. A file already of that name is
  // replaced, then removed whether or not the encoder succeeds.
  const std::string wav_path = path + ".source.wav";
  if (!write_file(wav_path, wav(tone))) return false;
  const bool made = encode_wav_file(wav_path, format, path);
  ::unlink(wav_path.c_str());
  return made;
}

// channels[0] sets the frame count, so no other channel may be shorter. No channels at all gives a
// header without samples.
Bytes wav_channels(const std::vector<std::vector<float>>& channels, int rate, uint32_t mask) {
  const size_t count = channels.size();
  const size_t frames = count ? channels[0].size() : 0;
  const uint32_t data_bytes = uint32_t(frames * count * 2);
  Bytes out;
  const auto le = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  const auto text = [&](const char* t) { out.insert(out.end(), t, t + std::strlen(t)); };
  text("RIFF");
  // 60 is what follows this field besides the samples: 4 for WAVE, 8 + 40 for the fmt chunk, 8 for
  // the data chunk's header.
  le(60 + data_bytes, 4);
  text("WAVEfmt ");
  le(40, 4);
  le(0xFFFE, 2);  // WAVE_FORMAT_EXTENSIBLE
  le(uint32_t(count), 2);
  le(uint32_t(rate), 4);
  le(uint32_t(rate * int(count) * 2), 4);
  le(uint32_t(count * 2), 2);
  le(16, 2);
  // The 22 bytes are valid bits (2), speaker mask (4) and GUID (16); with the 16 basic bytes and
  // this 2-byte field they make the 40 above.
  le(22, 2);
  le(16, 2);
  le(mask, 4);
  // The PCM subformat GUID.
  const uint8_t guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  out.insert(out.end(), guid, guid + 16);
  text("data");
  le(data_bytes, 4);
  for (size_t i = 0; i < frames; ++i)
    for (size_t c = 0; c < count; ++c) {
      // 1.0 becomes 32767; 1.5 would become 49151 and is held at 32767 by the clamp below.
      const long v = std::lround(double(channels[c][i]) * 32767.0);
      le(uint16_t(int16_t(std::max(-32768L, std::min(32767L, v)))), 2);
    }
  return out;
}

Pcm reference_decode(const std::string& path, size_t frames) {
  Pcm pcm;
  std::string info;
  if (!run_tool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=sample_rate,channels", "-of",
                 "csv=p=0", path},
                &info))
    return pcm;
  int rate = 0, channels = 0;
  if (std::sscanf(info.c_str(), "%d,%d", &rate, &channels) != 2 || rate <= 0 || channels <= 0) return pcm;
  std::string codec;
  // The result is not checked: if codec stays empty, the test below picks ffmpeg.
  run_tool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
            path},
           &codec);
  std::string raw;
  const bool decoded =
      codec.rfind("vorbis", 0) == 0
          ? run_tool({"sox", path, "-t", "f32", "-e", "floating-point", "-"}, &raw)
          : run_tool({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0", "-f", "f32le", "-c:a", "pcm_f32le", "-"}, &raw);
  if (!decoded) return pcm;
  // With 2 channels, 100 frames keep at most 800 bytes. SIZE_MAX is tested first because
  // multiplying it would overflow.
  raw.resize(std::min(raw.size(), frames == SIZE_MAX ? raw.size() : frames * size_t(channels) * sizeof(float)));
  pcm.rate = rate;
  pcm.channels = channels;
  pcm.samples.resize(raw.size() / sizeof(float));
  std::memcpy(pcm.samples.data(), raw.data(), pcm.samples.size() * sizeof(float));
  return pcm;
}

}  // namespace mp3gen
