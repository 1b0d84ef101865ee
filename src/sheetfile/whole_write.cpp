#include "sheetfile/whole_write.h"

#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace sheetfile {

QString write_whole_file(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return file.errorString();
  const auto fail = [&file](QString description) {
    file.cancelWriting();  // the temporary file is removed when file goes
    return description;
  };
  qsizetype done = 0;
  while (done < bytes.size()) {
    const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
    if (n <= 0) return fail(file.errorString());
    done += n;
  }
  if (!file.flush()) return fail(file.errorString());
  // The data on the disk before the rename; a disk that defers its failures until here
  // (a network file system, a full disk with delayed allocation) reports them now.
  if (::fsync(file.handle()) != 0 && errno != EINVAL && errno != EROFS)
    return fail(QString::fromLocal8Bit(std::strerror(errno)));
  if (!file.commit()) return file.errorString();
  return {};
}

}  // namespace sheetfile
