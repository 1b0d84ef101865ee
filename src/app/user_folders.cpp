#include "app/user_folders.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

namespace {
// Where an installed program finds the files it carries for the operator.
constexpr const char* kSampleFolder = "sample";
}  // namespace

QString user_data_folder() {
  // The application name is set to MP3_Kuravox in main(), so this is the folder of that name.
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString user_state_folder() {
  const QString xdg = qEnvironmentVariable("XDG_STATE_HOME");
  const QString base = !xdg.isEmpty() && QDir::isAbsolutePath(xdg)
                           ? xdg
                           : QDir::homePath() + QStringLiteral("/.local/state");
  return QDir::cleanPath(base + QStringLiteral("/MP3_Kuravox"));
}

QString old_recovery_copy_path() {
  const QString data = user_data_folder();
  return data.isEmpty() ? QString() : data + QStringLiteral("/recovery_copy");
}

QString installed_data_folder(const QString& exe_dir) {
  // bin/ and share/ side by side, as cmake --install lays them out under any prefix.
  const QString data = QDir::cleanPath(exe_dir + QStringLiteral("/../share/") +
                                       QString::fromLatin1(kInstalledDataName));
  return QFileInfo(data).isDir() ? data : QString();
}

ProgramFolder program_folder(const QString& exe_dir) {
  const QFileInfo own(exe_dir);
  if (installed_data_folder(exe_dir).isEmpty() && own.isDir() && own.isWritable()) return {exe_dir, false};
  const QString user = user_data_folder();
  if (user.isEmpty() || !QDir().mkpath(user)) return {QString(), true};
  return {user, true};
}

QStringList copy_missing(const QString& from, const QString& to) {
  QStringList failures;
  const QDir source(from);
  QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString target = to + u'/' + source.relativeFilePath(path);
    if (QFileInfo::exists(target)) continue;
    if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(path, target)) {
      failures << QStringLiteral("cannot copy %1 to %2").arg(path, target);
      continue;
    }
    // Installed files are read-only; the operator's copy is theirs to save over.
    QFile::setPermissions(target, QFile::permissions(target) | QFile::WriteOwner | QFile::ReadOwner);
  }
  return failures;
}

QString prepare_program_folder(const QString& exe_dir, QTextStream& err, const QString& state_folder) {
  const ProgramFolder folder = program_folder(exe_dir);
  if (!folder.per_user) return folder.path;
  if (folder.path.isEmpty()) {
    err << "mp3_kuravox: the per-user data folder " << user_data_folder()
        << " cannot be created; sheets are kept in " << exe_dir << '\n';
    err.flush();
    return exe_dir;
  }
  err << "mp3_kuravox: sheet files and music are kept in " << folder.path << '\n';
  const QString data = installed_data_folder(exe_dir);
  const QString note = state_folder + QStringLiteral("/sample_copied");
  if (!data.isEmpty() && !QFileInfo::exists(note)) {
    const QString sample = data + u'/' + QString::fromLatin1(kSampleFolder);
    QStringList failures;
    if (QFileInfo(sample).isDir()) failures = copy_missing(sample, folder.path);
    for (const QString& line : failures) err << "mp3_kuravox: " << line << '\n';
    // Noted only when every file arrived, so that a failed copy is tried again.
    QFile written(note);
    if (failures.isEmpty() && QDir().mkpath(state_folder) && written.open(QIODevice::WriteOnly))
      written.write("The installed sample was copied into the sheet folder.\n");
  }
  err.flush();
  return folder.path;
}
