#include "audio/play_stream.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr long kDecodeFrames = 1152;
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

bool PlayStream::start(int64_t frame, int device_rate) {
  if (!decoder_) return false;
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
  return true;
}

void PlayStream::begin_stretch(int rate) {
  stretch_start_ += stretch_in_;
  stretch_in_ = 0;
  stretch_out_ = 0;
  stretch_rate_ = rate;
  flushing_ = false;
  staged_last_ = false;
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
      if (!staged_.empty()) return;
    }
    if (staged_last_) {
      // The stretch is played out: the stream ends, or the next rate takes over.
      if (at_eof_ || pcm_frames_ == 0) {
        ended_ = true;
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
    stretch_in_ += pcm_frames_;
    pcm_frames_ = 0;
  }
}

PlayStream::Piece PlayStream::read(float* out, int max_frames) {
  Piece piece;
  advance();
  if (ended_) {
    piece.file_frame = stretch_start_ + stretch_in_;
    piece.file_rate = stretch_rate_ ? stretch_rate_ : (decoder_ ? decoder_->rate() : 0);
    return piece;
  }
  const size_t left = staged_.size() / kChannels - staged_at_;
  const int n = static_cast<int>(std::min<size_t>(left, static_cast<size_t>(max_frames)));
  std::memcpy(out, staged_.data() + staged_at_ * kChannels, size_t(n) * kChannels * sizeof(float));
  piece.frames = n;
  piece.file_rate = stretch_rate_;
  const int64_t rate = stretch_rate_, device = device_rate_;
  piece.file_frame = stretch_start_ + stretch_out_ * rate / device;
  if (staged_last_ && size_t(n) == left) {
    // The stretch's last piece ends on its last file frame, as the callback counts it.
    piece.file_frame = std::max(stretch_start_, stretch_start_ + stretch_in_ - int64_t{n} * rate / device);
  }
  staged_at_ += size_t(n);
  stretch_out_ += n;
  return piece;
}
