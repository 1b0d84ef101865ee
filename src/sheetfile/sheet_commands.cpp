#include "sheetfile/sheet_commands.h"

void file_load(Sheet&, PlayerState&, Dialogs&, const QString&) {}
void file_save(const Sheet&, PlayerState&, Dialogs&, const QString&, bool) {}
