#include "sheetfile/whole_write.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace sheetfile {
namespace {

const QString kMark = QStringLiteral(".kuravox-write-");

QString errno_text(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

QString write_whole_file(const QString& path, const QByteArray& bytes) {
  const QFileInfo given(path);
  const QFileInfo target(given.isSymLink() ? given.symLinkTarget() : given.absoluteFilePath());
  if (target.isDir()) return errno_text(EISDIR);
  if (QFile::encodeName(target.fileName()).size() > NAME_MAX) return errno_text(ENAMETOOLONG);
  // A file the operator may not write is not replaced either.
  if (target.exists() && ::access(QFile::encodeName(target.absoluteFilePath()).constData(), W_OK) != 0)
    return errno_text(errno);
  // The temporary name begins with the file's, cut so that it fits the same limit.
  QString head = target.fileName();
  while (QFile::encodeName(head).size() > NAME_MAX - 1 - kMark.size() - 6) head.chop(1);
  QTemporaryFile file(target.absolutePath() + QStringLiteral("/.") + head + kMark + QStringLiteral("XXXXXX"));
  if (!file.open()) return file.errorString();  // removed when file goes, unless renamed
  qsizetype done = 0;
  while (done < bytes.size()) {
    const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
    if (n <= 0) return file.errorString();
    done += n;
  }
  if (!file.flush()) return file.errorString();
  // The file's permissions stay; a new file gets what the umask leaves of rw-rw-rw-.
  mode_t mode = 0;
  if (target.exists()) {
    struct stat st {};
    if (::stat(QFile::encodeName(target.absoluteFilePath()).constData(), &st) == 0) mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (mode != 0 && ::fchmod(file.handle(), mode) != 0) return errno_text(errno);
  // The data on the disk before the rename; a disk that defers its failures until here
  // (a network file system, delayed allocation) reports them now.
  if (::fsync(file.handle()) != 0 && errno != EINVAL && errno != EROFS) return errno_text(errno);
  if (std::rename(QFile::encodeName(file.fileName()).constData(),
                  QFile::encodeName(target.absoluteFilePath()).constData()) != 0)
    return errno_text(errno);
  file.setAutoRemove(false);  // it is the file now
  return {};
}

int remove_interrupted_writes(const QString& folder) {
  static const QRegularExpression pattern(QStringLiteral("^\\..+\\.kuravox-write-[A-Za-z0-9]{6}$"));
  int removed = 0;
  const QDateTime minute_ago = QDateTime::currentDateTimeUtc().addSecs(-60);
  for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
    if (!pattern.match(info.fileName()).hasMatch() || info.lastModified().toUTC() > minute_ago) continue;
    removed += QFile::remove(info.filePath());
  }
  return removed;
}

}  // namespace sheetfile
