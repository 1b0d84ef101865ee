#pragma once
// A PulseAudio server of the caller's own, and a stamped recorder of one of its sinks: the
// sound server tests and the key-to-sound benchmark measure through these.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace privatepulse {

using namespace std::chrono_literals;

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

inline int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The kind of server: PulseAudio itself, or PipeWire with its session manager and its
// pulse server (pipewire-pulse), as current desktops run it.
enum class Kind { PulseAudio, PipeWire };

inline const char* kind_name(Kind kind) { return kind == Kind::PulseAudio ? "PulseAudio" : "PipeWire"; }

// A sound server of the caller's own: runtime, home and state folders in a temporary
// folder, a session bus of its own (PipeWire), a null sink "kuravox" (and more_sinks) at
// 48 kHz stereo unless set_format() says otherwise, made the default; it runs as root as
// well. Every process of it is in one process group: hang() stops them all as a server
// that no longer answers, stop() kills them as a crash or a pulled device would.
class Server {
 public:
  explicit Server(const QString& root, QStringList more_sinks = {}, Kind kind = Kind::PulseAudio)
      : root_(root), more_sinks_(more_sinks), kind_(kind) {
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("XDG_RUNTIME_DIR", root_ + "/runtime");
    env_.insert("HOME", root_ + "/home");
    env_.insert("XDG_CONFIG_HOME", root_ + "/home/.config");
    env_.insert("XDG_STATE_HOME", root_ + "/home/.state");
    env_.insert("XDG_DATA_HOME", root_ + "/home/.data");
    env_.insert("PULSE_SERVER", server());
    env_.insert("PULSE_CLIENTCONFIG", root_ + "/client.conf");
    env_.remove("PIPEWIRE_REMOTE");
    env_.remove("PIPEWIRE_RUNTIME_DIR");
    env_.remove("DBUS_SESSION_BUS_ADDRESS");
    QDir().mkpath(root_ + "/runtime");
    QFile::setPermissions(root_ + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(root_ + "/home");
    QFile config(root_ + "/client.conf");
    if (config.open(QIODevice::WriteOnly)) config.write("autospawn = no\n");
  }
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The main sink's rate and channels, before start().
  void set_format(int rate, int channels) {
    rate_ = rate;
    channels_ = channels;
  }
  Kind kind() const { return kind_; }
  QString socket() const {
    return kind_ == Kind::PulseAudio ? root_ + "/runtime/native" : root_ + "/runtime/pulse/native";
  }
  QString server() const { return "unix:" + socket(); }
  const QProcessEnvironment& environment() const { return env_; }
  qint64 pid() const { return process_.processId(); }

  // Starts the server and waits until it answers with its sinks in place; the reason when
  // it does not.
  QString start() {
    QFile::remove(socket());
    process_.setProcessEnvironment(env_);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setChildProcessModifier([] { setpgid(0, 0); });
    const QStringList main_sink{"sink_name=kuravox", QStringLiteral("rate=%1").arg(rate_),
                                QStringLiteral("channels=%1").arg(channels_)};
    if (kind_ == Kind::PulseAudio) {
      // Errors only: the log is read when the start fails, and never fills the pipe.
      QStringList args{"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no",
                       "--log-target=stderr", "--log-level=error", "--load=module-null-sink " + main_sink.join(' ')};
      for (const QString& sink : more_sinks_) args << "--load=module-null-sink rate=48000 sink_name=" + sink;
      args << "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket();
      process_.start("pulseaudio", args);
    } else {
      // The graph, its session manager (which links streams to sinks and keeps the default
      // sink) and the pulse server, on a session bus of their own. The two clients start
      // once the graph answers: started beside it, either may find no socket yet on a busy
      // machine, and the session manager then gives up for good. Each one's log is kept
      // in the server's folder, a restart's after the last (logs()). The sinks are loaded through the pulse server below.
      QFile::remove(root_ + "/wireplumber.pid");
      const QString script = R"(cd "$1" || exit 1
pipewire 2>>pipewire.log &
graph=$!
tries=0
until pw-cli info 0 >/dev/null 2>&1; do
  tries=$((tries + 1))
  if [ $tries -ge 1500 ] || ! kill -0 $graph 2>/dev/null; then
    echo "pipewire never answered"
    kill $graph 2>/dev/null
    exit 1
  fi
  sleep 0.02
done
wireplumber 2>>wireplumber.log &
echo $! >wireplumber.pid
pipewire-pulse 2>>pipewire-pulse.log &
wait)";
      process_.start("dbus-run-session", {"--", "sh", "-c", script, "sh", root_});
    }
    if (!process_.waitForStarted(10000)) return QString(kind_name(kind_)) + " did not start: " + process_.errorString();
    const bool up = wait_until(
        [&] {
          if (process_.state() != QProcess::Running) return true;
          return pactl({"info"});
        },
        30s);
    if (!up || process_.state() != QProcess::Running)
      return QString(kind_name(kind_)) + " did not come up: " + QString::fromLocal8Bit(process_.readAll()) + logs();
    if (kind_ == Kind::PipeWire) {
      if (!pactl(QStringList{"load-module", "module-null-sink"} + main_sink))
        return "PipeWire took no null sink" + logs();
      for (const QString& sink : more_sinks_)
        if (!pactl({"load-module", "module-null-sink", "rate=48000", "sink_name=" + sink}))
          return "PipeWire took no null sink " + sink + logs();
      // The pulse server asks the session manager for the default: with the session
      // manager gone it never comes, and the wait ends at once.
      bool manager_gone = false;
      const bool ready = wait_until(
          [&] {
            if (!session_manager_runs()) return manager_gone = true;
            pactl({"set-default-sink", "kuravox"});
            return pactl_output({"get-default-sink"}).trimmed() == "kuravox";
          },
          // The session manager takes its time on a machine busy with other tests.
          30s);
      if (manager_gone) return "PipeWire's session manager (wireplumber) ended" + logs();
      if (!ready) return "PipeWire's sink kuravox never became the default" + logs();
    }
    return {};
  }

  // PipeWire: the end of each process's log, for a failure's message; empty for PulseAudio
  // (whose errors come on its own output).
  QString logs() const {
    if (kind_ != Kind::PipeWire) return {};
    QString text;
    for (const char* name : {"pipewire", "wireplumber", "pipewire-pulse"}) {
      QFile file(log_path(name));
      QByteArray log;
      if (file.open(QIODevice::ReadOnly)) log = file.readAll();
      if (log.size() > 4000) log = "..." + log.right(4000);
      text += QStringLiteral("\n--- %1's log%2\n").arg(name, log.isEmpty() ? " (empty)" : "") + QString::fromLocal8Bit(log);
    }
    return text;
  }

  // pactl with these arguments; whether it succeeded.
  bool pactl(const QStringList& args) const {
    QProcess tool;
    tool.setProcessEnvironment(env_);
    tool.start("pactl", args);
    return tool.waitForFinished(5000) && tool.exitCode() == 0;
  }
  QByteArray pactl_output(const QStringList& args) const {
    QProcess tool;
    tool.setProcessEnvironment(env_);
    tool.start("pactl", args);
    if (!tool.waitForFinished(5000)) return {};
    return tool.readAllStandardOutput();
  }

  // The server stops answering (SIGSTOP to all its processes), and goes on (SIGCONT).
  void hang() {
    if (process_.state() == QProcess::Running) ::kill(-pid_t(process_.processId()), SIGSTOP);
  }
  void go_on() {
    if (process_.state() == QProcess::Running) ::kill(-pid_t(process_.processId()), SIGCONT);
  }

  // Loads one more null sink at 48 kHz while the server runs; its module's index (to
  // unload it, as a device pulled out), or -1.
  int load_sink(const QString& name) const {
    QProcess tool;
    tool.setProcessEnvironment(env_);
    tool.start("pactl", {"load-module", "module-null-sink", "rate=48000", "sink_name=" + name});
    if (!tool.waitForFinished(5000) || tool.exitCode() != 0) return -1;
    bool ok = false;
    const int index = QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed().toInt(&ok);
    return ok ? index : -1;
  }
  bool unload_module(int index) const { return pactl({"unload-module", QString::number(index)}); }

  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    // As a crash or a pulled device: no goodbye to the clients.
    ::kill(-pid_t(process_.processId()), SIGKILL);
    process_.kill();
    process_.waitForFinished(10000);
  }

 private:
  QString log_path(const char* name) const { return root_ + "/" + name + ".log"; }
  // PipeWire: wireplumber is alive (not gone, nor a zombie waiting for its parent).
  bool session_manager_runs() const {
    QFile pid_file(root_ + "/wireplumber.pid");
    if (!pid_file.open(QIODevice::ReadOnly)) return false;
    const QByteArray pid = pid_file.readAll().trimmed();
    QFile stat("/proc/" + QString::fromLatin1(pid) + "/stat");
    if (pid.isEmpty() || !stat.open(QIODevice::ReadOnly)) return false;
    // pid (comm) state ...: the state follows the last ')'.
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() && line.at(close + 2) != 'Z' && line.at(close + 2) != 'X';
  }

  QString root_;
  QStringList more_sinks_;
  Kind kind_;
  int rate_ = 48000;
  int channels_ = 2;
  QProcessEnvironment env_;
  QProcess process_;
};

// parec on a sink's monitor with a short latency, read by a thread of its own that stamps
// each chunk as it arrives: the sink's clock is the lower envelope of arrival time minus
// frame time (no chunk arrives before its frames were played). keep false: only the
// stamps, for a long recording.
class Recorder {
 public:
  struct Stamp {
    int64_t ns;
    int64_t frames;  // frames recorded up to the end of this chunk
  };
  static constexpr int kRate = 48000;

  // latency_ms: what parec asks of the server. PipeWire runs its whole graph in the
  // smallest quantum any stream asks for, so a test of the program's own quantum records
  // with a long latency.
  Recorder(const QProcessEnvironment& env, const QString& sink, bool keep = true, int latency_ms = 2) : keep_(keep) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const QByteArray device = ("--device=" + sink + ".monitor").toLocal8Bit();
    const QByteArray latency = "--latency-msec=" + QByteArray::number(latency_ms);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      for (const QString& key : env.keys()) setenv(qPrintable(key), qPrintable(env.value(key)), 1);
      execlp("parec", "parec", device.constData(), "--raw", "--format=float32le", "--rate=48000", "--channels=2",
             latency.constData(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    fd_ = fds[0];
    thread_ = std::thread([this] { read_all(); });
    // A second of stamps first: the sink's clock comes from them.
    wait_until(
        [&] {
          std::lock_guard lock(mutex_);
          return !stamps_.empty() && stamps_.back().frames > kRate;
        },
        5s);
  }
  ~Recorder() { stop(); }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Ends parec and the reading thread.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // After stop(): the left channel, and every stamp.
  const std::vector<float>& left() const { return left_; }
  const std::vector<Stamp>& stamps() const { return stamps_; }

  // The steady-clock time (ns) at which frame 0 was played, from the chunks near at_ns
  // (origin_near); more than 1e29 when there are none.
  double origin(int64_t at_ns) {
    std::lock_guard lock(mutex_);
    return origin_locked(at_ns);
  }
  // The lower envelope of arrival minus frame time over the chunks of the second before
  // at_ns: a sink that rewinds to take a write over its queue may hand the monitor those
  // frames again, and every frame after counts one later. With none in that second (the
  // recording began after at_ns, or the sink held its monitor back: PulseAudio's null sink
  // renders two seconds at a time while no stream asks for less, and after the server
  // went on again the first chunk came 2 s later), over those of the second after at_ns.
  static double origin_near(const std::vector<Stamp>& stamps, int64_t at_ns) {
    double before = 1e30, after = 1e30;
    for (const Stamp& s : stamps) {
      const double origin = double(s.ns) - double(s.frames) * 1e9 / kRate;
      if (s.ns <= at_ns && s.ns > at_ns - 1'000'000'000LL) before = std::min(before, origin);
      if (s.ns > at_ns && s.ns <= at_ns + 1'000'000'000LL) after = std::min(after, origin);
    }
    return before < 1e29 ? before : after;
  }
  // The frame played at at_ns (0 when the recording began later); -1 when no chunk came
  // near it.
  static int64_t frame_near(const std::vector<Stamp>& stamps, int64_t at_ns) {
    const double o = origin_near(stamps, at_ns);
    return o > 1e29 ? -1 : std::max<int64_t>(0, int64_t((double(at_ns) - o) * kRate / 1e9));
  }
  // The first frame at or after the sink time of at_ns where done(frame) holds; -1 when none
  // has come within limit.
  int64_t find_after(int64_t at_ns, const std::function<bool(const std::vector<float>&, int64_t)>& done,
                     std::chrono::milliseconds limit = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        const int64_t from = frame_at(at_ns);
        if (from >= 0)
          for (int64_t f = from; f + 480 < int64_t(left_.size()); ++f)
            if (done(left_, f)) return f;
      }
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(20ms);
    }
  }
  // Milliseconds of the sink's clock from at_ns to frame.
  double ms_from(int64_t at_ns, int64_t frame) {
    std::lock_guard lock(mutex_);
    return (origin_locked(at_ns) + double(frame) * 1e9 / kRate - double(at_ns)) / 1e6;
  }
  // The sink time of a frame, as steady-clock ns.
  double time_of(int64_t frame, int64_t near_ns) {
    std::lock_guard lock(mutex_);
    return origin_locked(near_ns) + double(frame) * 1e9 / kRate;
  }
  float loudest() {
    std::lock_guard lock(mutex_);
    float peak = 0;
    for (float x : left_) peak = std::max(peak, std::fabs(x));
    return peak;
  }

 private:
  double origin_locked(int64_t at_ns) const { return origin_near(stamps_, at_ns); }
  int64_t frame_at(int64_t at_ns) const { return frame_near(stamps_, at_ns); }
  void read_all() {
    std::vector<char> buffer(1 << 16), carry;
    int64_t frames = 0;
    for (;;) {
      const ssize_t got = read(fd_, buffer.data(), buffer.size());
      const int64_t stamp = now_ns();
      if (got <= 0) return;
      carry.insert(carry.end(), buffer.begin(), buffer.begin() + got);
      const size_t whole = carry.size() / 8;
      std::lock_guard lock(mutex_);
      if (keep_) {
        const auto* samples = reinterpret_cast<const float*>(carry.data());
        for (size_t i = 0; i < whole; ++i) left_.push_back(samples[2 * i]);
      }
      frames += int64_t(whole);
      carry.erase(carry.begin(), carry.begin() + long(whole * 8));
      stamps_.push_back({stamp, frames});
    }
  }
  bool keep_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<float> left_;
  std::vector<Stamp> stamps_;
};

}  // namespace privatepulse
