/*
 * Turns the argument list into a CommandLine and answers the requests that need only text. One
 * table of options feeds the parser, the missing-value message and the help, so the three stay in
 * step. The arguments first lose Qt's own options, then go through the parser, and the outcome
 * lands in the CommandLine as values or as an error. A caller asks command_line_wants_text_only
 * about that result and, when it is true, lets run_text_only print and give the exit code.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include "app/device_choice.h"
#include "audio/output_devices.h"

namespace {

// Qt's own options, read by QGuiApplication and QApplication (one dash or two), with and
// without a value. They are the window's, and are passed over here.
const QStringList kQtOptionsWithValue = {
    QStringLiteral("platform"), QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
    QStringLiteral("plugin"), QStringLiteral("qwindowgeometry"), QStringLiteral("geometry"),
    QStringLiteral("qwindowicon"), QStringLiteral("icon"), QStringLiteral("qwindowtitle"),
    QStringLiteral("title"), QStringLiteral("session"), QStringLiteral("display"), QStringLiteral("name"),
    QStringLiteral("style"), QStringLiteral("stylesheet"), QStringLiteral("qmljsdebugger")};
// These take no value, so only the option itself is dropped and the argument after it is still
// looked at.
const QStringList kQtOptionsAlone = {QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                                     QStringLiteral("nograb"), QStringLiteral("dograb"),
                                     QStringLiteral("testability")};

// The arguments without Qt's own options.
QStringList without_qt_options(const QStringList& arguments) {
  QStringList kept;
  for (qsizetype k = 0; k < arguments.size(); ++k) {
    const QString& a = arguments[k];
    // The program's name at index 0 stays because the parser skips the first argument; plain words
    // and a bare "--" are the parser's business too.
    if (k == 0 || !a.startsWith(u'-') || a == QLatin1String("--")) {
      kept << a;
      continue;
    }
    // One dash or two lead to the same name: "-style=fusion" and "--style=fusion" both become
    // "style" once the part from "=" is cut off.
    QString name = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
    const bool joined = name.contains(u'=');
    name = name.section(u'=', 0, 0);
    if (kQtOptionsAlone.contains(name)) continue;
    if (kQtOptionsWithValue.contains(name)) {
      // "-style fusion" is two arguments, so the second is skipped as well; "-style=fusion" is
      // one, and skipping there would swallow an unrelated argument. With the value missing at the
      // end, the index just passes the end and the loop stops.
      if (!joined) ++k;  // its value
      continue;
    }
    kept << a;
  }
  return kept;
}

// Columns on a terminal: the wide (East Asian) characters take two.
qsizetype columns(const QString& text) {
  qsizetype n = 0;
  for (QChar c : text) n += c.unicode() >= 0x1100 ? 2 : 1;
  return n;
}

QString option_text(const QString& name) {
  return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

}  // namespace

const std::vector<CommandLineOption>& command_line_options() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid.
  static const std::vector<CommandLineOption> options = {
      {{QStringLiteral("h"), QStringLiteral("help")}, {}, QStringLiteral("この説明を表示して終了します。")},
      {{QStringLiteral("v"), QStringLiteral("version")}, {}, QStringLiteral("バージョンを表示して終了します。")},
      {{QStringLiteral("list-devices")}, {},
       QStringLiteral("出力デバイスを一行に一つ（名前、タブ、説明）表示して終了します。")},
      {{QStringLiteral("device")}, QStringLiteral("名前"),
       QStringLiteral("この実行の間だけ、この出力デバイスで再生します（--list-devices の名前か説明）。"
                      "設定メニューで選んだデバイスはそのまま残ります。")},
      {{QStringLiteral("prelisten-device")}, QStringLiteral("名前"),
       QStringLiteral("この実行の間だけ、この出力デバイスで試聴します（--list-devices の名前か説明）。"
                      "設定 → 試聴出力 で選んだデバイスはそのまま残ります。")},
      {{QStringLiteral("osc-port")}, QStringLiteral("番号"),
       QStringLiteral("この実行の間だけ、UDP のこの番号（1～65535）で OSC のリモート操作を受け付けます。"
                      "受け付けるアドレスと許可リストは設定のとおりで、設定は変わりません。")},
  };
  return options;
}

CommandLine parse_command_line(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
  std::vector<QCommandLineOption> options;
  for (const CommandLineOption& o : command_line_options()) {
    // An empty value name makes the option a plain switch for the parser; any other text makes it
    // demand a value.
    options.emplace_back(o.names, o.description, o.value_name);
    parser.addOption(options.back());
  }
  const auto is_set = [&](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
  CommandLine line;
  // parse() only reports failure, where process() would print and exit by itself, and it works
  // before an application object exists.
  if (!parser.parse(without_qt_options(arguments))) {
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
      line.error = QStringLiteral("未知のオプションです: ") + option_text(unknown.first());
    } else {
      // The one other failure: an option that takes a value was given none.
      for (const CommandLineOption& o : command_line_options())
        if (!o.value_name.isEmpty() && arguments.contains(option_text(o.names.last())))
          line.error = QStringLiteral("%1 には%2が要ります").arg(option_text(o.names.last()), o.value_name);
      if (line.error.isEmpty()) line.error = parser.errorText();
    }
    // After a failed parse the other fields keep their defaults, so no half-read option is acted
    // on.
    return line;
  }
  line.help = is_set("help");
  line.version = is_set("version");
  line.list_devices = is_set("list-devices");
  if (is_set("device")) line.device = parser.value(QStringLiteral("device"));
  if (is_set("prelisten-device")) line.prelisten_device = parser.value(QStringLiteral("prelisten-device"));
  if (is_set("osc-port")) {
    bool ok = false;
    const QString text = parser.value(QStringLiteral("osc-port"));
    const int port = text.toInt(&ok);
    // "abc" fails the conversion, while "70000" converts but lies outside the range; both set the
    // error and leave osc_port empty. Fields read earlier, such as device, stay filled, so error
    // has to be looked at first.
    if (!ok || port < 1 || port > 65535)
      line.error = QStringLiteral("--osc-port には 1 から 65535 までの番号が要ります（「%1」）").arg(text);
    else
      line.osc_port = port;
  }
  return line;
}

bool command_line_wants_text_only(const CommandLine& line) {
  return !line.error.isEmpty() || line.help || line.version || line.list_devices;
}

QString command_line_help() {
  QString text = QStringLiteral("使い方: mp3_kuravox [オプション]\n"
                                "MP3_Kuravox：ライブイベント用のキュー再生プレーヤー\n\nオプション:\n");
  QStringList heads;
  for (const CommandLineOption& o : command_line_options()) {
    QStringList names;
    for (const QString& n : o.names) names << option_text(n);
    QString head = names.join(QStringLiteral(", "));
    if (!o.value_name.isEmpty()) head += QStringLiteral(" <%1>").arg(o.value_name);
    heads << head;
  }
  // Padding is measured in terminal columns, not characters: "--prelisten-device <名前>" has 23
  // characters but takes 25 columns and is the widest head, so "-h, --help" with its 10 gets 25 +
  // 2 - 10 = 17 spaces.
  qsizetype width = 0;
  for (const QString& h : heads) width = qMax(width, columns(h));
  for (qsizetype k = 0; k < heads.size(); ++k)
    text += QStringLiteral("  ") + heads[k] + QString(width + 2 - columns(heads[k]), u' ') +
            command_line_options()[size_t(k)].description + u'\n';
  text += QStringLiteral("\nQt の表示のオプション（-platform 名前、-style 名前 など）も使えます。\n");
  return text;
}

// The order of the tests settles mixed requests: an error beats everything, then help, version and
// the device list.
int run_text_only(const CommandLine& line, OutputDevices* devices) {
  if (!line.error.isEmpty()) {
    QTextStream(stderr) << "mp3_kuravox: " << line.error << "\nmp3_kuravox --help で使い方を表示します\n";
    return 1;
  }
  if (line.help) {
    QTextStream(stdout) << command_line_help();
    return 0;
  }
  if (line.version) {
    QTextStream(stdout) << "MP3_Kuravox " << KURAVOX_VERSION << '\n';
    return 0;
  }
  // A null devices counts as an empty list.
  const std::vector<OutputDeviceInfo> list = devices ? devices->output_devices() : std::vector<OutputDeviceInfo>{};
  QTextStream(stdout) << device_list_text(list);
  // The notice goes to stderr so that stdout carries nothing but device lines; an empty list still
  // exits with 0.
  if (list.empty()) QTextStream(stderr) << "mp3_kuravox: no output devices can be listed\n";
  return 0;
}
