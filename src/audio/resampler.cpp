/*
 * Wraps one soxr stream for a stretch of stereo audio, or copies samples through when the rates
 * are equal and no stream exists. create() builds it, process() takes the audio block by block and
 * appends to the caller's vector, and flush() drains what the filter still holds. flush() tells
 * soxr its input is over, so clear() must come before the next stretch.
 */
#include "audio/resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

void Resampler::Deleter::operator()(soxr* s) const { soxr_delete(s); }

std::unique_ptr<Resampler> Resampler::create(int in_rate, int out_rate, unsigned long recipe) {
  if (in_rate <= 0 || out_rate <= 0) return nullptr;
  std::unique_ptr<Resampler> resampler(new Resampler);
  resampler->in_rate_ = in_rate;
  resampler->out_rate_ = out_rate;
  // soxr_ stays null here, which is what the other methods test for pass-through.
  if (in_rate == out_rate) return resampler;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(recipe, kPhase);
  // One thread: the decoder thread's own, never a pool of OpenMP workers.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  resampler->soxr_.reset(soxr_create(in_rate, out_rate, kChannels, &error, &io, &quality, &runtime));
  if (error || !resampler->soxr_) return nullptr;
  return resampler;
}

Resampler::~Resampler() = default;

void Resampler::clear() {
  if (soxr_) soxr_clear(soxr_.get());
}

void Resampler::process(const float* in, size_t frames, std::vector<float>& out) {
  if (!soxr_) {
    out.insert(out.end(), in, in + frames * kChannels);
    return;
  }
  // Room for what these frames give, and for what the filter let out of earlier ones.
  const size_t room = static_cast<size_t>(std::ceil(double(frames) * out_rate_ / in_rate_)) + 64;
  // The vector grows by the full room, then shrinks to what soxr made: 441 frames from 44100 to
  // 48000 Hz get 480 + 64 = 544 frames.
  while (frames > 0) {
    const size_t at = out.size();
    out.resize(at + room * kChannels);
    size_t used = 0, made = 0;
    soxr_process(soxr_.get(), in, frames, &used, out.data() + at, room, &made);
    out.resize(at + made * kChannels);
    if (used == 0 && made == 0) break;  // cannot happen with room to spare; never spin
    in += used * kChannels;
    frames -= used;
  }
}

void Resampler::flush(std::vector<float>& out) {
  if (!soxr_) return;
  constexpr size_t kRoom = 4096;
  // Null input marks the end; calls repeat until one gives no frames.
  for (;;) {
    const size_t at = out.size();
    out.resize(at + kRoom * kChannels);
    size_t made = 0;
    soxr_process(soxr_.get(), nullptr, 0, nullptr, out.data() + at, kRoom, &made);
    out.resize(at + made * kChannels);
    if (made == 0) return;
  }
}
