#pragma once
// Where the program keeps files of its own per user.

#include <QString>

// The per-user data folder (~/.local/share/MP3_Kuravox on Linux): the sheets and the music
// tries of a program whose own folder is not writable, and the recovery copy. Not created.
QString user_data_folder();
