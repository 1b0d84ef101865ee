#pragma once
// The output on an SDL2 audio device: SDL's callback renders a period at a time. SDL has
// no cork: the device is paused after the renderer's idle rule, and a wake starts it.

#include <atomic>
#include <cstdint>
#include <string>

#include "audio/output_driver.h"

class Renderer;

class SdlDriver : public OutputDriver {
 public:
  static constexpr int kPeriodFrames = 1024;  // 21 ms at 48 kHz

  explicit SdlDriver(Renderer& renderer) : renderer_(renderer) {}
  ~SdlDriver() override;
  SdlDriver(const SdlDriver&) = delete;
  SdlDriver& operator=(const SdlDriver&) = delete;

  Reach reach() override;
  // Opens the device paused, letting SDL choose the rate; an open at that rate takes it.
  int native_rate(const std::string& device) override;
  bool open(const std::string& device, int rate, std::vector<float> carry, bool strict) override;
  std::vector<float> close(bool carry) override;
  bool lost() override;
  void rest() override;
  std::vector<OutputDeviceInfo> devices() override;
  bool has_device(const std::string& name) override;
  std::string device_in_use() override { return name_; }
  // SDL looks at the hardware for a list.
  std::chrono::milliseconds device_poll() const override { return std::chrono::milliseconds(2000); }
  std::string unavailable_text() override;

  void wake() override;
  bool idle() const override { return paused_.load() != 0; }

  // SDL_AUDIODRIVER's devices, with no output open.
  static std::vector<OutputDeviceInfo> devices_unopened();

 private:
  // 0 when it does not open; any_rate: SDL may choose the rate, told in rate.
  uint32_t open_device(const std::string& device, int& rate, bool any_rate);
  void quit();

  Renderer& renderer_;
  bool subsystem_ = false;
  bool lost_ = false;
  uint32_t device_ = 0;
  std::string name_;         // the device open, "" the default
  uint32_t probe_ = 0;       // opened paused by native_rate()
  std::string probe_name_;
  int probe_rate_ = 0;
  int samples_ = 0;
  int rate_ = 48000;          // the rate open
  std::atomic<uint32_t> paused_{0};  // the device paused while idle
  std::atomic<bool> woken_{false};
};
