#include "audio/audio_output.h"

#include <SDL.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/pulse_output.h"
#include "audio/renderer.h"

namespace {

void sdl_callback(void* user, Uint8* stream, int length) {
  static_cast<Renderer*>(user)->render(reinterpret_cast<float*>(stream), length / static_cast<int>(2 * sizeof(float)));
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

AudioOutput::AudioOutput(Renderer& renderer) : renderer_(renderer) {}

AudioOutput::~AudioOutput() {
  {
    // Every wait on a server that hangs gives up at once.
    std::lock_guard lock(wake_mutex_);
    if (pulse_) pulse_->abandon();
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
  stop_clock();
  close_device();
  if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void AudioOutput::start(const std::string& device) {
  first_open(device);
  control_ = std::thread([this] { control(); });
}

void AudioOutput::first_open(const std::string& device) {
  chosen_ = device;
  renderer_.set_device_rate(rate_);
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  if (!driver || !*driver) {
    // Only whether a server is there decides; it is asked once, here.
    kind_.store(Kind::Pulse, std::memory_order_release);
    const Opened opened = open_pulse({});
    if (opened == Opened::Yes) return;
    if (opened == Opened::No) {
      // A server that is there but gives no stream, or does not answer (or, strict, has not
      // the chosen sink): it counts as a lost device.
      if (strict_) losses_.fetch_add(1, std::memory_order_relaxed);
      if (!chosen_missing_)
        std::fprintf(stderr, "mp3_kuravox: the sound server does not answer; playing silently until it does\n");
      negotiated_ = true;
      retry_.never_opened(std::chrono::steady_clock::now());
      start_clock();
      return;
    }
    kind_.store(Kind::Sdl, std::memory_order_release);
  }
  if (open_device()) return;
  if (strict_) losses_.fetch_add(1, std::memory_order_relaxed);
  if (!warned_) {
    std::fprintf(stderr, "mp3_kuravox: no usable audio device (%s); playing silently\n", SDL_GetError());
    warned_ = true;
  }
  negotiated_ = true;  // the silent clock runs at the wanted rate; a later device keeps it
  retry_.never_opened(std::chrono::steady_clock::now());
  start_clock();
}

bool AudioOutput::open_device() {
  if (kind_.load() == Kind::Pulse) return open_pulse({}) == Opened::Yes;
  return open_sdl();
}

AudioOutput::Opened AudioOutput::open_pulse(const std::vector<float>& carry) {
  const Opened opened = try_open_pulse(carry);
  if (opened != Opened::Yes) {
    std::unique_ptr<PulseOutput> closing;
    {
      std::lock_guard lock(wake_mutex_);
      closing = std::move(pulse_);
    }
  }
  return opened;
}

AudioOutput::Opened AudioOutput::try_open_pulse(const std::vector<float>& carry) {
  auto pulse = std::make_unique<PulseOutput>(renderer_);
  const PulseOutput::Connect connected = pulse->connect();
  if (connected == PulseOutput::Connect::NoServer) return Opened::NoServer;
  if (connected == PulseOutput::Connect::NoAnswer) return Opened::No;
  PulseOutput* out = pulse.get();
  stop_clock();  // the stream renders from here on
  {
    std::lock_guard lock(wake_mutex_);
    pulse_ = std::move(pulse);
  }
  std::string sink = chosen_;
  chosen_missing_ = false;
  if (strict_ && (sink.empty() || !out->sink_exists(sink))) {
    chosen_missing_ = true;  // no default in its place
    return Opened::No;
  }
  if (!sink.empty() && !out->sink_exists(sink)) {
    // Whoever chose it says so on the terminal, once; here it only waits for it.
    chosen_missing_ = true;
    sink.clear();
  }
  if (!negotiated_) {
    const int rate = out->sink_rate(sink);
    if (rate > 0) rate_.store(rate, std::memory_order_release);
    renderer_.set_device_rate(rate_);
  }
  if (!out->open_stream(sink, rate_, carry, strict_)) return Opened::No;
  {
    // Every open names the sink that plays: at the start, and after every change of device
    // or a loss. On a show day this line is how the operator checks the interface.
    negotiated_ = true;
    const int rate = rate_.load();
    std::fprintf(stderr,
                 "mp3_kuravox: audio output %s (sound server), sink %s, %d Hz stereo float, buffer %d frames (%.0f ms), "
                 "requests of %d frames\n",
                 out->server_name().c_str(), out->stream_sink().c_str(), rate, out->buffer_frames(),
                 out->buffer_frames() * 1000.0 / rate, out->request_frames());
  }
  return Opened::Yes;
}

bool AudioOutput::open_sdl() {
  if (!subsystem_) {
    // SDL would otherwise catch SIGINT and SIGTERM for an event queue nobody reads, and
    // Ctrl+C would no longer end the program. Above any SDL_NO_SIGNAL_HANDLERS setting.
    SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    subsystem_ = true;
  }
  SDL_AudioSpec want{};
  want.freq = negotiated_ ? rate_.load() : kWantedRate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = kPeriodFrames;
  want.callback = sdl_callback;
  want.userdata = &renderer_;
  SDL_AudioSpec have{};
  // Only the rate may differ on the first open; later opens keep it and let SDL convert.
  const int changes = negotiated_ ? 0 : SDL_AUDIO_ALLOW_FREQUENCY_CHANGE;
  SDL_AudioDeviceID device = 0;
  chosen_missing_ = false;
  if (!chosen_.empty()) {
    device = SDL_OpenAudioDevice(chosen_.c_str(), 0, &want, &have, changes);
    if (device == 0) {
      chosen_missing_ = true;
    }
  }
  if (device == 0 && !strict_) device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, changes);
  if (device == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);  // a fresh start of the driver on the next try
    subsystem_ = false;
    return false;
  }
  if (!negotiated_) {
    rate_.store(have.freq, std::memory_order_release);
    renderer_.set_device_rate(have.freq);
    negotiated_ = true;
  }
  std::fprintf(stderr, "mp3_kuravox: audio output SDL, driver %s, device %s, %d Hz stereo float, %d frames\n",
               SDL_GetCurrentAudioDriver(), chosen_missing_ || chosen_.empty() ? "(default)" : chosen_.c_str(),
               rate_.load(), have.samples);
  device_ = device;
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void AudioOutput::close_device() {
  if (pulse_) {
    underruns_.fetch_add(pulse_->underruns(), std::memory_order_relaxed);
    std::unique_ptr<PulseOutput> closing;
    {
      std::lock_guard lock(wake_mutex_);
      closing = std::move(pulse_);
    }
    closing.reset();
  }
  if (device_ == 0) return;
  paused_device_.store(0);
  SDL_CloseAudioDevice(device_);
  device_ = 0;
}

int AudioOutput::underruns() const {
  std::lock_guard lock(wake_mutex_);
  return underruns_.load() + (pulse_ ? pulse_->underruns() : 0) +
         renderer_.ring_underruns.load(std::memory_order_relaxed);
}

bool AudioOutput::idle() const {
  std::lock_guard lock(wake_mutex_);
  if (pulse_) return pulse_->corked();
  return paused_device_.load() != 0;
}

void AudioOutput::wake() {
  woken_.store(true, std::memory_order_release);
  {
    std::lock_guard lock(control_mutex_);
    control_kicked_ = true;
  }
  control_cv_.notify_one();
  if (const uint32_t device = paused_device_.exchange(0)) SDL_PauseAudioDevice(device, 0);
  std::lock_guard lock(wake_mutex_);
  if (pulse_) pulse_->wake();
}

// SDL has no cork: the device is paused after a second of silence, and wake() starts it.
// The disk driver's file is the tests' timeline, so it always runs.
void AudioOutput::idle_sdl() {
  if (device_ == 0 || paused_device_.load() != 0) return;
  const char* driver = SDL_GetCurrentAudioDriver();
  if (driver && std::strcmp(driver, "disk") == 0) return;
  // A wake since the last check: the callback may not have rendered the new play yet.
  if (woken_.exchange(false)) return;
  if (!renderer_.silent_for_idle(rate_.load())) return;
  SDL_PauseAudioDevice(device_, 1);
  paused_device_.store(device_);
  // A wake that came while pausing found nothing to start: start it here.
  if (woken_.load() && paused_device_.exchange(0) != 0) SDL_PauseAudioDevice(device_, 0);
}

bool AudioOutput::chosen_there() {
  if (pulse_) return pulse_->sink_exists(chosen_);
  const int count = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 0);
    if (name && chosen_ == name) return true;
  }
  return false;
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
    for (auto& answer : lists) answer(devices());
    for (auto& answer : defaults) answer(default_device());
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
  if (pulse_ && !pulse_->lost()) {
    // The same way as after a lost device, but nothing queued is lost: what the old
    // stream had not played yet is played first on the new one.
    std::vector<float> carry = pulse_->stop_stream(true);
    close_device();
    if (open_pulse(carry) == Opened::Yes) return;
  } else if (device_ != 0) {
    close_device();
    if (open_sdl()) return;
  } else {
    return;  // no device open: the next try opens the chosen one
  }
  std::fprintf(stderr, "mp3_kuravox: audio device lost; playing silently until one opens again\n");
  losses_.fetch_add(1, std::memory_order_relaxed);
  start_clock();
  retry_.lost(std::chrono::steady_clock::now());
}

std::string AudioOutput::default_device() {
  return pulse_ && !pulse_->lost() ? pulse_->default_sink() : std::string();
}

std::vector<OutputDeviceInfo> AudioOutput::devices_unopened() {
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  if (!driver || !*driver) {
    // The sound server's sinks, asked over a connection of their own: no stream opens.
    auto renderer = std::make_unique<Renderer>();
    PulseOutput server(*renderer);
    if (server.connect() == PulseOutput::Connect::Ready) return server.sinks();
    // No server (or none that answers): SDL's default would only print the sound
    // libraries' errors for devices it cannot open.
    return {};
  }
  std::vector<OutputDeviceInfo> list;
  SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return list;
  const int count = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i)
    if (const char* name = SDL_GetAudioDeviceName(i, 0)) list.push_back({name, name});
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return list;
}

std::vector<OutputDeviceInfo> AudioOutput::devices() {
  std::vector<OutputDeviceInfo> list;
  if (kind_.load() == Kind::Pulse) {
    if (pulse_ && !pulse_->lost()) list = pulse_->sinks();
    return list;
  }
  if (!subsystem_) return list;
  const int count = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 0);
    if (name) list.push_back({name, name});
  }
  return list;
}

void AudioOutput::check() {
  const auto now = std::chrono::steady_clock::now();
  if (pulse_) {
    if (!pulse_->lost()) {
      if (!chosen_.empty() && now >= next_device_poll_) {
        next_device_poll_ = now + std::chrono::milliseconds(200);
        // The chosen sink was missing, or the server moved the stream off it (unplugged):
        // take it back as soon as it is there.
        if ((chosen_missing_ || pulse_->stream_sink() != chosen_) && pulse_->sink_exists(chosen_)) {
          std::vector<float> carry = pulse_->stop_stream(true);
          close_device();
          if (open_pulse(carry) != Opened::Yes) {
            std::fprintf(stderr, "mp3_kuravox: audio device lost; playing silently until one opens again\n");
            losses_.fetch_add(1, std::memory_order_relaxed);
            start_clock();
            retry_.lost(now);
          }
        }
      }
      return;
    }
    std::fprintf(stderr, "mp3_kuravox: audio device lost; playing silently until one opens again\n");
    losses_.fetch_add(1, std::memory_order_relaxed);
    close_device();
    start_clock();
    retry_.lost(now);
    return;
  }
  if (device_ != 0) {
    if (chosen_missing_ && now >= next_device_poll_) {
      next_device_poll_ = now + std::chrono::seconds(2);  // SDL looks at the hardware for a list
      if (chosen_there()) {
        close_device();
        if (open_sdl()) return;
        start_clock();
        retry_.lost(now);
        return;
      }
    }
    idle_sdl();
    if (SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_STOPPED) return;
    // Lost: keep time with the silent clock until a device opens again.
    std::fprintf(stderr, "mp3_kuravox: audio device lost; playing silently until one opens again\n");
    losses_.fetch_add(1, std::memory_order_relaxed);
    close_device();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystem_ = false;
    start_clock();
    retry_.lost(now);
    return;
  }
  if (!retry_.due(now)) return;
  // The sound server's output stops the clock only once the server has answered: a try on
  // a server that hangs lasts its deadline, and the clock keeps time meanwhile.
  if (kind_.load() != Kind::Pulse) stop_clock();
  if (open_device()) {
    std::fprintf(stderr, "mp3_kuravox: audio device open again\n");
    reopens_.fetch_add(1, std::memory_order_relaxed);
    retry_.opened();
    return;
  }
  retry_.failed(std::chrono::steady_clock::now());
  start_clock();
}

void AudioOutput::start_clock() {
  if (clock_running_.load()) return;
  clock_running_.store(true);
  const int rate = rate_.load();
  clock_ = std::thread([this, rate] {
    pthread_setname_np(pthread_self(), "kv-clock");
    std::vector<float> buffer(kPeriodFrames * 2);
    const auto period = std::chrono::nanoseconds(int64_t{kPeriodFrames} * 1000000000 / rate);
    auto next = std::chrono::steady_clock::now();
    while (clock_running_.load(std::memory_order_acquire)) {
      renderer_.render(buffer.data(), kPeriodFrames);
      next += period;
      const auto now = std::chrono::steady_clock::now();
      if (next < now - std::chrono::milliseconds(200)) next = now;  // after a stall, do not race
      std::this_thread::sleep_until(next);
    }
  });
}

void AudioOutput::stop_clock() {
  if (!clock_running_.load()) return;
  clock_running_.store(false);
  if (clock_.joinable()) clock_.join();
}
