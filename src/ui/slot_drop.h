#pragma once
// Files dropped from a file manager onto a slot's file-name box or its slot button: one
// file sets that slot's file name, several fill that slot and the following ones in the
// order of the drop, up to the last slot. A file that none of the engine's decoders opens
// is not taken, and a short message names it; a drop onto slots that already name a file
// asks once 「n 件の曲を置き換えますか？」 and changes nothing on No. A name that a sheet
// file cannot store is taken and told at once (StorableNotice). Everything else dropped
// there (a web address, plain text, a folder) changes nothing, not even the box's text.

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

class MainWindow;
class Player;
class QMimeData;
class Sheet;
class StorableNotice;

// The names a drop gives, in its order: local files only, folders and other URLs left out.
// A file under base (the 基本パス) is named relative to it, since try 3 joins the base path
// and the name; any other file by its full path.
QStringList dropped_file_names(const QList<QUrl>& urls, const QString& base);

// 「n 件の曲を置き換えますか？」
QString replace_question(int filled);
// The message for files no decoder opens: 「再生できないファイルです：a.txt、b.txt」.
QString undecodable_message(const QStringList& file_names);

class SlotDrop : public QObject {
  Q_OBJECT
 public:
  // Takes drops on every Txt_file_name(i) and Btn_play_music(i) of window; the player
  // shows the question and the messages.
  SlotDrop(MainWindow& window, Sheet& sheet, Player& player, StorableNotice& notice);

  // Writes the dropped files from slot index first on; returns how many slots it set.
  // The drop event runs it just after the event (a box must not open inside it).
  int drop(int first, const QMimeData& mime);
  int drop(int first, const QList<QUrl>& urls);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Sheet& sheet_;
  Player& player_;
  StorableNotice& notice_;
};
