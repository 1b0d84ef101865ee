// The pre-listen and the show on two real engines, on a private PulseAudio server with two
// null sinks, 'house' (the server's default, where the show plays) and 'phones', both
// monitors recorded: each is heard only on its own sink, stopping one leaves the other
// playing, the show's window state and timers are untouched, a pre-listen that would
// reach the audience plays nothing anywhere, and one whose sink is unplugged stops.

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <cmath>

#include "app/player.h"
#include "app/prelisten.h"
#include "audio/mp3_engine.h"
#include "model/controls.h"
#include "mp3gen/mp3gen.h"
#include "support/private_pulse.h"
#include "support/scripted_dialogs.h"

namespace {

using namespace std::chrono_literals;
using privatepulse::now_ns;
using privatepulse::wait_until;

bool sound_at(const std::vector<float>& left, int64_t f) { return std::fabs(left[size_t(f)]) > 0.05f; }

// The server, both recorders, the show (Player on its engine) and the pre-listen.
struct Stage {
  QTemporaryDir root;
  privatepulse::Server server{root.path(), {"house"}};
  int phones_module = -1;
  std::unique_ptr<privatepulse::Recorder> house;
  std::unique_ptr<privatepulse::Recorder> phones;
  std::unique_ptr<Mp3Engine> show_engine;
  std::unique_ptr<Mp3Engine> prelisten_engine;
  Sheet sheet;
  Controls controls;
  ScriptedDialogs dialogs;
  std::unique_ptr<Player> player;
  QTemporaryDir settings_dir;
  QSettings settings{settings_dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
  std::unique_ptr<Prelisten> prelisten;

  // The reason when the stage cannot be set up.
  QString set_up(const std::string& show_device = {}) {
    const QString failure = server.start();
    if (!failure.isEmpty()) return failure;
    if (!server.pactl({"set-default-sink", "house"})) return "no default sink";
    phones_module = server.load_sink("phones");
    if (phones_module < 0) return "no phones sink";
    qputenv("SDL_AUDIODRIVER", QByteArray());
    qputenv("PULSE_SERVER", server.server().toLocal8Bit());
    qputenv("PULSE_CLIENTCONFIG", server.environment().value("PULSE_CLIENTCONFIG").toLocal8Bit());
    house = std::make_unique<privatepulse::Recorder>(server.environment(), "house");
    phones = std::make_unique<privatepulse::Recorder>(server.environment(), "phones");

    const QString folder = root.path();
    for (const auto& [name, hz] : {std::pair{"show", 440.0}, std::pair{"listen", 660.0}}) {
      mp3gen::Tone tone;
      tone.seconds = 20.0;
      tone.rate = 48000;
      tone.frequency = hz;
      if (!mp3gen::write_file((folder + "/" + name + ".mp3").toStdString(), mp3gen::encode(tone))) return "no mp3";
    }
    sheet.set_file_name(0, folder + "/show.mp3");
    sheet.set_vol(0, QStringLiteral("100"));
    sheet.set_file_name(1, folder + "/listen");  // found by the fourth try
    sheet.set_vol(1, QStringLiteral("100"));

    show_engine = std::make_unique<Mp3Engine>();
    show_engine->set_output_device(show_device);
    prelisten_engine = std::make_unique<Mp3Engine>();
    prelisten_engine->set_strict_device(true);
    player = std::make_unique<Player>(*show_engine, sheet, controls, dialogs, folder);
    player->start_up();
    controls.set_mode_fadeout(0);  // Stop stops at once
    Mp3Engine* pe = prelisten_engine.get();
    Mp3Engine* se = show_engine.get();
    prelisten = std::make_unique<Prelisten>(
        PrelistenParts{*pe, *pe, *se, [pe] { return pe->output_losses(); }, [se] { return se->default_output_device(); }},
        sheet, folder, settings);
    if (!wait_until([&] { return show_engine->output_rate() > 0; }, 10s)) return "the show's engine did not start";
    return {};
  }

  // The show's side: its variables, timers and window texts.
  QString show_side() const {
    const PlayerState& s = player->state();
    return QStringLiteral("cur=%1 mode=%2 t1=%3 t2=%4 t3=%5 title=%6 sec=%7 vol=%8 bar=%9")
        .arg(s.p_int_current_music)
        .arg(s.p_str_play_mode)
        .arg(int(player->timer1().isActive()))
        .arg(int(player->timer2().isActive()))
        .arg(int(player->timer3().isActive()))
        .arg(controls.title(), controls.music_sec(), controls.vol_current())
        .arg(controls.scroll_value());
  }
  // Ticks the pre-listen for ms, as its timer would.
  void run_prelisten(std::chrono::milliseconds ms) {
    const auto end = std::chrono::steady_clock::now() + ms;
    while (std::chrono::steady_clock::now() < end) {
      prelisten->tick();
      std::this_thread::sleep_for(20ms);
    }
  }
  ~Stage() {
    prelisten.reset();
    player.reset();
    prelisten_engine.reset();
    show_engine.reset();
    house.reset();
    phones.reset();
  }
};

// Sound on the recorder from at_ns on (within limit).
bool heard(privatepulse::Recorder& r, int64_t at_ns, std::chrono::milliseconds limit = 3000ms) {
  return r.find_after(at_ns, sound_at, limit) >= 0;
}
// No sound on the recorder from at_ns to what has been recorded now.
bool quiet_since(privatepulse::Recorder& r, int64_t at_ns) { return r.find_after(at_ns, sound_at, 0ms) < 0; }

}  // namespace

class TstPrelistenPulse : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void each_is_heard_on_its_own_sink();
  void refused_plays_nothing_anywhere_data();
  void refused_plays_nothing_anywhere();
  void unplugged_phones_stop_the_prelisten();
};

void TstPrelistenPulse::initTestCase() {
  if (QStandardPaths::findExecutable("pulseaudio").isEmpty() || QStandardPaths::findExecutable("parec").isEmpty())
    QFAIL("pulseaudio and parec are needed (scripts/deps.sh installs them)");
}

void TstPrelistenPulse::each_is_heard_on_its_own_sink() {
  Stage stage;
  const QString failure = stage.set_up();
  QVERIFY2(failure.isEmpty(), qPrintable(failure));
  stage.prelisten->choose("phones");
  const QString before = stage.show_side();

  // The pre-listen alone: on phones only, and the show's side stays as it was.
  const int64_t listen_at = now_ns();
  stage.prelisten->start(1);
  QVERIFY2(stage.prelisten->playing(), qPrintable(stage.prelisten->message()));
  QVERIFY2(heard(*stage.phones, listen_at), "the pre-listen is not on phones");
  stage.run_prelisten(500ms);
  QVERIFY(quiet_since(*stage.house, listen_at - 200'000'000));
  QCOMPARE(stage.show_side(), before);
  QVERIFY(stage.prelisten->position_text().endsWith(QStringLiteral("/20(sec)")));

  // A show track started during it: on house, and the pre-listen goes on on phones.
  const int64_t show_at = now_ns();
  stage.player->select_slot(0);
  stage.player->play();
  QVERIFY(stage.player->timer1().isActive());
  QVERIFY2(heard(*stage.house, show_at), "the show is not on house");
  stage.run_prelisten(300ms);
  QVERIFY(stage.prelisten->playing());
  QVERIFY(heard(*stage.phones, now_ns()));
  stage.player->timer1_tick();
  stage.player->timer2_tick();
  const QString playing = stage.show_side();
  QVERIFY2(playing.contains(QStringLiteral("title=") + stage.root.path() + "/show.mp3"), qPrintable(playing));

  // The pre-listen's ticks write nothing of the show's.
  stage.run_prelisten(300ms);
  QCOMPARE(stage.show_side(), playing);

  // Stopping the show leaves the pre-listen playing.
  stage.player->stop();
  const int64_t show_stopped = now_ns();
  stage.run_prelisten(600ms);
  QVERIFY(stage.prelisten->playing());
  QVERIFY(heard(*stage.phones, show_stopped + 300'000'000));
  QVERIFY(quiet_since(*stage.house, show_stopped + 150'000'000));

  // Stopping the pre-listen leaves the show playing.
  stage.player->play();
  const int64_t again = now_ns();
  QVERIFY(heard(*stage.house, again));
  stage.prelisten->stop();
  const int64_t listen_stopped = now_ns();
  std::this_thread::sleep_for(600ms);
  QVERIFY(heard(*stage.house, listen_stopped + 300'000'000));
  QVERIFY(quiet_since(*stage.phones, listen_stopped + 150'000'000));
  int32_t seconds = 0;
  QCOMPARE(stage.show_engine->vbmp3_getState(seconds), 1);
  QCOMPARE(stage.prelisten_engine->vbmp3_getState(seconds), 0);
  QVERIFY(stage.dialogs.messages.isEmpty());
}

void TstPrelistenPulse::refused_plays_nothing_anywhere_data() {
  QTest::addColumn<QString>("show");
  QTest::addColumn<QString>("prelisten");
  QTest::addColumn<QString>("said");
  QTest::newRow("none chosen") << "" << "" << Prelisten::kNoOutput;
  QTest::newRow("the show's default sink") << "" << "house" << Prelisten::kSameOutput;
  QTest::newRow("the show's chosen sink") << "phones" << "phones" << Prelisten::kSameOutput;
}

void TstPrelistenPulse::refused_plays_nothing_anywhere() {
  QFETCH(QString, show);
  QFETCH(QString, prelisten);
  QFETCH(QString, said);
  Stage stage;
  const QString failure = stage.set_up(show.toStdString());
  QVERIFY2(failure.isEmpty(), qPrintable(failure));
  stage.prelisten->choose(prelisten.toStdString());
  const int64_t at = now_ns();
  stage.prelisten->start(1);
  QVERIFY(!stage.prelisten->playing());
  QCOMPARE(stage.prelisten->message(), said);
  stage.run_prelisten(1000ms);
  QVERIFY(quiet_since(*stage.house, at - 200'000'000));
  QVERIFY(quiet_since(*stage.phones, at - 200'000'000));
  QCOMPARE(stage.house->loudest(), 0.0f);
  QCOMPARE(stage.phones->loudest(), 0.0f);
}

// The phones sink is unloaded mid-pre-listen: it stops and says so, and the show's
// default sink never hears it.
void TstPrelistenPulse::unplugged_phones_stop_the_prelisten() {
  Stage stage;
  const QString failure = stage.set_up();
  QVERIFY2(failure.isEmpty(), qPrintable(failure));
  stage.prelisten->choose("phones");
  const int64_t at = now_ns();
  stage.prelisten->start(1);
  QVERIFY(heard(*stage.phones, at));
  stage.run_prelisten(300ms);
  QVERIFY(stage.prelisten->playing());
  QVERIFY(stage.server.unload_module(stage.phones_module));
  QVERIFY(wait_until(
      [&] {
        stage.prelisten->tick();
        return !stage.prelisten->playing();
      },
      3s));
  QCOMPARE(stage.prelisten->message(), Prelisten::kLostOutput);
  std::this_thread::sleep_for(800ms);
  QCOMPARE(stage.house->loudest(), 0.0f);
  int32_t seconds = 0;
  QCOMPARE(stage.prelisten_engine->vbmp3_getState(seconds), 0);
}

QTEST_GUILESS_MAIN(TstPrelistenPulse)
#include "tst_prelisten_pulse.moc"
