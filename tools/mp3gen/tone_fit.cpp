/*
 * Measures a tone held as float samples. The last index found by sounding is inclusive, while
 * pitch and snr take a half-open range, so last + 1 is the matching end. snr starts from a given
 * frequency, sharpens it by the phase drift between pieces, then fits again to split signal from
 * noise.
 */
#include "mp3gen/tone_fit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tone_fit {

Span sounding(const std::vector<float>& samples, float threshold) {
  Span span;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) < threshold) continue;
    // Quiet samples between loud ones stay inside: {0, 0.5, 0, 0.5} at threshold 0.1 gives 1 to 3.
    if (span.empty()) span.first = i;
    span.last = i;
  }
  return span;
}

double pitch(const std::vector<float>& samples, size_t from, size_t to, int rate) {
  to = std::min(to, samples.size());
  double first = -1, last = -1;
  long crossings = 0;
  for (size_t i = from + 1; i < to; ++i) {
    const double a = samples[i - 1], b = samples[i];
    if (a < 0 && b >= 0) {
      // The line from a to b meets zero a / (a - b) of the way along: -1 and 3 give 0.25.
      const double at = double(i - 1) + a / (a - b);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings < 2 || last <= first) return 0;
  // n crossings bound n - 1 periods: 3 crossings over 200 samples at 44100 Hz give 441 Hz.
  return double(crossings - 1) * rate / (last - first);
}

namespace {

// Least squares of samples[at, at + n) over [sin wt, cos wt, 1]: the sine's two weights and
// the offset.
void fit_piece(const std::vector<float>& samples, size_t at, size_t n, double w, double x[3]) {
  double m[3][4] = {};
  for (size_t i = 0; i < n; ++i) {
    // Time counts from the start of samples, not of the piece, so that phases of different pieces
    // compare.
    const double t = double(at + i);
    const double basis[3] = {std::sin(w * t), std::cos(w * t), 1.0};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) m[r][c] += basis[r] * basis[c];
      m[r][3] += basis[r] * samples[at + i];
    }
  }
  // Elimination without row swaps; w must not be 0, which would empty the sine column and leave a
  // zero pivot.
  for (int p = 0; p < 3; ++p) {
    for (int r = p + 1; r < 3; ++r) {
      const double f = m[r][p] / m[p][p];
      for (int c = p; c < 4; ++c) m[r][c] -= f * m[p][c];
    }
  }
  for (int r = 2; r >= 0; --r) {
    double v = m[r][3];
    for (int c = r + 1; c < 3; ++c) v -= m[r][c] * x[c];
    x[r] = v / m[r][r];
  }
}

}  // namespace

double snr(const std::vector<float>& samples, size_t from, size_t to, int rate, double hz) {
  to = std::min(to, samples.size());
  const size_t piece = size_t(rate) / 10;
  double w = 2 * std::numbers::pi * hz / rate;
  // The frequency refined first: the phase of each piece against the estimate, unwrapped,
  // drifts by the estimate's error; a line through it corrects the frequency.
  std::vector<double> centres, phases;
  for (size_t at = from; at + piece <= to; at += piece) {
    double x[3];
    fit_piece(samples, at, piece, w, x);
    double phase = std::atan2(x[1], x[0]);
    // After 3.0 a phase of -3.0 becomes about 3.28. This holds while the drift per piece is under
    // half a turn, an error below 5 Hz.
    if (!phases.empty()) {
      while (phase - phases.back() > std::numbers::pi) phase -= 2 * std::numbers::pi;
      while (phase - phases.back() < -std::numbers::pi) phase += 2 * std::numbers::pi;
    }
    centres.push_back(double(at) + double(piece) / 2);
    phases.push_back(phase);
  }
  if (phases.size() >= 2) {
    double mc = 0, mp = 0;
    for (size_t k = 0; k < phases.size(); ++k) mc += centres[k], mp += phases[k];
    mc /= double(phases.size());
    mp /= double(phases.size());
    double num = 0, den = 0;
    for (size_t k = 0; k < phases.size(); ++k) {
      num += (centres[k] - mc) * (phases[k] - mp);
      den += (centres[k] - mc) * (centres[k] - mc);
    }
    // sin(wt + p(t)) = a sin wt + b cos wt with p = atan2(b, a): a rising p is a higher pitch.
    if (den > 0) w += num / den;
  }
  double signal = 0, noise = 0;
  // A tail shorter than one piece is left out, here as in the first pass.
  for (size_t at = from; at + piece <= to; at += piece) {
    double x[3];
    fit_piece(samples, at, piece, w, x);
    for (size_t i = 0; i < piece; ++i) {
      const double t = double(at + i);
      const double fit = x[0] * std::sin(w * t) + x[1] * std::cos(w * t);
      const double left = samples[at + i] - fit - x[2];
      signal += fit * fit;
      noise += left * left;
    }
  }
  // A perfect fit would divide by zero; a range without one whole piece also ends here.
  if (noise <= 0) return 200;
  return 10 * std::log10(signal / noise);
}

}  // namespace tone_fit
