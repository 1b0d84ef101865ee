// Stand-ins for a module that is not the program's own, to be refused by the loader:
// built with KURAVOX_OTHER_ABI, the table of another build; without, no entry point at all.
#include "audio/ffmpeg_module_abi.h"

#ifdef KURAVOX_OTHER_ABI
namespace {
Decoder* open_nothing(FileReader*, int) { return nullptr; }
const KuravoxFfmpegModule kOther{kFfmpegModuleAbi + 1, KURAVOX_VERSION, open_nothing};
}  // namespace
extern "C" __attribute__((visibility("default"))) const KuravoxFfmpegModule* kuravox_ffmpeg_module() {
  return &kOther;
}
#else
extern "C" __attribute__((visibility("default"))) int kuravox_something_else() { return 1; }
#endif
