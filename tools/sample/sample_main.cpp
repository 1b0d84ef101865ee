// kuravox_sample FOLDER: writes the sample tracks and the sample sheet into FOLDER (the
// program folder), only what is missing.
#include <QCoreApplication>
#include <QTextStream>

#include "sample/sample.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    QTextStream(stderr) << "usage: kuravox_sample PROGRAM_FOLDER\n";
    return 2;
  }
  const QStringList failures = sample::write_missing(QString::fromLocal8Bit(argv[1]));
  for (const QString& line : failures) QTextStream(stderr) << "kuravox_sample: " << line << '\n';
  return failures.isEmpty() ? 0 : 1;
}
