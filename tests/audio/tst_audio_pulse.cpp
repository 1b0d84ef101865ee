// The engine on a real output path: a private PulseAudio server with null sinks, whose
// monitors are recorded with parec. The server is stopped while a track plays and started
// again: the engine keeps time on its silent clock meanwhile, reopens the device and
// plays on, its position never going back. On the sound server's output a new play, seek
// or stop is heard at once, over what is queued; an idle stream corks and plays again;
// the output device can be chosen, also while playing.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/decoder.h"
#include "audio/mp3_engine.h"
#include "audio/resampler.h"
#include "fixtures.h"
#include "mp3gen/formats.h"
#include "support/one_resampler_run.h"
#include "support/private_pulse.h"

namespace {

using namespace std::chrono_literals;

using privatepulse::now_ns;
using privatepulse::wait_until;
using PulseServer = privatepulse::Server;
using privatepulse::Kind;

// KURAVOX_TEST_SERVER=PulseAudio or PipeWire runs the cases on that one (ctest runs the
// two as tests of their own, side by side); unset, on both.
std::vector<Kind> kinds() {
  const QByteArray only = qgetenv("KURAVOX_TEST_SERVER");
  std::vector<Kind> list;
  for (Kind kind : {Kind::PulseAudio, Kind::PipeWire})
    if (only.isEmpty() || only == privatepulse::kind_name(kind)) list.push_back(kind);
  return list;
}

// Every case runs on both servers: the kind is the first column, and each row is named
// for it.
void kind_column() { QTest::addColumn<int>("kind"); }
QTestData& row(Kind kind, const char* name) {
  return QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(privatepulse::kind_name(kind), name))) << int(kind);
}
void kinds_only() {
  kind_column();
  for (Kind kind : kinds()) row(kind, "tone");
}

// The recorder of a sink of the test's server.
class StampedRecorder : public privatepulse::Recorder {
 public:
  StampedRecorder(const PulseServer& server, const QString& sink) : Recorder(server.environment(), sink) {}
};

// What the engine prints on stderr while it lives: the descriptor is pointed at a file.
class StderrCapture {
 public:
  explicit StderrCapture(const QString& path) : path_(path) {
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = ::open(qPrintable(path), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    dup2(saved_, 2);
    ::close(saved_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // The lines that name the output opened.
  QStringList output_lines() const {
    std::fflush(stderr);
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines;
    for (const QString& line : QString::fromLocal8Bit(file.readAll()).split('\n'))
      if (line.contains("audio output")) lines << line;
    return lines;
  }

 private:
  QString path_;
  int saved_ = -1;
};

bool loud_at(const std::vector<float>& left, int64_t f) { return std::fabs(left[size_t(f)]) > 0.6f; }
bool sound_at(const std::vector<float>& left, int64_t f) { return std::fabs(left[size_t(f)]) > 0.05f; }
// 5 ms of silence from f on.
bool silent_from(const std::vector<float>& left, int64_t f) {
  for (int64_t i = f; i < f + 240; ++i)
    if (std::fabs(left[size_t(i)]) > 1e-3f) return false;
  return true;
}

// The server's indices of this process's connections (its clients named for this binary).
QStringList own_clients(const PulseServer& server) {
  const QString binary = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  QStringList indices;
  for (const QString& line : QString::fromLocal8Bit(server.pactl_output({"list", "short", "clients"})).split('\n')) {
    const QStringList fields = line.split('\t');
    if (fields.size() >= 3 && fields[2].trimmed() == binary) indices << fields[0];
  }
  return indices;
}

QString tone_file(const char* name, double seconds, double amplitude) {
  mp3gen::Tone tone;
  tone.seconds = seconds;
  tone.rate = 48000;
  tone.kbps = 192;
  tone.amplitude = amplitude;
  return fixtures::tone(name, tone);
}

void use_server(const PulseServer& server, const QByteArray& driver) {
  qputenv("SDL_AUDIODRIVER", driver);
  qputenv("PULSE_SERVER", server.server().toLocal8Bit());
  qputenv("PULSE_CLIENTCONFIG", server.environment().value("PULSE_CLIENTCONFIG").toLocal8Bit());
}

bool open_path(Mp3Engine& engine, const QString& path) {
  Mp3Info info{};
  return engine.vbmp3_open(path.toLocal8Bit().constData(), info) != 0;
}

int engine_state(Mp3Engine& engine) {
  int32_t seconds = 0;
  return engine.vbmp3_getState(seconds);
}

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
  void initTestCase();
  void plays_on_after_the_server_returns_data();
  void plays_on_after_the_server_returns();
  void heard_over_the_queue_data();
  void heard_over_the_queue();
  void go_from_silence_keeps_the_first_frames_data() { kinds_only(); }
  void go_from_silence_keeps_the_first_frames();
  void every_sink_rate_plays_whole_data();
  void every_sink_rate_plays_whole();
  void advance_joins_two_halves_data();
  void advance_joins_two_halves();
  void quick_pauses_skip_nothing_data();
  void quick_pauses_skip_nothing();
  void splices_heard_whole_data();
  void splices_heard_whole();
  void hung_server_data();
  void hung_server();
  void list_without_a_server_is_quiet();
  void idle_stream_plays_again_data() { kinds_only(); }
  void idle_stream_plays_again();
  void chosen_device_gets_the_sound_data() { kinds_only(); }
  void chosen_device_gets_the_sound();
  void missing_device_is_taken_when_it_appears_data() { kinds_only(); }
  void missing_device_is_taken_when_it_appears();
  void strict_device_plays_there_or_nowhere_data();
  void strict_device_plays_there_or_nowhere();
  void strict_device_lost_is_not_replaced();
  void graph_slow_to_answer_still_takes_its_sinks_data();
  void graph_slow_to_answer_still_takes_its_sinks();
  void recorder_places_a_time_near_its_chunks_data();
  void recorder_places_a_time_near_its_chunks();
};

void TestAudioPulse::initTestCase() {
  if (QStandardPaths::findExecutable("pulseaudio").isEmpty() || QStandardPaths::findExecutable("parec").isEmpty())
    QFAIL("pulseaudio and parec are needed (scripts/deps.sh installs them)");
}

// Each new sound is written at the server's read index, over the 50 ms queued: it is
// heard at once, not after the queue (SDL's path appends it behind one more period).
// Five tries each; the median must come within 15 ms from silence, and within 25 ms over
// sounding audio (written further ahead, so that its ramp is heard whole), well before
// even the shortest the queue runs down to (30 ms) would have played out (the machine may
// be busy with other tests).
void TestAudioPulse::heard_over_the_queue_data() {
  kind_column();
  QTest::addColumn<QString>("action");
  for (Kind kind : kinds()) {
    row(kind, "play from silence") << "play";
    row(kind, "play over a playing track") << "play over";
    row(kind, "seek while playing") << "seek";
    row(kind, "stop") << "stop";
    row(kind, "resume") << "resume";
  }
}

void TestAudioPulse::heard_over_the_queue() {
  QFETCH(int, kind);
  QFETCH(QString, action);
  QTemporaryDir root;
  PulseServer server(root.path(), {}, Kind(kind));
  const QString failure = server.start();
  QVERIFY2(failure.isEmpty(), qPrintable(failure));
  use_server(server, QByteArray());
  const QString soft = tone_file("soft.mp3", 2.0, 0.25);
  const QString loud = tone_file("loud.mp3", 1.0, 0.9);
  mp3gen::Tone part;
  part.seconds = 2.0;
  part.rate = 48000;
  part.kbps = 192;
  part.amplitude = 0.25;
  part.info_header = false;  // one stream of both halves, its length walked
  mp3gen::Tone second = part;
  second.amplitude = 0.9;
  const QString halves = fixtures::write("halves-plain.mp3", mp3gen::concat(mp3gen::encode(part), mp3gen::encode(second)));

  Mp3Engine engine;
  engine.vbmp3_init();
  QVERIFY(wait_until([&] { return engine.output_rate() > 0; }, 10s));
  QVERIFY(engine.output_is_server());
  StampedRecorder recorder(server, "kuravox");
  std::vector<double> delays;
  for (int k = 0; k < 5; ++k) {
    const QString first = action == "seek" ? halves : action == "play over" ? soft : loud;
    QVERIFY(open_path(engine, first));
    if (action != "play") {
      QVERIFY(engine.vbmp3_play());
      QVERIFY(wait_until([&] { return engine.vbmp3_getPlaySamples() > 48000 / 4; }, 5s));
    } else {
      std::this_thread::sleep_for(300ms);  // a silent stretch before the play
    }
    int32_t held_at = 0;
    if (action == "resume") {
      QVERIFY(engine.vbmp3_pause());
      held_at = engine.vbmp3_getPlaySamples();
      std::this_thread::sleep_for(300ms);
      QCOMPARE(engine.vbmp3_getPlaySamples(), held_at);
    }
    const int64_t at = now_ns();
    if (action == "resume") QVERIFY(engine.vbmp3_restart());
    if (action == "play") QVERIFY(engine.vbmp3_play());
    if (action == "play over") QVERIFY(open_path(engine, loud) && engine.vbmp3_play());
    if (action == "seek") QVERIFY(engine.vbmp3_setPlaySamples(48000 * 5 / 2));
    if (action == "stop") QVERIFY(engine.vbmp3_stop());
    const int64_t frame = recorder.find_after(at, action == "stop" ? silent_from : loud_at);
    QVERIFY2(frame >= 0, "the change never reached the sink");
    delays.push_back(recorder.ms_from(at, frame));
    // Going on from the held frame: nothing written over is counted.
    if (action == "resume") QVERIFY(engine.vbmp3_getPlaySamples() >= held_at);
    engine.vbmp3_stop();
    std::this_thread::sleep_for(100ms);
  }
  std::sort(delays.begin(), delays.end());
  const double median = delays[delays.size() / 2];
  // Over silence a GO keeps a short lead; a change over sounding audio is written far
  // enough ahead for its ramp to be heard whole, still well within the queue.
  const double limit = action == "play" || action == "resume" ? 15.0 : 25.0;
  QVERIFY2(median < limit,
           qPrintable(QStringLiteral("heard after %1 ms of the sink's clock (median of 5)").arg(median)));
  QCOMPARE(engine.output_underruns(), 0);
  engine.vbmp3_free();
}

// A second with nothing to play corks the stream; the next play uncorks it and is heard.
void TestAudioPulse::idle_stream_plays_again() {
  QFETCH(int, kind);
  QTemporaryDir root;
  PulseServer server(root.path(), {}, Kind(kind));
  const QString failure = server.start();
  QVERIFY2(failure.isEmpty(), qPrintable(failure));
  use_server(server, QByteArray());
  Mp3Engine engine;
  engine.vbmp3_init();
  QVERIFY(wait_until([&] { return engine.output_rate() > 0; }, 10s));
  QVERIFY(open_path(engine, tone_file("short.mp3", 0.3, 0.9)));
  QVERIFY(engine.vbmp3_play());
  QVERIFY(wait_until([&] { return engine_state(engine) == 0; }, 5s));
  QVERIFY(wait_until([&] { return engine.output_idle(); }, 5s));
  StampedRecorder recorder(server, "kuravox");
  std::this_thread::sleep_for(200ms);
  const int64_t at = now_ns();
  QVERIFY(engine.vbmp3_play());
  QVERIFY(wait_until([&] { return !engine.output_idle(); }, 2s));
  QVERIFY2(recorder.find_after(at, loud_at) >= 0, "no tone after the idle stream");
  QVERIFY(wait_until([&] { return engine_state(engine) == 0; }, 5s));
  engine.vbmp3_free();
}

// Two sinks: the chosen one gets the sound and the other none; switched while playing, the
// position goes on and the sound moves with a hole of at most 50 ms.
void TestAudioPulse::chosen_device_gets_the_sound() {
  QFETCH(int, kind);
  QTemporaryDir root;
  PulseServer server(root.path(), {"second"}, Kind(kind));
  const QString failure = server.start();
  QVERIFY2(failure.isEmpty(), qPrintable(failure));
  use_server(server, QByteArray());
  {
    // Before the start the list is read without opening an output.
    Mp3Engine lister;
    QStringList listed;
    for (const OutputDeviceInfo& d : lister.output_devices()) listed << QString::fromStdString(d.name);
    QCOMPARE(listed, QStringList({"kuravox", "second"}));
    QVERIFY(server.pactl_output({"list", "short", "sink-inputs"}).trimmed().isEmpty());
  }
  StderrCapture log(root.path() + "/stderr.txt");
  Mp3Engine engine;
  engine.set_output_device("second");
  engine.vbmp3_init();
  QVERIFY(wait_until([&] { return engine.output_rate() > 0; }, 10s));
  QCOMPARE(engine.output_device(), std::string("second"));
  // The line names the sink that plays, not the server's default.
  QCOMPARE(log.output_lines().size(), 1);
  QVERIFY2(log.output_lines().last().contains("sink second,"), qPrintable(log.output_lines().last()));
  const std::vector<OutputDeviceInfo> devices = engine.output_devices();
  QStringList names;
  for (const OutputDeviceInfo& d : devices) {
    names << QString::fromStdString(d.name);
    QVERIFY(!d.description.empty());
  }
  QCOMPARE(names, QStringList({"kuravox", "second"}));
  QCOMPARE(engine.default_output_device(), std::string("kuravox"));

  StampedRecorder first(server, "kuravox");
  StampedRecorder second(server, "second");
  QVERIFY(open_path(engine, tone_file("moving.mp3", 3.0, 0.5)));
  QVERIFY(engine.vbmp3_play());
  QVERIFY(wait_until([&] { return engine.vbmp3_getPlaySamples() > 48000 / 2; }, 5s));
  QVERIFY2(second.find_after(now_ns() - 400'000'000, sound_at) >= 0, "no tone on the chosen sink");
  QCOMPARE(first.loudest(), 0.0f);

  // Switch while playing: on the same connection to the server.
  const QStringList connections = own_clients(server);
  QCOMPARE(connections.size(), 1);
  const int32_t before = engine.vbmp3_getPlaySamples();
  const int64_t at = now_ns();
  engine.set_output_device("kuravox");
  const int64_t gone = second.find_after(at, silent_from);
  const int64_t back = first.find_after(at, sound_at);
  QVERIFY(gone >= 0 && back >= 0);
  const double hole_ms = (first.time_of(back, at) - second.time_of(gone, at)) / 1e6;
  QVERIFY2(hole_ms < 50.0, qPrintable(QStringLiteral("a hole of %1 ms").arg(hole_ms)));
  QVERIFY(engine.vbmp3_getPlaySamples() > before);
  QVERIFY(engine_state(engine) == 1);
  QCOMPARE(engine.output_reopens(), 0);
  // ...and again after the change.
  QCOMPARE(log.output_lines().size(), 2);
  QVERIFY2(log.output_lines().last().contains("sink kuravox,"), qPrintable(log.output_lines().last()));
  QCOMPARE(own_clients(server), connections);
  engine.vbmp3_free();
}

// A chosen sink that is not there: the default plays; when it appears, it takes the sound.
void TestAudioPulse::missing_device_is_taken_when_it_appears() {
  QFETCH(int, kind);
  QTemporaryDir root;
  PulseServer server(root.path(), {}, Kind(kind));
  const QString failure = server.start();
  QVERIFY2(failure.isEmpty(), qPrintable(failure));
  use_server(server, QByteArray());
  Mp3Engine engine;
  engine.set_output_device("later");
  engine.vbmp3_init();
  QVERIFY(wait_until([&] { return engine.output_rate() > 0; }, 10s));
  StampedRecorder fallback(server, "kuravox");
  QVERIFY(open_path(engine, tone_file("waiting.mp3", 6.0, 0.5)));
  QVERIFY(engine.vbmp3_play());
  QVERIFY2(fallback.find_after(now_ns(), sound_at) >= 0, "the default did not play");
  QVERIFY(server.pactl({"load-module", "module-null-sink", "sink_name=later", "rate=48000"}));
  StampedRecorder later(server, "later");
  QVERIFY2(later.find_after(now_ns(), sound_at, 5000ms) >= 0, "the sink that appeared never got the sound");
  QVERIFY(engine_state(engine) == 1);
  engine.vbmp3_free();
}

// A strict engine (the operator's pre-listen) with no device chosen, or one that is not
// there: nothing plays on the default sink, and the engine counts a loss.
void TestAudioPulse::strict_device_plays_there_or_nowhere_data() {
  QTest::addColumn<QString>("chosen");
  QTest::newRow("none chosen") << QString();
  QTest::newRow("missing") << QStringLiteral("absent");
}

void TestAudioPulse::strict_device_plays_there_or_nowhere() {
  QFETCH(QString, chosen);
  QTemporaryDir root;
  PulseServer server(root.path(), {"house"});
  const QString failure = server.start();
  QVERIFY2(failure.isEmpty(), qPrintable(failure));
  QVERIFY(server.pactl({"set-default-sink", "house"}));
  use_server(server, QByteArray());
  StampedRecorder house(server, "house");
  Mp3Engine engine;
  engine.set_strict_device(true);
  engine.set_output_device(chosen.toStdString());
  engine.vbmp3_init();
  QVERIFY(open_path(engine, tone_file("strict.mp3", 3.0, 0.5)));
  QVERIFY(engine.vbmp3_play());
  QVERIFY(wait_until([&] { return engine.output_losses() > 0; }, 5s));
  QVERIFY(wait_until([&] { return engine.vbmp3_getPlaySamples() > 48000; }, 5s));
  QCOMPARE(house.find_after(now_ns() - 1'500'000'000, sound_at, 0ms), int64_t(-1));
  engine.vbmp3_free();
}

// A strict engine on a sink that is unplugged while it plays: the server may not move the
// stream to the default sink, so the default hears nothing; the loss is counted.
void TestAudioPulse::strict_device_lost_is_not_replaced() {
  QTemporaryDir root;
  PulseServer server(root.path(), {"house"});
  const QString failure = server.start();
  QVERIFY2(failure.isEmpty(), qPrintable(failure));
  QVERIFY(server.pactl({"set-default-sink", "house"}));
  const int phones_module = server.load_sink("phones");
  QVERIFY(phones_module >= 0);
  use_server(server, QByteArray());
  StampedRecorder house(server, "house");
  StampedRecorder phones(server, "phones");
  Mp3Engine engine;
  engine.set_strict_device(true);
  engine.set_output_device("phones");
  engine.vbmp3_init();
  QVERIFY(open_path(engine, tone_file("unplugged.mp3", 6.0, 0.5)));
  QVERIFY(engine.vbmp3_play());
  QVERIFY2(phones.find_after(now_ns() - 200'000'000, sound_at) >= 0, "no tone on the chosen sink");
  QCOMPARE(engine.output_losses(), 0);
  const int64_t pulled = now_ns();
  QVERIFY(server.unload_module(phones_module));
  QVERIFY(wait_until([&] { return engine.output_losses() == 1; }, 3s));
  // A second on: the default sink has heard nothing of it, from before the pull on.
  std::this_thread::sleep_for(1s);
  QCOMPARE(house.find_after(pulled - 500'000'000, sound_at, 0ms), int64_t(-1));
  QCOMPARE(house.loudest(), 0.0f);
  engine.vbmp3_free();
}

void TestAudioPulse::plays_on_after_the_server_returns_data() {
  kind_column();
  QTest::addColumn<QByteArray>("driver");
  QTest::addColumn<bool>("server_output");
  for (Kind kind : kinds()) {
    row(kind, "sound server output") << QByteArray() << true;
    row(kind, "SDL on the server") << QByteArray("pulseaudio") << false;
  }
}

void TestAudioPulse::plays_on_after_the_server_returns() {
  QFETCH(int, kind);
  QFETCH(QByteArray, driver);
  QFETCH(bool, server_output);
  QTemporaryDir root;
  QVERIFY(root.isValid());
  PulseServer server(root.path(), {}, Kind(kind));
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

// The largest step between neighbouring samples in left[from, to).
float largest_step(const std::vector<float>& left, size_t from, size_t to) {
  float step = 0;
  for (size_t i = std::max<size_t>(from, 1); i < std::min(to, left.size()); ++i)
    step = std::max(step, std::fabs(left[i] - left[i - 1]));
  return step;
}

// The offset in a of b's samples from 'from' on (0.1 s of them), searched within
// [guess - reach, guess + reach]: where the squared difference is least.
int best_offset(const std::vector<float>& a, const std::vector<float>& b, size_t from, int guess, int reach) {
  const size_t span = 4800;
  double best = 1e300;
  int at = guess;
  for (int o = guess - reach; o <= guess + reach; ++o) {
    if (o + int64_t(from) < 0 || size_t(o + int64_t(from) + int64_t(span)) > a.size() || from + span > b.size()) continue;
    double sum = 0;
    for (size_t i = 0; i < span && sum < best; ++i) {
      const double d = a[size_t(o + int64_t(from)) + i] - b[from + i];
      sum += d * d;
    }
    if (sum < best) {
      best = sum;
      at = o;
    }
  }
  return at;
}

// A hundred plays over a playing tone, and a hundred seeks in one, on a steady tone: every
// change is written over the queue far enough ahead of what the server has really read that
// the 5 ms ramp from the old audio into the new is heard whole. A ramp lost (written behind
// the read point, or a sink that cannot rewind) is a jump from one phase of the tone to
// another, many times the tone's own largest step. The monitor is read with a long
// latency, so that PipeWire keeps the quantum the program's own stream asks for.
void TestAudioPulse::splices_heard_whole_data() {
  kind_column();
  QTest::addColumn<QString>("action");
  for (Kind kind : kinds()) {
    row(kind, "plays over") << "play over";
    row(kind, "seeks") << "seek";
  }
}

void TestAudioPulse::splices_heard_whole() {
  QFETCH(int, kind);
  QFETCH(QString, action);
  QTemporaryDir root;
  PulseServer server(root.path(), {}, Kind(kind));
  const QString failure = server.start();
  QVERIFY2(failure.isEmpty(), qPrintable(failure));
  use_server(server, QByteArray());
  mp3gen::Tone tone;
  tone.seconds = 30.0;
  tone.rate = 48000;
  tone.kbps = 320;
  tone.amplitude = 0.5;
  const QString path = fixtures::tone("steady.mp3", tone);
  Mp3Engine engine;
  engine.vbmp3_init();
  QVERIFY(wait_until([&] { return engine.output_rate() > 0; }, 10s));
  QVERIFY(engine.output_is_server());
  privatepulse::Recorder recorder(server.environment(), "kuravox", true, 20);
  QVERIFY(open_path(engine, path));
  QVERIFY(engine.vbmp3_play());
  QVERIFY(wait_until([&] { return engine.vbmp3_getPlaySamples() > 48000 / 2; }, 5s));
  const int64_t steady_from = now_ns();
  std::this_thread::sleep_for(300ms);
  const int64_t first_change = now_ns();
  uint32_t seed = 7;
  for (int k = 0; k < 100; ++k) {
    if (action == "play over") {
      QVERIFY(open_path(engine, path));
      QVERIFY(engine.vbmp3_play());
    } else {
      seed = seed * 1664525u + 1013904223u;
      QVERIFY(engine.vbmp3_setPlaySamples(int32_t(48000 + (seed >> 8) % (48000 * 25))));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(90 + (seed >> 4) % 40));
  }
  std::this_thread::sleep_for(300ms);
  recorder.stop();
  engine.vbmp3_free();
  const std::vector<float>& left = recorder.left();
  QVERIFY(!left.empty());
  // The tone's own largest step, from a steady stretch before the first change.
  const double origin = recorder.time_of(0, first_change);
  const auto frame_of = [&](int64_t ns) { return size_t(std::max(0.0, (double(ns) - origin) * 48000 / 1e9)); };
  const float own = largest_step(left, frame_of(steady_from), frame_of(first_change));
  QVERIFY2(own > 0.02f, qPrintable(QStringLiteral("no steady tone recorded (largest step %1)").arg(own)));
  int jumps = 0;
  float worst = 0;
  for (size_t i = frame_of(first_change); i + 1 < left.size(); ++i) {
    const float step = std::fabs(left[i + 1] - left[i]);
    worst = std::max(worst, step);
    if (step > 2 * own) {
      ++jumps;
      i += 240;  // one splice counts once
    }
  }
  QVERIFY2(jumps == 0, qPrintable(QStringLiteral("%1 of 100 splices jumped, the worst %2 against the tone's %3")
                                      .arg(jumps).arg(worst).arg(own)));
  QCOMPARE(engine.output_underruns(), 0);
}

// A file that opens with a loud marker (its first 2 ms, at 3 kHz), then a soft tone. A GO
// over silence is written just past the server's read point, and no frame of it falls
// behind: ten GOs, and every one is heard with its whole marker (the play's 5 ms declick
// ramp takes the marker's start below the threshold; a lost start shortens it further).
void TestAudioPulse::go_from_silence_keeps_the_first_frames() {
  QFETCH(int, kind);
  QTemporaryDir root;
  PulseServer server(root.path(), {}, Kind(kind));
  const QString failure = server.start();
  QVERIFY2(failure.isEmpty(), qPrintable(failure));
  use_server(server, QByteArray());
  const QString wav = root.path() + "/marker.wav";
  const QString path = root.path() + "/marker.mp3";
  QProcess sox;
  sox.start("sox", {"-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", "0.002", "sine", "3000", "vol", "0.9",
                    ":", "synth", "1", "sine", "440", "vol", "0.05"});
  QVERIFY(sox.waitForFinished(10000) && sox.exitCode() == 0);
  QProcess lame;
  lame.start("lame", {"--quiet", "-b", "320", "--cbr", wav, path});
  QVERIFY(lame.waitForFinished(10000) && lame.exitCode() == 0);
  Mp3Engine engine;
  engine.vbmp3_init();
  QVERIFY(wait_until([&] { return engine.output_rate() > 0; }, 10s));
  QVERIFY(engine.output_is_server());
  StampedRecorder recorder(server, "kuravox");
  for (int k = 0; k < 10; ++k) {
    QVERIFY(open_path(engine, path));
    std::this_thread::sleep_for(200ms);
    const int64_t at = now_ns();
    QVERIFY(engine.vbmp3_play());
    const int64_t first = recorder.find_after(at, [](const std::vector<float>& left, int64_t f) {
      return std::fabs(left[size_t(f)]) > 0.02f;
    });
    QVERIFY2(first >= 0, "the GO was never heard");
    QVERIFY(wait_until([&] { return engine_state(engine) == 0; }, 5s));
    // The marker's span: from the first frame heard to its last loud one.
    int64_t last = first;
    {
      const int64_t end = recorder.find_after(at, [&](const std::vector<float>&, int64_t f) { return f > first + 480; });
      QVERIFY(end > 0);
    }
    recorder.find_after(at, [&](const std::vector<float>& left, int64_t f) {
      if (f > first + 480) return true;
      if (std::fabs(left[size_t(f)]) > 0.2f) last = f;
      return false;
    });
    const int64_t span = last - first;
    QVERIFY2(span >= 80, qPrintable(QStringLiteral("GO %1: the marker lasted %2 frames of 96").arg(k).arg(span)));
    engine.vbmp3_stop();
  }
  engine.vbmp3_free();
}

// Frames of left whose local level (the RMS over a period of the 440 Hz tone, as a peak)
// is at least half of amplitude: a ramp out and the ramp in of the same frames count as
// those frames once, so this is the length of the tone heard.
int64_t heard_frames(const std::vector<float>& left, float amplitude) {
  constexpr int kHalf = 54;
  std::vector<double> sums(left.size() + 1, 0.0);
  for (size_t i = 0; i < left.size(); ++i) sums[i + 1] = sums[i] + double(left[i]) * left[i];
  int64_t heard = 0;
  for (size_t i = kHalf; i + kHalf + 1 < sums.size(); ++i) {
    const double rms = std::sqrt((sums[i + kHalf + 1] - sums[i - kHalf]) / (2 * kHalf + 1));
    if (rms * std::sqrt(2.0) >= amplitude / 2) ++heard;
  }
  return heard;
}

// Sinks at every common rate, and a mono one: a 5 s tone plays whole, with no underrun of
// the server's nor of the ring (whose fill and top-up are timed at the device's rate).
void TestAudioPulse::every_sink_rate_plays_whole_data() {
  kind_column();
  QTest::addColumn<int>("rate");
  QTest::addColumn<int>("channels");
  for (Kind kind : kinds()) {
    row(kind, "44.1 kHz") << 44100 << 2;
    row(kind, "48 kHz") << 48000 << 2;
    row(kind, "96 kHz") << 96000 << 2;
    row(kind, "176.4 kHz") << 176400 << 2;
    row(kind, "192 kHz") << 192000 << 2;
    row(kind, "mono 48 kHz") << 48000 << 1;
  }
}

void TestAudioPulse::every_sink_rate_plays_whole() {
  QFETCH(int, kind);
  QFETCH(int, rate);
  QFETCH(int, channels);
  QTemporaryDir root;
  PulseServer server(root.path(), {}, Kind(kind));
  server.set_format(rate, channels);
  const QString failure = server.start();
  QVERIFY2(failure.isEmpty(), qPrintable(failure));
  use_server(server, QByteArray());
  const QString path = tone_file("five.mp3", 5.0, 0.5);
  Mp3Engine engine;
  engine.vbmp3_init();
  QVERIFY(wait_until([&] { return engine.output_rate() > 0; }, 10s));
  QVERIFY(engine.output_is_server());
  QCOMPARE(engine.output_rate(), rate);
  privatepulse::Recorder recorder(server.environment(), "kuravox", true, 20);
  QVERIFY(open_path(engine, path));
  QVERIFY(engine.vbmp3_play());
  QVERIFY(wait_until([&] { return engine_state(engine) == 0; }, 10s));
  std::this_thread::sleep_for(200ms);
  recorder.stop();
  const int underruns = engine.output_underruns();
  engine.vbmp3_free();
  const double heard_ms = double(heard_frames(recorder.left(), 0.5f)) * 1000.0 / 48000;
  QVERIFY2(std::fabs(heard_ms - 5000.0) <= 10.0, qPrintable(QStringLiteral("heard %1 ms of the 5000 ms tone").arg(heard_ms)));
  QCOMPARE(underruns, 0);
}

// Ten pauses of 5, 15 or 30 ms, each resumed: every frame of the tone is heard once. A
// resume written over the queue starts at the frame where its pause's ramp-out began, never
// after it, so what was queued and not yet heard is not skipped.
void TestAudioPulse::quick_pauses_skip_nothing_data() {
  kind_column();
  QTest::addColumn<int>("hold_ms");
  for (Kind kind : kinds()) {
    row(kind, "5 ms") << 5;
    row(kind, "15 ms") << 15;
    row(kind, "30 ms") << 30;
  }
}

void TestAudioPulse::quick_pauses_skip_nothing() {
  QFETCH(int, kind);
  QFETCH(int, hold_ms);
  QTemporaryDir root;
  PulseServer server(root.path(), {}, Kind(kind));
  const QString failure = server.start();
  QVERIFY2(failure.isEmpty(), qPrintable(failure));
  use_server(server, QByteArray());
  const QString path = tone_file("paused.mp3", 3.0, 0.5);
  Mp3Engine engine;
  engine.vbmp3_init();
  QVERIFY(wait_until([&] { return engine.output_rate() > 0; }, 10s));
  QVERIFY(engine.output_is_server());
  privatepulse::Recorder recorder(server.environment(), "kuravox", true, 20);
  QVERIFY(open_path(engine, path));
  QVERIFY(engine.vbmp3_play());
  QVERIFY(wait_until([&] { return engine.vbmp3_getPlaySamples() > 48000 / 2; }, 5s));
  for (int k = 0; k < 10; ++k) {
    QVERIFY(engine.vbmp3_pause());
    std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    QVERIFY(engine.vbmp3_restart());
    std::this_thread::sleep_for(120ms);
  }
  QVERIFY(wait_until([&] { return engine_state(engine) == 0; }, 5s));
  std::this_thread::sleep_for(200ms);
  recorder.stop();
  engine.vbmp3_free();
  const int64_t heard = heard_frames(recorder.left(), 0.5f);
  const double off_ms = double(heard - 3 * 48000) * 1000.0 / 48000;
  QVERIFY2(std::fabs(off_ms) <= 5.0, qPrintable(QStringLiteral("heard %1 ms of the 3000 ms tone").arg(3000 + off_ms)));
}

// No server at all, and no SDL driver asked for: the device list (the command line's
// --list-devices) is empty, and the sound libraries print nothing.
void TestAudioPulse::list_without_a_server_is_quiet() {
  QTemporaryDir root;
  qputenv("SDL_AUDIODRIVER", QByteArray());
  qputenv("PULSE_SERVER", ("unix:" + root.path() + "/none").toLocal8Bit());
  std::vector<OutputDeviceInfo> list;
  {
    StderrCapture log(root.path() + "/stderr.txt");
    Mp3Engine engine;
    list = engine.output_devices();
    std::fflush(stderr);
  }
  QFile file(root.path() + "/stderr.txt");
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  qputenv("SDL_AUDIODRIVER", "dummy");
  QVERIFY(list.empty());
  QVERIFY2(text.isEmpty(), text.constData());
}

// The recorder's frame for a moment: from the chunks of the second before it, else from
// those of the second after it. After a hung server went on, PulseAudio's null sink held
// its monitor for two seconds, and a wait for sound from a moment with no chunk before it
// found nothing however long it waited.
void TestAudioPulse::recorder_places_a_time_near_its_chunks_data() {
  using Stamp = privatepulse::Recorder::Stamp;
  QTest::addColumn<std::vector<Stamp>>("stamps");
  QTest::addColumn<int64_t>("at_ns");
  QTest::addColumn<int64_t>("frame");
  constexpr int64_t s = 1'000'000'000;
  // Chunks of 960 frames (20 ms) from 10 s on, one of them 5 ms late.
  std::vector<Stamp> steady;
  for (int i = 1; i <= 100; ++i) steady.push_back({10 * s + i * 20'000'000LL + (i == 50 ? 5'000'000 : 0), i * 960LL});
  QTest::newRow("chunks before") << steady << 11 * s + 500'000'000 << int64_t(1.5 * 48000);
  QTest::newRow("the recording began later") << steady << 9 * s + 500'000'000 << int64_t(0);
  std::vector<Stamp> held = steady;
  // Nothing comes from 10.4 s on; at 11.62 s everything played meanwhile comes at once.
  held.erase(held.begin() + 20, held.begin() + 80);
  QTest::newRow("the monitor held back") << held << 11 * s + 500'000'000 << int64_t(1.5 * 48000);
  QTest::newRow("no chunk near") << steady << 20 * s << int64_t(-1);
  QTest::newRow("nothing recorded") << std::vector<Stamp>{} << 11 * s << int64_t(-1);
}

void TestAudioPulse::recorder_places_a_time_near_its_chunks() {
  using Stamp = privatepulse::Recorder::Stamp;
  QFETCH(std::vector<Stamp>, stamps);
  QFETCH(int64_t, at_ns);
  QFETCH(int64_t, frame);
  QCOMPARE(privatepulse::Recorder::frame_near(stamps, at_ns), frame);
}

// A server that stops answering (SIGSTOP) counts as lost within its deadline: the silent
// clock keeps time, the engine's calls and its close never wait on the server, and the
// sound comes back once the server goes on (SIGCONT).
void TestAudioPulse::hung_server_data() {
  kind_column();
  QTest::addColumn<QString>("when");
  for (Kind kind : kinds()) {
    row(kind, "closed while hung") << "close";
    row(kind, "closed after a seek and a device list") << "seek and list";
    row(kind, "plays on and comes back") << "come back";
    row(kind, "hung before the start") << "start";
    row(kind, "hung before the start, a play at once") << "play at start";
  }
}

void TestAudioPulse::hung_server() {
  QFETCH(int, kind);
  QFETCH(QString, when);
  QTemporaryDir root;
  PulseServer server(root.path(), {}, Kind(kind));
  const QString failure = server.start();
  QVERIFY2(failure.isEmpty(), qPrintable(failure));
  use_server(server, QByteArray());
  const QString path = tone_file("hung.mp3", 8.0, 0.5);
  // Guard: a failed check must not leave the server stopped for the next case.
  struct GoOn {
    PulseServer& server;
    ~GoOn() { server.go_on(); }
  } go_on{server};
  auto engine = std::make_unique<Mp3Engine>();
  if (when == "play at start") {
    // The engine does not wait for the server's deadline: a play made right after the
    // start moves on by the silent clock at once.
    server.hang();
    const auto before = std::chrono::steady_clock::now();
    engine->vbmp3_init();
    QVERIFY(open_path(*engine, path));
    QVERIFY(engine->vbmp3_play());
    QVERIFY(wait_until([&] { return engine->vbmp3_getPlaySamples() > 48000 / 4; }, 3s));
    const auto took = std::chrono::steady_clock::now() - before;
    // A quarter second of play and the output's short wait for its first open, well within
    // the server's deadline of a second.
    QVERIFY2(took < 900ms, qPrintable(QStringLiteral("a quarter second played %1 ms after the start")
                                          .arg(std::chrono::duration_cast<std::chrono::milliseconds>(took).count())));
  } else if (when == "start") {
    server.hang();
    const auto before = std::chrono::steady_clock::now();
    engine->vbmp3_init();
    QVERIFY(wait_until([&] { return engine->output_rate() > 0; }, 3s));
    const auto took = std::chrono::steady_clock::now() - before;
    QVERIFY2(took < 1500ms, qPrintable(QStringLiteral("the output took %1 ms to open")
                                           .arg(std::chrono::duration_cast<std::chrono::milliseconds>(took).count())));
    QVERIFY(open_path(*engine, path));
    QVERIFY(engine->vbmp3_play());
    // The silent clock keeps time.
    QVERIFY(wait_until([&] { return engine->vbmp3_getPlaySamples() > 48000 / 2; }, 3s));
  } else {
    engine->vbmp3_init();
    QVERIFY(wait_until([&] { return engine->output_rate() > 0; }, 10s));
    QVERIFY(engine->output_is_server());
    QVERIFY(open_path(*engine, path));
    QVERIFY(engine->vbmp3_play());
    QVERIFY(wait_until([&] { return engine->vbmp3_getPlaySamples() > 48000 / 2; }, 5s));
    server.hang();
    std::this_thread::sleep_for(100ms);
  }
  if (when == "seek and list") {
    QVERIFY(engine->vbmp3_setPlaySamples(48000 * 3));
    engine->output_devices();
  }
  if (when == "close" || when == "seek and list") {
    const auto before = std::chrono::steady_clock::now();
    engine->vbmp3_free();
    engine.reset();
    const auto took = std::chrono::steady_clock::now() - before;
    QVERIFY2(took < 1500ms, qPrintable(QStringLiteral("the close took %1 ms")
                                           .arg(std::chrono::duration_cast<std::chrono::milliseconds>(took).count())));
    return;
  }
  if (when == "come back") {
    // Lost within the deadline: the position moves on by the silent clock.
    const int32_t at_hang = engine->vbmp3_getPlaySamples();
    QVERIFY2(wait_until([&] { return engine->vbmp3_getPlaySamples() > at_hang + 48000; }, 4s),
             "the position stood still while the server hung");
  }
  server.go_on();
  const int64_t went_on = now_ns();
  StampedRecorder recorder(server, "kuravox");
  if (recorder.find_after(now_ns(), sound_at, 8000ms) < 0) {
    // What failed: the recording, the engine's reopen, or the track that ran out meanwhile.
    const int32_t position = engine->vbmp3_getPlaySamples();
    const int reopens = engine->output_reopens();
    recorder.stop();
    const auto& stamps = recorder.stamps();
    const QString recorded =
        stamps.empty() ? QStringLiteral("nothing recorded")
                       : QStringLiteral("%1 frames recorded from %2 ms after the server went on")
                             .arg(stamps.back().frames)
                             .arg(double(stamps.front().ns - went_on) / 1e6);
    QFAIL(qPrintable(QStringLiteral("no sound after the server went on: %1; %2 reopens, at frame %3 of 384000%4")
                         .arg(recorded)
                         .arg(reopens)
                         .arg(position)
                         .arg(server.logs())));
  }
  // A start on a hung server may still be making its first open when the server goes on.
  if (when == "come back") QVERIFY(engine->output_reopens() >= 1);
  QVERIFY(engine->output_is_server());
  engine->vbmp3_free();
}

// A sweep cut in two files: the second opened and played as soon as the end of the first
// is told (as the window's automatic advance does) is heard right after the first's last
// frame, with no gap and no step beyond the files' own, through the sound server (48 kHz).
// Files at 44.1 kHz are held to the two decodes resampled in one run.
void TestAudioPulse::advance_joins_two_halves_data() {
  kind_column();
  QTest::addColumn<int>("format");
  QTest::addColumn<int>("rate");
  for (Kind kind : kinds()) {
    row(kind, "MP3") << int(mp3gen::Format::Mp3) << 48000;
    row(kind, "MP3 44.1 kHz") << int(mp3gen::Format::Mp3) << 44100;
    row(kind, "FLAC 44.1 kHz") << int(mp3gen::Format::Flac) << 44100;
  }
}

void TestAudioPulse::advance_joins_two_halves() {
  QFETCH(int, kind);
  QFETCH(int, format);
  QFETCH(int, rate);
  QTemporaryDir root;
  PulseServer server(root.path(), {}, Kind(kind));
  const QString failure = server.start();
  QVERIFY2(failure.isEmpty(), qPrintable(failure));
  use_server(server, QByteArray());
  const int device_rate = 48000;
  const size_t frames = size_t(rate) * 6 / 5, cut = rate == device_rate ? 28813 : 26473;
  std::vector<float> sweep(frames);
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate, seconds = double(frames) / rate;
    sweep[i] = float(0.5 * std::sin(2 * M_PI * (300 * t + 600 * t * t / (2 * seconds))));
  }
  QStringList paths;
  std::vector<float> joined;
  size_t joined_cut = 0;
  for (int half = 0; half < 2; ++half) {
    const std::vector<float> part(sweep.begin() + (half ? long(cut) : 0), half ? sweep.end() : sweep.begin() + long(cut));
    const QString wav = root.filePath(QString("half%1.wav").arg(half));
    const QString path = root.filePath(QString("half%1.%2").arg(half).arg(mp3gen::extension(mp3gen::Format(format))));
    QVERIFY(mp3gen::write_file(wav.toStdString(), mp3gen::wav_channels({part, part}, rate, 0x3)));
    QVERIFY(mp3gen::encode_wav_file(wav.toStdString(), mp3gen::Format(format), path.toStdString()));
    paths << path;
    auto decoder = Decoder::open(path.toLocal8Bit().constData());
    QVERIFY(decoder);
    std::vector<float> block(2 * 1024);
    for (long n; (n = decoder->read(block.data(), 1024)) > 0;)
      for (long i = 0; i < n; ++i) joined.push_back(block[2 * size_t(i)]);
    if (half == 0) joined_cut = joined.size();
  }
  if (rate != device_rate) {
    // What one resampler makes of the two decodes in a row.
    auto run = support::one_resampler_run(joined, rate, device_rate, joined_cut);
    QVERIFY(run);
    joined = std::move(*run);
  }
  Mp3Engine engine;
  std::atomic<int> ends{0};
  engine.set_end_listener([&ends] { ends.fetch_add(1); });
  engine.vbmp3_init();
  QVERIFY(wait_until([&] { return engine.output_rate() > 0; }, 10s));
  QVERIFY(engine.output_is_server());
  if (engine.output_rate() != device_rate) QSKIP("the sink runs at another rate");
  privatepulse::Recorder recorder(server.environment(), "kuravox", true, 20);
  QVERIFY(open_path(engine, paths[0]));
  QVERIFY(engine.vbmp3_play());
  QVERIFY(wait_until([&] { return ends.load() > 0; }, 5s));
  engine.open_follows_end();  // the window's automatic advance
  QVERIFY(open_path(engine, paths[1]));
  QVERIFY(engine.vbmp3_play());
  QVERIFY(wait_until([&] { return engine.vbmp3_getPlaySamples() > 12000; }, 5s));
  std::this_thread::sleep_for(300ms);
  recorder.stop();
  engine.set_end_listener({});
  engine.vbmp3_free();
  const std::vector<float>& left = recorder.left();
  size_t first = 0;
  while (first < left.size() && std::fabs(left[first]) < 1e-3f) ++first;
  QVERIFY2(first < left.size(), "nothing recorded");
  const int offset = best_offset(left, joined, 4800, int(first) - 1, 64);
  const int gap = best_offset(left, joined, joined_cut, offset, 2400) - offset;
  const size_t from = joined_cut - 4800, to = std::min(joined_cut + 4800, joined.size());
  QVERIFY(offset >= 0 && size_t(offset) + to <= left.size());
  const float own = largest_step(joined, from, to);
  const float step = largest_step(left, size_t(offset) + from, size_t(offset) + to);
  float differs = 0;
  for (size_t i = from; i < to; ++i) differs = std::max(differs, std::fabs(left[size_t(offset) + i] - joined[i]));
  qInfo("join gap %d frames, largest step %.2f x the files' own, differs by %.2e", gap, double(step / own), double(differs));
  QCOMPARE(gap, 0);
  QVERIFY2(step <= own * 1.05f, qPrintable(QString("a step of %1 x the files' own").arg(step / own)));
  // Around the join, the very frames of the one run.
  QVERIFY2(differs < 1e-3f, qPrintable(QString("differs by %1").arg(differs)));
}

// The private PipeWire server on a machine so busy that the graph answers only a second
// after it was started: its session manager still comes up with it, a stream is linked
// to the sink, and the sink is the default (a session manager started beside the graph
// found no socket, gave up, and the default never came).
void TestAudioPulse::graph_slow_to_answer_still_takes_its_sinks_data() {
  kind_column();
  for (Kind kind : kinds())
    if (kind == Kind::PipeWire) row(kind, "graph a second late");
}

void TestAudioPulse::graph_slow_to_answer_still_takes_its_sinks() {
  const std::vector<Kind> wanted = kinds();
  if (std::find(wanted.begin(), wanted.end(), Kind::PipeWire) == wanted.end()) QSKIP("PipeWire only");
  QFETCH(int, kind);
  QTemporaryDir root;
  // pipewire, found first on the PATH, waits a second before it runs.
  const QString bin = root.path() + "/bin";
  QDir().mkpath(bin);
  const QString real = QStandardPaths::findExecutable("pipewire");
  QVERIFY(!real.isEmpty());
  QFile slow(bin + "/pipewire");
  QVERIFY(slow.open(QIODevice::WriteOnly));
  slow.write(("#!/bin/sh\nsleep 1\nexec " + real + " \"$@\"\n").toLocal8Bit());
  slow.close();
  slow.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", bin.toLocal8Bit() + ":" + path);
  PulseServer server(root.path() + "/server", {}, Kind(kind));
  qputenv("PATH", path);
  const QString failure = server.start();
  QVERIFY2(failure.isEmpty(), qPrintable(failure));
  QCOMPARE(server.pactl_output({"get-default-sink"}).trimmed(), QByteArray("kuravox"));
  use_server(server, QByteArray());
  StampedRecorder recorder(server, "kuravox");
  Mp3Engine engine;
  engine.vbmp3_init();
  QVERIFY(wait_until([&] { return engine.output_rate() > 0; }, 10s));
  QVERIFY(engine.output_is_server());
  QVERIFY(open_path(engine, tone_file("late.mp3", 2.0, 0.9)));
  QVERIFY(engine.vbmp3_play());
  QVERIFY2(recorder.find_after(now_ns(), loud_at) >= 0, "the stream was never linked to the sink");
  engine.vbmp3_free();
}

QTEST_GUILESS_MAIN(TestAudioPulse)
#include "tst_audio_pulse.moc"
