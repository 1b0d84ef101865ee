#pragma once
// The output on a sound server (PulseAudio, or PipeWire's pulse server): one connection
// (pulse_connection.h), kept for as long as the server answers, and over it one stream at a
// time (pulse_stream.h). A change of device closes the stream and opens another on the same
// connection; a server that is gone or did not answer by its deadline is connected afresh
// on the next open.

#include <atomic>
#include <memory>
#include <mutex>

#include "audio/output_driver.h"

class PulseConnection;
class PulseStream;
class Renderer;

class PulseDriver : public OutputDriver {
 public:
  explicit PulseDriver(Renderer& renderer);
  ~PulseDriver() override;
  PulseDriver(const PulseDriver&) = delete;
  PulseDriver& operator=(const PulseDriver&) = delete;

  // Connects, unless the connection made before still holds.
  Reach reach() override;
  int native_rate(const std::string& device) override;
  bool open(const std::string& device, int rate, std::vector<float> carry, bool strict) override;
  std::vector<float> close(bool carry) override;
  bool lost() override;
  std::vector<OutputDeviceInfo> devices() override;
  bool has_device(const std::string& name) override;
  std::string device_in_use() override;
  std::string default_device() override;
  std::string unavailable_text() override;

  void wake() override;
  bool idle() const override;
  int underruns() const override;
  void abandon() override;

  // The server's sinks over a connection of its own, with no stream; empty when no server
  // answers.
  static std::vector<OutputDeviceInfo> devices_unopened();

 private:
  bool connected() const;

  Renderer& renderer_;
  // The pointers change on the control thread only, under mutex_; the other threads read
  // them under it.
  mutable std::mutex mutex_;
  std::unique_ptr<PulseConnection> connection_;
  std::unique_ptr<PulseStream> stream_;
  bool abandoned_ = false;  // under mutex_
  std::atomic<int> closed_underruns_{0};
};
