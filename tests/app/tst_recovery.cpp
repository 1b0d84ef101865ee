// The recovery copy: its format, the keeper on a fake clock and an in-memory store (the
// timer's end is called directly when the fake clock reaches it), the question at start,
// and the folder on disk in a temporary directory.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QSignalSpy>
#include <QTest>
#include <unistd.h>
#include <algorithm>
#include <memory>

#include "app/player.h"
#include "app/recovery_keeper.h"
#include "app/recovery_slots.h"
#include "sheetfile/recovery_copy.h"
#include "sheetfile/sample_sheets.h"
#include "sheetfile/sheet_format.h"
#include "support/fake_mp3_library.h"
#include "support/full_disk.h"
#include "support/scripted_dialogs.h"

namespace {

class FakeClock : public RecoveryClock {
 public:
  qint64 ms = 0;
  QDateTime wall = QDateTime(QDate(2026, 12, 22), QTime(5, 23, 0), QTimeZone::utc());
  qint64 elapsed_ms() const override { return ms; }
  QDateTime now() const override { return wall.addMSecs(ms); }
};

class MemoryStore : public recovery::RecoveryStore {
 public:
  std::optional<QByteArray> copy;
  std::optional<QByteArray> discarded;
  QString read_error;   // a copy that cannot be read
  QString write_error;  // every write fails with it
  QList<qint64> write_times;  // the fake clock at each write
  const FakeClock* clock = nullptr;
  int removes = 0;

  std::optional<QByteArray> read(QString& error) override {
    error = read_error;
    return read_error.isEmpty() ? copy : std::nullopt;
  }
  QString write(const QByteArray& bytes) override {
    if (!write_error.isEmpty()) return write_error;
    copy = bytes;
    write_times << (clock ? clock->ms : 0);
    return {};
  }
  void remove() override {
    ++removes;
    copy.reset();
  }
  QString set_aside() override {
    discarded = copy.value_or(QByteArray("unreadable"));
    copy.reset();
    return {};
  }
  QString where() const override { return QStringLiteral("memory"); }
};

QByteArray sheet_bytes(const Sheet& sheet) {
  return sheetfile::compose(sheetfile::sheet_values(sheet)).bytes;
}

// A player after start-up on the fake library, in a temporary program folder, with the
// keeper made after the start-up as the program makes it.
struct KeeperRig {
  QTemporaryDir dir;
  FakeMp3Library lib;
  Sheet sheet;
  Controls controls;
  ScriptedDialogs dialogs;
  Player player{lib, sheet, controls, dialogs, dir.path()};
  FakeClock clock;
  MemoryStore store;
  QStringList terminal;
  std::unique_ptr<RecoveryKeeper> keeper;

  explicit KeeperRig(const std::function<void(KeeperRig&)>& before_keeper = {}) {
    store.clock = &clock;
    player.start_up();
    if (before_keeper) before_keeper(*this);
    keeper = std::make_unique<RecoveryKeeper>(player, sheet, store, clock,
                                              [this](const QString& line) { terminal << line; });
  }

  // The fake clock moves on to ms; on the way the keeper's timer ends when its time comes,
  // as it would.
  void at(qint64 ms) {
    while (keeper->pending() && keeper->timer().isActive() && keeper->due_ms() <= ms) {
      clock.ms = qMax(clock.ms, keeper->due_ms());
      keeper->tick();
    }
    clock.ms = ms;
  }
  int writes() const { return int(store.write_times.size()); }

  QString write_sheet_file(const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(bytes);
    return f.fileName();
  }
};

recovery::Copy copy_of(const Sheet& sheet, const QString& name) {
  return *recovery::parse(recovery::compose(sheet, name, FakeClock().now())).copy;
}

// The sheet's values as a copy parsed back holds them.
QStringList copied_values(const QByteArray& copy) {
  const recovery::Parsed parsed = recovery::parse(copy);
  return parsed.copy ? parsed.copy->values : QStringList{parsed.error};
}

}  // namespace

class TstRecovery : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { qputenv("TZ", "UTC"); }

  void copy_round_trip_data();
  void copy_round_trip();
  void earlier_copy_is_read();
  void damaged_copy_is_refused_data();
  void damaged_copy_is_refused();

  void a_change_is_copied_a_second_later();
  void typing_is_written_at_most_once_a_second_data();
  void typing_is_written_at_most_once_a_second();
  void nothing_changed_nothing_written_while_a_track_plays();
  void sheet_file_commands_data();
  void sheet_file_commands();
  void a_load_is_not_an_unsaved_change();
  void closing_writes_what_is_pending_data();
  void closing_writes_what_is_pending();
  void a_failing_write_is_told_once();

  void start_question_data();
  void start_question();
  void restore_brings_the_sheet_back();

  void folder_on_disk();
  void full_disk_keeps_the_last_copy();
  void one_copy_per_player();
  void earlier_copy_moves_a_sheet_stays();
  void read_only_state_folder();
};

void TstRecovery::copy_round_trip_data() {
  QTest::addColumn<int>("sheet");  // 0 start-up, 1 rich, 2 characters no sheet file stores
  QTest::addColumn<QString>("name");
  QTest::newRow("start-up sheet, new") << 0 << QString();
  QTest::newRow("rich sheet, Japanese name") << 1 << QStringLiteral("本番/第一部");
  QTest::newRow("name with a quote and a backslash") << 1 << QStringLiteral("a\"b\\c\\r");
  QTest::newRow("name outside code page 932") << 0 << QStringLiteral("曲\U0001F3B5〜");
  QTest::newRow("wave dash, line breaks, quotes in the texts") << 2 << QStringLiteral("曲〜波");
}

void TstRecovery::copy_round_trip() {
  QFETCH(int, sheet);
  QFETCH(QString, name);
  Sheet s;
  if (sheet == 0) fill_start_up_sheet(s);
  if (sheet == 1) fill_rich_sheet(s);
  if (sheet == 2) {
    fill_rich_sheet(s);
    s.set_file_name(0, QStringLiteral("曲〜波.mp3"));  // U+301C: code page 932 has only U+FF5E
    s.set_group_name(3, QStringLiteral("\U0001F3B5 \"引用\" a\\b\\n"));
    s.set_list_text(5, QStringLiteral("1,\r\n2"));
    s.set_base_path(QStringLiteral("/音楽/\\"));
    s.set_mark(2, 2);
  }
  const QDateTime time(QDate(2026, 12, 22), QTime(14, 23, 8, 250), QTimeZone(9 * 3600));
  const QByteArray bytes = recovery::compose(s, name, time);
  QVERIFY(bytes.startsWith(QByteArray(recovery::kFirstLine) + "\r\n"));
  QCOMPARE(bytes.count("\r\n"), recovery::kCopyLines);
  const recovery::Parsed parsed = recovery::parse(bytes);
  QVERIFY2(parsed.copy, qPrintable(parsed.error));
  QCOMPARE(parsed.copy->values, sheetfile::sheet_values(s));
  QCOMPARE(parsed.copy->sheet_name, name);
  QCOMPARE(parsed.copy->time, time);
  QCOMPARE(parsed.copy->time.offsetFromUtc(), 9 * 3600);
}

// A copy that an earlier version wrote (the code page 932 sheet file, the name, the time)
// is still read.
void TstRecovery::earlier_copy_is_read() {
  Sheet sheet;
  fill_rich_sheet(sheet);
  const QByteArray old = sheet_bytes(sheet) + "\"\x96\x7b\x94\xd4\"\r\n\"2026-12-22T05:23:00.000Z\"\r\n";
  const recovery::Parsed parsed = recovery::parse(old);
  QVERIFY2(parsed.copy, qPrintable(parsed.error));
  QCOMPARE(parsed.copy->values, sheetfile::sheet_values(sheet));
  QCOMPARE(parsed.copy->sheet_name, QStringLiteral("本番"));
  QVERIFY(!recovery::parse(sheet_bytes(sheet)).copy);  // a sheet file is no copy
  QVERIFY(!recovery::parse(old.chopped(2)).copy);
}

void TstRecovery::damaged_copy_is_refused_data() {
  QTest::addColumn<QByteArray>("bytes");
  Sheet sheet;
  fill_rich_sheet(sheet);
  sheet.set_file_name(1, QStringLiteral("曲〜波.mp3"));
  const QByteArray good = recovery::compose(sheet, QStringLiteral("show"), FakeClock().now());
  QVERIFY(recovery::parse(good).copy);
  const auto line_start = [&good](int line) {  // where 1-based line starts
    qsizetype at = 0;
    for (int k = 1; k < line; ++k) at = good.indexOf('\n', at) + 1;
    return at;
  };
  const auto with_line = [&](int line, const QByteArray& text) {
    return good.left(line_start(line)) + text + "\r\n" + good.mid(line_start(line + 1));
  };
  QTest::newRow("empty") << QByteArray();
  QTest::newRow("first line only") << QByteArray(recovery::kFirstLine) + "\r\n";
  QTest::newRow("cut in the sheet") << good.left(good.size() / 2);
  QTest::newRow("cut after the sheet") << good.left(line_start(345));
  QTest::newRow("last line end missing") << good.chopped(2);
  QTest::newRow("last CR missing") << good.chopped(2) + "\n";
  QTest::newRow("one line more") << good + "\"\"\r\n";
  QTest::newRow("line ends LF only") << QByteArray(good).replace("\r\n", "\n");
  QTest::newRow("another first line") << with_line(1, "\"MP3_Kuravox recovery copy, UTF-16\"");
  QByteArray bad_byte = good;
  bad_byte[good.indexOf("\xe3\x80\x9c")] = char(0xff);  // the wave dash's first byte
  QTest::newRow("bytes that are not UTF-8") << bad_byte;
  QTest::newRow("mark out of range") << with_line(2, "7");
  QTest::newRow("mark quoted") << with_line(2, "\"0\"");
  QTest::newRow("text unquoted") << with_line(3, "1");
  QTest::newRow("text with a bad escape") << with_line(4, "\"a\\qb\"");
  QTest::newRow("text ending in a backslash") << with_line(4, "\"a\\\"");
  QTest::newRow("name unquoted") << with_line(345, "show");
  QTest::newRow("time not a time") << with_line(346, "\"yesterday\"");
  QTest::newRow("time unquoted") << with_line(346, "2026-12-22T05:23:00Z");
}

void TstRecovery::damaged_copy_is_refused() {
  QFETCH(QByteArray, bytes);
  const recovery::Parsed parsed = recovery::parse(bytes);
  QVERIFY(!parsed.copy);
  QVERIFY(!parsed.error.isEmpty());
}

void TstRecovery::a_change_is_copied_a_second_later() {
  KeeperRig rig;
  QVERIFY(!rig.keeper->unsaved());
  rig.at(5000);
  QCOMPARE(rig.writes(), 0);  // the start-up's order texts are not unsaved changes

  rig.sheet.set_file_name(3, QStringLiteral("開会.mp3"));
  QVERIFY(rig.keeper->unsaved());
  QVERIFY(rig.keeper->timer().isActive());
  QCOMPARE(rig.keeper->timer().interval(), kRecoveryDelayMs);
  rig.at(5999);
  QCOMPARE(rig.writes(), 0);
  rig.at(6000);
  QCOMPARE(rig.writes(), 1);
  QVERIFY(!rig.keeper->timer().isActive());
  const recovery::Parsed parsed = recovery::parse(*rig.store.copy);
  QVERIFY2(parsed.copy, qPrintable(parsed.error));
  QCOMPARE(parsed.copy->values, sheetfile::sheet_values(rig.sheet));
  QCOMPARE(parsed.copy->time, rig.clock.now());
  QCOMPARE(parsed.copy->sheet_name, QString());
  // Still unsaved, but nothing more to write.
  rig.at(60000);
  QCOMPARE(rig.writes(), 1);
  QVERIFY(rig.keeper->unsaved());
}

void TstRecovery::typing_is_written_at_most_once_a_second_data() {
  QTest::addColumn<int>("characters");
  QTest::addColumn<int>("every_ms");
  QTest::addColumn<int>("max_writes");
  QTest::newRow("200 characters in 2 s") << 200 << 10 << 3;
  QTest::newRow("a character every 999 ms") << 10 << 999 << 10;
  QTest::newRow("a character every 1001 ms") << 5 << 1001 << 5;
  QTest::newRow("a burst of 50 at once") << 50 << 0 << 1;
}

void TstRecovery::typing_is_written_at_most_once_a_second() {
  QFETCH(int, characters);
  QFETCH(int, every_ms);
  QFETCH(int, max_writes);
  KeeperRig rig;
  QString typed;
  qint64 t = 1000;
  QList<qint64> typed_at;
  for (int k = 0; k < characters; ++k) {
    rig.at(t);
    typed += QChar(u'あ' + k % 40);
    rig.sheet.set_group_name(7, typed);
    typed_at << t;
    t += every_ms;
  }
  rig.at(t + 10000);  // the typing has stopped long enough
  QVERIFY2(rig.writes() <= max_writes, qPrintable(QString::number(rig.writes())));
  QVERIFY(rig.writes() >= 1);
  for (int k = 1; k < rig.writes(); ++k)
    QVERIFY(rig.store.write_times[k] - rig.store.write_times[k - 1] >= kRecoveryDelayMs);
  // Every character is in a copy a second after it at the latest, also while the typing
  // goes on; the last copy holds the last character.
  for (qint64 at : typed_at) {
    QVERIFY2(std::any_of(rig.store.write_times.cbegin(), rig.store.write_times.cend(),
                         [at](qint64 w) { return w > at && w <= at + kRecoveryDelayMs; }),
             qPrintable(QStringLiteral("nothing written within a second of %1 ms").arg(at)));
  }
  QCOMPARE(copied_values(*rig.store.copy), sheetfile::sheet_values(rig.sheet));
}

void TstRecovery::nothing_changed_nothing_written_while_a_track_plays() {
  KeeperRig rig([](KeeperRig& r) {
    r.lib.files.insert(QStringLiteral("a.mp3"), FakeTrack{});
    r.lib.files.insert(QStringLiteral("b.mp3"), FakeTrack{});
    r.sheet.set_file_name(0, QStringLiteral("a.mp3"));
    r.sheet.set_vol(0, QStringLiteral("80"));
    r.sheet.set_file_name(1, QStringLiteral("b.mp3"));
    r.sheet.set_vol(1, QStringLiteral("60"));
  });
  rig.player.play();
  rig.lib.state = 1;
  for (int k = 1; k <= 600; ++k) {  // a minute of ticks, a track change and a fade
    rig.player.timer1_tick();
    if (k % 30 == 0) rig.player.timer2_tick();
    if (k == 300) rig.player.next_track();
    rig.player.timer3_tick();
    rig.at(k * 100);
  }
  QVERIFY(rig.player.timer1().isActive());
  QCOMPARE(rig.writes(), 0);
  QVERIFY(!rig.keeper->unsaved());
  // A change while it plays is written.
  rig.player.volume_step(0);
  rig.at(70000);
  QCOMPARE(rig.writes(), 1);
}

void TstRecovery::sheet_file_commands_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<QList<std::optional<QString>>>("answers");
  QTest::addColumn<bool>("stored");
  using Answers = QList<std::optional<QString>>;
  QTest::newRow("load") << "load" << Answers{QStringLiteral("good")} << true;
  QTest::newRow("save as") << "save" << Answers{QStringLiteral("new")} << true;
  QTest::newRow("save under the name") << "overwrite" << Answers{} << true;
  QTest::newRow("load of a damaged file") << "load" << Answers{QStringLiteral("short")} << false;
  QTest::newRow("load of no file") << "load" << Answers{QStringLiteral("missing")} << false;
  QTest::newRow("load cancelled") << "load" << Answers{std::nullopt} << false;
  QTest::newRow("save as cancelled") << "save" << Answers{std::nullopt} << false;
  QTest::newRow("save into a folder that is not there") << "save" << Answers{QStringLiteral("no/such")} << false;
}

// A successful load or save removes the copy and ends the unsaved state; a command that
// fails or is cancelled leaves both.
void TstRecovery::sheet_file_commands() {
  QFETCH(QString, command);
  QFETCH(QList<std::optional<QString>>, answers);
  QFETCH(bool, stored);
  KeeperRig rig;
  Sheet other;
  fill_rich_sheet(other);
  rig.write_sheet_file(QStringLiteral("good"), sheet_bytes(other));
  rig.write_sheet_file(QStringLiteral("short"), sheet_bytes(other).left(100));
  rig.player.state().p_str_file_name = QStringLiteral("current");

  rig.sheet.set_list_text(2, QStringLiteral("1,2"));
  rig.at(1000);
  QCOMPARE(rig.writes(), 1);
  rig.dialogs.prompt_answers = answers;
  if (command == "load") rig.player.file_load();
  else rig.player.file_save(command == "overwrite");
  QCOMPARE(bool(rig.store.copy), !stored);
  QCOMPARE(rig.keeper->unsaved(), !stored);
  QVERIFY(!rig.keeper->timer().isActive());
  rig.at(10000);
  QCOMPARE(rig.writes(), 1);
  // Changes after a successful command are unsaved again.
  rig.sheet.set_base_path(QStringLiteral("/music"));
  QVERIFY(rig.keeper->unsaved());
  rig.at(11000);
  QCOMPARE(rig.writes(), 2);
}

// A load writes every field through the setters; those writes are the file's values, not
// unsaved changes, even when its box waits long past the delay.
void TstRecovery::a_load_is_not_an_unsaved_change() {
  KeeperRig rig;
  Sheet other;
  fill_rich_sheet(other);
  rig.write_sheet_file(QStringLiteral("show"), sheet_bytes(other));
  rig.dialogs.prompt_answers = {QStringLiteral("show")};
  rig.dialogs.on_message = [&rig](const QString&) {
    QVERIFY(!rig.keeper->timer().isActive());
    rig.at(rig.clock.ms + 5000);
  };
  rig.player.file_load();
  QCOMPARE(sheet_bytes(rig.sheet), sheet_bytes(other));
  rig.at(rig.clock.ms + 5000);
  QCOMPARE(rig.writes(), 0);
  QVERIFY(!rig.keeper->unsaved());
  QCOMPARE(rig.store.removes, 1);
}

void TstRecovery::closing_writes_what_is_pending_data() {
  QTest::addColumn<QString>("before_close");
  QTest::addColumn<bool>("copy_stays");
  QTest::newRow("typed, closed before the delay") << "type" << true;
  QTest::newRow("typed, copy written, closed") << "type wait" << true;
  QTest::newRow("typed, saved, closed") << "type save" << false;
  QTest::newRow("nothing typed") << "" << false;
}

void TstRecovery::closing_writes_what_is_pending() {
  QFETCH(QString, before_close);
  QFETCH(bool, copy_stays);
  KeeperRig rig;
  rig.player.state().p_str_file_name = QStringLiteral("show");
  for (const QString& step : before_close.split(u' ', Qt::SkipEmptyParts)) {
    if (step == "type") rig.sheet.set_file_name(75, QStringLiteral("終演.mp3"));
    if (step == "wait") rig.at(rig.clock.ms + kRecoveryDelayMs);
    if (step == "save") rig.player.file_save(true);
  }
  rig.at(rig.clock.ms + 500);
  rig.player.window_close();
  rig.keeper.reset();  // the program ends
  QCOMPARE(bool(rig.store.copy), copy_stays);
  QVERIFY(rig.dialogs.questions.isEmpty());  // closing asks nothing
  if (copy_stays) {
    const recovery::Parsed parsed = recovery::parse(*rig.store.copy);
    QCOMPARE(parsed.copy->values, sheetfile::sheet_values(rig.sheet));
    QCOMPARE(parsed.copy->sheet_name, QStringLiteral("show"));
  }
}

void TstRecovery::a_failing_write_is_told_once() {
  KeeperRig rig;
  rig.store.write_error = QStringLiteral("No space left on device");
  for (int k = 1; k <= 3; ++k) {
    rig.sheet.set_vol(k, QString::number(k));
    rig.at(k * 2000);
  }
  QCOMPARE(rig.terminal.size(), 1);
  QVERIFY(rig.terminal[0].contains(QStringLiteral("No space left on device")));
  rig.store.write_error.clear();
  rig.sheet.set_vol(9, QStringLiteral("9"));
  rig.at(10000);
  QCOMPARE(rig.writes(), 1);
  QCOMPARE(copied_values(*rig.store.copy), sheetfile::sheet_values(rig.sheet));
}

void TstRecovery::start_question_data() {
  QTest::addColumn<QString>("copy");  // none, good, new, damaged, unreadable
  QTest::addColumn<bool>("answer");
  QTest::addColumn<QString>("question");
  QTest::addColumn<bool>("restored");
  QTest::addColumn<bool>("aside");
  QTest::addColumn<QString>("terminal");
  const QString q = QStringLiteral("保存されていない変更があります（2026/12/22 05:23、%1）。復元しますか？");
  QTest::newRow("no copy") << "none" << true << QString() << false << false << QString();
  QTest::newRow("Yes") << "good" << true << q.arg(QStringLiteral("本番")) << true << false << QString();
  QTest::newRow("Yes, new sheet") << "new" << true << q.arg(QStringLiteral("新しいシート")) << true << false << QString();
  QTest::newRow("No") << "good" << false << q.arg(QStringLiteral("本番")) << false << true << QString();
  QTest::newRow("damaged") << "damaged" << true << QString() << false << true
                           << QStringLiteral("the recovery copy memory is damaged (cut short: 200 of 346 lines); set aside as memory.discarded");
  QTest::newRow("unreadable") << "unreadable" << true << QString() << false << true
                              << QStringLiteral("the recovery copy memory cannot be read (Permission denied); set aside as memory.discarded");
}

void TstRecovery::start_question() {
  QFETCH(QString, copy);
  QFETCH(bool, answer);
  QFETCH(QString, question);
  QFETCH(bool, restored);
  QFETCH(bool, aside);
  QFETCH(QString, terminal);
  Sheet sheet;
  fill_rich_sheet(sheet);
  MemoryStore store;
  const QDateTime time(QDate(2026, 12, 22), QTime(5, 23, 59), QTimeZone::utc());
  const QByteArray bytes = recovery::compose(sheet, copy == "new" ? QString() : QStringLiteral("本番"), time);
  if (copy == "good" || copy == "new") store.copy = bytes;
  if (copy == "damaged") {
    qsizetype end = 0;
    for (int k = 0; k < 200; ++k) end = bytes.indexOf('\n', end) + 1;
    store.copy = bytes.left(end);
  }
  if (copy == "unreadable") store.read_error = QStringLiteral("Permission denied");
  ScriptedDialogs dialogs;
  dialogs.question_answers = {answer};
  QStringList lines;
  const std::optional<OfferedCopy> offered =
      recovery_offer({&store}, dialogs, [&lines](const QString& line) { lines << line; });
  QCOMPARE(dialogs.questions, question.isEmpty() ? QStringList() : QStringList{question});
  QCOMPARE(bool(offered), restored);
  if (offered) QCOMPARE(offered->copy.values, sheetfile::sheet_values(sheet));
  QCOMPARE(bool(store.discarded), aside);
  QCOMPARE(bool(store.copy), restored);  // a restored copy stays until a load or save
  QCOMPARE(lines, terminal.isEmpty() ? QStringList() : QStringList{terminal});
  QVERIFY(dialogs.messages.isEmpty());
}

// Yes: the sheet comes back whole after the start-up, under the name it came from, still
// unsaved; 上書き保存 then writes it there and removes the copy.
void TstRecovery::restore_brings_the_sheet_back() {
  Sheet before;
  fill_rich_sheet(before);
  const recovery::Copy copy = copy_of(before, QStringLiteral("本番"));
  KeeperRig rig;
  rig.store.copy = recovery::compose(before, QStringLiteral("本番"), rig.clock.now());
  rig.keeper->restore(copy);
  QCOMPARE(sheet_bytes(rig.sheet), sheet_bytes(before));
  QCOMPARE(rig.player.state().p_str_file_name, QStringLiteral("本番"));
  QVERIFY(rig.keeper->unsaved());
  QVERIFY(!rig.keeper->pending());  // the copy in the store already holds it
  QVERIFY(rig.store.copy);
  QVERIFY(rig.terminal.isEmpty());
  rig.player.file_save(true);
  QCOMPARE(rig.dialogs.messages, QStringList{QStringLiteral("正常に書き込みを終了しました")});
  QFile saved(rig.dir.filePath(QStringLiteral("本番")));
  QVERIFY(saved.open(QIODevice::ReadOnly));
  QCOMPARE(saved.readAll(), sheet_bytes(before));
  QVERIFY(!rig.store.copy);
  QVERIFY(!rig.keeper->unsaved());
}

void TstRecovery::folder_on_disk() {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("state/MP3_Kuravox"));
  recovery::RecoveryFile store(folder + QStringLiteral("/recovery_copy-1"));
  QString error;
  QVERIFY(!store.read(error));
  QVERIFY(error.isEmpty());
  QCOMPARE(store.write("first"), QString());  // the folder is made
  QCOMPARE(*store.read(error), QByteArray("first"));
  QCOMPARE(store.write("second"), QString());
  QCOMPARE(*store.read(error), QByteArray("second"));
  QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"recovery_copy-1"});  // no temporary left
  QCOMPARE(store.set_aside(), QString());
  QVERIFY(!store.read(error));
  QCOMPARE(store.write("third"), QString());
  QCOMPARE(store.set_aside(), QString());  // replaces the older one
  QFile aside(store.discarded_path());
  QVERIFY(aside.open(QIODevice::ReadOnly));
  QCOMPARE(aside.readAll(), QByteArray("third"));
  QCOMPARE(store.write("fourth"), QString());
  store.remove();
  QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"recovery_copy-1.discarded"});
  // A folder that cannot be made is a failure the keeper reports.
  QFile blocker(dir.filePath(QStringLiteral("file")));
  QVERIFY(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  recovery::RecoveryFile blocked(dir.filePath(QStringLiteral("file/sub/recovery_copy-1")));
  QVERIFY(!blocked.write("x").isEmpty());
  // No folder at all: nothing is written anywhere, not at the root.
  recovery::RecoveryFile none{QString()};
  QVERIFY(!none.write("x").isEmpty());
  QVERIFY(!none.read(error));
  QVERIFY(error.isEmpty());
}

// A full disk: the write fails and says so, the copy written before stays byte for byte,
// and no temporary file is left. (Buffered, QSaveFile renamed a cut-short file into place.)
void TstRecovery::full_disk_keeps_the_last_copy() {
  FullDisk disk;
  if (!disk.mounted()) QSKIP(qPrintable(disk.why_not()));
  recovery::RecoveryFile store(disk.path(QStringLiteral("recovery_copy-1")));
  Sheet sheet;
  fill_rich_sheet(sheet);
  const QByteArray good = recovery::compose(sheet, QStringLiteral("show"), FakeClock().now());
  QCOMPARE(store.write(good), QString());
  const QStringList good_values = sheetfile::sheet_values(sheet);
  disk.fill();
  sheet.set_file_name(3, QStringLiteral("曲〜波.mp3"));
  const QString failure = store.write(recovery::compose(sheet, QStringLiteral("show"), FakeClock().now()));
  QVERIFY(!failure.isEmpty());
  QString error;
  QCOMPARE(*store.read(error), good);
  QCOMPARE(disk.files(), (QStringList{disk.filler_name(), "recovery_copy-1"}));
  // The next start offers the last good copy.
  {
    ScriptedDialogs dialogs;
    dialogs.question_answers = {true};
    const std::optional<OfferedCopy> offered = recovery_offer({&store}, dialogs, [](const QString&) {});
    QVERIFY(offered);
    QCOMPARE(offered->copy.values, good_values);
  }
  // The keeper tells it in the window (failing_changed) once, and again when writes work.
  KeeperRig rig;
  QSignalSpy told(rig.keeper.get(), &RecoveryKeeper::failing_changed);
  rig.store.write_error = failure;
  rig.sheet.set_vol(1, QStringLiteral("5"));
  rig.at(2000);
  rig.sheet.set_vol(2, QStringLiteral("5"));
  rig.at(4000);
  QCOMPARE(told.size(), 1);
  QVERIFY(rig.keeper->failing());
  rig.store.write_error.clear();
  rig.sheet.set_vol(3, QStringLiteral("5"));
  rig.at(6000);
  QCOMPARE(told.size(), 2);
  QVERIFY(!rig.keeper->failing());
}

// Players of one user at once, each with its own copy under its own lock; what a player
// that no longer runs left behind is offered by the next start, the oldest first.
void TstRecovery::one_copy_per_player() {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("state"));
  Sheet first_sheet, second_sheet;
  fill_rich_sheet(first_sheet);
  second_sheet.set_file_name(0, QStringLiteral("二台目.mp3"));
  const QDateTime early(QDate(2026, 12, 22), QTime(5, 0), QTimeZone::utc());
  {
    auto first = std::make_unique<RecoverySlots>(folder);
    QCOMPARE(first->open(), QString());
    QVERIFY(first->left_copies().empty());
    recovery::RecoveryStore& first_copy = first->own(-1);
    QVERIFY(first->usable());
    QCOMPARE(first_copy.write(recovery::compose(first_sheet, QStringLiteral("一台目"), early.addSecs(60))), QString());

    // A second player while the first runs: nothing to offer, a copy of its own.
    auto second = std::make_unique<RecoverySlots>(folder);
    QCOMPARE(second->open(), QString());
    QVERIFY(second->left_copies().empty());
    recovery::RecoveryStore& second_copy = second->own(-1);
    QVERIFY(second->usable());
    QVERIFY(second_copy.where() != first_copy.where());
    QCOMPARE(second_copy.write(recovery::compose(second_sheet, QStringLiteral("二台目"), early)), QString());
    // A load or save in the second removes only its own copy.
    second_copy.remove();
    QString error;
    QVERIFY(first_copy.read(error));
    QCOMPARE(second_copy.write(recovery::compose(second_sheet, QStringLiteral("二台目"), early)), QString());
    // A leftover temporary file of an interrupted write.
    QFile temporary(folder + QStringLiteral("/.") + QFileInfo(second_copy.where()).fileName() +
                    QStringLiteral(".kuravox-write-aB3dE9"));
    QVERIFY(temporary.open(QIODevice::WriteOnly));
    temporary.close();
    // Both end without their copies being caught up by a save (as killed).
  }
  // The next two starts offer one copy each, the older (the second's) first.
  QStringList offered;
  std::vector<std::unique_ptr<RecoverySlots>> players;
  for (int k = 0; k < 2; ++k) {
    players.push_back(std::make_unique<RecoverySlots>(folder));
    QCOMPARE(players.back()->open(), QString());
    ScriptedDialogs dialogs;
    dialogs.question_answers = {true};
    const std::optional<OfferedCopy> got = recovery_offer(players.back()->left_copies(), dialogs, [](const QString&) {});
    QCOMPARE(dialogs.questions.size(), 1);
    QVERIFY(got);
    offered << got->copy.sheet_name;
    recovery::RecoveryStore& own = players.back()->own(got->store);
    QString error;
    QVERIFY(own.read(error));  // the restored copy is this player's own now
  }
  QCOMPARE(offered, (QStringList{"二台目", "一台目"}));
  QVERIFY(!QDir(folder).entryList(QDir::Files | QDir::Hidden).join(u' ').contains(QStringLiteral("aB3dE9")));
  // A third start finds both held.
  RecoverySlots third(folder);
  QCOMPARE(third.open(), QString());
  QVERIFY(third.left_copies().empty());
}

// The copies of an earlier version (one copy, in the sheet folder) move to the state
// folder; a sheet that the operator saved under that name stays where it is.
void TstRecovery::earlier_copy_moves_a_sheet_stays() {
  QTemporaryDir dir;
  const QString old_copy = dir.filePath(QStringLiteral("data/recovery_copy"));
  QDir().mkpath(dir.filePath(QStringLiteral("data")));
  Sheet sheet;
  fill_rich_sheet(sheet);
  QFile sheet_file(old_copy);
  QVERIFY(sheet_file.open(QIODevice::WriteOnly));
  sheet_file.write(sheet_bytes(sheet));
  sheet_file.close();
  {
    RecoverySlots copies(dir.filePath(QStringLiteral("state")));
    QCOMPARE(copies.open(old_copy), QString());
    QVERIFY(copies.left_copies().empty());
    QVERIFY(QFile::exists(old_copy));
  }
  QVERIFY(sheet_file.open(QIODevice::WriteOnly));
  sheet_file.write(recovery::compose(sheet, QStringLiteral("本番"), FakeClock().now()));
  sheet_file.close();
  RecoverySlots copies(dir.filePath(QStringLiteral("state")));
  QCOMPARE(copies.open(old_copy), QString());
  QCOMPARE(int(copies.left_copies().size()), 1);
  QVERIFY(!QFile::exists(old_copy));
}

// A state folder that cannot be written: no copy, and the window is told at start.
void TstRecovery::read_only_state_folder() {
  if (::geteuid() == 0) QSKIP("root writes into a read-only folder");
  QTemporaryDir dir;
  QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("state"))));
  QFile::setPermissions(dir.filePath(QStringLiteral("state")), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  RecoverySlots copies(dir.filePath(QStringLiteral("state")));
  copies.open();
  recovery::RecoveryStore& own = copies.own(-1);
  QVERIFY(!copies.usable());
  QVERIFY(!own.write("x").isEmpty());
}

QTEST_GUILESS_MAIN(TstRecovery)
#include "tst_recovery.moc"
