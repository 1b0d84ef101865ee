#include "app/user_folders.h"

#include <QStandardPaths>

QString user_data_folder() {
  // The application name is set to MP3_Kuravox in main(), so this is the folder of that name.
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}
