#pragma once
// Test files of every format the engine plays, made by the public tools (flac, oggenc,
// opusenc, sox, ffmpeg) from the project's own tones, and the reference decode that the
// engine's output is held against (ffmpeg, whose trims are the formats' own).

#include <string>
#include <vector>

#include "mp3gen/mp3gen.h"

namespace mp3gen {

enum class Format { Mp3, Wav, Aiff, Flac, Vorbis, Opus, Aac, Alac };

// The name of the format ("FLAC") and the usual file name extension ("flac").
const char* format_name(Format format);
const char* extension(Format format);
// Every format, MP3 first.
std::vector<Format> every_format();

// Writes the tone as a file of that format to path (MP3 and WAV made here, the others by
// the public encoder, from a 16-bit WAV of the tone); false when that fails.
bool encode_file(const Tone& tone, Format format, const std::string& path);
// A file of the format from a WAV file already made (what encode_file does after the WAV).
bool encode_wav_file(const std::string& wav_path, Format format, const std::string& path);

// A 16-bit WAVE_FORMAT_EXTENSIBLE file of any channel count: channels[c] holds the samples
// of channel c (all of one length), mask the speaker positions (0x3F: 5.1).
Bytes wav_channels(const std::vector<std::vector<float>>& channels, int rate, uint32_t mask);

// The file as FFmpeg decodes it: interleaved floats in the file's own channels and rate.
struct Pcm {
  int rate = 0;
  int channels = 0;
  std::vector<float> samples;
  size_t frames() const { return channels ? samples.size() / size_t(channels) : 0; }
};
// Empty (rate 0) when ffmpeg is missing or refuses the file. Ogg Vorbis is decoded by sox
// (libvorbisfile): FFmpeg 5's Vorbis decoder drops the first 128 frames of a mono file.
// FFmpeg 5 keeps an M4A's padding after its edit list: frames at most cuts it there.
Pcm reference_decode(const std::string& path, size_t frames = SIZE_MAX);

// Runs a program (looked up in PATH) with these arguments, its output into out when one is
// given (else discarded); true when it exits with 0.
bool run_tool(const std::vector<std::string>& argv, std::string* out = nullptr);

}  // namespace mp3gen
