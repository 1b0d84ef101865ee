#pragma once
// 設定 → リモート操作 (OSC)…: on or off, the port, where to listen (this computer only,
// every network, or one of this computer's addresses), the allow list; it shows the
// address and port to type into the tablet and the last message received, with its sender.

#include <QDialog>
#include <functional>

#include "app/remote/osc_settings.h"

class OscServer;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QSpinBox;

class OscDialog : public QDialog {
  Q_OBJECT
 public:
  // apply: takes the settings on OK; false, with the reason, keeps the dialog open.
  using Apply = std::function<bool(const OscSettings&, QString* error)>;
  OscDialog(const OscSettings& settings, const OscServer& server, Apply apply, QWidget* parent = nullptr);

  OscSettings settings() const;
  QCheckBox* enabled_box() const { return enabled_; }
  QSpinBox* port_box() const { return port_; }
  QComboBox* listen_box() const { return listen_; }
  QPlainTextEdit* allow_box() const { return allow_; }
  QLabel* message_label() const { return message_; }
  QLabel* connect_label() const { return connect_; }
  QLabel* last_label() const { return last_; }

  void accept() override;
  void refresh();  // the state of the server and the last message; a timer runs it

 private:
  const OscServer& server_;
  Apply apply_;
  QCheckBox* enabled_ = nullptr;
  QSpinBox* port_ = nullptr;
  QComboBox* listen_ = nullptr;
  QPlainTextEdit* allow_ = nullptr;
  QLabel* connect_ = nullptr;
  QLabel* last_ = nullptr;
  QLabel* message_ = nullptr;
};
