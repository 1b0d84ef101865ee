#pragma once
// The whole program as the operator meets it: the window on the real Player and the real
// engine, with scripted boxes, in a temporary program folder that holds the MP3s, and the
// recovery copy kept in a temporary per-user folder.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTest>
#include <unistd.h>

#include "app/player.h"
#include "app/recovery_keeper.h"
#include "audio/mp3_engine.h"
#include "mp3gen/mp3gen.h"
#include "support/scripted_dialogs.h"
#include "ui/main_window.h"

inline const QString kOpenFailedText = QStringLiteral("ファイルをオープンできませんでした");

struct ShowRig {
  QTemporaryDir dir;
  Mp3Engine engine;
  Sheet sheet;
  Controls controls;
  ScriptedDialogs dialogs;
  Player player{engine, sheet, controls, dialogs, dir.path()};
  MainWindow window{player, sheet, controls};
  QTemporaryDir user_dir;
  recovery::RecoveryFile recovery{user_dir.filePath(QStringLiteral("recovery_copy-1"))};
  SystemRecoveryClock recovery_clock;
  RecoveryKeeper keeper{player, sheet, recovery, recovery_clock};

  ShowRig() { window.show(); }
  ~ShowRig() { window.close(); }

  QString path(const QString& name) const { return dir.filePath(name); }
  // Writes bytes as name in the program folder; returns the full path ("" on failure).
  QString write(const QString& name, const mp3gen::Bytes& data) const {
    const QString p = path(name);
    return mp3gen::write_file(QFile::encodeName(p).toStdString(), data) ? p : QString();
  }
  QString tone(const QString& name, const mp3gen::Tone& tone) const { return write(name, mp3gen::encode(tone)); }

  // 0 nothing plays, 1 playing, 2 held.
  int engine_state() {
    int32_t position = 0;
    return engine.vbmp3_getState(position);
  }
  // Runs Timer3 to its end, as its ticks would.
  void run_fade() {
    for (int k = 0; k < 100 && player.timer3().isActive(); ++k) player.timer3_tick();
  }
  template <typename T = QWidget>
  T* widget(const QString& name) const { return qobject_cast<T*>(window.control(name)); }
  void click(const QString& name) { QTest::mouseClick(window.control(name), Qt::LeftButton); }
};

// The process's own resources, from /proc.
namespace procinfo {
inline qint64 resident_bytes() {
  QFile f(QStringLiteral("/proc/self/statm"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QList<QByteArray> fields = f.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}
inline int entries(const char* folder) {
  return int(QDir(QString::fromLatin1(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}
// Every thread and descriptor. Qt's global pool starts and ends workers of its own (for
// drawing), each with an event descriptor; settle() ends them first so that the figures
// count only what lives on.
inline int threads() { return entries("/proc/self/task"); }
inline int pool_threads() {
  const QDir tasks(QStringLiteral("/proc/self/task"));
  int n = 0;
  for (const QString& t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(t + QStringLiteral("/comm")));
    if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "Thread (pooled)") ++n;
  }
  return n;
}
inline void settle() {
  QThreadPool::globalInstance()->waitForDone();
  // The pool has let its workers go; they are gone from /proc a moment later.
  for (int k = 0; k < 400 && pool_threads() > 0; ++k) QThread::msleep(5);
}
inline int fds() { return entries("/proc/self/fd"); }
// The threads' names and what the descriptors point at, for a failure message.
inline QString describe() {
  QStringList out;
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(t + QStringLiteral("/comm")));
    if (comm.open(QIODevice::ReadOnly)) out << QStringLiteral("thread ") + QString::fromLocal8Bit(comm.readAll().trimmed());
  }
  const QDir fd(QStringLiteral("/proc/self/fd"));
  for (const QString& f : fd.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
    out << QStringLiteral("fd %1 -> %2").arg(f, QFile::symLinkTarget(fd.filePath(f)));
  return out.join(QStringLiteral("; "));
}
}  // namespace procinfo
