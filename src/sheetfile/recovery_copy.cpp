/*
 * Turns a sheet, its file name and a time into the bytes of a recovery copy, turns such bytes back
 * into values, and keeps them in one file. Reading runs in stages: the bytes are cut into an exact
 * number of CR LF lines, then each line is unquoted and checked, and the first failure ends the
 * parse with a description and no copy. A first line other than the UTF-8 form's sends the bytes
 * to the code page 932 parser. The file class moves bytes only and never looks into them.
 */
#include "sheetfile/recovery_copy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "sheetfile/cp932.h"
#include "sheetfile/sheet_format.h"
#include "sheetfile/whole_write.h"

namespace recovery {
namespace {

// Works byte by byte on UTF-8, which is sound because the bytes of a multi-byte character are all
// 0x80 or above and so never match a backslash, CR or LF. A double quote inside the text is not
// escaped: a"b becomes "a"b", and unescaped gets it back because it strips only the outermost
// pair.
QByteArray escaped(const QString& text) {
  QByteArray out;
  const QByteArray utf8 = text.toUtf8();
  out.reserve(utf8.size() + 2);
  out += '"';
  for (char c : utf8) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

// The text of one quoted line of the copy (without its CR LF); nothing when the line is not
// one quoted text or holds an escape that the writer does not make.
std::optional<QString> unescaped(QStringView line) {
  // The length test comes first because a line holding a single quote character would pass as both
  // start and end.
  if (line.size() < 2 || !line.startsWith(u'"') || !line.endsWith(u'"')) return std::nullopt;
  const QStringView inner = line.sliced(1, line.size() - 2);
  QString out;
  out.reserve(inner.size());
  for (qsizetype i = 0; i < inner.size(); ++i) {
    if (inner[i] != u'\\') {
      out += inner[i];
      continue;
    }
    // Steps onto the character after the backslash; a backslash that ends the inner text has none,
    // so the line is refused.
    if (++i == inner.size()) return std::nullopt;
    switch (inner[i].unicode()) {
      case u'\\': out += u'\\'; break;
      case u'r': out += u'\r'; break;
      case u'n': out += u'\n'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

Parsed damaged(QString why) { return {std::nullopt, std::move(why)}; }

// Cuts bytes into exactly `count` lines, each ending in CR LF; the lines without it.
std::optional<QList<QByteArrayView>> cut_lines(QByteArrayView bytes, int count, QString& error) {
  // The lines are views into bytes, not copies, so they hold only as long as the caller's buffer
  // does.
  QList<QByteArrayView> lines;
  lines.reserve(count);
  qsizetype from = 0;
  for (int k = 0; k < count; ++k) {
    const qsizetype lf = bytes.indexOf('\n', from);
    if (lf < 0) {
      error = from == bytes.size() ? QStringLiteral("cut short: %1 of %2 lines").arg(k).arg(count)
                                   : QStringLiteral("cut short in line %1").arg(k + 1);
      return std::nullopt;
    }
    // lf == from means a bare LF with nothing before it; testing that first keeps lf - 1 from
    // reaching into the previous line, or before the buffer on the first one.
    if (lf == from || bytes[lf - 1] != '\r') {
      error = QStringLiteral("line %1 does not end in CR LF").arg(k + 1);
      return std::nullopt;
    }
    lines << bytes.sliced(from, lf - 1 - from);
    from = lf + 1;
  }
  if (from != bytes.size()) {
    error = QStringLiteral("more than %1 lines").arg(count);
    return std::nullopt;
  }
  return lines;
}

// Takes an optional so that the result of unquoting can be passed straight in: a badly quoted line
// and an unreadable time both come out as nothing.
std::optional<QDateTime> time_of(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QDateTime time = QDateTime::fromString(*text, Qt::ISODateWithMs);
  if (!time.isValid()) return std::nullopt;
  return time;
}

// The earlier form: a code page 932 sheet file, then the quoted name and time.
Parsed parse_cp932(QByteArrayView bytes) {
  constexpr int kLines = sheetfile::kLines + 2;
  QString error;
  const auto lines = cut_lines(bytes, kLines, error);
  if (!lines) return damaged(error);
  const QByteArrayView sheet_bytes = bytes.first(lines->at(sheetfile::kLines).data() - bytes.data());
  sheetfile::Parsed sheet = sheetfile::parse(sheet_bytes);
  if (!sheet.error.isEmpty()) return damaged(sheet.error);
  const auto quoted = [](QByteArrayView line) -> std::optional<QString> {
    if (line.size() < 2 || !line.startsWith('"') || !line.endsWith('"')) return std::nullopt;
    const QByteArrayView inner = line.sliced(1, line.size() - 2);
    // This form has no escapes, so a quote inside the text is refused, unlike in unescaped.
    if (inner.contains('"')) return std::nullopt;
    return cp932::decode(inner);
  };
  Copy copy;
  copy.values = std::move(sheet.values);
  const std::optional<QString> name = quoted(lines->at(sheetfile::kLines));
  if (!name) return damaged(QStringLiteral("line 344 is not a quoted sheet name"));
  copy.sheet_name = *name;
  const std::optional<QDateTime> time = time_of(quoted(lines->at(sheetfile::kLines + 1)));
  if (!time) return damaged(QStringLiteral("line 345 is not a quoted time"));
  copy.time = *time;
  return {std::move(copy), {}};
}

}  // namespace

QByteArray compose(const Sheet& sheet, const QString& sheet_name, const QDateTime& time) {
  const auto& places = sheetfile::sheet_file_places();
  QByteArray bytes;
  bytes.reserve(8192);
  bytes += kFirstLine;
  bytes += "\r\n";
  const QStringList values = sheetfile::sheet_values(sheet);
  for (int k = 0; k < sheetfile::kLines; ++k) {
    // places and values run in the same order, so index k names the same value in both.
    bytes += places[k].field == SheetField::Mark ? values[k].toLatin1() : escaped(values[k]);
    bytes += "\r\n";
  }
  bytes += escaped(sheet_name) + "\r\n";
  // Converting to a fixed offset makes toString write it, as in +09:00; a local time would be
  // written without one and be read back by the reader's own time zone.
  bytes += escaped(time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs)) + "\r\n";
  return bytes;
}

Parsed parse(QByteArrayView bytes) {
  if (!bytes.startsWith(QByteArrayView(kFirstLine))) return parse_cp932(bytes);
  QString error;
  const auto lines = cut_lines(bytes, kCopyLines, error);
  if (!lines) return damaged(error);
  // The test that chose this form compares only the beginning, so a first line with extra
  // characters after it is caught here.
  if (lines->at(0) != QByteArrayView(kFirstLine)) return damaged(QStringLiteral("line 1 is not the copy's first line"));
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8.decode(bytes);
  if (utf8.hasError()) return damaged(QStringLiteral("bytes that are not UTF-8"));

  // The lines again, now as text; the checks above make every line end in CR LF.
  QList<QStringView> text_lines;
  text_lines.reserve(kCopyLines);
  // indexOf always finds an LF here, because cut_lines has made sure that the bytes end in one.
  for (qsizetype from = 0; from < text.size();) {
    const qsizetype lf = text.indexOf(u'\n', from);
    text_lines << QStringView(text).sliced(from, lf - 1 - from);
    from = lf + 1;
  }
  if (text_lines.size() != kCopyLines) return damaged(QStringLiteral("not %1 lines").arg(kCopyLines));

  const auto& places = sheetfile::sheet_file_places();
  Copy copy;
  copy.values.reserve(sheetfile::kLines);
  for (int k = 0; k < sheetfile::kLines; ++k) {
    const QStringView line = text_lines[k + 1];
    if (places[k].field == SheetField::Mark) {
      if (line != u"0" && line != u"1" && line != u"2")
        return damaged(QStringLiteral("line %1 is not a mark").arg(k + 2));
      copy.values << line.toString();
      continue;
    }
    std::optional<QString> value = unescaped(line);
    if (!value) return damaged(QStringLiteral("line %1 is not a quoted text").arg(k + 2));
    copy.values << std::move(*value);
  }
  const std::optional<QString> name = unescaped(text_lines[kCopyLines - 2]);
  if (!name) return damaged(QStringLiteral("line %1 is not a quoted sheet name").arg(kCopyLines - 1));
  copy.sheet_name = *name;
  const std::optional<QDateTime> time = time_of(unescaped(text_lines[kCopyLines - 1]));
  if (!time) return damaged(QStringLiteral("line %1 is not a quoted time").arg(kCopyLines));
  copy.time = *time;
  return {std::move(copy), {}};
}

RecoveryFile::RecoveryFile(QString path) : path_(std::move(path)) {}

// Nothing with an empty error means there is no copy; nothing with a text means there is one that
// could not be read.
std::optional<QByteArray> RecoveryFile::read(QString& error) {
  error.clear();
  if (path_.isEmpty()) return std::nullopt;
  QFile file(path_);
  if (!file.exists()) return std::nullopt;
  if (!file.open(QIODevice::ReadOnly)) {
    error = file.errorString();
    return std::nullopt;
  }
  QByteArray bytes = file.readAll();
  // readAll returns whatever it got before a failure, so the error state must be asked for, or a
  // partial copy would pass as whole.
  if (file.error() != QFileDevice::NoError) {
    error = file.errorString();
    return std::nullopt;
  }
  return bytes;
}

QString RecoveryFile::write(const QByteArray& bytes) {
  if (path_.isEmpty()) return QStringLiteral("there is no folder for the recovery copy");
  const QString folder = QFileInfo(path_).path();
  if (!QDir().mkpath(folder)) return QStringLiteral("cannot create the folder %1").arg(folder);
  return sheetfile::write_whole_file(path_, bytes);
}

void RecoveryFile::remove() {
  if (!path_.isEmpty()) QFile::remove(path_);
}

QString RecoveryFile::set_aside() {
  const QString aside = discarded_path();
  // QFile::rename does not overwrite an existing file, so an older discarded copy has to go first.
  if (QFile::exists(aside) && !QFile::remove(aside))
    return QStringLiteral("cannot replace %1").arg(aside);
  QFile file(path_);
  if (!file.rename(aside)) return file.errorString();
  return {};
}

}  // namespace recovery
