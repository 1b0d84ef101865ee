#pragma once
// The operator's setup on the command line: --list-devices, --device NAME,
// --prelisten-device NAME, --osc-port N, --help and --version. None of them changes how a sheet is played.
//
// Every option of the program is one row of command_line_options(); a new option is a new
// row there, a field in CommandLine, and a line in parse_command_line().

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class QCoreApplication;
class OutputDevices;

struct CommandLineOption {
  QStringList names;       // "h", "help": one letter for -h, longer for --help
  QString value_name;      // shown as <名前> in the help; empty for an option without a value
  QString description;     // Japanese, as the operator reads it
};
const std::vector<CommandLineOption>& command_line_options();

struct CommandLine {
  bool help = false;
  bool version = false;
  bool list_devices = false;
  std::optional<QString> device;  // --device NAME: for this run only, not remembered
  std::optional<QString> prelisten_device;  // --prelisten-device NAME: likewise, the pre-listen's
  std::optional<int> osc_port;    // --osc-port N: OSC on for this run on port N, not remembered
  QString error;                  // why the arguments cannot be used; empty when they can
};

// Parses the arguments (the program's name first), before any application object: Qt's
// own options for the window (-platform NAME, -style NAME and the like) are passed over,
// so that an option that neither knows is found with no display, before any window.
CommandLine parse_command_line(const QStringList& arguments);

// True when the arguments ask only for text (--help, --version, --list-devices) or cannot
// be used (an unknown option, a missing value): the program answers without a window and
// needs no display.
bool command_line_wants_text_only(const CommandLine& line);

// The Japanese help text of --help.
QString command_line_help();

// What main runs when command_line_wants_text_only: the help, the version, the devices,
// or the error on stderr ("mp3_kuravox: 未知のオプションです: --bogus"). Returns the exit
// code: 0, or 1 for arguments that cannot be used. devices is needed for --list-devices only.
int run_text_only(const CommandLine& line, OutputDevices* devices);
