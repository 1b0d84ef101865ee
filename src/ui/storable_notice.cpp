#include "ui/storable_notice.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QTimer>

#include "app/player.h"
#include "sheetfile/cp932.h"
#include "sheetfile/sheet_format.h"

namespace {

QString told_key(SheetField field, int index, char32_t c) {
  return QStringLiteral("%1 %2 %3").arg(int(field)).arg(index).arg(uint(c));
}

QString field_prefix(SheetField field, int index) {
  return QStringLiteral("%1 %2 ").arg(int(field)).arg(index);
}

}  // namespace

StorableNotice::StorableNotice(QWidget& window, Sheet& sheet, Player& player)
    : QObject(&window), window_(window), sheet_(sheet), player_(player) {
  connect(&sheet_, &Sheet::field_changed, this, &StorableNotice::changed);
  // A sheet brought back from the recovery copy before the window opened is told when it
  // shows.
  window_.installEventFilter(this);
  // A box of this window lost the focus: what was typed into it is told, after the focus
  // change has run its course.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget*) {
    if (pending_.isEmpty() || !qobject_cast<QLineEdit*>(old) || old->window() != &window_) return;
    QTimer::singleShot(0, this, [this] { tell_now(); });
  });
}

bool StorableNotice::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &window_ && event->type() == QEvent::Show && !pending_.isEmpty())
    QTimer::singleShot(0, this, [this] { tell_now(); });
  return QObject::eventFilter(watched, event);
}

void StorableNotice::changed(SheetField field, int index) {
  if (field == SheetField::Mark) return;
  if (!cp932::first_unencodable(sheet_.text(field, index))) {
    // Storable again: a character put back later is told again.
    const QString prefix = field_prefix(field, index);
    for (auto it = told_.begin(); it != told_.end();) it = it->startsWith(prefix) ? told_.erase(it) : std::next(it);
    pending_.removeAll(std::pair(field, index));
    return;
  }
  if (!pending_.contains(std::pair(field, index))) pending_ << std::pair(field, index);
}

QString StorableNotice::tell_now(const QStringList& before) {
  QStringList lines = before;
  QStringList keys;
  for (const auto& [field, index] : std::as_const(pending_)) {
    const QString text = sheet_.text(field, index);
    const std::optional<char32_t> c = cp932::first_unencodable(text);
    if (!c || told_.contains(told_key(field, index, *c))) continue;
    keys << told_key(field, index, *c);
    lines << sheetfile::unstorable({field, index}, text);
  }
  if (lines.isEmpty()) {
    pending_.clear();
    return {};
  }
  const QString message = lines.join(QStringLiteral("\r\n"));
  // While another of the player's boxes shows, it is told at the next chance.
  if (!player_.tell(message)) return {};
  pending_.clear();
  for (const QString& key : keys) told_.insert(key);
  return message;
}
