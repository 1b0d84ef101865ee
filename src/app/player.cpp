#include "app/player.h"

#include "audio/ffmpeg_module.h"
#include "fade/fade_engine.h"
#include "fade/volume_edit.h"
#include "model/selection.h"
#include "playback/track_start.h"
#include "playback/transport.h"
#include "sheetfile/sheet_commands.h"
#include "status/status_display.h"

Player::Player(Mp3Library& library, Sheet& sheet, Controls& controls, Dialogs& dialogs,
               QString program_folder, QObject* parent)
    : QObject(parent),
      library_(library),
      sheet_(sheet),
      controls_(controls),
      dialogs_(dialogs),
      program_folder_(std::move(program_folder)),
      ctx_{library_, sheet_, controls_, dialogs_, state_, timer1_, timer2_, timer3_,
           program_folder_},
      warmup_(sheet_, program_folder_, FfmpegModule::program()) {
  timer1_.setInterval(100);
  timer2_.setInterval(3000);
  timer3_.setInterval(100);
  // Qt's default coarse timers may move each tick by up to 5 % to batch wake-ups; the fade
  // steps and the end-of-track check keep to their 100 ms.
  timer1_.setTimerType(Qt::PreciseTimer);
  timer3_.setTimerType(Qt::PreciseTimer);
  connect(&timer1_, &QTimer::timeout, this, &Player::timer1_tick);
  connect(&timer2_, &QTimer::timeout, this, &Player::timer2_tick);
  connect(&timer3_, &QTimer::timeout, this, &Player::timer3_tick);
  // The library says when a play has been played out (from a thread of its own): Timer1's
  // tick runs then, on this thread, and the next track follows without waiting for it.
  library_.set_end_listener([this] {
    QMetaObject::invokeMethod(this, &Player::play_ended, Qt::QueuedConnection);
  });
  // Every change of a slot's volume text, typed or written by the system, applies it at once.
  connect(&sheet_, &Sheet::field_changed, this, [this](SheetField field, int index) {
    if (field == SheetField::Vol) vol_apply(ctx_, index);
  });
}

Player::~Player() { library_.set_end_listener({}); }

void Player::start_up() {
  library_.vbmp3_init();
  start_up_sheet(state_, sheet_, controls_);
}

void Player::select_slot(int i) { ::select_slot(static_cast<int16_t>(i), state_, controls_); }
void Player::select_group(int r) { ::select_group(static_cast<int16_t>(r), state_, controls_); }
void Player::mark_row(int r) { ::mark_row(r, sheet_); }

void Player::play() { ::play(ctx_); }
void Player::stop() { ::stop(ctx_); }
void Player::next_track() { ::next_track(ctx_); }
void Player::previous_track() { ::previous_track(ctx_); }
void Player::pause_resume() { ::pause_resume(ctx_); }
void Player::fade_in_start() { ::play_start(ctx_, 1); }
void Player::fade_out() { ::fade_out(ctx_); }
void Player::next_group() { ::next_group(ctx_); }
void Player::previous_group() { ::previous_group(ctx_); }

void Player::volume_step(int index) { ::volume_step(ctx_, index); }
void Player::vol_lost_focus(int i) { vol_apply(ctx_, i); }
void Player::group_vol_lost_focus(int r) { group_vol_copy(ctx_, r); }
void Player::group_vol_lock_click() { group_vol_lock(ctx_); }

void Player::seek() { ::seek(ctx_); }
void Player::list_duration_tip(int r) { ::list_duration_tip(ctx_, r); }

void Player::file_load() {
  emit sheet_file_command(true);
  if (::file_load(sheet_, state_, dialogs_, program_folder_)) emit sheet_stored();
  emit sheet_file_command(false);
}
void Player::file_save(bool overwrite) {
  emit sheet_file_command(true);
  if (::file_save(sheet_, state_, dialogs_, program_folder_, overwrite)) emit sheet_stored();
  emit sheet_file_command(false);
}

bool Player::tell(const QString& text) {
  if (ctx_.message_box_open) return false;
  message_box(ctx_, text);
  return true;
}
bool Player::ask(const QString& text) {
  if (ctx_.message_box_open) return false;
  ctx_.message_box_open = true;
  const bool yes = dialogs_.question(text);
  ctx_.message_box_open = false;
  return yes;
}

void Player::key_typed(const QString& text) {
  if (text == QStringLiteral("1")) message_box(ctx_, QStringLiteral("ok"));
}

void Player::window_close() { ::window_close(ctx_); }

void Player::timer1_tick() { automatic_advance(ctx_); }
void Player::play_ended() {
  if (timer1_.isActive()) timer1_tick();
}
void Player::timer2_tick() { status_refresh(ctx_); }
void Player::timer3_tick() { fade_tick(ctx_); }
