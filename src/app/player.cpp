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
