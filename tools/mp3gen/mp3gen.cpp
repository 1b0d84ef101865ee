/*
 * Synthesizes sine tones, encodes them as MPEG audio or WAV in memory, and derives tagged or
 * damaged variants from such byte streams. tone_pcm is the common source: encode, encode_layer2
 * and wav all take their samples from it, so their outputs can be compared with the same input.
 * The encoders return an empty Bytes when a setting or a library call is refused, so callers must
 * check for that. The functions that tag, cut or alter streams return new buffers and leave their
 * input untouched; write_file is the step that reaches the disk.
 */
#include "mp3gen/mp3gen.h"

#include <lame/lame.h>
#if MP3GEN_TWOLAME
#include <twolame.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>

namespace mp3gen {
namespace {

// Lets each early return in encode release the encoder.
struct LameDeleter {
  void operator()(lame_global_flags* gf) const { lame_close(gf); }
};
using Lame = std::unique_ptr<lame_global_flags, LameDeleter>;

// Lowest byte first, as RIFF wants it: 0x1234 in 2 bytes becomes 34 12.
void put_le(Bytes& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put_be(Bytes& out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put_text(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// One ID3v2.3 frame: id, 4-byte size, 2 flag bytes, body.
void put_id3_frame(Bytes& out, const char* id, const Bytes& body) {
  put_text(out, id);
  // Counts the body without the 10-byte frame header, as a plain big-endian number; only the tag
  // header uses 7-bit bytes. The title's body of 1 + 9 bytes gives 00 00 00 0A.
  put_be(out, static_cast<uint32_t>(body.size()), 4);
  put_be(out, 0, 2);
  out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

std::vector<float> tone_pcm(const Tone& tone) {
  // Rounded to the nearest frame, so 0.5 s at 44100 Hz is 22050 frames.
  const size_t frames = static_cast<size_t>(std::llround(tone.seconds * tone.rate));
  std::vector<float> pcm(frames * static_cast<size_t>(tone.channels));
  const double step = 2.0 * std::numbers::pi * tone.frequency / tone.rate;
  for (size_t i = 0; i < frames; ++i) {
    const float value = static_cast<float>(tone.amplitude * std::sin(step * static_cast<double>(i)));
    // The channels carry identical samples, so a decoder's output can be checked on either one.
    for (int c = 0; c < tone.channels; ++c) pcm[i * tone.channels + c] = value;
  }
  return pcm;
}

// MP3GEN_TWOLAME is used as an expression here, so the build must define it as a number, 0
// included; #if alone would accept it undefined.
bool can_encode(int layer) { return layer == 3 || (layer == 2 && MP3GEN_TWOLAME); }

namespace {

Bytes encode_layer2([[maybe_unused]] const Tone& tone) {
#if MP3GEN_TWOLAME
  struct Closer {
    // twolame_close wants the address of the pointer; the parameter is a local copy that it may
    // change.
    void operator()(twolame_options* options) const { twolame_close(&options); }
  };
  std::unique_ptr<twolame_options, Closer> options(twolame_init());
  if (!options) return {};
  twolame_set_num_channels(options.get(), tone.channels);
  // Plain stereo: joint stereo would code the two equal channels apart by a little.
  twolame_set_mode(options.get(), tone.channels == 1 ? TWOLAME_MONO : TWOLAME_STEREO);
  twolame_set_in_samplerate(options.get(), tone.rate);
  twolame_set_out_samplerate(options.get(), tone.rate);
  // MPEG-1 covers 32000 Hz and up, MPEG-2 the half rates such as 22050 and 24000.
  twolame_set_version(options.get(), tone.rate >= 32000 ? TWOLAME_MPEG1 : TWOLAME_MPEG2);
  twolame_set_bitrate(options.get(), tone.kbps);
  if (twolame_init_params(options.get()) != 0) return {};
  const std::vector<float> pcm = tone_pcm(tone);
  const int frames = static_cast<int>(pcm.size() / tone.channels);
  // Two bytes per frame are enough for Layer II: its highest rate, 384 kbps at 32000 Hz, needs
  // 1.5. The constant leaves room for the flush, which writes behind the bytes already encoded.
  Bytes out(static_cast<size_t>(frames) * 2 + 16384);
  const int written = twolame_encode_buffer_float32_interleaved(options.get(), pcm.data(), frames, out.data(),
                                                                static_cast<int>(out.size()));
  if (written < 0) return {};
  const int flushed = twolame_encode_flush(options.get(), out.data() + written, static_cast<int>(out.size()) - written);
  if (flushed < 0) return {};
  out.resize(static_cast<size_t>(written + flushed));
  return out;
#else
  return {};
#endif
}

}  // namespace

Bytes encode(const Tone& tone) {
  if (tone.channels < 1 || tone.channels > 2 || tone.rate <= 0) return {};
  if (tone.layer == 2) return encode_layer2(tone);
  if (tone.layer != 3) return {};
  Lame gf(lame_init());
  if (!gf) return {};
  // Equal input and output rates keep LAME from resampling, which it may otherwise choose to do at
  // low bit rates. All settings have to be made before lame_init_params, which checks and applies
  // them.
  lame_set_in_samplerate(gf.get(), tone.rate);
  lame_set_out_samplerate(gf.get(), tone.rate);
  lame_set_num_channels(gf.get(), tone.channels);
  lame_set_mode(gf.get(), tone.channels == 1 ? MONO : JOINT_STEREO);
  lame_set_bWriteVbrTag(gf.get(), tone.info_header ? 1 : 0);
  lame_set_quality(gf.get(), 5);
  if (tone.full_band) lame_set_lowpassfreq(gf.get(), -1);
  if (tone.vbr) {
    lame_set_VBR(gf.get(), vbr_default);
    lame_set_VBR_mean_bitrate_kbps(gf.get(), tone.kbps);
    lame_set_VBR_quality(gf.get(), 4.0f);
  } else {
    lame_set_VBR(gf.get(), vbr_off);
    lame_set_brate(gf.get(), tone.kbps);
  }
  if (lame_init_params(gf.get()) < 0) return {};

  const std::vector<float> pcm = tone_pcm(tone);
  const size_t frames = pcm.size() / tone.channels;
  std::vector<float> left(frames), right(frames);
  for (size_t i = 0; i < frames; ++i) {
    left[i] = pcm[i * tone.channels];
    // Picks the last channel: sample 2i + 1 for stereo, and for mono the same sample as left, so
    // both planes are always filled.
    right[i] = pcm[i * tone.channels + tone.channels - 1];
  }

  Bytes out;
  const size_t block = 8192;
  // LAME's worst case for one call, 1.25 bytes per sample plus 7200: 17440 bytes for a full block.
  // The flush below reuses the buffer.
  std::vector<unsigned char> buffer(block * 5 / 4 + 7200);
  for (size_t at = 0; at < frames; at += block) {
    // The last block may be short: 44100 frames make five blocks of 8192 and one of 3140.
    const int n = static_cast<int>(std::min(block, frames - at));
    const int written = lame_encode_buffer_ieee_float(gf.get(), left.data() + at, right.data() + at, n,
                                                      buffer.data(), static_cast<int>(buffer.size()));
    if (written < 0) return {};
    out.insert(out.end(), buffer.begin(), buffer.begin() + written);
  }
  // Pushes out the frames LAME still holds back; without it the end of the tone would be lost. It
  // also has to precede the header, whose totals depend on it.
  const int flushed = lame_encode_flush(gf.get(), buffer.data(), static_cast<int>(buffer.size()));
  if (flushed < 0) return {};
  out.insert(out.end(), buffer.begin(), buffer.begin() + flushed);

  if (tone.info_header) {
    // The encoder left room for the header frame at the start; fill it now that the
    // stream's frame count and padding are known. Frames too small to hold it (8 kHz at
    // 16 kbps) get none: then the encoder left no room either.
    std::vector<unsigned char> tag(8192);
    const size_t size = lame_get_lametag_frame(gf.get(), tag.data(), tag.size());
    // No header means an empty result, even though audio was encoded: the caller asked for exact
    // length data. The next check keeps the copy inside the stream, which it overwrites in place
    // without changing its length.
    if (size == 0) return {};
    if (size > out.size()) return {};
    std::copy(tag.begin(), tag.begin() + static_cast<std::ptrdiff_t>(size), out.begin());
  }
  return out;
}

Bytes id3v2_tag(size_t picture_bytes) {
  Bytes frames;
  // Braces make this one byte of value 0; parentheses would make an empty vector.
  Bytes title{0};  // ISO-8859-1
  put_text(title, "Test tone");
  put_id3_frame(frames, "TIT2", title);
  if (picture_bytes > 0) {
    Bytes apic{0};
    put_text(apic, "image/jpeg");
    // Ends the MIME type string. With the encoding, type and description bytes, the APIC body is
    // 14 bytes longer than the image data.
    apic.push_back(0);
    apic.push_back(3);  // front cover
    apic.push_back(0);  // empty description
    // A JPEG start, then filler that holds no MPEG frame sync.
    const Bytes jpeg_start{0xFF, 0xD8, 0xFF, 0xE0};
    apic.insert(apic.end(), jpeg_start.begin(), jpeg_start.end());
    // The remainder is at most 198, so 0xFF, which starts a frame sync, cannot occur.
    for (size_t i = jpeg_start.size(); i < picture_bytes; ++i) apic.push_back(static_cast<uint8_t>(i % 199));
    put_id3_frame(frames, "APIC", apic);
  }
  Bytes tag;
  put_text(tag, "ID3");
  tag.push_back(3);
  tag.push_back(0);
  tag.push_back(0);
  // Counts the frames without the 10-byte tag header. The title alone gives 10 + 10 = 20, written
  // 00 00 00 14; a size of 200 would be written 00 00 01 48.
  const uint32_t size = static_cast<uint32_t>(frames.size());
  // Sizes in the tag header are "synchsafe": 7 bits per byte.
  for (int shift : {21, 14, 7, 0}) tag.push_back(static_cast<uint8_t>((size >> shift) & 0x7F));
  tag.insert(tag.end(), frames.begin(), frames.end());
  return tag;
}

Bytes id3v1_tag() {
  Bytes tag;
  put_text(tag, "TAG");
  // Cuts or zero-pads text to its fixed width, which ID3v1 readers rely on: 3 + 30 + 30 + 30 + 4 +
  // 30 + 1 makes 128 bytes.
  auto field = [&](const std::string& text, size_t width) {
    for (size_t i = 0; i < width; ++i) tag.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
  };
  field("Test tone", 30);
  field("mp3gen", 30);
  field("", 30);
  field("2026", 4);
  field("", 30);
  tag.push_back(255);
  return tag;
}

Bytes wav(const Tone& tone) {
  const std::vector<float> pcm = tone_pcm(tone);
  const uint32_t data_bytes = static_cast<uint32_t>(pcm.size() * 2);
  Bytes out;
  put_text(out, "RIFF");
  // The RIFF size without its own 8 bytes: 4 for WAVE, 8 + 16 for the fmt chunk and 8 for the data
  // chunk's header make 36.
  put_le(out, 36 + data_bytes, 4);
  put_text(out, "WAVEfmt ");
  put_le(out, 16, 4);
  put_le(out, 1, 2);
  put_le(out, static_cast<uint32_t>(tone.channels), 2);
  put_le(out, static_cast<uint32_t>(tone.rate), 4);
  put_le(out, static_cast<uint32_t>(tone.rate * tone.channels * 2), 4);
  put_le(out, static_cast<uint32_t>(tone.channels * 2), 2);
  put_le(out, 16, 2);
  put_text(out, "data");
  put_le(out, data_bytes, 4);
  // Samples from -1.0 to 1.0 fit 16 bits: 0.5 becomes 16384, and -0.5 becomes -16384, stored as 00
  // C0.
  for (float v : pcm) put_le(out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767.0f))), 2);
  return out;
}

Bytes random_bytes(size_t size, uint32_t seed) {
  Bytes out(size);
  // A xorshift state of 0 would stay 0 for good, so seed 0 is replaced by a fixed nonzero value.
  uint32_t x = seed ? seed : 0x9E3779B9u;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

Bytes with_frame_count(const Bytes& data, double factor) {
  Bytes out = data;
  // Only a header starting in the first 284 bytes is found, so a stream behind a large ID3v2 tag
  // comes back unchanged. The margin of 16 keeps the reads up to j + 11 in bounds.
  for (size_t j = 0; j + 16 < std::min<size_t>(out.size(), 300); ++j) {
    // The four bytes after the name are big-endian flags; bit 0 of the last one says that a frame
    // count follows at j + 8.
    if ((std::memcmp(&out[j], "Xing", 4) != 0 && std::memcmp(&out[j], "Info", 4) != 0) || !(out[j + 7] & 0x01)) continue;
    uint32_t frames = uint32_t(out[j + 8]) << 24 | uint32_t(out[j + 9]) << 16 | uint32_t(out[j + 10]) << 8 | out[j + 11];
    frames = static_cast<uint32_t>(std::lround(frames * factor));
    for (int b = 0; b < 4; ++b) out[j + 8 + size_t(b)] = static_cast<uint8_t>(frames >> (24 - 8 * b));
    break;
  }
  return out;
}

Bytes truncated(const Bytes& data, size_t keep) {
  return Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(keep, data.size())));
}

Bytes broken_after(const Bytes& data, double fraction, uint32_t seed) {
  // fraction must lie between 0 and 1, since data.size() - keep is unsigned. With 1000 bytes and
  // 0.5, 500 are kept and 500 random ones follow, so the length stays the same.
  const size_t keep = static_cast<size_t>(static_cast<double>(data.size()) * fraction);
  return concat(truncated(data, keep), random_bytes(data.size() - keep, seed));
}

Bytes spliced(const Bytes& data, double fraction, const Bytes& insert) {
  // A fraction above 1 is held at the end, which makes the splice an append.
  const size_t at = std::min(data.size(), static_cast<size_t>(static_cast<double>(data.size()) * fraction));
  Bytes out(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(at));
  out.insert(out.end(), insert.begin(), insert.end());
  out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
  return out;
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out(a);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

bool write_file(const std::string& path, const Bytes& data) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return false;
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), file.get()) != data.size()) return false;
  // The deleter drops the result of fclose, so buffered data is flushed here, where an error such
  // as a full disk can still be reported.
  return std::fflush(file.get()) == 0;
}

}  // namespace mp3gen
