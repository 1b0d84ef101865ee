#pragma once
// What must wait for the operator. The window implements it with Qt's boxes; tests
// script it.

#include <QString>
#include <optional>

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A modal box with the text and one OK button, no icon, titled "mp3_kuravox".
  virtual void message(const QString& text) = 0;
  // The one Yes/No question (Yes is the default); true for Yes.
  virtual bool question(const QString& text) = 0;
  // An input box; nothing for Cancel, the field's text (possibly empty) for OK.
  virtual std::optional<QString> prompt(const QString& text, const QString& title,
                                        const QString& default_answer) = 0;
  // The busy (hourglass) pointer over the main window, on or off.
  virtual void set_busy(bool busy) = 0;
};
