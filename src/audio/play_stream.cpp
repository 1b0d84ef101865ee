#include "audio/play_stream.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace {
constexpr long kDecodeFrames = 1152;
// A follower is primed only where the input and output grids meet at most this many file
// frames apart (147 for 44.1 kHz on 48 kHz).
constexpr int64_t kMostGridFrames = 4096;
}

PlayStream::PlayStream() : pcm_(kDecodeFrames * kChannels) {
  // The most one decode gives, 8 kHz to 48 kHz, and a filter's worth beside it.
  staged_.reserve((kDecodeFrames * 6 + 4096) * kChannels);
}

PlayStream::~PlayStream() = default;

void PlayStream::set_decoder(std::unique_ptr<Decoder> decoder) {
  decoder_ = std::move(decoder);
  ended_ = true;
}

bool PlayStream::start(int64_t frame, int device_rate, bool follow) {
  if (!decoder_) return false;
  const Ending ending = ending_;
  ending_ = Ending{};
  std::vector<float> recent;
  recent.swap(recent_);
  decoder_->seek(frame);
  device_rate_ = device_rate;
  pcm_frames_ = 0;
  staged_.clear();
  staged_at_ = 0;
  staged_last_ = false;
  stretch_rate_ = 0;  // the first decode sets it, and with it the resampler
  stretch_start_ = std::max<int64_t>(frame, 0);
  stretch_in_ = 0;
  stretch_out_ = 0;
  flushing_ = false;
  at_eof_ = false;
  ended_ = false;
  padding_ = false;
  padded_frames_ = 0;
  drop_ = 0;
  overlap_ = 0;
  recent_.clear();
  if (follow && frame == 0 && ending.valid && ending.rate == decoder_->rate() && ending.device_rate == device_rate)
    prime(ending, recent);
  return true;
}

void PlayStream::prime(const Ending& ending, const std::vector<float>& recent) {
  const int64_t rate = ending.rate, device = ending.device_rate;
  const int64_t common = std::gcd(rate, device);
  const int64_t grid_in = rate / common, grid_out = device / common;  // frames between grid points
  if (grid_in > kMostGridFrames || ending.padded <= 0) return;
  // The follower's first frame stands where the padded frames of the stream before began.
  const int64_t first = ending.out - ending.padded;
  // A fresh resampler's first frames lack the frames before its start: about as many as
  // the flush gave. The priming starts that far before the first frame, on a grid point.
  const int64_t settle = first - ending.padded;
  if (settle < 0) return;
  const int64_t from = settle / grid_out * grid_in;  // in frames of the last stretch
  const int64_t held = static_cast<int64_t>(recent.size() / kChannels);
  if (from < ending.in - held || from >= ending.in) return;
  begin_stretch(static_cast<int>(rate));
  if (!resampler_) return;
  // File frames of this stream count on from the primed frames: frame 0 is its own first.
  stretch_start_ = from - ending.in;
  const float* frames = recent.data() + (from - (ending.in - held)) * kChannels;
  const size_t count = static_cast<size_t>(ending.in - from);
  resampler_->process(frames, count, staged_);
  remember(frames, count);
  stretch_in_ = static_cast<int64_t>(count);
  drop_ = first - from / grid_in * grid_out;
  overlap_ = ending.padded;
}

void PlayStream::remember(const float* frames, size_t count) {
  recent_.insert(recent_.end(), frames, frames + count * kChannels);
  if (recent_.size() > 2 * kRecentFrames * kChannels)
    recent_.erase(recent_.begin(), recent_.end() - kRecentFrames * kChannels);
}

void PlayStream::begin_stretch(int rate) {
  stretch_start_ += stretch_in_;
  stretch_in_ = 0;
  stretch_out_ = 0;
  stretch_rate_ = rate;
  flushing_ = false;
  staged_last_ = false;
  padding_ = false;
  recent_.clear();
  // Every play and seek starts a fresh resampler: the one kept for these rates is cleared
  // (cheaper than making it anew), any other is replaced.
  if (resampler_ && resampler_->in_rate() == rate && resampler_->out_rate() == device_rate_) {
    resampler_->clear();
  } else {
    resampler_ = Resampler::create(rate, device_rate_);
  }
}

void PlayStream::advance() {
  while (staged_at_ * kChannels >= staged_.size() && !ended_) {
    staged_.clear();
    staged_at_ = 0;
    if (flushing_) {
      // All of the stretch's input is in: what the filter still holds ends it.
      if (resampler_) resampler_->flush(staged_);
      staged_last_ = true;
      flushing_ = false;
      padding_ = at_eof_;
      padded_frames_ = at_eof_ ? static_cast<int64_t>(staged_.size() / kChannels) : 0;
      if (!staged_.empty()) return;
    }
    if (staged_last_) {
      // The stretch is played out: the stream ends, or the next rate takes over.
      if (at_eof_ || pcm_frames_ == 0) {
        ended_ = true;
        // Played out to the file's end through a filter: a follower may continue it.
        if (at_eof_ && resampler_ && resampler_->converts())
          ending_ = Ending{true, stretch_rate_, device_rate_, stretch_in_, stretch_out_, padded_frames_};
        return;
      }
      begin_stretch(decoder_->rate());
    }
    if (pcm_frames_ == 0) {
      pcm_frames_ = decoder_->read(pcm_.data(), kDecodeFrames);
      if (pcm_frames_ <= 0) {
        pcm_frames_ = 0;
        at_eof_ = true;
        if (stretch_rate_ == 0) {  // nothing decoded at all
          ended_ = true;
          return;
        }
        flushing_ = true;
        continue;
      }
      if (stretch_rate_ == 0) begin_stretch(decoder_->rate());
      if (decoder_->rate() != stretch_rate_) {
        flushing_ = true;  // these frames wait for the stretch of their own rate
        continue;
      }
    }
    if (!resampler_) {  // libsoxr refused: the stream ends here rather than play wrong
      ended_ = true;
      return;
    }
    resampler_->process(pcm_.data(), static_cast<size_t>(pcm_frames_), staged_);
    if (resampler_->converts()) remember(pcm_.data(), static_cast<size_t>(pcm_frames_));
    stretch_in_ += pcm_frames_;
    pcm_frames_ = 0;
  }
}

PlayStream::Piece PlayStream::read(float* out, int max_frames) {
  Piece piece;
  advance();
  // A primed stream drops what the resampler made from the frames before its first.
  while (drop_ > 0 && !ended_) {
    const int64_t skip = std::min<int64_t>(drop_, int64_t(staged_.size() / kChannels - staged_at_));
    staged_at_ += size_t(skip);
    stretch_out_ += skip;
    drop_ -= skip;
    advance();
  }
  if (ended_) {
    piece.file_frame = std::max<int64_t>(0, stretch_start_ + stretch_in_);
    piece.file_rate = stretch_rate_ ? stretch_rate_ : (decoder_ ? decoder_->rate() : 0);
    return piece;
  }
  const size_t left = staged_.size() / kChannels - staged_at_;
  int n = static_cast<int>(std::min<size_t>(left, static_cast<size_t>(max_frames)));
  if (overlap_ > 0) {
    n = static_cast<int>(std::min<int64_t>(n, overlap_));
    overlap_ -= n;
    piece.overlap = true;
  }
  piece.padded = padding_;
  std::memcpy(out, staged_.data() + staged_at_ * kChannels, size_t(n) * kChannels * sizeof(float));
  piece.frames = n;
  piece.file_rate = stretch_rate_;
  const int64_t rate = stretch_rate_, device = device_rate_;
  piece.file_frame = stretch_start_ + stretch_out_ * rate / device;
  if (staged_last_ && size_t(n) == left) {
    // The stretch's last piece ends on its last file frame, as the callback counts it.
    piece.file_frame = std::max(stretch_start_, stretch_start_ + stretch_in_ - int64_t{n} * rate / device);
  }
  piece.file_frame = std::max<int64_t>(0, piece.file_frame);  // the primed frames stand before 0
  staged_at_ += size_t(n);
  stretch_out_ += n;
  return piece;
}
