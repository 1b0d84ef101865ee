#pragma once
// Where the renderer's frames go: an SDL2 audio device, or, while no device can be
// opened, a silent clock thread that keeps real time. A lost device is closed and the
// default device reopened; the renderer (and with it the play position) carries on.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

class Renderer;

class AudioOutput {
 public:
  static constexpr int kWantedRate = 48000;
  static constexpr int kPeriodFrames = 1024;  // 21 ms at 48 kHz

  explicit AudioOutput(Renderer& renderer);
  // Closes whatever is open (this may block on the device for some 100 ms).
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Engine thread: opens the default device, negotiating its rate once (stereo float
  // always), or starts the silent clock with one warning on stderr.
  void start();
  // Engine thread, every ~100 ms: notices a lost device and retries opening one.
  void check();

  // Any thread, after start().
  int rate() const { return rate_.load(std::memory_order_acquire); }
  bool on_device() const { return device_ != 0; }
  int reopen_count() const { return reopens_.load(std::memory_order_relaxed); }

 private:
  bool open_device();
  void close_device();
  void start_clock();
  void stop_clock();

  Renderer& renderer_;
  // --- engine thread only ---
  uint32_t device_ = 0;
  bool subsystem_ = false;
  bool negotiated_ = false;
  bool warned_ = false;
  std::chrono::steady_clock::time_point next_retry_{};
  std::thread clock_;
  // --- shared ---
  std::atomic<int> rate_{kWantedRate};
  std::atomic<bool> clock_running_{false};  // engine thread writes, clock thread reads
  std::atomic<int> reopens_{0};
};
