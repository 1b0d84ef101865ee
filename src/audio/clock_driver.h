#pragma once
// The silent clock: while no device plays, a thread renders a period of frames in real
// time and throws them away, so that the play position, the ends and the fades go on as
// if a device were there.

#include <atomic>
#include <mutex>
#include <thread>

#include "audio/output_driver.h"

class Renderer;

class ClockDriver : public OutputDriver {
 public:
  static constexpr int kPeriodFrames = 1024;  // 21 ms at 48 kHz

  explicit ClockDriver(Renderer& renderer) : renderer_(renderer) {}
  ~ClockDriver() override { close(false); }
  ClockDriver(const ClockDriver&) = delete;
  ClockDriver& operator=(const ClockDriver&) = delete;

  Reach reach() override { return Reach::Yes; }
  int native_rate(const std::string&) override { return 0; }
  // Starts the clock at rate; the carry is not heard. Does nothing while it runs.
  bool open(const std::string& device, int rate, std::vector<float> carry, bool strict) override;
  std::vector<float> close(bool carry) override;
  bool lost() override { return false; }
  std::vector<OutputDeviceInfo> devices() override { return {}; }
  bool has_device(const std::string&) override { return false; }
  std::string device_in_use() override { return {}; }
  std::string unavailable_text() override { return {}; }

  bool running() const { return running_.load(std::memory_order_acquire); }

 private:
  Renderer& renderer_;
  std::mutex mutex_;  // open and close
  std::thread thread_;
  std::atomic<bool> running_{false};
};
