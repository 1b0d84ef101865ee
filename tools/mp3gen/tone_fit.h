#pragma once
// Measuring a played-back tone as a sound engineer does: where it sounds, its pitch from
// the zero crossings, and its SNR with each 0.1 s piece fitted as a pure sine (what is
// left over is noise and distortion).

#include <cstddef>
#include <vector>

namespace tone_fit {

// The first and last sample whose magnitude reaches threshold; first > last when none does.
struct Span {
  size_t first = 1;
  size_t last = 0;
  bool empty() const { return first > last; }
  size_t length() const { return empty() ? 0 : last - first + 1; }
};
Span sounding(const std::vector<float>& samples, float threshold = 1e-3f);

// The frequency (Hz) of a tone from its upward zero crossings in samples[from, to),
// interpolated between samples; 0 with fewer than two crossings.
double pitch(const std::vector<float>& samples, size_t from, size_t to, int rate);

// The SNR (dB) of samples[from, to) against a pure sine of frequency hz (amplitude, phase
// and offset fitted anew in each piece of 0.1 s): the power of the fits over the power of
// what is left.
double snr(const std::vector<float>& samples, size_t from, size_t to, int rate, double hz);

}  // namespace tone_fit
