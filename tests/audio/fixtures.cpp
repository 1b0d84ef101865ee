#include "fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>

#include <cstdio>

namespace fixtures {

QString folder() {
  const QString dir = QCoreApplication::applicationDirPath() + "/audio_fixtures";
  QDir().mkpath(dir);
  return dir;
}

QString write(const QString& name, const mp3gen::Bytes& data) {
  static QSet<QString> written;
  const QString path = folder() + "/" + name;
  if (!written.contains(path)) {
    // Written aside and renamed into place: a test run beside this one (the same build
    // folder) sees the old file or the new one, never half of one.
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

}  // namespace fixtures
