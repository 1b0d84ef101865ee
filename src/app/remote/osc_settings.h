#pragma once
// The OSC settings, remembered in the settings file beside the output device. Off until
// the operator turns it on; the loopback address only unless chosen otherwise; the allow
// list holds 127.0.0.1 and ::1 alone until the operator adds to it.

#include <QString>
#include <QStringList>

class QSettings;

inline constexpr int kOscDefaultPort = 53000;

struct OscSettings {
  enum class Listen { Loopback, AllNetworks, Address };

  bool enabled = false;
  int port = kOscDefaultPort;
  Listen listen = Listen::Loopback;
  QString address;  // Listen::Address: one of this machine's addresses
  QStringList allow = {QStringLiteral("127.0.0.1"), QStringLiteral("::1")};

  static OscSettings load(QSettings& settings);
  void save(QSettings& settings) const;
  bool operator==(const OscSettings&) const = default;
};

// This machine's own addresses (IPv4 and IPv6, loopback first), for the choice of one.
QStringList local_addresses();
