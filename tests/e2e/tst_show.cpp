// A whole show on the real window, the real Player and the real engine, recorded by SDL's
// disk driver: load a sheet through the menu, play slot 1 and let three tracks advance by
// themselves, play a group row whose list has a "d" entry, pause and resume with fade-out
// mode on, Next group, Stop. The checks read the recording: the fade-outs follow the fade
// table, the advance leaves short gaps, the resumed track goes on from where it was held,
// and nothing sounds after Stop. It runs in real time (about 20 seconds).

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include "app/player.h"
#include "audio/mp3_engine.h"
#include "model/controls.h"
#include "mp3gen/mp3gen.h"
#include "recording.h"
#include "sheetfile/sheet_format.h"
#include "support/scripted_dialogs.h"
#include "ui/main_window.h"

namespace {

constexpr int kRate = 48000;
constexpr double kAmplitude = 0.5;

// Every track is a tone at its own frequency, so the recording tells which one sounds.
// The group track is two tones one after the other: 500 Hz, then 1000 Hz.
const std::vector<double> kTones = {250, 750, 1250, 1750, 500, 1000, 1500};
enum ToneIndex { kSlot1, kSlot2, kSlot3, kSlot4, kGroupFirst, kGroupSecond, kLastTrack };
constexpr double kGroupFirstSeconds = 6.0;

mp3gen::Tone tone(double frequency, double seconds, bool header = true) {
  mp3gen::Tone t;
  t.rate = kRate;
  t.frequency = frequency;
  t.seconds = seconds;
  t.amplitude = kAmplitude;
  t.info_header = header;
  return t;
}

bool write(const QString& path, const mp3gen::Bytes& data) {
  return !data.empty() && mp3gen::write_file(QFile::encodeName(path).toStdString(), data);
}

int state_of(Mp3Engine& engine) {
  int32_t position = 0;
  return engine.vbmp3_getState(position);
}

QString runs_text(const std::vector<recording::Run>& runs, double ms_per_window) {
  QStringList out;
  for (const auto& r : runs)
    out << QStringLiteral("%1@%2+%3ms")
               .arg(r.tone < 0 ? QStringLiteral("-") : QString::number(kTones[size_t(r.tone)]))
               .arg(double(r.first) * ms_per_window, 0, 'f', 0)
               .arg(double(r.count) * ms_per_window, 0, 'f', 0);
  return out.join(u' ');
}

}  // namespace

class TstShow : public QObject {
  Q_OBJECT
 private slots:
  void whole_show_on_the_recorded_device();
};

void TstShow::whole_show_on_the_recorded_device() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());

  // The program folder: the tracks, named relative to it, and the sheet file "show".
  QVERIFY(write(dir.filePath("一曲目.mp3"), mp3gen::encode(tone(kTones[kSlot1], 1.0))));
  QVERIFY(write(dir.filePath("二曲目.mp3"), mp3gen::encode(tone(kTones[kSlot2], 1.0))));
  QVERIFY(write(dir.filePath("三曲目.mp3"), mp3gen::encode(tone(kTones[kSlot3], 1.0))));
  QVERIFY(write(dir.filePath("四曲目.mp3"), mp3gen::encode(tone(kTones[kSlot4], 3.0))));
  // Two streams back to back (no header, so the length is read from the frames).
  QVERIFY(write(dir.filePath("組曲.mp3"),
                mp3gen::concat(mp3gen::encode(tone(kTones[kGroupFirst], kGroupFirstSeconds, false)),
                               mp3gen::encode(tone(kTones[kGroupSecond], 4.0, false)))));
  QVERIFY(write(dir.filePath("終曲.mp3"), mp3gen::encode(tone(kTones[kLastTrack], 5.0))));
  {
    Sheet written;
    written.set_file_name(0, QStringLiteral("一曲目.mp3"));
    written.set_file_name(1, QStringLiteral("二曲目"));  // found with ".mp3" added
    written.set_file_name(2, QStringLiteral("三曲目.mp3"));
    written.set_file_name(3, QStringLiteral("四曲目.mp3"));
    written.set_file_name(10, QStringLiteral("組曲.mp3"));
    written.set_file_name(11, QStringLiteral("一曲目.mp3"));
    written.set_file_name(12, QStringLiteral("終曲.mp3"));
    for (int i : {0, 1, 2, 3, 10, 11, 12}) written.set_vol(i, QStringLiteral("100"));
    written.set_group_name(0, QStringLiteral("第一部"));
    written.set_list_text(0, QStringLiteral("11d,12"));
    written.set_group_name(1, QStringLiteral("第二部"));
    written.set_list_text(1, QStringLiteral("13"));
    const sheetfile::Composed composed = sheetfile::compose(sheetfile::sheet_values(written));
    QVERIFY2(composed.error.isEmpty(), qPrintable(composed.error));
    QFile file(dir.filePath("show"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(composed.bytes), composed.bytes.size());
  }

  const QString raw_path = dir.filePath("device.raw");
  qputenv("SDL_AUDIODRIVER", "disk");
  qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(raw_path));

  Mp3Engine engine;
  Sheet sheet;
  Controls controls;
  ScriptedDialogs dialogs;
  Player player(engine, sheet, controls, dialogs, dir.path());
  MainWindow window(player, sheet, controls);
  window.show();
  QVERIFY(QTest::qWaitForWindowActive(&window));
  QTRY_VERIFY_WITH_TIMEOUT(engine.output_rate() > 0, 5000);
  QCOMPARE(engine.output_rate(), kRate);  // the analysis windows assume it
  QVERIFY(controls.fadeout_mode_on());

  auto click = [&](const char* name) {
    QWidget* button = window.control(QString::fromLatin1(name));
    QVERIFY2(button, name);
    QTest::mouseClick(button, Qt::LeftButton);
  };

  // ファイル → 読み込み, "show".
  dialogs.prompt_answers << QStringLiteral("show");
  window.menu_item(QStringLiteral("menu_load"))->trigger();
  QCOMPARE(dialogs.messages, QStringList{QStringLiteral("正常に読み込みを終了しました")});
  dialogs.messages.clear();
  QCOMPARE(window.findChild<QLineEdit*>(QStringLiteral("Txt_list(0)"))->text(), QStringLiteral("11d,12"));

  // Slot 1, Play; slots 2, 3 and 4 follow by themselves.
  click("Btn_play_music(0)");
  click("Btn_play");
  QTRY_COMPARE_WITH_TIMEOUT(player.state().p_int_current_music, int16_t(3), 8000);
  QVERIFY(dialogs.messages.isEmpty());
  QTest::qWait(200);

  // The group row while slot 4 plays: Play fades slot 4 out, then plays entry "11d".
  click("Btn_play_group(0)");
  click("Btn_play");
  QVERIFY(player.timer3().isActive());
  QTRY_COMPARE_WITH_TIMEOUT(player.state().p_int_current_music, int16_t(10), 5000);
  QElapsedTimer clock;
  clock.start();
  const qint64 group_start_ms = clock.elapsed();
  const int32_t group_start_frames = engine.vbmp3_getPlaySamples();
  QTRY_VERIFY_WITH_TIMEOUT(!player.timer3().isActive(), 5000);  // the start ramp from 2 is over
  QTest::qWait(300);

  // How many recorded frames make a real second (the disk driver paces itself only
  // roughly): the group track's frames taken over its first seconds.
  const double frames_per_second = double(engine.vbmp3_getPlaySamples() - group_start_frames) * 1000.0 /
                                   double(clock.elapsed() - group_start_ms);
  QVERIFY2(frames_per_second > kRate * 0.8 && frames_per_second < kRate * 1.25,
           qPrintable(QString::number(frames_per_second)));

  // Pause with fade-out mode on: the caption changes at once, the hold comes 2 s later.
  click("Btn_pause");
  QCOMPARE(controls.pause_caption(), kResumeCaption);
  QTRY_COMPARE_WITH_TIMEOUT(state_of(engine), 2, 5000);
  QTest::qWait(300);
  const int32_t held = engine.vbmp3_getPlaySamples();
  QVERIFY(held > 0);
  QTest::qWait(200);
  QCOMPARE(engine.vbmp3_getPlaySamples(), held);
  QVERIFY(player.timer1().isActive());  // a held track does not advance
  QCOMPARE(player.state().p_int_current_music, int16_t(10));

  // Resume: the ramp from 0 runs and the frames go on from the held one.
  click("Btn_pause");
  QCOMPARE(controls.pause_caption(), kPauseCaption);
  const qint64 resumed_ms = clock.elapsed();
  QTRY_VERIFY_WITH_TIMEOUT(!player.timer3().isActive(), 5000);
  const int32_t after_resume = engine.vbmp3_getPlaySamples();
  const double since_resume = double(clock.elapsed() - resumed_ms) / 1000.0 * frames_per_second;
  QVERIFY2(after_resume > held && after_resume <= held + since_resume + kRate / 5,
           qPrintable(QStringLiteral("held %1, %2 after resume").arg(held).arg(after_resume)));
  QTest::qWait(300);

  // Next group: entry "11d" made it a direct cut, then Play fades (timed) into row 2.
  click("Btn_next_g");
  QTRY_COMPARE_WITH_TIMEOUT(player.state().p_int_current_music, int16_t(12), 5000);
  QCOMPARE(player.state().p_int_current_group, int16_t(1));
  QTRY_VERIFY_WITH_TIMEOUT(!player.timer3().isActive(), 5000);
  QTest::qWait(300);

  // Stop: a timed fade, then "■" and nothing plays.
  click("Btn_stop");
  QVERIFY(!player.timer1().isActive());
  QTRY_COMPARE_WITH_TIMEOUT(state_of(engine), 0, 5000);
  QCOMPARE(controls.music_sec(), QStringLiteral("■"));
  QTest::qWait(500);
  QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join(u'|')));

  window.close();  // runs Stop and frees the engine, which writes the recording out
  qputenv("SDL_AUDIODRIVER", "dummy");
  QFile raw(raw_path);
  QVERIFY(raw.open(QIODevice::ReadOnly));
  const std::vector<float> left = recording::left_channel(raw.readAll());

  using recording::Run;
  const std::vector<recording::Window> windows = recording::analyse(left, kRate, kTones, kAmplitude);
  const double frames_per_window = recording::frames_per_window(kRate);
  const double ms_per_window = frames_per_window * 1000.0 / frames_per_second;  // real time
  const std::vector<Run> all = recording::runs(windows);
  const std::vector<Run> tones = recording::sounding(all);
  const QString seen = runs_text(all, ms_per_window);

  // What sounded, in order; the group track twice, around its hold.
  const std::vector<int> order = {kSlot1, kSlot2, kSlot3, kSlot4, kGroupFirst, kGroupFirst, kGroupSecond,
                                  kLastTrack};
  QCOMPARE_GE(tones.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) QVERIFY2(tones[i].tone == order[i], qPrintable(seen));
  QVERIFY2(tones.size() == order.size(), qPrintable(seen));

  // The automatic advance: at most 150 ms of silence between two tracks.
  for (size_t i = 0; i < 3; ++i) {
    const double gap_ms = double(tones[i + 1].first - tones[i].end()) * ms_per_window;
    QVERIFY2(gap_ms <= 150, qPrintable(QStringLiteral("gap %1 ms after track %2; %3").arg(gap_ms).arg(i + 1).arg(seen)));
  }
  // The three tracks of 1 s played whole (within two windows and the device's last period).
  for (size_t i = 0; i < 3; ++i)
    QVERIFY2(std::abs(double(tones[i].count) * frames_per_window - kRate) <= 2 * frames_per_window + 512,
             qPrintable(seen));

  // Fade-outs from 100 that end a run: Play over slot 4, the pause, Play after the direct
  // cut of Next group (the cut itself leaves the volume alone), and Stop.
  const struct {
    const char* what;
    size_t run;
  } fades[] = {{"Play over slot 4", 3}, {"pause", 4}, {"Next group", 6}, {"Stop", 7}};
  for (const auto& fade : fades) {
    const recording::FadeFit fit = recording::fit_fade_out_end(windows, tones[fade.run].end(), ms_per_window);
    QVERIFY2(fit.worst <= 0, qPrintable(QStringLiteral("%1: %2").arg(fade.what, fit.detail)));
    const double period_ms = fit.period_windows * ms_per_window;
    QVERIFY2(fit.reference > 85 && fit.reference < 105, qPrintable(QStringLiteral("%1: %2").arg(fade.what, fit.detail)));
    QVERIFY2(period_ms > 90 && period_ms < 110, qPrintable(QStringLiteral("%1: %2").arg(fade.what, fit.detail)));
  }

  // The resumed track goes on from the held frame: the 500 Hz part sounds for its length
  // in all, less the first tick of the resume ramp, which plays at volume 0.
  const double first_part_ms =
      double(tones[4].count + tones[5].count) * frames_per_window * 1000.0 / kRate;
  QVERIFY2(first_part_ms > kGroupFirstSeconds * 1000 - 250 && first_part_ms < kGroupFirstSeconds * 1000 + 50,
           qPrintable(QStringLiteral("%1 ms of the first part; %2").arg(first_part_ms).arg(seen)));
  // The hold is silent; nothing sounds after Stop, to the end of the recording.
  QVERIFY2(tones[5].first > tones[4].end() + 10, qPrintable(seen));
  QCOMPARE(all.back().tone, -1);
  QVERIFY2(double(all.back().count) * ms_per_window >= 400, qPrintable(seen));
}

QTEST_MAIN(TstShow)
#include "tst_show.moc"
