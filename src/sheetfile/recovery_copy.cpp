#include "sheetfile/recovery_copy.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "sheetfile/cp932.h"
#include "sheetfile/sheet_format.h"

namespace recovery {
namespace {

const QString kFileName = QStringLiteral("recovery_copy");

QByteArray quoted_line(const QByteArray& text) { return '"' + text + "\"\r\n"; }

// The text between the quotes of a trailer line (without its CR LF); nothing when the
// line is not one quoted code page 932 text.
std::optional<QString> quoted_text(QByteArrayView line) {
  if (line.size() < 2 || !line.startsWith('"') || !line.endsWith('"')) return std::nullopt;
  const QByteArrayView inner = line.sliced(1, line.size() - 2);
  if (inner.contains('"')) return std::nullopt;
  return cp932::decode(inner);
}

Parsed damaged(QString why) { return {std::nullopt, std::move(why)}; }

}  // namespace

Composed compose(const Sheet& sheet, const QString& sheet_name, const QDateTime& time) {
  sheetfile::Composed sheet_file = sheetfile::compose(sheetfile::sheet_values(sheet));
  if (!sheet_file.error.isEmpty()) return {{}, sheet_file.error};
  QByteArray bytes = std::move(sheet_file.bytes);
  std::optional<QByteArray> name;
  if (!sheet_name.contains(u'"') && !sheet_name.contains(u'\n') && !sheet_name.contains(u'\r'))
    name = cp932::encode(sheet_name);
  bytes += quoted_line(name.value_or(QByteArray()));
  bytes += quoted_line(time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs).toLatin1());
  return {bytes, {}};
}

Parsed parse(QByteArrayView bytes) {
  // Where each line starts; a copy is written whole, so every line ends in CR LF.
  qsizetype from = 0;
  qsizetype sheet_end = 0;
  QByteArrayView trailer[2];
  for (int k = 0; k < kCopyLines; ++k) {
    const qsizetype lf = bytes.indexOf('\n', from);
    if (lf < 0) {
      return damaged(from == bytes.size()
                         ? QStringLiteral("cut short: %1 of %2 lines").arg(k).arg(kCopyLines)
                         : QStringLiteral("cut short in line %1").arg(k + 1));
    }
    if (lf == from || bytes[lf - 1] != '\r')
      return damaged(QStringLiteral("line %1 does not end in CR LF").arg(k + 1));
    if (k >= sheetfile::kLines) trailer[k - sheetfile::kLines] = bytes.sliced(from, lf - 1 - from);
    from = lf + 1;
    if (k == sheetfile::kLines - 1) sheet_end = from;
  }
  if (from != bytes.size()) return damaged(QStringLiteral("more than %1 lines").arg(kCopyLines));

  Copy copy;
  copy.sheet_bytes = bytes.first(sheet_end).toByteArray();
  const sheetfile::Parsed sheet = sheetfile::parse(copy.sheet_bytes);
  if (!sheet.error.isEmpty()) return damaged(sheet.error);
  const std::optional<QString> name = quoted_text(trailer[0]);
  if (!name) return damaged(QStringLiteral("line 344 is not a quoted sheet name"));
  copy.sheet_name = *name;
  const std::optional<QString> time = quoted_text(trailer[1]);
  if (time) copy.time = QDateTime::fromString(*time, Qt::ISODateWithMs);
  if (!copy.time.isValid()) return damaged(QStringLiteral("line 345 is not a quoted time"));
  return {std::move(copy), {}};
}

RecoveryFolder::RecoveryFolder(QString folder)
    : folder_(std::move(folder)),
      path_(folder_.isEmpty() ? QString() : folder_ + QDir::separator() + kFileName) {}

std::optional<QByteArray> RecoveryFolder::read(QString& error) {
  error.clear();
  if (path_.isEmpty()) return std::nullopt;
  QFile file(path_);
  if (!file.exists()) return std::nullopt;
  if (!file.open(QIODevice::ReadOnly)) {
    error = file.errorString();
    return std::nullopt;
  }
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    error = file.errorString();
    return std::nullopt;
  }
  return bytes;
}

QString RecoveryFolder::write(const QByteArray& bytes) {
  if (path_.isEmpty()) return QStringLiteral("there is no per-user data folder");
  if (!QDir().mkpath(folder_)) return QStringLiteral("cannot create the folder %1").arg(folder_);
  QSaveFile file(path_);
  if (!file.open(QIODevice::WriteOnly)) return file.errorString();
  if (file.write(bytes) != bytes.size() || !file.commit()) {
    const QString description = file.errorString();
    file.cancelWriting();
    return description;
  }
  return {};
}

void RecoveryFolder::remove() {
  if (!path_.isEmpty()) QFile::remove(path_);
}

QString RecoveryFolder::set_aside() {
  const QString aside = discarded_path();
  if (QFile::exists(aside) && !QFile::remove(aside))
    return QStringLiteral("cannot replace %1").arg(aside);
  QFile file(path_);
  if (!file.rename(aside)) return file.errorString();
  return {};
}

}  // namespace recovery
