#include <QApplication>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QTextStream>

#include "app/command_line.h"
#include "app/device_choice.h"
#include "app/player.h"
#include "app/prelisten.h"
#include "app/recovery_keeper.h"
#include "app/recovery_slots.h"
#include "app/user_folders.h"
#include "audio/mp3_engine.h"
#include "model/controls.h"
#include "model/sheet.h"
#include "sheetfile/whole_write.h"
#include "ui/fonts.h"
#include "ui/device_menu.h"
#include "ui/main_window.h"
#include "ui/prelisten_window.h"
#include "ui/qt_dialogs.h"
#include "ui/remote_control.h"

int main(int argc, char** argv) {
  // --help, --version, --list-devices and arguments that cannot be used are answered
  // without a window, so without a display.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const CommandLine command_line = parse_command_line(arguments);
  if (command_line_wants_text_only(command_line)) {
    QCoreApplication text_app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("MP3_Kuravox"));
    if (!command_line.error.isEmpty() || command_line.help || command_line.version)
      return run_text_only(command_line, nullptr);
    Mp3Engine engine;  // only the device list needs the engine
    return run_text_only(command_line, &engine);
  }

  QApplication app(argc, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.kuravox.mp3_kuravox"));
  // The name of the per-user folders and of the settings; box titles use kAppTitle.
  QApplication::setApplicationName(QStringLiteral("MP3_Kuravox"));
  install_font_substitutes();
  install_japanese_translation();

  QTextStream err(stderr);
  // Before anything else: the sheets that players no longer running left with unsaved
  // changes (a crash, a close) are offered, the oldest first.
  RecoverySlots recovery_slots(user_state_folder());
  const QString slots_failure = recovery_slots.open(old_recovery_copy_path());
  if (!slots_failure.isEmpty()) terminal_line(QStringLiteral("no recovery copy can be kept (%1)").arg(slots_failure));
  std::optional<OfferedCopy> recovered;
  {
    QtDialogs start_dialogs;
    recovered = recovery_offer(recovery_slots.left_copies(), start_dialogs);
  }
  recovery::RecoveryStore& recovery_copy = recovery_slots.own(recovered ? recovered->store : -1);

  // Declared in the order they depend on one another, so they end in the reverse one:
  // the window first, the engine last.
  Mp3Engine engine;
  QSettings settings(QSettings::UserScope, QStringLiteral("MP3_Kuravox"));  // ~/.config/MP3_Kuravox.conf
  DeviceChoice devices(engine, settings);
  devices.apply_at_start(command_line.device, err);
  Sheet sheet;
  Controls controls;
  QtDialogs dialogs;
  const QString program_folder = prepare_program_folder(QCoreApplication::applicationDirPath(), err);
  // What saves killed midway left there (never a file of the operator's).
  sheetfile::remove_interrupted_writes(program_folder);
  Player player(engine, sheet, controls, dialogs, program_folder);
  // The pre-listen: an engine of its own, on its own device or on none.
  Mp3Engine prelisten_engine;
  prelisten_engine.set_strict_device(true);
  Prelisten prelisten({prelisten_engine, prelisten_engine, engine, [&] { return prelisten_engine.output_losses(); },
                       [&] { return engine.default_output_device(); }},
                      sheet, program_folder, settings);
  prelisten.apply_at_start(command_line.prelisten_device, err);
  MainWindow window(player, sheet, controls);
  QMenu* settings_menu = add_settings_menu(window.menuBar(), devices);
  // Learned keys and OSC run the same commands as the buttons (設定 → 操作キー…, リモート操作).
  RemoteControl remote(window, player, controls, settings, command_line.osc_port, err);
  install_prelisten(window, player, prelisten, settings_menu, &remote);  // 試聴 in the key table too
  // The two outputs together, then the remote control.
  settings_menu->addSeparator();
  remote.add_menu_items(settings_menu);
  dialogs.set_parent(&window);
  // From here on, after the start-up, every change to the sheet is kept in the recovery copy.
  SystemRecoveryClock recovery_clock;
  RecoveryKeeper recovery(player, sheet, recovery_copy, recovery_clock);
  // A copy that cannot be written is told in the title until a write succeeds again.
  const QString title = window.windowTitle();
  QObject::connect(&recovery, &RecoveryKeeper::failing_changed, &window, [&window, title](bool failing) {
    window.setWindowTitle(failing ? title + kRecoveryFailingNotice : title);
  });
  if (!recovery_slots.usable()) recovery.set_failing(true);
  if (recovered) recovery.restore(recovered->copy);

  // Centred on the screen at first show.
  if (const QScreen* screen = window.screen()) {
    const QRect area = screen->availableGeometry();
    window.move(area.center() - QPoint(window.width() / 2, window.height() / 2));
  }
  window.show();
  return app.exec();
}
