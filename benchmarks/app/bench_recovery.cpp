// bench_recovery: what one write of the recovery copy costs the window's thread: the
// sheet's text made in code page 932 and written through QSaveFile (a temporary file, its
// commit and the rename), for the start-up sheet and a sheet filled in every field.
//
//   bench_recovery [FOLDER]   writes the copies into a temporary folder inside FOLDER
//                             (default: the system's temporary folder)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/player.h"
#include "app/recovery_keeper.h"
#include "audio/mp3_library.h"
#include "model/controls.h"
#include "model/sheet.h"
#include "sheetfile/recovery_copy.h"

namespace {

// A library that plays nothing: the Player is only there for the keeper's wiring.
class SilentLibrary : public Mp3Library {
 public:
  int32_t vbmp3_init() override { return 1; }
  int32_t vbmp3_free() override { return 1; }
  int16_t vbmp3_open(const char*, Mp3Info&) override { return 0; }
  int32_t vbmp3_setFadeIn(int32_t) override { return 1; }
  int32_t vbmp3_play() override { return 1; }
  int32_t vbmp3_stop() override { return 1; }
  int32_t vbmp3_pause() override { return 1; }
  int32_t vbmp3_restart() override { return 1; }
  int32_t vbmp3_getState(int32_t& pos) override { pos = 0; return 0; }
  int32_t vbmp3_getVolume(int32_t& l, int32_t& r) override { l = r = 100; return 1; }
  int32_t vbmp3_setVolume(int32_t, int32_t) override { return 1; }
  int32_t vbmp3_getTotalSamples() override { return 0; }
  int32_t vbmp3_getPlaySamples() override { return 0; }
  int32_t vbmp3_setPlaySamples(int32_t) override { return 1; }
  int32_t vbmp3_getWinampTotalSec() override { return 0; }
};

class NullDialogs : public Dialogs {
 public:
  void message(const QString&) override {}
  bool question(const QString&) override { return false; }
  std::optional<QString> prompt(const QString&, const QString&, const QString&) override { return std::nullopt; }
  void set_busy(bool) override {}
};

void fill_every_field(Sheet& sheet) {
  for (int r = 0; r < kGroupRows; ++r) {
    sheet.set_mark(r, r == 3 ? 1 : 0);
    sheet.set_group_name(r, QStringLiteral("第%1部 オープニングからエンディングまでの流れ").arg(r + 1));
    sheet.set_list_text(r, QStringLiteral("1,2,3d,4,5,6,7,8,9,10,11,12d,13,14,15,16,17,18,19,20"));
    sheet.set_group_vol(r, QStringLiteral("80"));
  }
  for (int i = 0; i < kMusicSlots; ++i) {
    sheet.set_file_name(i, QStringLiteral("/home/operator/音楽/二〇二六年 定期演奏会/第%1曲 序曲とファンファーレ（本番用）.mp3").arg(i + 1));
    sheet.set_vol(i, QStringLiteral("75"));
  }
  sheet.set_base_path(QStringLiteral("/home/operator/音楽/二〇二六年 定期演奏会"));
}

// The text alone: the copy's bytes made from the sheet, with nothing written.
double compose_median_ms(const Sheet& sheet, int rounds) {
  std::vector<double> ms;
  for (int k = 0; k < rounds; ++k) {
    QElapsedTimer t;
    t.start();
    const QByteArray bytes = recovery::compose(sheet, QStringLiteral("本番"), QDateTime::currentDateTime());
    ms.push_back(bytes.isEmpty() ? -1 : t.nsecsElapsed() / 1e6);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

struct Figures {
  double median_ms, p99_ms, max_ms;
  qsizetype bytes;
};

// Each round changes one field and writes the copy at once, as the delay's end would.
Figures measure(Sheet& sheet, RecoveryKeeper& keeper, recovery::RecoveryStore& folder, int rounds) {
  std::vector<double> ms;
  ms.reserve(rounds);
  for (int k = 0; k < rounds; ++k) {
    sheet.set_vol(75, QString::number(k % 2 ? 75 : 76));
    QElapsedTimer t;
    t.start();
    keeper.flush();
    ms.push_back(t.nsecsElapsed() / 1e6);
  }
  std::sort(ms.begin(), ms.end());
  QString error;
  const qsizetype bytes = folder.read(error).value_or(QByteArray()).size();
  return {ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back(), bytes};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
  QTemporaryDir dir(base + QStringLiteral("/bench_recovery-XXXXXX"));
  if (!dir.isValid()) {
    std::fprintf(stderr, "bench_recovery: cannot make a folder in %s\n", qPrintable(base));
    return 1;
  }
  SilentLibrary library;
  Sheet sheet;
  Controls controls;
  NullDialogs dialogs;
  Player player(library, sheet, controls, dialogs, dir.path());
  player.start_up();
  recovery::RecoveryFile folder(dir.filePath(QStringLiteral("MP3_Kuravox/recovery_copy")));
  SystemRecoveryClock clock;
  RecoveryKeeper keeper(player, sheet, folder, clock);
  constexpr int kRounds = 500;

  std::printf("Recovery copy: one write on the window's thread (%d writes each, into %s)\n", kRounds,
              qPrintable(base));
  std::printf("%-24s %8s %12s %14s %10s %10s %8s\n", "sheet", "bytes", "text only ms", "write median ms",
              "p99 ms", "max ms", "target");
  for (const bool full : {false, true}) {
    if (full) fill_every_field(sheet);
    const double text_ms = compose_median_ms(sheet, kRounds);
    const Figures f = measure(sheet, keeper, folder, kRounds);
    std::printf("%-24s %8lld %12.3f %14.3f %10.3f %10.3f %8s\n", full ? "every field filled" : "start-up sheet",
                static_cast<long long>(f.bytes), text_ms, f.median_ms, f.p99_ms, f.max_ms, "< 5 ms");
  }
  std::printf("(a write: the text, a temporary file, its data flushed to the disk, the rename)\n");
  return 0;
}
