#include "audio/mp3_engine.h"

// Placeholder until the engine lands: opens nothing, plays nothing.
Mp3Engine::Mp3Engine() = default;
Mp3Engine::~Mp3Engine() = default;
int32_t Mp3Engine::vbmp3_init() { return 1; }
int32_t Mp3Engine::vbmp3_free() { return 1; }
int16_t Mp3Engine::vbmp3_open(const char*, Mp3Info&) { return 0; }
int32_t Mp3Engine::vbmp3_setFadeIn(int32_t) { return 1; }
int32_t Mp3Engine::vbmp3_play() { return 1; }
int32_t Mp3Engine::vbmp3_stop() { return 1; }
int32_t Mp3Engine::vbmp3_pause() { return 1; }
int32_t Mp3Engine::vbmp3_restart() { return 1; }
int32_t Mp3Engine::vbmp3_getState(int32_t& position) { position = 0; return 0; }
int32_t Mp3Engine::vbmp3_getVolume(int32_t& left, int32_t& right) { left = right = 100; return 1; }
int32_t Mp3Engine::vbmp3_setVolume(int32_t, int32_t) { return 1; }
int32_t Mp3Engine::vbmp3_getTotalSamples() { return 0; }
int32_t Mp3Engine::vbmp3_getPlaySamples() { return 0; }
int32_t Mp3Engine::vbmp3_setPlaySamples(int32_t) { return 1; }
int32_t Mp3Engine::vbmp3_getWinampTotalSec() { return 0; }
