#pragma once
// The sheet's files looked at ahead of their GO: whenever a slot's file name or the base
// path changes (typed, a sheet loaded, a drop, a recovery copy restored), the paths the six
// tries of those slots open are handed to a DecoderWarmup, which loads the FFmpeg module
// on its own thread when one of them needs it. So the first GO of an M4A finds the module
// loaded, and a show of MP3, WAV and FLAC files never loads it.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <array>

#include "audio/decoder_warmup.h"
#include "model/sheet.h"

class FfmpegModule;

class SheetWarmup : public QObject {
  Q_OBJECT
 public:
  SheetWarmup(const Sheet& sheet, QString program_folder, FfmpegModule& module, QObject* parent = nullptr);

  // Files about to reach a slot (a drag over the window), looked at the same way, so that
  // the drop's own check finds the module loaded.
  void prepare_files(const QStringList& paths);
  DecoderWarmup& warmup() { return warmup_; }

 private:
  void changed(SheetField field, int index);
  void flush();

  const Sheet& sheet_;
  const QString program_folder_;
  DecoderWarmup warmup_;
  std::array<bool, kMusicSlots> changed_{};  // slots to look at at the next flush
  QTimer flush_timer_;                       // one flush after a run of changes (a sheet load)
};
