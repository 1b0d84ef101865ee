#include "audio/sndfile_decoder.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "audio/file_reader.h"
#include "audio/stereo_mix.h"

namespace {

// libsndfile reads through these, on the FileReader given as user data.
sf_count_t size_cb(void* io) { return static_cast<FileReader*>(io)->size(); }
sf_count_t seek_cb(sf_count_t offset, int whence, void* io) { return static_cast<FileReader*>(io)->seek(offset, whence); }
sf_count_t read_cb(void* out, sf_count_t count, void* io) {
  const long n = static_cast<FileReader*>(io)->read(out, static_cast<size_t>(count));
  return n < 0 ? 0 : n;
}
sf_count_t tell_cb(void* io) { return static_cast<FileReader*>(io)->seek(0, SEEK_CUR); }
sf_count_t write_cb(const void*, sf_count_t, void*) { return 0; }

std::vector<StereoMix::Place> places_of(SNDFILE* file, int channels) {
  std::vector<int> map(static_cast<size_t>(channels));
  if (channels <= 2 ||
      !sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))))
    return StereoMix::default_places(channels);
  std::vector<StereoMix::Place> places;
  using P = StereoMix::Place;
  for (int position : map) {
    switch (position) {
      case SF_CHANNEL_MAP_LEFT:
      case SF_CHANNEL_MAP_FRONT_LEFT: places.push_back(P::Left); break;
      case SF_CHANNEL_MAP_RIGHT:
      case SF_CHANNEL_MAP_FRONT_RIGHT: places.push_back(P::Right); break;
      case SF_CHANNEL_MAP_CENTER:
      case SF_CHANNEL_MAP_MONO:
      case SF_CHANNEL_MAP_FRONT_CENTER: places.push_back(P::Centre); break;
      case SF_CHANNEL_MAP_LFE: places.push_back(P::Lfe); break;
      case SF_CHANNEL_MAP_REAR_LEFT:
      case SF_CHANNEL_MAP_SIDE_LEFT:
      case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER: places.push_back(P::LeftSurround); break;
      case SF_CHANNEL_MAP_REAR_RIGHT:
      case SF_CHANNEL_MAP_SIDE_RIGHT:
      case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER: places.push_back(P::RightSurround); break;
      case SF_CHANNEL_MAP_REAR_CENTER: places.push_back(P::BackCentre); break;
      default: places.push_back(P::Other); break;
    }
  }
  return places;
}

class SndfileDecoder final : public Decoder {
 public:
  SndfileDecoder(std::unique_ptr<FileReader> reader, SNDFILE* file, const SF_INFO& info)
      : reader_(std::move(reader)), file_(file), info_(info), mix_(places_of(file, info.channels)) {}
  ~SndfileDecoder() override { sf_close(file_); }

  int rate() const override { return info_.samplerate; }
  int channels() const override { return info_.channels; }
  int bitrate_kbps() const override {
    const int64_t seconds_x1000 = info_.frames * 1000 / info_.samplerate;
    return seconds_x1000 > 0 ? static_cast<int>(reader_->size() * 8 / seconds_x1000) : 0;
  }
  int64_t length() const override { return info_.frames; }
  bool length_exact() const override { return true; }
  const char* library() const override { return "sndfile"; }

  bool seek(int64_t frame) override {
    frame = std::clamp<int64_t>(frame, 0, info_.frames);
    // libsndfile's Ogg seek lands on the frame but decodes its first block without the
    // one before it to overlap with: a few hundred frames come out wrong. Landing some
    // blocks early and reading up to the frame gives the frames a full decode gives.
    const int64_t preroll = lapped_ ? std::min<int64_t>(frame, kPreroll) : 0;
    if (sf_seek(file_, frame - preroll, SEEK_SET) < 0) return false;
    for (int64_t left = preroll; left > 0;) {
      const sf_count_t n = sf_readf_float(file_, scratch(left), std::min<int64_t>(left, kPreroll));
      if (n <= 0) return false;
      left -= n;
    }
    return true;
  }

  long read(float* out, long frames) override {
    sf_count_t n = 0;
    if (info_.channels == 2) {
      n = sf_readf_float(file_, out, frames);
    } else {
      n = sf_readf_float(file_, scratch(frames), frames);
      if (n > 0) mix_.mix(buffer_.data(), static_cast<long>(n), out);
    }
    if (n <= 0) return 0;
    // A float file may hold anything, also NaN and infinities, which would stay in the
    // resampler's filter: they play as silence.
    if (floats_)
      for (float* x = out; x != out + n * 2; ++x)
        if (!std::isfinite(*x)) *x = 0.0f;
    return static_cast<long>(n);
  }

 private:
  std::unique_ptr<FileReader> reader_;  // outlives file_
  SNDFILE* file_;
  SF_INFO info_;
  StereoMix mix_;
  static constexpr int64_t kPreroll = 4096;  // frames: two of Vorbis's long blocks
  float* scratch(int64_t frames) {
    buffer_.resize(static_cast<size_t>(frames) * static_cast<size_t>(info_.channels));
    return buffer_.data();
  }
  // A lapped transform codec in Ogg (Vorbis, Opus), where a seek needs a pre-roll.
  const bool floats_ = (info_.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT ||
                       (info_.format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE;
  const bool lapped_ = (info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG;
  std::vector<float> buffer_;  // the file's own channels, before the mix
};

}  // namespace

namespace sndfile_decoder {

std::unique_ptr<Decoder> open(std::unique_ptr<FileReader> reader) {
  static SF_VIRTUAL_IO io{size_cb, seek_cb, read_cb, write_cb, tell_cb};
  reader->seek(0, SEEK_SET);
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, reader.get());
  if (!file) return nullptr;
  // An Ogg file cut short has no last granule position: libsndfile gives no length
  // (SF_COUNT_MAX), reads nothing and may never return from a seek. FFmpeg plays it.
  constexpr sf_count_t kLongest = sf_count_t{1} << 40;
  if (info.samplerate < 1000 || info.samplerate > 768000 || info.channels < 1 || info.channels > 64 ||
      info.frames <= 0 || info.frames >= kLongest || (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
    sf_close(file);
    return nullptr;
  }
  // Integer files read as floats in [-1, 1); floats as they are.
  sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
  std::unique_ptr<Decoder> decoder(new SndfileDecoder(std::move(reader), file, info));
  // Playable means: a frame reads.
  float first[2];
  if (decoder->read(first, 1) != 1 || !decoder->seek(0)) return nullptr;
  return decoder;
}

}  // namespace sndfile_decoder
