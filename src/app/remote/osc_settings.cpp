/*
 * Keeps the OSC settings in one group of a QSettings and lists the addresses that this machine's
 * interfaces carry. Loading starts from the defaults, and a missing or unusable port or listen
 * mode falls back to them. Saving writes the same keys and words that loading reads, so the two
 * must change together.
 */
#include "app/remote/osc_settings.h"

#include <QSettings>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "app/remote/allow_list.h"

namespace {
const QString kGroup = QStringLiteral("osc");
}

OscSettings OscSettings::load(QSettings& settings) {
  OscSettings s;
  settings.beginGroup(kGroup);
  s.enabled = settings.value(QStringLiteral("enabled"), false).toBool();
  const int port = settings.value(QStringLiteral("port"), kOscDefaultPort).toInt();
  // toInt gives 0 for text that is no number, so "abc" and 70000 both end as 53000.
  s.port = port >= 1 && port <= 65535 ? port : kOscDefaultPort;
  const QString listen = settings.value(QStringLiteral("listen")).toString();
  s.address = settings.value(QStringLiteral("address")).toString();
  // An unknown word, or "address" with text that does not parse, leaves listen at Loopback.
  if (listen == QLatin1String("all")) s.listen = Listen::AllNetworks;
  else if (listen == QLatin1String("address") && IpAddress::parse(s.address)) s.listen = Listen::Address;
  // A missing key keeps the two loopback entries, while a stored empty list stays empty.
  if (settings.contains(QStringLiteral("allow"))) s.allow = settings.value(QStringLiteral("allow")).toStringList();
  settings.endGroup();
  return s;
}

void OscSettings::save(QSettings& settings) const {
  settings.beginGroup(kGroup);
  settings.setValue(QStringLiteral("enabled"), enabled);
  settings.setValue(QStringLiteral("port"), port);
  settings.setValue(QStringLiteral("listen"), listen == Listen::AllNetworks ? QStringLiteral("all")
                                              : listen == Listen::Address   ? QStringLiteral("address")
                                                                            : QStringLiteral("loopback"));
  settings.setValue(QStringLiteral("address"), address);
  settings.setValue(QStringLiteral("allow"), allow);
  settings.endGroup();
}

QStringList local_addresses() {
  QStringList loopback, others;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {QStringLiteral("127.0.0.1")};
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    const auto a = IpAddress::from_sockaddr(i->ifa_addr);
    if (!a) continue;
    // Link-local IPv6 addresses need an interface scope that a tablet does not type.
    if (a->v6 && a->bytes[0] == 0xfe && (a->bytes[1] & 0xc0) == 0x80) continue;
    const QString text = a->text();
    // Every 127.x.x.x address counts as loopback, but in IPv6 only ::1 does.
    QStringList& into = (a->v6 ? a->bytes[15] == 1 && text == QLatin1String("::1") : a->bytes[0] == 127) ? loopback : others;
    // An address carried by two interfaces is listed once.
    if (!into.contains(text) && !loopback.contains(text) && !others.contains(text)) into << text;
  }
  freeifaddrs(list);
  return loopback + others;
}
