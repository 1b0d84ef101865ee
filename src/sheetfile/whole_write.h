#pragma once
// Writing a file as one step: the bytes go to a temporary file beside it
// (".<name>.kuravox-write-XXXXXX"), every write is checked to its last byte, the data is
// flushed to the disk, and only then does the temporary file take the file's name. A
// failure at any step removes the temporary file and leaves the file that was there as it
// was, byte for byte. The file keeps its permissions; a symbolic link is written through.
//
// (QSaveFile is not used: its buffered writes are flushed in commit(), which does not look
// at that flush's result, so on a full disk it renamed a cut-short file into place and
// reported success; and its temporary files cannot be told from the operator's files when
// a killed write leaves one behind.)

#include <QByteArray>
#include <QString>

namespace sheetfile {

// Writes bytes to path as one step. Returns the platform's description of the failure,
// empty on success.
QString write_whole_file(const QString& path, const QByteArray& bytes);

// Removes the temporary files that writes killed midway left in folder (not below it):
// only names write_whole_file makes, and only those untouched for a minute, so that a write
// of another running player is never disturbed. Returns how many it removed.
int remove_interrupted_writes(const QString& folder);

}  // namespace sheetfile
