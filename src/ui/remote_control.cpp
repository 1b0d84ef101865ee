#include "ui/remote_control.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QTextStream>

#include "app/player.h"
#include "ui/key_dialog.h"
#include "ui/main_window.h"
#include "ui/osc_dialog.h"

RemoteControl::RemoteControl(MainWindow& window, Player& player, Controls& controls, QSettings& settings,
                             std::optional<int> osc_port, QTextStream& err, MonotonicClock clock)
    : QObject(&window),
      window_(window),
      settings_(settings),
      target_(player, controls),
      runner_(target_, clock),
      osc_(runner_, [&player, &controls] { return player_osc_state(player, controls); }, clock) {
  keys_.load(settings_);
  runner_.set_guard_ms(keys_.guard_ms());
  window_.set_command_runner(&runner_);
  // While a box waits for the operator (a message, the load's name prompt), nothing from
  // outside runs; the two remote dialogs are the exception, so a tablet can be tried there.
  runner_.set_gate([this] {
    if (closed_) return false;
    const QWidget* modal = QApplication::activeModalWidget();
    return !modal || modal->objectName() == QLatin1String("osc_dialog") ||
           modal->objectName() == QLatin1String("key_dialog");
  });
  rebuild_key_actions();
  for (QLineEdit* box : window_.findChildren<QLineEdit*>()) box->installEventFilter(this);
  window_.installEventFilter(this);  // its close
  connect(&controls, &Controls::changed, &osc_, [this] { osc_.state_may_have_changed(); });

  osc_settings_ = OscSettings::load(settings_);
  OscSettings now = osc_settings_;
  if (osc_port) {
    now.enabled = true;
    now.port = *osc_port;
  }
  if (now.enabled) {
    QString error;
    // A port in use must not stop the show: the terminal says so and the program plays on.
    if (!osc_.start(now, &error)) {
      err << "mp3_kuravox: OSC is not listening: " << error << "\n";
      err.flush();
    }
  }
}

RemoteControl::~RemoteControl() {
  window_.set_command_runner(nullptr);
  osc_.stop();
  qDeleteAll(key_actions_);
}

void RemoteControl::add_menu_items(QMenu* settings_menu) {
  QAction* keys = settings_menu->addAction(QStringLiteral("操作キー…"));
  keys->setObjectName(QStringLiteral("menu_keys"));
  connect(keys, &QAction::triggered, this, &RemoteControl::open_key_dialog);
  QAction* osc = settings_menu->addAction(QStringLiteral("リモート操作 (OSC)…"));
  osc->setObjectName(QStringLiteral("menu_osc"));
  connect(osc, &QAction::triggered, this, &RemoteControl::open_osc_dialog);
}

void RemoteControl::open_key_dialog() {
  KeyDialog dialog(keys_, &window_);
  if (dialog.exec() == QDialog::Accepted) set_keys(dialog.key_map());
}

void RemoteControl::open_osc_dialog() {
  OscDialog dialog(osc_settings_, osc_, [this](const OscSettings& s, QString* error) { return set_osc(s, error); },
                   &window_);
  dialog.exec();
}

void RemoteControl::set_keys(const KeyMap& keys) {
  keys_ = keys;
  keys_.save(settings_);
  settings_.sync();
  runner_.set_guard_ms(keys_.guard_ms());
  rebuild_key_actions();
}

bool RemoteControl::set_osc(const OscSettings& settings, QString* error) {
  if (settings.enabled && !osc_.start(settings, error)) {
    // The port is taken, say: what listened before listens again, and nothing is remembered.
    if (osc_settings_.enabled) osc_.start(osc_settings_);
    return false;
  }
  if (!settings.enabled) osc_.stop();
  osc_settings_ = settings;
  osc_settings_.save(settings_);
  settings_.sync();
  return true;
}

void RemoteControl::rebuild_key_actions() {
  qDeleteAll(key_actions_);
  key_actions_.clear();
  for (const RemoteCommandInfo& info : kRemoteCommands) {
    for (int slot = 0; slot < kLearnedKeysPerCommand; ++slot) {
      const int key = keys_.key(info.command, slot);
      if (!key) continue;
      auto* a = new QAction(&window_);
      a->setObjectName(QStringLiteral("key_%1_%2").arg(QString::fromLatin1(info.key)).arg(slot + 1));
      a->setShortcut(QKeySequence(QKeyCombination::fromCombined(key)));
      a->setShortcutContext(Qt::WindowShortcut);
      a->setAutoRepeat(true);  // a held key repeats as a presenter does; the guard is the brake
      const RemoteCommand c = info.command;
      connect(a, &QAction::triggered, this, [this, c] { runner_.run(c, CommandRunner::Source::Key); });
      window_.addAction(a);
      key_actions_ << a;
    }
  }
}

bool RemoteControl::typed_by_box(const QKeyEvent& event) {
  if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  switch (event.key()) {
    case Qt::Key_Backspace: case Qt::Key_Delete: case Qt::Key_Left: case Qt::Key_Right:
    case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_Home: case Qt::Key_End:
      return true;
    default:
      break;
  }
  const QString text = event.text();
  return !text.isEmpty() && text.at(0).isPrint();
}

bool RemoteControl::eventFilter(QObject* watched, QEvent* event) {
  // The window closes (Stop, then the library is released, in its closeEvent after this):
  // OSC stops listening first, and nothing queued runs after the close.
  if (watched == &window_ && event->type() == QEvent::Close) {
    closed_ = true;
    osc_.stop();
    return false;
  }
  // A text box accepts the ShortcutOverride of the keys it edits with (and of Ctrl+C and
  // the like); for a learned key only the keys above stay with the box.
  if (event->type() == QEvent::ShortcutOverride && qobject_cast<QLineEdit*>(watched)) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (keys_.command_for(key->keyCombination().toCombined()) != RemoteCommand::Count && !typed_by_box(*key)) {
      event->ignore();
      return true;  // the box does not claim it: the shortcut runs
    }
  }
  return QObject::eventFilter(watched, event);
}
