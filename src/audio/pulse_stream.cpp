#include "audio/pulse_stream.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <sched.h>

#include <algorithm>
#include <cstring>

#include "audio/pulse_connection.h"
#include "audio/renderer.h"

namespace {

constexpr int kFrameBytes = 2 * sizeof(float);
// Past the estimated read index and the sink's buffer, where a change over sounding audio
// is written at least; past the server's read point, where one over silence is.
constexpr double kSpliceLeadSeconds = 0.005;
constexpr double kQuietLeadSeconds = 0.001;
// How long a new play may take to put its first frames in the ring before the splice is
// written anyway; the queue running low ends the wait sooner.
constexpr auto kSpliceWait = std::chrono::milliseconds(40);

}  // namespace

PulseStream::PulseStream(PulseConnection& connection, Renderer& renderer)
    : connection_(connection), renderer_(renderer) {}

PulseStream::~PulseStream() { close(false); }

bool PulseStream::lost() const { return lost_.load(std::memory_order_acquire) || connection_.lost(); }

void PulseStream::poke() {
  {
    std::lock_guard lock(mutex_);
    requested_ = true;
  }
  cv_.notify_one();
}

void PulseStream::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  cv_.notify_one();
}

void PulseStream::stream_state_cb(pa_stream*, void* self) {
  auto* out = static_cast<PulseStream*>(self);
  out->poke();
  pa_threaded_mainloop_signal(out->connection_.loop(), 0);
}

// The server asks for more: an ordinary top-up is rendered and written here, on the main
// loop's thread, without waking the writer. A splice, a corked stream or audio carried over
// from the previous stream is the writer's.
void PulseStream::stream_write_cb(pa_stream*, size_t, void* self) {
  auto* out = static_cast<PulseStream*>(self);
  out->last_request_ = std::chrono::steady_clock::now();
  if (!out->serve_request()) out->poke();
}

bool PulseStream::serve_request() {
  if (!writer_running_ || corked_ || splice_pending_ || !carry_.empty() || renderer_.splice_wanted()) return false;
  if (pa_stream_get_state(stream_) != PA_STREAM_READY) return false;
  fill();
  // The writer corks the stream once the silence has gone on long enough.
  return !idle_due();
}

bool PulseStream::idle_due() const {
  return renderer_.silent_for_idle(rate_) && !renderer_.splice_wanted();
}

void PulseStream::stream_underflow_cb(pa_stream*, void* self) {
  static_cast<PulseStream*>(self)->underruns_.fetch_add(1, std::memory_order_relaxed);
}

void PulseStream::success_cb(pa_stream*, int, void* self) {
  pa_threaded_mainloop_signal(static_cast<PulseStream*>(self)->connection_.loop(), 0);
}

bool PulseStream::stream_good() const {
  if (!stream_) return false;
  const pa_stream_state_t state = pa_stream_get_state(stream_);
  return state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED;
}

std::string PulseStream::sink() {
  PulseLock lock(connection_.loop());
  if (!stream_good() || pa_stream_get_state(stream_) != PA_STREAM_READY) return {};
  const char* name = pa_stream_get_device_name(stream_);
  return name ? name : "";
}

bool PulseStream::open(const std::string& sink, int rate, const std::vector<float>& carry, bool stay) {
  rate_ = rate;
  {
    PulseLock lock(connection_.loop());
    if (!connection_.good()) return false;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(rate), 2};
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
    stream_ = pa_stream_new_with_proplist(connection_.context(), "Playback", &spec, nullptr, props);
    pa_proplist_free(props);
    if (!stream_) return false;
    pa_stream_set_state_callback(stream_, stream_state_cb, this);
    pa_stream_set_write_callback(stream_, stream_write_cb, this);
    pa_stream_set_underflow_callback(stream_, stream_underflow_cb, this);
    // A server that fails or goes wakes the writer, which then ends.
    connection_.set_listener([this] { poke(); });
    const auto bytes = [&](double seconds) { return static_cast<uint32_t>(seconds * rate) * kFrameBytes; };
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = bytes(kBufferSeconds);
    attr.prebuf = bytes(0.004);
    attr.minreq = bytes(kRequestSeconds);
    attr.fragsize = static_cast<uint32_t>(-1);
    if (pa_stream_connect_playback(stream_, sink.empty() ? nullptr : sink.c_str(), &attr,
                                   stay ? PA_STREAM_DONT_MOVE : PA_STREAM_NOFLAGS, nullptr,
                                   nullptr) < 0)
      return false;
    const bool settled = connection_.wait_deadline([&] {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state) || !connection_.good();
    });
    if (!settled || pa_stream_get_state(stream_) != PA_STREAM_READY) return false;
    if (const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream_)) {
      buffer_frames_ = static_cast<int>(got->tlength / kFrameBytes);
      request_frames_ = static_cast<int>(got->minreq / kFrameBytes);
    }
  }
  history_.assign(size_t{kHistoryFrames} * 2, 0.0f);
  written_ = 0;
  protect_until_ = 0;
  hold_at_ = 0;
  corked_ = false;
  corked_flag_.store(false);
  splice_pending_ = false;
  carry_ = carry;
  {
    std::lock_guard lock(mutex_);
    quit_ = false;
    requested_ = true;
  }
  {
    PulseLock lock(connection_.loop());
    writer_running_ = true;
    last_request_ = std::chrono::steady_clock::now();
  }
  thread_ = std::thread([this] { writer(); });
  return true;
}

std::vector<float> PulseStream::close(bool carry) {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  std::vector<float> unplayed;
  if (!stream_) return unplayed;
  PulseLock lock(connection_.loop());
  writer_running_ = false;
  connection_.set_listener({});
  const int64_t read = carry && !lost() && stream_good() && pa_stream_get_state(stream_) == PA_STREAM_READY && !corked_
                           ? read_index()
                           : -1;
  if (read >= 0) {
    const int64_t from = std::max(read, written_ - (kHistoryFrames - 1));
    for (int64_t i = std::max<int64_t>(from, 0); i < written_; ++i) {
      const size_t at = static_cast<size_t>(i % kHistoryFrames) * 2;
      unplayed.push_back(history_[at]);
      unplayed.push_back(history_[at + 1]);
    }
  }
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_write_callback(stream_, nullptr, nullptr);
  pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
  if (stream_good()) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
  return unplayed;
}

// ---------------- the writer thread ----------------

void PulseStream::writer() {
  pthread_setname_np(pthread_self(), "kv-writer");
  // Above ordinary threads where allowed, so that a busy machine does not starve the
  // queue the server holds; without the right it runs as it is.
  sched_param param{};
  param.sched_priority = 10;
  pthread_setschedparam(pthread_self(), SCHED_RR, &param);
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // Requests, wakes and state changes all poke the writer: the timeout is a safety net,
      // longer while the stream is corked and nothing comes but a wake.
      const auto timeout = splice_pending_ ? std::chrono::microseconds(500)
                           : corked_       ? std::chrono::microseconds(1000000)
                                           : std::chrono::microseconds(200000);
      cv_.wait_for(lock, timeout, [this] { return quit_ || requested_ || woken_; });
      if (quit_) return;
      requested_ = false;
      woken_ = false;
    }
    PulseLock lock(connection_.loop());
    if (lost() || !stream_good() || !connection_.good()) {
      lost_.store(true, std::memory_order_release);
      writer_running_ = false;
      return;
    }
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) continue;
    // A playing stream is asked for more every request; none for the deadline: the
    // server may have stopped. A round trip tells.
    if (!corked_ && std::chrono::steady_clock::now() - last_request_ > std::chrono::milliseconds(PulseConnection::kDeadlineMs)) {
      if (!answers()) {
        writer_running_ = false;
        return;
      }
      last_request_ = std::chrono::steady_clock::now();
    }
    if (!carry_.empty()) {
      const int frames = static_cast<int>(carry_.size() / 2);
      write_at(0, carry_.data(), frames, false);
      carry_.clear();
    }
    if (!splice_pending_ && renderer_.splice_wanted()) {
      splice_pending_ = true;
      pending_since_ = std::chrono::steady_clock::now();
    }
    if (splice_pending_) {
      if (!renderer_.splice_wanted()) {
        splice_pending_ = false;
      } else if (renderer_.splice_ready(buffer_frames_) || queue_low() ||
                 std::chrono::steady_clock::now() - pending_since_ > kSpliceWait) {
        splice(true);
        splice_pending_ = false;
      } else {
        continue;  // the first frames are moments away; the queue holds meanwhile
      }
    }
    if (corked_) continue;
    fill();
    if (idle_due()) cork(true);
  }
}

bool PulseStream::queue_low() const {
  const size_t writable = pa_stream_writable_size(stream_);
  if (writable == static_cast<size_t>(-1)) return true;
  // The server asks for what is missing from the buffer: less than 8 ms queued is low.
  return static_cast<int>(writable / kFrameBytes) > buffer_frames_ - static_cast<int>(0.008 * rate_);
}

void PulseStream::write_at(int64_t at, const float* frames, int count, bool absolute) {
  if (count <= 0) return;
  if (!absolute) at = written_;
  for (int i = 0; i < count; ++i) {
    const size_t slot = static_cast<size_t>((at + i) % kHistoryFrames) * 2;
    history_[slot] = frames[2 * i];
    history_[slot + 1] = frames[2 * i + 1];
  }
  pa_stream_write(stream_, frames, static_cast<size_t>(count) * kFrameBytes, nullptr,
                  absolute ? at * kFrameBytes : 0, absolute ? PA_SEEK_ABSOLUTE : PA_SEEK_RELATIVE);
  written_ = std::max(written_, at + count);
}

void PulseStream::fill() {
  const size_t writable = pa_stream_writable_size(stream_);
  if (writable == static_cast<size_t>(-1)) return;
  int frames = static_cast<int>(writable / kFrameBytes);
  if (frames <= 0) return;
  frames = std::min(frames, kHistoryFrames / 4);
  scratch_.resize(static_cast<size_t>(frames) * 2);
  const int64_t at = written_;
  renderer_.render_ahead(scratch_.data(), frames);
  if (renderer_.last_end_at() >= 0) protect_until_ = at + renderer_.last_end_at();
  if (renderer_.last_hold_at() >= 0) hold_at_ = at + renderer_.last_hold_at();
  write_at(at, scratch_.data(), frames, false);
}

bool PulseStream::answers() {
  return connection_.wait_for(pa_stream_update_timing_info(stream_, success_cb, this)) && !lost();
}

int64_t PulseStream::read_index() {
  const auto asked = std::chrono::steady_clock::now();
  pa_operation* op = pa_stream_update_timing_info(stream_, success_cb, this);
  if (!connection_.wait_for(op)) return -1;
  // The round trip just made: a write takes about as long to be taken, on a busy machine
  // longer than any fixed lead.
  const auto trip = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - asked);
  trip_frames_ = static_cast<int64_t>(trip.count()) * rate_ / 1000000;
  const pa_timing_info* info = pa_stream_get_timing_info(stream_);
  if (!info || info->read_index_corrupt) return -1;
  int64_t index = info->read_index / kFrameBytes;
  if (info->playing && !corked_) {
    timeval now{};
    pa_gettimeofday(&now);
    const pa_usec_t since = pa_timeval_diff(&now, &info->timestamp);
    index += static_cast<int64_t>(since) * rate_ / 1000000;
  }
  sink_frames_ = static_cast<int64_t>(info->sink_usec) * rate_ / 1000000;
  return index;
}

bool PulseStream::queue_silent() const {
  // Everything the server may still hold: the buffer's worth last written.
  for (int64_t i = std::max<int64_t>(0, written_ - buffer_frames_); i < written_; ++i) {
    const size_t slot = static_cast<size_t>(i % kHistoryFrames) * 2;
    if (history_[slot] != 0.0f || history_[slot + 1] != 0.0f) return false;
  }
  return true;
}

// A GO over silence: nothing to ramp from, so the server itself places the new audio just
// past its read point as it takes the write (PA_SEEK_RELATIVE_ON_READ), the sink's buffer
// and 1 ms on. No frame can fall behind the read point on its way, however late the write
// comes (a server that reads in whole quanta, as PipeWire does, drops what is written
// behind). A round trip afterwards tells where it landed.
void PulseStream::splice_over_silence(bool cut) {
  if (cut) renderer_.cut();
  const int count = std::max(buffer_frames_ - request_frames_, request_frames_);
  scratch_.resize(static_cast<size_t>(count) * 2);
  renderer_.render_ahead(scratch_.data(), count);
  const int end_at = renderer_.last_end_at();
  const int64_t lead = corked_ ? 0 : sink_frames_ + static_cast<int64_t>(kQuietLeadSeconds * rate_);
  pa_stream_write(stream_, scratch_.data(), static_cast<size_t>(count) * kFrameBytes, nullptr, lead * kFrameBytes,
                  PA_SEEK_RELATIVE_ON_READ);
  if (corked_) cork(false);
  int64_t end = written_;
  if (connection_.wait_for(pa_stream_update_timing_info(stream_, success_cb, this))) {
    const pa_timing_info* info = pa_stream_get_timing_info(stream_);
    if (info && !info->write_index_corrupt) end = info->write_index / kFrameBytes;
    if (info) sink_frames_ = static_cast<int64_t>(info->sink_usec) * rate_ / 1000000;
  }
  const int64_t at = end - count;
  for (int i = 0; i < count; ++i) {
    const size_t slot = static_cast<size_t>((at + i) % kHistoryFrames) * 2;
    history_[slot] = scratch_[2 * i];
    history_[slot + 1] = scratch_[2 * i + 1];
  }
  if (end_at >= 0) protect_until_ = at + end_at;
  written_ = end;
}

int64_t PulseStream::splice_lead() const {
  // A change over sounding audio is written where the server has surely not read yet, so
  // that the ramp from the old audio into the new is heard whole: past the sink's own
  // buffer and the time the timing's round trip took (both fresh from it) by half the
  // least the server asks for at a time (a server reads in steps of about its request,
  // PipeWire in whole quanta, and drops what is written behind its read point), at least
  // 5 ms.
  const int64_t lead = std::max<int64_t>(static_cast<int64_t>(kSpliceLeadSeconds * rate_), request_frames_ / 2);
  return sink_frames_ + trip_frames_ + lead;
}

void PulseStream::splice(bool cut) {
  if (queue_silent() && protect_until_ <= written_ - buffer_frames_) {
    splice_over_silence(cut);
    return;
  }
  int64_t at = read_index();
  if (at < 0) at = written_;  // no timing: write after the queue, as an ordinary fill
  if (!corked_) at += splice_lead();
  // The end of a play that has just been played out is heard in full: the next play comes
  // after it, not over it.
  at = std::max(at, protect_until_);
  // A resume goes on from the frame the pause held, which its ramp-out began at: what is
  // queued before that and not yet heard is heard once, not skipped.
  if (renderer_.resume_wanted()) at = std::max(at, hold_at_);
  // Too little queued past that point for the whole ramp (the queue ran low while the
  // decoder was late): the old audio first goes on after the queue, ramping out, so that
  // the ramp under the new audio has the old audio to fade.
  if (!corked_ && at + kSpliceRampFrames > written_) {
    const int more = static_cast<int>(std::min<int64_t>(at + kSpliceRampFrames - written_, kHistoryFrames / 4));
    scratch_.resize(static_cast<size_t>(more) * 2);
    const int64_t from = written_;
    renderer_.render_ahead(scratch_.data(), more);
    if (renderer_.last_end_at() >= 0) protect_until_ = from + renderer_.last_end_at();
    if (renderer_.last_hold_at() >= 0) hold_at_ = from + renderer_.last_hold_at();
    write_at(from, scratch_.data(), more, false);
    at = std::max(at, protect_until_);
  }
  at = std::clamp(at, written_ - (kHistoryFrames - 1), written_);
  const int count = static_cast<int>(written_ - at);
  if (cut) renderer_.cut();
  if (count > 0) {
    scratch_.resize(static_cast<size_t>(count) * 2);
    renderer_.render_ahead(scratch_.data(), count);
    if (renderer_.last_end_at() >= 0) protect_until_ = at + renderer_.last_end_at();
    // What was queued there fades out under the new audio; the sum stays in full scale.
    const int ramp = std::min(count, kSpliceRampFrames);
    for (int i = 0; i < ramp; ++i) {
      const float keep = 1.0f - static_cast<float>(i + 1) / static_cast<float>(ramp);
      const size_t slot = static_cast<size_t>((at + i) % kHistoryFrames) * 2;
      scratch_[2 * i] = std::clamp(scratch_[2 * i] + history_[slot] * keep, -1.0f, 1.0f);
      scratch_[2 * i + 1] = std::clamp(scratch_[2 * i + 1] + history_[slot + 1] * keep, -1.0f, 1.0f);
    }
    write_at(at, scratch_.data(), count, true);
  }
  if (corked_) cork(false);
}

void PulseStream::cork(bool on) {
  pa_operation* op = pa_stream_cork(stream_, on ? 1 : 0, nullptr, nullptr);
  if (op) pa_operation_unref(op);
  corked_ = on;
  corked_flag_.store(on, std::memory_order_relaxed);
}

