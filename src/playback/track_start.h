#pragma once
// Opening and starting a track: the six-path search, the preparation (message on failure,
// title, slot volume, list position label) and the two ways of starting.

#include <QStringList>
#include <cstdint>

class Mp3Library;
class QString;
class Sheet;
struct PlayerContext;

// Tries the slot's file name as typed, in the program folder and in the base path, each
// without and then with ".mp3". 0: a file was opened; 1: none was. An index that names no
// slot (-1, or outside 0..75) opens nothing and does not call the library.
int16_t music_open(PlayerContext& ctx, int index);
// The six paths those tries open, in order; none for an index that names no slot.
QStringList music_paths(const Sheet& sheet, const QString& program_folder, int index);
// The same six tries on any library (a pre-listen's own engine), for the sheet's slot.
int16_t music_open(Mp3Library& library, const Sheet& sheet, const QString& program_folder, int index);

// Prepares slot index (the current slot, or the index a list entry asked for). Nothing for
// -1. A failed open switches Timer1 off, shows the message, then runs Stop; an index beyond
// the sheet first lets the library's file go, as every failed open does, so the play that
// follows plays nothing. Returns true when the open failed.
bool music_prepare(PlayerContext& ctx, int index);

// Prepares the current slot and plays it from its start (fade_in 1: the library's own
// fade-in). Timer1 and Timer2 are switched on, except after a failed open.
void play_start(PlayerContext& ctx, int fade_in = 0);

// play_start for the slot a group list entry names (the 1-based number from
// list_item_get): it becomes the current slot, or -1 when it names no slot; an entry
// outside 1..76 counts as a failed open.
void play_start_entry(PlayerContext& ctx, int entry);
