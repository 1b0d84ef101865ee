#pragma once
// The audio callback's side of the engine: takes frames from the ring, applies the gain
// (smoothed per sample), the fade-in and a short declick ramp on every stop, pause and
// seek, and counts the file frames played. render() takes no lock, allocates nothing and
// does no I/O.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "audio/chunk_ring.h"

class Renderer {
 public:
  static constexpr size_t kRingChunks = 512;  // 0.68 s at 192 kHz, 2.7 s at 48 kHz
  // The decoder fills the ring only this far ahead, so that the first chunk of a new play
  // or seek always finds room beside the stale ones the callback has yet to drop.
  static constexpr double kFillSeconds = 0.5;
  // The fill mark in chunks at a device rate: 94 at 48 kHz, 375 at 192 kHz.
  static constexpr size_t fill_chunks(int rate) {
    const size_t chunks = (static_cast<size_t>(kFillSeconds * rate) + Chunk::kFrames - 1) / Chunk::kFrames;
    return chunks < kRingChunks - 64 ? chunks : kRingChunks - 64;
  }
  using Ring = ChunkRing<kRingChunks>;
  static constexpr double kGainSmoothingSeconds = 0.005;
  static constexpr double kFadeInSeconds = 2.0;
  // A play's end is told (ended_epoch, ends) once the decoder has pushed it and no more
  // than this is left to play before it, beside twice the frames of the last render:
  // time for the window thread to open and start the next track before the last frame.
  static constexpr double kEndNearSeconds = 0.15;

  // Engine thread, before any render(): the device rate the ramps are timed in.
  void set_device_rate(int rate);

  // Audio thread (the SDL callback, the sound server's output or the silent clock): fills
  // frames stereo float frames.
  void render(float* out, int frames);
  // The same for an output that splices (below): for the frames it writes after its queue,
  // and for those it writes over the queue after cut(). A play, seek, stop or resume still
  // wanted for a splice is never started here, where it would be heard only after the
  // queue, or partway through a splice of an older change: the play in force ramps out and
  // silence follows until its own splice. Once cut() has taken the change found ready,
  // that one starts at the first frame.
  void render_ahead(float* out, int frames);

  // Any thread: silence has been rendered long enough for the output to rest (cork the
  // stream, pause the device): 1.5 s at the device rate. An output that splices also
  // waits for no change to be wanted (splice_wanted(), on its audio thread).
  static constexpr double kIdleSeconds = 1.5;
  bool silent_for_idle(int rate) const {
    return silent_frames.load(std::memory_order_relaxed) >= static_cast<int64_t>(kIdleSeconds * rate);
  }

  // --- for an output that writes ahead and can write over what it queued (audio thread) ---
  // A new play, seek or stop is in force, or a held play resumes, that the frames already
  // written to the device do not have yet.
  bool splice_wanted() const;
  // It can be written now: frames of the play in force (or its end) are in the ring, or no
  // audio comes for it (a stop).
  bool splice_ready(int frames);
  // Drops what played at once, without the declick ramp: the output ramps out the audio
  // it wrote over. The next render_ahead() starts the epoch last found ready.
  void cut();
  // The frame of the last render() at which a play's end was played out; -1 for none.
  int last_end_at() const { return last_end_at_; }
  // The frame of the last render() at which a pause began its ramp-out; -1 for none.
  int last_hold_at() const { return last_hold_at_; }
  // What is wanted for a splice is a held play resuming.
  bool resume_wanted() const;

  // Position of the last epoch that started playing: epoch in the top 24 bits, the file
  // frames played in the low 40.
  static uint64_t pack(uint32_t epoch, int64_t frame) {
    return (uint64_t{epoch & 0xFFFFFFu} << 40) | (static_cast<uint64_t>(frame) & ((uint64_t{1} << 40) - 1));
  }
  static uint32_t packed_epoch(uint64_t packed) { return static_cast<uint32_t>(packed >> 40); }
  static int64_t packed_frame(uint64_t packed) { return static_cast<int64_t>(packed & ((uint64_t{1} << 40) - 1)); }
  static uint32_t short_epoch(uint32_t epoch) { return epoch & 0xFFFFFFu; }

  // --- written by the UI thread, read by the audio thread ---
  std::atomic<uint32_t> epoch{0};     // the play request in force; older chunks are stale
  std::atomic<bool> held{false};      // paused: output silence, keep the frame
  std::atomic<float> gain_left{1.0f}; // linear amplitude, 1 = unity
  std::atomic<float> gain_right{1.0f};
  std::atomic<uint32_t> halt_epoch{0};  // an epoch no audio comes for (a stop); set before it
  // A play whose end has been told and whose last frames play on to that end whatever
  // epoch comes in force meanwhile (the next track, opened and started in time); the first
  // frame of the epoch in force then follows its last frame with no ramp. ~0u: none. Set
  // before the epoch that follows it; a stop, seek or pause sets it back first.
  std::atomic<uint32_t> tail_epoch{~0u};
  // Ends are told early (kEndNearSeconds), for a listener that starts the next track; with
  // none, an end is told when it has been played out.
  std::atomic<bool> tell_early{false};
  // --- written by the audio thread, read by the UI thread ---
  std::atomic<uint64_t> position{0};        // pack(epoch, frames played)
  std::atomic<uint32_t> ended_epoch{~0u};   // the epoch whose end has been told (see kEndNearSeconds)
  std::atomic<int64_t> first_frame_ns{0};   // steady clock when the last epoch's first frame was taken
  // One more for every end played out; waiters are woken (a futex, no lock) at each.
  std::atomic<uint32_t> ends{0};
  std::atomic<int64_t> silent_frames{0};    // frames of silence rendered in a row
  std::atomic<int> ring_underruns{0};       // times a play ran out of frames in the ring
  // --- producer: decoder thread; consumer: audio thread ---
  Ring ring;

 private:
  enum class Mode { Silent, Running, RampOut };
  bool take_frame(float& left, float& right);
  void peek_frame(int offset, float& left, float& right) const;
  // want: the epoch in force, read afresh here.
  void try_start(uint32_t& want, bool hold);
  void mark_end();
  // The end of the play in force is in the ring and near: tell it.
  void tell_end_if_near(int frames);
  // The epoch in force has its first frames in the ring, and they stand in for the padded
  // frames at the end of the play in force.
  bool follower_ready() const;
  // The play in force plays its last frames on over a newer epoch.
  bool in_tail() const { return play_epoch_ != ~0u && tail_epoch.load(std::memory_order_acquire) == play_epoch_; }
  // leave_wanted: a change wanted for a splice is never started here.
  void render_frames(float* out, int frames, bool leave_wanted);
  // One frame through every ramp and state change.
  void render_one(float* out, uint32_t& want, bool hold, bool leave_wanted, float target_left, float target_right);
  // A run of the front chunk at a settled gain; the frames written, 0 when not possible.
  int render_steady(float* out, int frames, float gain_left, float gain_right);

  // --- audio thread only (set_device_rate before it starts) ---
  Mode mode_ = Mode::Silent;
  uint32_t play_epoch_ = ~0u;
  int front_offset_ = 0;  // frames of the front chunk already played
  int peek_offset_ = 0;   // frames looked ahead during a ramp-out
  int64_t played_frame_ = 0;
  uint32_t cut_epoch_ = 0;     // the epoch in force at the last cut()
  uint32_t ready_epoch_ = 0;   // the epoch splice_ready() looked at
  bool hold_silent_ = false;   // silent because held, with the play still there to resume
  int64_t silent_run_ = 0;
  int render_index_ = 0;       // the frame of this render() being made
  int last_end_at_ = -1;
  uint32_t told_epoch_ = ~0u;  // the epoch whose end has been told before it was played out
  bool tail_ended_ = false;    // the tail's last frame has just been played
  int64_t padded_played_ = 0;  // padded frames of the play in force played so far
  int64_t overlap_skip_ = 0;   // overlap frames of the play in force still to drop
  int last_hold_at_ = -1;
  float declick_ = 0.0f;
  bool starved_ = false;       // the ring ran dry while playing: fading the last frame out
  float last_left_ = 0.0f;     // the last frame taken
  float last_right_ = 0.0f;
  float declick_step_ = 1.0f / 240.0f;
  float gain_ramp_frames_ = 240.0f;
  float current_left_ = 1.0f;   // the gain applied to the last frame
  float current_right_ = 1.0f;
  float ramp_target_left_ = 1.0f;  // the volume the present ramp heads for
  float ramp_target_right_ = 1.0f;
  float step_left_ = 1.0f / 240.0f;  // its step per frame
  float step_right_ = 1.0f / 240.0f;
  bool gains_set_ = false;
  int64_t fade_position_ = 0;
  int64_t fade_length_ = 96000;
  int device_rate_ = 48000;
};
