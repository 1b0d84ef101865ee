#pragma once
// Where the renderer's frames go, and the policy over it. The output is one of two drivers
// (output_driver.h): the sound server's (PulseAudio or PipeWire's pulse server,
// pulse_driver.h) or SDL2's (sdl_driver.h); while neither plays, the silent clock
// (clock_driver.h) keeps real time. A lost device is closed and reopened on the retry
// schedule; the renderer (and with it the play position) carries on. A device rests after
// the renderer's idle rule; the next play starts it at once.
//
// Which output: an explicit SDL_AUDIODRIVER selects SDL and that driver (the tests' dummy
// and disk drivers, ALSA alone). Otherwise the sound server's output, when a server is
// there at the start; SDL's default when none is.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/clock_driver.h"
#include "audio/output_devices.h"
#include "audio/output_driver.h"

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
  static constexpr int kPeriodFrames = ClockDriver::kPeriodFrames;  // 21 ms at 48 kHz
  // How long start() waits for the first open. A server that has not answered by then
  // (stopped, hung) leaves the silent clock playing at the wanted rate, and the control
  // thread opens the server when it answers.
  static constexpr std::chrono::milliseconds kFirstOpenWait{250};

  enum class Kind { Sdl, Pulse };

  explicit AudioOutput(Renderer& renderer);
  // Ends the control thread and closes whatever is open: within the server's deadline
  // even when the server hangs.
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Engine thread, once: chooses the output and starts the control thread, which opens
  // device (empty: the default; a device that is not there: the default, until it
  // appears), negotiating the rate once (stereo float always), or starts the silent clock
  // with one line on stderr. Returns once the device is open, or after kFirstOpenWait with
  // the silent clock playing. Every later call to the device is the control thread's, so
  // that the engine thread never waits on it.
  void start(const std::string& device);
  // Any thread: moves the sound to device (empty: the default) and plays on.
  void choose(const std::string& device);
  // Any thread: answer is called on the control thread with the devices of the output in
  // use.
  void list_devices(std::function<void(std::vector<OutputDeviceInfo>)> answer);
  // Any thread: answer is called on the control thread with the name of the device the
  // default plays on (the sound server's default sink); empty when the output cannot tell
  // (SDL).
  void ask_default_device(std::function<void(std::string)> answer);
  // Any thread, with no output open: the devices the output would choose from, read
  // without opening a stream; empty when no server answers and no SDL driver is set.
  static std::vector<OutputDeviceInfo> devices_unopened();

  // Before start(): strict, the output plays on the chosen device or nowhere. It never
  // falls back to the default (nor opens it when no device is chosen), the sound server
  // may not move its stream to another sink, and a device that goes is a loss that the
  // silent clock stands in for until the chosen device is there again.
  void set_strict(bool strict) { strict_ = strict; }
  // Any thread: the times the device was lost or could not be opened (strict: the chosen
  // device was missing), counted from the start.
  int loss_count() const { return losses_.load(std::memory_order_relaxed); }

  // Any thread: something new is there to play; an idle output starts at once.
  void wake();

  // Any thread, after start().
  int rate() const { return rate_.load(std::memory_order_acquire); }
  Kind kind() const { return kind_.load(std::memory_order_acquire); }
  int reopen_count() const { return reopens_.load(std::memory_order_relaxed); }
  // Underruns: those the device reported, over every open so far, and the times the
  // renderer found the ring empty while playing.
  int underruns() const;
  // The output is stopped for want of anything to play.
  bool idle() const;

 private:
  // Control thread: the first open, then every ~200 ms (a second while the output rests,
  // and at once after a wake) notices a lost device and, when the retry schedule says so,
  // tries opening one; takes a chosen device that has appeared; rests the output.
  void control();
  void first_open();
  void check();
  void choose_now(const std::string& device);
  // The device to open for the chosen one: false when there is none to open (strict, and
  // the chosen device is missing).
  bool pick_device(std::string& device);
  // Reaches the driver and opens it on the chosen device at the rate, carry first; the
  // clock stops once the driver has answered. true when it plays.
  bool open_driver(std::vector<float> carry);
  std::vector<float> close_driver(bool carry);
  // The open device is gone: the silent clock keeps time until the retry opens one.
  void lose(std::chrono::steady_clock::time_point now);
  void play_on_clock();

  Renderer& renderer_;
  ClockDriver clock_;
  // --- set in start() and, once, in the first open (no server: SDL), under driver_mutex_;
  // read under it by the other threads ---
  std::unique_ptr<OutputDriver> driver_;
  mutable std::mutex driver_mutex_;
  // --- the control thread only (start() before it runs) ---
  std::string chosen_;          // the device chosen, "" the default
  bool chosen_missing_ = false; // playing on the default until it appears
  bool strict_ = false;         // the chosen device or none: see set_strict
  std::chrono::steady_clock::time_point next_device_poll_{};
  std::chrono::steady_clock::time_point next_check_{};
  RetrySchedule retry_;
  // --- the first open, between start() and the control thread, under start_mutex_ ---
  std::mutex start_mutex_;
  std::condition_variable start_cv_;
  bool first_done_ = false;  // the first open has ended, opened or not
  bool opening_ = false;     // the driver is being opened: it renders from then on
  bool gave_up_ = false;     // start() returned first: the rate is fixed
  // --- shared ---
  std::atomic<bool> driver_open_{false};  // the driver plays (else the clock does)
  std::atomic<Kind> kind_{Kind::Sdl};
  std::atomic<int> rate_{kWantedRate};
  std::atomic<int> reopens_{0};
  std::atomic<int> losses_{0};
  // --- the control thread's requests, under control_mutex_ ---
  std::thread control_;
  std::mutex control_mutex_;
  std::condition_variable control_cv_;
  bool control_quit_ = false;
  bool control_kicked_ = false;
  std::vector<std::string> choices_;
  std::vector<std::function<void(std::vector<OutputDeviceInfo>)>> list_requests_;
  std::vector<std::function<void(std::string)>> default_requests_;
};
