#pragma once
// A connection to a sound server on its native protocol (PulseAudio, or PipeWire's pulse
// server): libpulse's threaded main loop and its context, the sink directory, and the one
// wait on the server, which never outlasts its deadline. A stream (pulse_stream.h) plays
// over it; a change of sink closes the stream and opens another on the same connection.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "audio/output_devices.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;

class PulseConnection {
 public:
  // The longest any round trip to the server may take. A server that has not answered by
  // then (stopped, hung) counts as lost: the silent clock keeps time meanwhile.
  static constexpr int kDeadlineMs = 1000;

  enum class Connect { Ready, NoServer, NoAnswer };

  PulseConnection();
  // Disconnects; never waits on the server.
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Connects to the server (PULSE_SERVER, or the user's) without starting one: Ready, or
  // NoServer when none is there, or NoAnswer when one is there but did not answer by the
  // deadline.
  Connect connect();
  // Any thread: every wait on the server returns at once from now on, as after its
  // deadline (the output is being closed). Also before connect().
  void abandon();
  // Any thread: the server is gone, or did not answer a round trip by its deadline.
  bool lost() const { return lost_.load(std::memory_order_acquire); }

  // Control thread, while connected: the sink directory. Each is one round trip.
  std::vector<OutputDeviceInfo> sinks();
  bool sink_exists(const std::string& name);
  // The rate of a sink (empty: the default); 0 unknown.
  int sink_rate(const std::string& sink);
  std::string server_name();
  // The server's default sink.
  std::string default_sink();

  // --- for a stream on this connection ---
  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  // Under the main loop's lock: the context is neither failed nor ended.
  bool good() const;
  // Under the main loop's lock: waits until done() holds, at most kDeadlineMs; at the
  // deadline the server counts as lost and false is returned.
  bool wait_deadline(const std::function<bool()>& done);
  // Under the main loop's lock: waits for op (false when it fails, or at the deadline);
  // unrefs it.
  bool wait_for(pa_operation* op);
  // Under the main loop's lock: called on the main loop's thread when the context changes
  // state (a stream pokes its writer); empty for none.
  void set_listener(std::function<void()> listener);

 private:
  static void state_cb(pa_context* c, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
  bool abandoned_ = false;          // under the main loop's lock
  bool loop_priority_set_ = false;  // main loop thread only
  std::function<void()> listener_;  // under the main loop's lock
  std::atomic<bool> lost_{false};
};

// The main loop's lock for one scope.
class PulseLock {
 public:
  explicit PulseLock(pa_threaded_mainloop* loop);
  ~PulseLock();
  PulseLock(const PulseLock&) = delete;
  PulseLock& operator=(const PulseLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};
