#pragma once
// FFmpeg (libavformat, libavcodec) behind the decoder interface: M4A with AAC or ALAC,
// and any other file with an audio stream that libmpg123 and libsndfile refuse. The
// container's trims are libavformat's own: an M4A's priming and edit list, Opus's pre-skip.

#include <memory>

#include "audio/decoder.h"

class FileReader;

namespace ffmpeg_decoder {
// A decoder when libavformat finds an audio stream in the reader's file and libavcodec
// decodes a first frame of it. sure: the first bytes named a container FFmpeg reads;
// otherwise libavformat's probe of the content must be sure of the format (a score of at
// least AVPROBE_SCORE_EXTENSION), so that random bytes are not taken for some raw format.
std::unique_ptr<Decoder> open(std::unique_ptr<FileReader> reader, bool sure);
}
