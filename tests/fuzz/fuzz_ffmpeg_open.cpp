// Fuzz target for the FFmpeg decoder: random bytes opened as M4A (AAC, ALAC) or whatever
// libavformat is sure of, then read and sought (decoder_fuzz.h says what must hold).
#include "audio/ffmpeg_decoder.h"
#include "decoder_fuzz.h"

namespace fuzz {
const char* target_name() { return "FFmpeg open"; }
QList<QByteArray> seeds() {
  using mp3gen::Format;
  return decoder_fuzz::seeds_of({Format::Aac, Format::Alac, Format::Opus});
}
// MP4 box names, the ADTS sync.
QByteArray interesting_bytes() { return QByteArrayLiteral("ftypM4A moovtrakmdiastsdmp4aalacesdsstszstcoelstmdat\xff\xf1"); }
}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return decoder_fuzz::test_one(data, size, [](std::unique_ptr<FileReader> r) { return ffmpeg_decoder::open(std::move(r), false); });
}
