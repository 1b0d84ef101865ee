#pragma once
// Tells the operator at once when a text of the sheet holds a character that a sheet file
// (code page 932) cannot store, such as the wave dash U+301C that file names and input
// methods give: typed, when its box loses the focus; dropped, right after the drop; brought
// back from the recovery copy, when the window shows. One
// message, naming the place and the character. The text stays as it is (the recovery copy
// keeps it); a save refuses it until it is changed. Each character is told once per field
// until the field can be stored again.

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "model/sheet.h"

class Player;
class QWidget;

class StorableNotice : public QObject {
  Q_OBJECT
 public:
  StorableNotice(QWidget& window, Sheet& sheet, Player& player);

  // Tells, in one message, what changed fields hold that a sheet file cannot store and
  // that was not told yet, after the lines of before (another notice of the same moment).
  // Returns the message (empty when nothing was told).
  QString tell_now(const QStringList& before = {});

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void changed(SheetField field, int index);

  QWidget& window_;
  Sheet& sheet_;
  Player& player_;
  QList<std::pair<SheetField, int>> pending_;  // changed since the last tell
  QSet<QString> told_;                          // "field index U+code"
};
