// The decoder interface's own code, in the program and in the FFmpeg module alike.
#include "audio/decoder.h"

Decoder::~Decoder() = default;
Decoder::LengthProbe::~LengthProbe() = default;
