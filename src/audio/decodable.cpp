/*
 * Tries a real Decoder::open and discards the decoder at once.
 */
#include "audio/decodable.h"

#include "audio/decoder.h"

namespace audio {

bool decodable(const char* path) {
  return path != nullptr && Decoder::open(path) != nullptr;
}

}  // namespace audio
