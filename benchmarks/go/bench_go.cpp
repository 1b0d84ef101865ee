// bench_go: from the operator's key to the first sound at the sound server, measured the
// way a listener hears it, for the sound server's output beside the old SDL path.
//
// The benchmark starts a PulseAudio server of its own with a null sink, and then a PipeWire
// one (pipewire, wireplumber and pipewire-pulse), and on each records the sink's monitor
// (parec --latency-msec=2), stamping each chunk on its arrival. The sink's clock is the
// lower envelope of arrival time minus frame time over the chunks around each
// try: a chunk never arrives before its frames were played. The program runs in a child
// (this program again, role "child"), with the real window, player and engine, and sends
// F1 with QTest::keyClick; it prints the steady-clock time of each key, which the parent
// finds in the recording (the second before each GO must be silent).
//
//   bench_go                     runs both outputs on both servers and prints the tables,
//                                with the clicks in 200 plays over and 200 seeks on each
//   bench_go child FOLDER PID    child: the window; PID is the sound server's
//   bench_go load FOLDER PID S   child: plays S seconds with every core busy, prints underruns
//   bench_go prelisten FOLDER PID  child: GOs and CPU without and with a pre-listen playing on
//                                a second sink ("phones"), and the memory the pre-listen adds
//
// BENCH_GO_TRIES sets the number of GOs (default 20; a few hundred show the rare late one).
// BENCH_GO_LOAD_SECONDS sets the play under full-core load (default 60; 600 for the
// 10-minute figure; 0 leaves the row out); BENCH_GO_LOAD_ONLY=1 runs that row alone.
// BENCH_GO_PRELISTEN=0 leaves out the pre-listen's table; BENCH_GO_FORMATS=0 the table of
// key to sound by format (an MP3, a WAV and an M4A of one tone, taken in turn), =only runs
// that table alone.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "../../tests/support/private_pulse.h"
#include "../common/event_loop.h"
#include "../common/thread_cpu.h"
#include "app/player.h"
#include "app/prelisten.h"
#include "audio/mp3_engine.h"
#include "model/controls.h"
#include "model/sheet.h"
#include "mp3gen/formats.h"
#include "mp3gen/mp3gen.h"
#include "ui/main_window.h"
#include "ui/qt_dialogs.h"

namespace {

using benchloop::cpu_seconds;
using benchloop::run_child;
using benchloop::run_for;

using namespace std::chrono_literals;

constexpr int kRate = 48000;
const int kTries = qEnvironmentVariableIsSet("BENCH_GO_TRIES") ? qEnvironmentVariableIntValue("BENCH_GO_TRIES") : 20;
constexpr double kIdleWait = 30.0;
constexpr double kPlaySeconds = 20.0;  // the CPU while a long track plays

using privatepulse::now_ns;
using privatepulse::wait_until;

// CPU seconds the processes of a group have used (utime + stime of /proc/PID/stat): the
// private server runs in a group of its own, PulseAudio alone, or PipeWire's graph, session
// manager, pulse server and bus.
double process_cpu(qint64 group) {
  double total = 0;
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    entry.toLongLong(&number);
    if (!number) continue;
    QFile stat("/proc/" + entry + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13 || fields[2].toLongLong() != group) continue;
    total += (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
  }
  return total;
}

// CPU of this process and of the server, in percent of one core, over ms of events.
std::pair<double, double> cpu_over(int ms, qint64 server) {
  const double self0 = cpu_seconds(), server0 = process_cpu(server);
  QElapsedTimer t;
  t.start();
  run_for(ms);
  const double wall = double(t.elapsed()) / 1000.0;
  return {100.0 * (cpu_seconds() - self0) / wall, 100.0 * (process_cpu(server) - server0) / wall};
}

// ---------------- the sound server and the recorder (parent) ----------------

using PulseServer = privatepulse::Server;
using Recorder = privatepulse::Recorder;

// The steady-clock time (ns) at which frame 0 was played, from the chunks of the second
// before at.
double sink_origin(Recorder& recorder, int64_t at) { return recorder.origin(at); }

struct Try {
  bool found = false;
  double ms = 0;  // key to first sound
  bool silent_before = false;
};

// The sink renders a little ahead of its clock (by its latency, 2 ms with the recorder), so
// a frame may reach the monitor that much before its time: the clock is known to within
// that. The onset is looked for from that much before the key, and the silent second ends
// there; a GO that sounds at once may then read a little below zero.
constexpr int64_t kClockSlackFrames = kRate * 5 / 1000;

Try find_onset(Recorder& recorder, int64_t key_ns) {
  Try result;
  const double origin = sink_origin(recorder, key_ns);
  if (origin > 1e29) return result;
  const std::vector<float>& left = recorder.left();
  const int64_t key_frame = static_cast<int64_t>((double(key_ns) - origin) * kRate / 1e9);
  if (key_frame < kRate || key_frame >= int64_t(left.size())) return result;
  const int64_t from = key_frame - kClockSlackFrames;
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

// The silent stretches (longer than 0.5 ms) between the first and the last sound of the
// recording between two times: the holes of the advance, in ms; transitions without one
// count as 0.
std::vector<double> advance_holes(Recorder& recorder, int64_t from_ns, int64_t to_ns, int transitions) {
  std::vector<double> holes;
  const double origin = sink_origin(recorder, from_ns);
  const std::vector<float>& left = recorder.left();
  const int64_t from = std::max<int64_t>(0, int64_t((double(from_ns) - origin) * kRate / 1e9));
  const int64_t to = std::min<int64_t>(int64_t(left.size()), int64_t((double(to_ns) - origin) * kRate / 1e9));
  int64_t first = -1, last = -1;
  for (int64_t f = from; f < to; ++f) {
    if (std::fabs(left[size_t(f)]) > 1e-3f) {
      if (first < 0) first = f;
      last = f;
    }
  }
  if (first < 0) return holes;
  int64_t run = 0;
  for (int64_t f = first; f <= last; ++f) {
    if (std::fabs(left[size_t(f)]) <= 1e-3f) {
      ++run;
      continue;
    }
    if (run > kRate / 2000) holes.push_back(run * 1000.0 / kRate);
    run = 0;
  }
  while (int(holes.size()) < transitions) holes.push_back(0);
  return holes;
}

struct Stats {
  double median = -1, min = -1, max = -1;
  int count = 0;
};

Stats stats_of(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  s.min = v.front();
  s.max = v.back();
  s.count = int(v.size());
  return s;
}

// ---------------- the program (child) ----------------

struct Rig {
  Mp3Engine engine;
  Sheet sheet;
  Controls controls;
  QtDialogs dialogs;
  Player player;
  MainWindow window;
  explicit Rig(const QString& folder) : player(engine, sheet, controls, dialogs, folder), window(player, sheet, controls) {
    dialogs.set_parent(&window);
    controls.set_mode_fadeout(0);  // Stop acts at once
    player.start_up();
    window.show();
    window.activateWindow();
    (void)QTest::qWaitForWindowActive(&window);
  }
  void click(const QString& name) {
    if (auto* b = qobject_cast<QPushButton*>(window.control(name))) b->click();
  }
  void key(Qt::Key k) { QTest::keyClick(&window, k); }
  // A GO of the selected slot by F1, its moment on stdout after tag ("key 123..."), then
  // Stop after 250 ms and 1.2 s of silence (the output still running: it idles at 1.5 s).
  void timed_go(const QString& tag) {
    const int64_t at = now_ns();
    key(Qt::Key_F1);
    std::printf("%s %lld\n", qPrintable(tag), static_cast<long long>(at));
    run_for(250);
    click(QStringLiteral("Btn_stop"));
    run_for(1200);
  }
  int state() {
    int32_t position = 0;
    return engine.vbmp3_getState(position);
  }
};

void set_slots(Rig& rig, int load_seconds) {
  rig.sheet.set_file_name(0, QStringLiteral("go.mp3"));
  for (int i = 0; i < 6; ++i) rig.sheet.set_file_name(i + 1, QStringLiteral("adv%1.mp3").arg(i));
  rig.sheet.set_file_name(7, QStringLiteral("long.mp3"));
  if (load_seconds > 0) rig.sheet.set_file_name(8, QStringLiteral("load.mp3"));
  for (int i = 0; i < 9; ++i) rig.sheet.set_vol(i, QStringLiteral("100"));
}

int child(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString folder = QString::fromLocal8Bit(argv[2]);
  const qint64 server = QString::fromLatin1(argv[3]).toLongLong();
  Rig rig(folder);
  set_slots(rig, 0);
  run_for(3000, [&] { return rig.engine.output_rate() > 0; });
  std::printf("server_output %d\n", rig.engine.output_is_server() ? 1 : 0);
  run_for(1500);

  // Twenty GOs, each after 1.2 s of silence (the output is still running: it idles at 1.5 s).
  rig.click(QStringLiteral("Btn_play_music(0)"));
  for (int k = 0; k < kTries; ++k) rig.timed_go(QStringLiteral("key"));
  // Idle: the CPU while nothing plays, then a GO after 30 s of it.
  run_for(3000);
  const std::map<QString, double> idle_threads0 = benchcpu::thread_seconds();
  const int idle_ms = int(kIdleWait * 1000) - 4200;
  const auto idle = cpu_over(idle_ms, server);
  std::printf("cpu_idle %.3f %.3f idle %d\n", idle.first, idle.second, rig.engine.output_idle() ? 1 : 0);
  std::printf("threads_idle %s\n", qPrintable(benchcpu::thread_percents(idle_threads0, idle_ms / 1000.0).join(u' ')));
  rig.timed_go(QStringLiteral("idle_key"));

  // The CPU while a long track plays.
  rig.click(QStringLiteral("Btn_play_music(7)"));
  rig.key(Qt::Key_F1);
  run_for(1000);
  const std::map<QString, double> threads0 = benchcpu::thread_seconds();
  const auto playing = cpu_over(int(kPlaySeconds * 1000), server);
  std::printf("cpu_play %.3f %.3f\n", playing.first, playing.second);
  std::printf("threads %s\n", qPrintable(benchcpu::thread_percents(threads0, kPlaySeconds).join(u' ')));
  rig.click(QStringLiteral("Btn_stop"));
  run_for(1200);

  // The automatic advance through six short tracks.
  rig.click(QStringLiteral("Btn_play_music(1)"));
  const int64_t from = now_ns();
  rig.key(Qt::Key_F1);
  run_for(8000, [&] { return rig.player.state().p_int_current_music == 6 && rig.state() == 0; });
  run_for(300);
  std::printf("advance %lld %lld\n", static_cast<long long>(from), static_cast<long long>(now_ns()));
  std::printf("underruns %d\n", rig.engine.output_underruns());
  rig.player.window_close();
  std::fflush(stdout);
  return 0;
}

// Key to sound of one tone in three formats (slots 1 to 3: an MP3, a WAV, an M4A), taken
// in turn, each GO after 1.2 s of silence: the same server, the same moment of the run.
const char* const kGoFormats[] = {"MP3", "WAV", "M4A"};

int formats_child(int argc, char** argv) {
  QApplication app(argc, argv);
  Rig rig(QString::fromLocal8Bit(argv[2]));
  rig.sheet.set_file_name(0, QStringLiteral("go.mp3"));
  rig.sheet.set_file_name(1, QStringLiteral("go.wav"));
  rig.sheet.set_file_name(2, QStringLiteral("go.m4a"));
  for (int i = 0; i < 3; ++i) rig.sheet.set_vol(i, QStringLiteral("100"));
  run_for(3000, [&] { return rig.engine.output_rate() > 0; });
  std::printf("server_output %d\n", rig.engine.output_is_server() ? 1 : 0);
  // Long enough for the warmup to have the FFmpeg module loaded, as at a show.
  run_for(1500);
  for (int k = 0; k < kTries; ++k) {
    for (int f = 0; f < 3; ++f) {
      rig.click(QStringLiteral("Btn_play_music(%1)").arg(f));
      rig.timed_go(QStringLiteral("fkey %1").arg(f));
    }
  }
  rig.player.window_close();
  std::fflush(stdout);
  return 0;
}

int load_child(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString folder = QString::fromLocal8Bit(argv[2]);
  const int seconds = QString::fromLatin1(argv[4]).toInt();
  Rig rig(folder);
  set_slots(rig, seconds);
  run_for(3000, [&] { return rig.engine.output_rate() > 0; });
  std::atomic<bool> busy{true};
  std::vector<std::thread> burners;
  for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
    burners.emplace_back([&] {
      volatile double x = 1;
      while (busy.load(std::memory_order_relaxed)) x = x * 1.0000001 + 1e-9;
    });
  rig.click(QStringLiteral("Btn_play_music(8)"));
  const int before = rig.engine.output_underruns();
  rig.key(Qt::Key_F1);
  run_for(seconds * 1000);
  const bool played = rig.state() == 1;
  std::printf("load_underruns %d %d\n", rig.engine.output_underruns() - before, played ? 1 : 0);
  busy.store(false);
  for (auto& t : burners) t.join();
  rig.player.window_close();
  std::fflush(stdout);
  return 0;
}

// The resident memory of this process, in KiB.
long rss_kib() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return -1;
}

// The show's GOs and CPU without a pre-listen, then with one playing on "phones".
int prelisten_child(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString folder = QString::fromLocal8Bit(argv[2]);
  const qint64 server = QString::fromLatin1(argv[3]).toLongLong();
  Rig rig(folder);
  set_slots(rig, 0);
  rig.sheet.set_file_name(9, QStringLiteral("listen.mp3"));
  rig.sheet.set_vol(9, QStringLiteral("100"));
  QTemporaryDir settings_dir;
  QSettings settings(settings_dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
  Mp3Engine prelisten_engine;
  prelisten_engine.set_strict_device(true);
  Prelisten prelisten({prelisten_engine, prelisten_engine, rig.engine, [&] { return prelisten_engine.output_losses(); },
                       [&] { return rig.engine.default_output_device(); }},
                      rig.sheet, folder, settings);
  prelisten.choose("phones");
  run_for(3000, [&] { return rig.engine.output_rate() > 0; });
  run_for(1500);

  const auto gos = [&](const char* tag) {
    rig.click(QStringLiteral("Btn_play_music(0)"));
    for (int k = 0; k < kTries; ++k) rig.timed_go(QString::fromLatin1(tag));
  };
  const auto cpu_playing = [&](const char* tag) {
    rig.click(QStringLiteral("Btn_play_music(7)"));
    rig.key(Qt::Key_F1);
    run_for(1000);
    const auto cpu = cpu_over(int(kPlaySeconds * 1000 / 2), server);
    std::printf("%s %.3f %.3f\n", tag, cpu.first, cpu.second);
    rig.click(QStringLiteral("Btn_stop"));
    run_for(1200);
  };
  gos("key0");
  cpu_playing("cpu_one");
  const long rss0 = rss_kib();
  prelisten.start(9);
  run_for(2000);
  std::printf("memory %ld %ld\n", rss0, rss_kib());
  gos("key1");
  cpu_playing("cpu_both");
  std::printf("prelisten_playing %d\n", prelisten.playing() ? 1 : 0);
  prelisten.stop();
  rig.player.window_close();
  std::fflush(stdout);
  return 0;
}

// ---------------- the parent ----------------

bool write_tone(const QString& path, double seconds, double frequency) {
  mp3gen::Tone tone;
  tone.seconds = seconds;
  tone.rate = 48000;
  tone.frequency = frequency;
  tone.amplitude = 0.5;
  tone.kbps = 128;
  return mp3gen::write_file(path.toStdString(), mp3gen::encode(tone));
}

// BENCH_GO_FORMAT=wav|flac|m4a makes the GO's file of that format (its name stays go.mp3:
// the engine goes by the content), for key to sound beside an MP3's.
bool write_go(const QString& path) {
  const QByteArray format = qgetenv("BENCH_GO_FORMAT");
  if (format.isEmpty() || format == "mp3") return write_tone(path, 0.5, 440);
  mp3gen::Tone tone;
  tone.seconds = 0.5;
  tone.rate = 48000;
  tone.amplitude = 0.5;
  const mp3gen::Format kind = format == "wav"    ? mp3gen::Format::Wav
                              : format == "flac" ? mp3gen::Format::Flac
                                                 : mp3gen::Format::Aac;
  return mp3gen::encode_file(tone, kind, path.toStdString());
}

struct Run {
  bool server_output = false;
  std::vector<double> tries;
  int not_silent = 0;
  double idle_ms = std::nan("");  // not timed
  double cpu_play = -1, cpu_play_server = -1, cpu_idle = -1, cpu_idle_server = -1;
  bool idle_seen = false;
  std::vector<double> holes;
  QString threads;
  QString threads_idle;
  int underruns = -1;
  double server_base = 0;
};

std::map<QString, QList<QByteArray>> lines_of(const QByteArray& out, std::vector<int64_t>& keys) {
  std::map<QString, QList<QByteArray>> found;
  for (const QByteArray& line : out.split('\n')) {
    const QList<QByteArray> f = line.trimmed().split(' ');
    if (f.isEmpty() || f[0].isEmpty()) continue;
    if (f[0] == "key" && f.size() > 1) keys.push_back(f[1].toLongLong());
    else found[QString::fromLatin1(f[0])] = f;
  }
  return found;
}

std::optional<Run> run_output(const QString& folder, const QByteArray& driver, const char* self, privatepulse::Kind kind) {
  QTemporaryDir root;
  PulseServer server(root.path(), {}, kind);
  if (!server.start().isEmpty()) return std::nullopt;
  Recorder recorder(server.environment(), "kuravox", true);
  // The server's own level with only the recorder attached.
  std::this_thread::sleep_for(1s);
  const double base0 = process_cpu(server.pid());
  std::this_thread::sleep_for(5s);
  Run run;
  run.server_base = 100.0 * (process_cpu(server.pid()) - base0) / 5.0;

  QProcess program;
  if (!run_child(program, server.environment(), self, {"child", folder, QString::number(server.pid())},
                 (kTries * 2 + 200) * 1000, driver))
    return std::nullopt;
  recorder.stop();
  std::vector<int64_t> keys;
  const auto lines = lines_of(program.readAllStandardOutput(), keys);
  auto field = [&](const char* name, int i) {
    const auto it = lines.find(QString::fromLatin1(name));
    return it == lines.end() || it->second.size() <= i ? QByteArray() : it->second[i];
  };
  run.server_output = field("server_output", 1) == "1";
  // BENCH_GO_VERBOSE=1: every try on the terminal, in order.
  const bool verbose = qEnvironmentVariableIsSet("BENCH_GO_VERBOSE");
  const auto show = [&](const QString& what, int64_t key, const Try& t) {
    if (!verbose) return;
    // The sink's clock from the second after the key too: a recorder that lost frames
    // between the two shows here as a difference.
    double after = 1e30;
    for (const Recorder::Stamp& st : recorder.stamps())
      if (st.ns > key && st.ns < key + 1'000'000'000LL)
        after = std::min(after, double(st.ns) - double(st.frames) * 1e9 / kRate);
    std::fprintf(stderr, "bench_go: %s %s: %.1f ms%s (clock after the key %+.1f ms)\n",
                 driver.isEmpty() ? "server" : "SDL", qPrintable(what), t.ms,
                 t.silent_before ? "" : " (not silent before)", (after - sink_origin(recorder, key)) / 1e6);
  };
  for (int64_t key : keys) {
    const Try t = find_onset(recorder, key);
    if (!t.silent_before) ++run.not_silent;
    if (t.found) run.tries.push_back(t.ms);
    show(QStringLiteral("try %1").arg(run.tries.size()), key, t);
  }
  if (!field("idle_key", 1).isEmpty()) {
    const int64_t key = field("idle_key", 1).toLongLong();
    const Try t = find_onset(recorder, key);
    if (t.found) run.idle_ms = t.ms;
    if (!t.silent_before) ++run.not_silent;
    show(QStringLiteral("after idle"), key, t);
  }
  run.cpu_idle = field("cpu_idle", 1).toDouble();
  run.cpu_idle_server = field("cpu_idle", 2).toDouble() - run.server_base;
  run.idle_seen = field("cpu_idle", 4) == "1";
  run.cpu_play = field("cpu_play", 1).toDouble();
  run.cpu_play_server = field("cpu_play", 2).toDouble() - run.server_base;
  run.holes = advance_holes(recorder, field("advance", 1).toLongLong(), field("advance", 2).toLongLong(), 5);
  if (const auto it = lines.find(QStringLiteral("threads")); it != lines.end())
    run.threads = QString::fromLatin1(it->second.mid(1).join(' '));
  if (const auto it = lines.find(QStringLiteral("threads_idle")); it != lines.end())
    run.threads_idle = QString::fromLatin1(it->second.mid(1).join(' '));
  run.underruns = field("underruns", 1).isEmpty() ? -1 : field("underruns", 1).toInt();
  return run;
}

// The tries of each of kGoFormats, on a private PulseAudio.
std::optional<std::vector<std::vector<double>>> run_formats(const QString& folder, const char* self) {
  QTemporaryDir root;
  PulseServer server(root.path(), {}, privatepulse::Kind::PulseAudio);
  if (!server.start().isEmpty()) return std::nullopt;
  Recorder recorder(server.environment(), "kuravox", true);
  std::this_thread::sleep_for(1s);
  QProcess program;
  if (!run_child(program, server.environment(), self, {"formats", folder},
                 (kTries * 6 + 60) * 1000))
    return std::nullopt;
  recorder.stop();
  std::vector<std::vector<double>> tries(std::size(kGoFormats));
  bool server_output = false;
  for (const QByteArray& line : program.readAllStandardOutput().split('\n')) {
    const QList<QByteArray> f = line.trimmed().split(' ');
    if (f.size() == 2 && f[0] == "server_output") server_output = f[1] == "1";
    if (f.size() != 3 || f[0] != "fkey") continue;
    const int format = f[1].toInt();
    if (format < 0 || size_t(format) >= tries.size()) continue;
    const Try t = find_onset(recorder, f[2].toLongLong());
    if (t.found && t.silent_before) tries[size_t(format)].push_back(t.ms);
  }
  if (!server_output) return std::nullopt;
  return tries;
}

std::optional<std::pair<int, bool>> run_load(const QString& folder, int seconds, const char* self) {
  QTemporaryDir root;
  PulseServer server(root.path());
  if (!server.start().isEmpty()) return std::nullopt;
  Recorder recorder(server.environment(), "kuravox", false);
  QProcess program;
  if (!run_child(program, server.environment(), self, {"load", folder, QString::number(server.pid()), QString::number(seconds)},
                 (seconds + 120) * 1000))
    return std::nullopt;
  std::vector<int64_t> keys;
  const auto lines = lines_of(program.readAllStandardOutput(), keys);
  const auto it = lines.find(QStringLiteral("load_underruns"));
  if (it == lines.end() || it->second.size() < 3) return std::nullopt;
  return std::make_pair(it->second[1].toInt(), it->second[2] == "1");
}

struct PrelistenRun {
  std::vector<double> without, with;
  int not_silent = 0;
  double cpu_one = -1, cpu_both = -1;
  long rss0 = -1, rss1 = -1;
  bool played_through = false;
};

std::optional<PrelistenRun> run_prelisten(const QString& folder, const char* self) {
  QTemporaryDir root;
  PulseServer server(root.path(), {"phones"});
  if (!server.start().isEmpty()) return std::nullopt;
  if (!server.pactl({"set-default-sink", "kuravox"})) return std::nullopt;
  Recorder recorder(server.environment(), "kuravox", true);
  QProcess program;
  if (!run_child(program, server.environment(), self, {"prelisten", folder, QString::number(server.pid())},
                 (kTries * 4 + 200) * 1000))
    return std::nullopt;
  recorder.stop();
  PrelistenRun run;
  for (const QByteArray& line : program.readAllStandardOutput().split('\n')) {
    const QList<QByteArray> f = line.trimmed().split(' ');
    if (f.size() < 2) continue;
    if (f[0] == "key0" || f[0] == "key1") {
      const Try t = find_onset(recorder, f[1].toLongLong());
      if (!t.silent_before) ++run.not_silent;
      if (t.found) (f[0] == "key0" ? run.without : run.with).push_back(t.ms);
    } else if (f[0] == "cpu_one") {
      run.cpu_one = f[1].toDouble();
    } else if (f[0] == "cpu_both") {
      run.cpu_both = f[1].toDouble();
    } else if (f[0] == "memory" && f.size() > 2) {
      run.rss0 = f[1].toLong();
      run.rss1 = f[2].toLong();
    } else if (f[0] == "prelisten_playing") {
      run.played_through = f[1] == "1";
    }
  }
  return run;
}

// Plays over a playing steady tone and seeks in it, n of each, on the engine in this
// process: the splices whose step from one sample to the next is more than twice the
// tone's own largest step (a ramp from the old audio into the new not heard whole).
struct Clicks {
  int plays = -1, seeks = -1;
  float worst = 0, own = 0;
};

int count_jumps(const std::vector<float>& left, size_t from, float limit, float& worst) {
  int jumps = 0;
  for (size_t i = from; i + 1 < left.size(); ++i) {
    const float step = std::fabs(left[i + 1] - left[i]);
    worst = std::max(worst, step);
    if (step > limit) {
      ++jumps;
      i += 240;
    }
  }
  return jumps;
}

std::optional<Clicks> run_clicks(const QString& folder, privatepulse::Kind kind, int n) {
  QTemporaryDir root;
  PulseServer server(root.path(), {}, kind);
  if (!server.start().isEmpty()) return std::nullopt;
  qputenv("PULSE_SERVER", server.server().toLocal8Bit());
  qputenv("PULSE_CLIENTCONFIG", server.environment().value("PULSE_CLIENTCONFIG").toLocal8Bit());
  qunsetenv("SDL_AUDIODRIVER");
  const QByteArray path = (folder + "/steady.mp3").toLocal8Bit();
  Clicks clicks;
  for (const bool seeks : {false, true}) {
    Mp3Engine engine;
    engine.vbmp3_init();
    if (!wait_until([&] { return engine.output_rate() > 0; }, 10s) || !engine.output_is_server()) return std::nullopt;
    // A long latency: PipeWire keeps the quantum the program's stream asks for.
    Recorder recorder(server.environment(), "kuravox", true, 20);
    Mp3Info info{};
    if (!engine.vbmp3_open(path.constData(), info) || !engine.vbmp3_play()) return std::nullopt;
    wait_until([&] { return engine.vbmp3_getPlaySamples() > kRate / 2; }, 5s);
    const int64_t steady_from = now_ns();
    std::this_thread::sleep_for(300ms);
    const int64_t first_change = now_ns();
    uint32_t seed = 11;
    for (int k = 0; k < n; ++k) {
      seed = seed * 1664525u + 1013904223u;
      if (seeks) engine.vbmp3_setPlaySamples(int32_t(kRate + (seed >> 8) % (kRate * 50)));
      else if (engine.vbmp3_open(path.constData(), info)) engine.vbmp3_play();
      std::this_thread::sleep_for(std::chrono::milliseconds(90 + (seed >> 4) % 40));
    }
    std::this_thread::sleep_for(300ms);
    recorder.stop();
    engine.vbmp3_free();
    const std::vector<float>& left = recorder.left();
    const double origin = recorder.time_of(0, first_change);
    const auto frame_of = [&](int64_t ns) { return size_t(std::max(0.0, (double(ns) - origin) * kRate / 1e9)); };
    float own = 0;
    for (size_t i = frame_of(steady_from) + 1; i < std::min(frame_of(first_change), left.size()); ++i)
      own = std::max(own, std::fabs(left[i] - left[i - 1]));
    clicks.own = own;
    (seeks ? clicks.seeks : clicks.plays) = count_jumps(left, frame_of(first_change), 2 * own, clicks.worst);
  }
  return clicks;
}

QString ms3(const Stats& s) {
  if (s.count == 0) return QStringLiteral("-");
  return QStringLiteral("%1 (%2 to %3)").arg(s.median, 0, 'f', 1).arg(s.min, 0, 'f', 1).arg(s.max, 0, 'f', 1);
}

constexpr int kClickSplices = 200;

void print_runs(const std::optional<Run>& server_run, const std::optional<Run>& sdl_run,
                const std::optional<std::pair<int, bool>>& load, int load_seconds, bool pulse,
                const std::optional<Clicks>& clicks, bool load_only);

int parent(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (QStandardPaths::findExecutable("pulseaudio").isEmpty() || QStandardPaths::findExecutable("parec").isEmpty()) {
    std::fprintf(stderr, "bench_go: pulseaudio and parec are needed (scripts/deps.sh installs them)\n");
    return 1;
  }
  const int load_seconds = qEnvironmentVariableIsSet("BENCH_GO_LOAD_SECONDS")
                               ? qEnvironmentVariableIntValue("BENCH_GO_LOAD_SECONDS")
                               : 60;
  QTemporaryDir dir;
  bool ok = write_go(dir.filePath("go.mp3")) && write_tone(dir.filePath("long.mp3"), kPlaySeconds + 4, 440) &&
            write_tone(dir.filePath("steady.mp3"), 60, 440);
  for (int i = 0; i < 6; ++i) ok = ok && write_tone(dir.filePath(QStringLiteral("adv%1.mp3").arg(i)), 0.5, 330 + 55 * i);
  if (load_seconds > 0) ok = ok && write_tone(dir.filePath("load.mp3"), load_seconds + 5, 440);
  // The pre-listen's track outlasts its whole run: 2 x 20 GOs of 1.45 s and two CPU stretches.
  ok = ok && write_tone(dir.filePath("listen.mp3"), kTries * 3.0 + kPlaySeconds * 2 + 30, 660);
  if (!ok) return 1;

  std::printf("bench_go: key (QTest::keyClick F1 in the window) to the first sound at a null sink, timed on the\n"
              "sink's clock (parec --latency-msec=2 on its monitor); N=%d, each after a silent second.\n\n",
              kTries);
  std::fflush(stdout);
  // BENCH_GO_LOAD_ONLY=1: only the row under load (the 10-minute run on its own).
  const bool load_only = qEnvironmentVariableIsSet("BENCH_GO_LOAD_ONLY");
  std::optional<std::pair<int, bool>> load;
  if (load_seconds > 0 && load_only) load = run_load(dir.path(), load_seconds, argv[0]);
  bool all = true;
  // Both servers in turn: PulseAudio, and PipeWire with its pulse server.
  // BENCH_GO_FORMATS=only: the formats' table alone.
  const bool formats_only = qgetenv("BENCH_GO_FORMATS") == "only";
  for (const privatepulse::Kind kind : {privatepulse::Kind::PulseAudio, privatepulse::Kind::PipeWire}) {
    if (load_only || formats_only) break;
    const bool pulse = kind == privatepulse::Kind::PulseAudio;
    if (!pulse && QStandardPaths::findExecutable("pipewire-pulse").isEmpty()) {
      std::printf("\n(PipeWire: pipewire-pulse is not installed; scripts/deps.sh installs it)\n");
      continue;
    }
    const auto server_run = run_output(dir.path(), QByteArray(), argv[0], kind);
    const auto sdl_run = run_output(dir.path(), QByteArray("pulseaudio"), argv[0], kind);
    if (pulse && load_seconds > 0) load = run_load(dir.path(), load_seconds, argv[0]);
    const auto clicks = run_clicks(dir.path(), kind, kClickSplices);
    std::printf("\n%s%s:\n", privatepulse::kind_name(kind), pulse ? "" : " (pipewire-pulse)");
    print_runs(server_run, sdl_run, load, load_seconds, pulse, clicks, false);
    all = all && server_run && sdl_run;
  }
  if (load_only) print_runs(std::nullopt, std::nullopt, load, load_seconds, true, std::nullopt, true);
  const bool with_prelisten = !load_only && !formats_only && (!qEnvironmentVariableIsSet("BENCH_GO_PRELISTEN") ||
                                             qEnvironmentVariableIntValue("BENCH_GO_PRELISTEN") != 0);
  std::optional<PrelistenRun> pre;
  if (with_prelisten) pre = run_prelisten(dir.path(), argv[0]);
  if (with_prelisten) {
    std::printf("\nThe show's GO (sound server output) without and with a pre-listen playing on a second sink:\n");
    const auto prow = [](const QString& name, const QString& value, const QString& target) {
      std::printf("%-62s %-28s %s\n", qPrintable(name), qPrintable(value), qPrintable(target));
    };
    if (!pre) {
      prow("pre-listen run", "(failed)", "");
    } else {
      const Stats a = stats_of(pre->without), b = stats_of(pre->with);
      prow("key to sound without a pre-listen, median (min to max)", ms3(a), "");
      prow("key to sound with a pre-listen playing, median (min to max)", ms3(b), "");
      prow("  with against without, median, ms",
           a.count && b.count ? QString::number(b.median - a.median, 'f', 1) : QStringLiteral("-"), "within 1");
      prow("  tries timed / second before not silent",
           QStringLiteral("%1 / %2").arg(pre->without.size() + pre->with.size()).arg(pre->not_silent),
           QStringLiteral("%1 / 0").arg(2 * kTries));
      prow("program CPU, show alone / show and pre-listen, %",
           QStringLiteral("%1 / %2 (x%3)")
               .arg(pre->cpu_one, 0, 'f', 2)
               .arg(pre->cpu_both, 0, 'f', 2)
               .arg(pre->cpu_one > 0 ? pre->cpu_both / pre->cpu_one : 0.0, 0, 'f', 2),
           "<= 2x");
      prow("memory the pre-listen adds, MiB",
           pre->rss0 > 0 ? QString::number(double(pre->rss1 - pre->rss0) / 1024.0, 'f', 1) : QStringLiteral("-"),
           "<= 10");
      prow("  pre-listen still playing at the end", pre->played_through ? "yes" : "no", "yes");
    }
  }
  // BENCH_GO_FORMATS=0 leaves out the formats' table.
  if (!load_only && qgetenv("BENCH_GO_FORMATS") != "0") {
    std::printf("\nKey to sound by the file's format (sound server output, PulseAudio), taken in turn:\n");
    const auto frow = [](const QString& name, const QString& value, const QString& against, const QString& target) {
      std::printf("%-8s %-40s %-22s %s\n", qPrintable(name), qPrintable(value), qPrintable(against), qPrintable(target));
    };
    mp3gen::Tone tone;
    tone.seconds = 0.5;
    tone.rate = 48000;
    tone.amplitude = 0.5;
    const bool made = write_tone(dir.filePath("go.mp3"), 0.5, 440) &&
                      mp3gen::encode_file(tone, mp3gen::Format::Wav, dir.filePath("go.wav").toStdString()) &&
                      mp3gen::encode_file(tone, mp3gen::Format::Aac, dir.filePath("go.m4a").toStdString());
    const auto runs = made ? run_formats(dir.path(), argv[0]) : std::nullopt;
    frow("format", "key to sound, median (min to max), ms", "median against MP3's", "target");
    if (!runs) {
      frow("-", made ? "(failed)" : "(the encoders are missing)", "", "");
      all = false;
    } else {
      const Stats mp3 = stats_of((*runs)[0]);
      for (size_t f = 0; f < runs->size(); ++f) {
        const Stats s = stats_of((*runs)[f]);
        frow(kGoFormats[f], QStringLiteral("%1 (%2 timed)").arg(ms3(s)).arg(s.count),
             f == 0 || !s.count || !mp3.count ? QStringLiteral("-") : QStringLiteral("%1%2").arg(s.median >= mp3.median ? "+" : "").arg(s.median - mp3.median, 0, 'f', 1),
             f == 0 ? QString() : QStringLiteral("within 1"));
      }
    }
  }
  return load_only ? (load ? 0 : 1) : all ? 0 : 1;
}

void print_runs(const std::optional<Run>& server_run, const std::optional<Run>& sdl_run,
                const std::optional<std::pair<int, bool>>& load, int load_seconds, bool pulse,
                const std::optional<Clicks>& clicks, bool load_only) {

  auto col = [load_only](const std::optional<Run>& r, const std::function<QString(const Run&)>& f) {
    return r ? f(*r) : load_only ? QStringLiteral("(not run)") : QStringLiteral("(failed)");
  };
  auto row = [](const QString& name, const QString& a, const QString& b, const QString& target) {
    std::printf("%-44s %-24s %-24s %s\n", qPrintable(name), qPrintable(a), qPrintable(b), qPrintable(target));
  };
  row("figure", "sound server output", "old SDL path (1024)", "target");
  row("key to sound, median (min to max), ms",
      col(server_run, [](const Run& r) { return ms3(stats_of(r.tries)); }),
      col(sdl_run, [](const Run& r) { return ms3(stats_of(r.tries)); }),
      pulse ? "<= 8 median, <= 12 worst" : "<= 12 median");
  row("  tries timed / second before not silent",
      col(server_run, [](const Run& r) { return QStringLiteral("%1 / %2").arg(r.tries.size()).arg(r.not_silent); }),
      col(sdl_run, [](const Run& r) { return QStringLiteral("%1 / %2").arg(r.tries.size()).arg(r.not_silent); }),
      QStringLiteral("%1 / 0").arg(kTries));
  const auto idle_ms = [](const Run& r) {
    return std::isnan(r.idle_ms) ? QStringLiteral("-") : QString::number(r.idle_ms, 'f', 1);
  };
  row("key to sound after 30 s idle, ms", col(server_run, idle_ms), col(sdl_run, idle_ms), "<= 8");
  row("end of a track to the next, median (min to max), ms",
      col(server_run, [](const Run& r) { return ms3(stats_of(r.holes)); }),
      col(sdl_run, [](const Run& r) { return ms3(stats_of(r.holes)); }), "<= 25");
  row("CPU playing: program / server above base, %",
      col(server_run, [](const Run& r) { return QStringLiteral("%1 / %2").arg(r.cpu_play, 0, 'f', 2).arg(r.cpu_play_server, 0, 'f', 2); }),
      col(sdl_run, [](const Run& r) { return QStringLiteral("%1 / %2").arg(r.cpu_play, 0, 'f', 2).arg(r.cpu_play_server, 0, 'f', 2); }),
      "<= 1 / <= 0.6");
  // The idle stretch comes just before the play, with the stream corked: a base next to
  // the play, and five times longer than the one before the run.
  row("  server while playing above the idle just before, %",
      col(server_run, [](const Run& r) { return QString::number(r.cpu_play_server - r.cpu_idle_server, 'f', 2); }),
      col(sdl_run, [](const Run& r) { return QString::number(r.cpu_play_server - r.cpu_idle_server, 'f', 2); }),
      "<= 0.6");
  row("CPU idle: program / server above base, %",
      col(server_run, [](const Run& r) { return QStringLiteral("%1 / %2").arg(r.cpu_idle, 0, 'f', 2).arg(r.cpu_idle_server, 0, 'f', 2); }),
      col(sdl_run, [](const Run& r) { return QStringLiteral("%1 / %2").arg(r.cpu_idle, 0, 'f', 2).arg(r.cpu_idle_server, 0, 'f', 2); }),
      "<= 0.1 / <= 0.1");
  row("  output stopped while idle / server base, %",
      col(server_run, [](const Run& r) { return QStringLiteral("%1 / %2").arg(r.idle_seen ? "yes" : "no").arg(r.server_base, 0, 'f', 2); }),
      col(sdl_run, [](const Run& r) { return QStringLiteral("%1 / %2").arg(r.idle_seen ? "yes" : "no").arg(r.server_base, 0, 'f', 2); }),
      "yes");
  row("  output in use",
      col(server_run, [](const Run& r) { return QString(r.server_output ? "sound server" : "SDL"); }),
      col(sdl_run, [](const Run& r) { return QString(r.server_output ? "sound server" : "SDL"); }), "");
  row("underruns in the run above",
      col(server_run, [](const Run& r) { return QString::number(r.underruns); }), "-", "0");
  if (clicks)
    row(QStringLiteral("clicks in %1 plays over / %1 seeks").arg(kClickSplices),
        QStringLiteral("%1 / %2 (worst step %3, tone's %4)")
            .arg(clicks->plays).arg(clicks->seeks).arg(clicks->worst, 0, 'f', 3).arg(clicks->own, 0, 'f', 3),
        "-", "0 / 0");
  else if (!load_only)
    row("clicks in plays over / seeks", "(failed)", "-", "0 / 0");
  if (!pulse) {
    // The row under load runs on PulseAudio.
  } else if (load_seconds > 0)
    row(QStringLiteral("underruns in %1 s of play, every core busy").arg(load_seconds),
        load ? QStringLiteral("%1%2").arg(load->first).arg(load->second ? "" : " (stopped early)") : "(failed)", "-", "0");
  else
    row("underruns under full-core load", "(BENCH_GO_LOAD_SECONDS=0)", "-", "0");
  if (!load_only) {
    std::printf("\nCPU playing by thread (percent of one core):\n");
    std::printf("  sound server output: %s\n", qPrintable(col(server_run, [](const Run& r) { return r.threads; })));
    std::printf("  old SDL path:        %s\n", qPrintable(col(sdl_run, [](const Run& r) { return r.threads; })));
    std::printf("CPU idle by thread:\n");
    std::printf("  sound server output: %s\n", qPrintable(col(server_run, [](const Run& r) { return r.threads_idle; })));
    std::printf("  old SDL path:        %s\n", qPrintable(col(sdl_run, [](const Run& r) { return r.threads_idle; })));
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const QByteArray role = argc > 1 ? QByteArray(argv[1]) : QByteArray();
  if (role == "child" && argc > 3) return child(argc, argv);
  if (role == "load" && argc > 4) return load_child(argc, argv);
  if (role == "prelisten" && argc > 3) return prelisten_child(argc, argv);
  if (role == "formats" && argc > 2) return formats_child(argc, argv);
  return parent(argc, argv);
}
