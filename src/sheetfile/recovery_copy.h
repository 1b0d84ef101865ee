#pragma once
// The recovery copy: the whole sheet, written while it holds changes that no load or save
// has caught up with, so that a crash or a close loses nothing typed.
//
// It is the program's own file, so it keeps every character, also those a sheet file
// (code page 932) cannot store. Its format, UTF-8, every line ending in CR LF:
//   line 1         "MP3_Kuravox recovery copy, UTF-8"
//   lines 2..344   the sheet's 343 values in the order of a sheet file: a mark as its
//                  digit, a text between double quotes, with \ written as \\, CR as \r and
//                  LF as \n, so that every text stays on its line
//   line 345       the name of the sheet file it came from (p_str_file_name), quoted the
//                  same way; "" for a sheet never loaded or saved
//   line 346       when it was written, quoted, ISO 8601 with the offset from UTC
// A copy that lacks a line or its last line end, holds bytes that are not UTF-8, a mark
// that is not 0, 1 or 2, or a text line that is not one quoted text, is damaged.
//
// A copy in the earlier form (a code page 932 sheet file followed by the name and the
// time, 345 lines) is still read.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

#include "model/sheet.h"

namespace recovery {

inline constexpr int kCopyLines = 346;
inline constexpr char kFirstLine[] = "\"MP3_Kuravox recovery copy, UTF-8\"";

struct Copy {
  QStringList values;  // the sheet's 343 values in file order, for sheetfile::apply
  QString sheet_name;  // p_str_file_name when the copy was written
  QDateTime time;
};

// The copy's bytes; every sheet can be written.
QByteArray compose(const Sheet& sheet, const QString& sheet_name, const QDateTime& time);

struct Parsed {
  std::optional<Copy> copy;  // set on success
  QString error;             // why the copy is damaged; empty on success
};
Parsed parse(QByteArrayView bytes);

// Where a copy is kept. The program uses RecoveryFile; tests may keep copies in memory.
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

// The copy as one file, whose folder is created at the first write. Every write is
// checked to its end (sheetfile::write_whole_file). With an empty path there is never a
// copy, and every write fails.
class RecoveryFile final : public RecoveryStore {
 public:
  explicit RecoveryFile(QString path);
  std::optional<QByteArray> read(QString& error) override;
  QString write(const QByteArray& bytes) override;
  void remove() override;
  QString set_aside() override;
  QString where() const override { return path_; }

  QString discarded_path() const { return path_ + QStringLiteral(".discarded"); }

 private:
  QString path_;
};

}  // namespace recovery
