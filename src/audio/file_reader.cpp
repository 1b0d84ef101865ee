#include "audio/file_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
// Windows: GetFileAttributesW for the kind test, CreateFileW + ReadFile with an
// OVERLAPPED offset for the positioned reads. Not built yet.
#error "FileReader has no Windows branch yet"
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
// A fresh reader, or one moved elsewhere, reads a page at a time (an open looks at a few
// bytes here and there); each read that follows on from the last reads four times more,
// up to the full buffer (a stream played through).
constexpr long kBufferSize = 64 * 1024;
constexpr long kFirstFill = 4 * 1024;
}

struct FileReader::Handle {
  explicit Handle(int descriptor) : fd(descriptor) {}
  ~Handle() { ::close(fd); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Reads at an offset without moving any shared position; -1 on error.
  long read_at(void* out, size_t size, int64_t at) const {
    for (;;) {
      const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      return static_cast<long>(n);
    }
  }
  const int fd;
};

std::unique_ptr<FileReader> FileReader::open(const char* path) {
  if (path == nullptr || *path == '\0') return nullptr;
  struct stat info {};
  // A FIFO or a device would block or never end: refuse every kind but a regular file
  // before opening it, and open non-blocking in case it was swapped in between.
  if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return nullptr;
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto handle = std::make_shared<const Handle>(fd);
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return nullptr;
  return std::unique_ptr<FileReader>(new FileReader(std::move(handle), info.st_size));
}

FileReader::FileReader(std::shared_ptr<const Handle> handle, int64_t size)
    : handle_(std::move(handle)), size_(size) {}

FileReader::~FileReader() = default;

std::unique_ptr<FileReader> FileReader::another() const {
  return std::unique_ptr<FileReader>(new FileReader(handle_, size_));
}

bool FileReader::fill(int64_t at) {
  const bool follows = buffer_length_ > 0 && at == buffer_start_ + buffer_length_;
  const long want = follows ? std::min(kBufferSize, buffer_length_ * 4) : kFirstFill;
  if (want > buffer_capacity_) {
    buffer_.reset(new uint8_t[size_t(want)]);
    buffer_capacity_ = want;
  }
  const long n = handle_->read_at(buffer_.get(), size_t(want), at);
  if (n < 0) return false;
  buffer_start_ = at;
  buffer_length_ = n;
  return true;
}

long FileReader::read(void* out, size_t size) {
  auto* to = static_cast<uint8_t*>(out);
  long done = 0;
  while (size > 0 && position_ < size_) {
    const int64_t in_buffer = position_ - buffer_start_;
    if (in_buffer >= 0 && in_buffer < buffer_length_) {
      const size_t n = std::min<size_t>(size, static_cast<size_t>(buffer_length_ - in_buffer));
      std::memcpy(to + done, buffer_.get() + in_buffer, n);
      done += static_cast<long>(n);
      position_ += static_cast<int64_t>(n);
      size -= n;
    } else if (size >= static_cast<size_t>(kBufferSize)) {
      const long n = handle_->read_at(to + done, size, position_);
      if (n < 0) return done > 0 ? done : -1;
      if (n == 0) break;
      done += n;
      position_ += n;
      size -= static_cast<size_t>(n);
    } else {
      if (!fill(position_)) return done > 0 ? done : -1;
      if (buffer_length_ == 0) break;
    }
  }
  return done;
}

int64_t FileReader::seek(int64_t offset, int whence) {
  int64_t to = -1;
  if (whence == SEEK_SET) to = offset;
  else if (whence == SEEK_CUR) to = position_ + offset;
  else if (whence == SEEK_END) to = size_ + offset;
  if (to < 0) return -1;
  position_ = to;
  return to;
}

std::unique_ptr<FileReader::Mapping> FileReader::map(int64_t offset, int64_t length) const {
  if (offset < 0 || offset >= size_ || length <= 0) return nullptr;
  length = std::min(length, size_ - offset);
  static const int64_t page = ::sysconf(_SC_PAGESIZE);
  const int64_t aligned = offset / page * page;
  const size_t mapped = static_cast<size_t>(length + (offset - aligned));
  // Mapped, not read: the scan touches one cache line a frame and copies nothing.
  void* base = ::mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE, handle_->fd, aligned);
  if (base == MAP_FAILED) return nullptr;
  return std::make_unique<Mapping>(base, mapped, static_cast<const uint8_t*>(base) + (offset - aligned), length);
}

FileReader::Mapping::~Mapping() { ::munmap(base_, mapped_); }
