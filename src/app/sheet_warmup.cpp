/*
 * Collects sheet edits that affect music files and passes the paths concerned to the warm-up.
 * Changes only mark slots; a zero-interval timer then flushes the marks from the event loop, so a
 * burst of edits gives one batch.
 */
#include "app/sheet_warmup.h"

#include <QFile>

#include "playback/track_start.h"

SheetWarmup::SheetWarmup(const Sheet& sheet, QString program_folder, FfmpegModule& module, QObject* parent)
    : QObject(parent), sheet_(sheet), program_folder_(std::move(program_folder)), warmup_(module) {
  flush_timer_.setSingleShot(true);
  flush_timer_.setInterval(0);
  connect(&flush_timer_, &QTimer::timeout, this, &SheetWarmup::flush);
  connect(&sheet_, &Sheet::field_changed, this, &SheetWarmup::changed);
}

void SheetWarmup::changed(SheetField field, int index) {
  if (field == SheetField::FileName && index >= 0 && index < kMusicSlots) {
    changed_[size_t(index)] = true;
  } else if (field == SheetField::BasePath) {
    // A new base path can move the files of every slot, so all are marked.
    changed_.fill(true);
  } else {
    return;
  }
  flush_timer_.start();
}

void SheetWarmup::flush() {
  QStringList paths;
  for (int i = 0; i < kMusicSlots; ++i) {
    if (!changed_[size_t(i)]) continue;
    // Cleared even when the slot's name is now empty, so an emptied slot adds no paths.
    changed_[size_t(i)] = false;
    if (!sheet_.slot(i).file_name.isEmpty()) paths << music_paths(sheet_, program_folder_, i);
  }
  prepare_files(paths);
}

void SheetWarmup::prepare_files(const QStringList& paths) {
  std::vector<std::string> files;
  files.reserve(size_t(paths.size()));
  for (const QString& path : paths) files.push_back(QFile::encodeName(path).toStdString());
  warmup_.prepare(std::move(files));
}
