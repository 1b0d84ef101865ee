#include "app/player.h"

#include "model/selection.h"

Player::Player(Mp3Library& library, Sheet& sheet, Controls& controls, Dialogs& dialogs,
               QString program_folder, QObject* parent)
    : QObject(parent),
      library_(library),
      sheet_(sheet),
      controls_(controls),
      dialogs_(dialogs),
      program_folder_(std::move(program_folder)) {
  timer1_.setInterval(100);
  timer2_.setInterval(3000);
  timer3_.setInterval(100);
}

Player::~Player() = default;

void Player::start_up() {
  library_.vbmp3_init();
  start_up_sheet(state_, sheet_, controls_);
}

// Commands not wired yet.
void Player::select_slot(int) {}
void Player::select_group(int) {}
void Player::mark_row(int) {}
void Player::play() {}
void Player::stop() {}
void Player::next_track() {}
void Player::previous_track() {}
void Player::pause_resume() {}
void Player::fade_in_start() {}
void Player::fade_out() {}
void Player::next_group() {}
void Player::previous_group() {}
void Player::volume_step(int) {}
void Player::vol_lost_focus(int) {}
void Player::group_vol_lost_focus(int) {}
void Player::group_vol_lock_click() {}
void Player::seek() {}
void Player::list_duration_tip(int) {}
void Player::file_load() {}
void Player::file_save(bool) {}
void Player::key_typed(const QString&) {}
void Player::window_close() {}
void Player::timer1_tick() {}
void Player::timer2_tick() {}
void Player::timer3_tick() {}
