/*
 * Drives the renderer from a thread paced by the steady clock, from open() until close() has
 * joined it.
 */
#include "audio/clock_driver.h"

#include <pthread.h>

#include <chrono>
#include <cstdint>

#include "audio/renderer.h"

bool ClockDriver::open(const std::string&, int rate, std::vector<float>, bool) {
  std::lock_guard lock(mutex_);
  if (running_.load()) return true;
  running_.store(true, std::memory_order_release);
  thread_ = std::thread([this, rate] {
    pthread_setname_np(pthread_self(), "kv-clock");
    std::vector<float> buffer(kPeriodFrames * 2);
    // 64 bits, since 1024 * 1000000000 overflows an int; 48000 gives 21333333 ns. rate must not be
    // 0.
    const auto period = std::chrono::nanoseconds(int64_t{kPeriodFrames} * 1000000000 / rate);
    auto next = std::chrono::steady_clock::now();
    while (running_.load(std::memory_order_acquire)) {
      renderer_.render(buffer.data(), kPeriodFrames);
      // Counted from the previous deadline, so the time render() takes does not add up as drift.
      next += period;
      const auto now = std::chrono::steady_clock::now();
      if (next < now - std::chrono::milliseconds(200)) next = now;  // after a stall, do not race
      std::this_thread::sleep_until(next);
    }
  });
  return true;
}

std::vector<float> ClockDriver::close(bool) {
  std::lock_guard lock(mutex_);
  // Cleared before the join, which would otherwise never return.
  running_.store(false, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
  return {};
}
