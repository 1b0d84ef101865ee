/*
 * Every library call is answered from plain fields, with no audio decoded and no clock running.
 * Commands append to one shared log and change the fields; the getters read them back and are
 * logged only on request. Playback positions therefore move only when a test writes them or when
 * an open, play or seek sets them.
 */
#include "fake_mp3_library.h"

QStringList FakeMp3Library::take_calls() {
  QStringList out;
  // Swapping with an empty list also resets the log, so volumes_set() has to be read before this.
  out.swap(calls);
  return out;
}

QList<int> FakeMp3Library::volumes_set() const {
  QList<int> out;
  // The prefix is 10 characters long: "setVolume:50,40" leaves "50,40", and section 0 gives 50.
  for (const QString& c : calls)
    if (c.startsWith(QLatin1String("setVolume:"))) out << c.mid(10).section(u',', 0, 0).toInt();
  return out;
}

void FakeMp3Library::query(const QString& name) {
  if (record_queries) calls << name;
}

int32_t FakeMp3Library::vbmp3_init() { calls << "init"; return 1; }
int32_t FakeMp3Library::vbmp3_free() { calls << "free"; opened.clear(); state = 0; return 1; }

int16_t FakeMp3Library::vbmp3_open(const char* path, Mp3Info&) {
  const QString p = QString::fromLocal8Bit(path);
  calls << "open:" + p;
  if (!files.contains(p)) {
    // Returns before the reset, so the getters keep reporting the previous file.
    if (failed_open_keeps_file) return 0;
    opened.clear();
    state = 0;
    return 0;
  }
  opened = p;
  state = 0;
  position = 0;
  play_samples = 0;
  return 1;
}

int32_t FakeMp3Library::vbmp3_setFadeIn(int32_t flag) { calls << QString("setFadeIn:%1").arg(flag); fade_in = flag; return 1; }
int32_t FakeMp3Library::vbmp3_play() {
  calls << "play";
  // With no file open, the call is still logged and returns 1, but state stays 0.
  if (!opened.isEmpty()) { state = 1; position = 0; play_samples = 0; }
  return 1;
}
void FakeMp3Library::open_follows_end() { calls << "follows"; }
int32_t FakeMp3Library::vbmp3_stop() { calls << "stop"; state = 0; return 1; }
int32_t FakeMp3Library::vbmp3_pause() { calls << "pause"; if (state) state = 2; return 1; }
int32_t FakeMp3Library::vbmp3_restart() { calls << "restart"; if (state) state = 1; return 1; }

int32_t FakeMp3Library::vbmp3_getState(int32_t& pos) {
  query("getState");
  // position may be left over from a closed file, so it is masked here.
  pos = opened.isEmpty() ? 0 : position;
  return opened.isEmpty() ? 0 : state;
}

int32_t FakeMp3Library::vbmp3_getVolume(int32_t& l, int32_t& r) {
  query("getVolume");
  l = left;
  r = right;
  return 1;
}

int32_t FakeMp3Library::vbmp3_setVolume(int32_t l, int32_t r) {
  calls << QString("setVolume:%1,%2").arg(l).arg(r);
  left = l;
  right = r;
  return 1;
}

int32_t FakeMp3Library::vbmp3_getTotalSamples() {
  query("getTotalSamples");
  return opened.isEmpty() ? 0 : files.value(opened).total_samples;
}
int32_t FakeMp3Library::vbmp3_getPlaySamples() { query("getPlaySamples"); return opened.isEmpty() ? 0 : play_samples; }
int32_t FakeMp3Library::vbmp3_setPlaySamples(int32_t sample) {
  calls << QString("setPlaySamples:%1").arg(sample);
  if (!opened.isEmpty()) play_samples = sample;
  return 1;
}
int32_t FakeMp3Library::vbmp3_getWinampTotalSec() {
  query("getWinampTotalSec");
  return opened.isEmpty() ? 0 : files.value(opened).total_sec;
}
