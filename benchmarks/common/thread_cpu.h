#pragma once
// CPU of each thread of this process, for the benchmarks' breakdown of where the time goes.

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <map>

namespace benchcpu {

// CPU seconds of each thread of this process, by "tid name": the scheduler's own count of
// the time each ran (/proc/self/task/TID/schedstat, in nanoseconds), not sampled at ticks.
inline std::map<QString, double> thread_seconds() {
  std::map<QString, double> seconds;
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
    QFile sched(tasks.filePath(tid + QStringLiteral("/schedstat")));
    if (!comm.open(QIODevice::ReadOnly) || !sched.open(QIODevice::ReadOnly)) continue;
    const QString name = tid + u' ' + QString::fromUtf8(comm.readAll().trimmed());
    seconds[name] = sched.readAll().split(' ').value(0).toDouble() / 1e9;
  }
  return seconds;
}

// "tid_name=percent" for each thread that used CPU since before, over seconds of wall time.
inline QStringList thread_percents(const std::map<QString, double>& before, double wall) {
  QStringList out;
  for (const auto& [name, seconds] : thread_seconds()) {
    const auto was = before.find(name);
    const double used = seconds - (was == before.end() ? 0 : was->second);
    if (used > 0.0001 * wall)
      out << QStringLiteral("%1=%2").arg(QString(name).replace(u' ', u'_')).arg(100.0 * used / wall, 0, 'f', 2);
  }
  return out;
}

}  // namespace benchcpu
