#pragma once
// Interleaved frames of any channel count made stereo: mono doubled, two channels as they
// are, more downmixed with the usual coefficients: front left and right at 0 dB, the
// centre and every surround (side or back) at -3 dB to its side (the centre and a back
// centre to both), the LFE left out. No normalisation: a mix that goes over full scale is
// clipped later by the output, as any other loud file is.

#include <cstddef>
#include <cstdint>
#include <vector>

class StereoMix {
 public:
  // Where a channel sounds.
  enum class Place { Left, Right, Centre, Lfe, LeftSurround, RightSurround, BackCentre, Other };

  // The usual order of a file of that many channels when it says nothing itself (WAVE's
  // and FLAC's: L R C LFE BL BR SL SR).
  static std::vector<Place> default_places(int channels);

  explicit StereoMix(const std::vector<Place>& places);
  int channels() const { return static_cast<int>(left_.size()); }
  // frames of channels() interleaved floats in, stereo out (in and out may not overlap).
  void mix(const float* in, long frames, float* out) const;

 private:
  std::vector<float> left_;   // per channel
  std::vector<float> right_;  // per channel
};
