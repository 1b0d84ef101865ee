#include <QApplication>
#include <QScreen>

#include "app/player.h"
#include "audio/mp3_engine.h"
#include "model/controls.h"
#include "model/sheet.h"
#include "ui/fonts.h"
#include "ui/main_window.h"
#include "ui/qt_dialogs.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The name of the per-user folders and of the settings; box titles use kAppTitle.
  QApplication::setApplicationName(QStringLiteral("MP3_Kuravox"));
  install_font_substitutes();
  install_japanese_translation();

  // Declared in the order they depend on one another, so they end in the reverse one:
  // the window first, the engine last.
  Mp3Engine engine;
  Sheet sheet;
  Controls controls;
  QtDialogs dialogs;
  Player player(engine, sheet, controls, dialogs, QCoreApplication::applicationDirPath());
  MainWindow window(player, sheet, controls);
  dialogs.set_parent(&window);

  // Centred on the screen at first show.
  if (const QScreen* screen = window.screen()) {
    const QRect area = screen->availableGeometry();
    window.move(area.center() - QPoint(window.width() / 2, window.height() / 2));
  }
  window.show();
  return app.exec();
}
