/*
 * Shows the state of the pre-listen in a small tool window and connects the ways to start it. The
 * window keeps no playback state: its widgets call Prelisten, whose changed signal runs draw() to
 * read everything back, and whose requested signal brings the window up. install_prelisten() runs
 * once the main window has its controls, since it looks up the slot buttons by name. The menus,
 * the shortcut and the window hold references to the Prelisten, which must outlive them.
 */
#include "ui/prelisten_window.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <algorithm>

#include "app/player.h"
#include "app/prelisten.h"
#include "model/controls.h"
#include "playback/player_context.h"
#include "ui/device_menu.h"
#include "ui/main_window.h"
#include "ui/remote_control.h"

namespace {
constexpr int kGap = 8;  // pixels between the main window and this one
}  // namespace

PrelistenWindow::PrelistenWindow(Prelisten& prelisten, QWidget* parent)
    : QWidget(parent, Qt::Tool), prelisten_(prelisten) {
  setObjectName(QStringLiteral("prelisten_window"));
  setWindowTitle(QStringLiteral("試聴"));
  // The show is worked from the main window: showing this one never takes the keyboard.
  setAttribute(Qt::WA_ShowWithoutActivating);
  auto* grid = new QGridLayout(this);
  // Returns the plain QWidget pointer, so each call casts back to the type it has just created.
  auto named = [](QWidget* w, const char* name) {
    w->setObjectName(QLatin1String(name));
    return w;
  };
  slot_ = static_cast<QLabel*>(named(new QLabel(this), "prelisten_slot"));
  file_ = static_cast<QLabel*>(named(new QLabel(this), "prelisten_file"));
  file_->setTextFormat(Qt::PlainText);
  file_->setMinimumWidth(220);
  position_ = static_cast<QLabel*>(named(new QLabel(this), "prelisten_position"));
  position_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  bar_ = static_cast<QScrollBar*>(named(new QScrollBar(Qt::Horizontal, this), "prelisten_seek"));
  // The bar works on the same scale as seek() and seek_value(), so values pass both ways without
  // conversion.
  bar_->setRange(0, kScrollMaximum);
  bar_->setSingleStep(1);
  bar_->setPageStep(1);
  volume_ = static_cast<QSpinBox*>(named(new QSpinBox(this), "prelisten_volume"));
  volume_->setRange(0, 100);
  stop_ = static_cast<QPushButton*>(named(new QPushButton(QStringLiteral("停止"), this), "prelisten_stop"));
  message_ = static_cast<QLabel*>(named(new QLabel(this), "prelisten_message"));
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);

  grid->addWidget(new QLabel(QStringLiteral("曲番号"), this), 0, 0);
  grid->addWidget(slot_, 0, 1);
  grid->addWidget(file_, 0, 2, 1, 3);
  grid->addWidget(position_, 1, 0, 1, 5);
  grid->addWidget(bar_, 2, 0, 1, 5);
  grid->addWidget(new QLabel(QStringLiteral("音量"), this), 3, 0);
  grid->addWidget(volume_, 3, 1);
  grid->addWidget(stop_, 3, 4);
  grid->addWidget(message_, 4, 0, 1, 5);
  grid->setColumnStretch(2, 1);

  // Only a drag of the thumb seeks; the pre-listen's own refresh is not drawn meanwhile.
  connect(bar_, &QScrollBar::sliderMoved, this, [this](int value) { prelisten_.seek(value); });
  connect(volume_, &QSpinBox::valueChanged, this, [this](int value) { prelisten_.set_volume(value); });
  connect(stop_, &QPushButton::clicked, this, [this] { prelisten_.stop(); });
  connect(&prelisten_, &Prelisten::changed, this, &PrelistenWindow::draw);
  connect(&prelisten_, &Prelisten::requested, this, &PrelistenWindow::show_beside_parent);
  draw();
}

void PrelistenWindow::draw() {
  // A negative slot means there is none and leaves the label empty. Slots count from 0 but are
  // shown from 1, so slot 0 reads "1".
  slot_->setText(prelisten_.slot() < 0 ? QString() : QString::number(prelisten_.slot() + 1));
  file_->setText(prelisten_.file_name());
  position_->setText(prelisten_.position_text());
  // Setting the value during a drag would pull the thumb away from the pointer. setValue does not
  // emit sliderMoved, so drawing the position never causes a seek.
  if (!bar_->isSliderDown()) bar_->setValue(prelisten_.seek_value());
  bar_->setEnabled(prelisten_.playing());
  // A changed value emits valueChanged, which calls set_volume; comparing first leaves the box
  // alone when it already agrees.
  if (volume_->value() != prelisten_.volume()) volume_->setValue(prelisten_.volume());
  stop_->setEnabled(prelisten_.playing());
  message_->setText(prelisten_.message());
}

void PrelistenWindow::show_beside_parent() {
  // Drawn before the first placement, so that adjustSize measures the real texts and not empty
  // labels.
  draw();
  if (!placed_ && parentWidget()) {
    // Beside the main window, to its right where there is room, else on the side with more
    // room, kept within the screen (a small screen has it over the main window's edge).
    placed_ = true;
    adjustSize();
    const QRect main = parentWidget()->frameGeometry();
    const int w = frameGeometry().width();
    // QRect::right() is the last pixel inside, hence the + 1. A main window at x 100 and 800 wide
    // has right() 899, so this window starts at 908 and pixels 900 to 907 stay free.
    QPoint at(main.right() + 1 + kGap, main.top());
    if (const QScreen* screen = parentWidget()->screen()) {
      const QRect area = screen->availableGeometry();
      const int right_room = area.right() - main.right();
      const int left_room = main.left() - area.left();
      // With a screen from 0 to 1919, a main window from 600 to 1799 and w 300, the right has 120
      // pixels, fewer than 308, and the left has 600, so x becomes 600 - 8 - 300 = 292.
      if (right_room < w + kGap && left_room > right_room) at.setX(main.left() - kGap - w);
      // std::clamp is undefined when its upper bound is below the lower. The inner max prevents
      // that when this window is wider than the screen, and its left edge then stays visible.
      at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - w)));
      at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - frameGeometry().height())));
    }
    move(at);
  }
  // Runs on each request, while the placement above happens once, so a window the operator has
  // moved comes back where it was left.
  show();
  raise();
}

void PrelistenWindow::closeEvent(QCloseEvent* event) {
  // Closing merely hides this widget, which has no delete-on-close attribute, so the sound has to
  // be stopped explicitly. The same window can be shown again later.
  prelisten_.stop();
  QWidget::closeEvent(event);
}

QMenu* slot_prelisten_menu(Prelisten& prelisten, int slot, QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("menu_prelisten"));
  QAction* listen = menu->addAction(QStringLiteral("試聴"));
  listen->setObjectName(QStringLiteral("menu_prelisten_start"));
  QObject::connect(listen, &QAction::triggered, menu, [&prelisten, slot] { prelisten.start(slot); });
  QAction* stop = menu->addAction(QStringLiteral("試聴を止める"));
  stop->setObjectName(QStringLiteral("menu_prelisten_stop"));
  // Read once, while the menu is built; the right click builds a new menu each time, so the item
  // matches the state at that moment.
  stop->setEnabled(prelisten.playing());
  QObject::connect(stop, &QAction::triggered, menu, [&prelisten] { prelisten.stop(); });
  return menu;
}

void fill_prelisten_menu(QMenu* menu, Prelisten& prelisten) {
  fill_device_menu(menu, prelisten.devices(), prelisten.device(), QStringLiteral("なし"),
                   [&prelisten](const std::string& name) { prelisten.choose(name); });
}

PrelistenWindow* install_prelisten(MainWindow& window, Player& player, Prelisten& prelisten, QMenu* settings,
                                   RemoteControl* remote) {
  auto* prelisten_window = new PrelistenWindow(prelisten, &window);
  for (int i = 0; i < kMusicSlots; ++i) {
    QWidget* button = window.control(QStringLiteral("Btn_play_music(%1)").arg(i));
    // A slot whose button is not found is skipped and gets no menu.
    if (!button) continue;
    button->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(button, &QWidget::customContextMenuRequested, button, [&prelisten, button, i](const QPoint& at) {
      QMenu* menu = slot_prelisten_menu(prelisten, i, button);
      // popup() returns at once, so the menu cannot live on the stack. Without this attribute each
      // right click would leave another menu as a child of the button.
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->popup(button->mapToGlobal(at));
    });
  }
  // 試聴 of the selected slot: the command of the remote control's table, when there is one.
  const auto listen_selected = [&prelisten, &player] { prelisten.start(player.state().p_int_current_music); };
  // The selected slot is read when the command runs, not here, so a later selection is followed.
  if (remote) remote->set_command_click(RemoteCommand::Prelisten, listen_selected);
  // Ctrl+F1, its fixed key: an action of the window's own, in no menu, and the only one
  // (a learned key can never be Ctrl+F1). Through the runner while the remote control is
  // there, as the menu's F-keys go.
  auto* key = new QAction(&window);
  key->setObjectName(QStringLiteral("action_prelisten"));
  key->setShortcut(QKeySequence(QKeyCombination::fromCombined(KeyMap::fixed_key(RemoteCommand::Prelisten))));
  key->setShortcutContext(Qt::WindowShortcut);
  // The QPointer becomes null if the remote control is destroyed before the action; the key then
  // starts the pre-listen directly, just as when no remote was given.
  QObject::connect(key, &QAction::triggered, &window, [remote = QPointer<RemoteControl>(remote), listen_selected] {
    if (remote) remote->runner().run(RemoteCommand::Prelisten, CommandRunner::Source::Window);
    else listen_selected();
  });
  // Being the action's parent is not enough: the shortcut works only once the action has been
  // added to a widget.
  window.addAction(key);
  if (settings) {
    QMenu* output = settings->addMenu(QStringLiteral("試聴出力"));
    output->setObjectName(QStringLiteral("menu_prelisten_output"));
    // Filled each time it opens, so devices plugged in or removed since then are seen.
    QObject::connect(output, &QMenu::aboutToShow, output, [output, &prelisten] { fill_prelisten_menu(output, prelisten); });
  }
  return prelisten_window;
}
