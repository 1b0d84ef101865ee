/*
 * Lets the operator assign keys to commands by pressing them. A KeyRecorder takes one key press
 * while recording and emits it without storing it; KeyDialog::take() offers it to keys_, and
 * show_row() writes the outcome back into the recorders. Key assignments thus live in keys_, and
 * the buttons merely mirror them. The guard time joins them when the dialog is accepted.
 */
#include "ui/key_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

// A key is one number holding the key code and its modifiers, so Ctrl+A is 0x04000000 + 0x41. Zero
// means no key.
QString key_text(int key) {
  return key ? QKeySequence(QKeyCombination::fromCombined(key)).toString(QKeySequence::NativeText)
             : QStringLiteral("（なし）");
}

KeyRecorder::KeyRecorder(QWidget* parent) : QPushButton(parent) {
  // Otherwise Enter in the dialog could press this button and start a recording.
  setAutoDefault(false);
  set_key(0);
  connect(this, &QPushButton::clicked, this, &KeyRecorder::start_recording);
}

// Also ends a recording, and emits nothing, so show_row() can call it from within the handling of
// recorded().
void KeyRecorder::set_key(int key) {
  key_ = key;
  recording_ = false;
  setText(key_text(key));
}

void KeyRecorder::start_recording() {
  recording_ = true;
  setText(QStringLiteral("キーを押してください"));
  // The key events and the focus loss that ends a recording both depend on this button having the
  // focus.
  setFocus(Qt::OtherFocusReason);
}

// Handled here because QWidget::event() uses Tab for moving the focus before keyPressEvent() would
// see it. Accepting ShortcutOverride makes Qt deliver the key as a KeyPress instead of running a
// shortcut; that second event is the one recorded.
bool KeyRecorder::event(QEvent* event) {
  if (recording_ && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
    auto* key = static_cast<QKeyEvent*>(event);
    event->accept();  // no shortcut, no Tab, no Escape of the dialog while a key is taken
    if (event->type() == QEvent::KeyPress) {
      switch (key->key()) {
        case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_Meta:
        case Qt::Key_AltGr: case Qt::Key_CapsLock: case Qt::Key_NumLock: case Qt::Key_unknown:
          return true;  // a modifier alone: wait for the key it goes with
        default:
          break;
      }
      const int combined = KeyMap::normal(key->keyCombination().toCombined());
      recording_ = false;
      // The old key is shown again before the signal goes out, since the new one may be refused.
      // If it is accepted, the receiver calls set_key() with it.
      setText(key_text(key_));
      emit recorded(combined);
    }
    return true;
  }
  return QPushButton::event(event);
}

void KeyRecorder::focusOutEvent(QFocusEvent* event) {
  if (recording_) set_key(key_);  // leaving the button ends the recording, as it was
  QPushButton::focusOutEvent(event);
}

KeyDialog::KeyDialog(const KeyMap& keys, QWidget* parent) : QDialog(parent), keys_(keys) {
  setObjectName(QStringLiteral("key_dialog"));
  setWindowTitle(QStringLiteral("操作キー"));
  // The grid and its widgets have no parent yet; they come under the dialog when addLayout() puts
  // the grid into the dialog's layout.
  auto* grid = new QGridLayout;
  const char* headings[] = {"操作", "固定キー", "キー1", "キー2", ""};
  for (int col = 0; col < 5; ++col) grid->addWidget(new QLabel(QString::fromUtf8(headings[col])), 0, col);
  int row = 1;
  for (const RemoteCommandInfo& info : kRemoteCommands) {
    const RemoteCommand c = info.command;
    grid->addWidget(new QLabel(command_caption(c)), row, 0);
    const int f = KeyMap::fixed_key(c);
    auto* fixed = new QLabel(f ? key_text(f) : QStringLiteral("－"));
    fixed->setObjectName(QStringLiteral("fixed_%1").arg(QString::fromLatin1(info.key)));
    grid->addWidget(fixed, row, 1);
    for (int slot = 0; slot < kLearnedKeysPerCommand; ++slot) {
      auto* r = new KeyRecorder;
      r->setObjectName(QStringLiteral("key_%1_%2").arg(QString::fromLatin1(info.key)).arg(slot + 1));
      // c and slot are captured by value, because each recorder must report its own place after
      // the loop has moved on.
      connect(r, &KeyRecorder::recorded, this, [this, c, slot](int key) { take(c, slot, key); });
      // Indexed by the command's value, not by its grid row, so show_row() finds the buttons
      // whatever the order of kRemoteCommands.
      recorders_[size_t(c)][size_t(slot)] = r;
      grid->addWidget(r, row, 2 + slot);
    }
    auto* clear = new QPushButton(QStringLiteral("クリア"));
    clear->setAutoDefault(false);
    clear->setObjectName(QStringLiteral("clear_%1").arg(QString::fromLatin1(info.key)));
    connect(clear, &QPushButton::clicked, this, [this, c] {
      keys_.clear(c);
      show_row(c);
      message_->clear();
    });
    clear_buttons_[size_t(c)] = clear;
    grid->addWidget(clear, row, 4);
    // Must follow the slot loop, as it uses both of the row's recorders. It runs before message_
    // is created, so show_row() must not touch that label.
    show_row(c);
    ++row;
  }

  auto* guard_row = new QHBoxLayout;
  guard_row->addWidget(new QLabel(QStringLiteral("連打防止（同じ操作の間の最短時間、0で無効）")));
  guard_ = new QSpinBox;
  guard_->setObjectName(QStringLiteral("go_guard"));
  // The range comes before the value: a new QSpinBox ends at 99, and setValue() would cut a stored
  // 300 down to that.
  guard_->setRange(0, kGoGuardMaximumMs);
  guard_->setSingleStep(50);
  guard_->setSuffix(QStringLiteral(" ms"));
  guard_->setValue(keys_.guard_ms());
  guard_row->addWidget(guard_);
  guard_row->addStretch();

  message_ = new QLabel;
  message_->setObjectName(QStringLiteral("key_message"));
  auto* note = new QLabel(QStringLiteral(
      "文字・Backspace・Delete・矢印・Home・End は、入力欄にカーソルがあるときは入力に使われます。\n"
      "Page Up/Down、F10～F12、メディアキー、Ctrl・Alt付きのキーはどこでも使えます。"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
  buttons->button(QDialogButtonBox::Ok)->setAutoDefault(false);
  buttons->button(QDialogButtonBox::Cancel)->setAutoDefault(false);
  connect(buttons, &QDialogButtonBox::accepted, this, &KeyDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &KeyDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(guard_row);
  layout->addWidget(note);
  layout->addWidget(message_);
  layout->addWidget(buttons);
}

// assign() returns Count when the key was taken, otherwise the command that already holds it. The
// row is redrawn in both cases, so after a refusal the button shows what keys_ still has.
void KeyDialog::take(RemoteCommand c, int slot, int key) {
  const RemoteCommand holder = keys_.assign(c, slot, key);
  if (holder != RemoteCommand::Count)
    message_->setText(QStringLiteral("「%1」は「%2」に使われています。").arg(key_text(key), command_caption(holder)));
  else
    message_->clear();
  show_row(c);
}

void KeyDialog::show_row(RemoteCommand c) {
  for (int slot = 0; slot < kLearnedKeysPerCommand; ++slot) recorders_[size_t(c)][size_t(slot)]->set_key(keys_.key(c, slot));
}

void KeyDialog::accept() {
  // Read before the dialog closes; Cancel goes through reject() and leaves the guard time in keys_
  // as it was.
  keys_.set_guard_ms(guard_->value());
  QDialog::accept();
}
