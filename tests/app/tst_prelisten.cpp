// The pre-listen's logic on fakes: a show player on one fake library, the pre-listen on a
// second one with fake output devices. The show's library, PlayerState, timers and
// window state are never touched; a pre-listen without a safe output opens nothing.
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include "app/prelisten.h"
#include "model/controls.h"
#include "player_rig.h"
#include "support/fake_output_devices.h"

namespace {

// The show (a PlayerRig on "house") and a pre-listen on its own fake engine.
struct PrelistenRig {
  PlayerRig show;
  FakeOutputDevices show_devices;
  FakeMp3Library lib;
  FakeOutputDevices output;
  int losses = 0;
  std::string show_default = "house";
  QTemporaryDir dir;
  QSettings settings{dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
  Prelisten prelisten{{lib, output, show_devices, [this] { return losses; }, [this] { return show_default; }},
                      show.sheet,
                      QStringLiteral("/prog"),
                      settings};

  PrelistenRig() {
    show_devices.list = {{"house", "House"}, {"phones", "Phones"}};
    // The pre-listen's engine finds the sheet's files where the show's does.
    for (auto it = show.lib.files.cbegin(); it != show.lib.files.cend(); ++it) lib.files.insert(it.key(), it.value());
    prelisten.choose("phones");
    output.set_calls.clear();
  }

  // The show's side in one line: its calls, variables, timers and window texts.
  QString show_side() {
    return show.summary() + " title=" + show.controls.title() + " sec=" + show.controls.music_sec() +
           " vol=" + show.controls.vol_current() + " calls=" + show.lib.calls.join(u',');
  }
};

}  // namespace

class TstPrelisten : public QObject {
  Q_OBJECT
 private slots:
  void plays_the_slot_apart_from_the_show();
  void refused_without_a_safe_output_data();
  void refused_without_a_safe_output();
  void open_failure_is_shown_not_boxed();
  void new_one_replaces_the_playing_one();
  void lost_device_stops_it();
  void played_out_shows_the_end();
  void seek_and_volume_are_its_own();
  void choice_while_playing_data();
  void choice_while_playing();
  void device_at_start_data();
  void device_at_start();
};

// Slot 2 ("b", found by the fifth try only) while the show plays slot 1: the pre-listen's
// engine opens, sets the slot's volume and plays; the show's side is as it was.
void TstPrelisten::plays_the_slot_apart_from_the_show() {
  PrelistenRig rig;
  rig.show.run("slot:0 play t1 t2");
  rig.show.lib.take_calls();
  rig.lib.files.remove(QStringLiteral("b"));
  rig.lib.files.insert(QStringLiteral("/prog/b.mp3"), FakeTrack{245 * 44100, 245});
  rig.show.sheet.set_vol(1, QStringLiteral("35.9"));
  rig.show.lib.take_calls();
  const QString before = rig.show_side();
  QSignalSpy requested(&rig.prelisten, &Prelisten::requested);

  rig.prelisten.start(1);
  QCOMPARE(rig.lib.take_calls(), QStringList({"open:b", "open:/prog/b", "open:/b",
                                              "open:b.mp3", "open:/prog/b.mp3", "setVolume:35,35", "setFadeIn:0",
                                              "play"}));
  QCOMPARE(requested.count(), 1);
  QVERIFY(rig.prelisten.playing());
  QVERIFY(rig.prelisten.message().isEmpty());
  QCOMPARE(rig.prelisten.slot(), 1);
  QCOMPARE(rig.prelisten.file_name(), QStringLiteral("b"));
  QVERIFY(rig.prelisten.timer().isActive());

  rig.lib.position = 12;
  rig.lib.play_samples = 12 * 44100;
  rig.prelisten.tick();
  QCOMPARE(rig.prelisten.position_text(), QStringLiteral("12/245(sec)"));
  QCOMPARE(rig.prelisten.seek_value(), qRound(32767.0 * 12 / 245));
  rig.prelisten.stop();
  QVERIFY(!rig.prelisten.playing());
  QVERIFY(!rig.prelisten.timer().isActive());
  QCOMPARE(rig.lib.take_calls().filter(QStringLiteral("stop")), QStringList({"stop"}));
  QCOMPARE(rig.show_side(), before);
  QVERIFY(rig.show.dialogs.messages.isEmpty());
}

void TstPrelisten::refused_without_a_safe_output_data() {
  QTest::addColumn<QString>("prelisten");
  QTest::addColumn<QString>("show");
  QTest::addColumn<QString>("show_default");
  QTest::addColumn<QString>("said");
  QTest::newRow("none") << "" << "house" << "house" << Prelisten::kNoOutput;
  QTest::newRow("the show's device") << "house" << "house" << "phones" << Prelisten::kSameOutput;
  QTest::newRow("the show's default") << "phones" << "" << "phones" << Prelisten::kSameOutput;
  QTest::newRow("the default the show falls back to") << "phones" << "gone" << "phones" << Prelisten::kSameOutput;
  QTest::newRow("not there") << "gone" << "house" << "house" << Prelisten::kMissingOutput;
}

// Nothing is opened on either engine, the window is asked for to say why, once.
void TstPrelisten::refused_without_a_safe_output() {
  QFETCH(QString, prelisten);
  QFETCH(QString, show);
  QFETCH(QString, show_default);
  QFETCH(QString, said);
  PrelistenRig rig;
  rig.prelisten.choose(prelisten.toStdString());
  rig.show_devices.chosen = show.toStdString();
  rig.show_default = show_default.toStdString();
  rig.show.run("slot:0 play");
  rig.show.lib.take_calls();
  rig.lib.take_calls();
  const QString before = rig.show_side();
  QSignalSpy requested(&rig.prelisten, &Prelisten::requested);
  QSignalSpy changed(&rig.prelisten, &Prelisten::changed);

  rig.prelisten.start(0);
  QCOMPARE(rig.lib.take_calls(), QStringList());
  QVERIFY(!rig.prelisten.playing());
  QCOMPARE(rig.prelisten.message(), said);
  QCOMPARE(requested.count(), 1);
  QCOMPARE(changed.count(), 1);
  QVERIFY(!rig.prelisten.timer().isActive());
  rig.prelisten.tick();
  QCOMPARE(changed.count(), 1);
  QCOMPARE(rig.show_side(), before);
  QVERIFY(rig.show.dialogs.messages.isEmpty());
}

// A file that no try opens: the failure is in the pre-listen's message, not in a box, and
// the show goes on.
void TstPrelisten::open_failure_is_shown_not_boxed() {
  PrelistenRig rig;
  rig.show.run("slot:0 play nofile:3=missing");
  rig.show.lib.take_calls();
  const QString before = rig.show_side();
  rig.prelisten.start(3);
  QCOMPARE(rig.lib.take_calls().filter(QStringLiteral("open:")).size(), 6);
  QVERIFY(!rig.prelisten.playing());
  QCOMPARE(rig.prelisten.message(), Prelisten::kOpenFailed);
  QCOMPARE(rig.prelisten.file_name(), QStringLiteral("missing"));
  QVERIFY(rig.show.dialogs.messages.isEmpty());
  QCOMPARE(rig.show_side(), before);
}

void TstPrelisten::new_one_replaces_the_playing_one() {
  PrelistenRig rig;
  rig.prelisten.start(0);
  rig.lib.take_calls();
  rig.prelisten.start(4);
  const QStringList calls = rig.lib.take_calls();
  QCOMPARE(calls.first(), QStringLiteral("open:e"));
  QCOMPARE(calls.last(), QStringLiteral("play"));
  QCOMPARE(rig.lib.opened, QStringLiteral("e"));
  QVERIFY(rig.prelisten.playing());
  QCOMPARE(rig.prelisten.slot(), 4);
}

// The pre-listen's device went: it stops at the next tick and says so.
void TstPrelisten::lost_device_stops_it() {
  PrelistenRig rig;
  rig.losses = 3;  // losses from before this pre-listen do not count
  rig.prelisten.start(0);
  rig.prelisten.tick();
  QVERIFY(rig.prelisten.playing());
  rig.lib.take_calls();
  rig.losses = 4;
  rig.prelisten.tick();
  QCOMPARE(rig.lib.take_calls(), QStringList({"stop"}));
  QVERIFY(!rig.prelisten.playing());
  QVERIFY(!rig.prelisten.timer().isActive());
  QCOMPARE(rig.prelisten.message(), Prelisten::kLostOutput);
}

void TstPrelisten::played_out_shows_the_end() {
  PrelistenRig rig;
  rig.prelisten.start(0);
  rig.lib.state = 0;
  rig.prelisten.tick();
  QCOMPARE(rig.prelisten.position_text(), QStringLiteral("■"));
  QVERIFY(!rig.prelisten.playing());
  QVERIFY(!rig.prelisten.timer().isActive());
  QVERIFY(rig.prelisten.message().isEmpty());
}

void TstPrelisten::seek_and_volume_are_its_own() {
  PrelistenRig rig;
  rig.show.run("slot:0 play");
  rig.show.lib.take_calls();
  rig.prelisten.start(1);
  rig.lib.take_calls();
  rig.prelisten.seek(32767);
  rig.prelisten.seek(0);
  rig.prelisten.set_volume(30);
  QCOMPARE(rig.lib.take_calls(),
           QStringList({QStringLiteral("setPlaySamples:%1").arg(60 * 44100), "setPlaySamples:0", "setVolume:30,30"}));
  QCOMPARE(rig.prelisten.volume(), 30);
  QCOMPARE(rig.show.lib.take_calls(), QStringList());
  // The slot's own text stays: the next pre-listen of it starts at 50 again.
  QCOMPARE(rig.show.sheet.slot(1).vol, QStringLiteral("50"));
  rig.prelisten.start(1);
  QVERIFY(rig.lib.take_calls().contains(QStringLiteral("setVolume:50,50")));
}

void TstPrelisten::choice_while_playing_data() {
  QTest::addColumn<QString>("choice");
  QTest::addColumn<bool>("plays_on");
  QTest::addColumn<QString>("said");
  QTest::newRow("another device") << "desk" << true << QString();
  QTest::newRow("none") << "" << false << Prelisten::kNoOutput;
  QTest::newRow("the show's device") << "house" << false << Prelisten::kSameOutput;
}

// The menu's choice while a pre-listen plays moves it, or stops it where the audience
// would hear it; the output device is handed over after the stop.
void TstPrelisten::choice_while_playing() {
  QFETCH(QString, choice);
  QFETCH(bool, plays_on);
  QFETCH(QString, said);
  PrelistenRig rig;
  rig.show_devices.chosen = "house";
  rig.show_devices.list.push_back({"desk", "Desk"});
  rig.prelisten.start(0);
  rig.lib.take_calls();
  rig.output.set_calls.clear();
  rig.prelisten.choose(choice.toStdString());
  QCOMPARE(rig.prelisten.playing(), plays_on);
  QCOMPARE(rig.prelisten.message(), said);
  QCOMPARE(rig.lib.take_calls(), plays_on ? QStringList() : QStringList({"stop"}));
  QCOMPARE(rig.output.set_calls, std::vector<std::string>({choice.toStdString()}));
  QCOMPARE(rig.settings.value(QLatin1String(Prelisten::kSettingsKey)).toString(), choice);
}

void TstPrelisten::device_at_start_data() {
  QTest::addColumn<QString>("remembered");
  QTest::addColumn<QString>("this_run");  // "-": none given
  QTest::addColumn<QString>("used");
  QTest::addColumn<bool>("warned");
  QTest::newRow("nothing: none") << "" << "-" << "" << false;
  QTest::newRow("remembered") << "phones" << "-" << "phones" << false;
  QTest::newRow("this run wins") << "phones" << "desk" << "desk" << false;
  QTest::newRow("by description") << "" << "Phones" << "phones" << false;
  QTest::newRow("this run: none") << "phones" << "" << "" << false;
  QTest::newRow("this run: not there") << "" << "later" << "later" << true;
}

// The command line's device is for this run only: the remembered one stays.
void TstPrelisten::device_at_start() {
  QFETCH(QString, remembered);
  QFETCH(QString, this_run);
  QFETCH(QString, used);
  QFETCH(bool, warned);
  PrelistenRig rig;
  rig.show_devices.list.push_back({"desk", "Desk"});
  rig.settings.setValue(QLatin1String(Prelisten::kSettingsKey), remembered);
  rig.output.set_calls.clear();
  QString err_text;
  QTextStream err(&err_text);
  rig.prelisten.apply_at_start(this_run == "-" ? std::nullopt : std::optional<QString>(this_run), err);
  QCOMPARE(QString::fromStdString(rig.prelisten.device()), used);
  QCOMPARE(rig.output.set_calls, std::vector<std::string>({used.toStdString()}));
  QCOMPARE(!err_text.isEmpty(), warned);
  QCOMPARE(rig.settings.value(QLatin1String(Prelisten::kSettingsKey)).toString(), remembered);
}

QTEST_GUILESS_MAIN(TstPrelisten)
#include "tst_prelisten.moc"
