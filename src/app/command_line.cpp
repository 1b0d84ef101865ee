#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>
#include <cstdlib>

#include "app/device_choice.h"
#include "audio/output_devices.h"

namespace {

struct Parser {
  QCommandLineParser parser;
  QCommandLineOption help;
  QCommandLineOption version;
  QCommandLineOption list{QStringLiteral("list-devices"),
                          QStringLiteral("Print the output devices (name, tab, description) and exit.")};
  QCommandLineOption device{QStringLiteral("device"),
                            QStringLiteral("Play on this output device for this run only (a name or a "
                                           "description from --list-devices; the menu's choice stays)."),
                            QStringLiteral("NAME")};
  QCommandLineOption prelisten_device{
      QStringLiteral("prelisten-device"),
      QStringLiteral("Pre-listen on this output device for this run only (a name or a description from "
                     "--list-devices; the menu's choice stays)."),
      QStringLiteral("NAME")};
  QCommandLineOption osc_port{QStringLiteral("osc-port"),
                              QStringLiteral("Take OSC remote control for this run only, on UDP port N (1-65535), "
                                             "with the remembered listening address and allow list (the "
                                             "settings stay)."),
                              QStringLiteral("N")};
  Parser() : help(parser.addHelpOption()), version(parser.addVersionOption()) {
    parser.setApplicationDescription(QStringLiteral("MP3_Kuravox, a cue player for live events."));
    parser.addOption(list);
    parser.addOption(device);
    parser.addOption(prelisten_device);
    parser.addOption(osc_port);
  }
};

void set_version() { QCoreApplication::setApplicationVersion(QStringLiteral(KURAVOX_VERSION)); }

}  // namespace

bool command_line_wants_text_only(const QStringList& arguments) {
  Parser p;
  if (!p.parser.parse(arguments)) return false;
  return p.parser.isSet(p.help) || p.parser.isSet(p.version) || p.parser.isSet(p.list);
}

CommandLine parse_command_line(const QStringList& arguments) {
  set_version();
  Parser p;
  p.parser.process(arguments);
  CommandLine line;
  line.list_devices = p.parser.isSet(p.list);
  if (p.parser.isSet(p.device)) line.device = p.parser.value(p.device);
  if (p.parser.isSet(p.prelisten_device)) line.prelisten_device = p.parser.value(p.prelisten_device);
  if (p.parser.isSet(p.osc_port)) {
    bool ok = false;
    const int port = p.parser.value(p.osc_port).toInt(&ok);
    if (!ok || port < 1 || port > 65535) {
      QTextStream(stderr) << "mp3_kuravox: --osc-port needs a port number from 1 to 65535, not \""
                          << p.parser.value(p.osc_port) << "\"\n";
      std::exit(1);
    }
    line.osc_port = port;
  }
  return line;
}

int run_text_only(const QCoreApplication& app, OutputDevices& devices) {
  const CommandLine line = parse_command_line(app.arguments());  // --help and --version end here
  if (!line.list_devices) return 0;
  const std::vector<OutputDeviceInfo> list = devices.output_devices();
  QTextStream(stdout) << device_list_text(list);
  if (list.empty()) QTextStream(stderr) << "mp3_kuravox: no output devices can be listed\n";
  return 0;
}
