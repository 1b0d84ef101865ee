#pragma once
// Dialogs for tests: records every box and answers prompts and questions from a script.

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "app/dialogs.h"

class ScriptedDialogs : public Dialogs {
 public:
  QStringList messages;                        // every message text, in order
  QStringList questions;                       // every Yes/No question text
  QList<std::optional<QString>> prompt_answers;  // taken in order; nothing left = cancel
  QList<bool> question_answers;                // taken in order; nothing left = No
  QStringList prompts;                         // "title|text|default" of every prompt
  int busy_depth = 0;                          // current busy state (1 while busy)
  int busy_calls = 0;
  std::function<void(const QString&)> on_message;  // runs inside message(), if set

  void message(const QString& text) override;
  bool question(const QString& text) override;
  std::optional<QString> prompt(const QString& text, const QString& title,
                                const QString& default_answer) override;
  void set_busy(bool busy) override;
};
