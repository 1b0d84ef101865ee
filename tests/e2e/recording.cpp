/*
 * Measures a recorded tone window by window and checks the shape of a fade-out. Raw stereo bytes
 * become one channel of samples, and analyse() turns these into fixed-length windows, each with a
 * tone and a level. That list feeds both runs(), which groups it into stretches that sounding()
 * can filter, and fit_fade_out_end(), which needs the levels themselves. Window indices are the
 * common time unit, so a run's end can serve as the fit's end_window.
 */
#include "recording.h"

#include <QByteArray>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace recording {

namespace {

// The volumes of a fade-out from 100: index 0 before the first tick, then ticks 1 to 19;
// tick 20 sets nothing, so 2 holds until the end action.
constexpr int kFadeOut[20] = {100, 98, 95, 90, 83, 75, 66, 57, 48, 40, 32, 25, 19, 15, 11, 8, 6, 4, 3, 2};

// In percent points, wider for loud steps: 3.94 at volume 98, 1.06 at volume 2.
double tolerance(int volume) { return 1.0 + 0.03 * volume; }

// An even count gives the upper of the two middle values, and -1 marks an empty list, since levels
// are not negative.
double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

std::vector<float> left_channel(const QByteArray& raw) {
  const auto* samples = reinterpret_cast<const float*>(raw.constData());
  const size_t frames = size_t(raw.size()) / (2 * sizeof(float));
  std::vector<float> left(frames);
  for (size_t i = 0; i < frames; ++i) left[i] = samples[2 * i];
  return left;
}

std::vector<Window> analyse(const std::vector<float>& left, int rate, const std::vector<double>& tones,
                            double reference_amplitude) {
  const size_t n = size_t(frames_per_window(rate));
  std::vector<Window> out;
  out.reserve(left.size() / n);
  // Samples at the end that do not fill a window are dropped.
  for (size_t at = 0; at + n <= left.size(); at += n) {
    double power = 0;
    for (size_t i = 0; i < n; ++i) power += double(left[at + i]) * left[at + i];
    Window w;
    // A quieter window keeps the defaults, tone -1 and level 0.
    if (std::sqrt(power / double(n)) >= 0.0015) {
      double best = -1;
      for (size_t t = 0; t < tones.size(); ++t) {
        // At 48000 Hz a window has 192 frames, so 1000 Hz is bin 4.
        const double bin = tones[t] * double(n) / rate;
        double re = 0;
        double im = 0;
        for (size_t i = 0; i < n; ++i) {
          const double phase = 2 * std::numbers::pi * bin * double(i) / double(n);
          re += left[at + i] * std::cos(phase);
          im -= left[at + i] * std::sin(phase);
        }
        // The factor 2 / n turns the sum into the sine's own amplitude.
        const double amplitude = 2 * std::hypot(re, im) / double(n);
        if (amplitude > best) {
          best = amplitude;
          w.tone = int(t);
          w.level = 100.0 * amplitude / reference_amplitude;
        }
      }
    }
    out.push_back(w);
  }
  return out;
}

std::vector<Run> runs(const std::vector<Window>& windows, size_t min_windows) {
  std::vector<Run> raw;
  for (size_t i = 0; i < windows.size(); ++i) {
    if (raw.empty() || raw.back().tone != windows[i].tone) raw.push_back({windows[i].tone, i, 0});
    ++raw.back().count;
  }
  std::vector<Run> merged;
  for (const Run& r : raw) {
    // A short first run has none before it and stays. Absorbing a short run can bring equal tones
    // together: 10 windows of tone 1, 1 silent, 10 of tone 1 become one run of 21.
    if (!merged.empty() && (r.count < min_windows || merged.back().tone == r.tone)) {
      merged.back().count = r.end() - merged.back().first;
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

std::vector<Run> sounding(const std::vector<Run>& all) {
  std::vector<Run> out;
  for (const Run& r : all)
    if (r.tone >= 0) out.push_back(r);
  return out;
}

FadeFit fit_fade_out_end(const std::vector<Window>& windows, size_t end_window, double real_ms_per_window) {
  // The level expected at window w for a fit (tick 20 at window t20, ticks p windows apart).
  auto expected = [](double w, double t20, double p) {
    // With p = 25 and t20 = 1000 the fade starts at 500, so w = 530 gives 1.2, tick 1, volume 98.
    const double k = std::floor((w - (t20 - 20 * p)) / p);  // ticks already run at w
    if (k < 0) return double(kFadeOut[0]);
    if (k >= 19) return double(kFadeOut[19]);
    return double(kFadeOut[int(k)]);
  };
  const double nominal = 100.0 / real_ms_per_window;  // 100 ms of real time, in windows
  FadeFit best;
  double best_error = -1;
  double best_t20 = 0;
  for (double p = nominal * 0.85; p <= nominal * 1.15; p += nominal / 200) {
    for (double t20 = double(end_window) - 20; t20 <= double(end_window) + 2; t20 += 0.5) {
      // Starting half a period before volume 100 ends its step lets the fit see the first drop; a
      // start before the recording is skipped.
      const double from = t20 - 20.5 * p;
      if (from < 0) continue;
      double error = 0;
      for (size_t w = size_t(from); w < std::min(size_t(t20), windows.size()); ++w) {
        // The half compares at the window's middle.
        const double d = windows[w].level - expected(double(w) + 0.5, t20, p);
        error += d * d;
      }
      if (best_error < 0 || error < best_error) {
        best_error = error;
        best.period_windows = p;
        best_t20 = t20;
      }
    }
  }
  // Each step's median over the middle half of its 100 ms, against its volume, the level
  // before the first tick counting as 100 (the decoded tone's own level).
  const double p = best.period_windows;
  std::vector<double> medians;
  for (int k = 0; k < 20; ++k) {
    const double start = best_t20 - (20 - k) * p;
    std::vector<double> levels;
    // Skipping the outer quarters keeps windows that straddle a tick out of the median.
    for (double w = std::ceil(start + p / 4); w < start + 3 * p / 4; w += 1)
      if (w >= 0 && size_t(w) < windows.size()) levels.push_back(windows[size_t(w)].level);
    medians.push_back(median(levels));
  }
  best.reference = medians[0];
  QStringList steps;
  best.worst = -1e9;
  for (int k = 1; k < 20; ++k) {
    // If no candidate fitted, the period is 0, every median is -1 and worst comes out far above 0.
    const double m = best.reference > 0 ? medians[size_t(k)] * 100.0 / best.reference : -1;
    steps << QStringLiteral("%1:%2").arg(kFadeOut[k]).arg(m, 0, 'f', 1);
    best.worst = std::max(best.worst, std::fabs(m - kFadeOut[k]) - tolerance(kFadeOut[k]));
  }
  best.detail = QStringLiteral("period %1 ms, level before the fade %2 %; volume:measured %3")
                    .arg(p * real_ms_per_window, 0, 'f', 1)
                    .arg(best.reference, 0, 'f', 1)
                    .arg(steps.join(u' '));
  return best;
}

}  // namespace recording
