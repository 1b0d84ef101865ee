/*
 * Decides whether a remote command may run and turns it into a call on the Player.
 * CommandRunner::run passes the command through its checks and hands it to a CommandTarget;
 * PlayerTarget answers from Controls and calls the Player. Commands and slot and group selections
 * share one running flag, so none of them starts inside another.
 */
#include "app/remote/remote_command.h"

#include <chrono>

#include "app/player.h"
#include "model/controls.h"
#include "model/sheet.h"

QString command_caption(RemoteCommand c) { return QString::fromUtf8(command_info(c).caption); }

// Rows without a button hold nullptr and are passed over, so Prelisten is never found here.
RemoteCommand command_of_button(const QString& button) {
  for (const RemoteCommandInfo& info : kRemoteCommands)
    if (info.button && button == QLatin1String(info.button)) return info.command;
  return RemoteCommand::Count;
}

bool PlayerTarget::enabled(RemoteCommand c) const {
  switch (c) {
    case RemoteCommand::Next: return controls_.transport_enabled(TransportButton::Btn_next);
    case RemoteCommand::Previous: return controls_.transport_enabled(TransportButton::Btn_pre);
    case RemoteCommand::FadeIn: return controls_.transport_enabled(TransportButton::Btn_fadein);
    case RemoteCommand::FadeOut: return controls_.transport_enabled(TransportButton::Btn_fadeout);
    case RemoteCommand::NextGroup: return controls_.transport_enabled(TransportButton::Btn_next_g);
    case RemoteCommand::PreviousGroup: return controls_.transport_enabled(TransportButton::Btn_pre_g);
    case RemoteCommand::Prelisten: return bool(other_clicks_[size_t(c)]);  // no button; refusals of its own
    default: return true;  // 再生, 停止, 一時停止 and the volume buttons are never disabled
  }
}

void PlayerTarget::click(RemoteCommand c) {
  switch (c) {
    case RemoteCommand::Play: player_.play(); break;
    case RemoteCommand::Stop: player_.stop(); break;
    case RemoteCommand::Next: player_.next_track(); break;
    case RemoteCommand::Previous: player_.previous_track(); break;
    case RemoteCommand::Pause: player_.pause_resume(); break;
    case RemoteCommand::FadeIn: player_.fade_in_start(); break;
    case RemoteCommand::FadeOut: player_.fade_out(); break;
    case RemoteCommand::NextGroup: player_.next_group(); break;
    case RemoteCommand::PreviousGroup: player_.previous_group(); break;
    case RemoteCommand::VolumeUp: player_.volume_step(0); break;
    case RemoteCommand::VolumeDown: player_.volume_step(1); break;
    case RemoteCommand::Prelisten:
      // run does not ask enabled() for Source::Window, so an unset Click can still arrive here,
      // and calling an empty std::function would throw.
      if (const auto& other = other_clicks_[size_t(c)]) other();
      break;
    case RemoteCommand::Count: break;
  }
}

void PlayerTarget::set_click(RemoteCommand c, std::function<void()> click) {
  // Other commands are dropped silently; click() never looks at their entries.
  if (c == RemoteCommand::Prelisten) other_clicks_[size_t(c)] = std::move(click);
}

void PlayerTarget::select_slot(int index) { player_.select_slot(index); }
void PlayerTarget::select_group(int index) { player_.select_group(index); }

MonotonicClock steady_clock_ms() {
  return [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
}

CommandRunner::CommandRunner(CommandTarget& target, MonotonicClock clock, QObject* parent)
    : QObject(parent), target_(target), clock_(std::move(clock)) {}

// 5000 becomes 1000, and -5 becomes 0, which switches the guard off.
void CommandRunner::set_guard_ms(int ms) { guard_ms_ = qBound(0, ms, 1000); }

namespace {
// Clears the flag on every way out of the scope, also by an exception; left set, it would block
// all later runs.
struct Running {
  bool& flag;
  explicit Running(bool& f) : flag(f) { flag = true; }
  ~Running() { flag = false; }
};
}  // namespace

bool CommandRunner::run(RemoteCommand c, Source source) {
  // Count must go first: as an index it lies one past the end of the tables used below.
  if (c == RemoteCommand::Count || !may_run()) return false;
  if (source != Source::Window && !target_.enabled(c)) return false;
  if (source == Source::Osc && !command_info(c).osc) return false;  // OSC has no address for it
  const size_t k = size_t(c);
  // With a guard of 500, a run at 1000 holds back a press at 1400, but one at 1600 runs.
  const int64_t now = clock_();
  // A bouncing footswitch or a repeating presenter: a second run within the guard is the
  // same press. The time counts from the last run, not from the held-back one.
  if (guard_ms_ > 0 && has_run_[k] && now - last_run_[k] < guard_ms_) return false;
  // Noted before the Click, so the time spent inside it counts toward the guard.
  has_run_[k] = true;
  last_run_[k] = now;
  {
    const Running running(running_);
    target_.click(c);
  }
  // The running flag is already cleared here, so a directly connected slot may run another
  // command.
  emit ran(c, source);
  return true;
}

// Neither the guard nor enabled() applies here, and ran is not emitted; button 1 becomes index 0.
bool CommandRunner::select_slot_number(int n) {
  if (n < 1 || n > kMusicSlots || !may_run()) return false;
  const Running running(running_);
  target_.select_slot(n - 1);
  return true;
}

bool CommandRunner::select_group_number(int n) {
  if (n < 1 || n > kGroupRows || !may_run()) return false;
  const Running running(running_);
  target_.select_group(n - 1);
  return true;
}
