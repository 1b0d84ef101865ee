#include "audio/audio_output.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <vector>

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
  stop_clock();
  close_device();
  if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void AudioOutput::start() {
  renderer_.set_device_rate(rate_);
  if (open_device()) return;
  if (!warned_) {
    std::fprintf(stderr, "mp3_kuravox: no usable audio device (%s); playing silently\n", SDL_GetError());
    warned_ = true;
  }
  negotiated_ = true;  // the silent clock runs at the wanted rate; a later device keeps it
  retry_.never_opened(std::chrono::steady_clock::now());
  start_clock();
}

bool AudioOutput::open_device() {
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
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, changes);
  if (device == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);  // a fresh start of the driver on the next try
    subsystem_ = false;
    return false;
  }
  if (!negotiated_) {
    rate_.store(have.freq, std::memory_order_release);
    renderer_.set_device_rate(have.freq);
    negotiated_ = true;
    std::fprintf(stderr, "mp3_kuravox: audio device %s, %d Hz stereo float, %d frames\n",
                 SDL_GetCurrentAudioDriver(), have.freq, have.samples);
  }
  device_ = device;
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void AudioOutput::close_device() {
  if (device_ == 0) return;
  SDL_CloseAudioDevice(device_);
  device_ = 0;
}

void AudioOutput::check() {
  const auto now = std::chrono::steady_clock::now();
  if (device_ != 0) {
    if (SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_STOPPED) return;
    // Lost: keep time with the silent clock until a device opens again.
    std::fprintf(stderr, "mp3_kuravox: audio device lost; playing silently until one opens again\n");
    close_device();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystem_ = false;
    start_clock();
    retry_.lost(now);
    return;
  }
  if (!retry_.due(now)) return;
  stop_clock();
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
