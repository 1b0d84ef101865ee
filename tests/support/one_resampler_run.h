#pragma once
// What one resampler makes of a mono signal in one run, as the engine's resampled
// advance is heard: the two files of a join decoded in a row and converted together.

#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include "audio/resampler.h"

namespace support {

// signal at rate, converted to device_rate in one run and flushed; cut (a frame of the
// signal) moves to its place in the output. nullopt when libsoxr refuses the rates.
inline std::optional<std::vector<float>> one_resampler_run(const std::vector<float>& signal, int rate,
                                                           int device_rate, size_t& cut) {
  auto resampler = Resampler::create(rate, device_rate);
  if (!resampler) return std::nullopt;
  std::vector<float> stereo, out;
  stereo.reserve(signal.size() * 2);
  for (float v : signal) stereo.insert(stereo.end(), {v, v});
  resampler->process(stereo.data(), signal.size(), out);
  resampler->flush(out);
  std::vector<float> mono(out.size() / 2);
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = out[2 * i];
  cut = size_t(std::llround(double(cut) * device_rate / rate));
  return mono;
}

}  // namespace support
