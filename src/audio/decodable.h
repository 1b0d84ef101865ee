#pragma once
// Whether the engine can play a file, asked before it is given to a slot (a drop). Any
// thread; reads the start of the file only, never the whole of it.

namespace audio {

// True when one of the engine's decoders opens path and decodes its first frames.
bool decodable(const char* path);

}  // namespace audio
