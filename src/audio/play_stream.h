#pragma once
// What one play or seek sends to the device: the decoder's stereo float frames, converted
// from the file's rate to the device's by a fresh Resampler, in pieces that each say which
// file frame they start at. Positions are counted in file frames from the decoder's own
// count, so they never drift from the file, and the last piece of the stream ends exactly
// on its last file frame. When the file's rate changes midway (joined files), the old
// resampler is flushed and one for the new rate takes over from the very next frame.
//
// A stream that follows the one before with no gap (the automatic advance, same file rate)
// is resampled as if the two files were one: its resampler is first fed the last frames
// of the file before, from a frame where the input and output grids meet, so its output
// continues that stream's output grid. Its first pieces (`overlap`) stand in for the
// frames the filter made past the end of the stream before (`padded`, what the flush gave
// from zeros), which a renderer may play in their place.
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
    bool padded = false;     // the stream's last frames, which the filter made past its end
    bool overlap = false;    // frames before file frame 0 that stand in for the padded frames
                             // of the stream before (file_frame is 0)
  };

  PlayStream();
  ~PlayStream();
  PlayStream(const PlayStream&) = delete;
  PlayStream& operator=(const PlayStream&) = delete;

  void set_decoder(std::unique_ptr<Decoder> decoder);
  Decoder* decoder() const { return decoder_.get(); }

  // Starts over at file frame `frame` (a play or a seek), for a device at device_rate:
  // nothing of the last play is kept. follow: a play from frame 0 that is heard right after
  // the last stream's end; when that stream played out to its end at this file rate, the
  // resampler continues it (above). False with no decoder.
  bool start(int64_t frame, int device_rate, bool follow = false);
  // Up to max_frames device frames into out (interleaved stereo). Decodes as far as needed.
  Piece read(float* out, int max_frames);
  int device_rate() const { return device_rate_; }

 private:
  // Takes the next stretch of the file into staged_, or sets ended_.
  void advance();
  // Begins a stretch at rate `rate` from the file frame where the last one ended.
  void begin_stretch(int rate);
  // The end of the last stream, when it played out to the end of its file.
  struct Ending {
    bool valid = false;
    int rate = 0;            // its file rate
    int device_rate = 0;
    int64_t in = 0;          // file frames of its last stretch
    int64_t out = 0;         // device frames of its last stretch
    int64_t padded = 0;      // of those, the last ones the flush gave
  };
  // Feeds the resampler the last frames of the stream that ended (recent holds them) so
  // that this stream's output continues its grid; nothing when too few frames are there.
  void prime(const Ending& ending, const std::vector<float>& recent);
  // Keeps the last kRecentFrames file frames of the stretch.
  void remember(const float* frames, size_t count);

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
  bool padding_ = false;       // staged_ holds what the flush gave at the stream's end
  int64_t padded_frames_ = 0;  // ...that many frames
  int64_t drop_ = 0;           // device frames of the priming still to drop
  int64_t overlap_ = 0;        // device frames still to hand out as overlap
  // The last file frames of the stretch (interleaved), enough to prime a follower.
  static constexpr size_t kRecentFrames = 16384;
  std::vector<float> recent_;
  Ending ending_;
};
