// The pre-listen in the real window, offscreen, on fakes: 設定 → 試聴出力, the slot
// buttons' right-click menu, Ctrl+F1, and the pre-listen's own window.

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <memory>

#include "app/device_choice.h"
#include "app/player.h"
#include "app/prelisten.h"
#include "support/fake_mp3_library.h"
#include "support/fake_output_devices.h"
#include "support/scripted_dialogs.h"
#include "ui/device_menu.h"
#include "ui/main_window.h"
#include "ui/prelisten_window.h"
#include "ui/remote_control.h"

Q_DECLARE_METATYPE(RemoteCommand)

namespace {

// The window as the program builds it, the show on one fake library and the pre-listen
// on another, both outputs on one fake device list.
struct Rig {
  QTemporaryDir dir;
  FakeMp3Library library;
  FakeOutputDevices devices;
  FakeMp3Library prelisten_library;
  FakeOutputDevices prelisten_output;
  QSettings settings{dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
  DeviceChoice choice{devices, settings};
  Sheet sheet;
  Controls controls;
  ScriptedDialogs dialogs;
  Player player{library, sheet, controls, dialogs, QStringLiteral("/nonexistent-program-folder")};
  Prelisten prelisten{{prelisten_library, prelisten_output, devices, [] { return 0; }, [] { return std::string("house"); }},
                      sheet,
                      QStringLiteral("/nonexistent-program-folder"),
                      settings};
  MainWindow window{player, sheet, controls};
  QMenu* settings_menu = add_settings_menu(window.menuBar(), choice);
  // With the remote control (as the program has it), 試聴 is a command of its key table.
  int64_t now = 1'000'000;
  QString err_text;
  QTextStream err{&err_text};
  std::unique_ptr<RemoteControl> remote;
  PrelistenWindow* prelisten_window;

  explicit Rig(bool with_remote = false)
      : remote(with_remote ? std::make_unique<RemoteControl>(window, player, controls, settings, std::nullopt, err,
                                                             [this] { return now; })
                           : nullptr),
        prelisten_window(install_prelisten(window, player, prelisten, settings_menu, remote.get())) {
    devices.list = {{"house", "House"}, {"phones", "Phones"}};
    for (const QString& name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
      library.files.insert(name, FakeTrack{245 * 44100, 245});
      prelisten_library.files.insert(name, FakeTrack{245 * 44100, 245});
    }
    sheet.set_file_name(0, QStringLiteral("a"));
    sheet.set_file_name(1, QStringLiteral("b"));
    sheet.set_vol(1, QStringLiteral("40"));
    sheet.set_file_name(2, QStringLiteral("c"));
    sheet.set_file_name(3, QStringLiteral("nothing-here"));
  }

  template <typename T = QWidget>
  T* part(const char* name) const {
    auto* w = prelisten_window->findChild<T*>(QLatin1String(name));
    if (!w) qFatal("no %s", name);
    return w;
  }
  // Shows the main window active, with slot i selected.
  void show_with_selected(int i) {
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::mouseClick(window.control(QStringLiteral("Btn_play_music(%1)").arg(i)), Qt::LeftButton);
    library.take_calls();
    prelisten_library.take_calls();
  }
  void learn(RemoteCommand c, int key) {
    KeyMap keys = remote->keys();
    QCOMPARE(keys.assign(c, 0, key), RemoteCommand::Count);
    remote->set_keys(keys);
  }
  QStringList prelisten_opens() { return prelisten_library.take_calls().filter(QStringLiteral("open:")); }
  QList<QAction*> open_menu(const char* name) const {
    auto* menu = settings_menu->findChild<QMenu*>(QLatin1String(name));
    emit menu->aboutToShow();
    QList<QAction*> items;
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) items << a;
    return items;
  }
  // Right-clicks slot button i and triggers the menu's item caption (empty: none, the
  // menu is only looked at); the captions and enabled states seen.
  QString right_click(int i, const QString& caption) {
    QWidget* button = window.control(QStringLiteral("Btn_play_music(%1)").arg(i));
    QString seen;
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      QStringList items;
      for (QAction* a : menu->actions()) items << (a->isEnabled() ? a->text() : u'(' + a->text() + u')');
      seen = items.join(u'|');
      for (QAction* a : menu->actions())
        if (a->text() == caption) a->trigger();
      menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, button->rect().center(), button->mapToGlobal(button->rect().center()));
    QApplication::sendEvent(button, &event);
    QTest::qWait(0);
    QCoreApplication::processEvents();
    return seen;
  }
};

QString captions(const QList<QAction*>& items) {
  QStringList list;
  for (QAction* a : items)
    list << (a->isChecked() ? u'*' + a->text() : a->text()) + (a->isEnabled() ? QString() : QStringLiteral("(off)"));
  return list.join(u'|');
}

}  // namespace

class TstUiPrelisten : public QObject {
  Q_OBJECT
 private slots:
  void output_menu_lists_none_and_every_device();
  void right_click_menu_starts_and_stops();
  void ctrl_f1_prelistens_the_selected_slot_data();
  void ctrl_f1_prelistens_the_selected_slot();
  void learned_key_prelistens_the_selected_slot();
  void go_guard_holds_the_prelisten();
  void window_shows_and_works_the_prelisten();
  void closing_the_window_stops_it();
  void refusal_and_open_failure_are_in_the_window();
  void main_window_keeps_its_layout();
};

void TstUiPrelisten::output_menu_lists_none_and_every_device() {
  Rig rig;
  QStringList top;
  for (QAction* a : rig.settings_menu->actions()) top << a->text();
  QCOMPARE(top, QStringList({"音声出力", "試聴出力"}));
  QCOMPARE(captions(rig.open_menu("menu_prelisten_output")), QStringLiteral("*なし|House|Phones"));
  rig.open_menu("menu_prelisten_output").at(2)->trigger();
  QCOMPARE(rig.prelisten.device(), std::string("phones"));
  QCOMPARE(rig.prelisten_output.chosen, std::string("phones"));
  QCOMPARE(rig.settings.value(QLatin1String(Prelisten::kSettingsKey)).toString(), QStringLiteral("phones"));
  // The show's own choice is another setting.
  QCOMPARE(rig.devices.set_calls, std::vector<std::string>());
  // Unplugged: shown checked and greyed.
  rig.devices.list.pop_back();
  QCOMPARE(captions(rig.open_menu("menu_prelisten_output")), QStringLiteral("なし|House|*phones（未接続）(off)"));
  // Two headphone interfaces of one model are told apart by their names, as in 音声出力.
  rig.devices.list = {{"house", "House"}, {"usb-1", "USB Headphones"}, {"usb-2", "USB Headphones"}};
  QCOMPARE(captions(rig.open_menu("menu_prelisten_output")),
           QStringLiteral("なし|House|USB Headphones（usb-1）|USB Headphones（usb-2）|*phones（未接続）(off)"));
  rig.open_menu("menu_prelisten_output").at(3)->trigger();
  QCOMPARE(rig.prelisten.device(), std::string("usb-2"));
}

// The right click selects nothing: the show's selection stays.
void TstUiPrelisten::right_click_menu_starts_and_stops() {
  Rig rig;
  rig.prelisten.choose("phones");
  rig.window.show();
  const int16_t selected = rig.player.state().p_int_current_music;
  QCOMPARE(rig.right_click(1, QStringLiteral("試聴")), QStringLiteral("試聴|(試聴を止める)"));
  QVERIFY(rig.prelisten.playing());
  QCOMPARE(rig.prelisten_library.opened, QStringLiteral("b"));
  QCOMPARE(rig.player.state().p_int_current_music, selected);
  QVERIFY(rig.prelisten_window->isVisible());
  QCOMPARE(rig.right_click(1, QStringLiteral("試聴を止める")), QStringLiteral("試聴|試聴を止める"));
  QVERIFY(!rig.prelisten.playing());
  QCOMPARE(rig.library.calls.filter(QStringLiteral("open:")), QStringList());
}

// Once per press, on its own action alone and as the remote control's command 試聴.
void TstUiPrelisten::ctrl_f1_prelistens_the_selected_slot_data() {
  QTest::addColumn<bool>("with_remote");
  QTest::newRow("its own action") << false;
  QTest::newRow("the command 試聴") << true;
}

void TstUiPrelisten::ctrl_f1_prelistens_the_selected_slot() {
  QFETCH(bool, with_remote);
  Rig rig(with_remote);
  rig.prelisten.choose("phones");
  rig.show_with_selected(2);
  std::unique_ptr<QSignalSpy> ran;
  if (rig.remote) ran = std::make_unique<QSignalSpy>(&rig.remote->runner(), &CommandRunner::ran);
  QTest::keyClick(&rig.window, Qt::Key_F1, Qt::ControlModifier);
  QCOMPARE(rig.prelisten_opens(), QStringList({"open:c"}));
  QCOMPARE(rig.prelisten_library.opened, QStringLiteral("c"));
  QVERIFY(rig.prelisten.playing());
  if (ran) {
    QCOMPARE(ran->size(), 1);
    QCOMPARE(ran->at(0).at(0).value<RemoteCommand>(), RemoteCommand::Prelisten);
  }
  // F1 alone is still the show's Play, and Ctrl+F1 played nothing on the show.
  QCOMPARE(rig.library.take_calls().filter(QStringLiteral("play")), QStringList());
  // The main window keeps the keyboard.
  QCOMPARE(QApplication::activeWindow(), &rig.window);
}

// A learned key of 試聴 pre-listens the selected slot once a press, also from inside a
// text box (Ctrl+P, which the box does not type); the show is not touched.
void TstUiPrelisten::learned_key_prelistens_the_selected_slot() {
  Rig rig(true);
  rig.prelisten.choose("phones");
  rig.learn(RemoteCommand::Prelisten, (Qt::CTRL | Qt::Key_P).toCombined());
  rig.show_with_selected(1);
  const int16_t selected = rig.player.state().p_int_current_music;
  QTest::keyClick(&rig.window, Qt::Key_P, Qt::ControlModifier);
  QCOMPARE(rig.prelisten_opens(), QStringList({"open:b"}));
  QVERIFY(rig.prelisten.playing());
  QWidget* box = rig.window.control(QStringLiteral("Txt_file_name(0)"));
  box->setFocus();
  QTest::keyClick(box, Qt::Key_P, Qt::ControlModifier);
  QCOMPARE(rig.prelisten_opens(), QStringList({"open:b"}));  // the new one replaces it
  QCOMPARE(qobject_cast<QLineEdit*>(box)->text(), QStringLiteral("a"));
  QCOMPARE(rig.player.state().p_int_current_music, selected);
  QCOMPARE(rig.library.take_calls(), QStringList());
  // OSC has no address for it.
  QVERIFY(!rig.remote->runner().run(RemoteCommand::Prelisten, CommandRunner::Source::Osc));
  QCOMPARE(rig.prelisten_opens(), QStringList());
}

// 連打防止 holds 試聴 as every command: a bouncing key and Ctrl+F1 50 ms later start it once.
void TstUiPrelisten::go_guard_holds_the_prelisten() {
  Rig rig(true);
  rig.prelisten.choose("phones");
  KeyMap keys = rig.remote->keys();
  QCOMPARE(keys.assign(RemoteCommand::Prelisten, 0, int(Qt::Key_F11)), RemoteCommand::Count);
  keys.set_guard_ms(300);
  rig.remote->set_keys(keys);
  rig.show_with_selected(0);
  QTest::keyClick(&rig.window, Qt::Key_F11);
  rig.now += 50;
  QTest::keyClick(&rig.window, Qt::Key_F11);
  rig.now += 50;
  QTest::keyClick(&rig.window, Qt::Key_F1, Qt::ControlModifier);
  QCOMPARE(rig.prelisten_opens(), QStringList({"open:a"}));
  rig.now += 200;  // 300 ms after the run: Ctrl+F1 runs again
  QTest::keyClick(&rig.window, Qt::Key_F1, Qt::ControlModifier);
  QCOMPARE(rig.prelisten_opens(), QStringList({"open:a"}));
  QCOMPARE(rig.library.take_calls(), QStringList());
}

void TstUiPrelisten::window_shows_and_works_the_prelisten() {
  Rig rig;
  rig.prelisten.choose("phones");
  rig.prelisten.start(1);
  QVERIFY(rig.prelisten_window->isVisible());
  QVERIFY(!rig.prelisten_window->isModal());
  QVERIFY(rig.prelisten_window->windowFlags().testFlag(Qt::Tool));
  QCOMPARE(rig.prelisten_window->windowTitle(), QStringLiteral("試聴"));
  QCOMPARE(rig.part<QLabel>("prelisten_slot")->text(), QStringLiteral("2"));
  QCOMPARE(rig.part<QLabel>("prelisten_file")->text(), QStringLiteral("b"));
  QCOMPARE(rig.part<QSpinBox>("prelisten_volume")->value(), 40);
  rig.prelisten_library.position = 12;
  rig.prelisten_library.play_samples = 12 * 44100;
  rig.prelisten.tick();
  QCOMPARE(rig.part<QLabel>("prelisten_position")->text(), QStringLiteral("12/245(sec)"));
  QCOMPARE(rig.part<QScrollBar>("prelisten_seek")->value(), qRound(32767.0 * 12 / 245));
  rig.prelisten_library.take_calls();

  rig.part<QSpinBox>("prelisten_volume")->setValue(25);
  emit rig.part<QScrollBar>("prelisten_seek")->sliderMoved(32767);
  QCOMPARE(rig.prelisten_library.take_calls(),
           QStringList({"setVolume:25,25", QStringLiteral("setPlaySamples:%1").arg(245 * 44100)}));
  // A value written by the refresh does not seek.
  rig.part<QScrollBar>("prelisten_seek")->setValue(100);
  QCOMPARE(rig.prelisten_library.take_calls(), QStringList());

  QVERIFY(rig.part<QPushButton>("prelisten_stop")->isEnabled());
  QTest::mouseClick(rig.part<QPushButton>("prelisten_stop"), Qt::LeftButton);
  QCOMPARE(rig.prelisten_library.take_calls(), QStringList({"stop"}));
  QVERIFY(!rig.part<QPushButton>("prelisten_stop")->isEnabled());
  QCOMPARE(rig.library.calls, QStringList({"init"}));
}

void TstUiPrelisten::closing_the_window_stops_it() {
  Rig rig;
  rig.prelisten.choose("phones");
  rig.prelisten.start(0);
  rig.prelisten_library.take_calls();
  QVERIFY(rig.prelisten_window->close());
  QCOMPARE(rig.prelisten_library.take_calls(), QStringList({"stop"}));
  QVERIFY(!rig.prelisten.playing());
  // The next one shows it again.
  rig.prelisten.start(2);
  QVERIFY(rig.prelisten_window->isVisible());
}

// Said in the window, never in a box.
void TstUiPrelisten::refusal_and_open_failure_are_in_the_window() {
  Rig rig;
  rig.prelisten.start(0);
  QVERIFY(rig.prelisten_window->isVisible());
  QCOMPARE(rig.part<QLabel>("prelisten_message")->text(), Prelisten::kNoOutput);
  rig.prelisten.choose("phones");
  rig.prelisten.start(3);
  QCOMPARE(rig.part<QLabel>("prelisten_message")->text(), Prelisten::kOpenFailed);
  QCOMPARE(rig.part<QLabel>("prelisten_file")->text(), QStringLiteral("nothing-here"));
  QVERIFY(rig.dialogs.messages.isEmpty());
  QVERIFY(!QApplication::activeModalWidget());
}

// The same controls at the same places, and the same size, as a window without it.
void TstUiPrelisten::main_window_keeps_its_layout() {
  Rig rig;
  FakeMp3Library library;
  Sheet sheet;
  Controls controls;
  ScriptedDialogs dialogs;
  Player player{library, sheet, controls, dialogs, QStringLiteral("/nonexistent-program-folder")};
  MainWindow plain{player, sheet, controls};
  QCOMPARE(rig.window.size(), plain.size());
  const auto places = [](const QWidget& w) {
    QStringList out;
    for (const QWidget* c : w.findChildren<QWidget*>())
      if (!c->objectName().isEmpty() && !c->isWindow() && c->window() == &w)
        out << c->objectName() + QStringLiteral("@%1,%2,%3,%4")
                                     .arg(c->x())
                                     .arg(c->y())
                                     .arg(c->width())
                                     .arg(c->height());
    out.sort();
    return out;
  };
  QCOMPARE(places(rig.window), places(plain));
}

QTEST_MAIN(TstUiPrelisten)
#include "tst_ui_prelisten.moc"
