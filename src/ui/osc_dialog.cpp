/*
 * Lets the operator edit the OSC settings while watching what the server receives. The constructor
 * fills the widgets from the given settings, settings() reads them back into a fresh OscSettings,
 * and accept() hands that to the caller's apply function once the allow list parses. The dialog
 * does not start or stop the server itself: it holds a const reference, which must outlive it, and
 * a timer has refresh() redraw the address and last message labels. A bad list or a failed apply
 * puts its reason in message_ and leaves the dialog open with the edits intact.
 */
#include "ui/osc_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "app/remote/allow_list.h"
#include "app/remote/osc_server.h"

namespace {
// The listen box's items carry the mode and, for one address, the address.
constexpr int kModeRole = Qt::UserRole;
constexpr int kAddressRole = Qt::UserRole + 1;
}  // namespace

OscDialog::OscDialog(const OscSettings& settings, const OscServer& server, Apply apply, QWidget* parent)
    : QDialog(parent), server_(server), apply_(std::move(apply)) {
  setObjectName(QStringLiteral("osc_dialog"));
  setWindowTitle(QStringLiteral("リモート操作 (OSC)"));

  enabled_ = new QCheckBox(QStringLiteral("OSCで操作を受け付ける"));
  enabled_->setObjectName(QStringLiteral("osc_enabled"));
  enabled_->setChecked(settings.enabled);
  port_ = new QSpinBox;
  port_->setObjectName(QStringLiteral("osc_port"));
  port_->setRange(1, 65535);
  port_->setValue(settings.port);
  listen_ = new QComboBox;
  listen_->setObjectName(QStringLiteral("osc_listen"));
  // The third argument of addItem is stored under Qt::UserRole, which is kModeRole, so each row
  // gets its mode here and an address needs a setItemData call of its own.
  listen_->addItem(QStringLiteral("このコンピューターのみ (127.0.0.1)"), int(OscSettings::Listen::Loopback));
  listen_->addItem(QStringLiteral("すべてのネットワーク"), int(OscSettings::Listen::AllNetworks));
  QStringList addresses = local_addresses();
  if (settings.listen == OscSettings::Listen::Address && !addresses.contains(settings.address))
    addresses << settings.address;  // a remembered address that is not there now
  for (const QString& a : addresses) {
    listen_->addItem(QStringLiteral("このアドレスのみ: %1").arg(a), int(OscSettings::Listen::Address));
    listen_->setItemData(listen_->count() - 1, a, kAddressRole);
  }
  // Several rows can share the mode Address, so for that mode the address must match too. With two
  // local addresses and the second one remembered, rows 0 and 1 fail on the mode, row 2 on the
  // address, and row 3 is selected.
  for (int k = 0; k < listen_->count(); ++k) {
    const auto mode = OscSettings::Listen(listen_->itemData(k, kModeRole).toInt());
    if (mode == settings.listen &&
        (mode != OscSettings::Listen::Address || listen_->itemData(k, kAddressRole).toString() == settings.address))
      listen_->setCurrentIndex(k);
  }
  allow_ = new QPlainTextEdit(settings.allow.join(QLatin1Char('\n')));
  allow_->setObjectName(QStringLiteral("osc_allow"));
  // Tab moves on to the next widget instead of typing a tab into the list.
  allow_->setTabChangesFocus(true);

  connect_ = new QLabel;
  connect_->setObjectName(QStringLiteral("osc_connect"));
  connect_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  last_ = new QLabel;
  last_->setObjectName(QStringLiteral("osc_last"));
  // The text comes from whoever sent the message, so any markup in it is shown as typed and not
  // rendered.
  last_->setTextFormat(Qt::PlainText);
  message_ = new QLabel;
  message_->setObjectName(QStringLiteral("osc_message"));
  message_->setTextFormat(Qt::PlainText);

  auto* form = new QFormLayout;
  form->addRow(enabled_);
  form->addRow(QStringLiteral("ポート"), port_);
  form->addRow(QStringLiteral("待ち受け"), listen_);
  form->addRow(QStringLiteral("許可する送信元\n（1行に1つ、アドレスまたは\n192.168.1.0/24 の形）"), allow_);
  form->addRow(QStringLiteral("接続先"), connect_);
  form->addRow(QStringLiteral("最後のメッセージ"), last_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
  connect(buttons, &QDialogButtonBox::accepted, this, &OscDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &OscDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(message_);
  layout->addWidget(buttons);

  auto* timer = new QTimer(this);
  timer->setInterval(250);
  connect(timer, &QTimer::timeout, this, &OscDialog::refresh);
  timer->start();
  // Fills the labels at once; otherwise they would stay blank for the first 250 ms.
  refresh();
}

OscSettings OscDialog::settings() const {
  OscSettings s;
  s.enabled = enabled_->isChecked();
  s.port = port_->value();
  s.listen = OscSettings::Listen(listen_->currentData(kModeRole).toInt());
  // For the other two modes the address keeps the default of OscSettings, so an address chosen
  // earlier is not carried along.
  if (s.listen == OscSettings::Listen::Address) s.address = listen_->currentData(kAddressRole).toString();
  s.allow.clear();
  // SkipEmptyParts drops empty lines, but a line of blanks gets through it and is dropped by the
  // trimmed check.
  for (const QString& line : allow_->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    if (!line.trimmed().isEmpty()) s.allow << line.trimmed();
  return s;
}

void OscDialog::accept() {
  const OscSettings s = settings();
  QStringList bad;
  // Only the list of unreadable lines is wanted here; the parsed result is discarded. This comes
  // before apply_, so a list with a bad line never reaches it.
  AllowList::parse(s.allow, &bad);
  if (!bad.isEmpty()) {
    message_->setText(QStringLiteral("許可する送信元に読めない行があります: %1").arg(bad.join(QStringLiteral("、"))));
    return;
  }
  QString error;
  // An empty apply_ counts as success, and the dialog then simply closes.
  if (apply_ && !apply_(s, &error)) {
    message_->setText(error);
    return;
  }
  QDialog::accept();
}

void OscDialog::refresh() {
  if (!server_.listening()) {
    connect_->setText(QStringLiteral("（待ち受けていません）"));
  } else {
    QStringList hosts;
    const QString bound = server_.bound_address();
    // Bound to all interfaces, the server reports a wildcard, which cannot be typed into a tablet
    // as a destination. The computer's own addresses are listed instead, without the loopback
    // ones.
    if (bound == QLatin1String("::") || bound == QLatin1String("0.0.0.0")) {
      for (const QString& a : local_addresses())
        if (!a.startsWith(QLatin1String("127.")) && a != QLatin1String("::1")) hosts << a;
      if (hosts.isEmpty()) hosts << QStringLiteral("127.0.0.1");
    } else {
      hosts << bound;
    }
    connect_->setText(QStringLiteral("アドレス %1　ポート %2").arg(hosts.join(QStringLiteral("、"))).arg(server_.port()));
  }
  const OscServer::LastMessage last = server_.last_message();
  // One total over all fault kinds: 2 packets of one kind and 3 of another show as 5.
  uint64_t ignored = 0;
  for (int f = 0; f < kOscFaultCount; ++f) ignored += server_.ignored(OscFault(f));
  // The three-argument arg() replaces all markers in one pass, so a "%2" inside the received text
  // stays as it is.
  QString text = last.text.isEmpty() ? QStringLiteral("（まだありません）")
                                     : QStringLiteral("%1（%2 から）%3")
                                           .arg(last.text, last.sender,
                                                last.ignored ? QStringLiteral(" 無視しました") : QString());
  if (ignored) text += QStringLiteral("\n無視したパケット: %1").arg(ignored);
  last_->setText(text);
}
