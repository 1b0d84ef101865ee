// mp3gen: writes one test or sample MP3.
//   mp3gen OUT [--kind tone|vbr|truncated|tag-only|random|wav|broken|picture]
//              [--seconds S] [--rate HZ] [--channels 1|2] [--kbps K] [--vbr] [--no-header]
//              [--freq HZ] [--amplitude A] [--format mp3|wav|aiff|flac|ogg|opus|m4a|alac]
// A --format other than mp3 makes a tone of that format with the public encoder
// (sox, flac, oggenc, opusenc, ffmpeg); --kind applies to MP3s.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mp3gen/formats.h"
#include "mp3gen/mp3gen.h"

namespace {

int usage(FILE* to = stderr) {
  std::fprintf(to,
               "usage: mp3gen OUT [--kind tone|truncated|tag-only|random|wav|broken|picture]\n"
               "       [--seconds S] [--rate HZ] [--channels 1|2] [--kbps K] [--vbr] [--no-header]\n"
               "       [--freq HZ] [--amplitude A] [--format mp3|wav|aiff|flac|ogg|opus|m4a|alac]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string out = argv[1];
  // An option in the file's place (mp3gen --help) is a request for help, not a file name.
  if (out.empty() || out[0] == '-') {
    if (out != "--help" && out != "-h") return usage();
    usage(stdout);
    return 0;
  }
  std::string kind = "tone";
  std::string format = "mp3";
  mp3gen::Tone tone;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--vbr") tone.vbr = true;
    else if (arg == "--no-header") tone.info_header = false;
    else if (!has_value) return usage();
    else if (arg == "--kind") kind = argv[++i];
    else if (arg == "--format") format = argv[++i];
    else if (arg == "--seconds") tone.seconds = std::atof(argv[++i]);
    else if (arg == "--rate") tone.rate = std::atoi(argv[++i]);
    else if (arg == "--channels") tone.channels = std::atoi(argv[++i]);
    else if (arg == "--kbps") tone.kbps = std::atoi(argv[++i]);
    else if (arg == "--freq") tone.frequency = std::atof(argv[++i]);
    else if (arg == "--amplitude") tone.amplitude = std::atof(argv[++i]);
    else return usage();
  }

  if (format != "mp3") {
    using mp3gen::Format;
    const struct {
      const char* name;
      Format format;
    } formats[] = {{"wav", Format::Wav},     {"aiff", Format::Aiff}, {"flac", Format::Flac}, {"ogg", Format::Vorbis},
                   {"opus", Format::Opus},   {"m4a", Format::Aac},   {"alac", Format::Alac}};
    for (const auto& f : formats) {
      if (format != f.name) continue;
      if (mp3gen::encode_file(tone, f.format, out)) return 0;
      std::fprintf(stderr, "mp3gen: the %s encoder failed\n", mp3gen::format_name(f.format));
      return 1;
    }
    return usage();
  }

  mp3gen::Bytes data;
  if (kind == "tone") data = mp3gen::encode(tone);
  else if (kind == "truncated") data = mp3gen::truncated(mp3gen::encode(tone), 300);
  else if (kind == "tag-only") data = mp3gen::concat(mp3gen::id3v2_tag(0), mp3gen::id3v1_tag());
  else if (kind == "random") data = mp3gen::random_bytes(64 * 1024, 1);
  else if (kind == "wav") data = mp3gen::wav(tone);
  else if (kind == "broken") data = mp3gen::broken_after(mp3gen::encode(tone), 0.5, 7);
  else if (kind == "picture") data = mp3gen::concat(mp3gen::id3v2_tag(2 * 1024 * 1024), mp3gen::encode(tone));
  else return usage();

  if (data.empty()) {
    std::fprintf(stderr, "mp3gen: the encoder refused these settings\n");
    return 1;
  }
  if (!mp3gen::write_file(out, data)) {
    std::fprintf(stderr, "mp3gen: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
