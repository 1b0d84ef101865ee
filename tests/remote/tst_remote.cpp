// The remote control without a window: the command runner and its GO guard, the learned
// keys' table, the OSC address space and allow list, and the OSC server on real UDP over
// loopback against the headless Player.

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <random>

#include "app/player_rig.h"
#include "app/remote/allow_list.h"
#include "app/remote/key_map.h"
#include "app/remote/osc_address.h"
#include "app/remote/osc_server.h"
#include "app/remote/remote_command.h"
#include "remote/osc_client.h"

Q_DECLARE_METATYPE(RemoteCommand)
Q_DECLARE_METATYPE(OscFault)

namespace {

// A clock the test moves.
struct FakeClock {
  int64_t now = 1'000'000;
  MonotonicClock clock() {
    return [this] { return now; };
  }
};

// Records every Click; forwards to the player's when there is one, else every button is enabled.
class RecordingTarget : public CommandTarget {
 public:
  explicit RecordingTarget(CommandTarget* inner = nullptr) : inner_(inner) {}
  QStringList events;
  bool enabled(RemoteCommand c) const override { return inner_ ? inner_->enabled(c) : true; }
  void click(RemoteCommand c) override {
    events << QString::fromLatin1(command_info(c).key);
    if (inner_) inner_->click(c);
  }
  void select_slot(int i) override {
    events << QStringLiteral("slot:%1").arg(i);
    if (inner_) inner_->select_slot(i);
  }
  void select_group(int r) override {
    events << QStringLiteral("group:%1").arg(r);
    if (inner_) inner_->select_group(r);
  }

 private:
  CommandTarget* inner_;
};

// The OSC server on a free loopback port, on the headless player (player = true) or on a
// target that records only.
struct OscRig {
  PlayerRig rig;
  PlayerTarget player_target{rig.player, rig.controls};
  RecordingTarget target;
  FakeClock clock;
  CommandRunner runner;
  OscServer osc;

  explicit OscRig(bool player, QStringList allow = AllowList::kDefault)
      : target(player ? &player_target : nullptr),
        runner(target, clock.clock()),
        osc(runner, [this] { return player_osc_state(rig.player, rig.controls); }, clock.clock()) {
    QObject::connect(&rig.controls, &Controls::changed, &osc, [this] { osc.state_may_have_changed(); });
    OscSettings s;
    s.enabled = true;
    s.port = 0;
    s.allow = allow;
    QString error;
    if (!osc.start(s, &error)) qFatal("OSC did not start: %s", qPrintable(error));
  }
  int port() const { return osc.port(); }

  // Sends the marker /kuravox/select of list 38 and waits until it has run: every packet
  // the client sent before it has been handled by then. The packets before it may be
  // handled in more than one turn of the event loop, so the wait is for the marker
  // itself, not for the first event that comes.
  bool settle(OscClient& client) {
    const qsizetype before = target.events.size();
    client.send(port(), "/kuravox/group/select", "i", 38);
    const QString marker = QStringLiteral("group:37");
    if (!QTest::qWaitFor([&] { return target.events.indexOf(marker, before) >= 0; }, 5000)) return false;
    const qsizetype at = target.events.indexOf(marker, before);
    const bool last = at == target.events.size() - 1;  // nothing was sent after it
    target.events.removeAt(at);
    return last;
  }
};

// Sends /kuravox/status (again every 50 ms, as a client would) until a reply comes.
std::optional<OscClient::Reply> status_of(OscClient& client, int port) {
  std::optional<OscClient::Reply> reply;
  for (int k = 0; k < 100 && !reply; ++k) {
    client.send(port, "/kuravox/status");
    (void)QTest::qWaitFor([&] {
      const auto replies = client.take_replies();
      if (!replies.isEmpty()) reply = replies.last();
      return reply.has_value();
    }, 50);
  }
  return reply;
}

}  // namespace

class TestRemote : public QObject {
  Q_OBJECT

 private slots:
  // The GO guard: two presses of the same command closer than the guard run once.
  void guard_data() {
    QTest::addColumn<int>("guard");
    QTest::addColumn<int>("gap");
    QTest::addColumn<int>("runs");
    QTest::newRow("off: two presses 50 ms apart") << 0 << 50 << 2;
    QTest::newRow("300 ms: two presses 50 ms apart") << 300 << 50 << 1;
    QTest::newRow("300 ms: 299 ms apart") << 300 << 299 << 1;
    QTest::newRow("300 ms: 300 ms apart") << 300 << 300 << 2;
    QTest::newRow("at most 1000 ms") << 5000 << 1000 << 2;
  }
  void guard() {
    QFETCH(int, guard);
    QFETCH(int, gap);
    QFETCH(int, runs);
    RecordingTarget target;
    FakeClock clock;
    CommandRunner runner(target, clock.clock());
    runner.set_guard_ms(guard);
    runner.run(RemoteCommand::Play, CommandRunner::Source::Key);
    clock.now += gap;
    runner.run(RemoteCommand::Play, CommandRunner::Source::Osc);
    QCOMPARE(target.events.count(QStringLiteral("play")), runs);
  }

  // The guard holds each command apart, and a held-back press does not move the time on.
  void guard_per_command() {
    RecordingTarget target;
    FakeClock clock;
    CommandRunner runner(target, clock.clock());
    runner.set_guard_ms(300);
    QVERIFY(runner.run(RemoteCommand::Play, CommandRunner::Source::Window));
    QVERIFY(runner.run(RemoteCommand::Stop, CommandRunner::Source::Window));
    clock.now += 200;
    QVERIFY(!runner.run(RemoteCommand::Play, CommandRunner::Source::Key));
    clock.now += 100;  // 300 ms after the first run, 100 after the held-back one
    QVERIFY(runner.run(RemoteCommand::Play, CommandRunner::Source::Key));
    QCOMPARE(target.events, QStringList({"play", "stop", "play"}));
  }

  // One command at a time: a command that comes while another runs (inside a box the first
  // shows) does not run; nor does one while the gate is shut.
  void one_command_at_a_time() {
    struct Reentrant : RecordingTarget {
      CommandRunner* runner = nullptr;
      bool inner = true;
      void click(RemoteCommand c) override {
        RecordingTarget::click(c);
        if (c == RemoteCommand::Play) inner = runner->run(RemoteCommand::Stop, CommandRunner::Source::Osc) ||
                                               runner->select_slot_number(3);
      }
    } target;
    CommandRunner runner(target);
    target.runner = &runner;
    QVERIFY(runner.run(RemoteCommand::Play, CommandRunner::Source::Window));
    QVERIFY(!target.inner);
    bool open = false;
    runner.set_gate([&] { return open; });
    QVERIFY(!runner.run(RemoteCommand::Stop, CommandRunner::Source::Osc));
    QVERIFY(!runner.select_group_number(1));
    open = true;
    QVERIFY(runner.run(RemoteCommand::Stop, CommandRunner::Source::Osc));
    QCOMPARE(target.events, QStringList({"play", "stop"}));
  }

  // A button disabled by the pause does nothing from a key or OSC; the control menu's item
  // (the window's own source) still runs it, as the F-key always has.
  void disabled_button_does_nothing_data() {
    QTest::addColumn<RemoteCommand>("command");
    QTest::newRow("次曲") << RemoteCommand::Next;
    QTest::newRow("前曲") << RemoteCommand::Previous;
    QTest::newRow("ﾌｪｰﾄﾞｲﾝ") << RemoteCommand::FadeIn;
    QTest::newRow("ﾌｪｰﾄﾞｱｳﾄ") << RemoteCommand::FadeOut;
    QTest::newRow("次ｸﾞﾙｰﾌﾟ") << RemoteCommand::NextGroup;
    QTest::newRow("前ｸﾞﾙｰﾌﾟ") << RemoteCommand::PreviousGroup;
  }
  void disabled_button_does_nothing() {
    QFETCH(RemoteCommand, command);
    PlayerRig rig;
    rig.run(QStringLiteral("mode:0 play pause"));  // paused: the six buttons are disabled
    rig.events();
    const QString before = rig.summary();
    PlayerTarget target(rig.player, rig.controls);
    CommandRunner runner(target);
    QVERIFY(!runner.run(command, CommandRunner::Source::Key));
    QVERIFY(!runner.run(command, CommandRunner::Source::Osc));
    QCOMPARE(rig.events(), QStringList());
    QCOMPARE(rig.summary(), before);
    if (command == RemoteCommand::Next) {
      QVERIFY(runner.run(command, CommandRunner::Source::Window));
      QCOMPARE(rig.events(), QStringList({"open:b", "play"}));
    }
  }

  // A key another command holds, as a learned key or as its F-key, is refused with that
  // command named.
  void key_conflicts() {
    KeyMap keys;
    const int b = int(Qt::Key_B), page_down = int(Qt::Key_PageDown);
    QCOMPARE(keys.assign(RemoteCommand::Play, 0, b), RemoteCommand::Count);
    QCOMPARE(keys.assign(RemoteCommand::Next, 1, page_down), RemoteCommand::Count);
    QCOMPARE(keys.assign(RemoteCommand::Next, 0, b), RemoteCommand::Play);
    QCOMPARE(keys.assign(RemoteCommand::Play, 1, b), RemoteCommand::Play);  // twice on one row
    QCOMPARE(keys.assign(RemoteCommand::Play, 1, int(Qt::Key_F3)), RemoteCommand::Next);  // 次曲's F-key
    QCOMPARE(keys.assign(RemoteCommand::VolumeUp, 0, int(Qt::Key_F2)), RemoteCommand::Stop);  // even a disabled one
    QCOMPARE(keys.assign(RemoteCommand::Play, 1, (Qt::SHIFT | Qt::Key_B).toCombined()), RemoteCommand::Count);  // another key
    QCOMPARE(keys.assign(RemoteCommand::Play, 0, (Qt::KeypadModifier | Qt::Key_B).toCombined()), RemoteCommand::Count);  // the same
    QCOMPARE(keys.command_for(b), RemoteCommand::Play);
    QCOMPARE(keys.command_for(int(Qt::Key_F1)), RemoteCommand::Count);  // the menu runs the F-keys
    keys.clear(RemoteCommand::Play);
    QCOMPARE(keys.command_for(b), RemoteCommand::Count);
    QCOMPARE(keys.assign(RemoteCommand::Next, 0, b), RemoteCommand::Count);
  }

  // 試聴 is a row like the others: its fixed Ctrl+F1 is held against every other command,
  // and the keys of the others (F1–F9 among them) against it.
  void prelisten_key_conflicts_data() {
    QTest::addColumn<RemoteCommand>("command");
    QTest::addColumn<int>("key");
    QTest::addColumn<RemoteCommand>("holder");
    const int ctrl_f1 = (Qt::CTRL | Qt::Key_F1).toCombined();
    QTest::newRow("Ctrl+F1 for 再生") << RemoteCommand::Play << ctrl_f1 << RemoteCommand::Prelisten;
    QTest::newRow("Ctrl+F1 for 音量Dwn") << RemoteCommand::VolumeDown << ctrl_f1 << RemoteCommand::Prelisten;
    QTest::newRow("Ctrl+F1 on the keypad for 停止")
        << RemoteCommand::Stop << (Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_F1).toCombined() << RemoteCommand::Prelisten;
    QTest::newRow("Ctrl+F1 again for 試聴") << RemoteCommand::Prelisten << ctrl_f1 << RemoteCommand::Prelisten;
    QTest::newRow("再生's learned B for 試聴") << RemoteCommand::Prelisten << int(Qt::Key_B) << RemoteCommand::Play;
    QTest::newRow("F1 for 試聴") << RemoteCommand::Prelisten << int(Qt::Key_F1) << RemoteCommand::Play;
    QTest::newRow("F9 for 試聴") << RemoteCommand::Prelisten << int(Qt::Key_F9) << RemoteCommand::PreviousGroup;
    QTest::newRow("試聴's learned P for 停止") << RemoteCommand::Stop << int(Qt::Key_P) << RemoteCommand::Prelisten;
    QTest::newRow("Ctrl+F2 is free") << RemoteCommand::Prelisten << (Qt::CTRL | Qt::Key_F2).toCombined() << RemoteCommand::Count;
  }
  void prelisten_key_conflicts() {
    QFETCH(RemoteCommand, command);
    QFETCH(int, key);
    QFETCH(RemoteCommand, holder);
    KeyMap keys;
    QCOMPARE(keys.assign(RemoteCommand::Play, 0, int(Qt::Key_B)), RemoteCommand::Count);
    QCOMPARE(keys.assign(RemoteCommand::Prelisten, 0, int(Qt::Key_P)), RemoteCommand::Count);
    QCOMPARE(keys.assign(command, 1, key), holder);
    QCOMPARE(keys.key(command, 1), holder == RemoteCommand::Count ? key : 0);  // a refused key is not given
    QCOMPARE(keys.command_for((Qt::CTRL | Qt::Key_F1).toCombined()), RemoteCommand::Count);  // its own action runs it
  }

  // The keys and the guard come back from the settings file; a file edited by hand cannot
  // give a key twice.
  void keys_remembered() {
    QTemporaryDir dir;
    QSettings settings(dir.filePath("k.conf"), QSettings::IniFormat);
    KeyMap keys;
    keys.assign(RemoteCommand::Play, 0, int(Qt::Key_PageDown));
    keys.assign(RemoteCommand::Play, 1, int(Qt::Key_MediaPlay));
    keys.assign(RemoteCommand::VolumeDown, 0, (Qt::CTRL | Qt::Key_Down).toCombined());
    QCOMPARE(keys.assign(RemoteCommand::Prelisten, 0, (Qt::CTRL | Qt::Key_P).toCombined()), RemoteCommand::Count);
    keys.set_guard_ms(250);
    keys.save(settings);
    KeyMap back;
    back.load(settings);
    QVERIFY(back == keys);
    settings.setValue("remote_keys/next", QStringLiteral("%1,%2,%3").arg(int(Qt::Key_PageDown)).arg(int(Qt::Key_F5)).arg(int(Qt::Key_X)));
    settings.setValue("remote_keys/go_guard_ms", 99999);
    back.load(settings);
    QCOMPARE(back.key(RemoteCommand::Next, 0), int(Qt::Key_X));
    QCOMPARE(back.key(RemoteCommand::Next, 1), 0);
    QCOMPARE(back.guard_ms(), 1000);
    QCOMPARE(back.key(RemoteCommand::Prelisten, 0), (Qt::CTRL | Qt::Key_P).toCombined());
    QCOMPARE(settings.value("remote_keys/prelisten").toString(), QString::number((Qt::CTRL | Qt::Key_P).toCombined()));
    // Ctrl+F1 written for another command by hand is dropped: it stays 試聴's.
    settings.setValue("remote_keys/stop", QString::number((Qt::CTRL | Qt::Key_F1).toCombined()));
    back.load(settings);
    QCOMPARE(back.key(RemoteCommand::Stop, 0), 0);
  }

  // 試聴 is not the Player's: it runs the Click given to the PlayerTarget, from a key or the
  // window, once per press under the guard; without one it does nothing; OSC never runs it.
  void prelisten_command_runs_its_click() {
    PlayerRig rig;
    rig.run(QStringLiteral("mode:0"));
    rig.events();
    const QString before = rig.summary();
    PlayerTarget target(rig.player, rig.controls);
    FakeClock clock;
    CommandRunner runner(target, clock.clock());
    QVERIFY(!target.enabled(RemoteCommand::Prelisten));
    QVERIFY(!runner.run(RemoteCommand::Prelisten, CommandRunner::Source::Key));  // nothing to run yet
    int listens = 0;
    target.set_click(RemoteCommand::Prelisten, [&] { ++listens; });
    target.set_click(RemoteCommand::Play, [&] { listens += 100; });  // the Player's own stays
    QVERIFY(target.enabled(RemoteCommand::Prelisten));
    QVERIFY(runner.run(RemoteCommand::Prelisten, CommandRunner::Source::Key));
    QCOMPARE(listens, 1);
    QVERIFY(!runner.run(RemoteCommand::Prelisten, CommandRunner::Source::Osc));
    QCOMPARE(listens, 1);
    runner.set_guard_ms(300);
    clock.now += 1000;
    QVERIFY(runner.run(RemoteCommand::Prelisten, CommandRunner::Source::Window));  // Ctrl+F1
    clock.now += 50;
    QVERIFY(!runner.run(RemoteCommand::Prelisten, CommandRunner::Source::Key));  // a bounce
    QCOMPARE(listens, 2);
    QCOMPARE(rig.events(), QStringList());
    QCOMPARE(rig.summary(), before);
    QVERIFY(runner.run(RemoteCommand::Play, CommandRunner::Source::Key));
    QCOMPARE(rig.events(), QStringList({"open:a", "play"}));
    QCOMPARE(listens, 2);
  }

  // The address space: what runs, and what is ignored as which kind.
  void decode_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("types");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");
    auto row = [](const char* name, const char* path, const char* types, double value, const char* expected) {
      QTest::newRow(name) << QByteArray(path) << QByteArray(types) << value << QString::fromLatin1(expected);
    };
    row("go", "/kuravox/go", "", 0, "command play");
    row("go 1", "/kuravox/go", "i", 1, "command play");
    row("go 1.0", "/kuravox/go", "f", 1, "command play");
    row("go 0: released", "/kuravox/go", "i", 0, "released");
    row("go 0.0: released", "/kuravox/go", "f", 0, "released");
    row("go string", "/kuravox/go", "s", 0, "fault wrong arguments");
    row("go two numbers", "/kuravox/go", "ii", 1, "fault wrong arguments");
    row("pause", "/kuravox/pause", "i", 1, "command pause");
    row("group next", "/kuravox/group/next", "", 0, "command next_group");
    row("volume down", "/kuravox/volume/down", "f", 0.5, "command volume_down");
    row("slot 1", "/kuravox/slot/select", "i", 1, "slot 1");
    row("slot 76.0", "/kuravox/slot/select", "f", 76, "slot 76");
    row("slot 77", "/kuravox/slot/select", "i", 77, "fault number out of range");
    row("slot -1", "/kuravox/slot/select", "i", -1, "fault number out of range");
    row("slot 2.5", "/kuravox/slot/select", "f", 2.5, "fault number out of range");
    row("slot 0: released", "/kuravox/slot/select", "i", 0, "released");
    row("slot without a number", "/kuravox/slot/select", "", 0, "fault wrong arguments");
    row("group 38", "/kuravox/group/select", "i", 38, "group 38");
    row("group 39", "/kuravox/group/select", "i", 39, "fault number out of range");
    row("status", "/kuravox/status", "", 0, "status");
    row("status with a number", "/kuravox/status", "i", 1, "fault wrong arguments");
    row("subscribe", "/kuravox/subscribe", "", 0, "subscribe 0");
    row("subscribe 9000", "/kuravox/subscribe", "i", 9000, "subscribe 9000");
    row("subscribe 70000", "/kuravox/subscribe", "i", 70000, "fault number out of range");
    row("unsubscribe", "/kuravox/unsubscribe", "", 0, "unsubscribe 0");
    row("unknown", "/kuravox/load", "s", 0, "fault unknown address");
    row("prefix only", "/kuravox", "", 0, "fault unknown address");
    row("case", "/KURAVOX/GO", "", 0, "fault unknown address");
    row("no address for 試聴", "/kuravox/prelisten", "", 0, "fault unknown address");
  }
  void decode() {
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, types);
    QFETCH(double, value);
    QFETCH(QString, expected);
    lo_message m = lo_message_new();
    for (char t : types) {
      if (t == 'i') lo_message_add_int32(m, int32_t(value));
      if (t == 'f') lo_message_add_float(m, float(value));
      if (t == 's') lo_message_add_string(m, "x");
    }
    size_t size = 0;
    void* data = lo_message_serialise(m, path.constData(), nullptr, &size);
    const OscDecoded d = decode_osc_packet(data, size);
    std::free(data);
    lo_message_free(m);
    QString got;
    if (!d.ok) got = QStringLiteral("fault ") + QString::fromLatin1(fault_name(d.fault));
    else switch (d.request.kind) {
      case OscRequest::Kind::Command: got = QStringLiteral("command ") + QString::fromLatin1(command_info(d.request.command).key); break;
      case OscRequest::Kind::SelectSlot: got = QStringLiteral("slot %1").arg(d.request.number); break;
      case OscRequest::Kind::SelectGroup: got = QStringLiteral("group %1").arg(d.request.number); break;
      case OscRequest::Kind::Status: got = QStringLiteral("status"); break;
      case OscRequest::Kind::Subscribe: got = QStringLiteral("subscribe %1").arg(d.request.number); break;
      case OscRequest::Kind::Unsubscribe: got = QStringLiteral("unsubscribe %1").arg(d.request.number); break;
      case OscRequest::Kind::Released: got = QStringLiteral("released"); break;
    }
    QCOMPARE(got, expected);
  }

  void malformed_packets_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("no terminator") << QByteArray("/kuravox/go");
    QTest::newRow("no padding") << QByteArray("/kuravox/go\0", 12).left(11);
    QTest::newRow("bundle") << QByteArray("#bundle\0\0\0\0\0\0\0\0\1", 16);
    QTest::newRow("an int cut short") << QByteArray("/kuravox/go\0,i\0\0\0\0", 18);
    QTest::newRow("types without a comma") << QByteArray("/kuravox/go\0i\0\0\0\0\0\0\1", 20);
  }
  void malformed_packets() {
    QFETCH(QByteArray, bytes);
    const OscDecoded d = decode_osc_packet(bytes.constData(), size_t(bytes.size()));
    QVERIFY(!d.ok);
  }

  void allow_list_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("allowed");
    const QStringList d = AllowList::kDefault;
    QTest::newRow("127.0.0.1 by default") << d << "127.0.0.1" << true;
    QTest::newRow("::1 by default") << d << "::1" << true;
    QTest::newRow("127.0.0.2 refused by default") << d << "127.0.0.2" << false;
    QTest::newRow("IPv4 through an IPv6 socket") << d << "::ffff:127.0.0.1" << true;
    QTest::newRow("a prefix") << QStringList{"192.168.1.0/24"} << "192.168.1.77" << true;
    QTest::newRow("outside the prefix") << QStringList{"192.168.1.0/24"} << "192.168.2.1" << false;
    QTest::newRow("an odd prefix length") << QStringList{"10.0.0.0/9"} << "10.127.255.255" << true;
    QTest::newRow("outside an odd prefix") << QStringList{"10.0.0.0/9"} << "10.128.0.0" << false;
    QTest::newRow("an IPv6 prefix") << QStringList{"fd00::/8"} << "fd12::1" << true;
    QTest::newRow("an IPv4 entry for an IPv6 sender") << QStringList{"0.0.0.0/0"} << "fd12::1" << false;
    QTest::newRow("an empty list refuses all") << QStringList{} << "127.0.0.1" << false;
    QTest::newRow("a bad entry is left out") << QStringList{"localhost", "127.0.0.1/33"} << "127.0.0.1" << false;
  }
  void allow_list() {
    QFETCH(QStringList, entries);
    QFETCH(QString, sender);
    QFETCH(bool, allowed);
    QCOMPARE(AllowList::parse(entries).allows(*IpAddress::parse(sender)), allowed);
  }

  // Over real UDP with liblo's lo_send: every address runs its Click once, with no number
  // and with 1; a 0 runs nothing.
  void every_address_runs_once() {
    OscRig osc(false);
    lo_address to = lo_address_new("127.0.0.1", QByteArray::number(osc.port()).constData());
    QStringList expected;
    int k = 0;
    for (const RemoteCommandInfo& info : kRemoteCommands) {
      if (!info.osc) continue;  // 試聴: see osc_never_runs_prelisten
      // No number, an int 1 or a float 1.0 each press; the 0 of each release runs nothing.
      if (k % 3 == 0) QVERIFY(lo_send(to, info.osc, "") >= 0);
      if (k % 3 == 1) QVERIFY(lo_send(to, info.osc, "i", 1) >= 0);
      if (k % 3 == 2) QVERIFY(lo_send(to, info.osc, "f", 1.0f) >= 0);
      QVERIFY(lo_send(to, info.osc, "i", 0) >= 0);
      expected << QString::fromLatin1(info.key);
      ++k;
    }
    lo_send(to, "/kuravox/slot/select", "i", 5);
    lo_send(to, "/kuravox/group/select", "f", 3.0f);
    expected << "slot:4" << "group:2";
    QVERIFY(QTest::qWaitFor([&] { return osc.target.events.size() >= expected.size(); }, 5000));
    OscClient marker;
    QVERIFY(osc.settle(marker));
    QCOMPARE(osc.target.events, expected);
    lo_address_free(to);
  }

  // Over real UDP: no address runs 試聴, however it is asked for, though its Click is there.
  void osc_never_runs_prelisten() {
    OscRig osc(true);
    int listens = 0;
    osc.player_target.set_click(RemoteCommand::Prelisten, [&] { ++listens; });
    OscClient client;
    client.send(osc.port(), "/kuravox/prelisten");
    client.send(osc.port(), "/kuravox/prelisten", "i", 1);
    client.send(osc.port(), "/kuravox/slot/prelisten", "i", 3);
    QVERIFY(osc.settle(client));
    QCOMPARE(listens, 0);
    QCOMPARE(osc.osc.ignored(OscFault::UnknownAddress), 3u);
    QCOMPARE(osc.target.events, QStringList());
  }

  void float_one_runs_and_zero_does_not() {
    OscRig osc(false);
    OscClient client;
    client.send(osc.port(), "/kuravox/next", "f", 0.0);
    client.send(osc.port(), "/kuravox/next", "f", 1.0);
    client.send(osc.port(), "/kuravox/stop", "f", 0.0);
    client.send(osc.port(), "/kuravox/slot/select", "i", 77);
    client.send(osc.port(), "/kuravox/group/select", "i", 0);
    QVERIFY(osc.settle(client));
    QCOMPARE(osc.target.events, QStringList({"next"}));
    QCOMPARE(osc.osc.ignored(OscFault::OutOfRange), 1u);
  }

  // The Click of slot button n on the player: the selection moves, nothing plays.
  void slot_select_on_the_player() {
    OscRig osc(true);
    OscClient client;
    client.send(osc.port(), "/kuravox/slot/select", "i", 77);
    client.send(osc.port(), "/kuravox/slot/select", "i", 3);
    QVERIFY(QTest::qWaitFor([&] { return osc.rig.player.state().p_int_current_music == 2; }, 5000));
    QVERIFY(osc.rig.controls.file_name_highlight(2));
    QCOMPARE(osc.rig.events(), QStringList());
  }

  // A sender that is not on the list is refused before anything runs.
  void sender_not_on_the_list_is_refused() {
    OscRig osc(false, {"127.0.0.1"});
    OscClient stranger("127.0.0.2");
    if (!stranger.bound()) QSKIP("127.0.0.2 cannot be bound here");
    stranger.send(osc.port(), "/kuravox/go");
    stranger.send(osc.port(), "/kuravox/status");
    QVERIFY(QTest::qWaitFor([&] { return osc.osc.ignored(OscFault::Refused) == 2; }, 5000));
    OscClient own;
    QVERIFY(osc.settle(own));
    QCOMPARE(osc.target.events, QStringList());
    QVERIFY(stranger.take_replies().isEmpty());
    QCOMPARE(osc.osc.last_message().sender, QStringLiteral("127.0.0.1:%1").arg(own.port()));
  }

  // /kuravox/status replies to the sender with /kuravox/state.
  void status_answers() {
    OscRig osc(true);
    osc.rig.run(QStringLiteral("slot:1 play fade"));
    osc.rig.lib.position = 12;
    osc.rig.lib.left = osc.rig.lib.right = 42;
    OscClient client;
    const auto reply = status_of(client, osc.port());
    QVERIFY(reply);
    QCOMPARE(reply->path, QStringLiteral("/kuravox/state"));
    QCOMPARE(reply->types, QStringLiteral("isiiiss"));
    QCOMPARE(reply->args[0].toInt(), 2);
    QCOMPARE(reply->args[1].toString(), QStringLiteral("b"));
    QCOMPARE(reply->args[2].toInt(), 12);
    QCOMPARE(reply->args[3].toInt(), 60);
    QCOMPARE(reply->args[4].toInt(), 42);
    QCOMPARE(reply->args[5].toString(), QStringLiteral("一時停止"));
    QCOMPARE(reply->args[6].toString(), QStringLiteral("music"));
  }

  // A subscriber is told when a track starts, and is dropped after 60 s without renewal.
  void subscriber_told_when_a_track_starts() {
    OscRig osc(true);
    OscClient client;
    client.send(osc.port(), "/kuravox/subscribe");
    QVERIFY(QTest::qWaitFor([&] { return osc.osc.subscriber_count() == 1; }, 5000));
    QVERIFY(QTest::qWaitFor([&] { return !client.take_replies().isEmpty(); }, 5000));  // the first state
    client.send(osc.port(), "/kuravox/go", "i", 1);
    QList<OscClient::Reply> replies;
    QVERIFY(QTest::qWaitFor([&] {
      replies << client.take_replies();
      return !replies.isEmpty() && replies.last().args.value(0).toInt() == 1;
    }, 5000));
    QCOMPARE(replies.last().args[1].toString(), QStringLiteral("a"));

    osc.clock.now += kOscSubscriptionMs;
    osc.rig.player.stop();
    QVERIFY(QTest::qWaitFor([&] { return osc.osc.subscriber_count() == 0; }, 5000));
  }

  // At most 8 subscribers; a renewal keeps one.
  void subscribers_are_limited() {
    OscRig osc(false);
    OscClient client;
    for (int port = 9001; port <= 9010; ++port) client.send(osc.port(), "/kuravox/subscribe", "i", port);
    QVERIFY(osc.settle(client));
    QCOMPARE(osc.osc.subscriber_count(), kOscMaxSubscribers);
    osc.clock.now += kOscSubscriptionMs - 1;
    client.send(osc.port(), "/kuravox/subscribe", "i", 9001);
    QVERIFY(osc.settle(client));
    osc.clock.now += 1;
    client.send(osc.port(), "/kuravox/unsubscribe", "i", 9999);  // prunes nothing of itself
    client.send(osc.port(), "/kuravox/subscribe", "i", 9002);    // prunes the seven not renewed
    QVERIFY(osc.settle(client));
    QCOMPARE(osc.osc.subscriber_count(), 2);
  }

  // Random bytes as packets are counted and ignored; the player still answers.
  void random_packets_then_status() {
    OscRig osc(false);
    OscClient client;
    std::mt19937 rng(22);
    const int packets = 300;
    for (int k = 0; k < packets; ++k) {
      QByteArray bytes(int(rng() % 200), Qt::Uninitialized);
      for (char& c : bytes) c = char(rng());
      if (k % 3 == 0 && bytes.size() > 12) std::memcpy(bytes.data(), "/kuravox/go\0", 12);
      client.send_raw(osc.port(), bytes);
    }
    QVERIFY(status_of(client, osc.port()));
    uint64_t ignored = 0;
    for (int f = 0; f < kOscFaultCount; ++f) ignored += osc.osc.ignored(OscFault(f));
    QVERIFY(ignored > 0);
    QVERIFY(osc.target.events.count(QStringLiteral("play")) <= packets / 3);
  }

  // A flood from one sender: past its rate, each message is counted and ignored.
  void flood_is_rate_limited() {
    OscRig osc(false);
    OscClient client;
    const int sent = 120;
    for (int k = 0; k < sent; ++k) client.send(osc.port(), "/kuravox/volume/up");
    QVERIFY(QTest::qWaitFor([&] {
      return osc.target.events.size() + qsizetype(osc.osc.ignored(OscFault::Flood)) == sent;
    }, 5000));
    QVERIFY(osc.target.events.size() <= kOscSenderRate + 5);
    QVERIFY(osc.osc.ignored(OscFault::Flood) >= uint64_t(sent - kOscSenderRate - 5));
  }

  // Off means nothing listens; a port taken is reported and nothing listens.
  void port_in_use() {
    OscRig first(false);
    RecordingTarget target;
    CommandRunner runner(target);
    OscServer second(runner, [] { return OscState(); });
    OscSettings s;
    s.enabled = true;
    s.port = first.port();
    QString error;
    QVERIFY(!second.start(s, &error));
    QVERIFY(!second.listening());
    QVERIFY(error.contains(QString::number(first.port())));
  }
};

QTEST_GUILESS_MAIN(TestRemote)
#include "tst_remote.moc"
