#pragma once
// One libmpg123 decoding handle on one file, giving stereo float PCM frames at the file's
// own rate (mono frames doubled), with gapless trims and sample-exact seeks: the MPEG audio
// decoder behind the decoder interface (decoder.h). Not thread-safe: one thread at a time
// uses a decoder (the UI thread opens it, then hands it on).

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/decoder.h"

class FileReader;

class Mp3Decoder final : public Decoder {
 public:
  // A decoder when path holds a playable MPEG audio stream, that is, when at least one
  // frame decodes; nullptr otherwise. Reads the start of the file (and its last bytes for
  // a tag), never the whole file. The decoder stands at frame 0.
  static std::unique_ptr<Mp3Decoder> open(const char* path);
  // ...on a reader already open.
  static std::unique_ptr<Mp3Decoder> open(std::unique_ptr<FileReader> reader);
  ~Mp3Decoder() override;
  Mp3Decoder(const Mp3Decoder&) = delete;
  Mp3Decoder& operator=(const Mp3Decoder&) = delete;

  // What finds the exact length of this decoder's file later, on its own reader, while
  // the decoder itself plays on another thread.
  class LengthProbe final : public Decoder::LengthProbe {
   public:
    ~LengthProbe() override;
    // Frames from the frame headers of a clean stream, else from libmpg123's scan; the
    // estimate when both fail. Reads the whole file once. Any thread; a cancel that turns
    // true stops the walk over the headers within a thousand frames, and the estimate
    // is returned.
    int64_t exact_length(const std::atomic<bool>* cancel = nullptr) override;

    // What a LAME/Xing header says, for the probe to hold against the frames there are.
    struct Claim {
      int64_t audio_start = -1;  // the first frame after the header frame; -1: no claim
      int64_t frames = 0;        // the header's frame count
      int samples_per_frame = 0;
      int begin_trim = 0;        // what libmpg123 leaves out at the start (LAME delay + 529)
      int end_trim = 0;          // ...and at the end, when the count is true (padding - 529)
    };

   private:
    friend class Mp3Decoder;
    LengthProbe() = default;
    // The length from the frames a walk or a scan found, as libmpg123 plays them with that
    // header: fully trimmed when there are at least as many as it claims, else with the
    // start trimmed only (the end it would trim is never reached).
    int64_t from_frames(int64_t frames) const;
    std::unique_ptr<FileReader> reader_;
    int64_t first_frame_ = -1;
    int64_t estimate_ = 0;
    Claim claim_;
  };
  // The walk of the frame headers, also when a header gives the length: a header may lie
  // (a file cut short, a wrong frame count), and the walk is cheap.
  std::unique_ptr<Decoder::LengthProbe> length_probe() const override;
  // A broken stretch of up to this many bytes in the middle of a file is skipped.
  static constexpr long kResyncLimit = 256 * 1024;
  // The join where a broken stretch was left out is silent for the frames beside it,
  // with ramps this long (a stop's) down before and up after.
  static constexpr int kJoinRampMs = 5;

  // The rate of the frames the last read() gave (at first, of the first frame). A stream
  // may change it midway.
  int rate() const override { return rate_; }
  // The file's own channels (1 or 2) at its first frame; read() gives stereo regardless.
  int channels() const override { return channels_; }
  int bitrate_kbps() const override { return bitrate_kbps_; }
  // Length in frames: exact when length_exact(), else an estimate from the file size.
  int64_t length() const override { return length_; }
  // True when the file carries a LAME/Xing/VBRI header with the frame count (and, in a
  // Xing header, the byte count of the file as it is), or after scan().
  bool length_exact() const override { return exact_; }
  const char* library() const override { return "mpg123"; }
  // Parses every frame header (no decoding) for the exact length; the position is lost,
  // so seek before reading again. Returns length().
  int64_t scan();
  // libmpg123's count of the frames after a full scan; -1 when it fails. The position is
  // lost.
  int64_t scan_frames();
  // The samples libmpg123 counts after scan_frames(), with its trims.
  int64_t scanned_length();

  // The next read starts at that frame (clamped to the stream); false on failure.
  bool seek(int64_t frame) override;
  // Decodes up to frames stereo frames into out, all at rate() as it stands after the
  // call. Returns the frames written, 0 at the end of the stream or where it breaks off
  // for good.
  long read(float* out, long frames) override;

 private:
  struct Handle;
  Mp3Decoder() = default;
  // Ramps the frames of the last read() around each damaged stretch the stream left out.
  void declick(float* out, long frames);

  std::unique_ptr<FileReader> reader_;  // declared before handle_: outlives it
  std::unique_ptr<Handle> handle_;
  int rate_ = 0;
  int next_rate_ = 0;  // the rate from the next read() on, 0 when it stays
  int channels_ = 0;
  int bitrate_kbps_ = 0;
  int64_t length_ = 0;
  bool exact_ = false;
  int64_t first_frame_ = -1;  // offset of the first audio frame when no header frame precedes it
  LengthProbe::Claim claim_;
};
