// The window's part in the operator's setup: the settings menu with its output devices,
// and files dropped onto the slots.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/device_choice.h"
#include "app/player.h"
#include "audio/ffmpeg_module.h"
#include "support/fake_mp3_library.h"
#include "support/fake_output_devices.h"
#include "support/scripted_dialogs.h"
#include "ui/device_menu.h"
#include "ui/main_window.h"
#include "mp3gen/formats.h"
#include "mp3gen/mp3gen.h"
#include "ui/slot_drop.h"

namespace {

// One window as the program builds it, with the settings menu on a fake device list.
struct Rig {
  QTemporaryDir dir;
  FakeMp3Library library;
  FakeOutputDevices devices;
  QSettings settings{dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
  DeviceChoice choice{devices, settings};
  Sheet sheet;
  Controls controls;
  ScriptedDialogs dialogs;
  Player player{library, sheet, controls, dialogs, QStringLiteral("/nonexistent-program-folder")};
  MainWindow window{player, sheet, controls};
  QMenu* settings_menu = add_settings_menu(window.menuBar(), choice);

  QMenu* output_menu() const { return settings_menu->findChild<QMenu*>(QStringLiteral("menu_output")); }
  // Opens the submenu as the operator does, which reads the devices afresh.
  QList<QAction*> open_output_menu() const {
    QMenu* menu = output_menu();
    emit menu->aboutToShow();
    QList<QAction*> items;
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) items << a;
    return items;
  }
  QWidget* get(const QString& name) const {
    QWidget* w = window.control(name);
    if (!w) qFatal("no control %s", qPrintable(name));
    return w;
  }
};

QString captions(const QList<QAction*>& items) {
  QStringList list;
  for (QAction* a : items) list << (a->isChecked() ? u'*' + a->text() : a->text());
  return list.join(u'|');
}

// Sends a drag enter and a drop of mime onto w, as a file manager does; returns whether
// the drop was taken.
bool drop_onto(QWidget* w, QMimeData* mime, bool* entered = nullptr) {
  const QPoint centre = w->rect().center();
  QDragEnterEvent enter(centre, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &enter);
  if (entered) *entered = enter.isAccepted();
  QDropEvent drop(QPointF(centre), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &drop);
  // The files are taken just after the drop event.
  QCoreApplication::processEvents();
  return drop.isAccepted();
}

// A short MP3 at path, which the engine's decoder opens; or other bytes.
void make_file(const QString& path, const QByteArray& bytes = {}) {
  static const mp3gen::Bytes mp3 = mp3gen::encode(mp3gen::Tone{.seconds = 0.1});
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  if (bytes.isEmpty())
    f.write(reinterpret_cast<const char*>(mp3.data()), qint64(mp3.size()));
  else
    f.write(bytes);
}

// One key a character, with the character as its text, as an input method gives it.
void type_text(QWidget* box, const QString& text) {
  for (QChar c : text) {
    QTest::sendKeyEvent(QTest::Press, box, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, box, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

QMimeData* files_mime(const QStringList& paths) {
  auto* mime = new QMimeData;
  QList<QUrl> urls;
  for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
  mime->setUrls(urls);
  return mime;
}

}  // namespace

using Urls = QList<QUrl>;
using Names = QHash<int, QString>;
Q_DECLARE_METATYPE(Names)

class TstUiSetup : public QObject {
  Q_OBJECT
 private slots:
  // First: no file of this process has needed FFmpeg yet.
  void a_drag_loads_what_its_files_need();

  void settings_menu_follows_the_layouts_menus();
  void output_menu_lists_the_devices_afresh();
  void choosing_a_device_moves_and_remembers_it();
  void a_chosen_device_that_is_missing_is_shown();

  void drop_data();
  void drop();
  void drop_onto_the_slot_button();
  void refused_drops_leave_the_box_alone_data();
  void refused_drops_leave_the_box_alone();
  void dropped_names_data();
  void dropped_names();
  void undecodable_files_are_refused_data();
  void undecodable_files_are_refused();
  void drop_onto_filled_slots_asks_data();
  void drop_onto_filled_slots_asks();
  void unstorable_names_are_told_at_once();
};

void TstUiSetup::settings_menu_follows_the_layouts_menus() {
  Rig rig;
  const QList<QAction*> menus = rig.window.menuBar()->actions();
  QCOMPARE(menus.size(), 3);
  QCOMPARE(menus[0]->text(), QStringLiteral("ﾌｧｲﾙ"));
  QCOMPARE(menus[1]->text(), QStringLiteral("操作"));
  QCOMPARE(menus[2]->text(), QStringLiteral("設定"));
  QCOMPARE(menus[2]->menu(), rig.settings_menu);
  const QList<QAction*> items = rig.settings_menu->actions();
  QCOMPARE(items.size(), 1);
  QCOMPARE(items[0]->text(), QStringLiteral("音声出力"));
  QCOMPARE(items[0]->menu(), rig.output_menu());
}

void TstUiSetup::output_menu_lists_the_devices_afresh() {
  Rig rig;
  rig.devices.list = {{"sink-a", "Built-in Audio"}, {"sink-b", "USB Interface"}};
  QCOMPARE(captions(rig.open_output_menu()), QStringLiteral("*既定の出力|Built-in Audio|USB Interface"));
  // A device plugged in while the menu was closed is there the next time it opens.
  rig.devices.list.push_back({"sink-c", ""});
  rig.devices.chosen = "sink-b";
  QCOMPARE(captions(rig.open_output_menu()), QStringLiteral("既定の出力|Built-in Audio|*USB Interface|sink-c"));
  // Two interfaces of one model read alike: each shows its name too; the others stay as they are.
  rig.devices.list = {{"sink-a", "Built-in Audio"},
                      {"alsa_output.usb-Focusrite_1", "USB Interface"},
                      {"alsa_output.usb-Focusrite_2", "USB Interface"},
                      {"sink-c", ""}};
  rig.devices.chosen = "alsa_output.usb-Focusrite_2";
  const QList<QAction*> alike = rig.open_output_menu();
  QCOMPARE(captions(alike), QStringLiteral("既定の出力|Built-in Audio|USB Interface（alsa_output.usb-Focusrite_1）|"
                                           "*USB Interface（alsa_output.usb-Focusrite_2）|sink-c"));
  alike[2]->trigger();
  QCOMPARE(rig.devices.chosen, std::string("alsa_output.usb-Focusrite_1"));
  QCOMPARE(rig.devices.list_reads, 3);
  // Only one item is checked at a time.
  const QList<QAction*> items = rig.open_output_menu();
  QCOMPARE(std::count_if(items.begin(), items.end(), [](QAction* a) { return a->isChecked(); }), 1);
}

void TstUiSetup::choosing_a_device_moves_and_remembers_it() {
  Rig rig;
  rig.devices.list = {{"sink-a", "Built-in Audio"}, {"sink-b", "USB Interface"}};
  rig.open_output_menu()[2]->trigger();
  QCOMPARE(rig.devices.set_calls, std::vector<std::string>{"sink-b"});
  QCOMPARE(rig.settings.value(QLatin1String(DeviceChoice::kSettingsKey)).toString(), QStringLiteral("sink-b"));
  QCOMPARE(captions(rig.open_output_menu()), QStringLiteral("既定の出力|Built-in Audio|*USB Interface"));

  rig.open_output_menu()[0]->trigger();
  QCOMPARE(rig.devices.set_calls, (std::vector<std::string>{"sink-b", ""}));
  QCOMPARE(rig.settings.value(QLatin1String(DeviceChoice::kSettingsKey)).toString(), QString());
  QCOMPARE(captions(rig.open_output_menu()), QStringLiteral("*既定の出力|Built-in Audio|USB Interface"));
}

void TstUiSetup::a_chosen_device_that_is_missing_is_shown() {
  Rig rig;
  rig.devices.list = {{"sink-a", "Built-in Audio"}};
  rig.devices.chosen = "sink-usb";
  const QList<QAction*> items = rig.open_output_menu();
  QCOMPARE(captions(items), QStringLiteral("既定の出力|Built-in Audio|*sink-usb（未接続）"));
  QVERIFY(!items.last()->isEnabled());
}

// Files dropped onto Txt_file_name(first): the file names the slots get.
void TstUiSetup::drop_data() {
  QTest::addColumn<QStringList>("files");   // relative to a temporary folder
  QTest::addColumn<QString>("base");        // the 基本パス, "<tmp>" standing for that folder
  QTest::addColumn<int>("first");
  QTest::addColumn<Names>("expected");      // slot index -> name, "<tmp>" as above

  QTest::newRow("one file, full path") << QStringList{"show/a.mp3"} << QString() << 0
                                       << Names{{0, "<tmp>/show/a.mp3"}, {1, ""}};
  QTest::newRow("three files from slot 75, two fit")
      << QStringList{"a.mp3", "b.mp3", "c.mp3"} << QString() << 74
      << Names{{73, ""}, {74, "<tmp>/a.mp3"}, {75, "<tmp>/b.mp3"}};
  QTest::newRow("several fill the following slots in drop order")
      << QStringList{"c.mp3", "a.mp3", "b.mp3"} << QString() << 10
      << Names{{10, "<tmp>/c.mp3"}, {11, "<tmp>/a.mp3"}, {12, "<tmp>/b.mp3"}, {13, ""}};
  QTest::newRow("under the base path: relative") << QStringList{"music/act1/a.mp3"} << QStringLiteral("<tmp>/music")
                                                 << 3 << Names{{3, "act1/a.mp3"}};
  QTest::newRow("base path ending in a separator") << QStringList{"music/a.mp3"} << QStringLiteral("<tmp>/music/")
                                                   << 3 << Names{{3, "a.mp3"}};
  QTest::newRow("outside the base path: full") << QStringList{"other/a.mp3"} << QStringLiteral("<tmp>/music") << 3
                                               << Names{{3, "<tmp>/other/a.mp3"}};
  QTest::newRow("a folder beside the base path's name is outside it")
      << QStringList{"music2/a.mp3"} << QStringLiteral("<tmp>/music") << 3 << Names{{3, "<tmp>/music2/a.mp3"}};
  QTest::newRow("folders among the files are left out")
      << QStringList{"a.mp3", "folder/", "b.mp3"} << QString() << 0
      << Names{{0, "<tmp>/a.mp3"}, {1, "<tmp>/b.mp3"}, {2, ""}};
}

// An M4A dragged over a slot has its decoder's module loaded before it is dropped, off the
// window's thread, so the drop's check (and a GO) does not wait for it; an MP3 does not.
void TstUiSetup::a_drag_loads_what_its_files_need() {
  QVERIFY2(!FfmpegModule::program().tried(), "a test before this one loaded FFmpeg");
  Rig rig;
  const QString mp3 = rig.dir.filePath(QStringLiteral("a.mp3"));
  const QString m4a = rig.dir.filePath(QStringLiteral("b.m4a"));
  make_file(mp3);
  mp3gen::Tone tone;
  tone.seconds = 0.2;
  QVERIFY(mp3gen::encode_file(tone, mp3gen::Format::Aac, m4a.toStdString()));
  QWidget* box = rig.get(QStringLiteral("Txt_file_name(2)"));
  const auto drag = [&](const QString& path) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(box->rect().center(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &enter);
    QDragLeaveEvent leave;
    QApplication::sendEvent(box, &leave);
    rig.player.warmup().warmup().wait_idle();
  };
  drag(mp3);
  QVERIFY(!FfmpegModule::program().tried());
  drag(m4a);
  QVERIFY(FfmpegModule::program().tried());
  QVERIFY(FfmpegModule::program().load());
  QCOMPARE(rig.sheet.slot(2).file_name, QString());  // a drag alone changes nothing
}

void TstUiSetup::drop() {
  QFETCH(QStringList, files);
  QFETCH(QString, base);
  QFETCH(int, first);
  QFETCH(Names, expected);
  Rig rig;
  const QString tmp = rig.dir.path();
  QList<QUrl> urls;
  for (const QString& f : files) {
    if (f.endsWith(u'/'))
      QDir().mkpath(tmp + u'/' + f);
    else
      make_file(tmp + u'/' + f);
    urls << QUrl::fromLocalFile(tmp + u'/' + f);
  }
  rig.sheet.set_base_path(QString(base).replace(QStringLiteral("<tmp>"), tmp));

  QMimeData mime;
  mime.setUrls(urls);
  bool entered = false;
  QVERIFY(drop_onto(rig.get(QStringLiteral("Txt_file_name(%1)").arg(first)), &mime, &entered));
  QVERIFY(entered);
  for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
    const QString name = QString(it.value()).replace(QStringLiteral("<tmp>"), tmp);
    QCOMPARE(rig.sheet.slot(it.key()).file_name, name);
    // The box shows what the sheet holds.
    QCOMPARE(qobject_cast<QLineEdit*>(rig.get(QStringLiteral("Txt_file_name(%1)").arg(it.key())))->text(), name);
  }
}

void TstUiSetup::drop_onto_the_slot_button() {
  Rig rig;
  make_file(rig.dir.filePath(QStringLiteral("a.mp3")));
  // A slot volume that the drop must not touch, and a sheet change that runs the logic.
  rig.sheet.set_vol(40, QStringLiteral("70"));
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(rig.dir.filePath(QStringLiteral("a.mp3")))});
  QVERIFY(drop_onto(rig.get(QStringLiteral("Btn_play_music(40)")), &mime));
  QCOMPARE(rig.sheet.slot(40).file_name, rig.dir.filePath(QStringLiteral("a.mp3")));
  QCOMPARE(rig.sheet.slot(40).vol, QStringLiteral("70"));
  QCOMPARE(rig.sheet.slot(41).file_name, QString());
}

// What is dropped onto Txt_file_name(5), which holds "keep.mp3": nothing changes.
void TstUiSetup::refused_drops_leave_the_box_alone_data() {
  QTest::addColumn<QString>("kind");
  QTest::newRow("web address") << QStringLiteral("web");
  QTest::newRow("plain text") << QStringLiteral("text");
  QTest::newRow("folder") << QStringLiteral("folder");
  QTest::newRow("file that is not there") << QStringLiteral("missing");
  QTest::newRow("web address with its text") << QStringLiteral("web+text");
}

void TstUiSetup::refused_drops_leave_the_box_alone() {
  QFETCH(QString, kind);
  Rig rig;
  rig.sheet.set_file_name(5, QStringLiteral("keep.mp3"));
  QMimeData mime;
  if (kind.startsWith(QLatin1String("web"))) mime.setUrls({QUrl(QStringLiteral("https://example.com/a.mp3"))});
  if (kind.endsWith(QLatin1String("text"))) mime.setText(QStringLiteral("/music/typed.mp3"));
  if (kind == QLatin1String("folder")) mime.setUrls({QUrl::fromLocalFile(rig.dir.path())});
  if (kind == QLatin1String("missing")) mime.setUrls({QUrl::fromLocalFile(rig.dir.filePath(QStringLiteral("gone.mp3")))});

  QSignalSpy changes(&rig.sheet, &Sheet::field_changed);
  for (const QString& target : {QStringLiteral("Txt_file_name(5)"), QStringLiteral("Btn_play_music(5)")}) {
    bool entered = true;
    QVERIFY(!drop_onto(rig.get(target), &mime, &entered));
    QVERIFY(!entered);
  }
  QCOMPARE(changes.count(), 0);
  QCOMPARE(qobject_cast<QLineEdit*>(rig.get(QStringLiteral("Txt_file_name(5)")))->text(), QStringLiteral("keep.mp3"));
}

// The name a dropped file is given, and that try 3 (the base path, the separator, the
// name) finds the same file with it.
void TstUiSetup::dropped_names_data() {
  QTest::addColumn<QString>("base");  // relative to the temporary folder; "" for none
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("name");  // "<tmp>" for the temporary folder
  QTest::newRow("no base path") << QString() << QStringLiteral("m/a.mp3") << QStringLiteral("<tmp>/m/a.mp3");
  QTest::newRow("deep under the base") << QStringLiteral("m") << QStringLiteral("m/x/y/a.mp3")
                                       << QStringLiteral("x/y/a.mp3");
  QTest::newRow("base with dots") << QStringLiteral("m/../m/.") << QStringLiteral("m/a.mp3") << QStringLiteral("a.mp3");
  QTest::newRow("name with spaces and kana") << QStringLiteral("m") << QStringLiteral("m/第1部 開演.mp3")
                                             << QStringLiteral("第1部 開演.mp3");
  QTest::newRow("a file named like ..") << QStringLiteral("m") << QStringLiteral("m/..a.mp3")
                                        << QStringLiteral("..a.mp3");
}

void TstUiSetup::dropped_names() {
  QFETCH(QString, base);
  QFETCH(QString, file);
  QFETCH(QString, name);
  QTemporaryDir dir;
  const QString tmp = dir.path();
  make_file(tmp + u'/' + file);
  const QString base_path = base.isEmpty() ? QString() : tmp + u'/' + base;
  const QStringList names = dropped_file_names({QUrl::fromLocalFile(tmp + u'/' + file)}, base_path);
  QCOMPARE(names, QStringList{QString(name).replace(QStringLiteral("<tmp>"), tmp)});
  const QString found = QDir::isAbsolutePath(names[0]) ? names[0] : base_path + QDir::separator() + names[0];
  QVERIFY2(QFileInfo(found).isFile(), qPrintable(found));
}

// Files that no decoder opens are left out with a short message at once; the others of the
// same drop are taken.
void TstUiSetup::undecodable_files_are_refused_data() {
  QTest::addColumn<QStringList>("files");  // "!" before a name: not an MP3
  QTest::addColumn<QStringList>("names");  // the names slots 3, 4, 5 get
  QTest::addColumn<QStringList>("messages");
  QTest::newRow("notes.txt alone") << QStringList{"!notes.txt"} << QStringList{"", "", ""}
                                   << QStringList{"再生できないファイルです：notes.txt"};
  QTest::newRow("an MP3 name that is not one") << QStringList{"!fake.mp3"} << QStringList{"", "", ""}
                                               << QStringList{"再生できないファイルです：fake.mp3"};
  QTest::newRow("among good ones") << QStringList{"a.mp3", "!notes.txt", "b.mp3", "!x.txt"}
                                   << QStringList{"a.mp3", "b.mp3", ""}
                                   << QStringList{"再生できないファイルです：notes.txt、x.txt"};
  QTest::newRow("good ones only") << QStringList{"a.mp3"} << QStringList{"a.mp3", "", ""} << QStringList{};
}

void TstUiSetup::undecodable_files_are_refused() {
  QFETCH(QStringList, files);
  QFETCH(QStringList, names);
  QFETCH(QStringList, messages);
  Rig rig;
  rig.sheet.set_base_path(rig.dir.path());
  QStringList paths;
  for (QString f : files) {
    const bool bad = f.startsWith(u'!');
    if (bad) f.remove(0, 1);
    make_file(rig.dir.filePath(f), bad ? QByteArray("ID3 and then some notes\n") : QByteArray());
    paths << rig.dir.filePath(f);
  }
  std::unique_ptr<QMimeData> mime(files_mime(paths));
  drop_onto(rig.get(QStringLiteral("Txt_file_name(3)")), mime.get());
  QCOMPARE((QStringList{rig.sheet.slot(3).file_name, rig.sheet.slot(4).file_name, rig.sheet.slot(5).file_name}), names);
  QCOMPARE(rig.dialogs.messages, messages);
  QVERIFY(rig.dialogs.questions.isEmpty());
}

// A drop onto slots that name files asks once how many it replaces; No changes nothing.
void TstUiSetup::drop_onto_filled_slots_asks_data() {
  QTest::addColumn<int>("first");
  QTest::addColumn<bool>("answer");
  QTest::addColumn<QString>("question");  // "" for none
  QTest::newRow("two of three filled, Yes") << 9 << true << "2 件の曲を置き換えますか？";
  QTest::newRow("two of three filled, No") << 9 << false << "2 件の曲を置き換えますか？";
  QTest::newRow("one filled at the end, Yes") << 11 << true << "1 件の曲を置き換えますか？";
  QTest::newRow("empty slots: no question") << 20 << false << "";
}

void TstUiSetup::drop_onto_filled_slots_asks() {
  QFETCH(int, first);
  QFETCH(bool, answer);
  QFETCH(QString, question);
  Rig rig;
  rig.sheet.set_file_name(9, QStringLiteral("old9.mp3"));
  rig.sheet.set_file_name(11, QStringLiteral("old11.mp3"));
  rig.sheet.set_file_name(12, QStringLiteral("old12.mp3"));
  rig.sheet.set_base_path(rig.dir.path());
  for (const char* f : {"a.mp3", "b.mp3", "c.mp3"}) make_file(rig.dir.filePath(QString::fromLatin1(f)));
  const QStringList paths{rig.dir.filePath("a.mp3"), rig.dir.filePath("b.mp3"), rig.dir.filePath("c.mp3")};
  const QStringList before{rig.sheet.slot(first).file_name, rig.sheet.slot(first + 1).file_name,
                           rig.sheet.slot(first + 2).file_name};
  rig.dialogs.question_answers = {answer};
  std::unique_ptr<QMimeData> mime(files_mime(first == 11 ? paths.mid(0, 1) : paths));
  QVERIFY(drop_onto(rig.get(QStringLiteral("Btn_play_music(%1)").arg(first)), mime.get()));
  QCOMPARE(rig.dialogs.questions, question.isEmpty() ? QStringList() : QStringList{question});
  const QStringList now{rig.sheet.slot(first).file_name, rig.sheet.slot(first + 1).file_name,
                        rig.sheet.slot(first + 2).file_name};
  const bool taken = question.isEmpty() || answer;
  if (!taken) QCOMPARE(now, before);
  if (taken && first == 11) QCOMPARE(now, (QStringList{"a.mp3", "old12.mp3", ""}));
  if (taken && first != 11) QCOMPARE(now, (QStringList{"a.mp3", "b.mp3", "c.mp3"}));
  QVERIFY(rig.dialogs.messages.isEmpty());
}

// A file named with the wave dash U+301C, which code page 932 lacks (it has U+FF5E): the
// drop is taken and one message names the place and the character; typed into a box, the
// same message comes when the box loses the focus, once.
void TstUiSetup::unstorable_names_are_told_at_once() {
  Rig rig;
  rig.window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
  rig.sheet.set_base_path(rig.dir.path());
  const QString wave = QStringLiteral("曲\u301C波.mp3");
  make_file(rig.dir.filePath(wave));
  std::unique_ptr<QMimeData> mime(files_mime({rig.dir.filePath(wave)}));
  QVERIFY(drop_onto(rig.get(QStringLiteral("Txt_file_name(0)")), mime.get()));
  QCOMPARE(rig.sheet.slot(0).file_name, wave);
  const QString told = QStringLiteral("曲1のファイル名の文字 U+301C「\u301C」は Shift_JIS で保存できません");
  QCOMPARE(rig.dialogs.messages, QStringList{told});

  // Typed: nothing while typing, the message when the focus goes.
  rig.dialogs.messages.clear();
  auto* name = qobject_cast<QLineEdit*>(rig.get(QStringLiteral("Txt_group_name(2)")));
  rig.window.activateWindow();
  name->setFocus();
  type_text(name, QStringLiteral("第\u301C部"));
  QCoreApplication::processEvents();
  QCOMPARE(rig.sheet.row(2).name, QStringLiteral("第\u301C部"));
  QVERIFY(rig.dialogs.messages.isEmpty());
  rig.get(QStringLiteral("Txt_group_name(3)"))->setFocus();
  QTRY_COMPARE(rig.dialogs.messages,
               QStringList{QStringLiteral("グループ3の名前の文字 U+301C「\u301C」は Shift_JIS で保存できません")});
  // More typing into the same box, another loss of focus: told once.
  name->setFocus();
  type_text(name, QStringLiteral("abc"));
  rig.get(QStringLiteral("Txt_group_name(3)"))->setFocus();
  QCoreApplication::processEvents();
  QCOMPARE(rig.dialogs.messages.size(), 1);
  // The save still refuses it, with the same words.
  rig.player.state().p_str_file_name = QStringLiteral("s");
  rig.dialogs.messages.clear();
  rig.player.file_save(true);
  QCOMPARE(rig.dialogs.messages.size(), 1);
  QVERIFY(rig.dialogs.messages[0].contains(told));
}

QTEST_MAIN(TstUiSetup)
#include "tst_ui_setup.moc"
