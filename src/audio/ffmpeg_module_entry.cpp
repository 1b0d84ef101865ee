// The FFmpeg module's entry point: the decoder of ffmpeg_decoder.cpp behind the table the
// program asks for. Everything else in the module is hidden (built with hidden visibility).
#include <memory>

#include "audio/ffmpeg_decoder.h"
#include "audio/ffmpeg_module_abi.h"
#include "audio/file_reader.h"

namespace {

Decoder* open_decoder(FileReader* reader, int sure) {
  std::unique_ptr<FileReader> owned(reader);
  try {
    return ffmpeg_decoder::open(std::move(owned), sure != 0).release();
  } catch (...) {
    return nullptr;  // nothing is thrown across the module's edge
  }
}

const KuravoxFfmpegModule kModule{kFfmpegModuleAbi, KURAVOX_VERSION, open_decoder};

}  // namespace

extern "C" __attribute__((visibility("default"))) const KuravoxFfmpegModule* kuravox_ffmpeg_module() {
  return &kModule;
}
