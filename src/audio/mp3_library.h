#pragma once
// The playback library: the fifteen calls the player makes, on the window's thread, one
// at a time. The library holds at most one opened file; every call acts on it. Any call
// may come while no file is open and then does no harm (getState reports 0).

#include <cstdint>
#include <functional>

// The information record vbmp3_open may fill: two 128-byte text fields, then four 4-byte
// fields. The player clears it and never reads it.
struct Mp3Info {
  char title[128];
  char artist[128];
  int32_t sample_rate;
  int32_t channels;
  int32_t bit_rate;
  int32_t total_sec;
};
static_assert(sizeof(Mp3Info) == 272, "the information record is 272 bytes");

class Mp3Library {
 public:
  virtual ~Mp3Library() = default;

  virtual int32_t vbmp3_init() = 0;
  // Ends any playing and releases everything.
  virtual int32_t vbmp3_free() = 0;
  // path: a NUL-terminated path in the local 8-bit encoding. Nonzero only when the file
  // holds a playable MPEG audio stream; it then replaces the opened file. A failed open
  // leaves no file open.
  virtual int16_t vbmp3_open(const char* path, Mp3Info& info) = 0;
  // 1: the next play rises from silence to the set volume over 2 seconds; 0: plain start.
  virtual int32_t vbmp3_setFadeIn(int32_t flag) = 0;
  // Plays the opened file from its start.
  virtual int32_t vbmp3_play() = 0;
  virtual int32_t vbmp3_stop() = 0;
  // Holds playing at its frame; restart resumes from that frame.
  virtual int32_t vbmp3_pause() = 0;
  virtual int32_t vbmp3_restart() = 0;
  // 0: nothing plays (not started, stopped, or played to its end); nonzero: playing or
  // held. position receives the play position in whole seconds.
  virtual int32_t vbmp3_getState(int32_t& position) = 0;
  // The channel volumes 0..100 as last set.
  virtual int32_t vbmp3_getVolume(int32_t& left, int32_t& right) = 0;
  virtual int32_t vbmp3_setVolume(int32_t left, int32_t right) = 0;
  // Length of the opened file in PCM frames (per channel); above 0 while one is open.
  virtual int32_t vbmp3_getTotalSamples() = 0;
  // Frames played so far (taken by the audio device).
  virtual int32_t vbmp3_getPlaySamples() = 0;
  // Moves the play position to that frame.
  virtual int32_t vbmp3_setPlaySamples(int32_t sample) = 0;
  // Length of the opened file in whole seconds, rounded down.
  virtual int32_t vbmp3_getWinampTotalSec() = 0;

  // Called, on a thread of the library's own, each time a play has been played out to its
  // end (getState reads 0 from then on), so that the advance need not wait for a tick.
  // Empty: none. A library without such a thread never calls it.
  virtual void set_end_listener(std::function<void()> listener) { (void)listener; }
  // The opens that follow are the automatic advance after a play's end (until one opens a
  // file, or a play or stop): when that end was told while its last frames were still
  // queued, the file then opened and played follows the last frame. Any other open (the
  // operator's Play or Next, a fade's end) stops what plays at once. A library that tells
  // no end early has nothing to do.
  virtual void open_follows_end() {}
};
