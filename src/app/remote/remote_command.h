#pragma once
// The commands that a source other than the window's own buttons and menu may run
// (learned keys, OSC): one table of them, and the runner that runs each one as the Click
// of its button, on the window's thread, with the GO guard. The eleven transport commands
// are the Player's; 試聴 (the selected slot on the pre-listen output) is not: its Click is
// given to the PlayerTarget by the part that owns it, and it has no button and no OSC
// address.
//
// To add a command: a value in RemoteCommand (before Count), a row in kRemoteCommands,
// and its Click in the target (a case in PlayerTarget::click, or PlayerTarget::set_click
// for a command the Player does not own). A row without an OSC address is never run from
// OSC; one without a button needs none enabled.

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>

class Controls;
class Player;

enum class RemoteCommand {
  Play,            // 再生
  Stop,            // 停止
  Next,            // 次曲
  Previous,        // 前曲
  Pause,           // 一時停止 (the pause button's Click: it also resumes)
  FadeIn,          // ﾌｪｰﾄﾞｲﾝ
  FadeOut,         // ﾌｪｰﾄﾞｱｳﾄ
  NextGroup,       // 次ｸﾞﾙｰﾌﾟ
  PreviousGroup,   // 前ｸﾞﾙｰﾌﾟ
  VolumeUp,        // 音量Up
  VolumeDown,      // 音量Dwn
  Prelisten,       // 試聴: the selected slot on the pre-listen output (Ctrl+F1)
  Count
};
inline constexpr int kRemoteCommandCount = int(RemoteCommand::Count);

struct RemoteCommandInfo {
  RemoteCommand command;
  const char* key;        // the name in the settings: "play"
  const char* caption;    // the button's caption, UTF-8: "再生"
  const char* button;     // the button whose Click it runs: "Btn_play"; nullptr for none
  int fixed_key;          // the window's own key for it, which stays fixed: a Qt key
                          // combination (F1 of the control menu, Ctrl+F1), 0 for none
  const char* osc;        // the OSC address: "/kuravox/go"; nullptr for none
};

inline constexpr int kCtrlF1 = int(Qt::ControlModifier) | int(Qt::Key_F1);

inline constexpr std::array<RemoteCommandInfo, kRemoteCommandCount> kRemoteCommands = {{
    {RemoteCommand::Play, "play", "再生", "Btn_play", Qt::Key_F1, "/kuravox/go"},
    {RemoteCommand::Stop, "stop", "停止", "Btn_stop", Qt::Key_F2, "/kuravox/stop"},
    {RemoteCommand::Next, "next", "次曲", "Btn_next", Qt::Key_F3, "/kuravox/next"},
    {RemoteCommand::Previous, "previous", "前曲", "Btn_pre", Qt::Key_F4, "/kuravox/previous"},
    {RemoteCommand::Pause, "pause", "一時停止", "Btn_pause", Qt::Key_F5, "/kuravox/pause"},
    {RemoteCommand::FadeIn, "fadein", "ﾌｪｰﾄﾞｲﾝ", "Btn_fadein", Qt::Key_F6, "/kuravox/fadein"},
    {RemoteCommand::FadeOut, "fadeout", "ﾌｪｰﾄﾞｱｳﾄ", "Btn_fadeout", Qt::Key_F7, "/kuravox/fadeout"},
    {RemoteCommand::NextGroup, "next_group", "次ｸﾞﾙｰﾌﾟ", "Btn_next_g", Qt::Key_F8, "/kuravox/group/next"},
    {RemoteCommand::PreviousGroup, "previous_group", "前ｸﾞﾙｰﾌﾟ", "Btn_pre_g", Qt::Key_F9, "/kuravox/group/previous"},
    {RemoteCommand::VolumeUp, "volume_up", "音量Up", "Btn_Vol(0)", 0, "/kuravox/volume/up"},
    {RemoteCommand::VolumeDown, "volume_down", "音量Dwn", "Btn_Vol(1)", 0, "/kuravox/volume/down"},
    {RemoteCommand::Prelisten, "prelisten", "試聴", nullptr, kCtrlF1, nullptr},
}};

static_assert([] {
  for (size_t k = 0; k < kRemoteCommands.size(); ++k)
    if (size_t(kRemoteCommands[k].command) != k) return false;
  return true;
}(), "kRemoteCommands holds one row per command, in the order of RemoteCommand");

inline const RemoteCommandInfo& command_info(RemoteCommand c) { return kRemoteCommands[size_t(c)]; }
QString command_caption(RemoteCommand c);
// The command whose button is named so ("Btn_pause"), or Count.
RemoteCommand command_of_button(const QString& button);

// What a command acts on: the Clicks of the buttons and whether a button is enabled.
// The program's is the Player with its Controls; tests record.
class CommandTarget {
 public:
  virtual ~CommandTarget() = default;
  virtual bool enabled(RemoteCommand c) const = 0;
  virtual void click(RemoteCommand c) = 0;
  virtual void select_slot(int index) = 0;   // Btn_play_music(index)
  virtual void select_group(int index) = 0;  // Btn_play_group(index)
};

class PlayerTarget : public CommandTarget {
 public:
  PlayerTarget(Player& player, const Controls& controls) : player_(player), controls_(controls) {}
  bool enabled(RemoteCommand c) const override;
  void click(RemoteCommand c) override;
  void select_slot(int index) override;
  void select_group(int index) override;

  // The Click of a command the Player does not own (試聴), from the part that owns it.
  // Until it is given (or after it is cleared with an empty one) the command is disabled.
  // The Player's own commands keep their Clicks.
  void set_click(RemoteCommand c, std::function<void()> click);

 private:
  Player& player_;
  const Controls& controls_;
  std::array<std::function<void()>, kRemoteCommandCount> other_clicks_{};
};

// Milliseconds of a monotonic clock; the runner's guard reads it, tests set it.
using MonotonicClock = std::function<int64_t()>;
MonotonicClock steady_clock_ms();

// Runs commands on the window's thread, one at a time. Lives there; every source calls it
// there (OSC through a queued call).
class CommandRunner : public QObject {
  Q_OBJECT
 public:
  // Where a command comes from. The window's buttons and menu items have their own
  // enabled states (a disabled button is never clicked, F2 stays off); every other source
  // runs a command only while its button is enabled.
  enum class Source { Window, Key, Osc };

  CommandRunner(CommandTarget& target, MonotonicClock clock = steady_clock_ms(), QObject* parent = nullptr);

  // The GO guard: the least time between two runs of the same command, whatever their
  // sources; 0 (the default) lets every one run.
  void set_guard_ms(int ms);
  int guard_ms() const { return guard_ms_; }

  // While it answers false, nothing runs (the window: while a modal box waits for the
  // operator). Empty: always open.
  void set_gate(std::function<bool()> open) { gate_ = std::move(open); }

  // Runs the command's Click. False when it did not run: its button is disabled (not for
  // Source::Window), it has no OSC address (for Source::Osc), the guard held it back, the
  // gate is shut, or another command is still running (a box it shows runs the event loop, and OSC must not start a second command
  // inside the first).
  bool run(RemoteCommand c, Source source);
  // The Click of slot button n (1..76) or list button n (1..38); false out of range.
  bool select_slot_number(int n);
  bool select_group_number(int n);

 signals:
  void ran(RemoteCommand c, CommandRunner::Source source);

 private:
  bool may_run() const { return !running_ && (!gate_ || gate_()); }

  CommandTarget& target_;
  MonotonicClock clock_;
  std::function<bool()> gate_;
  bool running_ = false;
  int guard_ms_ = 0;
  std::array<int64_t, kRemoteCommandCount> last_run_{};
  std::array<bool, kRemoteCommandCount> has_run_{};
};
