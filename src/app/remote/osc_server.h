#pragma once
// The OSC adapter: a UDP socket of its own on the chosen address and port, a receiver
// thread ("kv-osc") that sleeps in poll() until a packet comes, and the window-thread half
// that runs what passed. On the receiver thread each packet is checked in this order,
// before anything reaches the player: the sender against the allow list, the sender's
// rate, then the message itself (liblo parses it; osc_address.h checks it). What passes
// is queued to the window's thread and run there by the CommandRunner, one at a time.
// Everything ignored is counted; the terminal gets one line per kind per minute and a
// line for the first packet of each new sender.
//
// liblo's own server thread is not used: it wakes every 10 ms while idle and binds every
// network; this receiver sleeps until a packet or the stop comes and binds only the
// address chosen.

#include <QObject>
#include <QString>
#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/remote/allow_list.h"
#include "app/remote/osc_address.h"
#include "app/remote/osc_settings.h"
#include "app/remote/remote_command.h"

class Controls;
class Player;

// What /kuravox/state carries, in this order: the slot playing (0 for none), the title,
// the position and the total in seconds, the volume, the pause caption, the play mode.
struct OscState {
  int slot = 0;
  QString title;
  int position = 0;
  int total = 0;
  int volume = 0;
  QString pause_caption;
  QString play_mode;
  bool operator==(const OscState&) const = default;
};
using OscStateSource = std::function<OscState()>;
OscState player_osc_state(Player& player, const Controls& controls);

inline constexpr int kOscMaxSubscribers = 8;
inline constexpr int64_t kOscSubscriptionMs = 60000;  // a subscriber that does not renew is dropped
inline constexpr int kOscSenderRate = 50;             // messages a second, and as many at once
inline constexpr int kOscMaxQueued = 64;              // queued to the window and not yet run

class OscServer : public QObject {
  Q_OBJECT
 public:
  // clock: for the subscriptions' age (the receiver's rate limit keeps real time).
  OscServer(CommandRunner& runner, OscStateSource state, MonotonicClock clock = steady_clock_ms(),
            QObject* parent = nullptr);
  ~OscServer() override;

  // Listens as the settings say (port 0: any free one), after stopping. False, with the
  // reason in Japanese, when the socket cannot be opened; nothing listens then.
  bool start(const OscSettings& settings, QString* error = nullptr);
  void stop();
  bool listening() const { return fd_ >= 0; }
  int port() const { return port_; }
  QString bound_address() const { return bound_; }  // "127.0.0.1", "::" for every network

  // The last packet that passed the allow list and the rate: "/kuravox/go 1", the sender
  // "127.0.0.1:9000", and whether it was ignored. Any thread.
  struct LastMessage {
    QString text;
    QString sender;
    bool ignored = false;
  };
  LastMessage last_message() const;
  uint64_t ignored(OscFault f) const { return ignored_[size_t(f)].load(std::memory_order_relaxed); }
  int subscriber_count() const { return int(subscribers_.size()); }

  // The state may have changed: the subscribers get it once per turn of the event loop,
  // when it differs from what they were sent last.
  void state_may_have_changed();

 private:
  // Window thread: runs what the receiver queued, one request at a time, in order.
  Q_INVOKABLE void drain();

  struct Subscriber {
    IpAddress address;  // with the port the state goes to
    int64_t renewed_ms = 0;
  };
  struct Bucket {
    double tokens = kOscSenderRate;
    int64_t at_ns = 0;
  };
  struct FaultLog {
    int64_t line_ms = 0;
    uint64_t since_line = 0;
    bool logged = false;
  };

  void receive_loop(AllowList allow);
  void on_packet(const char* data, size_t size, const IpAddress& sender, AllowList& allow);
  bool within_rate(const IpAddress& sender, int64_t now_ns);
  void count(OscFault f, const IpAddress& sender);
  void log_first(const IpAddress& sender, const char* what);

  void handle(const OscRequest& request, const IpAddress& sender);  // window thread
  void send_state(const IpAddress& to, const OscState& state);
  void send_to_subscribers();
  void prune_subscribers();

  CommandRunner& runner_;
  OscStateSource state_;
  MonotonicClock clock_;

  // Set by start and stop (window thread) while no receiver runs.
  int fd_ = -1;
  int family_ = 0;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  QString bound_;
  std::thread receiver_;

  // Receiver thread only.
  std::unordered_map<std::string, Bucket> buckets_;
  std::unordered_set<std::string> known_senders_;
  std::array<FaultLog, kOscFaultCount> fault_logs_{};

  // Any thread.
  std::array<std::atomic<uint64_t>, kOscFaultCount> ignored_{};
  // The requests that passed, for the window's thread; the receiver posts drain() when it
  // puts one into an empty queue.
  std::mutex queue_lock_;
  std::deque<std::pair<OscRequest, IpAddress>> queue_;  // under queue_lock_
  mutable std::mutex last_lock_;
  LastMessage last_;  // under last_lock_

  // Window thread only.
  std::vector<Subscriber> subscribers_;
  OscState last_sent_;
  bool sent_once_ = false;
  bool notify_pending_ = false;
};
