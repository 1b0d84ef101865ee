// The FFmpeg decoder as a module: nothing of FFmpeg is loaded until a file needs it, the
// module is found where the program is (the build tree, the installed layout) and nowhere
// else, a missing or foreign module costs only FFmpeg's formats (with one terminal line),
// and the sheet's files load it ahead of their GO.
//
// Run as "tst_audio_module open FILE...", the program opens each file with the decoders as
// the engine does and prints what it got and whether libavcodec is mapped: the tests run a
// copy of it outside the build tree, with a module of their choosing where an installed
// program looks for it.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/sheet_warmup.h"
#include "audio/decoder.h"
#include "audio/decoder_warmup.h"
#include "audio/ffmpeg_module.h"
#include "audio/file_reader.h"
#include "model/sheet.h"
#include "mp3gen/formats.h"

namespace {

bool libav_mapped() {
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = maps.readAll();
  return text.contains("libavcodec") || text.contains("libavformat");
}

int open_role(int argc, char** argv) {
  std::printf("module %s\n", FfmpegModule::module_path().c_str());
  std::printf("start libav %d\n", libav_mapped() ? 1 : 0);
  for (int i = 2; i < argc; ++i) {
    auto decoder = Decoder::open(argv[i]);
    float frames[2 * 256];
    const bool plays = decoder && decoder->read(frames, 256) > 0;
    std::printf("open %s %d libav %d\n", QFileInfo(QString::fromLocal8Bit(argv[i])).fileName().toUtf8().constData(),
                plays ? 1 : 0, libav_mapped() ? 1 : 0);
  }
  std::fflush(stdout);
  return 0;
}

// The libraries an ELF file names as NEEDED, and its run paths, as readelf -d shows them.
QString dynamic_section(const QString& file) {
  QProcess readelf;
  readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), file});
  if (!readelf.waitForFinished(30000) || readelf.exitCode() != 0) return {};
  return QString::fromLocal8Bit(readelf.readAllStandardOutput());
}

}  // namespace

class TestAudioModule : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString file(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

 private slots:
  void initTestCase() {
    // Before anything of this test has opened a file: the core alone loads no FFmpeg.
    QVERIFY2(!libav_mapped(), "libavcodec is mapped at start");
    QVERIFY(dir_.isValid());
    mp3gen::Tone tone;
    tone.seconds = 0.3;
    using mp3gen::Format;
    const std::pair<Format, const char*> files[] = {
        {Format::Mp3, "tone.mp3"}, {Format::Wav, "tone.wav"},   {Format::Flac, "tone.flac"},
        {Format::Aac, "tone.m4a"}, {Format::Opus, "tone.opus"}, {Format::Vorbis, "tone.ogg"},
        // Named for another format: the content decides.
        {Format::Aac, "aac.mp3"},  {Format::Wav, "wav.m4a"}};
    for (const auto& [format, name] : files) QVERIFY2(mp3gen::encode_file(tone, format, file(name).toStdString()), name);
    QFile text(file("notes.txt"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("Cue 12: fade the house lights before the second song.\n");
  }

  // What the program and the executables of the tests link: no libav*, and the module no
  // run path (CMake's default for it had empty entries, which mean the current folder).
  void links_no_ffmpeg_data() {
    QTest::addColumn<QString>("elf");
    QTest::addColumn<bool>("module");
    QTest::newRow("mp3_kuravox") << QStringLiteral(KURAVOX_PROGRAM) << false;
    QTest::newRow("this test") << QCoreApplication::applicationFilePath() << false;
    QTest::newRow("the module") << QStringLiteral(KURAVOX_BUILD_MODULE) << true;
  }
  void links_no_ffmpeg() {
    QFETCH(QString, elf);
    QFETCH(bool, module);
    const QString section = dynamic_section(elf);
    QVERIFY2(section.contains(QLatin1String("(NEEDED)")), qPrintable(elf));
    QCOMPARE(section.contains(QLatin1String("libavcodec")), module);
    QCOMPARE(section.contains(QLatin1String("libavformat")), module);
    QVERIFY2(!section.contains(QLatin1String("RPATH")) || !module, qPrintable(section));
    QVERIFY2(!section.contains(QLatin1String("RUNPATH")) || !module, qPrintable(section));
  }

  void module_of_the_build_tree() { QCOMPARE(QString::fromStdString(FfmpegModule::module_path()), QStringLiteral(KURAVOX_BUILD_MODULE)); }

  // Which files the decoders would hand to FFmpeg: the ones to load the module for.
  void needs_ffmpeg_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("needs");
    QTest::newRow("MP3") << "tone.mp3" << false;
    QTest::newRow("WAV") << "tone.wav" << false;
    QTest::newRow("FLAC") << "tone.flac" << false;
    QTest::newRow("Ogg Vorbis") << "tone.ogg" << false;
    QTest::newRow("M4A") << "tone.m4a" << true;
    QTest::newRow("Ogg Opus") << "tone.opus" << true;
    QTest::newRow("M4A named .mp3") << "aac.mp3" << true;
    QTest::newRow("WAV named .m4a") << "wav.m4a" << false;
    // Refused by the other two, so FFmpeg's probe is asked.
    QTest::newRow("text") << "notes.txt" << true;
    QTest::newRow("missing") << "missing.m4a" << false;
  }
  void needs_ffmpeg() {
    QFETCH(QString, name);
    QFETCH(bool, needs);
    QCOMPARE(Decoder::needs_ffmpeg(QFile::encodeName(file(qPrintable(name))).constData()), needs);
    QVERIFY2(!libav_mapped(), "looking at a file loaded FFmpeg");
  }

  // A module that cannot be used: the file fails to open as an unreadable one does, and
  // one line, however many files ask, says why.
  void unusable_module_is_told_once_data() {
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << file("nothing/kuravox_ffmpeg.so") << "No such file";
    QTest::newRow("not a library") << file("notes.txt") << "notes.txt";
    QTest::newRow("no entry point") << QStringLiteral(KURAVOX_NO_ENTRY_MODULE) << "not this program's";
    QTest::newRow("another build") << QStringLiteral(KURAVOX_OTHER_BUILD_MODULE) << "another build";
    QTest::newRow("a folder") << dir_.path() << "not a file";
  }
  void unusable_module_is_told_once() {
    QFETCH(QString, module);
    QFETCH(QString, reason);
    std::vector<std::string> lines;
    FfmpegModule loader(QFile::encodeName(module).toStdString(), [&](const std::string& line) { lines.push_back(line); });
    for (int k = 0; k < 3; ++k) QVERIFY(!loader.open(FileReader::open(qPrintable(file("tone.m4a"))), true));
    QVERIFY(loader.tried());
    QCOMPARE(lines.size(), size_t(1));
    QVERIFY2(QString::fromStdString(lines[0]).contains(reason), lines[0].c_str());
    QVERIFY2(QString::fromStdString(lines[0]).contains(QLatin1String("M4A")), lines[0].c_str());
  }

  // A copy that others may write is refused, though it is the real module.
  void writable_module_is_refused() {
    const QString copy = file("writable/kuravox_ffmpeg.so");
    QVERIFY(QDir().mkpath(QFileInfo(copy).path()));
    QVERIFY(QFile::copy(QStringLiteral(KURAVOX_BUILD_MODULE), copy));
    QVERIFY(::chmod(QFile::encodeName(copy).constData(), 0757) == 0);
    std::vector<std::string> lines;
    FfmpegModule loader(QFile::encodeName(copy).toStdString(), [&](const std::string& line) { lines.push_back(line); });
    QVERIFY(!loader.load());
    QCOMPARE(lines.size(), size_t(1));
    QVERIFY2(QString::fromStdString(lines[0]).contains(QLatin1String("written by anyone")), lines[0].c_str());
  }

  // Loads begun on several threads at once end in one loaded module for all of them.
  void concurrent_loads_share_one() {
    std::vector<std::string> lines;
    FfmpegModule loader(KURAVOX_BUILD_MODULE, [&](const std::string& line) { lines.push_back(line); });
    std::vector<std::thread> threads;
    std::vector<int> loaded(4, -1);
    for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { loaded[size_t(t)] = loader.load() ? 1 : 0; });
    for (auto& t : threads) t.join();
    QCOMPARE(loaded, std::vector<int>(4, 1));
    QVERIFY(lines.empty());
    auto decoder = loader.open(FileReader::open(qPrintable(file("tone.m4a"))), true);
    QVERIFY(decoder);
    QCOMPARE(decoder->library(), "ffmpeg");
  }

  // The warmup loads the module for the first file that needs it, and for none other.
  void warmup_loads_for_ffmpeg_files_only_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("loaded");
    QTest::newRow("MP3, WAV, FLAC") << QStringList{"tone.mp3", "tone.wav", "tone.flac"} << false;
    QTest::newRow("missing files") << QStringList{"a.m4a", "b.m4a"} << false;
    QTest::newRow("an M4A after an MP3") << QStringList{"tone.mp3", "tone.m4a"} << true;
    QTest::newRow("an M4A named .mp3") << QStringList{"aac.mp3"} << true;
  }
  void warmup_loads_for_ffmpeg_files_only() {
    QFETCH(QStringList, names);
    QFETCH(bool, loaded);
    FfmpegModule loader(KURAVOX_BUILD_MODULE);
    DecoderWarmup warmup(loader);
    std::vector<std::string> paths;
    for (const QString& name : names) paths.push_back(QFile::encodeName(file(qPrintable(name))).toStdString());
    warmup.prepare(paths);
    warmup.wait_idle();
    QCOMPARE(loader.tried(), loaded);
    if (loaded) QVERIFY(loader.load());
  }

  // The sheet's own changes bring the load: a slot named (relative to the program folder,
  // one of the six tries), and a base path under which a named file turns up.
  void sheet_changes_load_ahead_data() {
    QTest::addColumn<QString>("slot_name");
    QTest::addColumn<bool>("by_base_path");
    QTest::newRow("slot named") << "tone.m4a" << false;
    QTest::newRow("base path set") << "moved.m4a" << true;
  }
  void sheet_changes_load_ahead() {
    QFETCH(QString, slot_name);
    QFETCH(bool, by_base_path);
    QTemporaryDir base;
    QVERIFY(QFile::copy(file("tone.m4a"), base.filePath(QStringLiteral("moved.m4a"))));
    FfmpegModule loader(KURAVOX_BUILD_MODULE);
    Sheet sheet;
    SheetWarmup warmup(sheet, dir_.path(), loader);
    sheet.set_file_name(3, QStringLiteral("tone.mp3"));
    sheet.set_file_name(5, slot_name);
    QCoreApplication::processEvents();
    warmup.warmup().wait_idle();
    QCOMPARE(loader.tried(), !by_base_path);
    if (by_base_path) {
      sheet.set_base_path(base.path());
      QCoreApplication::processEvents();
      warmup.warmup().wait_idle();
      QVERIFY(loader.tried());
    }
  }

  // The program outside the build tree, as installed: the module beside it in the
  // installed layout, or none, or a broken one. FFmpeg stays unloaded until an M4A.
  void installed_layout_data() {
    QTest::addColumn<QString>("module");  // copied into place; "" leaves it missing
    QTest::addColumn<bool>("m4a_opens");
    QTest::newRow("installed module") << QStringLiteral(KURAVOX_BUILD_MODULE) << true;
    QTest::newRow("missing module") << QString() << false;
    QTest::newRow("broken module") << file("notes.txt") << false;
    QTest::newRow("module of another build") << QStringLiteral(KURAVOX_OTHER_BUILD_MODULE) << false;
  }
  void installed_layout() {
    QFETCH(QString, module);
    QFETCH(bool, m4a_opens);
    QTemporaryDir root;
    const QString program = root.filePath(QStringLiteral("bin/tst_audio_module"));
    const QString module_path =
        QDir::cleanPath(root.filePath(QStringLiteral("bin/" KURAVOX_MODULE_DIR "/kuravox_ffmpeg.so")));
    QVERIFY(QDir().mkpath(QFileInfo(program).path()) && QDir().mkpath(QFileInfo(module_path).path()));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
    if (!module.isEmpty()) QVERIFY(QFile::copy(module, module_path));

    QProcess child;
    child.start(program, {QStringLiteral("open"), file("tone.mp3"), file("tone.m4a"), file("tone.opus"), file("tone.flac")});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    const QStringList out = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    const QStringList err = QString::fromLocal8Bit(child.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    const QString loaded = m4a_opens ? QStringLiteral("1") : QStringLiteral("0");
    const QStringList expected{
        QStringLiteral("module ") + module_path,
        QStringLiteral("start libav 0"),
        QStringLiteral("open tone.mp3 1 libav 0"),
        QStringLiteral("open tone.m4a %1 libav %1").arg(loaded),
        QStringLiteral("open tone.opus %1 libav %1").arg(loaded),
        QStringLiteral("open tone.flac 1 libav %1").arg(loaded),
    };
    QCOMPARE(out, expected);
    QCOMPARE(err.size(), m4a_opens ? 0 : 1);
    if (!m4a_opens) QVERIFY2(err[0].startsWith(QLatin1String("mp3_kuravox: M4A")), qPrintable(err[0]));
  }
};

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "open") return open_role(argc, argv);
  QCoreApplication app(argc, argv);
  TestAudioModule test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_audio_module.moc"
