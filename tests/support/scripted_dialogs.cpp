/*
 * Logs each text before the hook runs or an answer leaves its queue, and shows no box, so a test
 * can call through it without blocking.
 */
#include "scripted_dialogs.h"

void ScriptedDialogs::message(const QString& text) {
  messages << text;
  if (on_message) on_message(text);
}

bool ScriptedDialogs::question(const QString& text) {
  questions << text;
  return question_answers.isEmpty() ? false : question_answers.takeFirst();
}

std::optional<QString> ScriptedDialogs::prompt(const QString& text, const QString& title,
                                               const QString& default_answer) {
  prompts << title + u'|' + text + u'|' + default_answer;
  if (prompt_answers.isEmpty()) return std::nullopt;
  return prompt_answers.takeFirst();
}

void ScriptedDialogs::set_busy(bool busy) {
  ++busy_calls;
  // Set rather than nested: two true calls and one false leave 0.
  busy_depth = busy ? 1 : 0;
}
