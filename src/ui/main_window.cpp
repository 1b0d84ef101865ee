#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollBar>
#include <limits>

#include "app/remote/remote_command.h"
#include "ui/fonts.h"
#include "ui/layout.h"
#include "ui/slot_drop.h"
#include "ui/storable_notice.h"

namespace {

// Check1(r): the operator's click only checks or unchecks; the grayed third state comes
// from a loaded sheet only, and a click on it checks the row.
class MarkBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  void nextCheckState() override {
    setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  }
};

// The boxes are 18 pixels high and the volume boxes 25 wide: a one-pixel frame leaves
// room for "100" and for the glyphs' full height.
class BoxStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_DefaultFrameWidth && qobject_cast<const QLineEdit*>(widget)) return 1;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

// The volume boxes are 25 pixels wide, and "100" may be drawn 23 wide (IPAPGothic 9 pt):
// the box's frame and QLineEdit's own margin of two pixels a side leave about 19, and the
// text scrolls, its last 0 cut. The text margins give back as much of QLineEdit's margin,
// and then of the frame's width, as "100" needs to fit whole without scrolling (its width,
// the cursor's pixel and the font's widest bearings, as QLineEdit reckons it); the box
// keeps its place and size, and its frame is drawn as before.
void fit_volume_text(QLineEdit& box) {
  box.setTextMargins(0, 0, 0, 0);
  constexpr int kLineEditMargin = 2;  // QLineEditPrivate::horizontalMargin
  const QFontMetrics fm(box.font());
  const int needed = qMax(0, -fm.minLeftBearing()) + fm.horizontalAdvance(QStringLiteral("100")) + 1 +
                     qMax(0, -fm.minRightBearing());
  const int frame = box.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &box);
  const int room = box.width() - 2 * frame - 2 * kLineEditMargin;
  const int extra = qMin(needed - room, 2 * (kLineEditMargin + frame));
  if (extra <= 0) return;
  const int left = extra / 2;
  box.setTextMargins(-left, 0, -(extra - left), 0);
}

// A volume box fits its text again whenever its font, style or size changes.
class VolumeBox : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  void changeEvent(QEvent* event) override {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fit_volume_text(*this);
  }
  void resizeEvent(QResizeEvent* event) override {
    QLineEdit::resizeEvent(event);
    fit_volume_text(*this);
  }
};

// HScroll1: a click on the track or an arrow moves the bar by one step, and a drag of the
// thumb moves it, whichever button is pressed; no click jumps the thumb to the pointer.
class SeekBar : public QScrollBar {
 public:
  using QScrollBar::QScrollBar;

 protected:
  // Every button acts as the left one; a second button pressed meanwhile does nothing.
  void mousePressEvent(QMouseEvent* event) override {
    if (event->buttons() != event->button()) return;
    button_ = event->button();
    QMouseEvent left = as_left(event, QEvent::MouseButtonPress, Qt::LeftButton);
    QScrollBar::mousePressEvent(&left);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (button_ == Qt::NoButton || !(event->buttons() & button_)) return;
    QMouseEvent left = as_left(event, QEvent::MouseMove, Qt::LeftButton);
    QScrollBar::mouseMoveEvent(&left);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != button_) return;
    button_ = Qt::NoButton;
    QMouseEvent left = as_left(event, QEvent::MouseButtonRelease, Qt::NoButton);
    QScrollBar::mouseReleaseEvent(&left);
  }

 private:
  static QMouseEvent as_left(const QMouseEvent* event, QEvent::Type type, Qt::MouseButtons held) {
    return QMouseEvent(type, event->position(), event->scenePosition(), event->globalPosition(),
                       type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                       event->modifiers());
  }
  Qt::MouseButton button_ = Qt::NoButton;  // the button that pressed, until its release
};

// A style for HScroll1 in which no click on the track jumps to the pointer, whatever the
// platform's style would do.
class SeekBarStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == SH_ScrollBar_LeftClickAbsolutePosition || hint == SH_ScrollBar_MiddleClickAbsolutePosition)
      return 0;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

Qt::CheckState check_state(int value) {
  return value == 1 ? Qt::Checked : value == 2 ? Qt::PartiallyChecked : Qt::Unchecked;
}

int check_value(Qt::CheckState state) {
  return state == Qt::Checked ? 1 : state == Qt::PartiallyChecked ? 2 : 0;
}

// The text boxes that mirror a sheet field, and how many of each there are.
struct FieldBox {
  SheetField field;
  const char* base;
  int count;  // 0 for the single box Txt_path (sheet index 0)
};
constexpr FieldBox kFieldBoxes[] = {
    {SheetField::OrderText, "Txt_play_num", kGroupRows},
    {SheetField::GroupName, "Txt_group_name", kGroupRows},
    {SheetField::ListText, "Txt_list", kGroupRows},
    {SheetField::GroupVol, "txtGroupVol", kGroupRows},
    {SheetField::FileName, "Txt_file_name", kMusicSlots},
    {SheetField::Vol, "Txt_vol", kMusicSlots},
    {SheetField::BasePath, "Txt_path", 0},
};

QString box_name(SheetField field, int index) {
  if (field == SheetField::Mark) return control_name(QStringLiteral("Check1"), index);
  for (const FieldBox& b : kFieldBoxes)
    if (b.field == field) return control_name(QString::fromLatin1(b.base), b.count ? index : -1);
  return {};
}

// The six buttons a pause switches, in the order of TransportButton.
const char* const kTransportNames[kTransportButtons] = {"Btn_next",    "Btn_pre",    "Btn_fadein",
                                                        "Btn_fadeout", "Btn_next_g", "Btn_pre_g"};

// The control menu: caption, function key, initial state, and the button whose command
// the item runs. Stop, fade-in and fade-out stay disabled for good.
struct ControlMenuItem {
  const char* caption;
  Qt::Key key;
  bool enabled;
  const char* button;
};
constexpr ControlMenuItem kControlMenu[] = {
    {"再生", Qt::Key_F1, true, "Btn_play"},          {"停止", Qt::Key_F2, false, "Btn_stop"},
    {"次曲", Qt::Key_F3, true, "Btn_next"},          {"前曲", Qt::Key_F4, true, "Btn_pre"},
    {"一時停止", Qt::Key_F5, true, "Btn_pause"},     {"ﾌｪｰﾄﾞｲﾝ", Qt::Key_F6, false, "Btn_fadein"},
    {"ﾌｪｰﾄﾞｱｳﾄ", Qt::Key_F7, false, "Btn_fadeout"}, {"次ｸﾞﾙｰﾌﾟ", Qt::Key_F8, true, "Btn_next_g"},
    {"前ｸﾞﾙｰﾌﾟ", Qt::Key_F9, true, "Btn_pre_g"},
};

int control_count(Control c) {
  switch (c) {
    case Control::LblMusicNum:
    case Control::BtnPlayGroupCaption:
    case Control::GroupNameHighlight:
    case Control::GroupVolEnabled:
    case Control::ListTooltip:
      return kGroupRows;
    case Control::BtnPlayMusicCaption:
    case Control::FileNameHighlight:
      return kMusicSlots;
    case Control::TransportEnabled:
      return kTransportButtons;
    default:
      return 1;
  }
}

constexpr Control kAllControls[] = {
    Control::Title,           Control::MusicSec,           Control::VolCurrent,
    Control::PauseCaption,    Control::LblMusicNum,        Control::BtnPlayMusicCaption,
    Control::BtnPlayGroupCaption, Control::FileNameHighlight, Control::GroupNameHighlight,
    Control::TransportEnabled, Control::GroupVolEnabled,   Control::ChkGroupVol,
    Control::ModeFadeout,     Control::ScrollValue,        Control::ListTooltip,
};

}  // namespace

MainWindow::MainWindow(Player& player, Sheet& sheet, Controls& controls, QWidget* parent)
    : QMainWindow(parent), player_(player), sheet_(sheet), controls_(controls) {
  install_font_substitutes();
  setObjectName(QStringLiteral("Form_MP3_Kuravox"));
  setWindowTitle(QStringLiteral("MP3_Kuravox"));
  // A fixed single frame: minimise and close, no maximise.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFont(ui_font());

  client_ = new QWidget(this);
  client_->setObjectName(QStringLiteral("client"));
  client_->setFixedSize(twips_to_px(kClientWidthTwips), twips_to_px(kClientHeightTwips));
  setCentralWidget(client_);

  build_controls();
  build_menus();
  wire_controls();
  // Files dropped onto a slot name it; a text no sheet file can store is told at once.
  new SlotDrop(*this, sheet_, player_, *new StorableNotice(*this, sheet_, player_));
  show_all_fields();
  draw_all_controls();

  // Start-up: the library, the playback variables and captions, then the size.
  player_.start_up();
  setFixedSize(sizeHint());
  layout()->activate();
  // The platform window exists from here on, so its frame counts in the outer size
  // wherever the platform knows the frame before the window is first shown.
  create();
  capture_size();
}

MainWindow::~MainWindow() = default;

template <typename T>
T* MainWindow::find(const QString& base, int index) const {
  return qobject_cast<T*>(widgets_.value(control_name(base, index)));
}

void MainWindow::build_controls() {
  box_style_ = new BoxStyle;
  box_style_->setParent(this);
  auto* bar_style = new SeekBarStyle;
  bar_style->setParent(this);
  for (const LayoutEntry& s : layout_table()) {
    QWidget* w = nullptr;
    switch (s.kind) {
      case WidgetKind::Label: {
        auto* label = new QLabel(s.caption, client_);
        label->setTextFormat(Qt::PlainText);  // names are shown as typed, never as markup
        label->setAlignment(s.align);
        label->setAutoFillBackground(!s.transparent);
        w = label;
        break;
      }
      case WidgetKind::Button:
        w = new QPushButton(s.caption, client_);
        break;
      case WidgetKind::TextBox: {
        const bool volume = s.base == QLatin1String("Txt_vol") || s.base == QLatin1String("txtGroupVol");
        auto* box = volume ? new VolumeBox(s.caption, client_) : new QLineEdit(s.caption, client_);
        box->setMaxLength(std::numeric_limits<int>::max());  // a text is never cut
        box->setStyle(box_style_);
        w = box;
        break;
      }
      case WidgetKind::CheckBox: {
        QCheckBox* box = s.base == QLatin1String("Check1") ? new MarkBox(s.caption, client_)
                                                          : new QCheckBox(s.caption, client_);
        box->setCheckState(s.checked ? Qt::Checked : Qt::Unchecked);
        w = box;
        break;
      }
      case WidgetKind::ScrollBar: {
        auto* bar = new SeekBar(Qt::Horizontal, client_);
        bar->setStyle(bar_style);
        bar->setContextMenuPolicy(Qt::NoContextMenu);
        bar->setRange(0, kScrollMaximum);
        bar->setSingleStep(1);
        bar->setPageStep(1);
        w = bar;
        break;
      }
    }
    w->setObjectName(s.name());
    w->setGeometry(twips_to_px(s.x), twips_to_px(s.y), twips_to_px(s.w), twips_to_px(s.h));
    w->setEnabled(s.enabled);
    if (s.transport_font) w->setFont(transport_font());
    widgets_.insert(s.name(), w);
  }
}

void MainWindow::build_menus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("ﾌｧｲﾙ"));
  file->setObjectName(QStringLiteral("menu_file"));
  const std::pair<const char*, const char*> file_items[] = {
      {"menu_load", "読み込み"}, {"menu_save_overwrite", "上書き保存"}, {"menu_save", "名前を付けて保存"}};
  for (const auto& [name, caption] : file_items) {
    QAction* a = file->addAction(QString::fromUtf8(caption));
    a->setObjectName(QString::fromLatin1(name));
    actions_.insert(a->objectName(), a);
  }
  connect(actions_.value("menu_load"), &QAction::triggered, this, [this] { player_.file_load(); });
  connect(actions_.value("menu_save_overwrite"), &QAction::triggered, this, [this] { player_.file_save(true); });
  connect(actions_.value("menu_save"), &QAction::triggered, this, [this] { player_.file_save(false); });

  QMenu* control = menuBar()->addMenu(QStringLiteral("操作"));
  control->setObjectName(QStringLiteral("menu_control(0)"));
  int k = 0;
  for (const ControlMenuItem& item : kControlMenu) {
    QAction* a = control->addAction(QString::fromUtf8(item.caption));
    a->setObjectName(control_name(QStringLiteral("menu_control_sub"), k++));
    a->setShortcut(QKeySequence(item.key));
    a->setShortcutContext(Qt::WindowShortcut);
    a->setEnabled(item.enabled);
    const QString button = QString::fromLatin1(item.button);
    connect(a, &QAction::triggered, this, [this, button] { run_command(button); });
    actions_.insert(a->objectName(), a);
  }
  // The shortcuts must work while the menu bar is closed, so the window holds them too.
  addActions(control->actions());
}

void MainWindow::run_command(const QString& button) {
  if (const RemoteCommand c = command_of_button(button); runner_ && c != RemoteCommand::Count) {
    runner_->run(c, CommandRunner::Source::Window);
    return;
  }
  if (auto it = commands_.constFind(button); it != commands_.cend()) (*it)();
}

void MainWindow::wire_controls() {
  // Transport row: each button runs one command; the control menu runs the same ones.
  commands_ = {
      {"Btn_play", [this] { player_.play(); }},
      {"Btn_stop", [this] { player_.stop(); }},
      {"Btn_next", [this] { player_.next_track(); }},
      {"Btn_pre", [this] { player_.previous_track(); }},
      {"Btn_pause", [this] { player_.pause_resume(); }},
      {"Btn_fadein", [this] { player_.fade_in_start(); }},
      {"Btn_fadeout", [this] { player_.fade_out(); }},
      {"Btn_next_g", [this] { player_.next_group(); }},
      {"Btn_pre_g", [this] { player_.previous_group(); }},
      {"Btn_Vol(0)", [this] { player_.volume_step(0); }},
      {"Btn_Vol(1)", [this] { player_.volume_step(1); }},
  };
  for (auto it = commands_.cbegin(); it != commands_.cend(); ++it) {
    const QString name = it.key();
    connect(qobject_cast<QPushButton*>(widgets_.value(name)), &QPushButton::clicked, this,
            [this, name] { run_command(name); });
  }

  for (int i = 0; i < kMusicSlots; ++i)
    connect(find<QPushButton>("Btn_play_music", i), &QPushButton::clicked, this, [this, i] { player_.select_slot(i); });
  for (int r = 0; r < kGroupRows; ++r) {
    connect(find<QPushButton>("Btn_play_group", r), &QPushButton::clicked, this, [this, r] { player_.select_group(r); });
    QCheckBox* mark = find<QCheckBox>("Check1", r);
    connect(mark, &QCheckBox::clicked, this, [this, r, mark] {
      sheet_.set_mark(r, check_value(mark->checkState()));
      player_.mark_row(r);
    });
  }

  // Text boxes mirror the sheet: every change of a box's text goes to its field at once.
  for (const FieldBox& b : kFieldBoxes) {
    const int n = b.count ? b.count : 1;
    for (int i = 0; i < n; ++i) {
      auto* box = find<QLineEdit>(QString::fromLatin1(b.base), b.count ? i : -1);
      const SheetField field = b.field;
      connect(box, &QLineEdit::textChanged, this, [this, field, i](const QString& text) {
        sheet_.set_text(field, i, text);
      });
    }
  }
  for (int i = 0; i < kMusicSlots; ++i) box_events_.insert(find<QLineEdit>("Txt_vol", i), {BoxEvent::VolLostFocus, i});
  for (int r = 0; r < kGroupRows; ++r) {
    box_events_.insert(find<QLineEdit>("txtGroupVol", r), {BoxEvent::GroupVolLostFocus, r});
    box_events_.insert(find<QLineEdit>("Txt_list", r), {BoxEvent::ListDoubleClick, r});
  }
  for (auto it = box_events_.cbegin(); it != box_events_.cend(); ++it) it.key()->installEventFilter(this);

  // Check boxes: the value goes into Controls before the command runs.
  connect(find<QCheckBox>("mode_fadeout"), &QCheckBox::clicked, this,
          [this](bool on) { controls_.set_mode_fadeout(on ? 1 : 0); });
  connect(find<QCheckBox>("chk_group_vol"), &QCheckBox::clicked, this, [this](bool on) {
    controls_.set_chk_group_vol(on ? 1 : 0);
    player_.group_vol_lock_click();
  });

  // The seek bar: only a drag of the thumb seeks, once per movement; any move keeps
  // Controls' value in step. The logic's writes are not drawn while the thumb is held (a
  // value written then would count as a movement and seek); the release puts the value
  // the operator left back into Controls, and the next status refresh moves the bar on.
  QScrollBar* bar = find<QScrollBar>("HScroll1");
  connect(bar, &QScrollBar::sliderMoved, this, [this](int value) {
    controls_.set_scroll_value(value);
    player_.seek();
  });
  connect(bar, &QScrollBar::valueChanged, this, [this](int value) { controls_.set_scroll_value(value); });
  connect(bar, &QScrollBar::sliderReleased, this, [this, bar] { controls_.set_scroll_value(bar->value()); });

  connect(&sheet_, &Sheet::field_changed, this, &MainWindow::show_field);
  connect(&controls_, &Controls::changed, this, &MainWindow::draw_control);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  const auto it = box_events_.constFind(watched);
  if (it == box_events_.cend()) return QMainWindow::eventFilter(watched, event);
  const auto [kind, index] = *it;
  if (event->type() == QEvent::FocusOut) {
    // Leaving the box for another control of the window; switching to another
    // application or opening a menu leaves the box as it is.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    const bool within_window = reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
                               reason != Qt::MenuBarFocusReason;
    if (within_window && kind == BoxEvent::VolLostFocus) player_.vol_lost_focus(index);
    if (within_window && kind == BoxEvent::GroupVolLostFocus) player_.group_vol_lost_focus(index);
  } else if (event->type() == QEvent::MouseButtonDblClick && kind == BoxEvent::ListDoubleClick) {
    player_.list_duration_tip(index);
  }
  return false;
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Reaches the window only when no text box took the key: the window itself, or a
  // button, check box or the seek bar has the keyboard.
  if (!event->text().isEmpty()) player_.key_typed(event->text());
  QMainWindow::keyPressEvent(event);
}

void MainWindow::capture_size() {
  const QSize outer = frameGeometry().size();
  player_.state().size_w = float(outer.width() * kTwipsPerPixel);
  player_.state().size_h = outer.height() * kTwipsPerPixel;
  locked_size_ = size();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // The size lock. While minimised, maximised or full screen the size is left alone, and
  // the lock never reports anything.
  if (!locked_size_.isValid() || (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
    return;
  if (size() != locked_size_) resize(locked_size_);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!closed_) {
    closed_ = true;
    player_.window_close();
    // The window's timers end with it: a fade that Stop has armed does not run on.
    player_.timer1().stop();
    player_.timer2().stop();
    player_.timer3().stop();
  }
  event->accept();
}

void MainWindow::show_field(SheetField field, int index) {
  if (field == SheetField::Mark) {
    find<QCheckBox>("Check1", index)->setCheckState(check_state(sheet_.row(index).mark));
    return;
  }
  auto* box = qobject_cast<QLineEdit*>(widgets_.value(box_name(field, index)));
  const QString text = sheet_.text(field, index);
  // Only when it differs: the echo of the operator's typing leaves the cursor where it is.
  // A text the program writes shows its start.
  if (box && box->text() != text) {
    box->setText(text);
    box->setCursorPosition(0);
  }
}

void MainWindow::show_all_fields() {
  for (int r = 0; r < kGroupRows; ++r) show_field(SheetField::Mark, r);
  for (const FieldBox& b : kFieldBoxes)
    for (int i = 0; i < (b.count ? b.count : 1); ++i) show_field(b.field, i);
}

void MainWindow::set_highlight(QLineEdit* box, bool on) {
  // Normal is the colour the platform gives a text box's background, not a fixed one.
  const QPalette normal = QApplication::palette(box);
  QPalette p = box->palette();
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    p.setColor(g, QPalette::Base, on ? kHighlightColour : normal.color(g, QPalette::Base));
  box->setPalette(p);
}

void MainWindow::draw_control(Control control, int index) {
  switch (control) {
    case Control::Title:
      find<QLabel>("title")->setText(controls_.title());
      break;
    case Control::MusicSec:
      find<QLabel>("music_sec")->setText(controls_.music_sec());
      break;
    case Control::VolCurrent:
      find<QLabel>("Vol_current")->setText(controls_.vol_current());
      break;
    case Control::PauseCaption:
      find<QPushButton>("Btn_pause")->setText(controls_.pause_caption());
      break;
    case Control::LblMusicNum:
      find<QLabel>("Lbl_music_num", index)->setText(controls_.lbl_music_num(index));
      break;
    case Control::BtnPlayMusicCaption:
      find<QPushButton>("Btn_play_music", index)->setText(controls_.btn_play_music_caption(index));
      break;
    case Control::BtnPlayGroupCaption:
      find<QPushButton>("Btn_play_group", index)->setText(controls_.btn_play_group_caption(index));
      break;
    case Control::FileNameHighlight:
      set_highlight(find<QLineEdit>("Txt_file_name", index), controls_.file_name_highlight(index));
      break;
    case Control::GroupNameHighlight:
      set_highlight(find<QLineEdit>("Txt_group_name", index), controls_.group_name_highlight(index));
      break;
    case Control::TransportEnabled:
      find<QPushButton>(QString::fromLatin1(kTransportNames[index]))
          ->setEnabled(controls_.transport_enabled(TransportButton(index)));
      break;
    case Control::GroupVolEnabled:
      find<QLineEdit>("txtGroupVol", index)->setEnabled(controls_.group_vol_enabled(index));
      break;
    case Control::ChkGroupVol:
      find<QCheckBox>("chk_group_vol")->setCheckState(check_state(controls_.chk_group_vol()));
      break;
    case Control::ModeFadeout:
      find<QCheckBox>("mode_fadeout")->setCheckState(check_state(controls_.mode_fadeout()));
      break;
    case Control::ScrollValue:
      if (auto* bar = find<QScrollBar>("HScroll1"); !bar->isSliderDown())
        bar->setValue(controls_.scroll_value());
      break;
    case Control::ListTooltip:
      find<QLineEdit>("Txt_list", index)->setToolTip(controls_.list_tooltip(index));
      break;
  }
}

void MainWindow::draw_all_controls() {
  for (Control c : kAllControls)
    for (int i = 0; i < control_count(c); ++i) draw_control(c, i);
}
