/*
 * Callers add paths to a queue, which one worker thread swaps out whole and checks with the mutex
 * released, so prepare() does not wait for file reads. wake_ tells the worker of new paths or the
 * stop; idle_ tells wait_idle() that a batch is done. A tried load ends the work.
 */
#include "audio/decoder_warmup.h"

#include <pthread.h>

#include "audio/decoder.h"
#include "audio/ffmpeg_module.h"
#include "audio/file_reader.h"

DecoderWarmup::DecoderWarmup(FfmpegModule& module) : module_(module) {}

DecoderWarmup::~DecoderWarmup() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DecoderWarmup::prepare(std::vector<std::string> paths) {
  if (paths.empty() || module_.tried()) return;
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    queue_.insert(queue_.end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
    // Under the lock, so that two callers at once cannot both start a thread.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

void DecoderWarmup::wait_idle() {
  std::unique_lock lock(mutex_);
  // The swap in run() empties the queue before its files are looked at, hence busy_ as well.
  idle_.wait(lock, [this] { return (queue_.empty() && !busy_) || stop_; });
}

void DecoderWarmup::run() {
  pthread_setname_np(pthread_self(), "kv-warmup");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) break;
    std::vector<std::string> batch;
    batch.swap(queue_);
    busy_ = true;
    lock.unlock();
    for (const std::string& path : batch) {
      if (module_.tried()) break;
      {
        std::lock_guard check(mutex_);
        if (stop_) break;
      }
      if (Decoder::needs_ffmpeg(path.c_str())) {
        // Opened once too: libavcodec sets up its codec's tables at the first open, which
        // is then not the GO's either.
        if (module_.load()) module_.open(FileReader::open(path.c_str()), false);
        break;
      }
    }
    lock.lock();
    busy_ = false;
    // Drops paths queued during the load, which have nothing left to make ready.
    if (module_.tried()) queue_.clear();
    idle_.notify_all();
  }
  busy_ = false;
  queue_.clear();
  idle_.notify_all();
}
