#include "audio/mp3_decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "audio/file_reader.h"

namespace {

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
}

// The fields of a 4-byte MPEG audio frame header that a walk over the frames needs.
struct FrameHeader {
  int version = 0;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  int layer = 0;    // 1, 2 or 3
  int rate = 0;
  int bytes = 0;    // the whole frame
  int samples = 0;  // PCM frames it decodes to
};

bool parse_header(const uint8_t* h, FrameHeader& out) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
  const int version = (h[1] >> 3) & 3;
  const int layer = 4 - ((h[1] >> 1) & 3);
  const int bitrate_index = h[2] >> 4;
  const int rate_index = (h[2] >> 2) & 3;
  const int padding = (h[2] >> 1) & 1;
  // Free format (0) has no length in its header: leave those to libmpg123.
  if (version == 1 || layer == 4 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return false;
  static const int kBitrates[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static const int kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  const bool mpeg1 = version == 3;
  const int bitrate = kBitrates[mpeg1 ? 0 : 1][layer - 1][bitrate_index] * 1000;
  const int rate = kRates[version][rate_index];
  out.version = version;
  out.layer = layer;
  out.rate = rate;
  if (layer == 1) {
    out.bytes = (12 * bitrate / rate + padding) * 4;
    out.samples = 384;
  } else if (layer == 2 || mpeg1) {
    out.bytes = 144 * bitrate / rate + padding;
    out.samples = 1152;
  } else {
    out.bytes = 72 * bitrate / rate + padding;
    out.samples = 576;
  }
  return out.bytes >= 4;
}

// What the first frame after any ID3v2 tag says of the stream's length.
struct StreamStart {
  int64_t first_frame = -1;  // offset of the first frame header, -1 when none follows the tag
  bool info_frame = false;   // a Xing/Info/VBRI header frame
  bool info_count = false;   // ...that carries the frame count
  int64_t info_bytes = -1;   // the stream's bytes, as a Xing header says them
  Mp3Decoder::LengthProbe::Claim claim;
};

uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

StreamStart read_start(FileReader& reader) {
  StreamStart start;
  uint8_t head[10];
  int64_t at = 0;
  reader.seek(0, SEEK_SET);
  if (reader.read(head, sizeof head) == 10 && std::memcmp(head, "ID3", 3) == 0) {
    at = 10 + ((int64_t{head[6]} & 0x7F) << 21 | (int64_t{head[7]} & 0x7F) << 14 |
               (int64_t{head[8]} & 0x7F) << 7 | (int64_t{head[9]} & 0x7F));
    if (head[5] & 0x10) at += 10;  // footer
  }
  uint8_t block[512];
  reader.seek(at, SEEK_SET);
  const long n = reader.read(block, sizeof block);
  reader.seek(0, SEEK_SET);
  FrameHeader header;
  if (n < 4 || !parse_header(block, header)) return start;
  start.first_frame = at;
  // The header frame holds its tag right after the side information.
  const long end = std::min<long>(n - 8, std::min(header.bytes, 200));
  for (long j = 4; j < end; ++j) {
    if (std::memcmp(block + j, "Xing", 4) == 0 || std::memcmp(block + j, "Info", 4) == 0) {
      start.info_frame = true;
      const uint8_t flags = block[j + 7];
      start.info_count = (flags & 0x01) != 0;
      long k = j + 8;
      if (flags & 0x01) {
        if (k + 4 > n) break;
        start.claim.frames = be32(block + k);
        k += 4;
      }
      if (flags & 0x02) {
        if (k + 4 > n) break;
        start.info_bytes = be32(block + k);
        k += 4;
      }
      if (flags & 0x04) k += 100;  // the seek table
      if (flags & 0x08) k += 4;    // the quality
      if (!start.info_count) break;
      start.claim.audio_start = at + header.bytes;
      start.claim.samples_per_frame = header.samples;
      // A LAME tag: the encoder's delay and padding, 12 bits each, 21 bytes in. libmpg123
      // trims them, and its own decoder delay of 529 frames.
      if (k + 24 <= n && std::memcmp(block + k, "LAME", 4) == 0) {
        const int delay = block[k + 21] << 4 | block[k + 22] >> 4;
        const int padding = (block[k + 22] & 0x0F) << 8 | block[k + 23];
        start.claim.begin_trim = delay + 529;
        start.claim.end_trim = padding - 529;
      }
      break;
    }
    if (std::memcmp(block + j, "VBRI", 4) == 0) {
      start.info_frame = start.info_count = true;
      break;
    }
  }
  return start;
}

constexpr int64_t kCancelled = -2;

// Whether the file ends in a 128-byte ID3v1 tag. Read, not mapped: a mapping's unmapping
// flushes the TLB of every thread of the process.
bool ends_in_id3v1(const FileReader& file) {
  const int64_t size = file.size();
  if (size < 128) return false;
  uint8_t tag[3];
  const auto reader = file.another();
  return reader->seek(size - 128, SEEK_SET) == size - 128 && reader->read(tag, 3) == 3 && std::memcmp(tag, "TAG", 3) == 0;
}

// The PCM frames of a clean stream (frames back to back from the first, up to the end or
// an ID3v1 tag), from the frame headers alone; -1 when the stream is not that clean,
// kCancelled when cancel turned true on the way.
// With cut_end, a last frame cut short ends the walk (libmpg123 plays the frames before it).
int64_t walk_frames(const FileReader& reader, int64_t first_frame, const std::atomic<bool>* cancel = nullptr,
                    bool cut_end = false) {
  constexpr int64_t kWindow = 4 << 20;  // a whole four-minute track in one mapping
  const int64_t end = reader.size() - (ends_in_id3v1(reader) ? 128 : 0);
  // A page of the mapping is mapped in at its first touch, some pages around it with it;
  // a prefetch of a page not yet mapped does nothing. So the walk reads a byte of every
  // 64 KiB somewhat ahead of itself, which maps those pages, and prefetches there.
  constexpr int64_t kTouchStep = 64 << 10, kTouchAhead = 128 << 10;
  std::unique_ptr<FileReader::Mapping> window;
  int64_t window_start = 0;
  int64_t touched = 0;  // in the window, the pages before this are mapped
  FrameHeader first;
  int64_t samples = 0;
  int64_t at = first_frame;
  for (uint32_t count = 0; at < end; ++count) {
    if (cancel && (count & 1023) == 0 && cancel->load(std::memory_order_relaxed)) return kCancelled;
    if (at + 4 > end) return cut_end ? samples : -1;
    if (!window || at + 4 > window_start + window->size()) {
      window.reset();
      window = reader.map(at, kWindow);
      window_start = at;
      touched = 0;
      if (!window || window->size() < 4) return -1;
    }
    for (const int64_t ahead = std::min(window->size(), at - window_start + kTouchAhead); touched < ahead;
         touched += kTouchStep)
      (void)*static_cast<const volatile uint8_t*>(window->data() + touched);
    FrameHeader header;
    const uint8_t* here = window->data() + (at - window_start);
    if (!parse_header(here, header)) return -1;
    // Each header says where the next one is, a chain of cache misses; frames of a
    // stream are near one size, so fetch the memory some frames ahead early: far enough
    // that a miss to memory is hidden, for the many files that are not in the CPU's cache.
    const int64_t ahead = int64_t{header.bytes} * 40;
    if (at - window_start + ahead < window->size()) __builtin_prefetch(here + ahead);
    if (samples == 0) first = header;
    if (header.version != first.version || header.layer != first.layer || header.rate != first.rate) return -1;
    if (at + header.bytes > end) {
      if (!cut_end) return -1;  // a cut last frame: let libmpg123 judge
      // libmpg123 plays a frame cut short before a tag, with the tag's bytes as its end.
      if (at + header.bytes <= reader.size()) samples += header.samples;
      return samples;
    }
    samples += header.samples;
    at += header.bytes;
  }
  return samples;
}

// The MPEG stream as libmpg123 reads it: the file with its damaged stretches cut out.
// Where the chain of frame headers breaks, the bytes up to the next frame that two more
// of its kind follow are left out, so that libmpg123 meets only whole frames of the
// stream: false frames in the damage (Layer I or II, another rate) would otherwise
// decode, and its seek, which counts every frame as one of the stream's size, would land
// apart from its decode. Frames are checked as libmpg123 reads on, a little ahead, so
// that every cut is known before the frames beside it are decoded. Before the first
// frame, and from where no frame follows any more, the file passes as it is.
class CleanStream {
 public:
  CleanStream(FileReader& reader, int64_t first_frame, bool info_frame);
  long read(void* out, size_t size);
  int64_t seek(int64_t offset, int whence);
  // Where a cut was made, in decoded samples of the audio frames (the header frame not
  // counted, no trims), in order. The frame before the cut holds damage; so do the frames
  // after it whose bit reservoir (Layer III main data) begins before the cut.
  struct Cut {
    int64_t broken_from;  // the start of the frame the damage broke
    int64_t broken_to;    // the end of the last frame whose data reaches into it
  };
  const std::vector<Cut>& cuts() const { return cuts_; }

 private:
  struct Piece {
    int64_t clean;  // from this offset of the clean stream on...
    int64_t file;   // ...the bytes come from this offset of the file
  };
  bool header_at(int64_t at, FrameHeader& out) const;
  // A Layer III frame's main data: its bytes in this frame and how far back it begins.
  struct Reservoir {
    int64_t bytes = 0;
    int back = 0;
  };
  Reservoir reservoir(int64_t at, const FrameHeader& h) const;
  // Whether an ID3 tag starts at at.
  bool tag_at(int64_t at) const;
  // Whether more whole frames of h's kind follow the one at at (or the stream ends).
  bool chain(int64_t at, const FrameHeader& h, int more) const;
  // Checks the next frame at the frontier; false when the rest passes unchecked.
  bool extend();
  int64_t clean_size() const;

  FileReader& reader_;
  // The frame checks read ahead on a reader of their own, so that neither buffer thrashes.
  std::unique_ptr<FileReader> check_;
  int64_t size_ = 0;
  int64_t end_ = 0;  // the end of the frames: an ID3v1 tag excluded
  std::vector<Piece> pieces_;
  std::vector<Cut> cuts_;
  int64_t frontier_clean_ = 0;  // checked up to here
  int64_t frontier_file_ = 0;
  bool open_end_ = false;  // past the frontier the file passes as it is
  FrameHeader kind_;
  bool have_kind_ = false;
  bool skip_count_ = false;  // the next frame accepted is the header frame
  int64_t samples_ = 0;      // of the audio frames accepted
  int64_t last_samples_ = 0; // ...of the last of them
  // The Layer III main data of the frames accepted, in bytes: where the one after the
  // last cut starts, and whether frames after it still reach back before it.
  int64_t main_data_ = 0;
  int64_t cut_main_data_ = -1;
  int64_t position_ = 0;     // of the clean stream
  int64_t tail_ = -1;        // after a seek from the end: the file offset read from
};

}  // namespace

struct Mp3Decoder::Handle {
  std::unique_ptr<CleanStream> stream;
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
mpg123_ssize_t read_cb(void* io, void* out, size_t size) { return static_cast<CleanStream*>(io)->read(out, size); }
off_t seek_cb(void* io, off_t offset, int whence) {
  return static_cast<off_t>(static_cast<CleanStream*>(io)->seek(offset, whence));
}

}  // namespace

// How far ahead of libmpg123's reads the frames are checked: more than the frame that
// is decoded before the next is read, so that a cut is known a frame early.
constexpr int64_t kCheckAhead = 16 * 1024;
// The samples of one Layer III granule: what a broken frame's last one overlaps into.
constexpr int64_t kGranule = 576;

CleanStream::CleanStream(FileReader& reader, int64_t first_frame, bool info_frame) : reader_(reader) {
  size_ = reader.size();
  end_ = size_;
  pieces_.push_back({0, 0});
  if (first_frame < 0 || size_ <= 0) {
    open_end_ = true;  // no frame our walk knows (free format, or none at the start)
    return;
  }
  // Read, not mapped: a file rewritten while it plays must not fault.
  check_ = reader.another();
  uint8_t tag[3];
  if (size_ >= 128 && check_->seek(size_ - 128, SEEK_SET) == size_ - 128 && check_->read(tag, 3) == 3 &&
      std::memcmp(tag, "TAG", 3) == 0)
    end_ -= 128;
  frontier_clean_ = frontier_file_ = first_frame;
  skip_count_ = info_frame;
}

bool CleanStream::header_at(int64_t at, FrameHeader& out) const {
  uint8_t h[4];
  return at >= 0 && at + 4 <= end_ && check_->seek(at, SEEK_SET) == at && check_->read(h, 4) == 4 &&
         parse_header(h, out);
}

bool CleanStream::tag_at(int64_t at) const {
  uint8_t b[3];
  return check_->seek(at, SEEK_SET) == at && check_->read(b, 3) == 3 &&
         (std::memcmp(b, "ID3", 3) == 0 || std::memcmp(b, "TAG", 3) == 0);
}

CleanStream::Reservoir CleanStream::reservoir(int64_t at, const FrameHeader& h) const {
  Reservoir r;
  uint8_t b[8];
  if (h.layer != 3 || check_->seek(at, SEEK_SET) != at || check_->read(b, sizeof b) != long(sizeof b)) return r;
  const bool crc = (b[1] & 1) == 0;
  const bool mono = (b[3] >> 6) == 3;
  const bool mpeg1 = h.version == 3;
  const int side = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  const uint8_t* si = b + 4 + (crc ? 2 : 0);
  r.back = mpeg1 ? (si[0] << 1 | si[1] >> 7) : si[0];
  r.bytes = std::max(0, h.bytes - 4 - (crc ? 2 : 0) - side);
  return r;
}

bool CleanStream::chain(int64_t at, const FrameHeader& h, int more) const {
  const auto same = [&](const FrameHeader& other) {
    return other.version == h.version && other.layer == h.layer && other.rate == h.rate;
  };
  int64_t next = at + h.bytes;
  for (int i = 0; i < more; ++i) {
    if (next == end_) return true;
    FrameHeader following;
    if (!header_at(next, following) || !same(following)) return false;
    next += following.bytes;
  }
  return next <= end_;
}

bool CleanStream::extend() {
  if (open_end_) return false;
  const int64_t at = frontier_file_;
  FrameHeader h;
  const auto same_kind = [&] {
    return have_kind_ && h.version == kind_.version && h.layer == kind_.layer && h.rate == kind_.rate;
  };
  // The next frame where the last one ends: of the stream's kind, or the start of another
  // stream joined on (a new rate) that three more of its frames confirm.
  if (header_at(at, h) && at + h.bytes <= end_ && (!have_kind_ || same_kind() || chain(at, h, 3))) {
    kind_ = h;
    have_kind_ = true;
    if (skip_count_) {
      skip_count_ = false;
    } else {
      const Reservoir r = reservoir(at, h);
      if (cut_main_data_ >= 0) {
        if (main_data_ - r.back < cut_main_data_) cuts_.back().broken_to = samples_ + h.samples;
        else cut_main_data_ = -1;  // this frame and all after are whole
      }
      main_data_ += r.bytes;
      samples_ += h.samples;
      last_samples_ = h.samples;
    }
    frontier_clean_ += h.bytes;
    frontier_file_ += h.bytes;
    return true;
  }
  if (at < end_ && !(header_at(at, h) && at + h.bytes > end_)) {
    // Damage: on to the first frame that two more of the stream's kind follow (three of
    // any other kind), within the resync limit.
    const int64_t limit = std::min(end_, at + Mp3Decoder::kResyncLimit);
    std::vector<uint8_t> block(size_t(std::min<int64_t>(limit - at, 64 * 1024)));
    for (int64_t from = at + 1; from + 4 <= limit;) {
      const int64_t length = std::min<int64_t>(int64_t(block.size()), limit - from);
      if (check_->seek(from, SEEK_SET) != from || check_->read(block.data(), size_t(length)) != length) break;
      for (int64_t i = 0; i < length; ++i) {
        if (block[size_t(i)] != 0xFF) continue;
        const int64_t p = from + i;
        if (!header_at(p, h) || !chain(p, h, same_kind() ? 2 : 3)) continue;
        pieces_.push_back({frontier_clean_, p});
        // A tag between joined files is left out as well, but it is no damage: the frames
        // on both sides are whole.
        if (!tag_at(at)) {
          cuts_.push_back({samples_ - last_samples_, samples_});
          cut_main_data_ = main_data_;
        }
        frontier_file_ = p;
        return true;
      }
      from += length - 3;  // a header may straddle two blocks
    }
  }
  // The end, a last frame cut short, or damage with no frame after it: libmpg123 judges
  // the rest as it is.
  open_end_ = true;
  return false;
}

int64_t CleanStream::clean_size() const {
  const Piece& last = pieces_.back();
  return last.clean + (size_ - last.file);
}

long CleanStream::read(void* out, size_t size) {
  if (tail_ >= 0) {
    // What libmpg123 reads after a seek from the end (a tag) comes from the file's end.
    reader_.seek(tail_, SEEK_SET);
    const long n = reader_.read(out, size);
    if (n > 0) tail_ += n;
    return n;
  }
  auto* to = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < size) {
    while (!open_end_ && position_ + kCheckAhead >= frontier_clean_ && extend()) {
    }
    auto piece = std::upper_bound(pieces_.begin(), pieces_.end(), position_,
                                  [](int64_t at, const Piece& p) { return at < p.clean; }) - 1;
    const int64_t file_at = piece->file + (position_ - piece->clean);
    int64_t limit = size_ - file_at;
    if (piece + 1 != pieces_.end()) limit = std::min(limit, (piece + 1)->clean - position_);
    else if (!open_end_) limit = std::min(limit, frontier_clean_ - position_);
    const int64_t n = std::min<int64_t>(limit, int64_t(size - done));
    if (n <= 0) break;
    if (reader_.seek(file_at, SEEK_SET) != file_at) break;
    const long got = reader_.read(to + done, size_t(n));
    if (got < 0) return done > 0 ? long(done) : -1;
    done += size_t(got);
    position_ += got;
    if (got < n) break;
  }
  return long(done);
}

int64_t CleanStream::seek(int64_t offset, int whence) {
  int64_t to = 0;
  if (whence == SEEK_END) {
    // Only to peek at the end's tags: read from the file's own end, and say where that
    // stands in the clean stream as it is known so far.
    const int64_t file_at = size_ + offset;
    if (file_at < 0 || file_at > size_) return -1;
    tail_ = file_at;
    return clean_size() - (size_ - file_at);
  }
  if (whence == SEEK_CUR) {
    if (tail_ >= 0) {
      const int64_t file_at = tail_ + offset;
      if (file_at < 0 || file_at > size_) return -1;
      tail_ = file_at;
      return clean_size() - (size_ - file_at);
    }
    to = position_ + offset;
  } else {
    to = offset;
  }
  if (to < 0) return -1;
  tail_ = -1;
  position_ = to;
  return position_;
}

Mp3Decoder::~Mp3Decoder() = default;

std::unique_ptr<Mp3Decoder> Mp3Decoder::open(const char* path) {
  auto reader = FileReader::open(path);
  if (!reader) return nullptr;
  return open(std::move(reader));
}

std::unique_ptr<Decoder::LengthProbe> Mp3Decoder::length_probe() const {
  if (exact_ && claim_.audio_start < 0) return nullptr;  // VBRI, or a length already scanned
  std::unique_ptr<LengthProbe> probe(new LengthProbe);
  probe->reader_ = reader_->another();
  probe->first_frame_ = first_frame_;
  probe->estimate_ = length_;
  probe->claim_ = claim_;
  return probe;
}

Mp3Decoder::LengthProbe::~LengthProbe() = default;

int64_t Mp3Decoder::LengthProbe::from_frames(int64_t frames) const {
  int64_t samples = frames * claim_.samples_per_frame - claim_.begin_trim;
  if (frames >= claim_.frames) samples -= claim_.end_trim;
  return std::max<int64_t>(samples, 1);
}

int64_t Mp3Decoder::LengthProbe::exact_length(const std::atomic<bool>* cancel) {
  if (!reader_) return estimate_;
  if (claim_.audio_start >= 0) {
    // Held against a header: the frames after the header frame, up to the end or a frame
    // cut short; a damaged stretch leaves it to libmpg123's scan.
    const int64_t walked = walk_frames(*reader_, claim_.audio_start, cancel, true);
    if (walked == kCancelled) return estimate_;
    if (walked > 0) return from_frames(walked / claim_.samples_per_frame);
    if (cancel && cancel->load(std::memory_order_relaxed)) return estimate_;
    auto decoder = open(std::move(reader_));
    if (!decoder) return estimate_;
    // libmpg123 counts the samples of each frame it finds (a damaged stretch may hold
    // frames of another kind), and trims them fully when there are as many frames as the
    // header claims; with fewer it has turned its trims off, but the decoder that plays
    // still leaves out the start.
    const int64_t frames = decoder->scan_frames();
    if (frames <= 0) return estimate_;
    const int64_t samples = decoder->scanned_length();
    return frames >= claim_.frames ? samples : std::max<int64_t>(1, samples - claim_.begin_trim);
  }
  if (first_frame_ >= 0) {
    const int64_t walked = walk_frames(*reader_, first_frame_, cancel);
    if (walked > 0) return walked;
    if (walked == kCancelled) return estimate_;
  }
  if (cancel && cancel->load(std::memory_order_relaxed)) return estimate_;
  auto decoder = open(std::move(reader_));
  if (!decoder) return estimate_;
  decoder->first_frame_ = -1;  // the walk failed already: libmpg123 scans
  return decoder->scan();
}

std::unique_ptr<Mp3Decoder> Mp3Decoder::open(std::unique_ptr<FileReader> reader) {
  init_library();
  const StreamStart start = read_start(*reader);
  int error = MPG123_OK;
  Handle handle{std::make_unique<CleanStream>(*reader, start.first_frame, start.info_frame),
                std::unique_ptr<mpg123_handle, Handle::Deleter>(mpg123_new(nullptr, &error))};
  mpg123_handle* mh = handle.mh.get();
  if (!mh) return nullptr;
  // Stereo always: libmpg123 doubles mono frames itself, so a stream whose channel count
  // changes midway (joined files) plays on in one format.
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_SKIP_ID3V2 | MPG123_FORCE_STEREO, 0.0);
  // A growing index: every frame stays findable, so later seeks are direct.
  mpg123_param(mh, MPG123_INDEX_SIZE, -1000, 0.0);
  // Enough frames before a seek target to refill the bit reservoir of small VBR frames
  // (511 bytes back over frames of 96 bytes or more); fewer leave silence after a seek.
  mpg123_param(mh, MPG123_PREFRAMES, 10, 0.0);
  mpg123_format_none(mh);
  const long* rates = nullptr;
  size_t rate_count = 0;
  mpg123_rates(&rates, &rate_count);
  for (size_t i = 0; i < rate_count; ++i) mpg123_format(mh, rates[i], MPG123_STEREO, MPG123_ENC_FLOAT_32);
  if (mpg123_replace_reader_handle(mh, read_cb, seek_cb, nullptr) != MPG123_OK) return nullptr;
  if (mpg123_open_handle(mh, handle.stream.get()) != MPG123_OK) return nullptr;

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
  if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels != kChannels ||
      encoding != MPG123_ENC_FLOAT_32)
    return nullptr;
  mpg123_frameinfo frame{};
  mpg123_info(mh, &frame);
  if (mpg123_seek(mh, 0, SEEK_SET) < 0) return nullptr;
  const off_t length = mpg123_length(mh);
  if (length <= 0) return nullptr;
  // Opened with libmpg123's own limit, so that what opens stays as it was (random bytes
  // fail at once); from here on a broken stretch in the middle is skipped and the track
  // plays on. Bounded, so that a file that breaks off into noise still ends.
  mpg123_param(mh, MPG123_RESYNC_LIMIT, kResyncLimit, 0.0);

  std::unique_ptr<Mp3Decoder> decoder(new Mp3Decoder);
  decoder->reader_ = std::move(reader);
  decoder->handle_ = std::make_unique<Handle>(std::move(handle));
  decoder->rate_ = static_cast<int>(rate);
  decoder->channels_ = frame.mode == MPG123_M_MONO ? 1 : 2;
  decoder->bitrate_kbps_ = frame.bitrate;
  decoder->length_ = length;
  decoder->exact_ = start.info_count;
  decoder->first_frame_ = start.info_frame ? -1 : start.first_frame;
  decoder->claim_ = start.claim;
  if (start.info_bytes > 0 && start.first_frame >= 0) {
    // The header's byte count against the stream there is: a file cut short (or grown)
    // has the length of its frames, which the probe counts; until then the claim scaled.
    int64_t bytes = decoder->reader_->size() - start.first_frame;
    if (ends_in_id3v1(*decoder->reader_)) bytes -= 128;
    if (bytes != start.info_bytes) {
      decoder->exact_ = false;
      decoder->length_ = std::max<int64_t>(1, length * bytes / start.info_bytes);
    }
  }
  return decoder;
}

int64_t Mp3Decoder::scan() {
  if (exact_) return length_;
  if (first_frame_ >= 0) {
    // Most files without a header frame are clean runs of frames: count them from their
    // headers, touching 4 bytes a frame. Anything odd goes to libmpg123's own scan.
    const int64_t walked = walk_frames(*reader_, first_frame_);
    if (walked > 0) {
      length_ = walked;
      exact_ = true;
      return length_;
    }
  }
  mpg123_handle* mh = handle_->mh.get();
  if (mpg123_scan(mh) == MPG123_OK) {
    const off_t length = mpg123_length(mh);
    if (length > 0) length_ = length;
    exact_ = true;
  }
  return length_;
}

int64_t Mp3Decoder::scan_frames() {
  mpg123_handle* mh = handle_->mh.get();
  if (mpg123_scan(mh) != MPG123_OK) return -1;
  const off_t frames = mpg123_framelength(mh);
  return frames > 0 ? static_cast<int64_t>(frames) : -1;
}

int64_t Mp3Decoder::scanned_length() {
  const off_t length = mpg123_length(handle_->mh.get());
  return length > 0 ? static_cast<int64_t>(length) : -1;
}

bool Mp3Decoder::seek(int64_t frame) {
  if (frame < 0) frame = 0;
  next_rate_ = 0;
  return mpg123_seek(handle_->mh.get(), static_cast<off_t>(frame), SEEK_SET) >= 0;
}

long Mp3Decoder::read(float* out, long frames) {
  mpg123_handle* mh = handle_->mh.get();
  if (next_rate_ > 0) {
    rate_ = next_rate_;
    next_rate_ = 0;
  }
  const size_t want = static_cast<size_t>(frames) * kChannels * sizeof(float);
  for (int attempt = 0; attempt < 4; ++attempt) {
    size_t done = 0;
    const int result = mpg123_read(mh, out, want, &done);
    if (result == MPG123_NEW_FORMAT) {
      // A new rate midway (joined files). The frames of this call, if any, are still of
      // the old one; the new rate holds from the next call on.
      long rate = 0;
      int channels = 0, encoding = 0;
      if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK || rate <= 0) return 0;
      if (done == 0) {
        rate_ = static_cast<int>(rate);
        continue;
      }
      if (rate != rate_) next_rate_ = static_cast<int>(rate);
    }
    if (done > 0) {
      const long n = static_cast<long>(done / (kChannels * sizeof(float)));
      declick(out, n);
      return n;
    }
    if (result != MPG123_NEW_FORMAT && result != MPG123_OK) return 0;
  }
  return 0;
}

void Mp3Decoder::declick(float* out, long frames) {
  const auto& cuts = handle_->stream->cuts();
  if (cuts.empty()) return;
  const off_t next = mpg123_tell(handle_->mh.get());
  if (next < 0) return;
  const int64_t end = next, start = end - frames;
  const int64_t ramp = std::max(1, rate_ * kJoinRampMs / 1000);
  for (const auto& cut : cuts) {
    // The frames that hold damage are silent, and the granule after them their garbage
    // overlaps into; 5 ms ramp down before, and up after.
    const int64_t silent_from = cut.broken_from - claim_.begin_trim;
    const int64_t silent_to = cut.broken_to + kGranule - claim_.begin_trim;
    const int64_t from = std::max(start, silent_from - ramp), to = std::min(end, silent_to + ramp);
    for (int64_t s = from; s < to; ++s) {
      float gain = 0.0f;
      if (s < silent_from) gain = float(silent_from - s) / float(ramp);
      else if (s >= silent_to) gain = float(s - silent_to + 1) / float(ramp);
      float* frame = out + (s - start) * kChannels;
      for (int c = 0; c < kChannels; ++c) frame[c] *= std::min(1.0f, gain);
    }
  }
}
