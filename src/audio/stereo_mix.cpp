/*
 * Turns each channel's place into a left and a right gain once, in the constructor, so that mixing
 * is a weighted sum per frame. The places come from the caller, who can take them from
 * default_places() when only a channel count is known. The gains keep the input's channel order,
 * and their number decides which path mix() takes.
 */
#include "audio/stereo_mix.h"

namespace {
constexpr float kMinus3dB = 0.70710678f;
}

std::vector<StereoMix::Place> StereoMix::default_places(int channels) {
  using P = Place;
  switch (channels) {
    case 1: return {P::Centre};
    case 2: return {P::Left, P::Right};
    case 3: return {P::Left, P::Right, P::Centre};
    case 4: return {P::Left, P::Right, P::LeftSurround, P::RightSurround};
    case 5: return {P::Left, P::Right, P::Centre, P::LeftSurround, P::RightSurround};
    case 6: return {P::Left, P::Right, P::Centre, P::Lfe, P::LeftSurround, P::RightSurround};
    case 7: return {P::Left, P::Right, P::Centre, P::Lfe, P::BackCentre, P::LeftSurround, P::RightSurround};
    case 8:
      return {P::Left, P::Right, P::Centre, P::Lfe, P::LeftSurround, P::RightSurround, P::LeftSurround,
              P::RightSurround};
    default: break;
  }
  // Above 8 channels the first two are left and right and the rest sound on both sides; zero or a
  // negative count gives an empty list.
  std::vector<Place> places(static_cast<size_t>(channels > 0 ? channels : 0), P::Other);
  if (channels > 2) places[0] = P::Left, places[1] = P::Right;
  return places;
}

StereoMix::StereoMix(const std::vector<Place>& places) {
  // A mono file is one channel that sounds in the middle at full level: doubled.
  if (places.size() == 1) {
    left_ = right_ = {1.0f};
    return;
  }
  for (Place place : places) {
    float l = 0, r = 0;
    switch (place) {
      case Place::Left: l = 1; break;
      case Place::Right: r = 1; break;
      case Place::LeftSurround: l = kMinus3dB; break;
      case Place::RightSurround: r = kMinus3dB; break;
      case Place::Centre:
      case Place::BackCentre:
      case Place::Other: l = r = kMinus3dB; break;
      // Both gains stay 0, but the pair is still pushed so that later channels keep their index.
      case Place::Lfe: break;
    }
    left_.push_back(l);
    right_.push_back(r);
  }
}

void StereoMix::mix(const float* in, long frames, float* out) const {
  const size_t n = left_.size();
  if (n == 2) {
    for (long i = 0; i < frames * 2; ++i) out[i] = in[i];
    return;
  }
  if (n == 1) {
    for (long i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = in[i];
    return;
  }
  // Six channels in default order with 0.5 in left and 0.4 in centre give 0.5 + 0.283 = 0.783 left
  // and 0.283 right.
  for (long i = 0; i < frames; ++i) {
    const float* frame = in + static_cast<size_t>(i) * n;
    float l = 0, r = 0;
    for (size_t c = 0; c < n; ++c) {
      l += frame[c] * left_[c];
      r += frame[c] * right_[c];
    }
    out[2 * i] = l;
    out[2 * i + 1] = r;
  }
}
