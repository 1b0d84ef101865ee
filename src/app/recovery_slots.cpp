#include "app/recovery_slots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <set>

#include "sheetfile/whole_write.h"

namespace {

const QString kPrefix = QStringLiteral("recovery_copy-");

// The number of a copy's file, lock, set-aside copy or temporary file; 0 for any other name.
int number_of(const QString& name) {
  static const QRegularExpression pattern(QStringLiteral("^recovery_copy-([1-9][0-9]{0,5})(\\..*)?$"));
  const QRegularExpressionMatch m = pattern.match(name);
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

}  // namespace

RecoverySlots::RecoverySlots(QString folder) : folder_(std::move(folder)) {}

RecoverySlots::~RecoverySlots() = default;

QString RecoverySlots::copy_path(int number) const {
  return folder_ + u'/' + kPrefix + QString::number(number);
}

std::unique_ptr<QLockFile> RecoverySlots::try_lock(int number) const {
  auto lock = std::make_unique<QLockFile>(copy_path(number) + QStringLiteral(".lock"));
  // A player may run for days: only a lock whose process is gone is stale.
  lock->setStaleLockTime(0);
  if (!lock->tryLock(0)) return nullptr;
  return lock;
}

void RecoverySlots::remove_temporary_files(int number) const {
  // sheetfile::write_whole_file's temporary files of this copy: no other player writes it.
  const QString base = QStringLiteral(".") + kPrefix + QString::number(number) + QStringLiteral(".kuravox-write-");
  for (const QFileInfo& info : QDir(folder_).entryInfoList(QDir::Files | QDir::Hidden)) {
    const QString name = info.fileName();
    if (name.size() == base.size() + 6 && name.startsWith(base)) QFile::remove(info.filePath());
  }
}

std::vector<int> RecoverySlots::numbers_in_folder() const {
  std::set<int> numbers;
  for (const QString& name : QDir(folder_).entryList(QDir::Files | QDir::Hidden))
    if (const int n = number_of(name)) numbers.insert(n);
  return {numbers.begin(), numbers.end()};
}

QString RecoverySlots::open(const QString& old_copy) {
  if (folder_.isEmpty()) return QStringLiteral("there is no state folder");
  if (!QDir().mkpath(folder_)) return QStringLiteral("cannot create the folder %1").arg(folder_);

  // An earlier version's single copy moves here under a number of its own.
  if (!old_copy.isEmpty() && QFileInfo(old_copy).isFile()) {
    QFile file(old_copy);
    if (file.open(QIODevice::ReadOnly) && recovery::parse(file.readAll()).copy) {
      file.close();
      int n = 1;
      while (QFileInfo::exists(copy_path(n)) || QFileInfo::exists(copy_path(n) + QStringLiteral(".lock"))) ++n;
      QFile::rename(old_copy, copy_path(n));
    }
  }

  sheetfile::remove_interrupted_writes(folder_);
  for (const int n : numbers_in_folder()) {
    std::unique_ptr<QLockFile> lock = try_lock(n);
    if (!lock) continue;  // a running player's
    remove_temporary_files(n);
    if (!QFileInfo(copy_path(n)).isFile()) continue;  // the lock goes with this scope
    auto slot = std::make_unique<Slot>();
    slot->number = n;
    slot->lock = std::move(lock);
    slot->file = std::make_unique<recovery::RecoveryFile>(copy_path(n));
    left_.push_back(std::move(slot));
  }
  return {};
}

std::vector<recovery::RecoveryStore*> RecoverySlots::left_copies() {
  std::vector<recovery::RecoveryStore*> stores;
  for (const auto& slot : left_) stores.push_back(slot->file.get());
  return stores;
}

recovery::RecoveryStore& RecoverySlots::own(int restored) {
  if (own_) return own_->file ? *own_->file : nowhere_;
  if (restored >= 0 && restored < int(left_.size())) own_ = std::move(left_[restored]);
  left_.clear();  // their locks go: the next player to start offers them
  if (!own_ && !folder_.isEmpty()) {
    for (int n = 1; n < 1000000; ++n) {
      if (QFileInfo::exists(copy_path(n))) continue;  // another player's, or one left behind
      std::unique_ptr<QLockFile> lock = try_lock(n);
      if (!lock) {
        if (QFileInfo::exists(copy_path(n) + QStringLiteral(".lock"))) continue;  // held
        break;  // the folder cannot be written
      }
      remove_temporary_files(n);
      own_ = std::make_unique<Slot>();
      own_->number = n;
      own_->lock = std::move(lock);
      own_->file = std::make_unique<recovery::RecoveryFile>(copy_path(n));
      break;
    }
  }
  if (!own_ || !own_->file) return nowhere_;
  return *own_->file;
}
