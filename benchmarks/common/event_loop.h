#pragma once
// What the benchmarks that drive the real window share: running its event loop for a time,
// and the CPU this process has used.

#include <sys/resource.h>

#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <functional>

namespace benchloop {

// Runs the event loop for ms milliseconds, or until done (looked at every 2 ms).
inline void run_for(int ms, const std::function<bool()>& done = {}) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  QTimer poll;
  if (done) {
    if (done()) return;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (done()) loop.quit();
    });
    poll.start(2);
  }
  loop.exec();
}

// CPU seconds (user and system) this process has used.
inline double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace benchloop
