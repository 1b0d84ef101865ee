#include "playback/track_start.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include "fade/volume_edit.h"
#include "model/number_text.h"
#include "playback/player_context.h"
#include "playback/transport.h"

namespace {
const QString kOpenFailed = QStringLiteral("ファイルをオープンできませんでした");
}

int16_t music_open(PlayerContext& ctx, int index) {
  return music_open(ctx.library, ctx.sheet, ctx.program_folder, index);
}

QStringList music_paths(const Sheet& sheet, const QString& program_folder, int index) {
  if (!slot_index_valid(index)) return {};
  const QString name = sheet.slot(index).file_name;
  const QString base = sheet.base_path();
  // Joined by plain concatenation, with this platform's separator: "\" would be part of a
  // file name outside Windows.
  const QString sep = QDir::separator();
  return {
      name,
      program_folder + sep + name,
      base + sep + name,
      name + QStringLiteral(".mp3"),
      program_folder + sep + name + QStringLiteral(".mp3"),
      base + sep + name + QStringLiteral(".mp3"),
  };
}

int16_t music_open(Mp3Library& library, const Sheet& sheet, const QString& program_folder, int index) {
  if (!slot_index_valid(index)) return 1;
  Mp3Info info{};
  for (const QString& path : music_paths(sheet, program_folder, index)) {
    const QByteArray local = QFile::encodeName(path);
    if (library.vbmp3_open(local.constData(), info) != 0) return 0;
  }
  return 1;
}

bool music_prepare(PlayerContext& ctx, int index) {
  if (index == -1) return false;

  // An index beyond the sheet opens nothing, but the library would still hold the last
  // track, and the play that follows would start it again. A failed open leaves no file
  // open, so an open of the empty path, which names no file, lets go of it.
  if (!slot_index_valid(index)) {
    Mp3Info info{};
    ctx.library.vbmp3_open("", info);
  }
  if (music_open(ctx, index) != 0) {
    // The automatic advance must not start another track (and another box) while the
    // operator reads this one; Stop then leaves both timers off.
    ctx.timer1.stop();
    message_box(ctx, kOpenFailed);
    stop(ctx);
    return true;
  }

  // The open succeeded, so index names a slot; the callers have made it the current one.
  ctx.controls.set_title(ctx.sheet.slot(index).file_name);
  if (!ctx.sheet.slot(index).vol.isEmpty()) {
    vol_apply(ctx, index);
  } else {
    int32_t left = 0;
    int32_t right = 0;
    ctx.library.vbmp3_getVolume(left, right);
    // The write itself runs vol_apply through the sheet's change signal.
    ctx.sheet.set_vol(index, QString::number(left));
  }
  if (ctx.state.p_str_play_mode == kModeGroup)
    ctx.controls.set_lbl_music_num(ctx.state.p_int_current_group, QString::number(index + 1));
  return false;
}

namespace {
void start_slot(PlayerContext& ctx, int index, int fade_in) {
  const bool failed = music_prepare(ctx, index);
  ctx.library.vbmp3_setFadeIn(fade_in);
  ctx.library.vbmp3_play();
  if (failed) return;  // the failure ends here: no advance onto the next failing track
  ctx.timer1.start();
  ctx.timer2.start();
}
}  // namespace

void play_start(PlayerContext& ctx, int fade_in) {
  start_slot(ctx, ctx.state.p_int_current_music, fade_in);
}

void play_start_entry(PlayerContext& ctx, int entry) {
  const int index = entry - 1;
  // The current slot stays a real slot or -1; an entry beyond the sheet names no slot.
  ctx.state.p_int_current_music = static_cast<int16_t>(slot_index_valid(index) ? index : -1);
  start_slot(ctx, index, 0);
}
