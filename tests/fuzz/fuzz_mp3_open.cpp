// Fuzz target for the engine's opening of a file: random bytes are written to a file and
// opened as an MP3; then the calls the player makes on an open file run on it. For any
// bytes:
// - a refused file leaves nothing open: no state, no length, and play does nothing;
// - an opened file has a real rate and channel count and a length above 0 frames, its
//   seconds are the frames over the rate, a seek before play is refused, and it plays,
//   seeks and holds without harm and stops when told.
// Audio goes to SDL's dummy driver.

#include <QDir>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "audio/mp3_engine.h"
#include "fuzz_target.h"
#include "mp3gen/mp3gen.h"

namespace fuzz {
const char* target_name() { return "MP3 open"; }

QList<QByteArray> seeds() {
  auto bytes = [](const mp3gen::Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
  };
  mp3gen::Tone tone;
  tone.seconds = 0.1;
  const mp3gen::Bytes cbr = mp3gen::encode(tone);
  tone.info_header = false;
  tone.rate = 22050;
  tone.channels = 1;
  tone.kbps = 32;
  const mp3gen::Bytes bare = mp3gen::encode(tone);
  tone.rate = 48000;
  tone.channels = 2;
  tone.vbr = true;
  tone.info_header = true;
  tone.kbps = 160;
  const mp3gen::Bytes vbr = mp3gen::encode(tone);
  return {bytes(cbr), bytes(bare), bytes(vbr), bytes(mp3gen::concat(mp3gen::id3v2_tag(64), cbr)),
          bytes(mp3gen::concat(cbr, mp3gen::id3v1_tag())), bytes(mp3gen::truncated(cbr, 300)),
          bytes(mp3gen::broken_after(vbr, 0.5, 3)), QByteArray()};
}

// Frame sync and header bytes, tag and header markers.
QByteArray interesting_bytes() { return QByteArrayLiteral("\xff\xfb\xf3\xe3\xfa\x90\x64\xc4\x00\x01IDTAGXingInfo"); }
}  // namespace fuzz

namespace {

Mp3Engine& engine() {
  static Mp3Engine* e = [] {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    static Mp3Engine instance;
    instance.vbmp3_init();
    return &instance;
  }();
  return *e;
}

const QByteArray& file_path() {
  static const QByteArray path =
      QFile::encodeName(QDir::tempPath() + QStringLiteral("/kuravox-fuzz-%1.mp3").arg(::getpid()));
  return path;
}

void remove_file() { ::unlink(file_path().constData()); }

bool write_input(const uint8_t* data, size_t size) {
  static const bool registered = (std::atexit(remove_file), true);
  (void)registered;
  FILE* f = std::fopen(file_path().constData(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

bool real_rate(int rate) {
  const int rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  return std::find(std::begin(rates), std::end(rates), rate) != std::end(rates);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Mp3Engine& e = engine();
  if (!write_input(data, size)) fuzz::fail("the input could not be written");
  Mp3Info info{};
  const int16_t opened = e.vbmp3_open(file_path().constData(), info);
  int32_t position = -1;
  if (opened == 0) {
    if (e.vbmp3_getState(position) != 0) fuzz::fail("a refused file plays");
    if (e.vbmp3_getTotalSamples() != 0 || e.vbmp3_getWinampTotalSec() != 0) fuzz::fail("a refused file has a length");
    if (e.vbmp3_play() != 0) fuzz::fail("play with no file open did something");
    if (e.vbmp3_setPlaySamples(100) != 0) fuzz::fail("a seek with no file open did something");
    if (e.vbmp3_getState(position) != 0) fuzz::fail("nothing open, yet something plays");
    return 0;
  }
  if (opened != 1) fuzz::fail("open gave neither 0 nor 1");
  if (!real_rate(info.sample_rate) || (info.channels != 1 && info.channels != 2))
    fuzz::fail("an opened file has no real rate or channel count");
  const int32_t total = e.vbmp3_getTotalSamples();
  if (total <= 0) fuzz::fail("an opened file has no frames");
  if (e.vbmp3_getWinampTotalSec() != total / info.sample_rate) fuzz::fail("the seconds are not the frames over the rate");
  if (e.vbmp3_setPlaySamples(total / 2) != 0) fuzz::fail("a seek before play did something");

  if (e.vbmp3_play() != 1) fuzz::fail("an opened file does not play");
  const int32_t state = e.vbmp3_getState(position);
  if (state != 0 && state != 1) fuzz::fail("a state other than playing or ended after play");
  e.vbmp3_setPlaySamples(total / 2);
  // Let the decoder work on it for a moment: it decodes ahead of the audio device.
  for (int k = 0; k < 5 && e.vbmp3_getState(position) != 0; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  e.vbmp3_pause();
  e.vbmp3_getPlaySamples();
  e.vbmp3_restart();
  e.vbmp3_setPlaySamples(total);
  e.vbmp3_stop();
  if (e.vbmp3_getState(position) != 0) fuzz::fail("still playing after stop");
  return 0;
}
