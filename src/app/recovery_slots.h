#pragma once
// One recovery copy per running player. Every player of the user keeps its copy in the
// state folder as recovery_copy-N and holds the lock recovery_copy-N.lock (QLockFile) for
// as long as it runs, so that no other player offers, overwrites or removes it. A lock
// whose process is gone is free: its copy is one that a killed player, or one closed with
// unsaved changes, left behind.

#include <QLockFile>
#include <QString>
#include <map>
#include <memory>
#include <vector>

#include "sheetfile/recovery_copy.h"

class RecoverySlots {
 public:
  explicit RecoverySlots(QString folder);
  ~RecoverySlots();

  // At start: makes the folder, moves a copy that an earlier version kept at old_copy
  // (only a file that reads as a copy, never a sheet of that name) into it, and takes the
  // lock of every copy that no running player holds. Temporary files that an interrupted
  // write left beside such a copy are removed, and those of any write older than a minute. Returns why the folder cannot be used,
  // empty when it can.
  QString open(const QString& old_copy = {});

  // The copies left behind, whose locks this player now holds.
  std::vector<recovery::RecoveryStore*> left_copies();

  // After the offer: the copy that was restored (an index into left_copies(), -1 for none)
  // becomes this player's own; else a new number is taken. The other left copies' locks
  // are let go, so that the next player to start offers them. The store of the own copy;
  // one whose every write fails when no lock can be had (usable() is then false).
  recovery::RecoveryStore& own(int restored);
  bool usable() const { return own_ != nullptr && own_->lock != nullptr; }

  QString folder() const { return folder_; }
  QString copy_path(int number) const;

 private:
  struct Slot {
    int number = 0;
    std::unique_ptr<QLockFile> lock;
    std::unique_ptr<recovery::RecoveryFile> file;
  };
  std::unique_ptr<QLockFile> try_lock(int number) const;
  void remove_temporary_files(int number) const;
  std::vector<int> numbers_in_folder() const;

  QString folder_;
  std::vector<std::unique_ptr<Slot>> left_;
  std::unique_ptr<Slot> own_;
  recovery::RecoveryFile nowhere_{QString()};
};
