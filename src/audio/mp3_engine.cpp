#include "audio/mp3_engine.h"

#include <SDL.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "audio/audio_output.h"
#include "audio/decoder.h"
#include "audio/play_stream.h"
#include "audio/renderer.h"

namespace {

// A request from the UI thread to the decoder thread.
struct Command {
  enum class Kind { Load, Unload, Start, Halt, Quit, Device, List, Default };
  Kind kind = Kind::Halt;
  uint32_t epoch = 0;
  int64_t frame = 0;
  bool fade_in = false;
  std::unique_ptr<Decoder> decoder;  // Load only
  bool is_play = false;                 // Start: a play (true) or a seek
  bool follows = false;                 // Start: a play heard right after the tail's last frame
  std::string device{};                 // Device: the device chosen
  std::shared_ptr<std::promise<std::vector<OutputDeviceInfo>>> devices{};  // List, Default: the answer
};

constexpr auto kCheckInterval = std::chrono::milliseconds(200);
// While the output rests (nothing to play, the stream stopped), the checks come this far
// apart; a command after a longer wait still finds a check due and runs it at once.
constexpr auto kRestingCheckInterval = std::chrono::milliseconds(1000);

// The walks for exact lengths, one at a time in the order asked, on a thread of their own
// for the engine's life: a thread started for every open would cost its start, and the
// walk on a fresh core its caches, more than the walk itself of a file in the page cache.
// A caller that would wait for a walk not yet begun runs it itself (run_here).
class LengthWorker {
 public:
  LengthWorker() = default;
  LengthWorker(const LengthWorker&) = delete;
  LengthWorker& operator=(const LengthWorker&) = delete;
  ~LengthWorker() { stop(); }
  // Runs probe->exact_length(cancel) after the walks asked before it; the thread starts
  // with the first. id names the walk for run_here.
  std::future<int64_t> start(std::unique_ptr<Decoder::LengthProbe> probe, std::shared_ptr<std::atomic<bool>> cancel,
                             uint64_t& id) {
    std::packaged_task<int64_t()> job(
        [probe = std::move(probe), cancel = std::move(cancel)] { return probe->exact_length(cancel.get()); });
    std::future<int64_t> result = job.get_future();
    {
      std::lock_guard lock(mutex_);
      id = ++last_id_;
      jobs_.push_back({id, std::move(job)});
      if (!thread_.joinable()) {
        quit_ = false;
        thread_ = std::thread([this] { run(); });
      }
    }
    wake_.notify_one();
    return result;
  }
  // Runs the walk id on the calling thread if the worker has not taken it yet (its future
  // is then ready): a list's total length, taken right after each open, then neither waits
  // for the worker to wake nor wakes up for the result.
  void run_here(uint64_t id) {
    std::packaged_task<int64_t()> job;
    {
      std::lock_guard lock(mutex_);
      const auto it = std::find_if(jobs_.begin(), jobs_.end(), [id](const Job& j) { return j.id == id; });
      if (it == jobs_.end()) return;
      job = std::move(it->task);
      jobs_.erase(it);
    }
    job();
  }
  // Ends the thread (the engine's free): the walk under way finishes (its cancel stops it
  // early), those still waiting are dropped, their futures broken. The next start starts
  // it again.
  void stop() {
    std::thread ending;
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
      jobs_.clear();
      ending = std::move(thread_);
    }
    wake_.notify_one();
    if (ending.joinable()) ending.join();
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "kv-length");
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
      if (quit_) return;
      std::packaged_task<int64_t()> job = std::move(jobs_.front().task);
      jobs_.pop_front();
      lock.unlock();
      job();
      job = {};  // the probe and its reader go with the walk
      lock.lock();
    }
  }
  struct Job {
    uint64_t id;
    std::packaged_task<int64_t()> task;
  };
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  uint64_t last_id_ = 0;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace

struct Mp3Engine::Impl {
  Impl() = default;
  ~Impl() {
    drop_length_walk();
    length_worker.stop();
    shut_down();
  }

  // ---------------- UI thread ----------------
  void ensure_running();
  void shut_down();
  void send(Command command);
  uint32_t next_epoch() {
    ++ui_epoch;
    renderer.epoch.store(ui_epoch, std::memory_order_release);
    return ui_epoch;
  }
  int64_t played_frames() const;
  bool ended() const { return renderer.ended_epoch.load(std::memory_order_acquire) == ui_epoch; }
  // A stop: no audio comes for the next epoch, which an output writing ahead cuts to at once.
  uint32_t next_halt_epoch() {
    renderer.halt_epoch.store(ui_epoch + 1, std::memory_order_release);
    return next_epoch();
  }
  // Something new to play: an idle output starts now.
  void wake_output() {
    if (AudioOutput* out = output_view.load(std::memory_order_acquire)) out->wake();
  }
  // Runs the end listener each time the renderer has played out an end.
  void watch_ends();

  enum class State { Stopped, Playing, Held };
  // --- owned by the UI thread ---
  bool running = false;          // the decoder thread is up
  bool file_open = false;
  // The exact length of the opened file when it has no header with it: the frame headers
  // are walked on a worker from the open on (an hour-long file takes milliseconds from the
  // page cache, far longer from a disk). While the file plays or is held, the calls answer
  // from the estimate until the walk is done, so the UI thread never waits on it; with
  // the file stopped (a list's total length, taken right after the opens) they wait.
  std::future<int64_t> exact_length;
  std::shared_ptr<std::atomic<bool>> length_cancel;
  LengthWorker length_worker;
  uint64_t length_job = 0;  // the walk of exact_length, for LengthWorker::run_here
  void start_length_walk(std::unique_ptr<Decoder::LengthProbe> probe);
  void drop_length_walk();
  // Takes the exact length when the walk is done, or (wait) once it is.
  void take_length(bool wait);
  int file_rate = 0;
  int64_t total_frames = 0;
  bool total_exact = false;
  State state = State::Stopped;
  uint32_t ui_epoch = 0;
  int64_t epoch_start_frame = 0;  // where the play or seek of ui_epoch starts
  bool after_tail = false;        // the file was opened while the last play's end was told
  bool follow_end = false;        // the opens are the automatic advance (open_follows_end)
  int volume_left = 100;
  int volume_right = 100;
  bool fade_in_next = false;
  bool strict = false;  // read by the decoder thread once, when it starts
  std::thread thread;
  // Asks the decoder thread (List or Default), waiting at most 3 s.
  std::vector<OutputDeviceInfo> ask(Command::Kind kind);

  // ---------------- decoder thread ----------------
  void run();
  void apply(Command& command);
  void fill_ring();
  void log_format(int file_rate);
  // Less than the fill mark of this play's own audio is queued. Stale chunks of an earlier
  // play or seek do not count: the callback drops them within a period, and counting them
  // would let the thread sleep with too little of the new play ahead.
  bool room_to_fill() const {
    const int64_t queued = std::min<int64_t>(
        static_cast<int64_t>(renderer.ring.filled_for_producer()), chunks_pushed);
    return queued < static_cast<int64_t>(Renderer::fill_chunks(play.device_rate()));
  }
  // How long the decoder may sleep with the ring filled: until a quarter second is left of
  // this play's audio queued, at the device's rate, at most 200 ms.
  std::chrono::milliseconds top_up_wait() const {
    const int64_t queued = std::min<int64_t>(static_cast<int64_t>(renderer.ring.filled_for_producer()), chunks_pushed);
    const int rate = std::max(1, play.device_rate());
    const int64_t left_ms = queued * Chunk::kFrames * 1000 / rate - 250;
    return std::chrono::milliseconds(std::clamp<int64_t>(left_ms, 2, kCheckInterval.count()));
  }
  // --- owned by the decoder thread ---
  PlayStream play;          // the opened file's decoder and this play's resampler
  int64_t logged_format = 0;  // the conversion last logged
  bool active = false;      // decoding for dec_epoch
  bool end_pushed = false;
  bool fade_in_pending = false;
  bool play_pending = false;
  uint32_t dec_epoch = 0;
  int64_t chunks_pushed = 0;  // chunks pushed since the play or seek
  std::unique_ptr<AudioOutput> output;
  std::atomic<AudioOutput*> output_view{nullptr};  // for the UI thread's wake and queries

  // --- shared: the command queue, under mutex ---
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Command> commands;
  // --- shared atomics ---
  std::atomic<int> device_rate{0};  // decoder thread writes once the output is up
  std::atomic<int> reopens{0};      // decoder thread writes: devices reopened after a loss
  std::string chosen_device;        // the output device chosen, "" the default; under mutex
  Renderer renderer;                // its own fields say who writes them
  // --- the end watcher thread ---
  std::thread end_watcher;
  std::atomic<bool> end_quit{false};
  std::mutex listener_mutex;
  std::function<void()> end_listener;  // under listener_mutex
};

// ---------------- UI thread ----------------

void Mp3Engine::Impl::ensure_running() {
  if (running) return;
  running = true;
  end_quit.store(false);
  end_watcher = std::thread([this] { watch_ends(); });
  thread = std::thread([this] { run(); });
}

void Mp3Engine::Impl::shut_down() {
  if (!running) return;
  next_halt_epoch();
  send(Command{Command::Kind::Quit, ui_epoch, 0, false, nullptr});
  thread.join();
  end_quit.store(true);
  renderer.ends.fetch_add(1);
  renderer.ends.notify_all();
  end_watcher.join();
  running = false;
  device_rate.store(0);
}

void Mp3Engine::Impl::watch_ends() {
  // A futex wait on the renderer's count of ends: the audio thread wakes it without a lock.
  pthread_setname_np(pthread_self(), "kv-ends");
  uint32_t seen = renderer.ends.load(std::memory_order_acquire);
  for (;;) {
    renderer.ends.wait(seen, std::memory_order_acquire);
    seen = renderer.ends.load(std::memory_order_acquire);
    if (end_quit.load()) return;
    std::lock_guard lock(listener_mutex);
    if (end_listener) end_listener();
  }
}

void Mp3Engine::Impl::start_length_walk(std::unique_ptr<Decoder::LengthProbe> probe) {
  length_cancel = std::make_shared<std::atomic<bool>>(false);
  exact_length = length_worker.start(std::move(probe), length_cancel, length_job);
}

void Mp3Engine::Impl::drop_length_walk() {
  if (!exact_length.valid()) return;
  // The worker stops the walk within a thousand frames; the next one waits behind it.
  length_cancel->store(true, std::memory_order_relaxed);
  exact_length = {};
  length_cancel.reset();
}

void Mp3Engine::Impl::take_length(bool wait) {
  if (total_exact || !exact_length.valid()) return;
  if (!wait && exact_length.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  if (wait) length_worker.run_here(length_job);
  total_frames = exact_length.get();
  total_exact = true;
  length_cancel.reset();
}

void Mp3Engine::Impl::send(Command command) {
  {
    std::lock_guard lock(mutex);
    commands.push_back(std::move(command));
  }
  wake.notify_one();
}

int64_t Mp3Engine::Impl::played_frames() const {
  if (state == State::Stopped) return 0;
  const uint64_t packed = renderer.position.load(std::memory_order_acquire);
  int64_t frame = epoch_start_frame;
  if (Renderer::packed_epoch(packed) == Renderer::short_epoch(ui_epoch)) frame = Renderer::packed_frame(packed);
  return std::clamp<int64_t>(frame, 0, total_frames);
}

// ---------------- decoder thread ----------------

void Mp3Engine::Impl::run() {
  pthread_setname_np(pthread_self(), "kv-decoder");
  // SDL keeps per-thread data (its error text) that only this call frees.
  struct SdlThreadData {
    ~SdlThreadData() { SDL_TLSCleanup(); }
  } sdl_thread_data;
  output = std::make_unique<AudioOutput>(renderer);
  output->set_strict(strict);
  std::string device;
  {
    std::lock_guard lock(mutex);
    device = chosen_device;
  }
  output->start(device);
  output_view.store(output.get(), std::memory_order_release);
  device_rate.store(output->rate(), std::memory_order_release);
  for (;;) {
    std::deque<Command> taken;
    // Nothing left to decode (a held play still has some) and the output stopped.
    const bool resting = (!active || end_pushed) && output->idle();
    {
      std::unique_lock lock(mutex);
      const bool wants = active && !end_pushed && room_to_fill();
      // Every slot taken, by stale chunks too: the callback drops them within a period.
      const bool full = renderer.ring.filled_for_producer() >= Renderer::kRingChunks;
      if (commands.empty() && (!wants || full)) {
        // Filled (0.5 s ahead) or idle: a command wakes the thread at once; otherwise it
        // tops the ring up before a quarter second is left (at most 200 ms on), and
        // rests a second with nothing to decode and the output stopped.
        std::chrono::milliseconds wait = active && !end_pushed ? top_up_wait() : kCheckInterval;
        if (wants) wait = std::chrono::milliseconds(2);
        else if (resting) wait = kRestingCheckInterval;
        wake.wait_for(lock, wait, [this] { return !commands.empty(); });
      }
      taken.swap(commands);
    }
    for (Command& command : taken) {
      if (command.kind == Command::Kind::Quit) {
        output_view.store(nullptr);
        output.reset();
        play.set_decoder(nullptr);
        active = false;
        return;
      }
      apply(command);
    }
    reopens.store(output->reopen_count(), std::memory_order_relaxed);
    if (active) fill_ring();
  }
}

void Mp3Engine::Impl::apply(Command& command) {
  switch (command.kind) {
    case Command::Kind::Load:
      play.set_decoder(std::move(command.decoder));
      active = false;
      break;
    case Command::Kind::Unload:
      play.set_decoder(nullptr);
      active = false;
      break;
    case Command::Kind::Halt:
      active = false;
      break;
    case Command::Kind::Start: {
      active = false;
      // A fresh resampler from the file frame asked for, to the device's rate.
      if (!play.start(command.frame, output->rate(), command.follows)) break;
      dec_epoch = command.epoch;
      chunks_pushed = 0;
      end_pushed = false;
      fade_in_pending = command.fade_in;
      play_pending = command.is_play;
      active = true;
      break;
    }
    case Command::Kind::Device:
      output->choose(command.device);
      break;
    case Command::Kind::List:
      // The output's control thread answers: the engine thread never waits on a server.
      output->list_devices([answer = command.devices](std::vector<OutputDeviceInfo> list) {
        answer->set_value(std::move(list));
      });
      break;
    case Command::Kind::Default:
      // Likewise: the control thread asks the server.
      output->ask_default_device([answer = command.devices](std::string name) {
        answer->set_value({{std::move(name), std::string()}});
      });
      break;
    case Command::Kind::Quit:
      break;
  }
}

void Mp3Engine::Impl::log_format(int file_rate) {
  // Each conversion is logged once, the first time a file needs it.
  const int channels = play.decoder()->channels();
  const int64_t format = (int64_t{file_rate} * 4 + channels) * 1000000 + play.device_rate();
  if (format == logged_format) return;
  logged_format = format;
  char layout[80];
  if (channels <= 2) std::snprintf(layout, sizeof layout, "%s", channels == 1 ? "mono" : "stereo");
  else std::snprintf(layout, sizeof layout, "%d channels downmixed (centre and surrounds at -3 dB)", channels);
  if (file_rate == play.device_rate())
    std::fprintf(stderr, "mp3_kuravox: playing %d Hz %s as stereo float (%s)\n", file_rate, layout,
                 play.decoder()->library());
  else
    std::fprintf(stderr, "mp3_kuravox: playing %d Hz %s as %d Hz stereo float (%s, soxr)\n", file_rate, layout,
                 play.device_rate(), play.decoder()->library());
}

void Mp3Engine::Impl::fill_ring() {
  // Bounded work per pass so that a new command is taken within a few milliseconds.
  for (int produced = 0; produced < 16; ++produced) {
    if (!room_to_fill()) return;
    Chunk* chunk = renderer.ring.begin_write();
    if (!chunk) return;
    const PlayStream::Piece piece = play.read(chunk->data, Chunk::kFrames);
    chunk->epoch = dec_epoch;
    chunk->end = piece.frames == 0;
    chunk->starts_play = play_pending && chunks_pushed == 0;
    chunk->fade_in = fade_in_pending && chunks_pushed == 0 && !chunk->end;
    chunk->padded = piece.padded;
    chunk->overlap = piece.overlap;
    chunk->frames = piece.frames;
    chunk->file_frame = piece.file_frame;
    chunk->file_rate = piece.file_rate;
    chunk->device_rate = play.device_rate();
    if (piece.frames > 0) log_format(piece.file_rate);  // also a new rate midway
    renderer.ring.commit_write();
    ++chunks_pushed;
    if (chunk->end) {
      end_pushed = true;
      active = false;
      return;
    }
  }
}

// ---------------- the calls ----------------

Mp3Engine::Mp3Engine() : impl_(std::make_unique<Impl>()) {}
Mp3Engine::~Mp3Engine() { vbmp3_free(); }

int32_t Mp3Engine::vbmp3_init() {
  impl_->ensure_running();
  return 1;
}

int32_t Mp3Engine::vbmp3_free() {
  Impl& e = *impl_;
  e.state = Impl::State::Stopped;
  e.renderer.held.store(false);
  e.file_open = false;
  e.drop_length_walk();
  e.length_worker.stop();
  e.renderer.tail_epoch.store(~0u, std::memory_order_release);
  e.shut_down();
  return 1;
}

int16_t Mp3Engine::vbmp3_open(const char* path, Mp3Info& info) {
  Impl& e = *impl_;
  e.ensure_running();
  auto decoder = Decoder::open(path);
  // A play whose end has been told plays its last frames out when the automatic advance
  // opens the next track: that one, started in time, follows its last frame. Otherwise
  // whatever was open stops at once and is closed, whether or not the new file opens.
  if (e.follow_end && e.state == Impl::State::Playing && e.ended()) {
    e.after_tail = true;
    e.renderer.tail_epoch.store(e.ui_epoch, std::memory_order_release);
  } else if (!e.follow_end) {
    // Also the tail of an earlier advance still playing out: this open is heard at once.
    e.after_tail = false;
    e.renderer.tail_epoch.store(~0u, std::memory_order_release);
  }
  // The advance tries a slot's names in turn: the first that opens ends the announcement.
  if (decoder) e.follow_end = false;
  e.next_halt_epoch();
  e.wake_output();
  e.state = Impl::State::Stopped;
  e.renderer.held.store(false, std::memory_order_release);
  if (!decoder) {
    e.file_open = false;
    e.drop_length_walk();
    e.total_frames = 0;
    e.send(Command{Command::Kind::Unload, e.ui_epoch, 0, false, nullptr});
    return 0;
  }
  e.file_open = true;
  e.drop_length_walk();
  e.file_rate = decoder->rate();
  e.total_frames = decoder->length();
  e.total_exact = decoder->length_exact();
  std::memset(info.title, 0, sizeof info.title);
  std::memset(info.artist, 0, sizeof info.artist);
  info.sample_rate = decoder->rate();
  info.channels = decoder->channels();
  info.bit_rate = decoder->bitrate_kbps();
  info.total_sec = static_cast<int32_t>(e.total_frames / e.file_rate);
  // A header's length is held against the frames too: until the walk is done, a playing
  // file answers with the header's claim.
  if (auto probe = decoder->length_probe()) {
    e.total_exact = false;
    e.start_length_walk(std::move(probe));
  } else {
    e.total_exact = true;
  }
  e.send(Command{Command::Kind::Load, e.ui_epoch, 0, false, std::move(decoder)});
  return 1;
}

int32_t Mp3Engine::vbmp3_setFadeIn(int32_t flag) {
  impl_->fade_in_next = flag != 0;
  return 1;
}

int32_t Mp3Engine::vbmp3_play() {
  Impl& e = *impl_;
  if (!e.file_open) return 0;
  // A play that rises from silence is the operator's: it starts at once.
  if (e.fade_in_next) e.renderer.tail_epoch.store(~0u, std::memory_order_release);
  // The first play of a file opened after a told end follows that play's last frame: its
  // resampler continues the one before.
  const bool follows = e.after_tail && !e.fade_in_next;
  e.after_tail = false;
  e.follow_end = false;
  e.next_epoch();
  e.state = Impl::State::Playing;
  e.epoch_start_frame = 0;
  e.renderer.held.store(false, std::memory_order_release);
  Command start{Command::Kind::Start, e.ui_epoch, 0, e.fade_in_next, nullptr, true};
  start.follows = follows;
  e.send(std::move(start));
  e.wake_output();
  e.fade_in_next = false;
  return 1;
}

int32_t Mp3Engine::vbmp3_stop() {
  Impl& e = *impl_;
  e.after_tail = false;
  e.follow_end = false;
  if (e.state == Impl::State::Stopped) return 0;
  e.renderer.tail_epoch.store(~0u, std::memory_order_release);  // a stop is heard at once
  e.next_halt_epoch();
  e.state = Impl::State::Stopped;
  e.renderer.held.store(false, std::memory_order_release);
  e.send(Command{Command::Kind::Halt, e.ui_epoch, 0, false, nullptr});
  e.wake_output();
  return 1;
}

int32_t Mp3Engine::vbmp3_pause() {
  Impl& e = *impl_;
  if (e.state != Impl::State::Playing || e.ended()) return 0;
  e.state = Impl::State::Held;
  e.renderer.held.store(true, std::memory_order_release);
  return 1;
}

int32_t Mp3Engine::vbmp3_restart() {
  Impl& e = *impl_;
  if (e.state != Impl::State::Held) return 0;
  e.state = Impl::State::Playing;
  e.renderer.held.store(false, std::memory_order_release);
  e.wake_output();
  return 1;
}

int32_t Mp3Engine::vbmp3_getState(int32_t& position) {
  Impl& e = *impl_;
  position = 0;
  if (!e.file_open || e.state == Impl::State::Stopped || e.ended()) return 0;
  e.take_length(false);  // the position is clamped to the length
  position = static_cast<int32_t>(e.played_frames() / e.file_rate);
  return e.state == Impl::State::Held ? 2 : 1;
}

int32_t Mp3Engine::vbmp3_getVolume(int32_t& left, int32_t& right) {
  left = impl_->volume_left;
  right = impl_->volume_right;
  return 1;
}

int32_t Mp3Engine::vbmp3_setVolume(int32_t left, int32_t right) {
  Impl& e = *impl_;
  e.volume_left = std::clamp(left, 0, 100);
  e.volume_right = std::clamp(right, 0, 100);
  e.renderer.gain_left.store(static_cast<float>(e.volume_left) / 100.0f, std::memory_order_relaxed);
  e.renderer.gain_right.store(static_cast<float>(e.volume_right) / 100.0f, std::memory_order_relaxed);
  return 1;
}

int32_t Mp3Engine::vbmp3_getTotalSamples() {
  Impl& e = *impl_;
  if (!e.file_open) return 0;
  e.take_length(e.state == Impl::State::Stopped);
  return static_cast<int32_t>(std::min<int64_t>(e.total_frames, INT32_MAX));
}

int32_t Mp3Engine::vbmp3_getPlaySamples() {
  Impl& e = *impl_;
  if (!e.file_open || e.ended()) return 0;
  e.take_length(false);  // the position is clamped to the length
  return static_cast<int32_t>(std::min<int64_t>(e.played_frames(), INT32_MAX));
}

int32_t Mp3Engine::vbmp3_setPlaySamples(int32_t sample) {
  Impl& e = *impl_;
  if (!e.file_open || e.state == Impl::State::Stopped || e.ended()) return 0;
  const int64_t frame = std::clamp<int64_t>(sample, 0, vbmp3_getTotalSamples());
  e.next_epoch();
  e.epoch_start_frame = frame;
  e.send(Command{Command::Kind::Start, e.ui_epoch, frame, false, nullptr});
  e.wake_output();
  return 1;
}

int32_t Mp3Engine::vbmp3_getWinampTotalSec() {
  Impl& e = *impl_;
  if (!e.file_open) return 0;
  return static_cast<int32_t>(vbmp3_getTotalSamples() / e.file_rate);
}

std::vector<OutputDeviceInfo> Mp3Engine::output_devices() {
  // Not started (the command line's --list-devices): the list is read without an output.
  if (!impl_->running) return AudioOutput::devices_unopened();
  return impl_->ask(Command::Kind::List);
}

std::string Mp3Engine::default_output_device() {
  if (!impl_->running) return std::string();
  const std::vector<OutputDeviceInfo> answer = impl_->ask(Command::Kind::Default);
  return answer.empty() ? std::string() : answer.front().name;
}

void Mp3Engine::set_strict_device(bool strict) { impl_->strict = strict; }

int Mp3Engine::output_losses() const {
  const AudioOutput* out = impl_->output_view.load(std::memory_order_acquire);
  return out ? out->loss_count() : 0;
}

std::vector<OutputDeviceInfo> Mp3Engine::Impl::ask(Command::Kind kind) {
  Impl& e = *this;
  Command command{kind, e.ui_epoch, 0, false, nullptr};
  command.devices = std::make_shared<std::promise<std::vector<OutputDeviceInfo>>>();
  auto answer = command.devices->get_future();
  e.send(std::move(command));
  // The engine thread answers within milliseconds, unless a device is being opened.
  if (answer.wait_for(std::chrono::seconds(3)) != std::future_status::ready) return {};
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return {};  // the engine ended first
  }
}

std::string Mp3Engine::output_device() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->chosen_device;
}

void Mp3Engine::set_output_device(const std::string& name) {
  Impl& e = *impl_;
  {
    std::lock_guard lock(e.mutex);
    if (e.chosen_device == name) return;
    e.chosen_device = name;
  }
  if (!e.running) return;  // the engine thread opens it at the start
  Command command{Command::Kind::Device, e.ui_epoch, 0, false, nullptr};
  command.device = name;
  e.send(std::move(command));
}

void Mp3Engine::open_follows_end() { impl_->follow_end = true; }

void Mp3Engine::set_end_listener(std::function<void()> listener) {
  std::lock_guard lock(impl_->listener_mutex);
  // A listener starts the next track: it is told of an end while the last frames are queued.
  impl_->renderer.tell_early.store(static_cast<bool>(listener), std::memory_order_relaxed);
  impl_->end_listener = std::move(listener);
}

bool Mp3Engine::output_is_server() const {
  const AudioOutput* out = impl_->output_view.load(std::memory_order_acquire);
  return out && out->kind() == AudioOutput::Kind::Pulse;
}

int Mp3Engine::output_underruns() const {
  const AudioOutput* out = impl_->output_view.load(std::memory_order_acquire);
  return out ? out->underruns() : 0;
}

bool Mp3Engine::output_idle() const {
  const AudioOutput* out = impl_->output_view.load(std::memory_order_acquire);
  return out && out->idle();
}

int Mp3Engine::output_rate() const { return impl_->device_rate.load(std::memory_order_acquire); }

int Mp3Engine::output_reopens() const {
  return impl_->reopens.load(std::memory_order_relaxed);
}

int64_t Mp3Engine::last_played_frame() const {
  return Renderer::packed_frame(impl_->renderer.position.load(std::memory_order_acquire));
}

std::chrono::steady_clock::time_point Mp3Engine::first_frame_time() const {
  return std::chrono::steady_clock::time_point(
      std::chrono::nanoseconds(impl_->renderer.first_frame_ns.load(std::memory_order_acquire)));
}
