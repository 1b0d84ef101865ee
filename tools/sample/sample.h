#pragma once
// The newcomer's sample: a few short tone tracks and a sheet file named "sample" that
// fills slots with them and two group rows, written into the program folder so that
// ファイル → 読み込み, "sample", Play works at once.

#include <QString>
#include <QStringList>

namespace sample {

// The sheet file's name in the program folder, as typed at the load prompt.
inline constexpr const char* kSheetName = "sample";
// The folder, inside the program folder, that holds the tracks.
inline constexpr const char* kMusicFolder = "sample_music";

struct Track {
  QString file_name;  // as written in the slot: relative to the program folder
  double frequency;
  double seconds;
  QString vol;
};

// The tracks of the sample, in slot order.
QList<Track> tracks();

// Writes into folder whatever of the sample is missing; files already there are left
// as they are (the operator may have saved over the sheet). seconds > 0 overrides every
// track's length (the tests use short ones). Returns one line per failure; empty when
// the whole sample is there.
QStringList write_missing(const QString& folder, double seconds = 0);

}  // namespace sample
