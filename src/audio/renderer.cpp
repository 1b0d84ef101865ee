#include "audio/renderer.h"

#include <algorithm>
#include <cmath>

namespace {

// One step of at most step from value towards target.
float approach(float value, float target, float step) {
  if (value < target) return std::min(target, value + step);
  if (value > target) return std::max(target, value - step);
  return value;
}

}  // namespace

void Renderer::set_device_rate(int rate) {
  const float frames = static_cast<float>(kGainSmoothingSeconds * rate);
  declick_step_ = 1.0f / std::max(1.0f, frames);
  gain_ramp_frames_ = std::max(1.0f, frames);
  fade_length_ = static_cast<int64_t>(kFadeInSeconds * rate);
  fade_position_ = fade_length_;
  device_rate_ = rate;
}

bool Renderer::take_frame(float& left, float& right) {
  while (ring.available() > 0) {
    const Chunk& chunk = ring.peek(0);
    // A chunk of the play in force that this one has not caught up with yet belongs to the
    // next start, not to the bin: the next frame ramps this play out and starts that one.
    if (chunk.epoch != play_epoch_ && chunk.epoch == epoch.load(std::memory_order_acquire)) return false;
    if (chunk.epoch != play_epoch_ || front_offset_ >= chunk.frames) {
      if (chunk.epoch == play_epoch_ && chunk.end) {
        tail_ended_ = in_tail();
        mark_end();
        mode_ = Mode::Silent;
        ring.pop();
        front_offset_ = 0;
        return false;
      }
      ring.pop();
      front_offset_ = 0;
      continue;
    }
    if (chunk.overlap && overlap_skip_ > 0) {
      // Frames that stand in for padded ones: those already played, or all of them when
      // this play did not follow a tail.
      const int64_t skip = std::min<int64_t>(overlap_skip_, chunk.frames - front_offset_);
      front_offset_ += static_cast<int>(skip);
      overlap_skip_ -= skip;
      continue;
    }
    if (chunk.padded && in_tail() && follower_ready()) {
      // The follower's own frames replace the rest of the tail: it continues from here.
      tail_ended_ = true;
      mark_end();
      mode_ = Mode::Silent;
      return false;
    }
    if (chunk.padded) ++padded_played_;
    left = chunk.data[front_offset_ * 2];
    right = chunk.data[front_offset_ * 2 + 1];
    ++front_offset_;
    played_frame_ = chunk.overlap ? chunk.file_frame
                                  : chunk.file_frame + int64_t{front_offset_} * chunk.file_rate / chunk.device_rate;
    if (front_offset_ >= chunk.frames) {
      ring.pop();
      front_offset_ = 0;
    }
    return true;
  }
  return false;  // underrun: the decoder is late
}

bool Renderer::follower_ready() const {
  const uint32_t want = epoch.load(std::memory_order_acquire);
  if (want == play_epoch_) return false;
  const size_t available = ring.available();
  for (size_t i = 0; i < available; ++i) {
    const Chunk& chunk = ring.peek(i);
    if (chunk.epoch == want) return chunk.overlap;
  }
  return false;
}

void Renderer::peek_frame(int offset, float& left, float& right) const {
  left = right = 0.0f;
  int at = front_offset_ + offset;
  const size_t available = ring.available();
  for (size_t i = 0; i < available; ++i) {
    const Chunk& chunk = ring.peek(i);
    if (chunk.epoch != play_epoch_ || chunk.end) return;
    if (at < chunk.frames) {
      left = chunk.data[at * 2];
      right = chunk.data[at * 2 + 1];
      return;
    }
    at -= chunk.frames;
  }
}

void Renderer::try_start(uint32_t& want, bool hold) {
  // The epoch is read after the ring shows a chunk: every chunk the decoder has pushed
  // belongs to an epoch already published, so only older ones are dropped here, never the
  // first chunks of a play that began after this callback read the epoch.
  while (ring.available() > 0) {
    want = epoch.load(std::memory_order_acquire);
    if (ring.peek(0).epoch == want) break;
    ring.pop();
    front_offset_ = 0;
  }
  if (hold || ring.available() == 0) return;
  const Chunk& front = ring.peek(0);
  if (play_epoch_ != want) {
    play_epoch_ = want;
    front_offset_ = 0;
    played_frame_ = front.file_frame;
    // Its overlap frames are dropped, unless it follows a tail (render_one says how many).
    overlap_skip_ = INT64_MAX;
    padded_played_ = 0;
    // A play sets the fade-in afresh; a seek leaves one under way running on.
    if (front.starts_play) fade_position_ = front.fade_in ? 0 : fade_length_;
    first_frame_ns.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch()).count(),
                         std::memory_order_release);
  }
  if (front.end && front.epoch == play_epoch_ && front.frames == 0) {
    ring.pop();
    mark_end();
    return;
  }
  mode_ = Mode::Running;
  hold_silent_ = false;
  starved_ = false;
}

void Renderer::mark_end() {
  last_end_at_ = render_index_;
  if (told_epoch_ == play_epoch_) return;  // told already, while its last frames were queued
  ended_epoch.store(play_epoch_, std::memory_order_release);
  ends.fetch_add(1, std::memory_order_release);
  ends.notify_all();
}

void Renderer::tell_end_if_near(int frames) {
  if (mode_ != Mode::Running || told_epoch_ == play_epoch_ || !tell_early.load(std::memory_order_relaxed)) return;
  const size_t available = ring.available();
  if (available == 0) return;
  const Chunk& last = ring.peek(available - 1);
  if (!last.end || last.epoch != play_epoch_) return;
  int64_t left = -front_offset_;
  for (size_t i = 0; i + 1 < available; ++i) {
    const Chunk& chunk = ring.peek(i);
    if (chunk.epoch == play_epoch_) left += chunk.frames;
  }
  if (left > static_cast<int64_t>(kEndNearSeconds * device_rate_) + 2 * int64_t{frames}) return;
  told_epoch_ = play_epoch_;
  ended_epoch.store(play_epoch_, std::memory_order_release);
  ends.fetch_add(1, std::memory_order_release);
  ends.notify_all();
}

bool Renderer::splice_wanted() const {
  // The last frames of a told end play on after the queue; what comes next follows them.
  if (mode_ == Mode::Running && in_tail()) return false;
  const uint32_t want = epoch.load(std::memory_order_acquire);
  if (want != play_epoch_ && want != cut_epoch_) return true;
  // A resume, also of a seek made while held (cut to, not started yet).
  return hold_silent_ && mode_ == Mode::Silent && (want == play_epoch_ || want == cut_epoch_) &&
         !held.load(std::memory_order_acquire);
}

bool Renderer::resume_wanted() const {
  const uint32_t want = epoch.load(std::memory_order_acquire);
  return hold_silent_ && mode_ == Mode::Silent && (want == play_epoch_ || want == cut_epoch_) &&
         !held.load(std::memory_order_acquire);
}

bool Renderer::splice_ready(int frames) {
  const uint32_t want = epoch.load(std::memory_order_acquire);
  ready_epoch_ = want;
  if (halt_epoch.load(std::memory_order_acquire) == want) return true;
  int ready = want == play_epoch_ ? -front_offset_ : 0;
  const size_t available = ring.available();
  for (size_t i = 0; i < available; ++i) {
    const Chunk& chunk = ring.peek(i);
    if (chunk.epoch != want) continue;
    if (chunk.end) return true;
    ready += chunk.frames;
    if (ready >= frames) return true;
  }
  return false;
}

void Renderer::cut() {
  // The epoch found ready, not a newer one: that one is spliced in on its own when ready.
  const uint32_t want = ready_epoch_;
  // Held now (a seek while paused): its resume is spliced in as well.
  hold_silent_ = held.load(std::memory_order_acquire);
  if (want == play_epoch_) return;  // a resume: nothing to drop
  cut_epoch_ = want;
  mode_ = Mode::Silent;
  declick_ = 0.0f;
  peek_offset_ = 0;
}

void Renderer::render_one(float* out, uint32_t& want, bool hold, bool leave_wanted, float target_left,
                          float target_right) {
  float left = 0.0f, right = 0.0f;
  if (mode_ == Mode::Running && (hold || want != play_epoch_) && !(want != play_epoch_ && !hold && in_tail())) {
    mode_ = Mode::RampOut;
    peek_offset_ = 0;
    if (hold && want == play_epoch_) last_hold_at_ = render_index_;
  }
  if (mode_ == Mode::Silent && !(leave_wanted && splice_wanted())) try_start(want, hold);
  float envelope = 0.0f;
  if (mode_ == Mode::Running) {
    bool taken = take_frame(left, right);
    if (!taken && tail_ended_) {
      // The tail's last frame is played: the epoch in force follows at once, at full level,
      // when its first chunk is there; otherwise it starts as any play does, from silence.
      tail_ended_ = false;
      const int64_t replaced = padded_played_;
      try_start(want, hold);
      if (mode_ == Mode::Running && play_epoch_ == want) {
        overlap_skip_ = replaced;  // the frames it stands in for that were played
        taken = take_frame(left, right);
      }
      if (!taken) {
        mode_ = Mode::Silent;
        declick_ = 0.0f;
      }
    }
    if (taken) {
      // Frames again after a gap: they rise from silence as a start does.
      if (starved_) declick_ = 0.0f;
      starved_ = false;
      last_left_ = left;
      last_right_ = right;
      declick_ = std::min(1.0f, declick_ + declick_step_);
      envelope = declick_;
      if (fade_position_ < fade_length_) {
        envelope *= static_cast<float>(fade_position_) / static_cast<float>(fade_length_);
        ++fade_position_;
      }
    } else if (mode_ == Mode::Running) {
      // The ring ran dry (the decoder is late), or the next play's chunk is next: the last
      // frame fades out over the declick ramp instead of stopping dead.
      if (!starved_ && want == play_epoch_ && !(ring.available() > 0)) ring_underruns.fetch_add(1, std::memory_order_relaxed);
      starved_ = true;
      left = last_left_;
      right = last_right_;
      declick_ = std::max(0.0f, declick_ - declick_step_);
      envelope = declick_;
      if (fade_position_ < fade_length_)
        envelope *= static_cast<float>(fade_position_) / static_cast<float>(fade_length_);
    }
  } else if (mode_ == Mode::RampOut) {
    // Fade the frames ahead to silence without taking them: a pause resumes from the
    // very frame it held.
    peek_frame(peek_offset_++, left, right);
    declick_ = std::max(0.0f, declick_ - declick_step_);
    envelope = declick_;
    if (fade_position_ < fade_length_)
      envelope *= static_cast<float>(fade_position_) / static_cast<float>(fade_length_);
    if (declick_ <= 0.0f) {
      mode_ = Mode::Silent;
      hold_silent_ = hold && want == play_epoch_;
    }
  } else {
    declick_ = 0.0f;
  }
  if (mode_ == Mode::Silent) ++silent_run_;
  else silent_run_ = 0;
  current_left_ = approach(current_left_, target_left, step_left_);
  current_right_ = approach(current_right_, target_right, step_right_);
  out[0] = std::clamp(left * current_left_ * envelope, -1.0f, 1.0f);
  out[1] = std::clamp(right * current_right_ * envelope, -1.0f, 1.0f);
}

int Renderer::render_steady(float* out, int frames, float gain_l, float gain_r) {
  if (ring.available() == 0) return 0;
  const Chunk& chunk = ring.peek(0);
  if (chunk.epoch != play_epoch_ || chunk.end || chunk.padded || chunk.overlap || front_offset_ >= chunk.frames) return 0;
  const int n = std::min(frames, chunk.frames - front_offset_);
  const float* in = chunk.data + 2 * front_offset_;
  for (int k = 0; k < n; ++k) {
    out[2 * k] = std::clamp(in[2 * k] * gain_l, -1.0f, 1.0f);
    out[2 * k + 1] = std::clamp(in[2 * k + 1] * gain_r, -1.0f, 1.0f);
  }
  front_offset_ += n;
  played_frame_ = chunk.file_frame + int64_t{front_offset_} * chunk.file_rate / chunk.device_rate;
  if (front_offset_ >= chunk.frames) {
    ring.pop();
    front_offset_ = 0;
  }
  return n;
}

void Renderer::render(float* out, int frames) { render_frames(out, frames, false); }

void Renderer::render_ahead(float* out, int frames) { render_frames(out, frames, true); }


void Renderer::render_frames(float* out, int frames, bool leave_wanted) {
  uint32_t want = epoch.load(std::memory_order_acquire);
  const bool hold = held.load(std::memory_order_acquire);
  const float target_left = gain_left.load(std::memory_order_relaxed);
  const float target_right = gain_right.load(std::memory_order_relaxed);
  if (!gains_set_) {
    current_left_ = ramp_target_left_ = target_left;
    current_right_ = ramp_target_right_ = target_right;
    gains_set_ = true;
  }
  // A new volume: ramp from the present gain to it in equal steps over 5 ms.
  if (target_left != ramp_target_left_) {
    ramp_target_left_ = target_left;
    step_left_ = std::max(std::fabs(target_left - current_left_) / gain_ramp_frames_, 1e-7f);
  }
  if (target_right != ramp_target_right_) {
    ramp_target_right_ = target_right;
    step_right_ = std::max(std::fabs(target_right - current_right_) / gain_ramp_frames_, 1e-7f);
  }
  last_end_at_ = -1;
  last_hold_at_ = -1;
  if (want == play_epoch_ && !hold) tell_end_if_near(frames);
  for (int i = 0; i < frames;) {
    render_index_ = i;
    // Read again for every run: a play may begin while this callback runs.
    want = epoch.load(std::memory_order_acquire);
    // Steady playing (no ramp of any kind under way) copies whole runs of a chunk.
    if (mode_ == Mode::Running && !hold && want == play_epoch_ && declick_ >= 1.0f &&
        fade_position_ >= fade_length_ && current_left_ == target_left && current_right_ == target_right) {
      const int n = render_steady(out + 2 * i, frames - i, current_left_, current_right_);
      if (n > 0) {
        i += n;
        silent_run_ = 0;
        continue;
      }
    }
    render_one(out + 2 * i, want, hold, leave_wanted, target_left, target_right);
    ++i;
  }
  if (play_epoch_ != ~0u) position.store(pack(play_epoch_, played_frame_), std::memory_order_release);
  silent_frames.store(silent_run_, std::memory_order_relaxed);
}
