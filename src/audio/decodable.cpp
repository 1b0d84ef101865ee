#include "audio/decodable.h"

#include "audio/mp3_decoder.h"

namespace audio {

bool decodable(const char* path) {
  return path != nullptr && Mp3Decoder::open(path) != nullptr;
}

}  // namespace audio
