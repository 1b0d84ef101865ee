#pragma once
// The engine tests' MP3 files, generated once per run into the build folder.

#include <QString>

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

}  // namespace fixtures
