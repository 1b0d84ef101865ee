#pragma once
// Where the program keeps files of its own per user, and which folder is the program
// folder: the one that holds the sheet files and that tries 2 and 5 look into.

#include <QString>
#include <QStringList>

class QTextStream;

// The per-user data folder (~/.local/share/MP3_Kuravox on Linux): the sheets and the music
// tries of a program whose own folder is not writable. It holds only the operator's files.
// Not created.
QString user_data_folder();

// The program's own files of this user (the recovery copies, the note that the sample was
// copied): $XDG_STATE_HOME/MP3_Kuravox, ~/.local/state/MP3_Kuravox when that is not set
// (or not an absolute path). Not created.
QString user_state_folder();

// Where an earlier version kept its one recovery copy, moved to the state folder at start.
QString old_recovery_copy_path();

// The name of the installed program's own data folder under share/ (the sample).
inline constexpr const char* kInstalledDataName = "mp3_kuravox";

// The folder of installed data next to an installed program (exe_dir/../share/mp3_kuravox),
// or empty when exe_dir does not look like an installed program's folder.
QString installed_data_folder(const QString& exe_dir);

struct ProgramFolder {
  QString path;           // the folder to use; empty when the per-user one cannot be made
  bool per_user = false;  // the per-user data folder stands in for exe_dir
};

// exe_dir itself when it is writable and not an installed program's folder (a build
// folder); else the per-user data folder, created here. An installed program uses the
// per-user folder even when its own folder happens to be writable (run by root, or from
// a DESTDIR), so that no sheet is ever saved among the system's programs.
ProgramFolder program_folder(const QString& exe_dir);

// Copies every file below from into to where it is missing there (the sample of an
// installed program); files already there stay as they are. One line per failure.
QStringList copy_missing(const QString& from, const QString& to);

// At start: decides the program folder, and for the per-user one says on err which folder
// is used and, at the first start only (no note "sample_copied" in state_folder yet), copies
// the installed sample into it where missing: sample files the operator deleted stay
// deleted. Returns the folder to hand to the Player (exe_dir when the per-user one cannot
// be made).
QString prepare_program_folder(const QString& exe_dir, QTextStream& err,
                               const QString& state_folder = user_state_folder());
