/*
 * Turns address text and socket addresses into one byte form and tests senders against a list of
 * prefixes. Text and sockaddr input both reduce IPv4-mapped IPv6 to plain IPv4, so an entry and a
 * sender compare equal whichever socket family delivered the packet. Matching ignores the port,
 * and a list without entries allows nobody.
 */
#include "app/remote/allow_list.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

const QStringList AllowList::kDefault = {QStringLiteral("127.0.0.1"), QStringLiteral("::1")};

std::optional<IpAddress> IpAddress::parse(const QString& text) {
  const QByteArray t = text.trimmed().toLatin1();
  IpAddress a;
  if (inet_pton(AF_INET, t.constData(), a.bytes.data()) == 1) return a;
  // The failed IPv4 attempt falls through to IPv6, so the flag must be set before the address is
  // returned.
  a.v6 = true;
  if (inet_pton(AF_INET6, t.constData(), a.bytes.data()) == 1) {
    // An IPv4-mapped address is the IPv4 address.
    static constexpr uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(a.bytes.data(), mapped, 12) == 0) {
      IpAddress v4;
      std::memcpy(v4.bytes.data(), a.bytes.data() + 12, 4);
      return v4;
    }
    return a;
  }
  return std::nullopt;
}

std::optional<IpAddress> IpAddress::from_sockaddr(const sockaddr* address) {
  IpAddress a;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    std::memcpy(a.bytes.data(), &in->sin_addr, 4);
    a.port = ntohs(in->sin_port);
    return a;
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      std::memcpy(a.bytes.data(), reinterpret_cast<const uint8_t*>(&in6->sin6_addr) + 12, 4);
    } else {
      a.v6 = true;
      std::memcpy(a.bytes.data(), &in6->sin6_addr, 16);
    }
    a.port = ntohs(in6->sin6_port);
    return a;
  }
  return std::nullopt;
}

QString IpAddress::text() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buffer, sizeof buffer);
  return QString::fromLatin1(buffer);
}

QString IpAddress::text_with_port() const {
  return (v6 ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2")).arg(text()).arg(port);
}

std::optional<AddressPrefix> AddressPrefix::parse(const QString& text) {
  const QString t = text.trimmed();
  const qsizetype slash = t.indexOf(QLatin1Char('/'));
  const std::optional<IpAddress> a = IpAddress::parse(slash < 0 ? t : t.left(slash));
  if (!a) return std::nullopt;
  AddressPrefix p{*a, a->v6 ? 128 : 32};
  if (slash >= 0) {
    bool ok = false;
    const int bits = t.mid(slash + 1).toInt(&ok);
    if (!ok || bits < 0 || bits > p.bits) return std::nullopt;
    p.bits = bits;
  }
  return p;
}

bool AddressPrefix::contains(const IpAddress& a) const {
  if (a.v6 != address.v6) return false;
  const int whole = bits / 8;
  if (std::memcmp(a.bytes.data(), address.bytes.data(), size_t(whole)) != 0) return false;
  const int rest = bits % 8;
  // Needed for full-length prefixes too: at /128, whole is 16, one past the last byte.
  if (!rest) return true;
  // For fe80::/10, whole is 1 and rest is 2, so the mask is 0xc0 and second bytes 0x80 to 0xbf
  // match.
  const uint8_t mask = uint8_t(0xff << (8 - rest));
  return (a.bytes[size_t(whole)] & mask) == (address.bytes[size_t(whole)] & mask);
}

AllowList AllowList::parse(const QStringList& entries, QStringList* bad) {
  AllowList list;
  for (const QString& e : entries) {
    if (e.trimmed().isEmpty()) continue;
    if (const auto p = AddressPrefix::parse(e)) list.prefixes_.push_back(*p);
    else if (bad) *bad << e.trimmed();
  }
  return list;
}

bool AllowList::allows(const IpAddress& sender) const {
  for (const AddressPrefix& p : prefixes_)
    if (p.contains(sender)) return true;
  return false;
}
