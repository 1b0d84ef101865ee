#pragma once
// The sheet file commands of the file menu. folder is the program folder, where sheet
// files live; the typed name is taken relative to it.

#include <QString>

#include "app/dialogs.h"
#include "model/player_state.h"
#include "model/sheet.h"

// menu_load: asks for a name and loads that sheet file. True when the sheet was loaded.
bool file_load(Sheet& sheet, PlayerState& state, Dialogs& dialogs, const QString& folder);

// menu_save_overwrite (overwrite true): saves under state.p_str_file_name;
// menu_save (overwrite false): asks for a name, and asks before replacing a file.
// True when the file was written.
bool file_save(const Sheet& sheet, PlayerState& state, Dialogs& dialogs, const QString& folder,
               bool overwrite);

// The description of a failure as the messages show it between 「」: a short Japanese text
// for the common ones (not found, is a folder, no permission, name too long, disk full,
// read-only), the platform's own text, unchanged, for any other.
QString failure_description(const QString& platform_text);
