// bench_remote: GO from OSC beside GO from F1, to the first sound at a private sound
// server's null sink, in the same run and alternating; the CPU while idle with OSC on and
// off; and a flood of 10,000 OSC messages a second for 10 s while a track plays (the
// window's event loop lag, the underruns).
//
// The sink's monitor is recorded with stamped chunks (tests/support/private_pulse.h), as
// bench_go does; the program runs in a child (this program again, role "child") with the
// real window, player, engine and remote control, OSC on the loopback address. Each GO
// follows a silent second; the child prints the steady-clock time of each F1 (QTest::keyClick)
// and of each /kuravox/go (sent to its own OSC port from a socket of its own).
//
//   bench_remote                 runs it and prints the table
//   bench_remote child FOLDER    child: the window
//
// BENCH_GO_TRIES sets the number of GOs of each kind (default 20).
#include <arpa/inet.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "../../tests/support/private_pulse.h"
#include "../common/event_loop.h"
#include "../common/thread_cpu.h"
#include "app/player.h"
#include "app/remote/osc_server.h"
#include "audio/mp3_engine.h"
#include "model/controls.h"
#include "model/sheet.h"
#include "mp3gen/mp3gen.h"
#include "ui/main_window.h"
#include "ui/qt_dialogs.h"
#include "ui/remote_control.h"

namespace {

using benchloop::cpu_seconds;
using benchloop::run_for;

using namespace std::chrono_literals;
using privatepulse::now_ns;

constexpr int kRate = 48000;
const int kTries = qEnvironmentVariableIsSet("BENCH_GO_TRIES") ? qEnvironmentVariableIntValue("BENCH_GO_TRIES") : 20;
constexpr int kIdleStretchMs = 10000;  // four of them: on, off, on, off
constexpr int kFloodRate = 10000;      // messages a second
constexpr int kFloodSeconds = 10;

double thread_cpu(const char* name) {
  double total = 0;
  for (const auto& [key, seconds] : benchcpu::thread_seconds())
    if (key.endsWith(QLatin1Char(' ') + QLatin1String(name))) total += seconds;
  return total;
}

// One /kuravox/go packet, and a socket to send it from.
struct Sender {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  QByteArray packet;
  Sender(int port, const char* path) {
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    lo_message m = lo_message_new();
    lo_message_add_int32(m, 1);
    size_t size = 0;
    void* data = lo_message_serialise(m, path, nullptr, &size);
    packet = QByteArray(static_cast<const char*>(data), qsizetype(size));
    std::free(data);
    lo_message_free(m);
  }
  ~Sender() { ::close(fd); }
  void send() const {
    ::sendto(fd, packet.constData(), size_t(packet.size()), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
};

// ---------------- the program (child) ----------------

int child(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString folder = QString::fromLocal8Bit(argv[2]);
  QTemporaryDir settings_dir;
  QSettings settings(settings_dir.filePath("MP3_Kuravox.conf"), QSettings::IniFormat);
  Mp3Engine engine;
  Sheet sheet;
  Controls controls;
  QtDialogs dialogs;
  Player player(engine, sheet, controls, dialogs, folder);
  MainWindow window(player, sheet, controls);
  dialogs.set_parent(&window);
  QString err_text;
  QTextStream err(&err_text);
  RemoteControl remote(window, player, controls, settings, std::nullopt, err);
  OscSettings osc;
  osc.enabled = true;
  osc.port = 0;
  QString error;
  if (!remote.set_osc(osc, &error)) return 2;
  osc.port = remote.osc().port();  // the same port again after each stop
  controls.set_mode_fadeout(0);  // Stop acts at once
  window.show();
  window.activateWindow();
  (void)QTest::qWaitForWindowActive(&window);
  sheet.set_file_name(0, QStringLiteral("go.mp3"));
  sheet.set_file_name(1, QStringLiteral("long.mp3"));
  sheet.set_vol(0, QStringLiteral("100"));
  sheet.set_vol(1, QStringLiteral("100"));
  auto click = [&](const char* name) {
    if (auto* b = qobject_cast<QPushButton*>(window.control(QString::fromLatin1(name)))) b->click();
  };
  run_for(3000, [&] { return engine.output_rate() > 0; });
  std::printf("server_output %d\n", engine.output_is_server() ? 1 : 0);
  run_for(1500);

  // GOs, F1 and OSC in turn, each after 1.2 s of silence.
  const Sender go(osc.port, "/kuravox/go");
  click("Btn_play_music(0)");
  for (int k = 0; k < 2 * kTries; ++k) {
    const bool by_osc = k % 2 == 1;
    const int64_t at = now_ns();
    if (by_osc) go.send();
    else QTest::keyClick(&window, Qt::Key_F1);
    std::printf("%s %lld\n", by_osc ? "osc" : "key", static_cast<long long>(at));
    run_for(250);
    click("Btn_stop");
    run_for(1200);
  }

  // Idle: the program's CPU with OSC on and off, in turn.
  run_for(3000);
  double on = 0, off = 0, osc_thread = 0;
  for (int k = 0; k < 4; ++k) {
    if (k % 2 == 0) remote.set_osc(osc, &error);
    else remote.osc().stop();
    run_for(1000);
    const double cpu0 = cpu_seconds(), thread0 = thread_cpu("kv-osc");
    QElapsedTimer t;
    t.start();
    run_for(kIdleStretchMs);
    const double percent = 100.0 * (cpu_seconds() - cpu0) / (double(t.elapsed()) / 1000.0);
    (k % 2 == 0 ? on : off) += percent / 2;
    if (k % 2 == 0) osc_thread += 100.0 * (thread_cpu("kv-osc") - thread0) / (double(t.elapsed()) / 1000.0) / 2;
  }
  std::printf("cpu_idle %.4f %.4f %.4f\n", on, off, osc_thread);
  remote.set_osc(osc, &error);

  // A flood while a long track plays: the event loop's lag (a 10 ms timer's lateness) and
  // the underruns.
  click("Btn_play_music(1)");
  QTest::keyClick(&window, Qt::Key_F1);
  run_for(1000);
  const int underruns0 = engine.output_underruns();
  const uint64_t flood0 = remote.osc().ignored(OscFault::Flood);
  std::vector<double> lag;
  QElapsedTimer since;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(10);
  int64_t last = 0;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const int64_t now = since.nsecsElapsed();
    if (last) lag.push_back(std::max(0.0, double(now - last) / 1e6 - 10.0));
    last = now;
  });
  std::atomic<bool> flooding{true};
  std::atomic<int64_t> sent{0};
  const Sender status(osc.port, "/kuravox/status");
  std::thread flood([&] {
    const int64_t start = now_ns();
    while (flooding.load()) {
      const int64_t due = (now_ns() - start) * kFloodRate / 1'000'000'000;
      while (sent.load() < due) {
        status.send();
        sent.fetch_add(1);
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  since.start();
  tick.start();
  run_for(kFloodSeconds * 1000);
  flooding.store(false);
  flood.join();
  tick.stop();
  std::sort(lag.begin(), lag.end());
  const double lag_max = lag.empty() ? -1 : lag.back();
  const double lag_p99 = lag.empty() ? -1 : lag[size_t(double(lag.size()) * 0.99)];
  int32_t position = 0;
  const int playing = engine.vbmp3_getState(position);
  std::printf("flood %lld %llu %.2f %.2f %d %d\n", static_cast<long long>(sent.load()),
              static_cast<unsigned long long>(remote.osc().ignored(OscFault::Flood) - flood0), lag_max, lag_p99,
              engine.output_underruns() - underruns0, playing ? 1 : 0);
  click("Btn_stop");
  player.window_close();
  std::fflush(stdout);
  return 0;
}

// ---------------- the parent ----------------

struct Try {
  bool found = false;
  double ms = 0;
  bool silent_before = false;
};

// As bench_go: the onset is looked for from 5 ms before the key (the sink renders ahead of
// its clock by its latency), and the second before must be silent.
Try find_onset(privatepulse::Recorder& recorder, int64_t key_ns) {
  Try result;
  const double origin = recorder.origin(key_ns);
  if (origin > 1e29) return result;
  const std::vector<float>& left = recorder.left();
  const int64_t key_frame = static_cast<int64_t>((double(key_ns) - origin) * kRate / 1e9);
  if (key_frame < kRate || key_frame >= int64_t(left.size())) return result;
  const int64_t from = key_frame - kRate * 5 / 1000;
  float before = 0;
  for (int64_t f = key_frame - kRate; f < from; ++f) before = std::max(before, std::fabs(left[size_t(f)]));
  result.silent_before = before < 1e-3f;
  for (int64_t f = from; f < std::min<int64_t>(key_frame + kRate, int64_t(left.size())); ++f) {
    if (std::fabs(left[size_t(f)]) > 2e-3f) {
      result.found = true;
      result.ms = (origin + double(f) * 1e9 / kRate - double(key_ns)) / 1e6;
      break;
    }
  }
  return result;
}

QString stats(std::vector<double> v) {
  if (v.empty()) return QStringLiteral("-");
  std::sort(v.begin(), v.end());
  const double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  return QStringLiteral("%1 (%2 to %3)").arg(median, 0, 'f', 1).arg(v.front(), 0, 'f', 1).arg(v.back(), 0, 'f', 1);
}

bool write_tone(const QString& path, double seconds) {
  mp3gen::Tone tone;
  tone.seconds = seconds;
  tone.rate = 48000;
  tone.frequency = 440;
  tone.amplitude = 0.5;
  tone.kbps = 128;
  return mp3gen::write_file(path.toStdString(), mp3gen::encode(tone));
}

int parent(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (QStandardPaths::findExecutable("pulseaudio").isEmpty() || QStandardPaths::findExecutable("parec").isEmpty()) {
    std::fprintf(stderr, "bench_remote: pulseaudio and parec are needed (scripts/deps.sh installs them)\n");
    return 1;
  }
  QTemporaryDir dir;
  if (!write_tone(dir.filePath("go.mp3"), 0.5) || !write_tone(dir.filePath("long.mp3"), kFloodSeconds + 10)) return 1;
  QTemporaryDir root;
  privatepulse::Server server(root.path());
  if (!server.start().isEmpty()) return 1;
  privatepulse::Recorder recorder(server.environment(), "kuravox", true);

  std::printf("bench_remote: GO by OSC (/kuravox/go 1 over loopback UDP) beside GO by F1 (QTest::keyClick), in\n"
              "turn in one run, to the first sound at a null sink on the sink's clock; N=%d each, each after a\n"
              "silent second. Then the idle CPU with OSC on and off, and a flood of %d /kuravox/status a second\n"
              "from one sender for %d s while a track plays.\n\n",
              kTries, kFloodRate, kFloodSeconds);
  std::fflush(stdout);
  QProcess program;
  if (!benchloop::run_child(program, server.environment(), argv[0], {"child", dir.path()}, (kTries * 4 + 200) * 1000))
    return 1;
  recorder.stop();

  std::vector<double> key_ms, osc_ms;
  int not_silent = 0;
  std::map<QByteArray, QList<QByteArray>> lines;
  for (const QByteArray& line : program.readAllStandardOutput().split('\n')) {
    const QList<QByteArray> f = line.trimmed().split(' ');
    if (f.size() < 2) continue;
    if (f[0] == "key" || f[0] == "osc") {
      const Try t = find_onset(recorder, f[1].toLongLong());
      if (!t.silent_before) ++not_silent;
      if (t.found) (f[0] == "key" ? key_ms : osc_ms).push_back(t.ms);
    } else {
      lines[f[0]] = f;
    }
  }
  auto field = [&](const char* name, int i) { return lines[name].value(i); };
  auto row = [](const QString& name, const QString& value, const QString& target) {
    std::printf("%-52s %-26s %s\n", qPrintable(name), qPrintable(value), qPrintable(target));
  };
  row("figure", "measured", "target");
  row("F1 to sound, median (min to max), ms", stats(key_ms), "<= 8 median");
  row("OSC /kuravox/go to sound, median (min to max), ms", stats(osc_ms), "within 1 ms of F1's median");
  row("  tries timed F1 / OSC / second before not silent",
      QStringLiteral("%1 / %2 / %3").arg(key_ms.size()).arg(osc_ms.size()).arg(not_silent),
      QStringLiteral("%1 / %1 / 0").arg(kTries));
  row("  output in use", field("server_output", 1) == "1" ? "sound server" : "SDL", "sound server");
  row("CPU idle, OSC on / off, % of one core",
      QStringLiteral("%1 / %2").arg(field("cpu_idle", 1).toDouble(), 0, 'f', 3).arg(field("cpu_idle", 2).toDouble(), 0, 'f', 3),
      "on <= off + 0.02");
  row("  the OSC thread (kv-osc) while idle, %", QString::number(field("cpu_idle", 3).toDouble(), 'f', 4), "0");
  row("flood: messages sent / ignored over the rate",
      QStringLiteral("%1 / %2").arg(QString::fromLatin1(field("flood", 1)), QString::fromLatin1(field("flood", 2))), "");
  row("  event loop lag, max / 99th percentile, ms",
      QStringLiteral("%1 / %2").arg(QString::fromLatin1(field("flood", 3)), QString::fromLatin1(field("flood", 4))),
      "<= 20");
  row("  underruns / still playing",
      QStringLiteral("%1 / %2").arg(QString::fromLatin1(field("flood", 5)), field("flood", 6) == "1" ? "yes" : "no"),
      "0 / yes");
  return key_ms.empty() || osc_ms.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const QByteArray role = argc > 1 ? QByteArray(argv[1]) : QByteArray();
  if (role == "child" && argc > 2) return child(argc, argv);
  return parent(argc, argv);
}
