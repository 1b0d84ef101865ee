// Fuzz target for the libsndfile decoder: random bytes opened as WAV, AIFF, FLAC, Ogg
// Vorbis or Opus (which the engine gives FFmpeg, but libsndfile may be handed), then read
// and sought (decoder_fuzz.h says what must hold).
#include "audio/sndfile_decoder.h"
#include "decoder_fuzz.h"

namespace fuzz {
const char* target_name() { return "sndfile open"; }
QList<QByteArray> seeds() {
  using mp3gen::Format;
  return decoder_fuzz::seeds_of({Format::Wav, Format::Aiff, Format::Flac, Format::Vorbis, Format::Opus});
}
// Chunk and page markers, the FLAC and Ogg magic, codec headers.
QByteArray interesting_bytes() { return QByteArrayLiteral("RIFFWAVEfmt dataFORMAIFFCOMMSSNDfLaCOggS\x01vorbisOpusHead\xff\x00"); }
}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return decoder_fuzz::test_one(data, size, [](std::unique_ptr<FileReader> r) { return sndfile_decoder::open(std::move(r)); });
}
