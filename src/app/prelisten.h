#pragma once
// The pre-listen (試聴): the operator hears a slot on an output of its own (headphones)
// while the show plays on. It plays on a second engine that shares nothing with the
// show's: it never touches PlayerState, the three timers, the title, the position label,
// the seek bar, the volume label, the row marks, the recovery copy or the show's output.
//
// It is never heard by the audience: with no pre-listen output chosen (「なし」), or with
// the one the show plays on, it does not start and says why; a pre-listen output that goes
// stops it (its engine, strict, never falls back to the default device). The window and
// menus are in ui/prelisten_window.*; this holds the logic and what the window shows.

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/mp3_library.h"
#include "audio/output_devices.h"

class QSettings;
class QTextStream;
class Sheet;

// What the pre-listen plays through, and what it asks of the show's engine.
struct PrelistenParts {
  Mp3Library& library;       // the pre-listen's own engine
  OutputDevices& output;     // the same engine's output device
  OutputDevices& show;       // the show's engine: its devices and its choice
  std::function<int()> losses;                // the pre-listen output's losses so far
  std::function<std::string()> show_default;  // the device the show's default plays on; "" unknown
};

class Prelisten : public QObject {
  Q_OBJECT
 public:
  // The settings key of the remembered pre-listen output ("" or absent: none).
  static constexpr const char* kSettingsKey = "audio/prelisten_device";
  static constexpr int kTickMs = 100;

  Prelisten(PrelistenParts parts, const Sheet& sheet, QString program_folder, QSettings& settings,
            QObject* parent = nullptr);
  ~Prelisten() override;

  // At start: the device named on the command line (for this run only, a name or a
  // description), else the remembered one.
  void apply_at_start(const std::optional<QString>& this_run, QTextStream& err);

  // The menu: "" is none. Remembered. A pre-listen that plays moves to the new device, or
  // stops when the new choice cannot take it (none, or the show's device).
  void choose(const std::string& name);
  std::string device() const { return device_; }
  // The output devices there are (the show's engine lists them).
  std::vector<OutputDeviceInfo> devices() { return parts_.show.output_devices(); }

  // 試聴: slot i (0..75) from its start, at its volume, with the six tries of Play. A
  // pre-listen that plays is replaced. Refused (nothing opened) without a pre-listen
  // output, with the show's device, or with a device that is not there.
  void start(int slot);
  // 試聴を止める, 停止, and the window closed.
  void stop();
  // The window's seek bar, dragged: 0..kScrollMaximum.
  void seek(int value);
  // The window's volume, 0..100.
  void set_volume(int volume);
  // Every 100 ms while a pre-listen plays: position, its end, a lost device.
  void tick();

  // What the window shows.
  bool playing() const { return playing_; }
  int slot() const { return slot_; }                      // -1 before the first
  QString file_name() const { return file_name_; }
  QString position_text() const { return position_text_; }  // 12/245(sec), "■" at the end
  int seek_value() const { return seek_value_; }
  int volume() const { return volume_; }
  QString message() const { return message_; }            // why it stopped or did not start
  QTimer& timer() { return timer_; }

  // The texts it says.
  static const QString kNoOutput;
  static const QString kSameOutput;
  static const QString kMissingOutput;
  static const QString kLostOutput;
  static const QString kOpenFailed;

 signals:
  // Anything the window shows has changed.
  void changed();
  // The operator asked for a pre-listen (it started, or it says why not): the window shows.
  void requested();

 private:
  // Why the pre-listen output cannot be used now; empty when it can.
  QString refusal();
  void halt(const QString& message);
  void refresh();

  PrelistenParts parts_;
  const Sheet& sheet_;
  QString program_folder_;
  QSettings& settings_;
  QTimer timer_;
  std::string device_;
  bool playing_ = false;
  int slot_ = -1;
  QString file_name_;
  QString position_text_;
  int seek_value_ = 0;
  int volume_ = 100;
  QString message_;
  int losses_at_start_ = 0;
};
