#pragma once
// A small disk of its own that a test can fill: a 256 KiB tmpfs mounted on a temporary
// folder, unmounted again at the end. Mounting needs root (as the CI runs); elsewhere
// mounted() is false and why_not() says so, for the test to skip with.

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

class FullDisk {
 public:
  FullDisk() {
    if (::geteuid() != 0) {
      why_not_ = QStringLiteral("a full disk needs a tmpfs of its own, which only root can mount");
      return;
    }
    const QByteArray where = QFile::encodeName(dir_.path());
    if (::mount("tmpfs", where.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") != 0) {
      why_not_ = QStringLiteral("cannot mount a tmpfs: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
      return;
    }
    mounted_ = true;
  }
  ~FullDisk() {
    if (mounted_) ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  bool mounted() const { return mounted_; }
  QString why_not() const { return why_not_; }
  QString path(const QString& name = {}) const { return name.isEmpty() ? dir_.path() : dir_.filePath(name); }
  QString filler_name() const { return QStringLiteral("filler"); }

  // Writes a file until the disk takes no more byte.
  void fill() {
    QFile filler(path(filler_name()));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return;
    const QByteArray block(4096, 'x');
    for (qsizetype size = block.size(); size > 0; size /= 2)
      while (filler.write(block.constData(), size) == size) {
      }
  }

  QStringList files() const { return QDir(path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

 private:
  QTemporaryDir dir_;
  bool mounted_ = false;
  QString why_not_;
};
