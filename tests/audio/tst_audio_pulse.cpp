// The engine on a real output path: a private PulseAudio server with a null sink, whose
// monitor is recorded with parec. The server is stopped while a track plays and started
// again: the engine keeps time on its silent clock meanwhile, reopens the device and
// plays on, its position never going back.
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "audio/mp3_engine.h"
#include "fixtures.h"

namespace {

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A PulseAudio server of the test's own: runtime and state folders in a temporary
// folder, no default script, a null sink and a socket; it runs as root as well.
class PulseServer {
 public:
  explicit PulseServer(const QString& root) : root_(root) {
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("XDG_RUNTIME_DIR", root_ + "/runtime");
    env_.insert("HOME", root_ + "/home");
    env_.insert("PULSE_SERVER", server());
    env_.insert("PULSE_CLIENTCONFIG", root_ + "/client.conf");
    QDir().mkpath(root_ + "/runtime");
    QFile::setPermissions(root_ + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(root_ + "/home");
    QFile config(root_ + "/client.conf");
    if (config.open(QIODevice::WriteOnly)) config.write("autospawn = no\n");
  }
  ~PulseServer() { stop(); }

  QString socket() const { return root_ + "/runtime/native"; }
  QString server() const { return "unix:" + socket(); }
  const QProcessEnvironment& environment() const { return env_; }

  // Starts the server and waits until it answers; the reason when it does not.
  QString start() {
    QFile::remove(socket());
    process_.setProcessEnvironment(env_);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                                  "--use-pid-file=no", "--log-target=stderr",
                                  "--load=module-null-sink sink_name=kuravox rate=48000",
                                  "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket()});
    if (!process_.waitForStarted(10000)) return "pulseaudio did not start: " + process_.errorString();
    const bool up = wait_until(
        [&] {
          if (process_.state() != QProcess::Running) return true;
          QProcess info;
          info.setProcessEnvironment(env_);
          info.start("pactl", {"info"});
          return info.waitForFinished(5000) && info.exitCode() == 0;
        },
        15s);
    if (!up || process_.state() != QProcess::Running)
      return "pulseaudio did not come up: " + QString::fromLocal8Bit(process_.readAll());
    return {};
  }

  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();  // as a crash or a pulled device: no goodbye to the clients
    process_.waitForFinished(10000);
  }

 private:
  QString root_;
  QProcessEnvironment env_;
  QProcess process_;
};

// Records the null sink's monitor as stereo float frames while it runs.
class MonitorRecorder {
 public:
  explicit MonitorRecorder(const PulseServer& server) {
    process_.setProcessEnvironment(server.environment());
    process_.start("parec", {"--device=kuravox.monitor", "--raw", "--format=float32le", "--rate=48000",
                             "--channels=2", "--latency-msec=20"});
    process_.waitForStarted(5000);
  }
  ~MonitorRecorder() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  // The largest absolute sample recorded so far.
  float loudest() {
    process_.waitForReadyRead(20);  // no event loop runs here: let QProcess take what came
    data_ += process_.readAllStandardOutput();
    const auto* samples = reinterpret_cast<const float*>(data_.constData());
    float peak = 0;
    for (qsizetype i = 0; i < data_.size() / qsizetype(sizeof(float)); ++i) peak = std::max(peak, std::fabs(samples[i]));
    return peak;
  }

 private:
  QProcess process_;
  QByteArray data_;
};

}  // namespace

class TestAudioPulse : public QObject {
  Q_OBJECT

 private slots:
  void plays_on_after_the_server_returns_data();
  void plays_on_after_the_server_returns();
};

void TestAudioPulse::plays_on_after_the_server_returns_data() {
  QTest::addColumn<QByteArray>("driver");
  QTest::addColumn<bool>("server_output");
  QTest::newRow("sound server output") << QByteArray() << true;
  QTest::newRow("SDL on the server") << QByteArray("pulseaudio") << false;
}

void TestAudioPulse::plays_on_after_the_server_returns() {
  QFETCH(QByteArray, driver);
  QFETCH(bool, server_output);
  if (QStandardPaths::findExecutable("pulseaudio").isEmpty() || QStandardPaths::findExecutable("parec").isEmpty())
    QFAIL("pulseaudio and parec are needed (scripts/deps.sh installs them)");
  QTemporaryDir root;
  QVERIFY(root.isValid());
  PulseServer server(root.path());
  const QString failure = server.start();
  QVERIFY2(failure.isEmpty(), qPrintable(failure));

  mp3gen::Tone tone;
  tone.seconds = 7.0;
  tone.rate = 44100;
  tone.amplitude = 0.5;
  const QString path = fixtures::tone("pulse.mp3", tone);

  qputenv("SDL_AUDIODRIVER", driver);
  qputenv("PULSE_SERVER", server.server().toLocal8Bit());
  qputenv("PULSE_CLIENTCONFIG", server.environment().value("PULSE_CLIENTCONFIG").toLocal8Bit());
  Mp3Engine engine;
  engine.vbmp3_init();
  QVERIFY(wait_until([&] { return engine.output_rate() > 0; }, 10s));
  QCOMPARE(engine.output_is_server(), server_output);
  Mp3Info info{};
  QVERIFY(engine.vbmp3_open(path.toLocal8Bit().constData(), info));

  // Positions sampled all along, while the track plays: they must never go back.
  int32_t last = 0;
  bool went_back = false;
  auto position = [&] {
    int32_t seconds = 0;
    const int32_t now = engine.vbmp3_getPlaySamples();
    if (engine.vbmp3_getState(seconds) == 0) return last;
    if (now < last) went_back = true;
    last = std::max(last, now);
    return now;
  };

  {
    MonitorRecorder recorder(server);
    engine.vbmp3_play();
    QVERIFY(wait_until([&] { return position() > 44100; }, 10s));
    QVERIFY2(wait_until([&] { return recorder.loudest() > 0.3f; }, 5s), "the tone never reached the sink");
  }

  server.stop();
  // No device: the silent clock keeps time.
  const int32_t at_loss = position();
  QVERIFY(wait_until([&] { return position() > at_loss + 44100 / 2; }, 5s));
  QCOMPARE(engine.output_reopens(), 0);

  const QString again = server.start();
  QVERIFY2(again.isEmpty(), qPrintable(again));
  MonitorRecorder recorder(server);
  QVERIFY(wait_until([&] { return engine.output_reopens() >= 1; }, 10s));
  const int32_t at_return = position();
  QVERIFY(at_return < 7 * 44100);
  QVERIFY2(wait_until([&] { return recorder.loudest() > 0.3f; }, 10s), "no tone after the server came back");
  QVERIFY(wait_until([&] {
    int32_t seconds = 0;
    position();
    return engine.vbmp3_getState(seconds) == 0;
  }, 15s));
  QVERIFY(!went_back);
  QVERIFY(last > at_return);
  engine.vbmp3_free();
  qputenv("SDL_AUDIODRIVER", "dummy");
}

QTEST_GUILESS_MAIN(TestAudioPulse)
#include "tst_audio_pulse.moc"
