#pragma once
// The recovery copy of the sheet, kept while the sheet holds unsaved changes: changes since
// the last successful load or save (a sheet never loaded or saved: since start-up).
//
// The first change after a write starts a delay of one second; when it is over, the whole
// sheet is written to the store as one copy that holds every change made meanwhile. So a
// copy is never more than a second behind the typing, and there is at most one write a
// second however fast the operator types. Nothing is written while nothing changes, nor
// during a sheet file command (a load's own writes into the sheet are not unsaved changes).
// A successful load or save removes the copy; closing keeps it, and writes what is pending.
// A write that fails is told on the terminal and by failing_changed (the window's title),
// once, until a write succeeds again.
//
// At the next start, recovery_offer() asks, before the window, whether to restore it.

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

#include "app/dialogs.h"
#include "model/sheet.h"
#include "sheetfile/recovery_copy.h"

class Player;
struct PlayerState;

inline constexpr int kRecoveryDelayMs = 1000;
// Added to the window's title while the copy cannot be written.
inline const QString kRecoveryFailingNotice = QStringLiteral("（復元用の控えを保存できません）");

// The keeper's time: a steady clock for the delay, the wall clock for the copy's time.
class RecoveryClock {
 public:
  virtual ~RecoveryClock() = default;
  virtual qint64 elapsed_ms() const = 0;
  virtual QDateTime now() const = 0;
};

class SystemRecoveryClock final : public RecoveryClock {
 public:
  SystemRecoveryClock() { clock_.start(); }
  qint64 elapsed_ms() const override { return clock_.elapsed(); }
  QDateTime now() const override { return QDateTime::currentDateTime(); }

 private:
  QElapsedTimer clock_;
};

// One line for the operator's terminal; the program's prints "mp3_kuravox: TEXT" on stderr.
using TerminalLine = std::function<void(const QString&)>;
void terminal_line(const QString& text);

class RecoveryKeeper : public QObject {
  Q_OBJECT
 public:
  // Watches the sheet from here on: made after the start-up, whose order texts are not
  // unsaved changes.
  RecoveryKeeper(Player& player, Sheet& sheet, recovery::RecoveryStore& store,
                 RecoveryClock& clock, TerminalLine terminal = terminal_line,
                 QObject* parent = nullptr);
  // Writes a pending copy: closing loses nothing.
  ~RecoveryKeeper() override;

  // Loads a copy that recovery_offer() returned, the way a sheet file is loaded (whole or
  // not at all), and makes its sheet name the current one. The changes stay unsaved and the
  // copy stays in the store until a load or save.
  void restore(const recovery::Copy& copy);

  // The delay's end; the timer calls it, and tests call it directly.
  void tick();
  // Writes a pending copy at once.
  void flush();
  // A load or save succeeded: nothing is unsaved, the copy is removed.
  void stored();

  bool unsaved() const { return unsaved_; }
  // The last write of the copy failed (or the copy's folder cannot be used, as told by
  // set_failing at start); the window says so until a write succeeds again.
  bool failing() const { return failing_; }
  void set_failing(bool failing);
  // Changes not in the copy yet; due_ms() is when the copy that holds them is written.
  bool pending() const { return pending_; }
  qint64 due_ms() const { return due_ms_; }
  QTimer& timer() { return timer_; }

 signals:
  void failing_changed(bool failing);

 private:
  void changed();
  void hold(bool held);
  void write_copy();
  void report(const QString& text);

  Sheet& sheet_;
  PlayerState& state_;
  recovery::RecoveryStore& store_;
  RecoveryClock& clock_;
  TerminalLine terminal_;
  QTimer timer_;
  bool unsaved_ = false;
  bool pending_ = false;
  bool held_ = false;        // a sheet file command runs
  bool restoring_ = false;
  bool failing_ = false;
  qint64 due_ms_ = 0;
  QString last_report_;      // a failure is told once, until a write succeeds again
};

// The start's question: 「保存されていない変更があります（<time>、<name>）。復元しますか？」
QString recovery_question(const recovery::Copy& copy);

// At start, before anything else: offers the copies that players no longer running left
// behind, the oldest first, one question each, and returns the first one answered Yes (the
// later ones are not asked about and stay for the next start). A copy answered No is set
// aside (<name>.discarded). A damaged copy is set aside without a question; the terminal
// says why.
struct OfferedCopy {
  int store = -1;  // the index in stores of the copy's store
  recovery::Copy copy;
};
std::optional<OfferedCopy> recovery_offer(const std::vector<recovery::RecoveryStore*>& stores,
                                          Dialogs& dialogs, const TerminalLine& terminal = terminal_line);
