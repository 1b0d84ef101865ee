#pragma once
// The recovery copy: the whole sheet, written while it holds changes that no load or save
// has caught up with, so that a crash or a close loses nothing typed.
//
// Its format is a sheet file followed by two lines that the sheet reader never reads:
//   lines 1..343  the sheet, exactly as 上書き保存 writes it (code page 932, CR LF)
//   line 344      the name of the sheet file it came from (p_str_file_name), quoted;
//                 "" for a sheet never loaded or saved
//   line 345      when it was written, quoted, ISO 8601 with the offset from UTC
// Every line ends in CR LF. A copy that lacks a line, its last line end, or holds bytes
// that are not code page 932, is damaged.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <optional>

#include "model/sheet.h"

namespace recovery {

inline constexpr int kCopyLines = 345;

struct Copy {
  QByteArray sheet_bytes;  // lines 1..343: a sheet file, loadable by sheetfile::load
  QString sheet_name;      // p_str_file_name when the copy was written
  QDateTime time;
};

struct Composed {
  QByteArray bytes;  // empty on failure
  QString error;     // why the sheet cannot be written as a sheet file; empty on success
};
// A name that code page 932 cannot carry is written as "" (the copy then restores as a new
// sheet); the sheet itself must be writable as a sheet file.
Composed compose(const Sheet& sheet, const QString& sheet_name, const QDateTime& time);

struct Parsed {
  std::optional<Copy> copy;  // set on success
  QString error;             // why the copy is damaged; empty on success
};
Parsed parse(QByteArrayView bytes);

// Where copies are kept. The program uses RecoveryFolder; tests may keep them in memory.
class RecoveryStore {
 public:
  virtual ~RecoveryStore() = default;
  // The copy's bytes; nothing when there is no copy, or when it cannot be read (then
  // error says why).
  virtual std::optional<QByteArray> read(QString& error) = 0;
  // Replaces the copy as one step: the old copy stays whole until the new one is.
  // Returns the failure's description, empty on success.
  virtual QString write(const QByteArray& bytes) = 0;
  // Deletes the copy, if there is one.
  virtual void remove() = 0;
  // Keeps the copy aside as <name>.discarded, replacing an older one, so that it is no
  // longer offered. Returns the failure's description, empty on success.
  virtual QString set_aside() = 0;
  // Where the copy lives, for the terminal.
  virtual QString where() const = 0;
};

// The copy as the file "recovery_copy" in a folder (the per-user data folder), which is
// created at the first write. Writes go through QSaveFile. With no folder (an empty path)
// there is never a copy, and every write fails.
class RecoveryFolder final : public RecoveryStore {
 public:
  explicit RecoveryFolder(QString folder);
  std::optional<QByteArray> read(QString& error) override;
  QString write(const QByteArray& bytes) override;
  void remove() override;
  QString set_aside() override;
  QString where() const override { return path_; }

  QString discarded_path() const { return path_ + QStringLiteral(".discarded"); }

 private:
  QString folder_;
  QString path_;
};

}  // namespace recovery
