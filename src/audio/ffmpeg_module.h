#pragma once
// The FFmpeg decoder (M4A, AAC, ALAC, Opus, Matroska) lives in a module of its own,
// kuravox_ffmpeg.so, loaded with dlopen the first time a file needs it: libavformat and
// libavcodec bring some ninety libraries (video codecs, TLS) that a show of MP3, WAV and
// FLAC files never uses, and that doubled the program's resident memory.
//
// The module is looked for in one fixed place, never in the current folder or in a path
// from the environment: beside a program in the build tree, the build tree's module; any
// other program, the installed layout, <executable's folder>/KURAVOX_MODULE_DIR (with the
// usual prefix, /usr/bin/mp3_kuravox -> /usr/lib/mp3_kuravox/kuravox_ffmpeg.so). A file
// that others than its owner (root or this user) may write is refused. A module that is
// missing, broken or of another build is told in one terminal line; FFmpeg's files then
// fail to open as any unreadable file does, and everything else plays.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class Decoder;
class FileReader;
struct KuravoxFfmpegModule;

class FfmpegModule {
 public:
  using TerminalLine = std::function<void(const std::string&)>;

  // The module at path (not loaded yet); terminal gets the one line of a failed load.
  explicit FfmpegModule(std::string path, TerminalLine terminal = nullptr);
  // Never unloaded: libavcodec's threads and tables stay for the life of the process.
  ~FfmpegModule() = default;
  FfmpegModule(const FfmpegModule&) = delete;
  FfmpegModule& operator=(const FfmpegModule&) = delete;

  // The program's own module, at module_path(), with its line on stderr. Any thread.
  static FfmpegModule& program();
  // Where program() looks: the build tree's module for a program in the build tree, else
  // the installed layout beside the executable.
  static std::string module_path();

  // Loads the module if no load has been tried; true when it is loaded. Any thread: a
  // second caller waits for the load the first one began.
  bool load();
  // True once a load has been tried, whether or not it succeeded.
  bool tried() const;

  // ffmpeg_decoder::open through the module, loading it first when needed: a decoder, or
  // nullptr when FFmpeg refuses the file or the module cannot be loaded. Any thread.
  std::unique_ptr<Decoder> open(std::unique_ptr<FileReader> reader, bool sure);

 private:
  enum class State { Idle, Loading, Loaded, Failed };
  // The reason the module at path_ is not usable, or "" with table_ set.
  std::string load_now();

  const std::string path_;
  const TerminalLine terminal_;
  mutable std::mutex mutex_;
  std::condition_variable settled_;
  State state_ = State::Idle;                  // under mutex_
  const KuravoxFfmpegModule* table_ = nullptr;  // written once, before state_ turns Loaded
};
