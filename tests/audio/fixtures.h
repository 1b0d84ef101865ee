#pragma once
// The engine tests' MP3 files, generated once per run into the build folder.

#include <QString>

#include <chrono>
#include <functional>
#include <vector>

#include "audio/mp3_engine.h"
#include "mp3gen/mp3gen.h"

namespace fixtures {

// The folder the fixtures are written to (created on first use).
QString folder();
// Writes data as name in the folder once per run; returns its path.
QString write(const QString& name, const mp3gen::Bytes& data);
// A tone as name; returns its path.
QString tone(const QString& name, const mp3gen::Tone& tone);

// Whole recordings of the disk driver: stereo float frames.
QByteArray read_all(const QString& path);

// Real time cannot be avoided where the engine plays: poll it, bounded.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));

// A stereo float recording of the disk driver, as left-channel samples.
std::vector<float> left_channel(const QByteArray& raw);

// An engine that records its output to a file through SDL's disk driver (in real time).
class Recording {
 public:
  explicit Recording(const QString& name);
  ~Recording();
  bool ready() const { return ready_; }
  // Ends the engine (closing the device writes the file out) and returns the left channel.
  std::vector<float> finish();
  // ...or both channels, interleaved.
  std::vector<float> finish_stereo();
  Mp3Engine engine;

 private:
  QString path_;
  bool ready_ = false;
};

}  // namespace fixtures
