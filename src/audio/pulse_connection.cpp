/*
 * Wraps libpulse's asynchronous calls in blocking ones. A query locks the main loop, starts an
 * operation and sleeps in wait_deadline(), which lets go of the lock meanwhile; a callback on the
 * loop's thread fills a SinkQuery on the caller's stack and signals the loop to wake it. connect()
 * has to come first, since it makes the context and starts that thread. Once lost_ is set nothing
 * here clears it, so a lost connection is replaced, not reused.
 */
#include "audio/pulse_connection.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <sched.h>

// The callbacks below take no PulseLock: libpulse runs them with the lock already held, and the
// loop's own thread may not ask for it.
PulseLock::PulseLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
PulseLock::~PulseLock() { pa_threaded_mainloop_unlock(loop_); }

PulseConnection::PulseConnection() {
  loop_ = pa_threaded_mainloop_new();
  if (loop_) pa_threaded_mainloop_set_name(loop_, "kv-pulse");
}

PulseConnection::~PulseConnection() {
  if (!loop_) return;
  // Joins the loop's thread, so it must be called without the lock. No callback can run beside the
  // teardown below, which therefore needs no lock.
  if (started_) pa_threaded_mainloop_stop(loop_);
  if (context_) {
    // Disconnecting is itself a change of state: with the callback still set, it would call the
    // listener during destruction.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  pa_threaded_mainloop_free(loop_);
}

void PulseConnection::abandon() {
  if (!loop_) return;
  PulseLock lock(loop_);
  // Set before the signal, so that a wait woken by it finds the flag and gives up.
  abandoned_ = true;
  pa_threaded_mainloop_signal(loop_, 0);
}

void PulseConnection::set_listener(std::function<void()> listener) { listener_ = std::move(listener); }

void PulseConnection::state_cb(pa_context*, void* self) {
  auto* connection = static_cast<PulseConnection*>(self);
  // The main loop's thread passes the server's requests on to the stream: it runs above
  // ordinary threads too, where allowed.
  if (!connection->loop_priority_set_) {
    connection->loop_priority_set_ = true;
    sched_param param{};
    param.sched_priority = 10;
    pthread_setschedparam(pthread_self(), SCHED_RR, &param);
  }
  if (!connection->good()) connection->lost_.store(true, std::memory_order_release);
  if (connection->listener_) connection->listener_();
  pa_threaded_mainloop_signal(connection->loop_, 0);
}

// True while the connection is still being made, too: it rules out a dead context but does not
// mean Ready.
bool PulseConnection::good() const {
  if (!context_) return false;
  const pa_context_state_t state = pa_context_get_state(context_);
  return state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED;
}

namespace {

struct DeadlineTimer {
  pa_threaded_mainloop* loop;
  bool passed = false;
};

void deadline_cb(pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
  auto* timer = static_cast<DeadlineTimer*>(user);
  timer->passed = true;
  pa_threaded_mainloop_signal(timer->loop, 0);
}

}  // namespace

// done() runs under the lock and is asked first, so a result already there counts even after
// abandon(). A wait refused at the outset leaves lost_ alone; one that gives up midway sets it.
bool PulseConnection::wait_deadline(const std::function<bool()>& done) {
  if (done()) return true;
  if (abandoned_ || !started_) return false;
  // A timer on the main loop wakes the wait when the deadline passes.
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  // Lives on this stack frame, so the time event that points to it is freed before the return.
  DeadlineTimer timer{loop_};
  timeval at{};
  pa_gettimeofday(&at);
  pa_timeval_add(&at, pa_usec_t{kDeadlineMs} * 1000);
  pa_time_event* event = api->time_new(api, &at, deadline_cb, &timer);
  while (!done() && !timer.passed && !abandoned_) pa_threaded_mainloop_wait(loop_);
  if (event) api->time_free(event);
  // Asked once more, because the answer may have come in the same wake-up as the deadline.
  if (done()) return true;
  lost_.store(true, std::memory_order_release);
  return false;
}

// Takes over the caller's reference to op. A null op, a request that could not be sent, is simply
// false.
bool PulseConnection::wait_for(pa_operation* op) {
  if (!op) return false;
  wait_deadline([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING || !good(); });
  const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  // A cancelled operation no longer calls back. Without this, a late answer would write into the
  // SinkQuery of a caller that has already returned.
  if (!done) pa_operation_cancel(op);
  pa_operation_unref(op);
  return done;
}

PulseConnection::Connect PulseConnection::connect() {
  if (!loop_) return Connect::NoServer;
  {
    PulseLock lock(loop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "MP3_Kuravox");
    if (!context_) return Connect::NoServer;
    pa_context_set_state_callback(context_, state_cb, this);
    // No server is started for us: without one the SDL output takes over.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return Connect::NoServer;
  }
  if (pa_threaded_mainloop_start(loop_) < 0) return Connect::NoServer;
  PulseLock lock(loop_);
  // wait_deadline() refuses to wait until this is set, and the destructor stops only a loop that
  // was started.
  started_ = true;
  const bool settled = wait_deadline([&] {
    const pa_context_state_t state = pa_context_get_state(context_);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!settled) return Connect::NoAnswer;
  if (pa_context_get_state(context_) == PA_CONTEXT_READY) return Connect::Ready;
  // A socket that is there but refused, or none: no server.
  lost_.store(true, std::memory_order_release);
  return Connect::NoServer;
}

namespace {

// Serves both kinds of query. For server info, `sinks` holds a single entry: the default sink as
// its name and the server's name as its description.
struct SinkQuery {
  pa_threaded_mainloop* loop = nullptr;
  std::vector<OutputDeviceInfo> sinks{};
  int rate = 0;
  bool found = false;
};

// Runs once per sink with eol 0, then a last time with eol positive at the end of the list or
// negative on an error. Only that last call wakes the waiter. `rate` keeps the last sink's value,
// which is exact for a query by name, where one sink at most answers.
void sink_info_cb(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* query = static_cast<SinkQuery*>(user);
  if (eol == 0 && info) {
    query->sinks.push_back({info->name ? info->name : "", info->description ? info->description : ""});
    query->rate = static_cast<int>(info->sample_spec.rate);
    query->found = true;
  }
  if (eol != 0) pa_threaded_mainloop_signal(query->loop, 0);
}

void server_info_cb(pa_context*, const pa_server_info* info, void* user) {
  auto* query = static_cast<SinkQuery*>(user);
  if (info) query->sinks.push_back({info->default_sink_name ? info->default_sink_name : "",
                                    info->server_name ? info->server_name : ""});
  pa_threaded_mainloop_signal(query->loop, 0);
}

}  // namespace

std::vector<OutputDeviceInfo> PulseConnection::sinks() {
  SinkQuery query{loop_};
  PulseLock lock(loop_);
  if (!good()) return {};
  wait_for(pa_context_get_sink_info_list(context_, sink_info_cb, &query));
  return query.sinks;
}

// An unknown name makes the server answer with an error, so `found` stays false, just as when no
// answer comes.
bool PulseConnection::sink_exists(const std::string& name) {
  SinkQuery query{loop_};
  PulseLock lock(loop_);
  if (!good()) return false;
  wait_for(pa_context_get_sink_info_by_name(context_, name.c_str(), sink_info_cb, &query));
  return query.found;
}

int PulseConnection::sink_rate(const std::string& sink) {
  SinkQuery query{loop_};
  PulseLock lock(loop_);
  if (!good()) return 0;
  // "@DEFAULT_SINK@" names the server's default.
  wait_for(pa_context_get_sink_info_by_name(context_, sink.empty() ? "@DEFAULT_SINK@" : sink.c_str(), sink_info_cb,
                                            &query));
  return query.rate;
}

std::string PulseConnection::server_name() {
  SinkQuery query{loop_};
  PulseLock lock(loop_);
  if (!good()) return {};
  wait_for(pa_context_get_server_info(context_, server_info_cb, &query));
  return query.sinks.empty() ? std::string() : query.sinks.front().description;
}

std::string PulseConnection::default_sink() {
  SinkQuery query{loop_};
  PulseLock lock(loop_);
  if (!good()) return {};
  wait_for(pa_context_get_server_info(context_, server_info_cb, &query));
  return query.sinks.empty() ? std::string() : query.sinks.front().name;
}
