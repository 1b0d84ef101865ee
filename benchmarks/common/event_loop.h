#pragma once
// What the benchmarks that drive the real window share: running its event loop for a time,
// the CPU this process has used, and running the window in a child process of its own.

#include <sys/resource.h>

#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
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

// Runs program (this benchmark's own binary, in a child role) with args, offscreen, in
// environment (a private sound server's), with SDL_AUDIODRIVER set to sdl_driver or, when
// that is empty, unset (the sound server's output). Its stderr goes to ours. False when it
// has not finished within timeout_ms.
inline bool run_child(QProcess& child, QProcessEnvironment environment, const char* program, const QStringList& args,
                      int timeout_ms, const QByteArray& sdl_driver = {}) {
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  if (sdl_driver.isEmpty()) environment.remove("SDL_AUDIODRIVER");
  else environment.insert("SDL_AUDIODRIVER", QString::fromLatin1(sdl_driver));
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QString::fromLocal8Bit(program), args);
  return child.waitForFinished(timeout_ms);
}

}  // namespace benchloop
