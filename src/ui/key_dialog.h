#pragma once
// 設定 → 操作キー…: the commands of the key table (the eleven transport commands and 試聴),
// each with its fixed key (the control menu's F-key, Ctrl+F1 for 試聴) and up to two keys
// of the operator's own, recorded by pressing them; a key
// another command holds is refused with that command named; a button clears a row. Also
// the GO guard (連打防止), 0 to 1000 ms.

#include <QDialog>
#include <QPushButton>
#include <array>

#include "app/remote/key_map.h"

class QLabel;
class QSpinBox;

// A button that, once clicked, shows 「キーを押してください」 and takes the next key pressed
// (any key but a lone modifier), whatever it would do elsewhere.
class KeyRecorder : public QPushButton {
  Q_OBJECT
 public:
  explicit KeyRecorder(QWidget* parent = nullptr);
  bool recording() const { return recording_; }
  void set_key(int key);  // shows it; 0 shows "（なし）"
  void start_recording();

 signals:
  void recorded(int key);

 protected:
  bool event(QEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  int key_ = 0;
  bool recording_ = false;
};

class KeyDialog : public QDialog {
  Q_OBJECT
 public:
  KeyDialog(const KeyMap& keys, QWidget* parent = nullptr);
  const KeyMap& key_map() const { return keys_; }
  KeyRecorder* recorder(RemoteCommand c, int slot) const { return recorders_[size_t(c)][size_t(slot)]; }
  QPushButton* clear_button(RemoteCommand c) const { return clear_buttons_[size_t(c)]; }
  QSpinBox* guard_box() const { return guard_; }
  QLabel* message_label() const { return message_; }

  void accept() override;

 private:
  void take(RemoteCommand c, int slot, int key);
  void show_row(RemoteCommand c);

  KeyMap keys_;
  std::array<std::array<KeyRecorder*, kLearnedKeysPerCommand>, kRemoteCommandCount> recorders_{};
  std::array<QPushButton*, kRemoteCommandCount> clear_buttons_{};
  QSpinBox* guard_ = nullptr;
  QLabel* message_ = nullptr;
};

// The text of a key for the operator: "PgDown", "Ctrl+B", "F10".
QString key_text(int key);
