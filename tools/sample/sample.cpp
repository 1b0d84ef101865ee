/*
 * Builds a small set of tone tracks and a sheet that refers to them, creating only the files that
 * are absent. One track list drives both halves: write_missing encodes each entry to its path, and
 * fill puts the same entries into the sheet's rows. The music folder has to exist before any track
 * is written, so failing to make it ends the run; later failures are collected and the work goes
 * on.
 */
#include "sample/sample.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "model/sheet.h"
#include "mp3gen/mp3gen.h"
#include "sheetfile/sheet_format.h"

namespace sample {

// The position here is the sheet row, and the group lists in fill are fixed text, so reordering
// tracks does not update them.
QList<Track> tracks() {
  const QString dir = QString::fromLatin1(kMusicFolder) + u'/';
  // A rising scale, so that each track is told apart by ear; 12 to 16 seconds each.
  return {
      {dir + QStringLiteral("01_ド_262Hz.mp3"), 261.63, 12, QStringLiteral("100")},
      {dir + QStringLiteral("02_ミ_330Hz.mp3"), 329.63, 14, QStringLiteral("80")},
      {dir + QStringLiteral("03_ソ_392Hz.mp3"), 392.00, 16, QStringLiteral("100")},
      {dir + QStringLiteral("04_ラ_440Hz.mp3"), 440.00, 12, QStringLiteral("60")},
      {dir + QStringLiteral("05_高いド_523Hz.mp3"), 523.25, 14, QStringLiteral("90")},
  };
}

namespace {

void fill(Sheet& sheet, const QList<Track>& list) {
  // As a sheet saved from the player: the order column holds the row numbers.
  for (int r = 0; r < kGroupRows; ++r) sheet.set_order_text(r, QString::number(r + 1));
  for (int i = 0; i < list.size(); ++i) {
    sheet.set_file_name(i, list[i].file_name);
    sheet.set_vol(i, list[i].vol);
  }
  sheet.set_group_name(0, QStringLiteral("開演（1→2→3）"));
  sheet.set_list_text(0, QStringLiteral("1,2,3"));
  sheet.set_group_vol(0, QStringLiteral("100"));
  // "4d": a fade begun while entry 4 plays is a direct cut.
  sheet.set_group_name(1, QStringLiteral("終演（5→4d→1）"));
  sheet.set_list_text(1, QStringLiteral("5,4d,1"));
  sheet.set_group_vol(1, QStringLiteral("80"));
}

bool write_bytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  // A short write counts as failure, and flush brings out errors that buffering would otherwise
  // hold back until the file closes.
  return file.write(bytes) == bytes.size() && file.flush();
}

}  // namespace

QStringList write_missing(const QString& folder, double seconds) {
  QStringList failures;
  const QList<Track> list = tracks();
  if (!QDir(folder).mkpath(QString::fromLatin1(kMusicFolder))) {
    failures << QStringLiteral("cannot create %1/%2").arg(folder, QString::fromLatin1(kMusicFolder));
    return failures;
  }
  for (const Track& track : list) {
    const QString path = folder + u'/' + track.file_name;
    // Only the name is checked, so a different recording under the same name is kept.
    if (QFileInfo::exists(path)) continue;
    mp3gen::Tone tone;
    // With 0 or less the first track lasts its own 12 seconds; with 2 every track lasts 2.
    tone.seconds = seconds > 0 ? seconds : track.seconds;
    tone.frequency = track.frequency;
    tone.amplitude = 0.4;
    const mp3gen::Bytes data = mp3gen::encode(tone);
    // Empty data means there is nothing to write, so write_file is not called and the track is
    // reported.
    if (data.empty() || !mp3gen::write_file(QFile::encodeName(path).toStdString(), data))
      failures << QStringLiteral("cannot write %1").arg(path);
  }

  const QString sheet_path = folder + u'/' + QString::fromLatin1(kSheetName);
  if (!QFileInfo::exists(sheet_path)) {
    Sheet sheet;
    fill(sheet, list);
    // The sheet is composed fully in memory first, so an error here leaves no file behind and the
    // next run tries again.
    const sheetfile::Composed composed = sheetfile::compose(sheetfile::sheet_values(sheet));
    if (!composed.error.isEmpty())
      failures << QStringLiteral("cannot compose the sheet: %1").arg(composed.error);
    else if (!write_bytes(sheet_path, composed.bytes))
      failures << QStringLiteral("cannot write %1").arg(sheet_path);
  }
  return failures;
}

}  // namespace sample
