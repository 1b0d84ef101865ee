#pragma once
// What the FFmpeg module (kuravox_ffmpeg.so) and the program that loads it agree on: one
// C entry point that hands over a table. The decoder and the reader cross as the C++ types
// of this build, so a module is taken only from the same build: the table's abi and
// version must match the program's.

#include <cstdint>

class Decoder;
class FileReader;

// Raised whenever Decoder, FileReader or this table change shape.
inline constexpr uint32_t kFfmpegModuleAbi = 1;

struct KuravoxFfmpegModule {
  uint32_t abi;         // kFfmpegModuleAbi of the module's build
  const char* version;  // the project's version of the module's build
  // ffmpeg_decoder::open: takes the reader (never nullptr) whatever it returns; the decoder
  // or nullptr. The caller deletes the decoder through its virtual destructor.
  Decoder* (*open)(FileReader* reader, int sure);
};

// The module's one exported symbol.
inline constexpr const char* kFfmpegModuleEntry = "kuravox_ffmpeg_module";
using FfmpegModuleEntry = const KuravoxFfmpegModule* (*)();
