#pragma once
// The file access of the engine: the file-kind test and a buffered reader. This is the
// one place with POSIX calls; a Windows branch goes into file_reader.cpp beside them.

#include <cstddef>
#include <cstdint>
#include <memory>

// A read-only, buffered view of one regular file. Readers made by another() share the
// open file and read it with positioned reads, so each may live on its own thread.
class FileReader {
 public:
  // Any thread. A reader when path names a regular, non-empty, readable file; nullptr for
  // a folder, FIFO, device, socket, missing or unreadable file. Never blocks on the file
  // kind: the kind is tested before the file is opened, and it is opened non-blocking.
  static std::unique_ptr<FileReader> open(const char* path);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // A second reader of the same file, at its start.
  std::unique_ptr<FileReader> another() const;

  // Copies up to size bytes from the present position; the count read, 0 at the end,
  // -1 on a read error.
  long read(void* out, size_t size);
  // lseek's meaning (SEEK_SET, SEEK_CUR, SEEK_END); the new position or -1.
  int64_t seek(int64_t offset, int whence);
  int64_t size() const { return size_; }

  // A window of the file mapped read-only, for a scan that touches a few bytes of every
  // frame; windows keep the memory it needs small even for an hour-long file.
  class Mapping {
   public:
    Mapping(void* base, size_t mapped, const uint8_t* data, int64_t size)
        : base_(base), mapped_(mapped), data_(data), size_(size) {}
    ~Mapping();
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    // The bytes from the offset asked for.
    const uint8_t* data() const { return data_; }
    int64_t size() const { return size_; }

   private:
    void* base_;
    size_t mapped_;
    const uint8_t* data_;
    int64_t size_;
  };
  // Maps [offset, offset + length), clamped to the file; nullptr when that fails.
  std::unique_ptr<Mapping> map(int64_t offset, int64_t length) const;

 private:
  struct Handle;
  FileReader(std::shared_ptr<const Handle> handle, int64_t size);
  bool fill(int64_t at);

  std::shared_ptr<const Handle> handle_;
  int64_t size_ = 0;
  int64_t position_ = 0;
  // The buffer holds the bytes [buffer_start_, buffer_start_ + buffer_length_).
  std::unique_ptr<uint8_t[]> buffer_;
  long buffer_capacity_ = 0;
  int64_t buffer_start_ = 0;
  long buffer_length_ = 0;
};
