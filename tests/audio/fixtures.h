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
// Where data is written under name: the name with a digest of the bytes before its
// extension ("loud-1f2e3d4c5b6a.mp3"). The test programs of this folder run side by side
// and share the fixture folder, and two of them once wrote different files under one name
// (a four-second loud.mp3 and a one-second one), each replacing the other while a test
// played it.
QString path_for(const QString& name, const mp3gen::Bytes& data);
// Writes data at path_for(name, data) once per run; returns that path.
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
