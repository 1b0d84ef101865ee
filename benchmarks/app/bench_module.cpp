// bench_module: what the FFmpeg module costs and when. Each figure comes from a fresh
// process (this program again, with a role), so that the module is not yet loaded:
//
//   bench_module                 makes the files, runs every role 7 times, prints the table
//   bench_module load            child: loads the module; its time, resident memory and
//                                mapped libraries before and after
//   bench_module open FILE warm  child: the first Decoder::open of FILE, after the warmup
//                                has looked at it (warm 1) or with nothing loaded (warm 0)
//   bench_module go FILE MS      child: the real window; FILE is put in slot 0, and MS ms
//                                later (0: at the next events) Play is clicked: prints
//                                "go PLAYING CLICK_MS LIBAV_MAPPED_BEFORE MS_SINCE_NAMED"
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include "../common/event_loop.h"
#include "app/player.h"
#include "audio/decoder.h"
#include "audio/decoder_warmup.h"
#include "audio/ffmpeg_module.h"
#include "audio/mp3_engine.h"
#include "model/controls.h"
#include "model/sheet.h"
#include "mp3gen/formats.h"
#include "ui/main_window.h"
#include "ui/qt_dialogs.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

long rss_kib() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return -1;
}

// The shared libraries mapped into this process; whether libavcodec is one of them.
int libraries(bool* libav = nullptr) {
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) return -1;
  QSet<QByteArray> files;
  for (const QByteArray& line : maps.readAll().split('\n')) {
    const int slash = line.indexOf('/');
    if (slash >= 0 && line.contains(".so")) files.insert(line.mid(slash));
  }
  if (libav) *libav = std::any_of(files.begin(), files.end(), [](const QByteArray& f) { return f.contains("libavcodec"); });
  return int(files.size());
}

int load_role() {
  const long rss0 = rss_kib();
  const int libs0 = libraries();
  const Clock::time_point t0 = Clock::now();
  const bool loaded = FfmpegModule::program().load();
  const double ms = ms_since(t0);
  std::printf("load %d %.2f %ld %ld %d %d\n", loaded ? 1 : 0, ms, rss0, rss_kib(), libs0, libraries());
  return loaded ? 0 : 1;
}

int open_role(const char* file, bool warm) {
  if (warm) {
    DecoderWarmup warmup(FfmpegModule::program());
    warmup.prepare({file});
    warmup.wait_idle();
  }
  const Clock::time_point t0 = Clock::now();
  const bool opened = Decoder::open(file) != nullptr;
  std::printf("open %d %.2f\n", opened ? 1 : 0, ms_since(t0));
  return opened ? 0 : 1;
}

int go_role(int argc, char** argv) {
  QApplication app(argc, argv);
  Mp3Engine engine;
  Sheet sheet;
  Controls controls;
  QtDialogs dialogs;
  Player player(engine, sheet, controls, dialogs, QStringLiteral("/"));
  MainWindow window(player, sheet, controls);
  dialogs.set_parent(&window);
  controls.set_mode_fadeout(0);
  player.start_up();
  window.show();
  benchloop::run_for(5000, [&] { return engine.output_rate() > 0; });
  benchloop::run_for(300);  // the window shown and painted
  const auto click = [&](const char* name) {
    if (auto* b = qobject_cast<QPushButton*>(window.control(QString::fromLatin1(name)))) b->click();
  };
  const Clock::time_point named = Clock::now();
  sheet.set_file_name(0, QString::fromLocal8Bit(argv[2]));
  sheet.set_vol(0, QStringLiteral("100"));
  click("Btn_play_music(0)");
  // 0: the GO comes with the next events after the naming (the warmup's timer among them).
  const int delay = QString::fromLatin1(argv[3]).toInt();
  if (delay > 0) benchloop::run_for(delay);
  else QCoreApplication::processEvents();
  bool libav_before = false;
  libraries(&libav_before);
  const double waited = ms_since(named);
  const Clock::time_point t0 = Clock::now();
  click("Btn_play");
  const double ms = ms_since(t0);
  int32_t position = 0;
  const bool playing = engine.vbmp3_getState(position) == 1;
  std::printf("go %d %.2f %d %.2f\n", playing ? 1 : 0, ms, libav_before ? 1 : 0, waited);
  std::fflush(stdout);
  click("Btn_stop");
  player.window_close();
  return playing ? 0 : 1;
}

// ---- the parent ----

std::vector<double> runs(const QStringList& args, int field, int rounds, QString* last = nullptr) {
  std::vector<double> values;
  for (int k = 0; k < rounds; ++k) {
    QProcess child;
    child.setStandardErrorFile(QProcess::nullDevice());  // the engine's own lines
    child.start(QCoreApplication::applicationFilePath(), args);
    if (!child.waitForFinished(60000)) continue;
    const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split(' ');
    if (f.size() > field && f[1] == "1") values.push_back(f[field].toDouble());
    if (last) *last = QString::fromLatin1(f.join(' '));
  }
  return values;
}

QString median_of(std::vector<double> v, const char* unit) {
  if (v.empty()) return QStringLiteral("-");
  std::sort(v.begin(), v.end());
  return QStringLiteral("%1 %2 (%3 to %4)").arg(v[v.size() / 2], 0, 'f', 2).arg(QLatin1String(unit))
      .arg(v.front(), 0, 'f', 2).arg(v.back(), 0, 'f', 2);
}

int parent(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTextStream out(stdout);
  QTemporaryDir dir;
  mp3gen::Tone tone;
  tone.seconds = 300;
  tone.rate = 48000;
  const QString m4a = dir.filePath(QStringLiteral("five.m4a"));
  const QString mp3 = dir.filePath(QStringLiteral("five.mp3"));
  if (!mp3gen::encode_file(tone, mp3gen::Format::Aac, m4a.toStdString()) ||
      !mp3gen::encode_file(tone, mp3gen::Format::Mp3, mp3.toStdString())) {
    out << "bench_module: cannot make the files\n";
    return 1;
  }
  const int rounds = 7;
  QString load_line;
  const std::vector<double> load = runs({QStringLiteral("load")}, 2, rounds, &load_line);
  const QStringList f = load_line.split(u' ');
  out << "\nThe FFmpeg module (" << QString::fromStdString(FfmpegModule::module_path()) << "), each figure from a fresh"
      << " process, median (least to most) of " << rounds << "\n\n";
  out << "| measure | figure |\n|---|---|\n";
  out << "| load of the module (dlopen and its libraries) | " << median_of(load, "ms") << " |\n";
  if (f.size() >= 7)
    out << "| what it adds | " << (f[4].toLong() - f[3].toLong()) / 1024.0 << " MiB resident, " << f[5] << " -> " << f[6]
        << " libraries mapped |\n";
  out << "| first open of a 5-minute M4A, nothing loaded | "
      << median_of(runs({QStringLiteral("open"), m4a, QStringLiteral("0")}, 2, rounds), "ms") << " |\n";
  out << "| first open of a 5-minute M4A, after the warmup | "
      << median_of(runs({QStringLiteral("open"), m4a, QStringLiteral("1")}, 2, rounds), "ms") << " |\n";
  for (const auto& [name, file] : {std::pair{"M4A", m4a}, std::pair{"MP3", mp3}})
    for (const char* delay : {"300", "0"})
      out << "| first GO of an " << name << " in the window, "
          << (delay[0] == '0' ? QStringLiteral("at the next events after") : QStringLiteral("%1 ms after").arg(delay))
          << " it was put in the slot (Play's click on the window thread) | "
          << median_of(runs({QStringLiteral("go"), file, QLatin1String(delay)}, 2, rounds), "ms") << " |\n";
  out << "\nA GO 300 ms after the sheet named the file finds the module loaded by the warmup's thread;"
         " one at the next events waits for the rest of a load under way.\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const QString role = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
  if (role == QLatin1String("load")) return load_role();
  if (role == QLatin1String("open") && argc > 3) return open_role(argv[2], argv[3][0] == '1');
  if (role == QLatin1String("go") && argc > 3) return go_role(argc, argv);
  if (!role.isEmpty()) {
    std::fprintf(stderr, "usage: bench_module [load | open FILE 0|1 | go FILE MS]\n");
    return 2;
  }
  return parent(argc, argv);
}
