#pragma once
// Makes ready ahead, on a thread of its own, what the engine will need to open the files a
// show is about to play: the FFmpeg module (ffmpeg_module.h), whose load takes tens of
// milliseconds that must never fall on a GO. A file needs it when Decoder::needs_ffmpeg
// says so; the first one that does loads it and is opened once (libavcodec sets up its
// codec's tables at the first open), and nothing more is looked at afterwards.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FfmpegModule;

class DecoderWarmup {
 public:
  explicit DecoderWarmup(FfmpegModule& module);
  // Waits for the file being looked at (and a load under way), then ends the thread.
  ~DecoderWarmup();
  DecoderWarmup(const DecoderWarmup&) = delete;
  DecoderWarmup& operator=(const DecoderWarmup&) = delete;

  // Queues the files to be looked at; returns at once. Paths that name no file are passed
  // over. Nothing is queued once a load of the module has been tried. Any thread.
  void prepare(std::vector<std::string> paths);
  // Returns when every file queued so far has been looked at (and the module loaded, if
  // one of them needed it). For tests and benchmarks.
  void wait_idle();

 private:
  void run();

  FfmpegModule& module_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::vector<std::string> queue_;  // under mutex_
  bool busy_ = false;               // under mutex_: the thread is looking at a batch
  bool stop_ = false;               // under mutex_
  std::thread thread_;              // started at the first prepare() with files
};
