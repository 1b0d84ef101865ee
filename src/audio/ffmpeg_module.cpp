#include "audio/ffmpeg_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/decoder.h"
#include "audio/ffmpeg_module_abi.h"
#include "audio/file_reader.h"

namespace {

constexpr const char* kModuleFile = "kuravox_ffmpeg.so";

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

// Why path may not be loaded, or "": a regular file and a folder that nobody but their
// owner may write, owned by root or by this user.
std::string untrusted(const std::string& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return path + ": " + std::strerror(errno);
  if (!S_ISREG(file.st_mode)) return path + " is not a file";
  if (file.st_uid != 0 && file.st_uid != ::geteuid()) return path + " belongs to another user";
  if (file.st_mode & S_IWOTH) return path + " may be written by anyone";
  struct stat folder {};
  if (::stat(folder_of(path).c_str(), &folder) != 0 || (folder.st_mode & S_IWOTH))
    return folder_of(path) + " may be written by anyone";
  return {};
}

}  // namespace

FfmpegModule::FfmpegModule(std::string path, TerminalLine terminal)
    : path_(std::move(path)), terminal_(std::move(terminal)) {}

FfmpegModule& FfmpegModule::program() {
  // Lives as long as the process (audio threads may open files until its very end).
  static FfmpegModule* const module = new FfmpegModule(module_path(), [](const std::string& line) {
    std::fprintf(stderr, "mp3_kuravox: %s\n", line.c_str());
  });
  return *module;
}

std::string FfmpegModule::module_path() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  const std::string program(exe, size_t(n));
#ifdef KURAVOX_BUILD_DIR
  // A program of the build tree (a test, a benchmark, the program before it is installed)
  // takes the build tree's module; the build tree is its builder's.
  if (char* build = ::realpath(KURAVOX_BUILD_DIR, nullptr)) {
    const std::string tree = std::string(build) + "/";
    std::free(build);
    if (program.compare(0, tree.size(), tree) == 0) return KURAVOX_BUILD_MODULE;
  }
#endif
  std::string folder = folder_of(program);
  std::string relative = KURAVOX_MODULE_DIR;
  // The executable's path is the kernel's, without links: ".." is its parent folder.
  while (relative.compare(0, 3, "../") == 0) {
    folder = folder_of(folder);
    relative.erase(0, 3);
  }
  return folder + "/" + relative + "/" + kModuleFile;
}

std::string FfmpegModule::load_now() {
  if (path_.empty()) return "the program's own path is unknown";
  if (std::string why = untrusted(path_); !why.empty()) return why;
  void* handle = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = ::dlerror();
    return error ? error : path_ + " cannot be loaded";
  }
  const auto entry = reinterpret_cast<FfmpegModuleEntry>(::dlsym(handle, kFfmpegModuleEntry));
  const KuravoxFfmpegModule* table = entry ? entry() : nullptr;
  if (!table) {
    ::dlclose(handle);
    return path_ + " is not this program's FFmpeg module";
  }
  if (table->abi != kFfmpegModuleAbi || !table->version || std::strcmp(table->version, KURAVOX_VERSION) != 0 ||
      !table->open) {
    ::dlclose(handle);
    return path_ + " is of another build of the program";
  }
  table_ = table;  // the handle stays open for the life of the process
  return {};
}

bool FfmpegModule::load() {
  std::unique_lock lock(mutex_);
  settled_.wait(lock, [this] { return state_ != State::Loading; });
  if (state_ != State::Idle) return state_ == State::Loaded;
  state_ = State::Loading;
  lock.unlock();
  const std::string why = load_now();
  lock.lock();
  state_ = why.empty() ? State::Loaded : State::Failed;
  lock.unlock();
  settled_.notify_all();
  if (!why.empty() && terminal_)
    terminal_("M4A, AAC, ALAC, Opus and Matroska files cannot be opened: the FFmpeg module is not loaded (" + why +
              ")");
  return why.empty();
}

bool FfmpegModule::tried() const {
  std::lock_guard lock(mutex_);
  return state_ == State::Loaded || state_ == State::Failed;
}

std::unique_ptr<Decoder> FfmpegModule::open(std::unique_ptr<FileReader> reader, bool sure) {
  if (!reader || !load()) return nullptr;
  return std::unique_ptr<Decoder>(table_->open(reader.release(), sure ? 1 : 0));
}
