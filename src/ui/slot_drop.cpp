/*
 * Turns files dragged onto a slot's widgets into file names in the sheet. The constructor tags
 * each widget with its slot index and installs one event filter, which answers the drag and queues
 * the work of a drop for the event loop. That queued call drops files that do not decode, asks
 * before replacing names, and only then writes. One helper picks the files for the drag, the drop
 * and the write, so all three use the same test.
 */
#include "ui/slot_drop.h"

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>

#include <QFile>
#include <QTimer>

#include "app/player.h"
#include "audio/decodable.h"
#include "model/sheet.h"
#include "ui/main_window.h"
#include "ui/storable_notice.h"

namespace {
const char* const kSlotProperty = "kuravox_drop_slot";

struct DroppedFile {
  QString path;  // absolute
  QString name;  // as the slot gets it
};

QList<DroppedFile> dropped_files(const QList<QUrl>& urls, const QString& base) {
  // A relative base path is found from the current folder by the tries, as here.
  const QString base_dir = base.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(base).absoluteFilePath());
  QList<DroppedFile> names;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    const QFileInfo file(url.toLocalFile());
    if (!file.isFile()) continue;
    const QString path = QDir::cleanPath(file.absoluteFilePath());
    QString name = path;
    if (!base_dir.isEmpty()) {
      // With base /music, /music/live/a.mp3 becomes live/a.mp3, while /other/b.mp3 gives
      // ../other/b.mp3 and so keeps its full path. On Windows a file on another drive comes back
      // absolute.
      const QString relative = QDir(base_dir).relativeFilePath(path);
      if (!relative.startsWith(QLatin1String("../")) && relative != QLatin1String("..") &&
          !QDir::isAbsolutePath(relative))
        name = relative;
    }
    names << DroppedFile{path, QDir::toNativeSeparators(name)};
  }
  return names;
}

}  // namespace

QStringList dropped_file_names(const QList<QUrl>& urls, const QString& base) {
  QStringList names;
  for (const DroppedFile& f : dropped_files(urls, base)) names << f.name;
  return names;
}

QString replace_question(int filled) { return QStringLiteral("%1 件の曲を置き換えますか？").arg(filled); }

QString undecodable_message(const QStringList& file_names) {
  return QStringLiteral("再生できないファイルです：") + file_names.join(u'、');
}

SlotDrop::SlotDrop(MainWindow& window, Sheet& sheet, Player& player, StorableNotice& notice)
    : QObject(&window), sheet_(sheet), player_(player), notice_(notice) {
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
  return drop(first, mime.urls());
}

int SlotDrop::drop(int first, const QList<QUrl>& urls) {
  QStringList names;
  QStringList refused;
  for (const DroppedFile& f : dropped_files(urls, sheet_.base_path())) {
    // Opened by the absolute path, because the name may be relative to the base path rather than
    // to the current folder.
    if (audio::decodable(QFile::encodeName(f.path).constData()))
      names << f.name;
    else
      refused << QFileInfo(f.path).fileName();
  }
  // Cut after the refused files are out, so they use up no slot. The floor of 0 matters: mid()
  // with a negative length would return the whole list.
  names = names.mid(0, qMax(0, kMusicSlots - first));
  const QStringList refusal = refused.isEmpty() ? QStringList() : QStringList{undecodable_message(refused)};
  if (names.isEmpty()) {
    if (!refusal.isEmpty()) player_.tell(refusal.first());
    return 0;
  }
  int filled = 0;
  // Each slot about to be written that already has a name adds 1; the total is the number shown in
  // the question.
  for (int k = 0; k < names.size(); ++k) filled += !sheet_.slot(first + k).file_name.isEmpty();
  if (filled > 0 && !player_.ask(replace_question(filled))) return 0;
  for (int k = 0; k < names.size(); ++k) sheet_.set_file_name(first + k, names[k]);
  // One message for the moment: the files left out, then what no sheet file can store.
  notice_.tell_now(refusal);
  return int(names.size());
}

bool SlotDrop::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // Only local files are taken; a text box would otherwise insert dropped text.
      auto* e = static_cast<QDragMoveEvent*>(event);
      const QMimeData* mime = e->mimeData();
      const QList<DroppedFile> dropped =
          mime && mime->hasUrls() ? dropped_files(mime->urls(), sheet_.base_path()) : QList<DroppedFile>();
      if (!dropped.isEmpty()) {
        // The drop's check opens them: what they need (the FFmpeg module) loads meanwhile.
        if (event->type() == QEvent::DragEnter) {
          QStringList paths;
          for (const DroppedFile& f : dropped) paths << f.path;
          player_.warmup().prepare_files(paths);
        }
        e->acceptProposedAction();
      } else {
        e->ignore();
      }
      // Consumed either way, so the widget's own drag handling never sees the event.
      return true;
    }
    case QEvent::DragLeave:
      return true;
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      const int slot = watched->property(kSlotProperty).toInt();
      const QMimeData* mime = e->mimeData();
      if (!mime || !mime->hasUrls() || dropped_file_names(mime->urls(), sheet_.base_path()).isEmpty()) {
        e->ignore();
        return true;
      }
      // Taken now; the files are looked at, and a box may ask, once the drop has ended.
      e->acceptProposedAction();
      // The URLs are copied because the event's mime data may be gone when the timer fires. With
      // this as context, the call is dropped if the object is destroyed first.
      QTimer::singleShot(0, this, [this, slot, urls = mime->urls()] { drop(slot, urls); });
      return true;
    }
    default:
      return QObject::eventFilter(watched, event);
  }
}
