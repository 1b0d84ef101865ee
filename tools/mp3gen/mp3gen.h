#pragma once
// Test MP3s of the project: tones encoded with libmp3lame, and the broken files the
// engine must refuse or survive. Everything is built in memory; write_file stores it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mp3gen {

using Bytes = std::vector<uint8_t>;

struct Tone {
  double seconds = 1.0;
  int rate = 44100;        // 8000 .. 48000
  int channels = 2;        // 1 or 2
  int kbps = 128;          // CBR bit rate; the VBR mean when vbr is set
  bool vbr = false;
  // LAME/Xing header frame (exact length and gapless trims); the encoder refuses it for
  // frames too small to hold it (8 kHz at 16 kbps), and encode() then returns nothing.
  bool info_header = true;
  double frequency = 440.0;
  double amplitude = 0.5;  // peak, of full scale 1.0; constant over the whole tone
  // No low-pass filter before encoding: tones up to the Nyquist frequency stay in (the
  // encoder's own filter would take a 10 kHz tone out of a 22.05 kHz file).
  bool full_band = false;
  // 3: Layer III by libmp3lame. 2: Layer II by libtwolame (MPEG-1 and MPEG-2 rates, no
  // header frame, no gapless trims), where the tool was built with it.
  int layer = 3;
};

// Whether encode() can make files of that layer.
bool can_encode(int layer);

// The PCM frames of a tone exactly as the encoder was given them (interleaved floats).
std::vector<float> tone_pcm(const Tone& tone);
// The tone as an MP3 stream; empty when the encoder refuses the settings.
Bytes encode(const Tone& tone);

// An ID3v2.3 tag with a title and, when picture_bytes > 0, an APIC frame of that size.
Bytes id3v2_tag(size_t picture_bytes);
// A 128-byte ID3v1 tag.
Bytes id3v1_tag();
// A 16-bit PCM RIFF/WAVE file of the tone.
Bytes wav(const Tone& tone);
// Bytes from a fixed-seed generator: the same seed gives the same file.
Bytes random_bytes(size_t size, uint32_t seed);
// The first keep bytes of data.
Bytes truncated(const Bytes& data, size_t keep);
// The first fraction of data, then random bytes of the same length as the part cut off.
Bytes broken_after(const Bytes& data, double fraction, uint32_t seed);
// data with insert put in at the byte fraction of the way through (wherever that falls
// in a frame).
Bytes spliced(const Bytes& data, double fraction, const Bytes& insert);
// data with its Xing/Info header's frame count multiplied by factor (a header that lies);
// data as it is when it has no such header.
Bytes with_frame_count(const Bytes& data, double factor);
// a followed by b.
Bytes concat(const Bytes& a, const Bytes& b);

// Writes data to path (replacing it); false on any failure.
bool write_file(const std::string& path, const Bytes& data);

}  // namespace mp3gen
