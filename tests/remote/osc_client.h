#pragma once
// An OSC client for the tests: a UDP socket bound to a loopback address of its own
// choosing (127.0.0.1, 127.0.0.2, ...), sending messages built with liblo and reading the
// replies sent to it.

#include <arpa/inet.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstring>

#include "app/remote/osc_address.h"

class OscClient {
 public:
  explicit OscClient(const char* host = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, host, &a.sin_addr);
    // The port is still 0 here, so the kernel picks a free one; getsockname below reads it back.
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~OscClient() { ::close(fd_); }
  OscClient(const OscClient&) = delete;
  OscClient& operator=(const OscClient&) = delete;

  bool bound() const { return bound_; }
  int port() const { return port_; }

  // True means the whole datagram was handed to the kernel, not that it arrived.
  bool send_raw(int to_port, const QByteArray& bytes) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(to_port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    return ::sendto(fd_, bytes.constData(), size_t(bytes.size()), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           bytes.size();
  }
  // A message of no arguments, one int ("i") or one float ("f").
  bool send(int to_port, const char* path, const char* types = "", double value = 0) const {
    lo_message m = lo_message_new();
    // Every tag takes the same value: "ii" with 1 sends 1 and 1, and "i" with 2.5 sends 2.
    for (const char* t = types; *t; ++t) {
      if (*t == 'i') lo_message_add_int32(m, int32_t(value));
      if (*t == 'f') lo_message_add_float(m, float(value));
      if (*t == 's') lo_message_add_string(m, "x");
    }
    size_t size = 0;
    // Given no buffer, liblo allocates one that the caller must free.
    void* data = lo_message_serialise(m, path, nullptr, &size);
    const bool ok = send_raw(to_port, QByteArray(static_cast<const char*>(data), qsizetype(size)));
    std::free(data);
    lo_message_free(m);
    return ok;
  }

  struct Reply {
    QString path;
    QString types;
    QList<QVariant> args;
  };
  // The replies that have come, parsed.
  QList<Reply> take_replies() {
    QList<Reply> out;
    // Larger than any UDP payload, so no reply is cut short.
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      int result = 0;
      lo_message m = lo_message_deserialise(buffer, size_t(n), &result);
      if (!m) continue;
      Reply r;
      // A packet begins with its null-terminated address, so the conversion stops there.
      r.path = QString::fromUtf8(buffer);
      r.types = QString::fromLatin1(lo_message_get_types(m));
      lo_arg** argv = lo_message_get_argv(m);
      for (int k = 0; k < lo_message_get_argc(m); ++k) {
        const char t = r.types.at(k).toLatin1();
        // Other types add an empty QVariant, keeping args in step with types.
        if (t == 'i') r.args << QVariant(osc_int(argv[k]));
        else if (t == 's') r.args << QVariant(QString::fromUtf8(reinterpret_cast<const char*>(argv[k])));
        else r.args << QVariant();
      }
      // argv points into m, so m is freed only after the arguments are read.
      lo_message_free(m);
      out << r;
    }
    return out;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  bool bound_ = false;
};
