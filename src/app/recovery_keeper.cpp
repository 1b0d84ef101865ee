/*
 * Gathers sheet changes into delayed copies of the whole sheet, and offers copies left behind at a
 * later start. changed() fixes a due time and the timer leads through tick() to write_copy();
 * hold() suspends this during a sheet file command, and stored(), which arrives within that span,
 * cancels it. pending_ means a change has not yet gone into a write, while unsaved_ lasts until a
 * load or save succeeds. recovery_offer() works on the stores alone, without a keeper.
 */
#include "app/recovery_keeper.h"

#include <algorithm>
#include <cstdio>

#include "app/player.h"
#include "sheetfile/sheet_format.h"

void terminal_line(const QString& text) {
  std::fprintf(stderr, "mp3_kuravox: %s\n", text.toLocal8Bit().constData());
}

RecoveryKeeper::RecoveryKeeper(Player& player, Sheet& sheet, recovery::RecoveryStore& store,
                               RecoveryClock& clock, TerminalLine terminal, QObject* parent)
    : QObject(parent),
      sheet_(sheet),
      state_(player.state()),
      store_(store),
      clock_(clock),
      terminal_(std::move(terminal)) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &RecoveryKeeper::tick);
  connect(&sheet_, &Sheet::field_changed, this, &RecoveryKeeper::changed);
  connect(&player, &Player::sheet_file_command, this, &RecoveryKeeper::hold);
  connect(&player, &Player::sheet_stored, this, &RecoveryKeeper::stored);
}

// The flush uses the sheet, the player's state, the store and the clock by reference, so all four
// must outlive the keeper.
RecoveryKeeper::~RecoveryKeeper() { flush(); }

void RecoveryKeeper::changed() {
  if (restoring_) return;
  unsaved_ = true;
  if (pending_) return;  // the copy already due holds this change too
  pending_ = true;
  // Later changes do not move the due time: changes at 0, 400 and 900 ms share the copy due at
  // 1000 ms. A delay restarted by each change would never end during steady typing.
  due_ms_ = clock_.elapsed_ms() + kRecoveryDelayMs;
  if (!held_) timer_.start(kRecoveryDelayMs);
}

void RecoveryKeeper::tick() {
  if (!pending_ || held_) return;
  // The due time decides, not the timer: fired at 4990 for a copy due at 5000, it is armed again
  // for 10 ms.
  const qint64 left = due_ms_ - clock_.elapsed_ms();
  if (left > 0) {
    timer_.start(int(left));
    return;
  }
  write_copy();
}

// Ignores both the due time and held_, unlike tick().
void RecoveryKeeper::flush() {
  if (pending_) write_copy();
}

void RecoveryKeeper::hold(bool held) {
  held_ = held;
  if (held) {
    timer_.stop();
  } else if (pending_) {
    // Only what is left of the delay is waited for: due at 5000, a command ending at 4700 leaves
    // 300 ms, and one ending at 5600 gives 0 instead of a negative interval.
    timer_.start(int(qMax<qint64>(0, due_ms_ - clock_.elapsed_ms())));
  }
}

// Player emits this before the command's closing signal, so hold(false) finds nothing pending and
// changes made by the load itself are dropped. A command that fails skips this, and its pending
// copy goes on.
void RecoveryKeeper::stored() {
  unsaved_ = false;
  pending_ = false;
  timer_.stop();
  store_.remove();
}

void RecoveryKeeper::restore(const recovery::Copy& copy) {
  // The flag works because field_changed reaches changed() directly, while apply() is still
  // running.
  restoring_ = true;
  sheetfile::apply(sheet_, copy.values);
  restoring_ = false;
  state_.p_str_file_name = copy.sheet_name;
  unsaved_ = true;
}

void RecoveryKeeper::write_copy() {
  // Cleared whatever the result, so after a failed write the next attempt comes with the next
  // change.
  pending_ = false;
  timer_.stop();
  const QString error = store_.write(recovery::compose(sheet_, state_.p_str_file_name, clock_.now()));
  if (error.isEmpty()) {
    // Forgetting the last text lets the same failure be reported again after a success.
    last_report_.clear();
    set_failing(false);
    return;
  }
  report(QStringLiteral("the recovery copy %1 could not be written (%2)").arg(store_.where(), error));
  set_failing(true);
}

void RecoveryKeeper::set_failing(bool failing) {
  if (failing == failing_) return;
  failing_ = failing;
  emit failing_changed(failing);
}

void RecoveryKeeper::report(const QString& text) {
  if (text == last_report_) return;
  last_report_ = text;
  terminal_(text);
}

QString recovery_question(const recovery::Copy& copy) {
  const QString time = copy.time.toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm"));
  const QString name = copy.sheet_name.isEmpty() ? QStringLiteral("新しいシート") : copy.sheet_name;
  // Both values go into one arg() call, so a sheet name that contains "%1" is shown as it is and
  // not replaced.
  return QStringLiteral("保存されていない変更があります（%1、%2）。復元しますか？").arg(time, name);
}

std::optional<OfferedCopy> recovery_offer(const std::vector<recovery::RecoveryStore*>& stores,
                                          Dialogs& dialogs, const TerminalLine& terminal) {
  std::vector<OfferedCopy> good;
  for (int k = 0; k < int(stores.size()); ++k) {
    recovery::RecoveryStore& store = *stores[k];
    QString error;
    const std::optional<QByteArray> bytes = store.read(error);
    if (!bytes && error.isEmpty()) continue;  // no copy
    recovery::Parsed parsed;
    if (bytes) parsed = recovery::parse(*bytes);
    if (parsed.copy) {
      // The store's index travels with the copy, because sorting by time breaks the match between
      // the two lists.
      good.push_back({k, std::move(*parsed.copy)});
      continue;
    }
    const QString what = bytes ? QStringLiteral("is damaged (%1)").arg(parsed.error)
                               : QStringLiteral("cannot be read (%1)").arg(error);
    // An empty result means success; otherwise it is the reason, which goes into the second
    // message.
    const QString aside = store.set_aside();
    terminal(aside.isEmpty()
                 ? QStringLiteral("the recovery copy %1 %2; set aside as %1.discarded").arg(store.where(), what)
                 : QStringLiteral("the recovery copy %1 %2 and could not be set aside (%3)")
                       .arg(store.where(), what, aside));
  }
  std::stable_sort(good.begin(), good.end(),
                   [](const OfferedCopy& a, const OfferedCopy& b) { return a.copy.time < b.copy.time; });
  for (OfferedCopy& offered : good) {
    // Yes ends the loop and leaves the later copies untouched. After No, a copy that cannot be set
    // aside is only reported, and the next one is still offered.
    if (dialogs.question(recovery_question(offered.copy))) return std::move(offered);
    recovery::RecoveryStore& store = *stores[offered.store];
    if (const QString aside = store.set_aside(); !aside.isEmpty())
      terminal(QStringLiteral("the recovery copy %1 could not be set aside (%2)").arg(store.where(), aside));
  }
  return std::nullopt;
}
