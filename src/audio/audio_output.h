#pragma once
// Where the renderer's frames go: an SDL2 audio device, or, while no device can be
// opened, a silent clock thread that keeps real time. A lost device is closed and the
// default device reopened; the renderer (and with it the play position) carries on.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

class Renderer;

// When to try opening a device again while none is open. Each failed try costs the
// libraries' own lines on stderr (ALSA prints some nine), so tries come rarely: after 1 s,
// then doubling up to 30 s. A device that was just lost often comes straight back (a
// sound server restarting), so for the first 10 s after a loss it is tried every 500 ms.
// A device that opens resets the schedule.
class RetrySchedule {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kFirstDelay = std::chrono::seconds(1);
  static constexpr Clock::duration kLongestDelay = std::chrono::seconds(30);
  static constexpr Clock::duration kFastWindow = std::chrono::seconds(10);
  static constexpr Clock::duration kFastDelay = std::chrono::milliseconds(500);
  static constexpr Clock::duration kFirstAfterLoss = std::chrono::milliseconds(250);

  // No device opened at the start, at now.
  void never_opened(Clock::time_point now);
  // The open device was lost at now.
  void lost(Clock::time_point now);
  // A try at now failed: the next one is scheduled.
  void failed(Clock::time_point now);
  // A device opened.
  void opened();
  bool due(Clock::time_point now) const { return now >= next_; }
  Clock::time_point next() const { return next_; }

 private:
  bool after_loss_ = false;
  Clock::time_point lost_at_{};
  Clock::duration delay_ = kFirstDelay;
  Clock::time_point next_{};
};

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
  // Engine thread, every ~200 ms: notices a lost device and, when the retry schedule says
  // so, tries opening one.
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
  RetrySchedule retry_;
  std::thread clock_;
  // --- shared ---
  std::atomic<int> rate_{kWantedRate};
  std::atomic<bool> clock_running_{false};  // engine thread writes, clock thread reads
  std::atomic<int> reopens_{0};
};
