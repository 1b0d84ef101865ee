#pragma once
// A playback stream over a sound server connection (pulse_connection.h) with a short safe
// buffer. Each request of the server is rendered and written on the main loop's own
// thread, in its callback, so steady play wakes one thread per request. A writer thread
// does what may wait: every new play, seek, stop and resume is written over the queued
// audio at the server's read index, so it is heard at once and not after the queue; the
// audio written over is ramped out from a short history of what was written, so the
// splice never clicks. After the renderer's idle rule the writer corks the stream, and the
// server does no work for it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct pa_stream;
struct pa_operation;
class PulseConnection;
class Renderer;

class PulseStream {
 public:
  // The queue the server holds, and the least it asks for at a time. Every play, seek, stop
  // and resume is written over the queue, so its length costs a GO nothing; each request
  // costs a wake-up here and in the server, and 20 ms requests make half as many as 10 ms
  // ones would. The sink is asked for the rest, 50 - 2 * 20 = 10 ms. A pause and a volume
  // change act at the write end: they are heard within the queue.
  static constexpr double kBufferSeconds = 0.050;
  static constexpr double kRequestSeconds = 0.020;

  // connection: connected, and outliving the stream.
  PulseStream(PulseConnection& connection, Renderer& renderer);
  // Ends the writer and closes the stream, without a round trip.
  ~PulseStream();
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  // Opens the stream on sink (empty: the server's default) at rate and starts the writer.
  // carry: frames to play first (what a previous stream had queued and not yet played).
  // false when the sink is not there or the stream fails.
  // stay: the stream stays on that sink (PA_STREAM_DONT_MOVE): when the sink goes, the
  // server ends the stream instead of moving it to another sink, and the output is lost.
  bool open(const std::string& sink, int rate, const std::vector<float>& carry, bool stay);
  // Stops the writer and closes the stream. carry: returns the frames written and not yet
  // played, to carry over to a new stream (one round trip for the read index).
  std::vector<float> close(bool carry);

  // Any thread: the stream (or the server under it) is gone.
  bool lost() const;
  // Any thread: something new is there to play; a corked stream starts again.
  void wake();
  // Underruns the server reported for the stream.
  int underruns() const { return underruns_.load(std::memory_order_relaxed); }
  bool corked() const { return corked_flag_.load(std::memory_order_relaxed); }

  // The sink the stream plays on now (the server may have moved it).
  std::string sink();
  int buffer_frames() const { return buffer_frames_; }
  int request_frames() const { return request_frames_; }

 private:
  static constexpr int kHistoryFrames = 65536;  // 0.34 s at 192 kHz: more than ever queued
  static constexpr int kSpliceRampFrames = 240;

  void writer();
  // Under the main loop's lock.
  bool serve_request();
  bool idle_due() const;
  void fill();
  void splice(bool cut);
  void splice_over_silence(bool cut);
  // Nothing but silence is queued at the server.
  bool queue_silent() const;
  // How far past the estimated read index a change over sounding audio is written.
  int64_t splice_lead() const;
  void cork(bool on);
  int64_t read_index();
  bool queue_low() const;
  void write_at(int64_t at, const float* frames, int count, bool absolute);
  // The server still answers a round trip (the writer asks when requests stop coming).
  bool answers();
  bool stream_good() const;

  static void stream_state_cb(pa_stream* s, void* self);
  static void stream_write_cb(pa_stream* s, size_t bytes, void* self);
  static void stream_underflow_cb(pa_stream* s, void* self);
  static void success_cb(pa_stream* s, int ok, void* self);
  void poke();

  PulseConnection& connection_;
  Renderer& renderer_;
  pa_stream* stream_ = nullptr;
  int rate_ = 48000;
  int buffer_frames_ = 0;
  int request_frames_ = 0;

  // --- under the main loop's lock: the writer thread, and the main loop's own requests
  // while the writer runs (close() once it has ended) ---
  std::thread thread_;
  bool writer_running_ = false;
  std::chrono::steady_clock::time_point last_request_{};  // the server's last request
  int64_t written_ = 0;        // frames written: the write index
  int64_t sink_frames_ = 0;    // the sink's own buffer, from the last timing
  int64_t trip_frames_ = 0;    // how long the last timing's round trip took
  int64_t protect_until_ = 0;  // the frame after the last end played out: never written over
  int64_t hold_at_ = 0;        // the frame the last pause's ramp-out began at
  bool corked_ = false;
  bool splice_pending_ = false;
  std::chrono::steady_clock::time_point pending_since_{};
  std::vector<float> history_;  // what was written, by write index modulo kHistoryFrames
  std::vector<float> scratch_;
  std::vector<float> carry_;

  // --- shared ---
  std::mutex mutex_;
  std::condition_variable cv_;
  bool requested_ = false;  // under mutex_
  bool woken_ = false;      // under mutex_
  bool quit_ = false;       // under mutex_
  std::atomic<bool> lost_{false};
  std::atomic<bool> corked_flag_{false};
  std::atomic<int> underruns_{0};
};
