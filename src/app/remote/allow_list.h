#pragma once
// The OSC senders that are obeyed: addresses and prefixes ("127.0.0.1", "::1",
// "192.168.1.0/24", "fe80::/10"). A sender that matches none is refused before its
// packet is even parsed. An IPv4 sender that reaches an IPv6 socket (::ffff:a.b.c.d)
// counts as the IPv4 address.

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

struct sockaddr;

// An IPv4 or IPv6 address as bytes (IPv4 in the first four).
struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};
  uint16_t port = 0;

  static std::optional<IpAddress> parse(const QString& text);  // no port
  static std::optional<IpAddress> from_sockaddr(const sockaddr* address);
  QString text() const;          // "127.0.0.1", "::1"
  QString text_with_port() const;  // "127.0.0.1:9000", "[::1]:9000"
  bool same_host(const IpAddress& other) const { return v6 == other.v6 && bytes == other.bytes; }
};

struct AddressPrefix {
  IpAddress address;
  int bits = 0;
  static std::optional<AddressPrefix> parse(const QString& text);
  bool contains(const IpAddress& a) const;
};

class AllowList {
 public:
  static const QStringList kDefault;  // 127.0.0.1 and ::1

  // The entries that do not parse are left out and named in *bad.
  static AllowList parse(const QStringList& entries, QStringList* bad = nullptr);
  bool allows(const IpAddress& sender) const;
  bool empty() const { return prefixes_.empty(); }

 private:
  std::vector<AddressPrefix> prefixes_;
};
