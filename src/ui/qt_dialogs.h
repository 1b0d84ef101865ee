#pragma once
// The operator's boxes with Qt: message boxes with one OK button and no icon, the one
// Yes/No question, the name prompt, and the busy pointer.

#include <QPointer>
#include <QWidget>

#include "app/dialogs.h"

inline const QString kAppTitle = QStringLiteral("mp3_kuravox");

class QtDialogs : public Dialogs {
 public:
  explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
  ~QtDialogs() override;

  // The window the boxes are centred on and modal to; may be set after construction.
  void set_parent(QWidget* parent) { parent_ = parent; }

  void message(const QString& text) override;
  bool question(const QString& text) override;
  std::optional<QString> prompt(const QString& text, const QString& title,
                                const QString& default_answer) override;
  void set_busy(bool busy) override;

 private:
  QPointer<QWidget> parent_;
  bool busy_ = false;  // the override cursor is pushed once and popped once
};
