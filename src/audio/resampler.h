#pragma once
// Stereo float frames from one rate to another with libsoxr, for one continuous stretch of
// audio: linear phase, so output frame k stands at input time k * in_rate / out_rate
// exactly, and a stretch of n frames gives round(n * out_rate / in_rate) frames once
// flushed. Equal rates pass the frames through untouched. Not thread-safe: the decoder
// thread owns it.

#include <cstddef>
#include <memory>
#include <vector>

struct soxr;

class Resampler {
 public:
  static constexpr int kChannels = 2;
  // The recipe, chosen by measurement (the engine's benchmark prints the figures): soxr's
  // high-quality one (20 bits) comes within 0.1 dB of the very-high-quality one on
  // decoded MP3s and costs less CPU.
  static constexpr unsigned long kRecipe = 4;  // SOXR_HQ
  static constexpr unsigned long kPhase = 0;   // SOXR_LINEAR_PHASE

  // nullptr when libsoxr refuses the rates.
  static std::unique_ptr<Resampler> create(int in_rate, int out_rate, unsigned long recipe = kRecipe);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  int in_rate() const { return in_rate_; }
  int out_rate() const { return out_rate_; }
  // False when the rates are equal and frames pass through untouched.
  bool converts() const { return soxr_ != nullptr; }
  // Ready for a new stretch with nothing held from the last one.
  void clear();
  // Converts every one of frames frames of in, appending what comes out to out.
  void process(const float* in, size_t frames, std::vector<float>& out);
  // The end of the stretch: appends the frames still held back for the filter.
  void flush(std::vector<float>& out);

 private:
  Resampler() = default;
  struct Deleter {
    void operator()(soxr* s) const;
  };
  std::unique_ptr<soxr, Deleter> soxr_;  // null when the rates are equal
  int in_rate_ = 0;
  int out_rate_ = 0;
};
