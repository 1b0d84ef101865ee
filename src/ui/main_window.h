#pragma once
// Form_MP3_Kuravox: the one window. It is built from the layout table, draws Sheet and
// Controls as they change, writes the operator's edits into them, and forwards every
// event to one command of the Player. It holds no playback logic.

#include <QHash>
#include <QMainWindow>
#include <QSize>
#include <functional>

#include "app/player.h"
#include "model/controls.h"
#include "model/sheet.h"

class CommandRunner;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QStyle;

inline const QColor kHighlightColour(0xC0, 0xFF, 0xFF);

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  // Builds the window, runs the Player's start-up and captures the window size.
  MainWindow(Player& player, Sheet& sheet, Controls& controls, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The control called name ("Txt_vol(3)"), or null.
  QWidget* control(const QString& name) const { return widgets_.value(name); }
  QAction* menu_item(const QString& name) const { return actions_.value(name); }
  // The transport buttons and the control menu run their commands through the runner
  // (for the GO guard) once one is set; null runs them directly.
  void set_command_runner(CommandRunner* runner) { runner_ = runner; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void build_controls();
  void build_menus();
  void wire_controls();
  void capture_size();

  void draw_control(Control control, int index);
  void draw_all_controls();
  void show_field(SheetField field, int index);
  void show_all_fields();

  void set_highlight(QLineEdit* box, bool on);
  void run_command(const QString& button);

  template <typename T>
  T* find(const QString& base, int index = -1) const;

  Player& player_;
  Sheet& sheet_;
  Controls& controls_;
  QWidget* client_ = nullptr;
  QStyle* box_style_ = nullptr;  // the text boxes' slimmer frame
  QHash<QString, QWidget*> widgets_;
  QHash<QString, QAction*> actions_;
  // The command of each transport button, by button name; the menu items run the same.
  QHash<QString, std::function<void()>> commands_;
  // Text boxes whose focus loss or double-click is an event of their own.
  enum class BoxEvent { VolLostFocus, GroupVolLostFocus, ListDoubleClick };
  QHash<QObject*, std::pair<BoxEvent, int>> box_events_;
  QSize locked_size_;      // the window size captured at start-up, in pixels
  bool closed_ = false;
  CommandRunner* runner_ = nullptr;
};
