// The recovery copy across real runs of the program (recovery_harness: src/main.cpp with a
// driver for the operator's hands), offscreen, with its home and per-user folders in a
// temporary directory and its program folder there too: a crash by SIGKILL, a close with
// and without unsaved changes, the answer No, and a damaged copy.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "mp3gen/mp3gen.h"
#include "sheetfile/recovery_copy.h"
#include "sheetfile/sample_sheets.h"
#include "sheetfile/sheet_format.h"

namespace {

const QString kSaved = QStringLiteral("box 正常に書き込みを終了しました");

QByteArray read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One temporary world: the program folder (where the program is copied, so that its
// sheets land there), HOME and the XDG folders.
// With installed, the program lies in usr/bin beside usr/share/mp3_kuravox, as installed,
// and keeps the sheets in the per-user data folder.
struct World {
  QTemporaryDir dir;
  QString program;
  bool installed = false;

  explicit World(bool installed_layout = false) : installed(installed_layout) {
    for (const char* sub : {"prog", "home", "data", "config", "cache", "state", "runtime", "usr/bin",
                            "usr/share/mp3_kuravox", "data/MP3_Kuravox"})
      QDir(dir.path()).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(dir.filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    program = dir.filePath(installed ? QStringLiteral("usr/bin/recovery_harness") : QStringLiteral("prog/recovery_harness"));
    QFile::copy(QStringLiteral(KURAVOX_HARNESS), program);
  }
  QString sheet(const QString& name) const {
    return dir.filePath((installed ? QStringLiteral("data/MP3_Kuravox/") : QStringLiteral("prog/")) + name);
  }
  // The copy of the first player to start, in the state folder.
  QString copy(int number = 1) const {
    return dir.filePath(QStringLiteral("state/MP3_Kuravox/recovery_copy-%1").arg(number));
  }
  QString discarded() const { return copy() + QStringLiteral(".discarded"); }
};

// One run of the program.
class Run {
 public:
  Run(const World& world, const QString& answer = QStringLiteral("yes"), const QString& state = QStringLiteral("state")) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), world.dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), world.dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), world.dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), world.dir.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), world.dir.filePath(state));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), world.dir.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    env.insert(QStringLiteral("KURAVOX_HARNESS_ANSWER"), answer);
    process_.setProcessEnvironment(env);
    process_.start(world.program, {});
  }
  ~Run() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }

  bool started() { return process_.waitForStarted(30000); }

  // Sends a command and waits for its answer; returns the lines printed meanwhile (the
  // boxes), or "failed: ..." when no answer came.
  QStringList command(const QString& line) {
    process_.write(line.toUtf8() + '\n');
    QStringList got;
    const QString done = QStringLiteral("ok ") + line;
    const bool answered = QTest::qWaitFor([&] {
      while (process_.canReadLine()) {
        const QString l = QString::fromUtf8(process_.readLine()).chopped(1);
        if (l == done) return true;
        got << l;
      }
      return process_.state() == QProcess::NotRunning;
    }, 60000);
    if (!answered || process_.state() == QProcess::NotRunning)
      got << QStringLiteral("failed: no answer to ") + line;
    return got;
  }

  void crash() {
    process_.kill();  // SIGKILL
    process_.waitForFinished(10000);
  }
  bool close() {
    process_.write("close\n");
    return process_.waitForFinished(60000) && process_.exitStatus() == QProcess::NormalExit &&
           process_.exitCode() == 0;
  }
  QString terminal() { return QString::fromUtf8(process_.readAllStandardError()); }

 private:
  QProcess process_;
};

const QRegularExpression kQuestion(QStringLiteral(
    "^box 保存されていない変更があります（\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d、(.*)）。復元しますか？$"));

// The sheet name in the question, or nothing when the lines hold no question.
std::optional<QString> question_in(const QStringList& lines) {
  for (const QString& l : lines) {
    const QRegularExpressionMatch m = kQuestion.match(l);
    if (m.hasMatch()) return m.captured(1);
  }
  return std::nullopt;
}

}  // namespace

class TstRecoveryProcess : public QObject {
  Q_OBJECT
 private slots:
  void crash_then_yes_brings_the_sheet_back();
  void close_then_start_data();
  void close_then_start();
  void damaged_copy_is_set_aside();
  void every_character_is_kept();
  void two_players_at_once();
  void a_sheet_named_recovery_copy_stays();
  void a_folder_that_takes_no_copy_is_told();
  void unknown_option_with_no_display();
};

void TstRecoveryProcess::crash_then_yes_brings_the_sheet_back() {
  World world;
  QVERIFY(world.dir.isValid());
  QByteArray saved;
  {
    Run run(world);
    QVERIFY(run.started());
    QCOMPARE(run.command(QStringLiteral("ping")), QStringList());  // no copy, no question
    for (const QString& c : {QStringLiteral("type Txt_file_name(2) 開会のファンファーレ.mp3"),
                             QStringLiteral("type Txt_vol(2) 80"), QStringLiteral("type Txt_group_name(0) 第一部"),
                             QStringLiteral("type Txt_list(0) 3,1d"), QStringLiteral("type Txt_path /srv/音楽")})
      QCOMPARE(run.command(c), QStringList());
    // The save just before the kill: it matches the sheet, and ends the unsaved changes.
    QCOMPARE(run.command(QStringLiteral("menu menu_save before")),
             (QStringList{QStringLiteral("box 保存するファイル名を入力してください"), kSaved}));
    saved = read_all(world.sheet(QStringLiteral("before")));
    QCOMPARE(saved.count("\r\n"), 343);
    QVERIFY(!QFile::exists(world.copy()));
    // An edit undone is an unsaved change all the same: the sheet is the saved one again.
    QCOMPARE(run.command(QStringLiteral("type Txt_file_name(40) x")), QStringList());
    QCOMPARE(run.command(QStringLiteral("erase Txt_file_name(40) 1")), QStringList());
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(world.copy()); }, 30000));
    run.crash();
  }
  QVERIFY(QFile::remove(world.sheet(QStringLiteral("before"))));
  {
    Run run(world, QStringLiteral("yes"));
    QVERIFY(run.started());
    const QStringList lines = run.command(QStringLiteral("ping"));
    QCOMPARE(lines.size(), 1);
    QCOMPARE(question_in(lines), std::optional<QString>(QStringLiteral("before")));
    // 上書き保存 saves under the name the sheet came from, without a prompt.
    QCOMPARE(run.command(QStringLiteral("menu menu_save_overwrite")), QStringList{kSaved});
    QCOMPARE(read_all(world.sheet(QStringLiteral("before"))), saved);
    QVERIFY(!QFile::exists(world.copy()));
    QVERIFY(run.close());
  }
  Run run(world);
  QVERIFY(run.started());
  QCOMPARE(run.command(QStringLiteral("ping")), QStringList());
}

void TstRecoveryProcess::close_then_start_data() {
  QTest::addColumn<bool>("save");
  QTest::addColumn<QString>("answer");
  QTest::newRow("unsaved close, Yes") << false << "yes";
  QTest::newRow("unsaved close, No") << false << "no";
  QTest::newRow("close after a save") << true << "yes";
}

// A close asks nothing and keeps the unsaved changes, even those of the last second: the
// next start asks. No sets the copy aside and keeps the start-up sheet.
void TstRecoveryProcess::close_then_start() {
  QFETCH(bool, save);
  QFETCH(QString, answer);
  World world;
  {
    Run run(world);
    QVERIFY(run.started());
    QCOMPARE(run.command(QStringLiteral("type Txt_file_name(75) 終演.mp3")), QStringList());
    if (save) QCOMPARE(run.command(QStringLiteral("menu menu_save s")).size(), 2);
    QVERIFY(run.close());
    QVERIFY(!run.terminal().contains(QStringLiteral("recovery")));
  }
  QCOMPARE(QFile::exists(world.copy()), !save);
  Run run(world, answer);
  QVERIFY(run.started());
  const QStringList lines = run.command(QStringLiteral("ping"));
  if (save) {
    QCOMPARE(lines, QStringList());
    return;
  }
  QCOMPARE(lines.size(), 1);
  QCOMPARE(question_in(lines), std::optional<QString>(QStringLiteral("新しいシート")));
  // What the sheet holds now, through a save under a new name.
  QCOMPARE(run.command(QStringLiteral("menu menu_save now")).size(), 2);
  const QByteArray now = read_all(world.sheet(QStringLiteral("now")));
  constexpr int kSlot76File = 340;  // line 341
  if (answer == QLatin1String("yes")) {
    QCOMPARE(sheetfile::parse(now).values.value(kSlot76File), QStringLiteral("終演.mp3"));
    QVERIFY(!QFile::exists(world.discarded()));
  } else {
    QCOMPARE(now, start_up_file_bytes());
    const recovery::Parsed aside = recovery::parse(read_all(world.discarded()));
    QVERIFY(aside.copy);
    QCOMPARE(aside.copy->values.value(kSlot76File), QStringLiteral("終演.mp3"));
  }
  QVERIFY(!QFile::exists(world.copy()));
}

void TstRecoveryProcess::damaged_copy_is_set_aside() {
  World world;
  QVERIFY(QDir().mkpath(QFileInfo(world.copy()).path()));
  const QByteArray cut = start_up_file_bytes().left(1000);
  {
    QFile f(world.copy());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(cut);
  }
  Run run(world);
  QVERIFY(run.started());
  QCOMPARE(run.command(QStringLiteral("ping")), QStringList());  // no question
  QCOMPARE(read_all(world.discarded()), cut);
  QVERIFY(!QFile::exists(world.copy()));
  // The start went on normally.
  QCOMPARE(run.command(QStringLiteral("type Txt_vol(0) 50")), QStringList());
  QVERIFY(run.close());
  const QString terminal = run.terminal();
  QVERIFY2(terminal.contains(QStringLiteral("mp3_kuravox: the recovery copy ") + world.copy() +
                             QStringLiteral(" is damaged (cut short")),
           qPrintable(terminal));
  QVERIFY(terminal.contains(QStringLiteral("set aside as ") + world.discarded()));
}

// A file named with the wave dash U+301C (which the sheet file's code page lacks) is
// dropped, the same character typed, then plain ASCII: the window says it at once, and
// after a kill the copy brings back every change, the later ASCII typing too.
void TstRecoveryProcess::every_character_is_kept() {
  World world;
  const QString wave_file = world.dir.filePath(QStringLiteral("曲\u301C波.mp3"));
  {
    QFile f(wave_file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    const mp3gen::Bytes mp3 = mp3gen::encode(mp3gen::Tone{.seconds = 0.2});
    f.write(reinterpret_cast<const char*>(mp3.data()), qint64(mp3.size()));
  }
  const QString wave_told = QStringLiteral("box 曲1のファイル名の文字 U+301C「\u301C」は Shift_JIS で保存できません");
  {
    Run run(world);
    QVERIFY(run.started());
    QCOMPARE(run.command(QStringLiteral("ping")), QStringList());
    QCOMPARE(run.command(QStringLiteral("drop Txt_file_name(0) ") + wave_file), QStringList{wave_told});
    QCOMPARE(run.command(QStringLiteral("type Txt_group_name(0) 第\u301C部")), QStringList());
    // Its box loses the focus: told.
    QCOMPARE(run.command(QStringLiteral("type Txt_vol(5) 42")),
             QStringList{QStringLiteral("box グループ1の名前の文字 U+301C「\u301C」は Shift_JIS で保存できません")});
    QCOMPARE(run.command(QStringLiteral("type Txt_file_name(10) later.mp3")), QStringList());
    QCOMPARE(run.command(QStringLiteral("title")), QStringList{QStringLiteral("title MP3_Kuravox")});
    QVERIFY(QTest::qWaitFor([&] {
      const recovery::Parsed parsed = recovery::parse(read_all(world.copy()));
      return parsed.copy && parsed.copy->values.contains(QStringLiteral("later.mp3"));
    }, 30000));
    run.crash();
  }
  Run run(world, QStringLiteral("yes"));
  QVERIFY(run.started());
  QStringList start = run.command(QStringLiteral("ping"));
  start += run.command(QStringLiteral("title"));
  // The question, then the window tells what the sheet brought back holds.
  QVERIFY2(start.size() == 3 && question_in(start) && start[1].startsWith(QStringLiteral("box グループ1の名前の文字 U+301C")) &&
               start[1].contains(wave_told.mid(4)) && start[2] == QStringLiteral("title MP3_Kuravox"),
           qPrintable(start.join(u'|')));
  QCOMPARE(run.command(QStringLiteral("text Txt_file_name(0)")), QStringList{QStringLiteral("text ") + wave_file});
  QCOMPARE(run.command(QStringLiteral("text Txt_group_name(0)")), QStringList{QStringLiteral("text 第\u301C部")});
  QCOMPARE(run.command(QStringLiteral("text Txt_vol(5)")), QStringList{QStringLiteral("text 42")});
  QCOMPARE(run.command(QStringLiteral("text Txt_file_name(10)")), QStringList{QStringLiteral("text later.mp3")});
  // The save refuses it as before, naming it.
  const QStringList save = run.command(QStringLiteral("menu menu_save s"));
  QVERIFY2(save.size() == 2, qPrintable(save.join(u'|')));
  QVERIFY2(save[1].contains(QStringLiteral("ファイルオープン、セーブに失敗しました")) && save[1].contains(QStringLiteral("U+301C")),
           qPrintable(save.join(u'|')));
}

// Two players of one user at once: neither offers nor removes the other's copy. Both
// killed, the next two starts offer one copy each, the older first.
void TstRecoveryProcess::two_players_at_once() {
  World world;
  QFile sheet(world.sheet(QStringLiteral("show")));
  QVERIFY(sheet.open(QIODevice::WriteOnly));
  sheet.write(start_up_file_bytes());
  sheet.close();
  {
    Run first(world);
    QVERIFY(first.started());
    QCOMPARE(first.command(QStringLiteral("ping")), QStringList());
    QCOMPARE(first.command(QStringLiteral("type Txt_file_name(0) first.mp3")), QStringList());
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(world.copy(1)); }, 30000));
    Run second(world);
    QVERIFY(second.started());
    QCOMPARE(second.command(QStringLiteral("ping")), QStringList());  // the first's copy is not offered
    QCOMPARE(second.command(QStringLiteral("type Txt_file_name(1) second.mp3")), QStringList());
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(world.copy(2)); }, 30000));
    // A load in the second removes its own copy only.
    QCOMPARE(second.command(QStringLiteral("menu menu_load show")).size(), 2);
    QVERIFY(!QFile::exists(world.copy(2)));
    QVERIFY(QFile::exists(world.copy(1)));
    QCOMPARE(second.command(QStringLiteral("type Txt_file_name(1) second.mp3")), QStringList());
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(world.copy(2)); }, 30000));
    first.crash();
    second.crash();
  }
  Run third(world);
  QVERIFY(third.started());
  const QStringList asked_third = third.command(QStringLiteral("ping"));
  QCOMPARE(asked_third.size(), 1);
  QCOMPARE(question_in(asked_third), std::optional<QString>(QStringLiteral("新しいシート")));
  QCOMPARE(third.command(QStringLiteral("text Txt_file_name(0)")), QStringList{QStringLiteral("text first.mp3")});
  Run fourth(world);
  QVERIFY(fourth.started());
  const QStringList asked_fourth = fourth.command(QStringLiteral("ping"));
  QCOMPARE(asked_fourth.size(), 1);
  QCOMPARE(question_in(asked_fourth), std::optional<QString>(QStringLiteral("show")));
  QCOMPARE(fourth.command(QStringLiteral("text Txt_file_name(1)")), QStringList{QStringLiteral("text second.mp3")});
  Run fifth(world);
  QVERIFY(fifth.started());
  QCOMPARE(fifth.command(QStringLiteral("ping")), QStringList());
}

// The installed program keeps its own files out of the sheet folder: a sheet saved as
// recovery_copy stays, after the save and after the next start.
void TstRecoveryProcess::a_sheet_named_recovery_copy_stays() {
  World world(true);
  {
    Run run(world);
    QVERIFY(run.started());
    QCOMPARE(run.command(QStringLiteral("type Txt_file_name(3) keep.mp3")), QStringList());
    QCOMPARE(run.command(QStringLiteral("menu menu_save recovery_copy")),
             (QStringList{QStringLiteral("box 保存するファイル名を入力してください"), kSaved}));
    QVERIFY(QFile::exists(world.sheet(QStringLiteral("recovery_copy"))));
    QVERIFY(run.close());
  }
  const QByteArray saved = read_all(world.sheet(QStringLiteral("recovery_copy")));
  QCOMPARE(sheetfile::parse(saved).values.value(3 * 7 + 5), QStringLiteral("keep.mp3"));
  Run run(world);
  QVERIFY(run.started());
  QCOMPARE(run.command(QStringLiteral("ping")), QStringList());
  QVERIFY(run.close());
  QCOMPARE(read_all(world.sheet(QStringLiteral("recovery_copy"))), saved);
}

// A state folder that cannot be made: the window's title says at once that no copy can be
// kept; typing goes on.
void TstRecoveryProcess::a_folder_that_takes_no_copy_is_told() {
  World world;
  QFile blocker(world.dir.filePath(QStringLiteral("blocked")));
  QVERIFY(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  Run run(world, QStringLiteral("yes"), QStringLiteral("blocked"));
  QVERIFY(run.started());
  QCOMPARE(run.command(QStringLiteral("title")), QStringList{QStringLiteral("title MP3_Kuravox（復元用の控えを保存できません）")});
  QCOMPARE(run.command(QStringLiteral("type Txt_vol(0) 50")), QStringList());
  QVERIFY(run.close());
}

// No display and no platform named: an unknown option is told before any window, and the
// program ends with 1 (not aborted by a window it cannot open).
void TstRecoveryProcess::unknown_option_with_no_display() {
  World world;
  QProcess program;
  QProcessEnvironment env;
  env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
  env.insert(QStringLiteral("HOME"), world.dir.filePath(QStringLiteral("home")));
  program.setProcessEnvironment(env);
  program.start(world.program, {QStringLiteral("--bogus")});
  QVERIFY(program.waitForFinished(30000));
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), 1);
  const QString said = QString::fromUtf8(program.readAllStandardError());
  QVERIFY2(said.startsWith(QStringLiteral("mp3_kuravox: 未知のオプションです: --bogus\n")), qPrintable(said));
  program.start(world.program, {QStringLiteral("--help")});
  QVERIFY(program.waitForFinished(30000));
  QCOMPARE(program.exitCode(), 0);
  QVERIFY(QString::fromUtf8(program.readAllStandardOutput()).startsWith(QStringLiteral("使い方: mp3_kuravox")));
}

QTEST_GUILESS_MAIN(TstRecoveryProcess)
#include "tst_recovery_process.moc"
