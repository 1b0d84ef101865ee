#pragma once
// The real playback library: libmpg123 decoding on a decoder thread into a lock-free
// ring, played by an SDL2 audio callback.

#include <memory>

#include "audio/mp3_library.h"

class Mp3Engine : public Mp3Library {
 public:
  Mp3Engine();
  ~Mp3Engine() override;

  int32_t vbmp3_init() override;
  int32_t vbmp3_free() override;
  int16_t vbmp3_open(const char* path, Mp3Info& info) override;
  int32_t vbmp3_setFadeIn(int32_t flag) override;
  int32_t vbmp3_play() override;
  int32_t vbmp3_stop() override;
  int32_t vbmp3_pause() override;
  int32_t vbmp3_restart() override;
  int32_t vbmp3_getState(int32_t& position) override;
  int32_t vbmp3_getVolume(int32_t& left, int32_t& right) override;
  int32_t vbmp3_setVolume(int32_t left, int32_t right) override;
  int32_t vbmp3_getTotalSamples() override;
  int32_t vbmp3_getPlaySamples() override;
  int32_t vbmp3_setPlaySamples(int32_t sample) override;
  int32_t vbmp3_getWinampTotalSec() override;
};
