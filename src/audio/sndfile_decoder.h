#pragma once
// libsndfile behind the decoder interface: WAV (and RF64, W64), AIFF, FLAC, Ogg Vorbis,
// and the other containers it knows (Ogg Opus too, though Decoder::open gives that to
// FFmpeg, whose decoder is twice as fast). The length is the container's: WAV and AIFF
// frames, FLAC's STREAMINFO, the last Ogg granule position.

#include <memory>

#include "audio/decoder.h"

class FileReader;

namespace sndfile_decoder {
// A decoder when libsndfile opens the reader's file and reads a first frame from it.
std::unique_ptr<Decoder> open(std::unique_ptr<FileReader> reader);
}
