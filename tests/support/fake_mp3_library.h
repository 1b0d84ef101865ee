#pragma once
// A stand-in library for the player's tests: records every call, reports back the
// volume last set, and plays whatever the test scripts.

#include <QHash>
#include <QString>
#include <QStringList>

#include "audio/mp3_library.h"

struct FakeTrack {
  int32_t total_samples = 44100 * 60;
  int32_t total_sec = 60;
};

class FakeMp3Library : public Mp3Library {
 public:
  // Files that open, by the exact path passed to vbmp3_open.
  QHash<QString, FakeTrack> files;
  QStringList calls;          // "open:<path>", "play", "setVolume:50,50", ...
  bool record_queries = false;  // also record getState/getVolume/get*Samples/getWinampTotalSec

  // Scriptable state.
  QString opened;             // path of the opened file, empty for none
  int32_t state = 0;          // what getState reports while a file is open
  int32_t position = 0;
  int32_t play_samples = 0;
  int32_t left = 100;
  int32_t right = 100;
  int32_t fade_in = 0;
  // A library that keeps its previous file after a failed open (ours does not): shows what
  // a caller reads when it does not look at the open's result.
  bool failed_open_keeps_file = false;

  // Calls recorded since the last take, and clears them.
  QStringList take_calls();
  // Volumes set since the last take (left channel of each setVolume).
  QList<int> volumes_set() const;

  int32_t vbmp3_init() override;
  int32_t vbmp3_free() override;
  int16_t vbmp3_open(const char* path, Mp3Info& info) override;
  int32_t vbmp3_setFadeIn(int32_t flag) override;
  int32_t vbmp3_play() override;
  int32_t vbmp3_stop() override;
  int32_t vbmp3_pause() override;
  int32_t vbmp3_restart() override;
  int32_t vbmp3_getState(int32_t& pos) override;
  int32_t vbmp3_getVolume(int32_t& l, int32_t& r) override;
  int32_t vbmp3_setVolume(int32_t l, int32_t r) override;
  int32_t vbmp3_getTotalSamples() override;
  int32_t vbmp3_getPlaySamples() override;
  int32_t vbmp3_setPlaySamples(int32_t sample) override;
  int32_t vbmp3_getWinampTotalSec() override;
  // Recorded as "follows": the opens after it are the automatic advance.
  void open_follows_end() override;

 private:
  void query(const QString& name);
};
