// Soak: a thousand automatic advances over tracks of one to a few MPEG frames, in music
// mode and in group mode, on the real window and the real engine (dummy audio driver).
// Resident memory, threads and open files must stay flat between the 100th and the
// 1,000th advance. The figures are printed for the record.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <thread>

#include "show_rig.h"

class TstShowSoak : public QObject {
  Q_OBJECT
 private slots:
  void thousand_advances_stay_flat_data();
  void thousand_advances_stay_flat();
};

void TstShowSoak::thousand_advances_stay_flat_data() {
  QTest::addColumn<QString>("mode");
  QTest::newRow("music mode") << kModeMusic;
  QTest::newRow("group mode") << kModeGroup;
}

void TstShowSoak::thousand_advances_stay_flat() {
  QFETCH(QString, mode);
  constexpr int kAdvances = 1000;
  constexpr int kFirstSample = 100;

  ShowRig rig;
  QVERIFY(rig.dir.isValid());
  // Four tracks of one to a few frames: stereo 44.1 kHz, mono 22.05 kHz, and one at 48 kHz
  // without the LAME header, so that the engine's length scan also runs on every round.
  struct Track { double seconds; int rate; int channels; bool header; };
  const Track tracks[] = {{0.005, 44100, 2, true}, {0.03, 44100, 2, true}, {0.01, 22050, 1, true},
                          {0.005, 48000, 2, false}};
  for (int i = 0; i < 4; ++i) {
    mp3gen::Tone tone;
    tone.seconds = tracks[i].seconds;
    tone.rate = tracks[i].rate;
    tone.channels = tracks[i].channels;
    tone.info_header = tracks[i].header;
    tone.kbps = tracks[i].channels == 1 ? 64 : 128;
    tone.frequency = 330.0 * (i + 1);
    const QString path = rig.tone(QStringLiteral("短%1.mp3").arg(i + 1), tone);
    QVERIFY(!path.isEmpty());
    rig.sheet.set_file_name(i, path);
    rig.sheet.set_vol(i, QStringLiteral("90"));
  }
  rig.run_fade();

  int advances = -1;  // the first title is the start, not an advance
  connect(&rig.controls, &Controls::changed, &rig.window, [&](Control c, int) {
    if (c == Control::Title) ++advances;
  });
  if (mode == kModeMusic) {
    rig.click(QStringLiteral("Btn_play_music(0)"));
  } else {
    rig.sheet.set_group_name(0, QStringLiteral("短い曲"));
    rig.sheet.set_list_text(0, QStringLiteral("1,2,3,4"));
    rig.click(QStringLiteral("Btn_play_group(0)"));
  }
  rig.click(QStringLiteral("Btn_play"));
  QCOMPARE(rig.player.state().p_str_play_mode, mode);
  QCOMPARE(advances, 0);

  qint64 rss_first = 0;
  int threads_first = 0;
  int fds_first = 0;
  QString held_first;
  QElapsedTimer clock;
  clock.start();
  qint64 first_ms = 0;
  // Timer1 is ticked here as soon as the engine reports the end, instead of every 100 ms;
  // its own ticks would only slow the run down (the engine's end runs it too, so an
  // advance may come before this loop sees the end). Timer2 and Timer3 run on their own.
  rig.player.timer1().setInterval(3600 * 1000);
  while (true) {
    if (rig.engine_state() == 0) {
      // Both samples are taken at the same point of a round: slot 1's track has just played
      // out, and Qt's drawing pool has ended its workers.
      if (advances >= kFirstSample && rss_first == 0) {
        procinfo::settle();
        rss_first = procinfo::resident_bytes();
        threads_first = procinfo::threads();
        fds_first = procinfo::fds();
        held_first = procinfo::describe();
        first_ms = clock.elapsed();
      }
      if (advances >= kAdvances) break;
      rig.player.timer1_tick();
    } else {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // A guard against a hang, far beyond the run's usual length; not a timing check.
    QVERIFY2(clock.elapsed() < 240000, qPrintable(QStringLiteral("stuck after %1 advances").arg(advances)));
  }
  procinfo::settle();
  const qint64 rss_last = procinfo::resident_bytes();
  const int threads_last = procinfo::threads();
  const int fds_last = procinfo::fds();
  qInfo("%s: %d advances in %lld ms (%.1f ms each); resident %.2f MiB at the %dth, %.2f MiB at the %dth "
        "(%+.0f KiB); threads %d -> %d; open files %d -> %d",
        qPrintable(mode), advances, static_cast<long long>(clock.elapsed()),
        double(clock.elapsed() - first_ms) / (kAdvances - kFirstSample), rss_first / 1048576.0, kFirstSample,
        rss_last / 1048576.0, kAdvances, (rss_last - rss_first) / 1024.0, threads_first, threads_last, fds_first,
        fds_last);

  QVERIFY(rss_first > 0);
  QVERIFY2(rss_last - rss_first < 2 * 1024 * 1024, "resident memory grew by 2 MiB or more");
  const QString held = QStringLiteral("at the %1th: %2\nat the %3th: %4")
                           .arg(kFirstSample).arg(held_first).arg(kAdvances).arg(procinfo::describe());
  if (threads_last != threads_first || fds_last != fds_first) qInfo("%s", qPrintable(held));
  QVERIFY2(threads_last == threads_first, qPrintable(held));
  QVERIFY2(fds_last == fds_first, qPrintable(held));
  QVERIFY(rig.dialogs.messages.isEmpty());
  const PlayerState& s = rig.player.state();
  QVERIFY(s.p_int_current_music >= 0 && s.p_int_current_music <= 3);
  if (mode == kModeGroup) QCOMPARE(s.p_int_current_group, int16_t(0));

  rig.window.close();
  QCOMPARE(rig.engine_state(), 0);
}

QTEST_MAIN(TstShowSoak)
#include "tst_show_soak.moc"
