#include "audio/sdl_driver.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "audio/renderer.h"

namespace {

void sdl_callback(void* user, Uint8* stream, int length) {
  static_cast<Renderer*>(user)->render(reinterpret_cast<float*>(stream), length / static_cast<int>(2 * sizeof(float)));
}

// SDL would otherwise catch SIGINT and SIGTERM for an event queue nobody reads, and Ctrl+C
// would no longer end the program. Above any SDL_NO_SIGNAL_HANDLERS setting.
bool init_audio() {
  SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
  return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

std::vector<OutputDeviceInfo> list_devices() {
  std::vector<OutputDeviceInfo> list;
  const int count = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i)
    if (const char* name = SDL_GetAudioDeviceName(i, 0)) list.push_back({name, name});
  return list;
}

}  // namespace

SdlDriver::~SdlDriver() {
  close(false);
  quit();
}

void SdlDriver::quit() {
  if (probe_ != 0) SDL_CloseAudioDevice(probe_);
  probe_ = 0;
  if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  subsystem_ = false;
}

OutputDriver::Reach SdlDriver::reach() {
  if (!subsystem_) subsystem_ = init_audio();
  return subsystem_ ? Reach::Yes : Reach::NoAnswer;
}

uint32_t SdlDriver::open_device(const std::string& device, int& rate, bool any_rate) {
  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = kPeriodFrames;
  want.callback = sdl_callback;
  want.userdata = &renderer_;
  SDL_AudioSpec have{};
  // Only the rate may differ, and only on the first open; later opens keep it and let SDL
  // convert.
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(device.empty() ? nullptr : device.c_str(), 0, &want, &have,
                                                   any_rate ? SDL_AUDIO_ALLOW_FREQUENCY_CHANGE : 0);
  if (id == 0) return 0;
  rate = have.freq;
  samples_ = have.samples;
  return id;
}

int SdlDriver::native_rate(const std::string& device) {
  if (probe_ != 0) SDL_CloseAudioDevice(probe_);
  int rate = 48000;
  probe_ = open_device(device, rate, true);  // opened paused: nothing renders yet
  probe_name_ = device;
  probe_rate_ = rate;
  return probe_ != 0 ? rate : 0;
}

bool SdlDriver::open(const std::string& device, int rate, std::vector<float>, bool) {
  lost_ = false;
  if (probe_ != 0 && probe_name_ == device && probe_rate_ == rate) {
    device_ = probe_;
  } else {
    if (probe_ != 0) SDL_CloseAudioDevice(probe_);
    int got = rate;
    device_ = open_device(device, got, false);
  }
  probe_ = 0;
  if (device_ == 0) {
    quit();  // a fresh start of the driver on the next try
    return false;
  }
  name_ = device;
  rate_ = rate;
  std::fprintf(stderr, "mp3_kuravox: audio output SDL, driver %s, device %s, %d Hz stereo float, %d frames\n",
               SDL_GetCurrentAudioDriver(), device.empty() ? "(default)" : device.c_str(), rate, samples_);
  paused_.store(0);
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

std::vector<float> SdlDriver::close(bool) {
  if (device_ == 0) return {};
  paused_.store(0);
  SDL_CloseAudioDevice(device_);
  device_ = 0;
  name_.clear();
  // A lost device: the driver starts afresh on the next try.
  if (lost_) quit();
  return {};
}

bool SdlDriver::lost() {
  if (device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) lost_ = true;
  return lost_;
}

// The disk driver's file is the tests' timeline, so it always runs.
void SdlDriver::rest() {
  if (device_ == 0 || paused_.load() != 0) return;
  const char* driver = SDL_GetCurrentAudioDriver();
  if (driver && std::strcmp(driver, "disk") == 0) return;
  // A wake since the last check: the callback may not have rendered the new play yet.
  if (woken_.exchange(false)) return;
  if (!renderer_.silent_for_idle(rate_)) return;
  SDL_PauseAudioDevice(device_, 1);
  paused_.store(device_);
  // A wake that came while pausing found nothing to start: start it here.
  if (woken_.load() && paused_.exchange(0) != 0) SDL_PauseAudioDevice(device_, 0);
}

void SdlDriver::wake() {
  woken_.store(true, std::memory_order_release);
  if (const uint32_t device = paused_.exchange(0)) SDL_PauseAudioDevice(device, 0);
}

std::vector<OutputDeviceInfo> SdlDriver::devices() {
  if (!subsystem_) return {};
  return list_devices();
}

bool SdlDriver::has_device(const std::string& name) {
  if (!subsystem_) return false;
  for (const OutputDeviceInfo& device : list_devices())
    if (device.name == name) return true;
  return false;
}

std::string SdlDriver::unavailable_text() {
  return std::string("no usable audio device (") + SDL_GetError() + "); playing silently";
}

std::vector<OutputDeviceInfo> SdlDriver::devices_unopened() {
  if (!init_audio()) return {};
  std::vector<OutputDeviceInfo> list = list_devices();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return list;
}
