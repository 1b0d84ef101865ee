// bench_app: measures the whole program and prints one table of figures beside their
// targets. Each start-up figure comes from a fresh child process (this program again,
// with a role), so that loading, fonts and the first show are all counted.
//
//   bench_app                      runs everything and prints the table
//   bench_app startup-app          child: the real window, prints "painted" at first paint
//   bench_app startup-bare COUNTS  child: a bare window of the same widgets
//   bench_app widgets              child: prints the real window's widget counts
//   bench_app play FOLDER SECONDS  child: plays a track in the real window, prints figures
#include <sys/resource.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

#include "app/player.h"
#include "../common/thread_cpu.h"
#include "audio/mp3_engine.h"
#include "model/controls.h"
#include "model/sheet.h"
#include "mp3gen/mp3gen.h"
#include "ui/fonts.h"
#include "ui/main_window.h"
#include "ui/qt_dialogs.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The peak resident set of this process image: VmHWM, which starts afresh at exec (the
// ru_maxrss of getrusage keeps the forking parent's peak across the exec).
double peak_mib() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
  }
  return -1;
}

// Prints "painted" and quits at the first paint event of the watched window.
class FirstPaint : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !done_) {
      done_ = true;
      std::printf("painted\n");
      std::fflush(stdout);
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  bool done_ = false;
};

// The program's own start, as main.cpp does it, up to the first paint.
int startup_app(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(kAppTitle);
  install_font_substitutes();
  Mp3Engine engine;
  Sheet sheet;
  Controls controls;
  QtDialogs dialogs;
  Player player(engine, sheet, controls, dialogs, QCoreApplication::applicationDirPath());
  MainWindow window(player, sheet, controls);
  dialogs.set_parent(&window);
  FirstPaint first;
  window.installEventFilter(&first);
  if (const QScreen* screen = window.screen()) {
    const QRect area = screen->availableGeometry();
    window.move(area.center() - QPoint(window.width() / 2, window.height() / 2));
  }
  window.show();
  return app.exec();
}

// The real window's widgets by kind, as "QLineEdit=266,QPushButton=..." (and menu items).
QString widget_counts(QMainWindow& window) {
  std::map<QString, int> counts;
  for (QWidget* w : window.findChildren<QWidget*>()) {
    for (const char* kind : {"QLineEdit", "QPushButton", "QLabel", "QCheckBox", "QScrollBar"}) {
      if (QString::fromLatin1(w->metaObject()->className()) == QLatin1String(kind)) ++counts[kind];
    }
  }
  counts["QAction"] = int(window.findChildren<QAction*>().size());
  QStringList parts;
  for (const auto& [kind, n] : counts) parts << QStringLiteral("%1=%2").arg(kind).arg(n);
  return parts.join(u',');
}

int widgets(int argc, char** argv) {
  QApplication app(argc, argv);
  install_font_substitutes();
  Mp3Engine engine;
  Sheet sheet;
  Controls controls;
  QtDialogs dialogs;
  Player player(engine, sheet, controls, dialogs, QDir::tempPath());
  MainWindow window(player, sheet, controls);
  std::printf("%s\n", qPrintable(widget_counts(window)));
  return 0;
}

// A bare window with the same widgets of each kind, in a grid, with the same fonts.
int startup_bare(int argc, char** argv) {
  QApplication app(argc, argv);
  install_font_substitutes();
  std::map<QString, int> counts;
  for (const QString& part : QString::fromLatin1(argv[2]).split(u',')) {
    const QStringList kv = part.split(u'=');
    if (kv.size() == 2) counts[kv[0]] = kv[1].toInt();
  }
  QMainWindow window;
  auto* central = new QWidget(&window);
  window.setCentralWidget(central);
  central->setFont(ui_font());
  QMenu* menu = window.menuBar()->addMenu(QStringLiteral("ﾌｧｲﾙ"));
  for (int i = 0; i < counts["QAction"]; ++i) menu->addAction(QStringLiteral("項目%1").arg(i));
  int at = 0;
  auto place = [&](QWidget* w) {
    w->setGeometry(4 + (at % 8) * 112, 4 + (at / 8) * 19, 108, 17);
    ++at;
  };
  for (int i = 0; i < counts["QLineEdit"]; ++i) place(new QLineEdit(QStringLiteral("テキスト"), central));
  for (int i = 0; i < counts["QPushButton"]; ++i) place(new QPushButton(QString::number(i + 1), central));
  for (int i = 0; i < counts["QLabel"]; ++i) place(new QLabel(QStringLiteral("ラベル"), central));
  for (int i = 0; i < counts["QCheckBox"]; ++i) place(new QCheckBox(central));
  for (int i = 0; i < counts["QScrollBar"]; ++i) place(new QScrollBar(Qt::Horizontal, central));
  window.setFixedSize(908, 722);
  FirstPaint first;
  window.installEventFilter(&first);
  window.show();
  return app.exec();
}

// Runs events until done() or the limit; returns whether done() came true.
bool run_until(const std::function<bool()>& done, int limit_ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

struct PlayRig {
  Mp3Engine engine;
  Sheet sheet;
  Controls controls;
  QtDialogs dialogs;
  Player player;
  MainWindow window;
  explicit PlayRig(const QString& folder)
      : player(engine, sheet, controls, dialogs, folder), window(player, sheet, controls) {
    dialogs.set_parent(&window);
    controls.set_mode_fadeout(0);  // Play and Stop act at once: the latency is the engine's
    window.show();
  }
  QPushButton* button(const QString& name) { return qobject_cast<QPushButton*>(window.control(name)); }
  int state() {
    int32_t position = 0;
    return engine.vbmp3_getState(position);
  }
};

// In the real window: peak memory and CPU over seconds of play; the Play-to-first-frame
// latency; the automatic advance's gap; the list duration tip on 76 four-minute files.
int play(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(kAppTitle);
  install_font_substitutes();
  const QString folder = QString::fromLocal8Bit(argv[2]);
  const double seconds = QString::fromLatin1(argv[3]).toDouble();
  PlayRig rig(folder);
  if (!run_until([&] { return rig.engine.output_rate() > 0; }, 5000)) return 1;

  // 1. CPU and memory while the long track plays.
  rig.sheet.set_file_name(0, QStringLiteral("long.mp3"));
  rig.sheet.set_vol(0, QStringLiteral("100"));
  rig.button(QStringLiteral("Btn_play_music(0)"))->click();
  rig.button(QStringLiteral("Btn_play"))->click();
  run_until([] { return false; }, 500);  // past the start
  const std::map<QString, double> threads0 = benchcpu::thread_seconds();
  const double cpu0 = cpu_seconds();
  const int32_t frames0 = rig.engine.vbmp3_getPlaySamples();
  QElapsedTimer wall;
  wall.start();
  QEventLoop loop;
  QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
  const double cpu_percent = 100.0 * (cpu_seconds() - cpu0) / (double(wall.elapsed()) / 1000.0);
  const double peak = peak_mib();
  // Where the CPU went, by thread, in percent of one core.
  const QStringList by_thread = benchcpu::thread_percents(threads0, double(wall.elapsed()) / 1000.0);
  // Frames the device takes in a real second (SDL's dummy driver paces itself roughly).
  const double device_pace = (rig.engine.vbmp3_getPlaySamples() - frames0) / (double(wall.elapsed()) / 1000.0);
  const bool played = rig.state() == 1;

  // 2. Play click to the first frame in the audio callback, from a stopped player.
  std::vector<double> latencies;
  for (int k = 0; k < 7; ++k) {
    rig.button(QStringLiteral("Btn_stop"))->click();
    run_until([&] { return rig.state() == 0; }, 2000);
    run_until([] { return false; }, 150);
    const Clock::time_point click = Clock::now();
    rig.button(QStringLiteral("Btn_play"))->click();
    if (run_until([&] { return rig.engine.first_frame_time() > click; }, 2000))
      latencies.push_back(ms_between(click, rig.engine.first_frame_time()));
  }
  rig.button(QStringLiteral("Btn_stop"))->click();
  run_until([&] { return rig.state() == 0; }, 2000);

  // 3. The automatic advance through six short tracks: from the end of one (its first
  // frame in the callback plus its length at the device's measured pace) to the first
  // frame of the next in the callback.
  for (int i = 0; i < 6; ++i) {
    rig.sheet.set_file_name(i + 1, QStringLiteral("short%1.mp3").arg(i));
    rig.sheet.set_vol(i + 1, QStringLiteral("100"));
  }
  std::vector<double> gaps;
  rig.button(QStringLiteral("Btn_play_music(1)"))->click();
  Clock::time_point previous_first = Clock::now();
  rig.button(QStringLiteral("Btn_play"))->click();
  double previous_end_ms = -1;  // since previous_first
  for (int slot = 1; slot <= 6; ++slot) {
    if (!run_until([&] { return rig.player.state().p_int_current_music == slot; }, 3000)) break;
    if (!run_until([&] { return rig.engine.first_frame_time() > previous_first; }, 3000)) break;
    const Clock::time_point first = rig.engine.first_frame_time();
    if (previous_end_ms >= 0) gaps.push_back(ms_between(previous_first, first) - previous_end_ms);
    previous_end_ms = 1000.0 * rig.engine.vbmp3_getTotalSamples() / device_pace;
    previous_first = first;
  }
  rig.button(QStringLiteral("Btn_stop"))->click();
  run_until([&] { return rig.state() == 0; }, 2000);

  // 4. The list duration tip on 76 four-minute files, with and without a length header.
  auto tip = [&](const QString& name) {
    QStringList entries;
    for (int i = 0; i < kMusicSlots; ++i) {
      rig.sheet.set_file_name(i, QStringLiteral("%1%2.mp3").arg(name).arg(i));
      entries << QString::number(i + 1);
    }
    rig.sheet.set_list_text(0, entries.join(u','));
    std::vector<double> times;
    for (int k = 0; k < 3; ++k) {
      const Clock::time_point t0 = Clock::now();
      rig.player.list_duration_tip(0);
      times.push_back(ms_between(t0, Clock::now()));
    }
    std::printf("tip_text_%s %s\n", qPrintable(name), qPrintable(rig.controls.list_tooltip(0)));
    return median(times);
  };
  const double tip_header = tip(QStringLiteral("four"));
  const double tip_scanned = tip(QStringLiteral("raw"));

  std::printf("played %d\ncpu_percent %.3f\npeak_mib %.1f\nlatency_ms %.1f %.1f\n", played ? 1 : 0,
              cpu_percent, peak, median(latencies),
              latencies.empty() ? -1.0 : *std::max_element(latencies.begin(), latencies.end()));
  std::printf("gap_ms %.1f %.1f %d\n", median(gaps),
              gaps.empty() ? -1.0 : *std::max_element(gaps.begin(), gaps.end()), int(gaps.size()));
  std::printf("tip_ms %.1f %.1f\n", tip_header, tip_scanned);
  std::printf("pace %.0f\n", device_pace);
  std::printf("threads %s\n", qPrintable(by_thread.join(u' ')));
  std::fflush(stdout);
  rig.window.close();
  return 0;
}

// ---- the parent ----

std::optional<QString> run_child(const QStringList& args, int limit_ms, double* elapsed_ms = nullptr) {
  QProcess child;
  child.setProcessChannelMode(QProcess::SeparateChannels);
  const Clock::time_point t0 = Clock::now();
  child.start(QCoreApplication::applicationFilePath(), args);
  if (!child.waitForStarted(limit_ms)) return std::nullopt;
  QByteArray out;
  // The start-up ends at the line "painted"; the child's own exit is not counted.
  while (child.state() != QProcess::NotRunning || child.bytesAvailable() > 0) {
    if (!child.waitForReadyRead(limit_ms) && child.state() != QProcess::NotRunning) break;
    out += child.readAllStandardOutput();
    if (elapsed_ms && out.contains("painted\n")) {
      *elapsed_ms = ms_between(t0, Clock::now());
      break;
    }
    if (child.state() == QProcess::NotRunning) break;
  }
  child.waitForFinished(limit_ms + 60000);
  out += child.readAllStandardOutput();
  return QString::fromUtf8(out);
}

bool write_tone(const QString& path, double seconds, double frequency, bool header) {
  mp3gen::Tone tone;
  tone.rate = 48000;
  tone.seconds = seconds;
  tone.frequency = frequency;
  tone.info_header = header;
  const mp3gen::Bytes data = mp3gen::encode(tone);
  return !data.empty() && mp3gen::write_file(QFile::encodeName(path).toStdString(), data);
}

QString row(const QString& what, const QString& figure, const QString& target, std::optional<bool> ok) {
  return QStringLiteral("| %1 | %2 | %3 | %4 |")
      .arg(what, figure, target, ok ? (*ok ? QStringLiteral("yes") : QStringLiteral("NO")) : QStringLiteral("-"));
}

int parent(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTextStream out(stdout);
  const int rounds = 7;

  // Start-up, alternating the two programs so that both see the same machine.
  const std::optional<QString> counts = run_child({QStringLiteral("widgets")}, 30000);
  if (!counts) return 1;
  const QString count_arg = counts->trimmed();
  std::vector<double> app_ms;
  std::vector<double> bare_ms;
  for (int k = 0; k < rounds; ++k) {
    double ms = -1;
    if (run_child({QStringLiteral("startup-app")}, 30000, &ms) && ms > 0) app_ms.push_back(ms);
    ms = -1;
    if (run_child({QStringLiteral("startup-bare"), count_arg}, 30000, &ms) && ms > 0) bare_ms.push_back(ms);
  }

  // The files: one long track, six short ones, 76 four-minute ones (copies of one).
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  out << "Preparing the fixtures (two four-minute tones, 152 copies)...\n";
  out.flush();
  bool ok = write_tone(dir.filePath("long.mp3"), 30, 440, true);
  for (int i = 0; i < 6 && ok; ++i) ok = write_tone(dir.filePath(QStringLiteral("short%1.mp3").arg(i)), 0.6, 300 + 100 * i, true);
  ok = ok && write_tone(dir.filePath("four0.mp3"), 240, 440, true) && write_tone(dir.filePath("raw0.mp3"), 240, 440, false);
  for (int i = 1; i < kMusicSlots && ok; ++i) {
    ok = QFile::copy(dir.filePath("four0.mp3"), dir.filePath(QStringLiteral("four%1.mp3").arg(i))) &&
         QFile::copy(dir.filePath("raw0.mp3"), dir.filePath(QStringLiteral("raw%1.mp3").arg(i)));
  }
  if (!ok) {
    out << "bench_app: cannot write the fixtures\n";
    return 1;
  }
  const double play_seconds = 10;
  const std::optional<QString> played = run_child({QStringLiteral("play"), dir.path(), QString::number(play_seconds)},
                                                  120000);
  if (!played) return 1;
  std::map<QString, QStringList> figures;
  for (const QString& line : played->split(u'\n', Qt::SkipEmptyParts)) {
    QStringList parts = line.split(u' ');
    const QString key = parts.takeFirst();
    figures[key] = parts;
  }
  auto figure = [&](const char* key, int i) { return figures[key].value(i).toDouble(); };

  const double app_start = median(app_ms);
  const double bare_start = median(bare_ms);
  out << "\nMP3_Kuravox, the whole program (" << qgetenv("QT_QPA_PLATFORM") << " platform, SDL driver "
      << qgetenv("SDL_AUDIODRIVER") << ")\n";
  out << "Widgets of the window: " << count_arg << "\n";
  out << "Device pace while playing: " << figures["pace"].value(0) << " frames a second (48000 asked)\n\n";
  out << "| measure | figure | target | met |\n|---|---|---|---|\n";
  out << row(QStringLiteral("start-up to first paint, median of %1").arg(rounds),
             QStringLiteral("%1 ms (bare window of the same widgets: %2 ms, ratio %3)")
                 .arg(app_start, 0, 'f', 1).arg(bare_start, 0, 'f', 1).arg(app_start / bare_start, 0, 'f', 2),
             QStringLiteral("at most 1.5 x the bare window"), app_start <= 1.5 * bare_start)
      << "\n";
  out << row(QStringLiteral("peak memory, window playing a track"),
             QStringLiteral("%1 MiB (VmHWM)").arg(figure("peak_mib", 0), 0, 'f', 1),
             QStringLiteral("at most 45 MiB"), figure("peak_mib", 0) <= 45)
      << "\n";
  out << row(QStringLiteral("CPU while playing, %1 s of play").arg(play_seconds),
             QStringLiteral("%1 % of one core%2").arg(figure("cpu_percent", 0), 0, 'f', 2)
                 .arg(figure("played", 0) == 1 ? QString() : QStringLiteral(" (the track was not playing!)")),
             QStringLiteral("at most 1 %"), figure("cpu_percent", 0) <= 1.0)
      << "\n";
  out << row(QStringLiteral("Play click to first frame in the audio callback"),
             QStringLiteral("%1 ms median, %2 ms worst of 7").arg(figure("latency_ms", 0), 0, 'f', 1)
                 .arg(figure("latency_ms", 1), 0, 'f', 1),
             QStringLiteral("(no target)"), std::nullopt)
      << "\n";
  out << row(QStringLiteral("end of a track to first frame of the next (advance)"),
             QStringLiteral("%1 ms median, %2 ms worst of %3").arg(figure("gap_ms", 0), 0, 'f', 1)
                 .arg(figure("gap_ms", 1), 0, 'f', 1).arg(int(figure("gap_ms", 2))),
             QStringLiteral("at most 110 ms"), figure("gap_ms", 2) > 0 && figure("gap_ms", 1) <= 110)
      << "\n";
  out << row(QStringLiteral("list duration tip, 76 four-minute files (length header)"),
             QStringLiteral("%1 ms (tip %2)").arg(figure("tip_ms", 0), 0, 'f', 1).arg(figures["tip_text_four"].value(0)),
             QStringLiteral("at most 100 ms"), figure("tip_ms", 0) <= 100)
      << "\n";
  out << row(QStringLiteral("list duration tip, 76 four-minute files (no header: scanned)"),
             QStringLiteral("%1 ms (tip %2)").arg(figure("tip_ms", 1), 0, 'f', 1).arg(figures["tip_text_raw"].value(0)),
             QStringLiteral("at most 100 ms"), figure("tip_ms", 1) <= 100)
      << "\n";
  out << "\nCPU while playing by thread (percent of one core): " << figures["threads"].join(u' ') << "\n";
  out << "\nThe start-up is timed from the start of a fresh process to its first paint event;"
         " the latencies use the engine's time of the first frame in the audio callback; a track ends"
         " its length after its own first frame, at the pace the device kept while the long track"
         " played (measured, not assumed).\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const QString role = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
  if (role == QLatin1String("startup-app")) return startup_app(argc, argv);
  if (role == QLatin1String("startup-bare") && argc > 2) return startup_bare(argc, argv);
  if (role == QLatin1String("widgets")) return widgets(argc, argv);
  if (role == QLatin1String("play") && argc > 3) return play(argc, argv);
  if (!role.isEmpty()) {
    std::fprintf(stderr, "usage: bench_app [startup-app | startup-bare COUNTS | widgets | play FOLDER SECONDS]\n");
    return 2;
  }
  return parent(argc, argv);
}
