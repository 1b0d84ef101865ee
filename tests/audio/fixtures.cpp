/*
 * Makes the MP3 files the engine tests play and captures what an engine outputs. A tone is
 * encoded, named after a digest of its bytes and written to a shared folder, and the test gets
 * back the path. A recording points SDL's disk driver at a file through environment variables,
 * starts its engine, and on finishing frees the engine before reading the samples back. Those
 * variables belong to the whole process, so recordings must not overlap.
 */
#include "fixtures.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>

#include <cstdio>
#include <cstring>
#include <thread>

namespace fixtures {

QString folder() {
  const QString dir = QCoreApplication::applicationDirPath() + "/audio_fixtures";
  QDir().mkpath(dir);
  return dir;
}

QString path_for(const QString& name, const mp3gen::Bytes& data) {
  const QByteArray digest =
      QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(data.data()), qsizetype(data.size())),
                               QCryptographicHash::Sha1)
          .toHex()
          .left(12);
  // Only the last dot counts: "a.b.mp3" becomes "a.b-", the digest, then ".mp3". With no dot the
  // digest goes at the end.
  const qsizetype dot = name.lastIndexOf('.');
  const QString file = dot < 0 ? name + "-" + digest : name.left(dot) + "-" + digest + name.mid(dot);
  return folder() + "/" + file;
}

QString write(const QString& name, const mp3gen::Bytes& data) {
  // Lives as long as the process, so a file left by an earlier run is still written anew once.
  static QSet<QString> written;
  const QString path = path_for(name, data);
  if (!written.contains(path)) {
    // Written aside and renamed into place: a test run beside this one (the same build
    // folder) sees the old file or the new one, never half of one. The same bytes make the
    // same file, so what is replaced is what was there.
    const QString part = path + ".part" + QString::number(QCoreApplication::applicationPid());
    if (!mp3gen::write_file(part.toStdString(), data) || std::rename(qPrintable(part), qPrintable(path)) != 0)
      qFatal("cannot write fixture %s", qPrintable(path));
    written.insert(path);
  }
  return path;
}

QString tone(const QString& name, const mp3gen::Tone& tone) {
  const mp3gen::Bytes data = mp3gen::encode(tone);
  if (data.empty()) qFatal("the encoder refused fixture %s", qPrintable(name));
  return write(name, data);
}

QByteArray read_all(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// The condition is tested before the clock, so even a zero limit gives it one try.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::vector<float> left_channel(const QByteArray& raw) {
  const auto* samples = reinterpret_cast<const float*>(raw.constData());
  // A stereo frame is 8 bytes and the division drops a partial one: 20 bytes give 2 frames.
  const qsizetype frames = raw.size() / qsizetype(2 * sizeof(float));
  std::vector<float> left(static_cast<size_t>(frames));
  for (qsizetype i = 0; i < frames; ++i) left[static_cast<size_t>(i)] = samples[2 * i];
  return left;
}

Recording::Recording(const QString& name)
    : path_(folder() + "/" + name + "-" + QString::number(QCoreApplication::applicationPid()) + ".raw") {
  QFile::remove(path_);
  // Set before the engine starts, because SDL reads them when it opens its audio.
  qputenv("SDL_AUDIODRIVER", "disk");
  qputenv("SDL_DISKAUDIOFILE", path_.toLocal8Bit());
  engine.vbmp3_init();
  ready_ = wait_until([this] { return engine.output_rate() > 0; });
}

// Engines made later in the process go back to the silent driver.
Recording::~Recording() { qputenv("SDL_AUDIODRIVER", "dummy"); }

std::vector<float> Recording::finish() {
  const std::vector<float> all = finish_stereo();
  std::vector<float> left(all.size() / 2);
  for (size_t i = 0; i < left.size(); ++i) left[i] = all[2 * i];
  return left;
}

// Works once per recording, since the file is deleted after reading; a second call returns an
// empty vector.
std::vector<float> Recording::finish_stereo() {
  engine.vbmp3_free();
  const QByteArray raw = read_all(path_);
  QFile::remove(path_);
  std::vector<float> all(size_t(raw.size()) / sizeof(float));
  std::memcpy(all.data(), raw.constData(), all.size() * sizeof(float));
  return all;
}

}  // namespace fixtures
