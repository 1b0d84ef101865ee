// The operator's setup around the player: the output device chosen at start (command
// line, remembered setting, a device that is not there), the command line itself, and
// the program folder of a build and of an installed program.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <optional>

#include "app/command_line.h"
#include "app/device_choice.h"
#include "app/user_folders.h"
#include "support/fake_output_devices.h"

using Devices = std::vector<OutputDeviceInfo>;
using Names = std::vector<std::string>;
using OptionalText = std::optional<QString>;
// Table columns and QFETCH go through Qt's meta-type system, so the types that are not Qt's own
// are declared to it here. The declarations stand outside any namespace and before the first table
// that uses them.
Q_DECLARE_METATYPE(Devices)
Q_DECLARE_METATYPE(Names)
Q_DECLARE_METATYPE(OptionalText)

namespace {

// Each entry is the device name followed by its description. The tests index this list: [0] is the
// built-in output and [1] the USB one, so a change of order changes what they check.
const Devices kTwoSinks = {{"alsa_output.pci.analog-stereo", "Built-in Audio Analog Stereo"},
                           {"alsa_output.usb-Focusrite.analog-stereo", "Scarlett 2i2 USB"}};

// Makes the parent folders first, since QFile does not create them. A failed open and a short
// write both give false, so callers wrap the call in QVERIFY.
bool write_file(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file that is missing or cannot be opened reads as empty, the same as an empty file. Callers
// therefore compare with content that is not empty.
QByteArray read_file(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// Qt Test runs initTestCase first and then the other private slots. A slot with a partner ending
// in _data runs once for each row that partner adds.
class TstSetup : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();

  void device_at_start_data();
  void device_at_start();
  void menu_choice_is_kept_across_a_restart();
  void command_line_device_is_not_remembered();
  void device_list_text();

  void text_only_arguments_data();
  void text_only_arguments();
  void help_text();
  void device_argument();

  void program_folder_data();
  void program_folder();
  void installed_program_gets_the_sample_once();
  void copy_missing_keeps_the_operators_files();

 private:
  // A member rather than a local, so the folder outlives every test and is removed with the
  // object.
  QTemporaryDir home_;
};

// Has to succeed before anything else runs, because later tests delete user_data_folder()
// recursively. A failed check here makes Qt Test skip the rest, so the comparisons at the end keep
// those deletions away from the real user's files.
void TstSetup::initTestCase() {
  QVERIFY(home_.isValid());
  // The per-user folder of these tests lies in a folder of their own.
  qputenv("XDG_DATA_HOME", QFile::encodeName(home_.filePath(QStringLiteral("data"))));
  qputenv("XDG_STATE_HOME", QFile::encodeName(home_.filePath(QStringLiteral("state"))));
  // The application name is the last part of both per-user paths compared below, so it is set
  // before they are asked for.
  QCoreApplication::setApplicationName(QStringLiteral("MP3_Kuravox"));
  QCOMPARE(user_data_folder(), home_.filePath(QStringLiteral("data/MP3_Kuravox")));
  QCOMPARE(user_state_folder(), home_.filePath(QStringLiteral("state/MP3_Kuravox")));
}

// What the engine is handed at start, and what the terminal is told.
void TstSetup::device_at_start_data() {
  // "handed" is the whole sequence of names given to the engine, not just the last. Names{} means
  // the engine was never called, while Names{""} means one call with an empty name, which asks for
  // the default.
  QTest::addColumn<Devices>("devices");
  QTest::addColumn<QString>("remembered");
  QTest::addColumn<OptionalText>("command_line");
  QTest::addColumn<Names>("handed");
  QTest::addColumn<bool>("says_missing");

  QTest::newRow("nothing remembered: the default, untouched")
      << kTwoSinks << QString() << OptionalText() << Names{} << false;
  QTest::newRow("remembered and there") << kTwoSinks << QStringLiteral("alsa_output.usb-Focusrite.analog-stereo")
                                        << OptionalText() << Names{"alsa_output.usb-Focusrite.analog-stereo"} << false;
  // The list holds only the built-in output, so the remembered USB name is not found in it. The
  // name is handed over unchanged and one line is printed.
  QTest::newRow("remembered, unplugged: said, and still handed over")
      << Devices{kTwoSinks[0]} << QStringLiteral("alsa_output.usb-Focusrite.analog-stereo") << OptionalText()
      << Names{"alsa_output.usb-Focusrite.analog-stereo"} << true;
  // An empty list counts as the device not being there, so the outcome matches the unplugged case.
  QTest::newRow("remembered, nothing can be listed")
      << Devices{} << QStringLiteral("sink-a") << OptionalText() << Names{"sink-a"} << true;
  QTest::newRow("command line wins over the setting")
      << kTwoSinks << QStringLiteral("alsa_output.usb-Focusrite.analog-stereo")
      << OptionalText(QStringLiteral("alsa_output.pci.analog-stereo")) << Names{"alsa_output.pci.analog-stereo"}
      << false;
  // The text matches the second entry's description, and what reaches the engine is that entry's
  // name, not the text typed.
  QTest::newRow("command line by description") << kTwoSinks << QString()
                                               << OptionalText(QStringLiteral("Scarlett 2i2 USB"))
                                               << Names{"alsa_output.usb-Focusrite.analog-stereo"} << false;
  QTest::newRow("command line names a missing device")
      << kTwoSinks << QString() << OptionalText(QStringLiteral("hdmi-sink")) << Names{"hdmi-sink"} << true;
  // OptionalText(QString()) holds a value that happens to be empty, unlike OptionalText(), which
  // holds none. That difference lets the command line override a remembered device with the
  // default.
  QTest::newRow("command line names the default over a remembered device")
      << kTwoSinks << QStringLiteral("alsa_output.pci.analog-stereo") << OptionalText(QString()) << Names{""}
      << false;
}

void TstSetup::device_at_start() {
  QFETCH(Devices, devices);
  QFETCH(QString, remembered);
  QFETCH(OptionalText, command_line);
  QFETCH(Names, handed);
  QFETCH(bool, says_missing);

  QTemporaryDir dir;
  QSettings settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
  // With nothing remembered the key is left out altogether, as on a first start, rather than
  // stored as an empty text.
  if (!remembered.isEmpty()) settings.setValue(QLatin1String(DeviceChoice::kSettingsKey), remembered);
  FakeOutputDevices engine;
  engine.list = devices;
  DeviceChoice choice(engine, settings);
  QString said;
  QTextStream err(&said);
  choice.apply_at_start(command_line, err);

  // Comparing the full call list also catches a repeated call or an unwanted first call with the
  // default.
  QCOMPARE(engine.set_calls, handed);
  QCOMPARE(said.count(u'\n'), says_missing ? 1 : 0);
  // front() needs a name in the list; each row that expects a message also expects one handed
  // name.
  if (says_missing) QVERIFY2(said.contains(QString::fromStdString(handed.front())), qPrintable(said));
  // The start never changes what is remembered.
  QCOMPARE(settings.value(QLatin1String(DeviceChoice::kSettingsKey)).toString(), remembered);
}

void TstSetup::menu_choice_is_kept_across_a_restart() {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("settings.ini"));
  {
    // The inner block plays the first run of the program. Its settings object is destroyed at the
    // closing brace, which writes pending changes to the file before the second run opens it.
    QSettings settings(path, QSettings::IniFormat);
    FakeOutputDevices engine;
    engine.list = kTwoSinks;
    DeviceChoice choice(engine, settings);
    QString said;
    QTextStream err(&said);
    choice.apply_at_start(std::nullopt, err);
    choice.choose(kTwoSinks[1].name);
    // Exactly one call: the start made none because nothing was remembered, and choose() made this
    // one.
    QCOMPARE(engine.set_calls, Names{kTwoSinks[1].name});
  }
  // The next start: a new engine and settings read from the file.
  QSettings settings(path, QSettings::IniFormat);
  FakeOutputDevices engine;
  engine.list = kTwoSinks;
  DeviceChoice choice(engine, settings);
  QString said;
  QTextStream err(&said);
  choice.apply_at_start(std::nullopt, err);
  // This engine is new and nobody has called choose() on this DeviceChoice yet, so the name can
  // only have come from the saved setting.
  QCOMPARE(engine.set_calls, Names{kTwoSinks[1].name});
  QVERIFY(said.isEmpty());

  // Back to the default: remembered as such.
  choice.choose({});
  // Opened while the earlier settings object is still alive; QSettings objects on the same file
  // within one process see each other's changes at once. A removed key and an empty value both
  // pass the comparison.
  QSettings again(path, QSettings::IniFormat);
  QCOMPARE(again.value(QLatin1String(DeviceChoice::kSettingsKey)).toString(), QString());
}

void TstSetup::command_line_device_is_not_remembered() {
  QTemporaryDir dir;
  QSettings settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
  // The remembered device and the one on the command line differ, so a start that wrote its choice
  // back would show in the last comparison.
  settings.setValue(QLatin1String(DeviceChoice::kSettingsKey), QString::fromStdString(kTwoSinks[0].name));
  FakeOutputDevices engine;
  engine.list = kTwoSinks;
  DeviceChoice choice(engine, settings);
  QString said;
  QTextStream err(&said);
  choice.apply_at_start(QString::fromStdString(kTwoSinks[1].name), err);
  QCOMPARE(engine.chosen, kTwoSinks[1].name);
  QCOMPARE(settings.value(QLatin1String(DeviceChoice::kSettingsKey)).toString(),
           QString::fromStdString(kTwoSinks[0].name));
}

void TstSetup::device_list_text() {
  // The leading :: is needed, since inside the class the plain name means this test slot. Each
  // device gives one line: name, tab, description.
  QCOMPARE(::device_list_text(kTwoSinks),
           QStringLiteral("alsa_output.pci.analog-stereo\tBuilt-in Audio Analog Stereo\n"
                          "alsa_output.usb-Focusrite.analog-stereo\tScarlett 2i2 USB\n"));
  // No devices give an empty text, without a heading or a message.
  QCOMPARE(::device_list_text({}), QString());
}

// "text_only" is also true for a wrong command line: the error is text for the terminal, so no
// window is wanted. Rows without an error expect an empty one.
void TstSetup::text_only_arguments_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<bool>("text_only");
  QTest::addColumn<QString>("error");
  QTest::newRow("no arguments") << QStringList{} << false << QString();
  QTest::newRow("--help") << QStringList{"--help"} << true << QString();
  QTest::newRow("-h") << QStringList{"-h"} << true << QString();
  QTest::newRow("--version") << QStringList{"--version"} << true << QString();
  QTest::newRow("--list-devices") << QStringList{"--list-devices"} << true << QString();
  QTest::newRow("--device") << QStringList{"--device", "sink-a"} << false << QString();
  // The word after --device is taken as its value whatever it looks like, so this asks for no
  // help.
  QTest::newRow("a device named --help") << QStringList{"--device", "--help"} << false << QString();
  // Qt's own options are the window's to read.
  QTest::newRow("-platform") << QStringList{"-platform", "offscreen"} << false << QString();
  QTest::newRow("--platform=") << QStringList{"--platform=offscreen", "-reverse"} << false << QString();
  QTest::newRow("-style and --device") << QStringList{"-style", "fusion", "--device", "a"} << false << QString();
  // Found before any window, so with no display.
  QTest::newRow("--bogus") << QStringList{"--bogus"} << true << QStringLiteral("未知のオプションです: --bogus");
  // The parser has to know that -platform takes a value: "xcb" is skipped with it, and the error
  // names only -x.
  QTest::newRow("-x after Qt's") << QStringList{"-platform", "xcb", "-x"} << true << QStringLiteral("未知のオプションです: -x");
  // Qt's own command line parser offers this option along with --help; here it is refused like any
  // unknown one.
  QTest::newRow("--help-all") << QStringList{"--help-all"} << true << QStringLiteral("未知のオプションです: --help-all");
  QTest::newRow("--device without its name") << QStringList{"--device"} << true << QStringLiteral("--device には名前が要ります");
}

void TstSetup::text_only_arguments() {
  QFETCH(QStringList, arguments);
  QFETCH(bool, text_only);
  QFETCH(QString, error);
  // The parser expects the program name first, as in argv, while the rows list only what follows
  // it.
  arguments.prepend(QStringLiteral("mp3_kuravox"));
  const CommandLine line = parse_command_line(arguments);
  QCOMPARE(command_line_wants_text_only(line), text_only);
  QCOMPARE(line.error, error);
}

// The help is Japanese and names every option, each once.
void TstSetup::help_text() {
  const QString help = command_line_help();
  QVERIFY2(help.startsWith(QStringLiteral("使い方: mp3_kuravox [オプション]")), qPrintable(help));
  // The line break and two spaces in front tie each match to the start of an entry, and the
  // trailing space to the end of its option text. A mention of the option elsewhere in the help is
  // thus not counted.
  for (const char* option : {"-h, --help ", "-v, --version ", "--list-devices ", "--device <名前> "})
    QCOMPARE(help.count(QStringLiteral("\n  ") + QString::fromUtf8(option)), 1);
  // Descriptions are taken from the option table itself, so a newly added option is checked here
  // without changing the test.
  for (const CommandLineOption& o : command_line_options()) QVERIFY(help.contains(o.description));
  // "Displays" and "Usage" are words from the English help that Qt's parser builds by itself;
  // neither may show through.
  QVERIFY(!help.contains(QStringLiteral("Displays")));
  QVERIFY(!help.contains(QStringLiteral("Usage")));
}

void TstSetup::device_argument() {
  // Without --device the optional stays empty, which is how "not given" is told apart from a
  // device given as empty text.
  const CommandLine none = parse_command_line({QStringLiteral("mp3_kuravox")});
  QVERIFY(!none.device.has_value());
  QVERIFY(!none.list_devices);
  const CommandLine named = parse_command_line({"mp3_kuravox", "--device", "Scarlett 2i2 USB"});
  QCOMPARE(named.device, OptionalText(QStringLiteral("Scarlett 2i2 USB")));
  // The joined form with "=" gives the same result as two separate words, and the colon in the
  // value is kept.
  const CommandLine joined = parse_command_line({"mp3_kuravox", "--device=hw:1"});
  QCOMPARE(joined.device, OptionalText(QStringLiteral("hw:1")));
  QVERIFY(parse_command_line({"mp3_kuravox", "--list-devices"}).list_devices);
  const CommandLine with_qt = parse_command_line({"mp3_kuravox", "-platform", "offscreen", "--device", "x"});
  QCOMPARE(with_qt.device, OptionalText(QStringLiteral("x")));
}

// exe_dir as laid out: "build" a writable folder of its own, "installed" bin/ beside
// share/mp3_kuravox (writable all the same, as for root or a DESTDIR).
void TstSetup::program_folder_data() {
  QTest::addColumn<QString>("layout");
  QTest::addColumn<bool>("per_user");
  QTest::newRow("build folder") << QStringLiteral("build") << false;
  QTest::newRow("installed program") << QStringLiteral("installed") << true;
  QTest::newRow("no such folder") << QStringLiteral("missing") << true;
}

void TstSetup::program_folder() {
  QFETCH(QString, layout);
  QFETCH(bool, per_user);
  QTemporaryDir root;
  // Only a path so far; the folder is made further down, except for the "missing" layout.
  QString exe_dir = root.filePath(QStringLiteral("build/src"));
  if (layout == QLatin1String("installed")) {
    exe_dir = root.filePath(QStringLiteral("usr/bin"));
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("usr/share/mp3_kuravox"))));
  }
  if (layout != QLatin1String("missing")) QVERIFY(QDir().mkpath(exe_dir));
  // Removed first so that the isDir() check at the end proves that program_folder() made the
  // folder, not an earlier row or test.
  QDir(user_data_folder()).removeRecursively();

  const ProgramFolder folder = ::program_folder(exe_dir);
  QCOMPARE(folder.per_user, per_user);
  QCOMPARE(folder.path, per_user ? user_data_folder() : exe_dir);
  QCOMPARE(QFileInfo(folder.path).isDir(), true);  // the per-user folder is made
}

void TstSetup::installed_program_gets_the_sample_once() {
  QTemporaryDir root;
  const QString exe_dir = root.filePath(QStringLiteral("usr/bin"));
  const QString sample = root.filePath(QStringLiteral("usr/share/mp3_kuravox/sample"));
  QVERIFY(QDir().mkpath(exe_dir));
  // The installed folder "sample" holds a file that is also called "sample", so the path ends in
  // the name twice. In the user's folder the file lies directly at the top.
  QVERIFY(write_file(sample + QStringLiteral("/sample"), "sheet"));
  QVERIFY(write_file(sample + QStringLiteral("/sample_music/01_ド_262Hz.mp3"), "tone"));
  // QFile::copy carries permissions over, so a plain copy of this read-only file would be
  // read-only too. The isWritable() check below depends on this line.
  QVERIFY(QFile::setPermissions(sample + QStringLiteral("/sample"), QFile::ReadOwner | QFile::ReadOther));
  QDir(user_data_folder()).removeRecursively();

  QString said;
  QTextStream err(&said);
  QCOMPARE(prepare_program_folder(exe_dir, err), user_data_folder());
  QCOMPARE(said.count(u'\n'), 1);
  QVERIFY2(said.contains(user_data_folder()), qPrintable(said));
  QCOMPARE(read_file(user_data_folder() + QStringLiteral("/sample")), QByteArray("sheet"));
  QCOMPARE(read_file(user_data_folder() + QStringLiteral("/sample_music/01_ド_262Hz.mp3")), QByteArray("tone"));
  // The operator may save over the copied sheet.
  QVERIFY(QFileInfo(user_data_folder() + QStringLiteral("/sample")).isWritable());
  // What the operator deleted stays deleted: the sample is copied at the first start only.
  QVERIFY(QFile::remove(user_data_folder() + QStringLiteral("/sample_music/01_ド_262Hz.mp3")));
  // err keeps appending to the same string, so it is emptied before the lines of the second start
  // are counted.
  said.clear();
  QCOMPARE(prepare_program_folder(exe_dir, err), user_data_folder());
  QCOMPARE(said.count(u'\n'), 1);
  QVERIFY(!QFileInfo::exists(user_data_folder() + QStringLiteral("/sample_music/01_ド_262Hz.mp3")));
  // The mark that the sample was copied lies in the state folder and not among the operator's
  // files. The deleted music file alone therefore does not trigger a new copy.
  QVERIFY(QFileInfo::exists(user_state_folder() + QStringLiteral("/sample_copied")));
  QVERIFY(!QFileInfo::exists(user_data_folder() + QStringLiteral("/sample_copied")));

  // A build folder says nothing and copies nothing.
  said.clear();
  const QString build = root.filePath(QStringLiteral("build/src"));
  QVERIFY(QDir().mkpath(build));
  // A writable folder without share/mp3_kuravox beside it is used as it is: the path comes back
  // unchanged.
  QCOMPARE(prepare_program_folder(build, err), build);
  QVERIFY(said.isEmpty());
  QVERIFY(!QFileInfo::exists(build + QStringLiteral("/sample")));
}

void TstSetup::copy_missing_keeps_the_operators_files() {
  // "sample" and a.mp3 exist on both sides with different bytes, while b.mp3 exists only in the
  // source. The bytes read back show for each file whether it was kept or copied.
  QTemporaryDir from;
  QTemporaryDir to;
  QVERIFY(write_file(from.filePath(QStringLiteral("sample")), "installed sheet"));
  QVERIFY(write_file(from.filePath(QStringLiteral("sample_music/a.mp3")), "a"));
  QVERIFY(write_file(from.filePath(QStringLiteral("sample_music/b.mp3")), "b"));
  QVERIFY(write_file(to.filePath(QStringLiteral("sample")), "my own sheet"));
  QVERIFY(write_file(to.filePath(QStringLiteral("sample_music/a.mp3")), "my a"));

  // The returned list is empty although two files were left alone, so files that already exist are
  // not reported in it.
  QCOMPARE(copy_missing(from.path(), to.path()), QStringList());
  QCOMPARE(read_file(to.filePath(QStringLiteral("sample"))), QByteArray("my own sheet"));
  QCOMPARE(read_file(to.filePath(QStringLiteral("sample_music/a.mp3"))), QByteArray("my a"));
  QCOMPARE(read_file(to.filePath(QStringLiteral("sample_music/b.mp3"))), QByteArray("b"));
}

// Runs the tests under a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(TstSetup)
#include "tst_setup.moc"
