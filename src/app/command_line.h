#pragma once
// The operator's setup on the command line: --list-devices, --device NAME,
// --prelisten-device NAME, --osc-port N, --help and --version. None of them changes how a
// sheet is played.

#include <QString>
#include <QStringList>
#include <optional>

class QCoreApplication;
class OutputDevices;

struct CommandLine {
  bool list_devices = false;
  std::optional<QString> device;  // --device NAME: for this run only, not remembered
  std::optional<QString> prelisten_device;  // --prelisten-device NAME: likewise, the pre-listen's
  std::optional<int> osc_port;    // --osc-port N: OSC on for this run on port N, not remembered
};

// True when the arguments ask only for text (--help, --version, --list-devices), so the
// program answers without a window and needs no display. Arguments it does not know
// (Qt's own, such as -platform) leave the decision to the full parse.
bool command_line_wants_text_only(const QStringList& arguments);

// Parses the arguments (the program's name first). --help and --version print and end
// the program as usual; an unknown option prints the error and ends it with 1.
CommandLine parse_command_line(const QStringList& arguments);

// --help, --version or --list-devices, with no window: what main runs when
// command_line_wants_text_only. Returns the exit code.
int run_text_only(const QCoreApplication& app, OutputDevices& devices);
