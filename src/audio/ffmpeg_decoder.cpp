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

// One sample of any of libavcodec's formats as a float.
float sample_at(const uint8_t* data, AVSampleFormat format, size_t index) {
  switch (format) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P: return (float(data[index]) - 128.0f) / 128.0f;
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P: return float(reinterpret_cast<const int16_t*>(data)[index]) / 32768.0f;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P: return float(double(reinterpret_cast<const int32_t*>(data)[index]) / 2147483648.0);
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_S64P: return float(double(reinterpret_cast<const int64_t*>(data)[index]) / 9223372036854775808.0);
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP: return reinterpret_cast<const float*>(data)[index];
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP: return float(reinterpret_cast<const double*>(data)[index]);
    default: return 0.0f;
  }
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
  std::vector<float> planar_;   // one frame in the file's channels, interleaved
  std::vector<float> pending_;  // stereo frames decoded and not yet read
  size_t pending_at_ = 0;       // frames of pending_ already read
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
  const AVInputFormat* format = nullptr;
  const int score = av_probe_input_buffer2(io, &format, "", nullptr, 0, 0);
  if (score < 0 || !format || (!sure && score < AVPROBE_SCORE_EXTENSION)) {
    avformat_free_context(fmt);
    return nullptr;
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
  pending_.clear();
  pending_at_ = 0;
  if (ended_) return false;
  for (;;) {
    const int got = avcodec_receive_frame(codec_.get(), frame_.get());
    if (got == 0) {
      const AVFrame& f = *frame_;
      const int n = f.nb_samples;
      const int ch = f.ch_layout.nb_channels;
      if (n <= 0 || ch != channels_) continue;  // a frame the stream cannot hold: left out
      const auto format = static_cast<AVSampleFormat>(f.format);
      planar_.resize(size_t(n) * size_t(ch));
      if (av_sample_fmt_is_planar(format)) {
        for (int c = 0; c < ch; ++c)
          for (int i = 0; i < n; ++i) planar_[size_t(i) * ch + c] = sample_at(f.extended_data[c], format, size_t(i));
      } else {
        for (size_t i = 0; i < planar_.size(); ++i) planar_[i] = sample_at(f.extended_data[0], format, i);
      }
      // A damaged stream may decode to NaN or infinities, which would stay in the
      // resampler's filter: they play as silence.
      if (format == AV_SAMPLE_FMT_FLT || format == AV_SAMPLE_FMT_FLTP || format == AV_SAMPLE_FMT_DBL ||
          format == AV_SAMPLE_FMT_DBLP)
        for (float& x : planar_)
          if (!std::isfinite(x)) x = 0.0f;
      pending_.resize(size_t(n) * 2);
      mix_->mix(planar_.data(), n, pending_.data());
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
    size_t left = pending_.size() / 2 - pending_at_;
    if (left == 0) {
      if (!decode_next()) break;
      left = pending_.size() / 2;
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
  int64_t frames = int64_t(pending_.size() / 2);
  for (uint32_t count = 0; decode_next(); ++count) {
    if (cancel && (count & 255) == 0 && cancel->load(std::memory_order_relaxed)) return -1;
    frames += int64_t(pending_.size() / 2);
  }
  return frames;
}

}  // namespace

namespace ffmpeg_decoder {

std::unique_ptr<Decoder> open(std::unique_ptr<FileReader> reader, bool sure) {
  // FFmpeg's own messages about damaged input would fill the log; a failure is ours to say.
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
  return FfmpegDecoder::open(std::move(reader), sure);
}

}  // namespace ffmpeg_decoder
