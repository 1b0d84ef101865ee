#pragma once
// The pre-listen's window and menus. The window is a small tool window of its own beside
// the main one (which keeps its layout and the keyboard): the slot number and file name,
// the position as 12/245(sec), a seek bar, a volume and 停止; closing it stops the
// pre-listen. A right click on a slot button (曲番号) opens 「試聴」 and 「試聴を止める」;
// Ctrl+F1 pre-listens the selected slot; 設定 → 試聴出力 chooses its output.

#include <QWidget>

class MainWindow;
class Player;
class Prelisten;
class QLabel;
class QMenu;
class QPushButton;
class QScrollBar;
class QSpinBox;
class RemoteControl;

class PrelistenWindow : public QWidget {
  Q_OBJECT
 public:
  // parent: the main window, beside which it opens.
  PrelistenWindow(Prelisten& prelisten, QWidget* parent);

  // Draws what the pre-listen shows.
  void draw();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void show_beside_parent();

  Prelisten& prelisten_;
  QLabel* slot_ = nullptr;      // "prelisten_slot"
  QLabel* file_ = nullptr;      // "prelisten_file"
  QLabel* position_ = nullptr;  // "prelisten_position"
  QScrollBar* bar_ = nullptr;   // "prelisten_seek"
  QSpinBox* volume_ = nullptr;  // "prelisten_volume"
  QPushButton* stop_ = nullptr; // "prelisten_stop"
  QLabel* message_ = nullptr;   // "prelisten_message"
  bool placed_ = false;
};

// The small menu of slot button i: 「試聴」 and 「試聴を止める」 (enabled while one plays).
QMenu* slot_prelisten_menu(Prelisten& prelisten, int slot, QWidget* parent);

// Wires the pre-listen into the main window: the window (returned; owned by the main
// window), the right click on the 76 slot buttons, Ctrl+F1, and 設定 → 試聴出力 added to
// settings (objectName "menu_prelisten_output"). With the remote control, the pre-listen
// of the selected slot is its command 試聴: learned keys run it, and Ctrl+F1 runs it
// through the same runner (the GO guard); OSC has no address for it.
PrelistenWindow* install_prelisten(MainWindow& window, Player& player, Prelisten& prelisten, QMenu* settings,
                                   RemoteControl* remote = nullptr);

// Fills 試聴出力 from the devices there are now: 「なし」, then every device, the current
// choice checked; a chosen device that is missing is shown checked and greyed.
void fill_prelisten_menu(QMenu* menu, Prelisten& prelisten);
