/*
 * Implements the output driver with one connection and at most one stream on it. The control
 * thread calls reach() to connect, open() to start a stream and close() to take back what was not
 * played. The pointers are swapped under mutex_, but connecting, opening and closing run outside
 * it, so wake(), idle(), underruns() and abandon() are not held up by a slow server.
 */
#include "audio/pulse_driver.h"

#include <cstdio>

#include "audio/pulse_connection.h"
#include "audio/pulse_stream.h"

PulseDriver::PulseDriver(Renderer& renderer) : renderer_(renderer) {}

PulseDriver::~PulseDriver() {
  // Comes first so that waits on the connection while closing give up at once.
  abandon();
  close(false);
}

void PulseDriver::abandon() {
  std::lock_guard lock(mutex_);
  // Remembered for a connection made later, which reach() abandons before using it. The call below
  // takes the main loop's lock while holding mutex_, so code under that lock must not ask for
  // mutex_.
  abandoned_ = true;
  if (connection_) connection_->abandon();
}

bool PulseDriver::connected() const { return connection_ && !connection_->lost(); }

OutputDriver::Reach PulseDriver::reach() {
  if (connected()) return Reach::Yes;
  auto fresh = std::make_unique<PulseConnection>();
  std::unique_ptr<PulseConnection> old;
  {
    // Published before it waits on the server, so that abandon() reaches it.
    std::lock_guard lock(mutex_);
    if (abandoned_) fresh->abandon();
    old = std::move(connection_);
    connection_ = std::move(fresh);
  }
  // Destroyed outside mutex_, since its destructor joins the main loop's thread.
  old.reset();
  switch (connection_->connect()) {
    case PulseConnection::Connect::Ready: return Reach::Yes;
    case PulseConnection::Connect::NoServer: return Reach::Absent;
    case PulseConnection::Connect::NoAnswer: break;
  }
  return Reach::NoAnswer;
}

int PulseDriver::native_rate(const std::string& device) {
  return connected() ? connection_->sink_rate(device) : 0;
}

bool PulseDriver::open(const std::string& device, int rate, std::vector<float> carry, bool strict) {
  if (!connected()) return false;
  // Stays local until it is open: a failure just drops it and leaves stream_ as it was.
  auto stream = std::make_unique<PulseStream>(*connection_, renderer_);
  if (!stream->open(device, rate, carry, strict)) return false;
  // Still valid after the move, as only this thread replaces stream_. In the line printed below,
  // 2400 frames at 48000 Hz come out as 50 ms.
  PulseStream* out = stream.get();
  {
    std::lock_guard lock(mutex_);
    stream_ = std::move(stream);
  }
  // Every open names the sink that plays: at the start, and after every change of device
  // or a loss. On a show day this line is how the operator checks the interface.
  std::fprintf(stderr,
               "mp3_kuravox: audio output %s (sound server), sink %s, %d Hz stereo float, buffer %d frames (%.0f ms), "
               "requests of %d frames\n",
               connection_->server_name().c_str(), out->sink().c_str(), rate, out->buffer_frames(),
               out->buffer_frames() * 1000.0 / rate, out->request_frames());
  return true;
}

std::vector<float> PulseDriver::close(bool carry) {
  std::unique_ptr<PulseStream> closing;
  int counted = 0;
  {
    std::lock_guard lock(mutex_);
    if (!stream_) return {};
    counted = stream_->underruns();
    // Counted in the same locked step that takes the stream away, so underruns() neither drops nor
    // counts twice.
    closed_underruns_.fetch_add(counted, std::memory_order_relaxed);
    closing = std::move(stream_);
  }
  std::vector<float> unplayed = closing->close(carry);
  // Adds only what was reported during the close: with 3 before and 4 after, 3 were added above
  // and 1 here.
  closed_underruns_.fetch_add(closing->underruns() - counted, std::memory_order_relaxed);
  return unplayed;
}

// Also true when no stream is open, even if the server answers.
bool PulseDriver::lost() { return !connected() || !stream_ || stream_->lost(); }

std::vector<OutputDeviceInfo> PulseDriver::devices() {
  return connected() ? connection_->sinks() : std::vector<OutputDeviceInfo>{};
}

bool PulseDriver::has_device(const std::string& name) { return connected() && connection_->sink_exists(name); }

std::string PulseDriver::device_in_use() { return stream_ ? stream_->sink() : std::string(); }

std::string PulseDriver::default_device() { return connected() ? connection_->default_sink() : std::string(); }

std::string PulseDriver::unavailable_text() { return "the sound server does not answer; playing silently until it does"; }

void PulseDriver::wake() {
  // Held through the call, so close() cannot take the stream away and destroy it meanwhile.
  std::lock_guard lock(mutex_);
  if (stream_) stream_->wake();
}

bool PulseDriver::idle() const {
  std::lock_guard lock(mutex_);
  return stream_ && stream_->corked();
}

int PulseDriver::underruns() const {
  std::lock_guard lock(mutex_);
  return closed_underruns_.load(std::memory_order_relaxed) + (stream_ ? stream_->underruns() : 0);
}

std::vector<OutputDeviceInfo> PulseDriver::devices_unopened() {
  PulseConnection connection;
  if (connection.connect() == PulseConnection::Connect::Ready) return connection.sinks();
  // No server (or none that answers): SDL's default would only print the sound libraries'
  // errors for devices it cannot open.
  return {};
}
