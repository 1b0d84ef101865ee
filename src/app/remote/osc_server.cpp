/*
 * Carries requests from a UDP socket to the player and the player's state back. start() binds the
 * socket and starts receive_loop(), which hands each datagram to on_packet(); what passes goes
 * into queue_, and drain() takes it out on the window's thread for handle(). In the other
 * direction, state_may_have_changed() leads to send_to_subscribers(), and both that and direct
 * replies end in send_state() on the same socket. The two threads share the queue and the last
 * message under a lock each, and the counters as atomics. The descriptors change only while no
 * receiver runs, so stop() joins the thread before it closes them.
 */
#include "app/remote/osc_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/player.h"
#include "model/controls.h"

OscState player_osc_state(Player& player, const Controls& controls) {
  Mp3Library& library = player.library();
  OscState s;
  int32_t position = 0;
  const int32_t playing = library.vbmp3_getState(position);
  const int current = player.state().p_int_current_music;
  // The player counts from 0 and the message from 1, which leaves 0 free for "nothing playing".
  s.slot = playing && current >= 0 ? current + 1 : 0;
  s.title = controls.title();
  s.position = playing ? position : 0;
  s.total = playing ? library.vbmp3_getWinampTotalSec() : 0;
  int32_t left = 0, right = 0;
  library.vbmp3_getVolume(left, right);
  s.volume = left;
  s.pause_caption = controls.pause_caption();
  s.play_mode = player.state().p_str_play_mode;
  return s;
}

namespace {

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void log_line(const QString& line) {
  // The line is built whole and written by one call, because both threads log and pieces could
  // mix.
  const QByteArray text = (QStringLiteral("mp3_kuravox: OSC: ") + line + QLatin1Char('\n')).toLocal8Bit();
  std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
  std::fflush(stderr);
}

// The port is left out, so all sockets of one host share one rate and one "first packet" line. The
// length, 4 or 16 bytes, keeps IPv4 and IPv6 keys apart.
std::string host_key(const IpAddress& a) { return std::string(reinterpret_cast<const char*>(a.bytes.data()), a.v6 ? 16 : 4); }

// The socket address to send to, in the family of our socket (an IPv4 peer of an IPv6
// socket as ::ffff:a.b.c.d).
socklen_t to_sockaddr(const IpAddress& a, int family, sockaddr_storage& out) {
  std::memset(&out, 0, sizeof out);
  if (family == AF_INET) {
    // An IPv4 socket cannot reach an IPv6 peer; the length 0 tells send_state() to send nothing.
    if (a.v6) return 0;
    auto* in = reinterpret_cast<sockaddr_in*>(&out);
    in->sin_family = AF_INET;
    in->sin_port = htons(a.port);
    std::memcpy(&in->sin_addr, a.bytes.data(), 4);
    return sizeof *in;
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(a.port);
  auto* b = reinterpret_cast<uint8_t*>(&in6->sin6_addr);
  if (a.v6) {
    std::memcpy(b, a.bytes.data(), 16);
  } else {
    b[10] = b[11] = 0xff;
    std::memcpy(b + 12, a.bytes.data(), 4);
  }
  return sizeof *in6;
}

}  // namespace

OscServer::OscServer(CommandRunner& runner, OscStateSource state, MonotonicClock clock, QObject* parent)
    : QObject(parent), runner_(runner), state_(std::move(state)), clock_(std::move(clock)) {}

// The receiver uses the members, so it must have ended before they are destroyed; destroying a
// joinable std::thread would also end the program.
OscServer::~OscServer() { stop(); }

bool OscServer::start(const OscSettings& settings, QString* error) {
  stop();
  // The callers build the reason before the call, so the close() here cannot change the errno it
  // quotes. With fd_ at -1, listening() is false.
  auto fail = [&](const QString& why) {
    if (error) *error = why;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return false;
  };
  QStringList bad;
  AllowList allow = AllowList::parse(settings.allow, &bad);

  // The address to bind: loopback (IPv4), every network (IPv6 with IPv4 too, else IPv4),
  // or the one address chosen.
  sockaddr_storage address{};
  socklen_t length = 0;
  IpAddress host;
  bool dual = false;
  if (settings.listen == OscSettings::Listen::AllNetworks) {
    host.v6 = true;  // ::
    dual = true;
  } else if (settings.listen == OscSettings::Listen::Address) {
    const auto parsed = IpAddress::parse(settings.address);
    if (!parsed) return fail(QStringLiteral("待ち受けるアドレス「%1」が正しくありません").arg(settings.address));
    host = *parsed;
  } else {
    host = *IpAddress::parse(QStringLiteral("127.0.0.1"));
  }
  host.port = uint16_t(settings.port);
  if (settings.port < 0 || settings.port > 65535) return fail(QStringLiteral("ポート番号が正しくありません"));

  family_ = host.v6 ? AF_INET6 : AF_INET;
  fd_ = ::socket(family_, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // A system without IPv6 refuses the first socket; every IPv4 network is the next best.
  if (fd_ < 0 && dual) {
    host = *IpAddress::parse(QStringLiteral("0.0.0.0"));
    host.port = uint16_t(settings.port);
    family_ = AF_INET;
    dual = false;
    fd_ = ::socket(family_, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  }
  if (fd_ < 0) return fail(QStringLiteral("ソケットを作れません（%1）").arg(QString::fromLocal8Bit(std::strerror(errno))));
  // Has to come before bind(), after which the option can no longer be changed.
  if (dual) {
    int off = 0;
    ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  length = to_sockaddr(host, family_, address);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0)
    return fail(QStringLiteral("%1 のポート %2 で待ち受けられません（%3）")
                    .arg(host.text())
                    .arg(settings.port)
                    .arg(QString::fromLocal8Bit(std::strerror(errno))));
  // With port 0 the system picks the port, so the real one is asked for.
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &bound_length);
  const auto actual = IpAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&bound));
  port_ = actual ? actual->port : settings.port;
  bound_ = host.text();
  // The pipe must exist before the thread does: poll() watches its read end, and stop() writes to
  // the other.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return fail(QStringLiteral("待ち受けを始められません"));

  for (const QString& b : bad) log_line(QStringLiteral("the allow list entry \"%1\" is not an address; left out").arg(b));
  log_line(QStringLiteral("listening on %1 port %2").arg(bound_).arg(port_));
  // Started last, when all it reads is set. It gets its own copy of the allow list, so a changed
  // list takes effect at the next start().
  receiver_ = std::thread([this, allow] { receive_loop(allow); });
  return true;
}

void OscServer::stop() {
  if (receiver_.joinable()) {
    const char byte = 0;
    // The byte ends the endless poll(). Closing the descriptors first instead could leave the
    // receiver polling a number that has been given to another file.
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
    receiver_.join();
  }
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  port_ = 0;
  bound_.clear();
}

OscServer::LastMessage OscServer::last_message() const {
  std::lock_guard<std::mutex> lock(last_lock_);
  return last_;
}

// Receiver thread.
void OscServer::receive_loop(AllowList allow) {
  pthread_setname_np(pthread_self(), "kv-osc");
  // Larger than any UDP payload, so no datagram is cut short.
  std::vector<char> buffer(65536);
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The byte is left unread, since stop() closes the pipe anyway.
    if (fds[1].revents) return;
    // A bounded batch, so that a stop is seen even under a flood.
    for (int k = 0; k < 256; ++k) {
      sockaddr_storage from{};
      // recvfrom() overwrites the length, so it is set anew for each packet.
      socklen_t from_length = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &from_length);
      // Usually the socket is just empty, and poll() waits again. An empty datagram gives 0, not
      // an error, and goes on to be counted as malformed.
      if (n < 0) break;
      if (const auto sender = IpAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&from)))
        on_packet(buffer.data(), size_t(n), *sender, allow);
    }
  }
}

bool OscServer::within_rate(const IpAddress& sender, int64_t now_ns) {
  // A token bucket for each host: it holds up to 50 tokens, a packet costs one, and 50 a second
  // flow back. A host can send 50 at once and then one every 20 ms; an empty bucket has 5 tokens
  // again after 100 ms.
  const std::string key = host_key(sender);
  auto it = buckets_.find(key);
  if (it == buckets_.end()) {
    // Many senders at once (forged ones, say): forget the ones that have been quiet.
    if (buckets_.size() >= 1024) std::erase_if(buckets_, [&](const auto& b) { return now_ns - b.second.at_ns > 2'000'000'000; });
    // If the table is still full, a new host is refused, while those already in it go on.
    // Forgetting a host after 2 s costs nothing, as its bucket is full again after 1 s.
    if (buckets_.size() >= 1024) return false;
    it = buckets_.emplace(key, Bucket{double(kOscSenderRate), now_ns}).first;
  }
  Bucket& b = it->second;
  b.tokens = std::min(double(kOscSenderRate), b.tokens + double(now_ns - b.at_ns) * 1e-9 * kOscSenderRate);
  // Moved on even for a refused packet, because the time up to now is already in tokens; fractions
  // add up there.
  b.at_ns = now_ns;
  if (b.tokens < 1) return false;
  b.tokens -= 1;
  return true;
}

void OscServer::log_first(const IpAddress& sender, const char* what) {
  const std::string key = host_key(sender);
  // At 4096 hosts no more are remembered or announced, which bounds both the memory and the log.
  if (known_senders_.size() >= 4096 || !known_senders_.insert(key).second) return;
  log_line(QStringLiteral("first packet from %1: %2").arg(sender.text_with_port(), QString::fromUtf8(what)));
}

void OscServer::count(OscFault f, const IpAddress& sender) {
  ignored_[size_t(f)].fetch_add(1, std::memory_order_relaxed);
  FaultLog& log = fault_logs_[size_t(f)];
  ++log.since_line;
  const int64_t now_ms = steady_ns() / 1'000'000;
  // If one packet is logged at once and 300 follow within the minute, the next one after it logs
  // 301. The flag is needed because line_ms starts at 0, which a steady clock near its own start
  // would take for a recent line.
  if (log.logged && now_ms - log.line_ms < 60000) return;
  log_line(QStringLiteral("ignored %1 packet(s) (%2) since the last line of this kind, the latest from %3")
               .arg(log.since_line)
               .arg(QString::fromLatin1(fault_name(f)), sender.text_with_port()));
  log.logged = true;
  log.line_ms = now_ms;
  log.since_line = 0;
}

void OscServer::on_packet(const char* data, size_t size, const IpAddress& sender, AllowList& allow) {
  if (!allow.allows(sender)) {
    log_first(sender, "refused, not on the allow list");
    count(OscFault::Refused, sender);
    return;
  }
  if (!within_rate(sender, steady_ns())) {
    count(OscFault::Flood, sender);
    return;
  }
  // Parsing comes after the two cheaper checks, so a refused sender costs little.
  OscDecoded d = decode_osc_packet(data, size);
  log_first(sender, d.text.empty() ? "not an OSC message" : d.text.c_str());
  {
    std::lock_guard<std::mutex> lock(last_lock_);
    last_.text = d.text.empty() ? QStringLiteral("（OSCではないパケット）") : QString::fromUtf8(d.text);
    last_.sender = sender.text_with_port();
    last_.ignored = !d.ok;
  }
  if (!d.ok) {
    count(d.fault, sender);
    return;
  }
  // A release is valid but runs nothing, so it takes no place in the queue.
  if (d.request.kind == OscRequest::Kind::Released) return;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    if (queue_.size() >= size_t(kOscMaxQueued)) {
      wake = false;
    } else {
      // drain() goes on until it finds the queue empty under this same lock. A request added to a
      // queue that is not empty is therefore met by a drain() already posted or running, and one
      // event is enough.
      wake = queue_.empty();
      queue_.emplace_back(d.request, sender);
      d.ok = false;  // queued
    }
  }
  // ok is still true only if the queue was full. Counting waits until the lock is released,
  // because it may write to the terminal.
  if (d.ok) {
    count(OscFault::Flood, sender);  // the window has too much waiting
    return;
  }
  // The call is posted by name, so that nothing of it is built on this thread but Qt's event.
  if (wake) QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
}

// Window thread from here on.
void OscServer::drain() {
  for (;;) {
    std::pair<OscRequest, IpAddress> next;
    {
      // Held only to take one request out, so the receiver can queue more while handle() runs.
      std::lock_guard<std::mutex> lock(queue_lock_);
      if (queue_.empty()) return;
      next = queue_.front();
      queue_.pop_front();
    }
    handle(next.first, next.second);
  }
}

// Window thread from here on.
void OscServer::handle(const OscRequest& request, const IpAddress& sender) {
  switch (request.kind) {
    case OscRequest::Kind::Command:
      runner_.run(request.command, CommandRunner::Source::Osc);
      break;
    case OscRequest::Kind::SelectSlot:
      runner_.select_slot_number(request.number);
      break;
    case OscRequest::Kind::SelectGroup:
      runner_.select_group_number(request.number);
      break;
    case OscRequest::Kind::Status:
      send_state(sender, state_());
      break;
    case OscRequest::Kind::Subscribe: {
      // A request can choose the port but not the host: the state goes to the address the packet
      // came from.
      IpAddress to = sender;
      if (request.number) to.port = uint16_t(request.number);
      // Expired subscribers go first, so that they do not hold one of the 8 places.
      prune_subscribers();
      auto it = std::find_if(subscribers_.begin(), subscribers_.end(), [&](const Subscriber& s) {
        return s.address.same_host(to) && s.address.port == to.port;
      });
      if (it != subscribers_.end()) {
        it->renewed_ms = clock_();
      } else if (int(subscribers_.size()) < kOscMaxSubscribers) {
        subscribers_.push_back({to, clock_()});
        log_line(QStringLiteral("%1 subscribed").arg(to.text_with_port()));
      } else {
        log_line(QStringLiteral("%1 not subscribed: %2 subscribers already").arg(to.text_with_port()).arg(kOscMaxSubscribers));
        break;
      }
      // A renewal is answered with the state as well, not only a first subscription.
      send_state(to, state_());
      break;
    }
    case OscRequest::Kind::Unsubscribe:
      std::erase_if(subscribers_, [&](const Subscriber& s) {
        // Without a number all ports of the host are dropped; with 9001, a subscription on 9000
        // stays.
        return s.address.same_host(sender) && (request.number ? s.address.port == request.number : true);
      });
      break;
    case OscRequest::Kind::Released:
      break;
  }
}

void OscServer::send_state(const IpAddress& to, const OscState& state) {
  // A request can still be in the queue after stop().
  if (fd_ < 0) return;
  const std::unique_ptr<std::remove_pointer_t<lo_message>, decltype(&lo_message_free)> m(lo_message_new(),
                                                                                          &lo_message_free);
  // The byte arrays are named so that constData() stays valid while the message is built.
  const QByteArray title = state.title.toUtf8(), pause = state.pause_caption.toUtf8(), mode = state.play_mode.toUtf8();
  lo_message_add_int32(m.get(), state.slot);
  lo_message_add_string(m.get(), title.constData());
  lo_message_add_int32(m.get(), state.position);
  lo_message_add_int32(m.get(), state.total);
  lo_message_add_int32(m.get(), state.volume);
  lo_message_add_string(m.get(), pause.constData());
  lo_message_add_string(m.get(), mode.constData());
  size_t size = 0;
  // Given no buffer, liblo allocates one, which is freed below.
  void* data = lo_message_serialise(m.get(), kOscStateAddress, nullptr, &size);
  if (!data) return;
  sockaddr_storage address;
  if (const socklen_t length = to_sockaddr(to, family_, address))
    ::sendto(fd_, data, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address), length);
  std::free(data);
}

// No timer calls this; it runs at a subscription and before a broadcast. A subscriber renewed at
// 10000 ms stays at 69999 and goes at 70000.
void OscServer::prune_subscribers() {
  const int64_t now = clock_();
  std::erase_if(subscribers_, [&](const Subscriber& s) {
    const bool old = now - s.renewed_ms >= kOscSubscriptionMs;
    if (old) log_line(QStringLiteral("%1 dropped: no renewal for 60 s").arg(s.address.text_with_port()));
    return old;
  });
}

void OscServer::state_may_have_changed() {
  if (subscribers_.empty() || notify_pending_) return;
  notify_pending_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before sending, so a change reported meanwhile schedules another turn.
    notify_pending_ = false;
    send_to_subscribers();
  });
}

void OscServer::send_to_subscribers() {
  prune_subscribers();
  if (subscribers_.empty()) return;
  const OscState s = state_();
  // A volume that goes up and back within one turn sends nothing. sent_once_ is needed since the
  // first real state may equal a default OscState.
  if (sent_once_ && s == last_sent_) return;
  sent_once_ = true;
  last_sent_ = s;
  for (const Subscriber& sub : subscribers_) send_state(sub.address, s);
}
