#pragma once
// The output on a sound server's native protocol (PulseAudio, or PipeWire's pulse server):
// a stream with a short safe buffer. Each request of the server is rendered and written on
// the main loop's own thread, in its callback, so steady play wakes one thread per request.
// A writer thread does what may wait: every new play, seek, stop and resume is written over
// the queued audio at the server's read index, so it is heard at once and not after the
// queue; the audio written over is ramped out from a short history of what was written, so
// the splice never clicks. After a second of silence the writer corks the stream, and the
// server does no work for it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/output_devices.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
class Renderer;

class PulseOutput {
 public:
  // The queue the server holds, and the least it asks for at a time. Every play, seek, stop
  // and resume is written over the queue, so its length costs a GO nothing; each request
  // costs a wake-up here and in the server, and 20 ms requests make half as many as 10 ms
  // ones would. The sink is asked for the rest, 50 - 2 * 20 = 10 ms. A pause and a volume
  // change act at the write end: they are heard within the queue.
  static constexpr double kBufferSeconds = 0.050;
  static constexpr double kRequestSeconds = 0.020;
  // The longest any round trip to the server may take. A server that has not answered by
  // then (stopped, hung) counts as lost: the silent clock keeps time meanwhile.
  static constexpr int kDeadlineMs = 1000;

  enum class Connect { Ready, NoServer, NoAnswer };

  explicit PulseOutput(Renderer& renderer);
  // Ends the writer and disconnects.
  ~PulseOutput();
  PulseOutput(const PulseOutput&) = delete;
  PulseOutput& operator=(const PulseOutput&) = delete;

  // Connects to the server (PULSE_SERVER, or the user's) without starting one: Ready, or
  // NoServer when none is there, or NoAnswer when one is there but did not answer by the
  // deadline.
  Connect connect();
  // The rate of the sink a stream would play on (sink empty: the default); 0 unknown.
  int sink_rate(const std::string& sink);
  // Opens the stream on sink (empty: the server's default) at rate and starts the writer.
  // carry: frames to play first (what a previous stream had queued and not yet played).
  // false when the sink is not there or the stream fails.
  // stay: the stream stays on that sink (PA_STREAM_DONT_MOVE): when the sink goes, the
  // server ends the stream instead of moving it to another sink, and the output is lost.
  bool open_stream(const std::string& sink, int rate, const std::vector<float>& carry, bool stay = false);
  // Stops the writer and closes the stream. carry: returns the frames written and not yet
  // played, to carry over to a new stream (one round trip for the read index).
  std::vector<float> stop_stream(bool carry);
  // Any thread: every wait on the server returns at once from now on, as after its
  // deadline (the output is being closed).
  void abandon();

  // Any thread: the server or the stream is gone.
  bool lost() const { return lost_.load(std::memory_order_acquire); }
  // Any thread: something new is there to play; a corked stream starts again.
  void wake();
  // Underruns the server reported for the stream.
  int underruns() const { return underruns_.load(std::memory_order_relaxed); }
  bool corked() const { return corked_flag_.load(std::memory_order_relaxed); }

  // Engine thread, while connected.
  std::vector<OutputDeviceInfo> sinks();
  bool sink_exists(const std::string& name);
  // The sink the stream plays on now (the server may have moved it).
  std::string stream_sink();
  std::string server_name();
  // The server's default sink.
  std::string default_sink();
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
  bool wait_for(struct pa_operation* op);
  // Under the main loop's lock: waits until done() holds, at most kDeadlineMs; at the
  // deadline the server counts as lost and false is returned.
  template <typename Done>
  bool wait_deadline(Done done);
  // The server still answers a round trip (the writer asks when requests stop coming).
  bool answers();
  bool context_good() const;
  bool stream_good() const;

  static void context_state_cb(pa_context* c, void* self);
  static void stream_state_cb(pa_stream* s, void* self);
  static void stream_write_cb(pa_stream* s, size_t bytes, void* self);
  static void stream_underflow_cb(pa_stream* s, void* self);
  static void success_cb(pa_stream* s, int ok, void* self);
  void poke();

  Renderer& renderer_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  int rate_ = 48000;
  int buffer_frames_ = 0;
  int request_frames_ = 0;
  bool loop_priority_set_ = false;  // main loop thread only

  // --- under the main loop's lock: the writer thread, and the main loop's own requests
  // while the writer runs (stop_stream once it has ended) ---
  std::thread thread_;
  bool writer_running_ = false;
  bool abandoned_ = false;     // abandon(): waits give up at once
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
