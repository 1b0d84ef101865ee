#pragma once
// What one play or seek sends to the device: the decoder's stereo float frames, converted
// from the file's rate to the device's by a fresh Resampler, in pieces that each say which
// file frame they start at. Positions are counted in file frames from the decoder's own
// count, so they never drift from the file, and the last piece of the stream ends exactly
// on its last file frame. When the file's rate changes midway (joined files), the old
// resampler is flushed and one for the new rate takes over from the very next frame.
// Not thread-safe: the decoder thread owns it.

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/decoder.h"
#include "audio/resampler.h"

class PlayStream {
 public:
  static constexpr int kChannels = 2;

  // A run of device frames, all from one stretch at one file rate.
  struct Piece {
    int frames = 0;          // 0: the stream has ended
    int64_t file_frame = 0;  // the file frame the first one comes from (the end: the last frame + 1)
    int file_rate = 0;       // file frames per second of this piece; a frame of it lasts
                             // file_rate / device_rate file frames
  };

  PlayStream();
  ~PlayStream();
  PlayStream(const PlayStream&) = delete;
  PlayStream& operator=(const PlayStream&) = delete;

  void set_decoder(std::unique_ptr<Decoder> decoder);
  Decoder* decoder() const { return decoder_.get(); }

  // Starts over at file frame `frame` (a play or a seek), for a device at device_rate:
  // nothing of the last play is kept. False with no decoder.
  bool start(int64_t frame, int device_rate);
  // Up to max_frames device frames into out (interleaved stereo). Decodes as far as needed.
  Piece read(float* out, int max_frames);
  int device_rate() const { return device_rate_; }

 private:
  // Takes the next stretch of the file into staged_, or sets ended_.
  void advance();
  // Begins a stretch at rate `rate` from the file frame where the last one ended.
  void begin_stretch(int rate);

  std::unique_ptr<Decoder> decoder_;
  std::unique_ptr<Resampler> resampler_;
  int device_rate_ = 0;
  std::vector<float> pcm_;     // decoder output
  long pcm_frames_ = 0;        // frames in pcm_ waiting for the next stretch
  std::vector<float> staged_;  // resampled, not yet handed out
  size_t staged_at_ = 0;       // frames of staged_ already handed out
  bool staged_last_ = false;   // staged_ ends the stretch
  // The stretch being played: one file rate from file frame stretch_start_ on.
  int stretch_rate_ = 0;
  int64_t stretch_start_ = 0;
  int64_t stretch_in_ = 0;     // file frames taken into it
  int64_t stretch_out_ = 0;    // device frames handed out of it
  bool flushing_ = false;      // the stretch has all its input: drain the resampler
  bool at_eof_ = false;        // the decoder gave its last frame
  bool ended_ = false;
};
