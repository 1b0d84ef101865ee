#pragma once
// The one interface of every decoder the engine plays through: open, exact length in
// frames, rate and channels, stereo float frames, sample-exact seek. Decoder::open picks
// the decoder by the file's first bytes, never by its name: libmpg123 for MPEG audio,
// libsndfile for WAV, AIFF, FLAC and Ogg Vorbis, FFmpeg for M4A (AAC, ALAC), Ogg Opus and
// whatever the other two refuse (from a module loaded when first needed). Every decoder
// keeps the same rules: gapless trims applied, mono doubled, more than two channels
// downmixed (stereo_mix.h). Not thread-safe: one thread at a time uses a decoder (the UI
// thread opens it, then hands it on).

#include <atomic>
#include <cstdint>
#include <memory>

class Decoder {
 public:
  // A decoder when one of the decoders opens path and decodes its first frames; nullptr
  // otherwise. Reads the start of the file (and what its container needs for the length),
  // never the whole file. The decoder stands at frame 0. Any thread.
  static std::unique_ptr<Decoder> open(const char* path);
  // Whether open(path) would come to the FFmpeg decoder, which is loaded as a module when
  // first needed (ffmpeg_module.h): the first bytes name a format of FFmpeg's, or libmpg123
  // and libsndfile refuse the file. Tries those two as open() does, never FFmpeg. Any thread.
  static bool needs_ffmpeg(const char* path);
  virtual ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  static constexpr int kChannels = 2;  // of every frame read()

  // What finds the exact length of a decoder's file later, on its own reader, while the
  // decoder itself plays on another thread.
  class LengthProbe {
   public:
    virtual ~LengthProbe();
    // The exact length in frames (the estimate when it cannot be found, or when cancel
    // turns true on the way). Any thread.
    virtual int64_t exact_length(const std::atomic<bool>* cancel = nullptr) = 0;
  };
  // nullptr when length() is exact already.
  virtual std::unique_ptr<LengthProbe> length_probe() const { return nullptr; }

  // The rate of the frames the last read() gave (at first, of the first frame). An MPEG
  // stream may change it midway.
  virtual int rate() const = 0;
  // The file's own channels; read() gives stereo regardless.
  virtual int channels() const = 0;
  virtual int bitrate_kbps() const = 0;
  // Length in frames: exact when length_exact(), else an estimate.
  virtual int64_t length() const = 0;
  virtual bool length_exact() const = 0;
  // The next read starts at that frame (clamped to the stream); false on failure.
  virtual bool seek(int64_t frame) = 0;
  // Up to frames stereo frames into out, at rate() as it stands after the call. The
  // frames written, 0 at the end of the stream or where it breaks off for good.
  virtual long read(float* out, long frames) = 0;
  // Short name of the library that decodes ("mpg123", "sndfile", "ffmpeg"), for the log.
  virtual const char* library() const = 0;

 protected:
  Decoder() = default;
};
