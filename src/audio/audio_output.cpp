#include "audio/audio_output.h"

#include <SDL.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "audio/pulse_driver.h"
#include "audio/renderer.h"
#include "audio/sdl_driver.h"

namespace {

// SDL_AUDIODRIVER, set and not empty, selects SDL.
bool sdl_asked() {
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  return driver && *driver;
}

}  // namespace

void RetrySchedule::never_opened(Clock::time_point now) {
  after_loss_ = false;
  delay_ = kFirstDelay;
  failed(now);
}

void RetrySchedule::lost(Clock::time_point now) {
  after_loss_ = true;
  lost_at_ = now;
  delay_ = kFirstDelay;
  next_ = now + kFirstAfterLoss;
}

void RetrySchedule::failed(Clock::time_point now) {
  if (after_loss_ && now - lost_at_ < kFastWindow) {
    next_ = now + kFastDelay;
    return;
  }
  next_ = now + delay_;
  delay_ = std::min(2 * delay_, kLongestDelay);
}

void RetrySchedule::opened() {
  after_loss_ = false;
  delay_ = kFirstDelay;
}

AudioOutput::AudioOutput(Renderer& renderer) : renderer_(renderer), clock_(renderer) {}

AudioOutput::~AudioOutput() {
  {
    // Every wait on a server that hangs gives up at once.
    std::lock_guard lock(driver_mutex_);
    if (driver_) driver_->abandon();
  }
  if (control_.joinable()) {
    {
      std::lock_guard lock(control_mutex_);
      control_quit_ = true;
    }
    control_cv_.notify_one();
    control_.join();
  }
  // Nobody asks any more: the answers are empty.
  for (auto& answer : list_requests_) answer({});
  for (auto& answer : default_requests_) answer({});
  clock_.close(false);
  if (driver_open_.load()) close_driver(false);
  std::unique_ptr<OutputDriver> closing;
  {
    std::lock_guard lock(driver_mutex_);
    closing = std::move(driver_);
  }
}

void AudioOutput::start(const std::string& device) {
  chosen_ = device;
  kind_.store(sdl_asked() ? Kind::Sdl : Kind::Pulse, std::memory_order_release);
  {
    std::lock_guard lock(driver_mutex_);
    if (kind_.load() == Kind::Pulse) driver_ = std::make_unique<PulseDriver>(renderer_);
    else driver_ = std::make_unique<SdlDriver>(renderer_);
  }
  renderer_.set_device_rate(rate_);
  control_ = std::thread([this] { control(); });
  std::unique_lock lock(start_mutex_);
  if (start_cv_.wait_for(lock, kFirstOpenWait, [this] { return first_done_; })) return;
  // The output has not answered yet: the silent clock keeps time at the rate decided so
  // far, and that rate stays. A driver already being opened renders itself, or starts
  // the clock when it fails.
  gave_up_ = true;
  if (!opening_) play_on_clock();
}

void AudioOutput::play_on_clock() { clock_.open({}, rate_.load(), {}, false); }

bool AudioOutput::pick_device(std::string& device) {
  device = chosen_;
  chosen_missing_ = false;
  if (strict_ && (device.empty() || !driver_->has_device(device))) {
    chosen_missing_ = true;  // no default in its place
    return false;
  }
  if (!device.empty() && !driver_->has_device(device)) {
    // Whoever chose it says so on the terminal, once; here it only waits for it.
    chosen_missing_ = true;
    device.clear();
  }
  return true;
}

void AudioOutput::first_open() {
  OutputDriver::Reach reach = driver_->reach();
  if (reach == OutputDriver::Reach::Absent && kind_.load() == Kind::Pulse) {
    // No sound server: SDL's default. Only whether a server is there decides; it is asked
    // once, here.
    auto sdl = std::make_unique<SdlDriver>(renderer_);
    std::unique_ptr<OutputDriver> closing;
    {
      std::lock_guard lock(driver_mutex_);
      closing = std::move(driver_);
      driver_ = std::move(sdl);
    }
    closing.reset();
    kind_.store(Kind::Sdl, std::memory_order_release);
    reach = driver_->reach();
  }
  std::string device;
  const bool reached = reach == OutputDriver::Reach::Yes;
  const bool picked = reached && pick_device(device);
  const int native = picked ? driver_->native_rate(device) : 0;
  bool opened = false;
  if (picked) {
    {
      std::lock_guard lock(start_mutex_);
      // The rate is negotiated once, unless start() has fixed it already; a later device
      // keeps it.
      if (!gave_up_ && native > 0) {
        rate_.store(native, std::memory_order_release);
        renderer_.set_device_rate(native);
      }
      opening_ = true;
    }
    clock_.close(false);  // started by start() meanwhile
    opened = driver_->open(device, rate_.load(), {}, strict_);
    driver_open_.store(opened, std::memory_order_release);
  }
  bool clock_plays = false;
  {
    std::lock_guard lock(start_mutex_);
    first_done_ = true;
    clock_plays = gave_up_ && !opening_;
  }
  start_cv_.notify_all();
  if (opened) return;
  // A server that is there but gives no stream, or does not answer (or, strict, has not
  // the chosen device): it counts as a lost device.
  if (strict_) losses_.fetch_add(1, std::memory_order_relaxed);
  if (!chosen_missing_) std::fprintf(stderr, "mp3_kuravox: %s\n", driver_->unavailable_text().c_str());
  retry_.never_opened(std::chrono::steady_clock::now());
  if (!clock_plays) play_on_clock();
}

bool AudioOutput::open_driver(std::vector<float> carry) {
  // A try on a server that hangs lasts its deadline: the clock keeps time meanwhile.
  if (driver_->reach() != OutputDriver::Reach::Yes) return false;
  std::string device;
  if (!pick_device(device)) return false;
  clock_.close(false);
  const bool opened = driver_->open(device, rate_.load(), std::move(carry), strict_);
  driver_open_.store(opened, std::memory_order_release);
  return opened;
}

std::vector<float> AudioOutput::close_driver(bool carry) {
  driver_open_.store(false, std::memory_order_release);
  return driver_->close(carry);
}

void AudioOutput::lose(std::chrono::steady_clock::time_point now) {
  std::fprintf(stderr, "mp3_kuravox: audio device lost; playing silently until one opens again\n");
  losses_.fetch_add(1, std::memory_order_relaxed);
  if (driver_open_.load()) close_driver(false);
  play_on_clock();
  retry_.lost(now);
}

int AudioOutput::underruns() const {
  std::lock_guard lock(driver_mutex_);
  return (driver_ ? driver_->underruns() : 0) + renderer_.ring_underruns.load(std::memory_order_relaxed);
}

bool AudioOutput::idle() const {
  std::lock_guard lock(driver_mutex_);
  return driver_open_.load(std::memory_order_acquire) && driver_ && driver_->idle();
}

void AudioOutput::wake() {
  {
    std::lock_guard lock(control_mutex_);
    control_kicked_ = true;
  }
  control_cv_.notify_one();
  std::lock_guard lock(driver_mutex_);
  if (driver_) driver_->wake();
}

void AudioOutput::choose(const std::string& device) {
  {
    std::lock_guard lock(control_mutex_);
    choices_.push_back(device);
  }
  control_cv_.notify_one();
}

void AudioOutput::list_devices(std::function<void(std::vector<OutputDeviceInfo>)> answer) {
  {
    std::lock_guard lock(control_mutex_);
    if (!control_quit_) {
      list_requests_.push_back(std::move(answer));
      answer = nullptr;
    }
  }
  if (answer) answer({});
  control_cv_.notify_one();
}

void AudioOutput::ask_default_device(std::function<void(std::string)> answer) {
  {
    std::lock_guard lock(control_mutex_);
    if (!control_quit_) {
      default_requests_.push_back(std::move(answer));
      answer = nullptr;
    }
  }
  if (answer) answer({});
  control_cv_.notify_one();
}

void AudioOutput::control() {
  pthread_setname_np(pthread_self(), "kv-output");
  first_open();
  for (;;) {
    std::vector<std::string> choices;
    std::vector<std::function<void(std::vector<OutputDeviceInfo>)>> lists;
    std::vector<std::function<void(std::string)>> defaults;
    {
      std::unique_lock lock(control_mutex_);
      // A resting output has nothing to check but a loss and a device: once a second.
      const auto wait = idle() ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(200);
      control_cv_.wait_for(lock, wait, [this] {
        return control_quit_ || control_kicked_ || !choices_.empty() || !list_requests_.empty() ||
               !default_requests_.empty();
      });
      if (control_quit_) break;
      control_kicked_ = false;
      choices.swap(choices_);
      lists.swap(list_requests_);
      defaults.swap(default_requests_);
    }
    for (const std::string& device : choices) choose_now(device);
    for (auto& answer : lists) answer(driver_->devices());
    for (auto& answer : defaults) answer(driver_->default_device());
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_check_) {
      next_check_ = now + std::chrono::milliseconds(200);
      check();
    }
  }
  SDL_TLSCleanup();  // SDL's error text for this thread
}

void AudioOutput::choose_now(const std::string& device) {
  if (device == chosen_) return;
  chosen_ = device;
  // No device open (or the open one gone): the next try opens the chosen one.
  if (!driver_open_.load() || driver_->lost()) return;
  // The same way as after a lost device, but nothing queued is lost: what the old device
  // had not played yet is played first on the new one.
  std::vector<float> carry = close_driver(true);
  if (open_driver(std::move(carry))) return;
  lose(std::chrono::steady_clock::now());
}

std::vector<OutputDeviceInfo> AudioOutput::devices_unopened() {
  if (sdl_asked()) return SdlDriver::devices_unopened();
  return PulseDriver::devices_unopened();
}

void AudioOutput::check() {
  const auto now = std::chrono::steady_clock::now();
  if (driver_open_.load()) {
    if (driver_->lost()) {
      lose(now);
      return;
    }
    if (!chosen_.empty() && now >= next_device_poll_) {
      next_device_poll_ = now + driver_->device_poll();
      // The chosen device was missing, or the server moved the stream off it (unplugged):
      // take it back as soon as it is there.
      if ((chosen_missing_ || driver_->device_in_use() != chosen_) && driver_->has_device(chosen_)) {
        std::vector<float> carry = close_driver(true);
        if (!open_driver(std::move(carry))) lose(now);
        return;
      }
    }
    driver_->rest();
    return;
  }
  if (!retry_.due(now)) return;
  if (open_driver({})) {
    std::fprintf(stderr, "mp3_kuravox: audio device open again\n");
    reopens_.fetch_add(1, std::memory_order_relaxed);
    retry_.opened();
    return;
  }
  retry_.failed(std::chrono::steady_clock::now());
  play_on_clock();
}
