#include "audio/ffmpeg_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/file_reader.h"
#include "audio/stereo_mix.h"

namespace {

struct FormatCloser {
  void operator()(AVFormatContext* fmt) const { avformat_close_input(&fmt); }
};
struct IoCloser {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct CodecCloser {
  void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct PacketCloser {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameCloser {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// libavformat reads through these, on the FileReader given as opaque.
int read_cb(void* io, uint8_t* out, int size) {
  const long n = static_cast<FileReader*>(io)->read(out, static_cast<size_t>(size));
  if (n < 0) return AVERROR(EIO);
  return n == 0 ? AVERROR_EOF : static_cast<int>(n);
}
int64_t seek_cb(void* io, int64_t offset, int whence) {
  auto* reader = static_cast<FileReader*>(io);
  if (whence & AVSEEK_SIZE) return reader->size();
  return reader->seek(offset, whence & ~AVSEEK_FORCE);
}

StereoMix::Place place_of(AVChannel channel) {
  using P = StereoMix::Place;
  switch (channel) {
    case AV_CHAN_FRONT_LEFT: return P::Left;
    case AV_CHAN_FRONT_RIGHT: return P::Right;
    case AV_CHAN_FRONT_CENTER: return P::Centre;
    case AV_CHAN_LOW_FREQUENCY:
    case AV_CHAN_LOW_FREQUENCY_2: return P::Lfe;
    case AV_CHAN_BACK_LEFT:
    case AV_CHAN_SIDE_LEFT:
    case AV_CHAN_FRONT_LEFT_OF_CENTER:
    case AV_CHAN_WIDE_LEFT: return P::LeftSurround;
    case AV_CHAN_BACK_RIGHT:
    case AV_CHAN_SIDE_RIGHT:
    case AV_CHAN_FRONT_RIGHT_OF_CENTER:
    case AV_CHAN_WIDE_RIGHT: return P::RightSurround;
    case AV_CHAN_BACK_CENTER: return P::BackCentre;
    default: return P::Other;
  }
}

std::vector<StereoMix::Place> places_of(const AVChannelLayout& layout) {
  const int channels = layout.nb_channels;
  if (layout.order == AV_CHANNEL_ORDER_UNSPEC || channels <= 2) return StereoMix::default_places(channels);
  std::vector<StereoMix::Place> places;
  for (int i = 0; i < channels; ++i) places.push_back(place_of(av_channel_layout_channel_from_index(&layout, i)));
  return places;
}

// Samples of libavcodec's formats as floats.
float to_float(uint8_t v) { return (float(v) - 128.0f) / 128.0f; }
float to_float(int16_t v) { return float(v) * (1.0f / 32768.0f); }
float to_float(int32_t v) { return float(double(v) * (1.0 / 2147483648.0)); }
float to_float(int64_t v) { return float(double(v) * (1.0 / 9223372036854775808.0)); }
float to_float(float v) { return v; }
float to_float(double v) { return float(v); }

// The n frames of a decoded frame of ch channels as interleaved floats, out_channels to a
// frame of out: ch of them, or two when a mono frame is doubled into stereo.
template <typename T>
void convert(const AVFrame& f, bool planar, int ch, int n, int out_channels, float* out) {
  const auto plane = [&](int c) { return reinterpret_cast<const T*>(f.extended_data[c]); };
  if (!planar) {
    const T* in = plane(0);
    if (out_channels == ch) {
      for (size_t i = 0, total = size_t(n) * size_t(ch); i < total; ++i) out[i] = to_float(in[i]);
    } else {
      for (int i = 0; i < n; ++i) out[2 * i] = out[2 * i + 1] = to_float(in[i]);
    }
    return;
  }
  if (out_channels != ch) {
    const T* in = plane(0);
    for (int i = 0; i < n; ++i) out[2 * i] = out[2 * i + 1] = to_float(in[i]);
    return;
  }
  if (ch == 2) {
    const T* l = plane(0);
    const T* r = plane(1);
    for (int i = 0; i < n; ++i) {
      out[2 * i] = to_float(l[i]);
      out[2 * i + 1] = to_float(r[i]);
    }
    return;
  }
  for (int c = 0; c < ch; ++c) {
    const T* in = plane(c);
    for (int i = 0; i < n; ++i) out[size_t(i) * size_t(ch) + size_t(c)] = to_float(in[i]);
  }
}

// What convert() does, for the frame's own sample format; false for a format it does not know.
bool convert_frame(const AVFrame& f, int ch, int out_channels, float* out) {
  const auto format = static_cast<AVSampleFormat>(f.format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const int n = f.nb_samples;
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: convert<uint8_t>(f, planar, ch, n, out_channels, out); return true;
    case AV_SAMPLE_FMT_S16: convert<int16_t>(f, planar, ch, n, out_channels, out); return true;
    case AV_SAMPLE_FMT_S32: convert<int32_t>(f, planar, ch, n, out_channels, out); return true;
    case AV_SAMPLE_FMT_S64: convert<int64_t>(f, planar, ch, n, out_channels, out); return true;
    case AV_SAMPLE_FMT_FLT: convert<float>(f, planar, ch, n, out_channels, out); return true;
    case AV_SAMPLE_FMT_DBL: convert<double>(f, planar, ch, n, out_channels, out); return true;
    default: return false;
  }
}

// The demuxer of an MP4/M4A, Ogg or Matroska file, told by its first bytes; nullptr for
// any other. The reader is left at the start.
const AVInputFormat* named_container(FileReader& reader) {
  uint8_t head[8] = {};
  reader.seek(0, SEEK_SET);
  const long n = reader.read(head, sizeof head);
  reader.seek(0, SEEK_SET);
  if (n < 8) return nullptr;
  const auto at = [&](int offset, const char* magic) { return std::memcmp(head + offset, magic, 4) == 0; };
  if (at(4, "ftyp") || at(4, "moov") || at(4, "mdat")) return av_find_input_format("mp4");
  if (at(0, "OggS")) return av_find_input_format("ogg");
  if (head[0] == 0x1A && head[1] == 0x45 && head[2] == 0xDF && head[3] == 0xA3) return av_find_input_format("matroska");
  return nullptr;
}

class FfmpegDecoder final : public Decoder {
 public:
  // Samples decoded before a seek target so that the codec's overlap is refilled (an AAC
  // frame needs the one before it); at least four times the stream's own pre-roll (Opus
  // names 80 ms, after which its decoder is not always yet where a full decode is).
  static constexpr int64_t kPreroll = 4096;

  static std::unique_ptr<FfmpegDecoder> open(std::unique_ptr<FileReader> reader, bool sure = true);

  int rate() const override { return rate_; }
  int channels() const override { return channels_; }
  int bitrate_kbps() const override { return bitrate_kbps_; }
  int64_t length() const override { return length_; }
  bool length_exact() const override { return exact_; }
  const char* library() const override { return "ffmpeg"; }
  std::unique_ptr<LengthProbe> length_probe() const override;
  bool seek(int64_t frame) override;
  long read(float* out, long frames) override;

  // Every frame from the start, decoded and counted (for a container without a length).
  int64_t count_frames(const std::atomic<bool>* cancel);

 private:
  FfmpegDecoder() = default;
  // Decodes the next frame into pending_ (from pending_at_ 0); false at the end.
  bool decode_next();
  // Where the first sample of a decoded frame lies, in frames from the start; -1 unknown.
  int64_t frame_position(const AVFrame& frame) const;
  bool seek_to_start();

  std::unique_ptr<FileReader> reader_;  // outlives io_ and fmt_
  std::unique_ptr<AVIOContext, IoCloser> io_;
  std::unique_ptr<AVFormatContext, FormatCloser> fmt_;
  std::unique_ptr<AVCodecContext, CodecCloser> codec_;
  std::unique_ptr<AVPacket, PacketCloser> packet_;
  std::unique_ptr<AVFrame, FrameCloser> frame_;
  AVStream* stream_ = nullptr;
  int stream_index_ = -1;
  int rate_ = 0;
  int channels_ = 0;
  int bitrate_kbps_ = 0;
  int64_t length_ = 0;
  bool exact_ = false;
  int64_t origin_pts_ = AV_NOPTS_VALUE;  // the pts of the first sample played
  std::unique_ptr<StereoMix> mix_;
  std::vector<float> planar_;   // one frame in the file's channels, interleaved (more than two)
  std::vector<float> pending_;  // stereo frames decoded (its first pending_frames_)...
  size_t pending_frames_ = 0;
  size_t pending_at_ = 0;       // ...of which these are read
  int64_t position_ = 0;        // the frame at pending_[pending_at_]
  int64_t drop_until_ = 0;      // after a seek: frames before this are decoded and dropped
  bool stop_at_length_ = false;  // length_ is the container's end: nothing after it plays
  bool fresh_ = false;          // just opened: the decoder stands at frame 0, nothing read
  bool draining_ = false;       // the demuxer has ended: the codec gives what it holds
  bool ended_ = false;
};

class FfmpegLengthProbe final : public Decoder::LengthProbe {
 public:
  FfmpegLengthProbe(std::unique_ptr<FileReader> reader, int64_t estimate)
      : reader_(std::move(reader)), estimate_(estimate) {}
  int64_t exact_length(const std::atomic<bool>* cancel) override {
    if (!reader_) return estimate_;
    auto decoder = FfmpegDecoder::open(std::move(reader_));
    if (!decoder) return estimate_;
    const int64_t counted = decoder->count_frames(cancel);
    return counted > 0 ? counted : estimate_;
  }

 private:
  std::unique_ptr<FileReader> reader_;
  int64_t estimate_;
};

std::unique_ptr<FfmpegDecoder> FfmpegDecoder::open(std::unique_ptr<FileReader> reader, bool sure) {
  std::unique_ptr<FfmpegDecoder> d(new FfmpegDecoder);
  reader->seek(0, SEEK_SET);
  d->reader_ = std::move(reader);
  constexpr int kIoBuffer = 32 * 1024;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
  if (!buffer) return nullptr;
  AVIOContext* io = avio_alloc_context(buffer, kIoBuffer, 0, d->reader_.get(), read_cb, nullptr, seek_cb);
  if (!io) {
    av_free(buffer);
    return nullptr;
  }
  d->io_.reset(io);
  AVFormatContext* fmt = avformat_alloc_context();
  if (!fmt) return nullptr;
  fmt->pb = io;
  fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The containers whose first bytes name them are opened as that, without a probe of
  // every format libavformat knows; anything else is probed.
  const AVInputFormat* format = sure ? named_container(*d->reader_) : nullptr;
  if (!format) {
    const int score = av_probe_input_buffer2(io, &format, "", nullptr, 0, 0);
    if (score < 0 || !format || (!sure && score < AVPROBE_SCORE_EXTENSION)) {
      avformat_free_context(fmt);
      return nullptr;
    }
  }
  if (avformat_open_input(&fmt, nullptr, format, nullptr) < 0) return nullptr;  // frees fmt
  d->fmt_.reset(fmt);
  int index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  bool have_info = false;
  const auto usable = [&] {
    if (index < 0) return false;
    const AVCodecParameters* par = fmt->streams[index]->codecpar;
    return par->sample_rate > 0 && par->ch_layout.nb_channels > 0;
  };
  if (!usable()) {
    // The header alone did not say: libavformat reads on until it knows.
    if (avformat_find_stream_info(fmt, nullptr) < 0) return nullptr;
    have_info = true;
    index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (!usable()) return nullptr;
  }
  (void)have_info;
  AVStream* st = fmt->streams[index];
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (int(i) != index) fmt->streams[i]->discard = AVDISCARD_ALL;
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return nullptr;
  d->codec_.reset(avcodec_alloc_context3(codec));
  if (!d->codec_ || avcodec_parameters_to_context(d->codec_.get(), st->codecpar) < 0) return nullptr;
  d->codec_->pkt_timebase = st->time_base;
  d->codec_->thread_count = 1;
  if (avcodec_open2(d->codec_.get(), codec, nullptr) < 0) return nullptr;
  d->packet_.reset(av_packet_alloc());
  d->frame_.reset(av_frame_alloc());
  if (!d->packet_ || !d->frame_) return nullptr;
  d->stream_ = st;
  d->stream_index_ = index;
  d->rate_ = st->codecpar->sample_rate;
  d->channels_ = st->codecpar->ch_layout.nb_channels;
  if (d->rate_ < 1000 || d->rate_ > 768000 || d->channels_ < 1 || d->channels_ > 64) return nullptr;
  d->mix_ = std::make_unique<StereoMix>(places_of(st->codecpar->ch_layout));
  // Playable means: a frame decodes. Its pts is where the sound begins, after the trims.
  if (!d->decode_next()) return nullptr;
  if (d->rate_ != d->codec_->sample_rate || d->channels_ != d->codec_->ch_layout.nb_channels) return nullptr;
  d->origin_pts_ = d->frame_->best_effort_timestamp;
  if (d->origin_pts_ == AV_NOPTS_VALUE) d->origin_pts_ = d->frame_->pts;
  // The container's length, in the stream's time base, counts the frames once trimmed.
  const AVRational per_frame{1, d->rate_};
  // An MP4's is its edit list's: the priming is trimmed by libavcodec at the start, and
  // the encoder's padding at the end is what lies past it (read() stops there); an Ogg
  // Opus stream's is its last granule position less the pre-skip. Any other container's
  // is an estimate until the frames are counted.
  const bool mp4 = std::strstr(fmt->iformat->name, "mp4") != nullptr;
  const bool ogg = std::strcmp(fmt->iformat->name, "ogg") == 0;
  if (st->duration > 0 && st->duration != AV_NOPTS_VALUE) {
    d->length_ = av_rescale_q(st->duration, st->time_base, per_frame);
    d->exact_ = mp4 || ogg;
    // An Ogg stream's duration is its last granule position, which counts the pre-skip
    // that libavcodec trims at the start.
    if (ogg) d->length_ -= st->codecpar->initial_padding;
  } else if (fmt->duration > 0) {
    d->length_ = av_rescale(fmt->duration, d->rate_, AV_TIME_BASE);
  }
  d->stop_at_length_ = d->exact_;
  if (d->length_ <= 0) d->length_ = 1;
  const int64_t bits = st->codecpar->bit_rate > 0 ? st->codecpar->bit_rate : fmt->bit_rate;
  d->bitrate_kbps_ = static_cast<int>(bits / 1000);
  d->pending_at_ = 0;  // the first frame stays to be read
  d->position_ = 0;
  d->fresh_ = true;
  return d;
}

std::unique_ptr<Decoder::LengthProbe> FfmpegDecoder::length_probe() const {
  if (exact_) return nullptr;
  return std::make_unique<FfmpegLengthProbe>(reader_->another(), length_);
}

int64_t FfmpegDecoder::frame_position(const AVFrame& frame) const {
  int64_t pts = frame.best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE) pts = frame.pts;
  if (pts == AV_NOPTS_VALUE || origin_pts_ == AV_NOPTS_VALUE) return -1;
  return av_rescale_q(pts - origin_pts_, stream_->time_base, AVRational{1, rate_});
}

bool FfmpegDecoder::decode_next() {
  fresh_ = false;
  pending_frames_ = 0;
  pending_at_ = 0;
  if (ended_) return false;
  for (;;) {
    const int got = avcodec_receive_frame(codec_.get(), frame_.get());
    if (got == 0) {
      const AVFrame& f = *frame_;
      const int n = f.nb_samples;
      const int ch = f.ch_layout.nb_channels;
      if (n <= 0 || ch != channels_) continue;  // a frame the stream cannot hold: left out
      // One or two channels go straight into the stereo frames; more through the mix.
      const bool direct = ch <= 2;
      if (pending_.size() < size_t(n) * 2) pending_.resize(size_t(n) * 2);
      if (!direct && planar_.size() < size_t(n) * size_t(ch)) planar_.resize(size_t(n) * size_t(ch));
      float* const converted = direct ? pending_.data() : planar_.data();
      const size_t count = size_t(n) * size_t(direct ? 2 : ch);
      if (!convert_frame(f, ch, direct ? 2 : ch, converted)) std::fill(converted, converted + count, 0.0f);
      // A damaged stream may decode to NaN or infinities, which would stay in the
      // resampler's filter: they play as silence.
      const auto packed = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(f.format));
      if (packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL)
        for (float* x = converted; x != converted + count; ++x)
          if (!std::isfinite(*x)) *x = 0.0f;
      if (!direct) mix_->mix(planar_.data(), n, pending_.data());
      pending_frames_ = size_t(n);
      return true;
    }
    if (got == AVERROR_EOF) {
      ended_ = true;
      return false;
    }
    if (got != AVERROR(EAGAIN)) {
      ended_ = true;
      return false;
    }
    if (draining_) {
      ended_ = true;
      return false;
    }
    // The codec wants more: the next packet of the stream.
    for (;;) {
      const int read = av_read_frame(fmt_.get(), packet_.get());
      if (read < 0) {
        draining_ = true;
        avcodec_send_packet(codec_.get(), nullptr);
        break;
      }
      if (packet_->stream_index != stream_index_) {
        av_packet_unref(packet_.get());
        continue;
      }
      const int sent = avcodec_send_packet(codec_.get(), packet_.get());
      av_packet_unref(packet_.get());
      // A damaged packet is left out; the next one plays on.
      if (sent == 0 || sent == AVERROR_INVALIDDATA) break;
      if (sent != AVERROR(EAGAIN)) {
        ended_ = true;
        return false;
      }
    }
  }
}

bool FfmpegDecoder::seek_to_start() {
  // Opened afresh: the start is where every trim is applied as at the open (an M4A's
  // priming and an Opus pre-skip are trimmed by libavcodec from the first packets, which
  // a seek back does not restore in every demuxer). The first frame stands decoded.
  if (fresh_) return true;
  auto again = FfmpegDecoder::open(reader_->another(), true);
  if (!again) return false;
  FfmpegDecoder& o = *again;
  // The old handles go with `again`; its reader is dropped after them.
  std::swap(reader_, o.reader_);
  std::swap(io_, o.io_);
  std::swap(fmt_, o.fmt_);
  std::swap(codec_, o.codec_);
  std::swap(packet_, o.packet_);
  std::swap(frame_, o.frame_);
  std::swap(mix_, o.mix_);
  std::swap(pending_, o.pending_);
  pending_frames_ = o.pending_frames_;
  stream_ = o.stream_;
  stream_index_ = o.stream_index_;
  origin_pts_ = o.origin_pts_;
  pending_at_ = 0;
  position_ = 0;
  drop_until_ = 0;
  draining_ = ended_ = false;
  fresh_ = true;
  return true;
}

bool FfmpegDecoder::seek(int64_t frame) {
  frame = std::clamp<int64_t>(frame, 0, length_);
  const int64_t preroll = std::max<int64_t>(kPreroll, 4 * int64_t{stream_->codecpar->seek_preroll});
  bool placed = false;
  if (frame > preroll && origin_pts_ != AV_NOPTS_VALUE) {
    const int64_t ts = origin_pts_ + av_rescale_q(frame - preroll, AVRational{1, rate_}, stream_->time_base);
    avcodec_flush_buffers(codec_.get());
    draining_ = ended_ = false;
    fresh_ = false;
    if (av_seek_frame(fmt_.get(), stream_index_, ts, AVSEEK_FLAG_BACKWARD) >= 0) {
      // Where the decoder stands now is told by the first frame's pts.
      if (decode_next()) {
        const int64_t at = frame_position(*frame_);
        if (at >= 0 && at <= frame) {
          position_ = at;
          placed = true;
        }
      }
    }
  }
  if (!placed) {
    if (!seek_to_start()) return false;
  }
  drop_until_ = frame;
  return true;
}

long FfmpegDecoder::read(float* out, long frames) {
  long done = 0;
  while (done < frames) {
    fresh_ = false;
    size_t left = pending_frames_ - pending_at_;
    if (left == 0) {
      if (!decode_next()) break;
      left = pending_frames_;
    }
    if (position_ < drop_until_) {
      const size_t skip = size_t(std::min<int64_t>(int64_t(left), drop_until_ - position_));
      pending_at_ += skip;
      position_ += int64_t(skip);
      continue;
    }
    size_t n = std::min<size_t>(left, size_t(frames - done));
    if (stop_at_length_) {
      if (position_ >= length_) break;
      n = std::min<size_t>(n, size_t(length_ - position_));
    }
    std::memcpy(out + size_t(done) * 2, pending_.data() + pending_at_ * 2, n * 2 * sizeof(float));
    pending_at_ += n;
    position_ += int64_t(n);
    done += long(n);
  }
  return done;
}

int64_t FfmpegDecoder::count_frames(const std::atomic<bool>* cancel) {
  int64_t frames = int64_t(pending_frames_);
  for (uint32_t count = 0; decode_next(); ++count) {
    if (cancel && (count & 255) == 0 && cancel->load(std::memory_order_relaxed)) return -1;
    frames += int64_t(pending_frames_);
  }
  return frames;
}

}  // namespace

namespace ffmpeg_decoder {

std::unique_ptr<Decoder> open(std::unique_ptr<FileReader> reader, bool sure) {
  // FFmpeg's own messages about damaged input would fill the log; a failure is ours to say.
  // With no callback at all, the demuxers' trace lines (one for every packet of an M4A's
  // index) cost a call each and no more.
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    av_log_set_callback(nullptr);
    return true;
  }();
  (void)quiet;
  return FfmpegDecoder::open(std::move(reader), sure);
}

}  // namespace ffmpeg_decoder
