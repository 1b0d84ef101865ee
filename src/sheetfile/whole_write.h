#pragma once
// Writing a file as one step: the bytes go to a temporary file beside it, every write is
// checked to its last byte, the data is flushed to the disk, and only then does the
// temporary file take the file's name. A failure at any step removes the temporary file
// and leaves the file that was there as it was, byte for byte.
//
// (QSaveFile alone is not enough: its buffered writes are flushed in commit(), which does
// not look at that flush's result, so on a full disk it renames a cut-short file into
// place and reports success. The file is therefore opened unbuffered here.)

#include <QByteArray>
#include <QString>

namespace sheetfile {

// Writes bytes to path as one step. Returns the platform's description of the failure,
// empty on success.
QString write_whole_file(const QString& path, const QByteArray& bytes);

}  // namespace sheetfile
