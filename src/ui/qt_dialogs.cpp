/*
 * Asks and tells the operator through modal Qt boxes, each built on the stack and run with exec(),
 * so a call returns only after the box is closed. The busy pointer is separate: set_busy() pairs
 * each push of the override cursor with one pop.
 */
#include "ui/qt_dialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

// Pops a wait cursor that is still pushed, as it belongs to the application and would outlast this
// object.
QtDialogs::~QtDialogs() { set_busy(false); }

void QtDialogs::message(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, kAppTitle, text, QMessageBox::Ok, parent_);
  box.setDefaultButton(QMessageBox::Ok);
  box.exec();
}

bool QtDialogs::question(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, kAppTitle, text, QMessageBox::Yes | QMessageBox::No, parent_);
  // Qt's translation gives the same captions; these hold where it is not installed.
  box.button(QMessageBox::Yes)->setText(QStringLiteral("はい(&Y)"));
  box.button(QMessageBox::No)->setText(QStringLiteral("いいえ(&N)"));
  box.setDefaultButton(QMessageBox::Yes);
  // Closing the box by its frame or Esc answers No, as the safe choice.
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtDialogs::prompt(const QString& text, const QString& title,
                                         const QString& default_answer) {
  QInputDialog box(parent_);
  box.setInputMode(QInputDialog::TextInput);
  box.setWindowTitle(title.isEmpty() ? kAppTitle : title);
  box.setLabelText(text);
  box.setTextValue(default_answer);
  box.setOkButtonText(QStringLiteral("OK"));
  box.setCancelButtonText(QStringLiteral("キャンセル"));
  // Cancelling gives nullopt, which callers can tell from an empty text confirmed with OK.
  if (box.exec() != QDialog::Accepted) return std::nullopt;
  return box.textValue();
}

void QtDialogs::set_busy(bool busy) {
  // Override cursors form a stack, so a second push would need a second pop; repeated calls with
  // the same state do nothing. Without an application object there is no cursor to change.
  if (busy == busy_ || !qApp) return;
  busy_ = busy;
  if (busy)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}
