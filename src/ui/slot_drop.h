#pragma once
// Files dropped from a file manager onto a slot's file-name box or its slot button: one
// file sets that slot's file name, several fill that slot and the following ones in the
// order of the drop, up to the last slot. Everything else dropped there (a web address,
// plain text, a folder) changes nothing, not even the box's text.

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

class MainWindow;
class QMimeData;
class Sheet;

// The names a drop gives, in its order: local files only, folders and other URLs left out.
// A file under base (the 基本パス) is named relative to it, since try 3 joins the base path
// and the name; any other file by its full path.
QStringList dropped_file_names(const QList<QUrl>& urls, const QString& base);

class SlotDrop : public QObject {
  Q_OBJECT
 public:
  // Takes drops on every Txt_file_name(i) and Btn_play_music(i) of window.
  SlotDrop(MainWindow& window, Sheet& sheet);

  // Writes the dropped files from slot index first on; returns how many slots it set.
  int drop(int first, const QMimeData& mime);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Sheet& sheet_;
};
