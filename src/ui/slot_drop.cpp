#include "ui/slot_drop.h"

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>

#include "model/sheet.h"
#include "ui/main_window.h"

namespace {
const char* const kSlotProperty = "kuravox_drop_slot";
}

QStringList dropped_file_names(const QList<QUrl>& urls, const QString& base) {
  // A relative base path is found from the current folder by the tries, as here.
  const QString base_dir = base.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(base).absoluteFilePath());
  QStringList names;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    const QFileInfo file(url.toLocalFile());
    if (!file.isFile()) continue;
    const QString path = QDir::cleanPath(file.absoluteFilePath());
    QString name = path;
    if (!base_dir.isEmpty()) {
      const QString relative = QDir(base_dir).relativeFilePath(path);
      if (!relative.startsWith(QLatin1String("../")) && relative != QLatin1String("..") &&
          !QDir::isAbsolutePath(relative))
        name = relative;
    }
    names << QDir::toNativeSeparators(name);
  }
  return names;
}

SlotDrop::SlotDrop(MainWindow& window, Sheet& sheet) : QObject(&window), sheet_(sheet) {
  for (int i = 0; i < kMusicSlots; ++i) {
    for (const char* base : {"Txt_file_name", "Btn_play_music"}) {
      QWidget* w = window.control(QStringLiteral("%1(%2)").arg(QLatin1String(base)).arg(i));
      if (!w) continue;
      w->setAcceptDrops(true);
      w->setProperty(kSlotProperty, i);
      w->installEventFilter(this);
    }
  }
}

int SlotDrop::drop(int first, const QMimeData& mime) {
  if (!mime.hasUrls()) return 0;
  const QStringList names = dropped_file_names(mime.urls(), sheet_.base_path());
  int slot = first;
  for (const QString& name : names) {
    if (slot >= kMusicSlots) break;
    sheet_.set_file_name(slot++, name);
  }
  return slot - first;
}

bool SlotDrop::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // Only local files are taken; a text box would otherwise insert dropped text.
      auto* e = static_cast<QDragMoveEvent*>(event);
      const QMimeData* mime = e->mimeData();
      const bool files = mime && mime->hasUrls() && !dropped_file_names(mime->urls(), sheet_.base_path()).isEmpty();
      if (files) {
        e->acceptProposedAction();
      } else {
        e->ignore();
      }
      return true;
    }
    case QEvent::DragLeave:
      return true;
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      const int slot = watched->property(kSlotProperty).toInt();
      if (e->mimeData() && drop(slot, *e->mimeData()) > 0)
        e->acceptProposedAction();
      else
        e->ignore();
      return true;
    }
    default:
      return QObject::eventFilter(watched, event);
  }
}
