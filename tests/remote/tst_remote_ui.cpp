// The remote control in the window: learned keys from anywhere but what a focused text box
// types, the buttons through the GO guard, OSC through the window's wiring, and the two
// dialogs 操作キー… and リモート操作 (OSC)….

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <memory>

#include "app/command_line.h"
#include "app/player_rig.h"
#include "remote/osc_client.h"
#include "ui/key_dialog.h"
#include "ui/main_window.h"
#include "ui/osc_dialog.h"
#include "ui/remote_control.h"

Q_DECLARE_METATYPE(RemoteCommand)

namespace {

// A free UDP port on the loopback address, for a server that must name its port.
int free_port() {
  OscClient probe;
  return probe.port();
}

struct Rig {
  QTemporaryDir dir;
  PlayerRig p;
  MainWindow window{p.player, p.sheet, p.controls};
  std::unique_ptr<QSettings> settings;
  int64_t now = 1'000'000;
  QString err_text;
  QTextStream err{&err_text};
  std::unique_ptr<RemoteControl> remote;

  explicit Rig(std::optional<int> osc_port = std::nullopt) {
    settings = std::make_unique<QSettings>(dir.filePath("MP3_Kuravox.conf"), QSettings::IniFormat);
    make_remote(osc_port);
  }
  void make_remote(std::optional<int> osc_port = std::nullopt) {
    remote.reset();
    remote = std::make_unique<RemoteControl>(window, p.player, p.controls, *settings, osc_port, err,
                                             [this] { return now; });
  }
  void show() {
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
  }
  void learn(RemoteCommand c, int key) {
    KeyMap keys = remote->keys();
    QCOMPARE(keys.assign(c, 0, key), RemoteCommand::Count);
    remote->set_keys(keys);
  }
  QWidget* get(const QString& name) { return window.control(name); }
};

}  // namespace

class TestRemoteUi : public QObject {
  Q_OBJECT

 private slots:
  // A learned key runs its command wherever the focus is, except a key a focused text box
  // uses: that one is typed into the box.
  void learned_key_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("runs");
    QTest::addColumn<QString>("box_text");  // the focused box's text afterwards
    const int b = int(Qt::Key_B);
    QTest::newRow("B in the window") << b << "" << true << "";
    QTest::newRow("B on a slot button") << b << "Btn_play_music(3)" << true << "";
    QTest::newRow("B in ﾌｧｲﾙ名 is typed") << b << "Txt_file_name(0)" << false << "ab";
    QTest::newRow("Space in ﾌｧｲﾙ名 is typed") << int(Qt::Key_Space) << "Txt_file_name(0)" << false << "a ";
    QTest::newRow("Space on a slot button") << int(Qt::Key_Space) << "Btn_play_music(3)" << true << "";
    QTest::newRow("Backspace in ﾌｧｲﾙ名 edits") << int(Qt::Key_Backspace) << "Txt_file_name(0)" << false << "";
    QTest::newRow("Home in ﾌｧｲﾙ名 edits") << int(Qt::Key_Home) << "Txt_file_name(0)" << false << "a";
    QTest::newRow("Page Down in ﾌｧｲﾙ名") << int(Qt::Key_PageDown) << "Txt_file_name(0)" << true << "a";
    QTest::newRow("F10 in a volume box") << int(Qt::Key_F10) << "Txt_vol(0)" << true << "51";  // 音量Up ran
    QTest::newRow("Ctrl+B in ﾌｧｲﾙ名") << (Qt::CTRL | Qt::Key_B).toCombined() << "Txt_file_name(0)" << true << "a";
    QTest::newRow("Ctrl+C in ﾌｧｲﾙ名") << (Qt::CTRL | Qt::Key_C).toCombined() << "Txt_file_name(0)" << true << "a";
    QTest::newRow("media play in ﾘｽﾄ内容") << int(Qt::Key_MediaPlay) << "Txt_list(0)" << true << "3,1";
  }
  void learned_key() {
    QFETCH(int, key);
    QFETCH(QString, focus);
    QFETCH(bool, runs);
    QFETCH(QString, box_text);
    Rig rig;
    rig.learn(RemoteCommand::VolumeUp, key);
    rig.show();
    QWidget* target = focus.isEmpty() ? static_cast<QWidget*>(&rig.window) : rig.get(focus);
    target->setFocus();
    auto* box = qobject_cast<QLineEdit*>(target);
    if (box) box->setCursorPosition(box->text().size());
    QSignalSpy ran(&rig.remote->runner(), &CommandRunner::ran);
    const auto combination = QKeyCombination::fromCombined(key);
    QTest::keyClick(target, combination.key(), combination.keyboardModifiers());
    QCOMPARE(ran.size(), runs ? 1 : 0);
    if (box) QCOMPARE(box->text(), box_text);
    QCOMPARE(rig.p.player.state().p_int_current_music, 0);  // no slot button was clicked
  }

  // Page Down from inside a box runs 次曲 on the player.
  void page_down_runs_next_from_a_box() {
    Rig rig;
    rig.learn(RemoteCommand::Next, int(Qt::Key_PageDown));
    rig.p.run(QStringLiteral("mode:0 play"));
    rig.p.events();
    rig.show();
    rig.get("Txt_file_name(0)")->setFocus();
    QTest::keyClick(rig.get("Txt_file_name(0)"), Qt::Key_PageDown);
    QCOMPARE(rig.p.events(), QStringList({"open:b", "play"}));
  }

  // A disabled button's learned key does nothing; the button's own F-key still runs its
  // menu item, as it always has.
  void disabled_buttons_key_does_nothing() {
    Rig rig;
    rig.learn(RemoteCommand::Next, int(Qt::Key_PageDown));
    rig.p.run(QStringLiteral("mode:0 play pause"));
    rig.p.events();
    rig.show();
    QVERIFY(!rig.get("Btn_next")->isEnabled());
    QTest::keyClick(&rig.window, Qt::Key_PageDown);
    QCOMPARE(rig.p.events(), QStringList());
    QTest::keyClick(&rig.window, Qt::Key_F3);
    QCOMPARE(rig.p.events(), QStringList({"open:b", "play"}));
  }

  // The guard holds every source, the window's buttons among them.
  void guard_holds_the_buttons() {
    Rig rig;
    KeyMap keys = rig.remote->keys();
    keys.set_guard_ms(300);
    rig.remote->set_keys(keys);
    rig.p.run(QStringLiteral("mode:0"));
    rig.show();
    auto* play = qobject_cast<QPushButton*>(rig.get("Btn_play"));
    play->click();
    rig.now += 50;
    play->click();
    QCOMPARE(rig.p.events(), QStringList({"open:a", "play"}));
    rig.now += 300;
    QTest::keyClick(&rig.window, Qt::Key_F1);
    QCOMPARE(rig.p.events(), QStringList({"open:a", "play"}));
  }

  // 操作キー…: the recorder takes the next key; one another command holds is refused with
  // that command named; クリア empties the row; OK remembers keys and guard.
  void key_dialog() {
    Rig rig;
    KeyDialog dialog(rig.remote->keys());
    dialog.show();
    KeyRecorder* first = dialog.recorder(RemoteCommand::Play, 0);
    QTest::mouseClick(first, Qt::LeftButton);
    QCOMPARE(first->text(), QStringLiteral("キーを押してください"));
    QTest::keyClick(first, Qt::Key_Shift);  // a modifier alone waits
    QVERIFY(first->recording());
    QTest::keyClick(first, Qt::Key_PageDown);
    QVERIFY(!first->recording());
    QCOMPARE(dialog.key_map().key(RemoteCommand::Play, 0), int(Qt::Key_PageDown));
    QCOMPARE(first->text(), key_text(int(Qt::Key_PageDown)));

    KeyRecorder* other = dialog.recorder(RemoteCommand::Stop, 1);
    QTest::mouseClick(other, Qt::LeftButton);
    QTest::keyClick(other, Qt::Key_PageDown);
    QCOMPARE(dialog.key_map().key(RemoteCommand::Stop, 1), 0);
    QVERIFY(dialog.message_label()->text().contains(QStringLiteral("「再生」")));
    QTest::mouseClick(other, Qt::LeftButton);
    QTest::keyClick(other, Qt::Key_F4);
    QVERIFY(dialog.message_label()->text().contains(QStringLiteral("「前曲」")));
    QTest::mouseClick(other, Qt::LeftButton);
    QTest::keyClick(other, Qt::Key_Escape);  // a presenter's key, taken like any other
    QCOMPARE(dialog.key_map().key(RemoteCommand::Stop, 1), int(Qt::Key_Escape));
    QVERIFY(dialog.isVisible());
    QTest::mouseClick(dialog.clear_button(RemoteCommand::Stop), Qt::LeftButton);
    QCOMPARE(dialog.key_map().key(RemoteCommand::Stop, 1), 0);

    dialog.guard_box()->setValue(300);
    dialog.accept();
    rig.remote->set_keys(dialog.key_map());
    rig.make_remote();  // as at the next start
    QCOMPARE(rig.remote->keys().key(RemoteCommand::Play, 0), int(Qt::Key_PageDown));
    QCOMPARE(rig.remote->keys().guard_ms(), 300);
    QCOMPARE(rig.remote->runner().guard_ms(), 300);
  }

  // 試聴 is a row of 操作キー… with Ctrl+F1 shown as its fixed key: a key another command
  // holds is refused for it naming that command, Ctrl+F1 is refused for the others naming
  // 試聴, and its learned keys are remembered.
  void key_dialog_lists_prelisten() {
    Rig rig;
    KeyDialog dialog(rig.remote->keys());
    dialog.show();
    const auto fixed = [&](const char* key) { return dialog.findChild<QLabel*>(QLatin1String("fixed_") + key)->text(); };
    QCOMPARE(fixed("prelisten"), key_text((Qt::CTRL | Qt::Key_F1).toCombined()));
    QCOMPARE(fixed("play"), key_text(int(Qt::Key_F1)));
    QCOMPARE(fixed("volume_up"), QStringLiteral("－"));
    QStringList captions;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) captions << label->text();
    QVERIFY(captions.contains(QStringLiteral("試聴")));
    QVERIFY(dialog.clear_button(RemoteCommand::Prelisten));

    const auto press = [&](RemoteCommand c, int slot, QKeyCombination key) {
      KeyRecorder* r = dialog.recorder(c, slot);
      QTest::mouseClick(r, Qt::LeftButton);
      QTest::keyClick(r, key.key(), key.keyboardModifiers());
      return dialog.message_label()->text();
    };
    QCOMPARE(press(RemoteCommand::Play, 0, QKeyCombination(Qt::Key_PageDown)), QString());
    QVERIFY(press(RemoteCommand::Prelisten, 0, QKeyCombination(Qt::Key_PageDown)).contains(QStringLiteral("「再生」")));
    QVERIFY(press(RemoteCommand::Prelisten, 0, QKeyCombination(Qt::Key_F7)).contains(QStringLiteral("「ﾌｪｰﾄﾞｱｳﾄ」")));
    QCOMPARE(dialog.key_map().key(RemoteCommand::Prelisten, 0), 0);
    const QString refused = press(RemoteCommand::Stop, 0, Qt::CTRL | Qt::Key_F1);
    QVERIFY(refused.contains(QStringLiteral("「試聴」")));
    QVERIFY(refused.contains(key_text((Qt::CTRL | Qt::Key_F1).toCombined())));
    QCOMPARE(dialog.key_map().key(RemoteCommand::Stop, 0), 0);
    QCOMPARE(press(RemoteCommand::Prelisten, 1, Qt::CTRL | Qt::Key_P), QString());
    QVERIFY(press(RemoteCommand::Next, 0, Qt::CTRL | Qt::Key_P).contains(QStringLiteral("「試聴」")));
    QCOMPARE(dialog.recorder(RemoteCommand::Prelisten, 1)->text(), key_text((Qt::CTRL | Qt::Key_P).toCombined()));

    dialog.accept();
    rig.remote->set_keys(dialog.key_map());
    rig.make_remote();  // as at the next start
    QCOMPARE(rig.remote->keys().key(RemoteCommand::Prelisten, 0), (Qt::CTRL | Qt::Key_P).toCombined());  // moved up
    QCOMPARE(rig.remote->keys().key(RemoteCommand::Play, 0), int(Qt::Key_PageDown));
  }

  // リモート操作 (OSC)…: off by default; OK starts it and remembers; a bad allow entry keeps
  // the dialog open; the next start listens again, and a real /kuravox/go runs 再生.
  void osc_dialog_remembered() {
    Rig rig;
    QVERIFY(!rig.remote->osc().listening());
    const int port = free_port();
    {
      OscDialog dialog(rig.remote->osc_settings(), rig.remote->osc(),
                       [&](const OscSettings& s, QString* e) { return rig.remote->set_osc(s, e); });
      QVERIFY(!dialog.enabled_box()->isChecked());
      QCOMPARE(dialog.port_box()->value(), 53000);
      QCOMPARE(dialog.allow_box()->toPlainText(), QStringLiteral("127.0.0.1\n::1"));
      dialog.show();
      dialog.enabled_box()->setChecked(true);
      dialog.port_box()->setValue(port);
      dialog.allow_box()->setPlainText(QStringLiteral("127.0.0.1\nnot an address"));
      dialog.accept();
      QVERIFY(dialog.isVisible());
      QVERIFY(dialog.message_label()->text().contains(QStringLiteral("not an address")));
      dialog.allow_box()->setPlainText(QStringLiteral("127.0.0.1\n192.168.1.0/24"));
      dialog.accept();
      QVERIFY(!dialog.isVisible());
    }
    QVERIFY(rig.remote->osc().listening());
    QCOMPARE(rig.remote->osc().port(), port);
    rig.make_remote();  // as at the next start
    QVERIFY(rig.remote->osc().listening());
    const OscSettings back = OscSettings::load(*rig.settings);
    QCOMPARE(back.allow, QStringList({"127.0.0.1", "192.168.1.0/24"}));
    QCOMPARE(back.port, port);
    OscDialog again(back, rig.remote->osc(), {});
    QVERIFY(again.enabled_box()->isChecked());
    QVERIFY(again.connect_label()->text().contains(QString::number(port)));

    // A port that is taken is refused in the dialog; what listened listens on.
    OscClient taken;
    OscSettings elsewhere = back;
    elsewhere.port = taken.port();
    QString error;
    QVERIFY(!rig.remote->set_osc(elsewhere, &error));
    QVERIFY(error.contains(QString::number(taken.port())));
    QCOMPARE(rig.remote->osc().port(), port);
    QCOMPARE(OscSettings::load(*rig.settings).port, port);

    rig.p.run(QStringLiteral("mode:0"));
    OscClient client;
    client.send(port, "/kuravox/go", "f", 1.0);
    QVERIFY(QTest::qWaitFor([&] { return rig.p.events() == QStringList({"open:a", "play"}); }, 5000));
    again.refresh();
    QVERIFY(again.last_label()->text().contains(QStringLiteral("/kuravox/go 1")));
  }

  // While a box waits for the operator, nothing from outside runs.
  void osc_held_while_a_box_waits() {
    Rig rig;
    OscSettings s;
    s.enabled = true;
    s.port = free_port();
    QString error;
    QVERIFY(rig.remote->set_osc(s, &error));
    rig.p.run(QStringLiteral("mode:0"));
    rig.show();
    QDialog box(&rig.window);
    box.setModal(true);
    box.show();
    QVERIFY(QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000));
    OscClient client;
    client.send(s.port, "/kuravox/go");
    client.send(s.port, "/kuravox/status");  // answered after the GO was handled
    QVERIFY(QTest::qWaitFor([&] { return !client.take_replies().isEmpty(); }, 5000));
    QCOMPARE(rig.p.events(), QStringList());
    box.close();
    client.send(s.port, "/kuravox/go");
    QVERIFY(QTest::qWaitFor([&] { return rig.p.events() == QStringList({"open:a", "play"}); }, 5000));
  }

  // The close stops OSC before the library is released; what was queued does not run.
  void nothing_runs_after_the_close() {
    Rig rig;
    OscSettings s;
    s.enabled = true;
    s.port = free_port();
    QString error;
    QVERIFY(rig.remote->set_osc(s, &error));
    rig.show();
    rig.window.close();
    QVERIFY(!rig.remote->osc().listening());
    rig.p.events();
    QVERIFY(!rig.remote->runner().run(RemoteCommand::Play, CommandRunner::Source::Osc));
    QVERIFY(!rig.remote->runner().select_slot_number(2));
    QCOMPARE(rig.p.events(), QStringList());
  }

  // --osc-port N turns OSC on for this run only: the settings stay off.
  void osc_port_for_one_run() {
    const int port = free_port();
    const CommandLine line = parse_command_line({"mp3_kuravox", "--osc-port", QString::number(port)});
    QCOMPARE(line.osc_port, std::optional<int>(port));
    Rig rig(line.osc_port);
    QVERIFY(rig.remote->osc().listening());
    QCOMPARE(rig.remote->osc().port(), port);
    QCOMPARE(rig.remote->osc().bound_address(), QStringLiteral("127.0.0.1"));
    QVERIFY(!OscSettings::load(*rig.settings).enabled);
    QVERIFY(!rig.settings->contains("osc/enabled"));
  }
};

QTEST_MAIN(TestRemoteUi)
#include "tst_remote_ui.moc"
