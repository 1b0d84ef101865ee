#include "audio/mp3_decoder.h"

#include <mpg123.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "audio/file_reader.h"

struct Mp3Decoder::Handle {
  struct Deleter {
    void operator()(mpg123_handle* mh) const {
      mpg123_close(mh);
      mpg123_delete(mh);
    }
  };
  std::unique_ptr<mpg123_handle, Deleter> mh;
};

namespace {

// libmpg123 reads through these, on the FileReader given as the I/O handle.
mpg123_ssize_t read_cb(void* io, void* out, size_t size) { return static_cast<FileReader*>(io)->read(out, size); }
off_t seek_cb(void* io, off_t offset, int whence) {
  return static_cast<off_t>(static_cast<FileReader*>(io)->seek(offset, whence));
}

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
}

// Whether the first frame after any ID3v2 tag is a Xing/Info/VBRI header frame: then the
// stream's frame count is known without a scan.
bool has_info_frame(FileReader& reader) {
  uint8_t head[10];
  int64_t at = 0;
  reader.seek(0, SEEK_SET);
  if (reader.read(head, sizeof head) == 10 && std::memcmp(head, "ID3", 3) == 0) {
    at = 10 + ((int64_t{head[6]} & 0x7F) << 21 | (int64_t{head[7]} & 0x7F) << 14 |
               (int64_t{head[8]} & 0x7F) << 7 | (int64_t{head[9]} & 0x7F));
    if (head[5] & 0x10) at += 10;  // footer
  }
  uint8_t block[4096];
  reader.seek(at, SEEK_SET);
  const long n = reader.read(block, sizeof block);
  reader.seek(0, SEEK_SET);
  for (long i = 0; i + 4 <= n; ++i) {
    if (block[i] != 0xFF || (block[i + 1] & 0xE0) != 0xE0) continue;
    // The header frame holds its tag within the first 40 bytes after side information.
    const long end = std::min(n - 4, i + 200);
    for (long j = i + 4; j < end; ++j) {
      if (std::memcmp(block + j, "Xing", 4) == 0 || std::memcmp(block + j, "Info", 4) == 0)
        return (block[j + 7] & 0x01) != 0;  // the frame-count field is present
      if (std::memcmp(block + j, "VBRI", 4) == 0) return true;
    }
    return false;
  }
  return false;
}

}  // namespace

Mp3Decoder::~Mp3Decoder() = default;

std::unique_ptr<Mp3Decoder> Mp3Decoder::open(const char* path) {
  auto reader = FileReader::open(path);
  if (!reader) return nullptr;
  return open_reader(std::move(reader));
}

std::unique_ptr<Mp3Decoder> Mp3Decoder::another() const {
  auto copy = open_reader(reader_->another());
  return copy;
}

std::unique_ptr<Mp3Decoder> Mp3Decoder::open_reader(std::unique_ptr<FileReader> reader) {
  init_library();
  const bool info_frame = has_info_frame(*reader);
  int error = MPG123_OK;
  Handle handle{std::unique_ptr<mpg123_handle, Handle::Deleter>(mpg123_new(nullptr, &error))};
  mpg123_handle* mh = handle.mh.get();
  if (!mh) return nullptr;
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_SKIP_ID3V2, 0.0);
  // A growing index: every frame stays findable, so later seeks are direct.
  mpg123_param(mh, MPG123_INDEX_SIZE, -1000, 0.0);
  // Enough frames before a seek target to refill the bit reservoir of small VBR frames
  // (511 bytes back over frames of 96 bytes or more); fewer leave silence after a seek.
  mpg123_param(mh, MPG123_PREFRAMES, 10, 0.0);
  mpg123_format_none(mh);
  const long* rates = nullptr;
  size_t rate_count = 0;
  mpg123_rates(&rates, &rate_count);
  for (size_t i = 0; i < rate_count; ++i) mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  if (mpg123_replace_reader_handle(mh, read_cb, seek_cb, nullptr) != MPG123_OK) return nullptr;
  if (mpg123_open_handle(mh, reader.get()) != MPG123_OK) return nullptr;

  // Playable means: a frame decodes.
  bool decoded = false;
  for (int attempt = 0; attempt < 4 && !decoded; ++attempt) {
    off_t frame_number = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    const int result = mpg123_decode_frame(mh, &frame_number, &audio, &bytes);
    if (result == MPG123_OK && bytes > 0) decoded = true;
    else if (result != MPG123_NEW_FORMAT && result != MPG123_OK) break;
  }
  if (!decoded) return nullptr;
  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels < 1 ||
      channels > 2 || encoding != MPG123_ENC_FLOAT_32)
    return nullptr;
  mpg123_frameinfo frame{};
  mpg123_info(mh, &frame);
  if (mpg123_seek(mh, 0, SEEK_SET) < 0) return nullptr;
  const off_t length = mpg123_length(mh);
  if (length <= 0) return nullptr;

  std::unique_ptr<Mp3Decoder> decoder(new Mp3Decoder);
  decoder->reader_ = std::move(reader);
  decoder->handle_ = std::make_unique<Handle>(std::move(handle));
  decoder->rate_ = static_cast<int>(rate);
  decoder->channels_ = channels;
  decoder->bitrate_kbps_ = frame.bitrate;
  decoder->length_ = length;
  decoder->exact_ = info_frame;
  return decoder;
}

int64_t Mp3Decoder::scan() {
  mpg123_handle* mh = handle_->mh.get();
  if (!exact_ && mpg123_scan(mh) == MPG123_OK) {
    const off_t length = mpg123_length(mh);
    if (length > 0) length_ = length;
    exact_ = true;
  }
  return length_;
}

bool Mp3Decoder::seek(int64_t frame) {
  if (frame < 0) frame = 0;
  return mpg123_seek(handle_->mh.get(), static_cast<off_t>(frame), SEEK_SET) >= 0;
}

long Mp3Decoder::read(float* out, long frames) {
  mpg123_handle* mh = handle_->mh.get();
  const size_t want = static_cast<size_t>(frames) * channels_ * sizeof(float);
  for (int attempt = 0; attempt < 4; ++attempt) {
    size_t done = 0;
    const int result = mpg123_read(mh, out, want, &done);
    if (done > 0) return static_cast<long>(done / (channels_ * sizeof(float)));
    // A new format mid-stream keeps our float output; anything else ends the stream.
    if (result != MPG123_NEW_FORMAT && result != MPG123_OK) return 0;
  }
  return 0;
}
