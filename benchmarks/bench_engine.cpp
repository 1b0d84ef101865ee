// The engine's figures beside the same work done by public tools in the same run.
//   bench_engine DIR            full table (fixtures made once into DIR)
//   bench_engine memory FILE    prints the peak memory the engine adds while playing
//   bench_engine lengths DIR [ROW]  prints the exact-length rows (those whose name holds ROW)
//   bench_engine join DIR       prints the join gap of the automatic advance (frames)
//   bench_engine join-step DIR  prints the join step at 44.1 kHz on 48 kHz, MP3 and FLAC
//                               (largest step / the tone's own)
#include <fcntl.h>
#include <mpg123.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sndfile.h>

#include "audio/audio_output.h"
#include "audio/decoder.h"
#include "audio/mp3_decoder.h"
#include "audio/mp3_engine.h"
#include "audio/play_stream.h"
#include "audio/resampler.h"
#include "mp3gen/formats.h"
#include "mp3gen/mp3gen.h"
#include "mp3gen/tone_fit.h"
#include "../tests/support/one_resampler_run.h"

// Times the MP3 engine, and the decoders and resampler under it, against public tools, and gathers
// every result as a row of finished text that main prints as one aligned table at the end.
// Fixtures are made only where their path does not exist yet, so later runs on the same folder
// reuse them. Most sections share one engine, and each opens the file it needs before it plays or
// measures. The join is measured before that engine exists, because it switches SDL's driver
// through the environment, and peak memory is taken in a child process of this same program, whose
// high-water mark holds no earlier work.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Works on a copy, so the caller keeps its runs in order. An even count gives the upper of the two
// middle values: 21 runs take index 10 and 4 runs take index 2. No values at all give 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double time_ms(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return ms_since(start);
}

// The defaults stand for a tool that could not be started: zero times and status -1. After a run,
// status holds the raw wait status, not the bare exit code.
struct ToolRun {
  double wall_ms = 0;
  double cpu_ms = 0;
  long max_rss_kib = 0;
  int status = -1;
};

// Runs a public tool with its output discarded; wall time, CPU time and peak memory.
ToolRun run_tool(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
  // The pointers go into the strings of args, which outlive the call. The const_cast is there
  // because the spawn call takes char* entries, though it does not write through them.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // All the text must be in place before envp takes pointers into it: another push_back could move
  // the strings and leave the earlier pointers dangling.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  for (const auto& e : extra_env) env_text.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The three opens happen in the child. Reading from /dev/null also keeps tools that listen for
  // keys, such as ffmpeg, from taking input from the terminal.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ToolRun run;
  pid_t pid = 0;
  const auto start = Clock::now();
  // The p variant searches PATH, so tools are named without a folder. The call returns an error
  // number instead of setting errno; any non-zero value gives back the untouched defaults.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return run;
  }
  int status = 0;
  struct rusage usage {};
  // wait4 gives the usage of this one child, while getrusage with RUSAGE_CHILDREN would add up
  // every tool run so far. On Linux ru_maxrss is already in KiB.
  wait4(pid, &status, 0, &usage);
  run.wall_ms = ms_since(start);
  run.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  run.max_rss_kib = usage.ru_maxrss;
  run.status = status;
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

// User plus system time of all threads in the process, so a difference between two calls includes
// the work of the engine's own threads and not just the caller's.
double process_cpu_ms() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// The field is given with its colon and must stand at the start of a line. atol skips the blanks
// and stops at the unit, so "VmRSS:   5120 kB" gives 5120. A field that is not found gives 0.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

// The condition is tested before the clock, so it gets at least one look whatever the limit. The
// 200 us sleep makes the return late by about that much, which is why latencies are computed from
// the engine's own first_frame_time and not from the moment this returns.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

// libmpg123 as a plain program uses it: open by path (its own reader), first PCM.
double raw_libmpg123_ms(const std::string& path, off_t seek_to) {
  // Library set-up stays outside the timed part, so only the work for this one file counts.
  mpg123_init();
  const auto start = Clock::now();
  mpg123_handle* mh = mpg123_new(nullptr, nullptr);
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  mpg123_open(mh, path.c_str());
  if (seek_to > 0) mpg123_seek(mh, seek_to, SEEK_SET);
  unsigned char buffer[4608 * 2];
  size_t done = 0;
  mpg123_read(mh, buffer, sizeof buffer, &done);
  const double ms = ms_since(start);
  mpg123_close(mh);
  mpg123_delete(mh);
  return ms;
}

// Every cell is finished text, with "-" where there is nothing to show. The ratio cell of the
// sound rows holds a difference in dB instead of a quotient.
struct Row {
  std::string figure, engine, tool, ratio, target;
};

// The format must use exactly one double. Text beyond 63 characters is cut off, not overrun.
std::string fmt(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Engine over tool: below 1 is better for times and memory, above 1 is better for throughput. A
// tool figure of 0 gives "-" and avoids the division.
std::string ratio(double engine, double tool) { return tool > 0 ? fmt("%.3g", engine / tool) : "-"; }

// Files: a 5-minute file with a LAME header, four-minute files without (their length
// needs a scan), and a 60-minute stream of fifteen four-minute ones back to back.
struct Files {
  std::string five, sixty;
  std::vector<std::string> four;          // no header frame: the length needs a scan
  std::vector<std::string> four_tagged;   // LAME header frame, as most encoders write
  std::vector<std::string> tones;         // 44.1 kHz, 192 kb/s, 3 s: 1 kHz and 10 kHz
};

// Existence is the only test for a fixture, so a change to a tone's settings here shows up only in
// a folder that does not hold the old file yet.
Files make_files(const std::string& dir) {
  namespace fs = std::filesystem;
  fs::create_directories(dir);
  Files files;
  files.five = dir + "/five_minutes.mp3";
  files.sixty = dir + "/sixty_minutes.mp3";
  const std::string four = dir + "/four_minutes.mp3";
  for (double hz : {1000.0, 10000.0}) {
    const std::string path = dir + "/tone" + std::to_string(int(hz)) + ".mp3";
    if (!fs::exists(path)) {
      mp3gen::Tone tone;
      tone.seconds = 3;
      tone.kbps = 192;
      tone.frequency = hz;
      tone.full_band = true;
      mp3gen::write_file(path, mp3gen::encode(tone));
    }
    files.tones.push_back(path);
  }
  if (!fs::exists(files.five)) {
    mp3gen::Tone tone;
    tone.seconds = 300;
    mp3gen::write_file(files.five, mp3gen::encode(tone));
  }
  mp3gen::Bytes four_bytes;
  // The hour is built from the bytes of the four-minute file, so both are written again when
  // either is absent. Fifteen times 240 s makes 3600 s.
  if (!fs::exists(four) || !fs::exists(files.sixty)) {
    mp3gen::Tone tone;
    tone.seconds = 240;
    tone.info_header = false;
    four_bytes = mp3gen::encode(tone);
    mp3gen::write_file(four, four_bytes);
    mp3gen::Bytes sixty;
    for (int i = 0; i < 15; ++i) sixty = mp3gen::concat(sixty, four_bytes);
    mp3gen::write_file(files.sixty, sixty);
  }
  const std::string tagged = dir + "/four_minutes_lame.mp3";
  if (!fs::exists(tagged)) {
    mp3gen::Tone tone;
    tone.seconds = 240;
    mp3gen::write_file(tagged, mp3gen::encode(tone));
  }
  for (int i = 1; i <= 76; ++i) {
    const std::string path = dir + "/track" + std::to_string(i) + ".mp3";
    if (!fs::exists(path)) fs::copy_file(four, path);
    // Outside the exists test, so the list has its 76 paths in order whether or not the copies
    // were made in this run.
    files.four.push_back(path);
    const std::string lame = dir + "/lame" + std::to_string(i) + ".mp3";
    if (!fs::exists(lame)) fs::copy_file(tagged, lame);
    files.four_tagged.push_back(lame);
  }
  return files;
}

// The SNR (dB) of a tone in stereo float frames at rate, its ends left out.
double tone_snr(const std::vector<float>& stereo, int rate) {
  std::vector<float> left(stereo.size() / 2);
  for (size_t i = 0; i < left.size(); ++i) left[i] = stereo[2 * i];
  const tone_fit::Span span = tone_fit::sounding(left);
  // Less than one second of sound is reported as 0 dB. A longer span can lose a tenth of a second
  // at each end and still leave at least about 0.8 s to fit.
  if (span.length() < size_t(rate)) return 0;
  // At 48 kHz this drops 4800 frames from each end, so the codec's and the resampler's start and
  // stop do not count as noise.
  const size_t from = span.first + size_t(rate) / 10, to = span.last - size_t(rate) / 10;
  return tone_fit::snr(left, from, to, rate, tone_fit::pitch(left, from, to, rate));
}

// What the decoder thread sends to a 48 kHz device for the whole file.
std::vector<float> engine_output(const std::string& path) {
  PlayStream stream;
  stream.set_decoder(Mp3Decoder::open(path.c_str()));
  std::vector<float> out;
  if (!stream.start(0, 48000)) return out;
  std::vector<float> piece(256 * 2);
  // Asks for 256 frames at a time until a piece comes back with none. Only p.frames * 2 floats are
  // kept, since a short piece leaves old samples in the rest of the buffer.
  for (PlayStream::Piece p; (p = stream.read(piece.data(), 256)).frames > 0;)
    out.insert(out.end(), piece.begin(), piece.begin() + p.frames * 2);
  return out;
}

// The public chain: mpg123 decodes to float, sox resamples with its very high quality.
std::vector<float> mpg123_sox_output(const std::string& path, int rate) {
  const std::string raw = (std::filesystem::temp_directory_path() / "bench_engine_sox.raw").string();
  // The stream between the two programs has no header, so sox must be told the sample type, width,
  // channels and rate. The rate passed in must therefore be that of the file.
  const std::string command = "mpg123 -q -e f32 -s '" + path + "' 2>/dev/null | sox -t raw -e floating-point -b 32 -c 2 -r " +
                              std::to_string(rate) + " - -t raw -e floating-point -b 32 '" + raw +
                              "' rate -v 48000 2>/dev/null";
  std::vector<float> out;
  if (std::system(command.c_str()) != 0) return out;
  // Opened at its end, so that tellg gives the size in bytes; the seek back to 0 must come before
  // the read.
  std::ifstream in(raw, std::ios::binary | std::ios::ate);
  out.resize(size_t(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size() * sizeof(float)));
  std::filesystem::remove(raw);
  return out;
}

// CPU milliseconds to resample the decoded file in the decoder's 1152-frame blocks, and
// the SNR of the result when it is a tone.
std::pair<double, std::vector<float>> resample_blocks(const std::vector<float>& pcm, int rate, unsigned long recipe) {
  auto resampler = Resampler::create(rate, 48000, recipe);
  std::vector<float> out;
  // pcm.size() counts floats, not frames. Five minutes of stereo at 44.1 kHz are 26,460,000 floats
  // and become 28,800,000, plus some slack, so that no reallocation falls into the CPU time.
  out.reserve(size_t(double(pcm.size()) * 48000 / rate) + 8192);
  const double cpu_before = process_cpu_ms();
  // The position moves in floats, two per frame, while process takes a count of frames; hence the
  // division by 2 for the last, shorter block.
  for (size_t at = 0; at < pcm.size(); at += 1152 * 2)
    resampler->process(pcm.data() + at, std::min<size_t>(1152, (pcm.size() - at) / 2), out);
  // Brings out the frames the resampler still holds back. Without it the end of the sound would be
  // lost and its cost left out of the figure.
  resampler->flush(out);
  // Braces evaluate from left to right, so the CPU time is read before the output is moved out.
  return {process_cpu_ms() - cpu_before, std::move(out)};
}

// Treats the decoder's output as stereo: read returns frames, and n frames are n * 2 floats. The
// rate goes out through the pointer.
std::vector<float> decode_file(const std::string& path, int* rate) {
  auto decoder = Mp3Decoder::open(path.c_str());
  std::vector<float> all, block(1152 * 2);
  for (long n; (n = decoder->read(block.data(), 1152)) > 0;) all.insert(all.end(), block.begin(), block.begin() + n * 2);
  *rate = decoder->rate();
  return all;
}

// The other formats: a 5-minute file of each, and 76 four-minute ones (hard links to one
// file: the page cache holds it once, and every open still goes by its own name).
struct FormatFiles {
  mp3gen::Format format;
  std::string five;
  std::vector<std::string> four;
};

std::vector<FormatFiles> make_format_files(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<FormatFiles> all;
  const std::string five_wav = dir + "/five_minutes_source.wav", four_wav = dir + "/four_minutes_source.wav";
  // All the formats are encoded from these two WAV files, so they hold the same tone at the same
  // lengths and their figures can be set side by side.
  for (const auto& [path, seconds] : {std::pair{five_wav, 300.0}, std::pair{four_wav, 240.0}}) {
    if (fs::exists(path)) continue;
    mp3gen::Tone tone;
    tone.seconds = seconds;
    mp3gen::write_file(path, mp3gen::wav(tone));
  }
  for (mp3gen::Format format : mp3gen::every_format()) {
    // MP3 has its own fixtures and its own sections in main.
    if (format == mp3gen::Format::Mp3) continue;
    FormatFiles files{format, {}, {}};
    // The enumerator's number in the name keeps formats apart even if they share an extension.
    // Renumbering the enum could pair files kept from an earlier run with another format.
    const std::string stem = dir + "/fmt" + std::to_string(int(format));
    files.five = stem + "_five." + mp3gen::extension(format);
    const std::string four = stem + "_four." + mp3gen::extension(format);
    if (!fs::exists(files.five)) mp3gen::encode_wav_file(five_wav, format, files.five);
    if (!fs::exists(four)) mp3gen::encode_wav_file(four_wav, format, four);
    for (int i = 1; i <= 76; ++i) {
      const std::string path = stem + "_track" + std::to_string(i) + "." + mp3gen::extension(format);
      // A hard link needs both names on one file system, which holds here because both are in dir.
      if (!fs::exists(path)) fs::create_hard_link(four, path);
      files.four.push_back(path);
    }
    all.push_back(std::move(files));
  }
  return all;
}

// libsndfile as a plain program uses it: open by path, the first 1152 frames.
double raw_sndfile_ms(const std::string& path) {
  return time_ms([&] {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return;
    // Sized only after the open, because sf_open is what fills in the channel count;
    // sf_readf_float counts frames, not samples.
    std::vector<float> pcm(1152 * size_t(info.channels));
    sf_readf_float(file, pcm.data(), 1152);
    sf_close(file);
  });
}

int memory_mode(const char* file) {
  // The resident size before the engine exists. Taking it off the peak leaves out what the process
  // needs merely to run.
  const long before = status_kib("VmRSS:");
  {
    Mp3Engine engine;
    engine.vbmp3_init();
    Mp3Info info{};
    if (!engine.vbmp3_open(file, info)) return 1;
    engine.vbmp3_play();
    std::this_thread::sleep_for(5s);
    // The jump to the middle brings the length and the seek into the peak as well. With the two
    // sleeps the file plays for about 7 s, the time given to ffplay in the table.
    engine.vbmp3_setPlaySamples(engine.vbmp3_getTotalSamples() / 2);
    std::this_thread::sleep_for(2s);
  }
  // The engine is already destroyed here, but VmHWM is a high-water mark and does not fall. A peak
  // of 12288 KiB over 9216 KiB before prints 3072.
  std::printf("%ld\n", status_kib("VmHWM:") - before);
  return 0;
}


// The automatic advance's join: a sweep cut in two files at rate (the cut inside a codec
// frame, and off the common grid of 44.1 and 48 kHz), the second opened and played as
// soon as the first's end is told, recorded by SDL's disk driver (48 kHz). gap: the frames
// by which the second half's samples landed off the first's last frame (a gap counts
// positive), INT64_MIN when nothing could be measured; step: the largest step of the
// recording within 0.1 s of the join over the largest of the two decodes resampled in
// one run (1 for a join that cannot be heard).
struct Join {
  int64_t gap = INT64_MIN;
  double step = 0;
};

Join advance_join(const std::string& dir, int rate, mp3gen::Format format) {
  const int device_rate = 48000;
  const size_t frames = size_t(rate) * 6 / 5, cut = rate == device_rate ? 28813 : 26473;
  Join join;
  std::vector<float> sweep(frames);
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate, seconds = double(frames) / rate;
    sweep[i] = float(0.5 * std::sin(2 * M_PI * (300 * t + 600 * t * t / (2 * seconds))));
  }
  std::vector<std::string> paths;
  std::vector<float> joined;
  size_t joined_cut = 0;
  for (int half = 0; half < 2; ++half) {
    const std::vector<float> part(sweep.begin() + (half ? long(cut) : 0), half ? sweep.end() : sweep.begin() + long(cut));
    const std::string name = dir + "/join_half" + std::to_string(half) + "_" + std::to_string(rate);
    const std::string wav = name + ".wav", path = name + "." + mp3gen::extension(format);
    if (!mp3gen::write_file(wav, mp3gen::wav_channels({part, part}, rate, 0x3)) ||
        !mp3gen::encode_wav_file(wav, format, path))
      return join;
    paths.push_back(path);
    auto decoder = Decoder::open(path.c_str());
    if (!decoder) return join;
    std::vector<float> block(2 * 1024);
    for (long n; (n = decoder->read(block.data(), 1024)) > 0;)
      for (long i = 0; i < n; ++i) joined.push_back(block[2 * size_t(i)]);
    if (half == 0) joined_cut = joined.size();
  }
  if (rate != device_rate) {
    // What one resampler makes of the two decodes in a row.
    auto run = support::one_resampler_run(joined, rate, device_rate, joined_cut);
    if (!run) return join;
    joined = std::move(*run);
  }
  const std::string raw = dir + "/join.raw";
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  const std::string was = driver ? driver : "";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
  {
    Mp3Engine engine;
    std::atomic<int> ends{0};
    engine.set_end_listener([&ends] { ends.fetch_add(1); });
    engine.vbmp3_init();
    const bool up = wait_until([&] { return engine.output_rate() > 0; }, 5s);
    if (driver) setenv("SDL_AUDIODRIVER", was.c_str(), 1);
    else unsetenv("SDL_AUDIODRIVER");
    Mp3Info info{};
    if (!up || engine.output_rate() != device_rate || !engine.vbmp3_open(paths[0].c_str(), info)) return join;
    engine.vbmp3_play();
    // The window thread's automatic advance, as soon as the end is told.
    if (!wait_until([&] { return ends.load() > 0; }, 5s)) return join;
    engine.open_follows_end();
    engine.vbmp3_open(paths[1].c_str(), info);
    engine.vbmp3_play();
    wait_until([&] { return engine.vbmp3_getPlaySamples() > 12000; }, 5s);
    engine.set_end_listener({});
    engine.vbmp3_free();
  }
  std::ifstream in(raw, std::ios::binary | std::ios::ate);
  const size_t bytes = size_t(in.tellg());
  std::vector<float> stereo(bytes / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(stereo.data()), std::streamsize(stereo.size() * sizeof(float)));
  in.close();
  std::filesystem::remove(raw);
  std::vector<float> left(stereo.size() / 2);
  for (size_t i = 0; i < left.size(); ++i) left[i] = stereo[2 * i];
  size_t first = 0;
  while (first < left.size() && std::fabs(left[first]) < 1e-3f) ++first;
  if (first >= left.size()) return join;
  // Where 0.1 s of the joined frames from 'from' on match the recording best.
  const auto best = [&](size_t from, int64_t guess, int64_t reach) {
    double least = 1e300;
    int64_t at = INT64_MIN;
    for (int64_t o = guess - reach; o <= guess + reach; ++o) {
      if (o + int64_t(from) < 0 || size_t(o + int64_t(from)) + 4800 > left.size() || from + 4800 > joined.size()) continue;
      double sum = 0;
      for (size_t i = 0; i < 4800 && sum < least; ++i) {
        const double d = left[size_t(o + int64_t(from)) + i] - joined[from + i];
        sum += d * d;
      }
      if (sum < least) {
        least = sum;
        at = o;
      }
    }
    return at;
  };
  const int64_t offset = best(4800, int64_t(first) - 1, 64);
  if (offset == INT64_MIN) return join;
  const int64_t second = best(joined_cut, offset, 2400);
  if (second == INT64_MIN) return join;
  join.gap = second - offset;
  const size_t from = joined_cut - 4800, to = std::min(joined_cut + 4800, joined.size());
  if (offset < 0 || size_t(offset) + to > left.size()) return join;
  float own = 0, step = 0;
  for (size_t i = from; i < to; ++i) {
    own = std::max(own, std::fabs(joined[i] - joined[i - 1]));
    step = std::max(step, std::fabs(left[size_t(offset) + i] - left[size_t(offset) + i - 1]));
  }
  join.step = own > 0 ? double(step / own) : 0;
  return join;
}

}  // namespace

// The exact lengths of a list of files as the list duration tip takes them: open each,
// then ask its length (stopped, so the call waits for a walk). The median of some rounds
// in ms; check adds up the lengths of one round (seconds, or frames with frames set).
double list_lengths_ms(Mp3Engine& engine, const std::vector<std::string>& paths, bool frames, int64_t& check,
                       int rounds = 5) {
  Mp3Info info{};
  std::vector<double> runs;
  for (int round = 0; round < rounds; ++round) {
    int64_t sum = 0;
    runs.push_back(time_ms([&] {
      for (const auto& path : paths) {
        engine.vbmp3_open(path.c_str(), info);
        sum += frames ? engine.vbmp3_getTotalSamples() : engine.vbmp3_getWinampTotalSec();
      }
    }));
    check = sum;
  }
  return median(runs);
}

// bench_engine lengths DIR [ROW]: the exact-length rows alone (those whose name holds ROW),
// over more rounds.
int lengths_mode(const char* dir, const char* only) {
  const Files files = make_files(dir);
  const std::vector<FormatFiles> formats = make_format_files(dir);
  Mp3Engine engine;
  engine.vbmp3_init();
  wait_until([&] { return engine.output_rate() > 0; }, 5s);
  bool exact = true;
  int64_t check = 0;
  for (const auto& [name, list] : {std::pair{"LAME header", &files.four_tagged}, std::pair{"no header: scan", &files.four}}) {
    if (!std::strstr(name, only)) continue;
    std::printf("exact lengths, 76 four-min files, %s (ms): %.1f\n", name, list_lengths_ms(engine, *list, false, check, 21));
    exact = exact && check == int64_t{76} * 240;
  }
  for (const FormatFiles& f : formats) {
    if (!std::strstr(mp3gen::format_name(f.format), only)) continue;
    std::printf("exact lengths, 76 four-min files, %s (ms): %.1f\n", mp3gen::format_name(f.format),
                list_lengths_ms(engine, f.four, true, check, 21));
    exact = exact && check == int64_t{76} * 240 * (f.format == mp3gen::Format::Opus ? 48000 : 44100);
  }
  if (!exact) std::fprintf(stderr, "unexpected total length\n");
  return exact ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "memory") == 0) return memory_mode(argv[2]);
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "lengths") == 0) return lengths_mode(argv[2], argc == 4 ? argv[3] : "");
  if (argc == 3 && std::strcmp(argv[1], "join") == 0) {
    const int64_t gap = advance_join(argv[2], 48000, mp3gen::Format::Mp3).gap;
    if (gap == INT64_MIN) return 1;
    std::printf("%lld\n", static_cast<long long>(gap));
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "join-step") == 0) {
    for (const auto& [name, format] : {std::pair{"MP3", mp3gen::Format::Mp3}, std::pair{"FLAC", mp3gen::Format::Flac}}) {
      const Join join = advance_join(argv[2], 44100, format);
      if (join.gap == INT64_MIN) return 1;
      std::printf("%s gap %lld step %.2f\n", name, static_cast<long long>(join.gap), join.step);
    }
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_engine DIR | bench_engine memory FILE | bench_engine lengths DIR [ROW] | bench_engine join DIR | bench_engine join-step DIR\n");
    return 2;
  }
  std::fprintf(stderr, "making the files (once)...\n");
  const Files files = make_files(argv[1]);
  std::vector<Row> rows;
  Mp3Info info{};

  // Before the engine below opens the dummy driver: this one records on the disk driver.
  {
    const int64_t gap = advance_join(argv[1], 48000, mp3gen::Format::Mp3).gap;
    rows.push_back({"join gap of the automatic advance, MP3 halves, SDL disk driver (frames)",
                    gap == INT64_MIN ? std::string("-") : std::to_string(gap), "-", "-", "0"});
    // At 44.1 kHz on the 48 kHz device, against one resampler's run of both halves.
    for (const auto& [name, format] : {std::pair{"MP3", mp3gen::Format::Mp3}, std::pair{"FLAC", mp3gen::Format::Flac}}) {
      const Join join = advance_join(argv[1], 44100, format);
      rows.push_back({std::string("join step of the automatic advance, 44.1 kHz ") + name +
                          " halves on 48 kHz (largest step / the tone's own; gap " +
                          (join.gap == INT64_MIN ? std::string("-") : std::to_string(join.gap)) + ")",
                      join.gap == INT64_MIN ? std::string("-") : fmt("%.2f", join.step), "-", "-", "<= 1.2"});
    }
  }

  Mp3Engine engine;
  engine.vbmp3_init();
  wait_until([&] { return engine.output_rate() > 0; }, 5s);

  // vbmp3_open latency.
  for (const auto& [name, path] : {std::pair{"5-min", files.five}, std::pair{"60-min", files.sixty}}) {
    std::vector<double> ours, theirs;
    for (int i = 0; i < 21; ++i) {
      ours.push_back(time_ms([&] { engine.vbmp3_open(path.c_str(), info); }));
      theirs.push_back(raw_libmpg123_ms(path, 0));
    }
    rows.push_back({std::string("vbmp3_open, ") + name + " file (ms)", fmt("%.3f", median(ours)),
                    fmt("%.3f", median(theirs)) + " libmpg123 open+PCM", ratio(median(ours), median(theirs)), "<= 1"});
  }

  // The first length of the 60-minute file without a header, asked right after the open
  // (the file is in the page cache): stopped, the call waits for the walk over the frame
  // headers, which runs on a worker from the open on; playing, it answers at once.
  for (const bool playing : {false, true}) {
    std::vector<double> ours;
    int64_t frames = 0;
    for (int i = 0; i < 7; ++i) {
      engine.vbmp3_open(files.sixty.c_str(), info);
      if (playing) engine.vbmp3_play();
      ours.push_back(time_ms([&] { frames = engine.vbmp3_getTotalSamples(); }));
      engine.vbmp3_stop();
    }
    rows.push_back({std::string("first getTotalSamples, 60-min file, no header, ") + (playing ? "playing" : "stopped") +
                        " (ms)",
                    fmt("%.3f", median(ours)), "-", "-", playing ? "<= 0.1" : "-"});
    if (frames <= 0) std::fprintf(stderr, "no length for the 60-minute file\n");
  }
  // The walk itself, on the calling thread.
  {
    std::vector<double> walks;
    for (int i = 0; i < 7; ++i) {
      auto decoder = Mp3Decoder::open(files.sixty.c_str());
      walks.push_back(time_ms([&] { decoder->scan(); }));
    }
    rows.push_back({"walk over the frame headers, 60-min file (ms)", fmt("%.3f", median(walks)), "-", "-", "-"});
  }

  // vbmp3_play to the first frame in the callback.
  {
    std::vector<double> ours;
    for (int i = 0; i < 21; ++i) {
      engine.vbmp3_open(files.five.c_str(), info);
      const auto start = Clock::now();
      engine.vbmp3_play();
      if (wait_until([&] { return engine.first_frame_time() > start; }, 2s))
        ours.push_back(std::chrono::duration<double, std::milli>(engine.first_frame_time() - start).count());
      // An uneven pause, so the play does not lock onto one phase of the device period.
      std::this_thread::sleep_for(std::chrono::microseconds(20000 + (i * 3700) % 11000));
    }
    const double period = AudioOutput::kPeriodFrames * 1000.0 / std::max(1, engine.output_rate());
    rows.push_back({"vbmp3_play to first frame in callback (ms)", fmt("%.2f", median(ours)), "-", "-",
                    fmt("<= %.1f (period + 2)", period + 2.0)});
  }

  // vbmp3_stop and vbmp3_pause on the UI thread.
  {
    std::vector<double> stops, pauses;
    for (int i = 0; i < 21; ++i) {
      engine.vbmp3_open(files.five.c_str(), info);
      engine.vbmp3_play();
      std::this_thread::sleep_for(15ms);
      pauses.push_back(time_ms([&] { engine.vbmp3_pause(); }));
      engine.vbmp3_restart();
      stops.push_back(time_ms([&] { engine.vbmp3_stop(); }));
    }
    rows.push_back({"vbmp3_stop on the UI thread (ms)", fmt("%.4f", median(stops)), "-", "-", "<= 1"});
    rows.push_back({"vbmp3_pause on the UI thread (ms)", fmt("%.4f", median(pauses)), "-", "-", "<= 1"});
  }

  // Exact seek to 90 % of the 60-minute file: first time, then indexed.
  {
    std::vector<double> first, indexed, theirs;
    float pcm[1152 * 2];
    for (int i = 0; i < 7; ++i) {
      auto decoder = Mp3Decoder::open(files.sixty.c_str());
      const int64_t target = decoder->length() * 9 / 10;
      first.push_back(time_ms([&] { decoder->seek(target); decoder->read(pcm, 1152); }));
      decoder->seek(1000);
      decoder->read(pcm, 1152);
      indexed.push_back(time_ms([&] { decoder->seek(target + 333); decoder->read(pcm, 1152); }));
      theirs.push_back(raw_libmpg123_ms(files.sixty, static_cast<off_t>(target)));
    }
    rows.push_back({"seek to 90 % of 60-min, first (ms)", fmt("%.2f", median(first)),
                    fmt("%.2f", median(theirs)) + " libmpg123 default reader", ratio(median(first), median(theirs)),
                    "<= 25"});
    rows.push_back({"seek to 90 % of 60-min, indexed (ms)", fmt("%.3f", median(indexed)), "-", "-", "<= 1"});
    // Through the engine: setPlaySamples to the new frame in the callback.
    engine.vbmp3_open(files.sixty.c_str(), info);
    engine.vbmp3_play();
    std::vector<double> through;
    for (int i = 0; i < 9; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(30000 + (i * 3700) % 11000));
      const auto start = Clock::now();
      engine.vbmp3_setPlaySamples(engine.vbmp3_getTotalSamples() / 10 * (i % 2 ? 9 : 1) + i);
      if (wait_until([&] { return engine.first_frame_time() > start; }, 2s))
        through.push_back(std::chrono::duration<double, std::milli>(engine.first_frame_time() - start).count());
    }
    engine.vbmp3_stop();
    rows.push_back({"setPlaySamples to new frame in callback (ms)", fmt("%.2f", median(through)), "-", "-", "-"});
  }

  // Exact lengths of 76 four-minute files: open each, then ask its length, as the list
  // duration tip does.
  for (const auto& [name, list] : {std::pair{"LAME header", &files.four_tagged}, std::pair{"no header: scan", &files.four}}) {
    int64_t check = 0;
    const double ours = list_lengths_ms(engine, *list, false, check);
    const double tool = time_ms([&] {
      for (const auto& path : *list)
        run_tool({"ffprobe", "-v", "error", "-count_packets", "-show_entries", "stream=nb_read_packets", path});
    });
    rows.push_back({std::string("exact lengths, 76 four-min files, ") + name + " (ms)", fmt("%.1f", ours),
                    fmt("%.0f", tool) + " ffprobe -count_packets loop", ratio(ours, tool), "<= 50"});
    if (check != int64_t{76} * 240) std::fprintf(stderr, "unexpected total length %lld\n", (long long)check);
  }

  // Every other format: the open of a 5-minute file (the engine's open, which decodes the
  // first frames), decode throughput against ffmpeg -f null (and sndfile-convert for WAV
  // and FLAC), and the exact lengths of 76 four-minute files.
  {
    std::fprintf(stderr, "making the files of every format (once)...\n");
    const std::vector<FormatFiles> formats = make_format_files(argv[1]);
    for (const FormatFiles& f : formats) {
      const char* name = mp3gen::format_name(f.format);
      const bool sndfile = f.format != mp3gen::Format::Aac && f.format != mp3gen::Format::Alac;
      std::vector<double> ours, theirs;
      for (int i = 0; i < 21; ++i) {
        ours.push_back(time_ms([&] { engine.vbmp3_open(f.five.c_str(), info); }));
        if (sndfile) theirs.push_back(raw_sndfile_ms(f.five));
      }
      rows.push_back({std::string("vbmp3_open, 5-min ") + name + " (ms)", fmt("%.3f", median(ours)),
                      sndfile ? fmt("%.3f", median(theirs)) + " libsndfile open+PCM" : "-",
                      sndfile ? ratio(median(ours), median(theirs)) : "-", sndfile ? "<= 1" : "<= 5"});

      double seconds_of_audio = 0;
      std::vector<double> decode_runs;
      for (int i = 0; i < 3; ++i)
        decode_runs.push_back(time_ms([&] {
          auto decoder = Decoder::open(f.five.c_str());
          if (!decoder) return;
          std::vector<float> pcm(4096 * 2);
          int64_t frames = 0;
          for (long n; (n = decoder->read(pcm.data(), 4096)) > 0;) frames += n;
          seconds_of_audio = double(frames) / decoder->rate();
        }));
      std::vector<double> tool_runs;
      for (int i = 0; i < 3; ++i) tool_runs.push_back(run_tool({"ffmpeg", "-v", "error", "-i", f.five, "-f", "null", "-"}).wall_ms);
      const double ours_x = seconds_of_audio * 1000.0 / median(decode_runs);
      const double tool_x = seconds_of_audio * 1000.0 / median(tool_runs);
      rows.push_back({std::string("decode throughput, ") + name + " (x real time)", fmt("%.0f", ours_x),
                      fmt("%.0f", tool_x) + " ffmpeg -f null", ratio(ours_x, tool_x), ">= 0.9 x ffmpeg"});
      // FFmpeg's FLAC and ALAC decoders decode frames on several threads at once; the engine
      // decodes on its one thread. The same work: ffmpeg on one thread.
      if (f.format == mp3gen::Format::Flac || f.format == mp3gen::Format::Alac) {
        std::vector<double> one_thread;
        for (int i = 0; i < 3; ++i)
          one_thread.push_back(run_tool({"ffmpeg", "-v", "error", "-threads", "1", "-i", f.five, "-f", "null", "-"}).wall_ms);
        const double one_x = seconds_of_audio * 1000.0 / median(one_thread);
        rows.push_back({std::string("decode throughput, ") + name + " (x real time)", fmt("%.0f", ours_x),
                        fmt("%.0f", one_x) + " ffmpeg -threads 1 -f null", ratio(ours_x, one_x), "-"});
      }
      if (f.format == mp3gen::Format::Wav || f.format == mp3gen::Format::Flac) {
        const std::string out = (std::filesystem::temp_directory_path() / "bench_engine_convert.raw").string();
        std::vector<double> convert_runs;
        for (int i = 0; i < 3; ++i) convert_runs.push_back(run_tool({"sndfile-convert", "-float32", f.five, out}).wall_ms);
        std::filesystem::remove(out);
        const double convert_x = seconds_of_audio * 1000.0 / median(convert_runs);
        rows.push_back({std::string("decode throughput, ") + name + " (x real time)", fmt("%.0f", ours_x),
                        fmt("%.0f", convert_x) + " sndfile-convert -float32", ratio(ours_x, convert_x),
                        ">= 0.9 x sndfile-convert"});
      }

      int64_t check = 0;
      const double lengths = list_lengths_ms(engine, f.four, true, check);
      const double tool = time_ms([&] {
        for (const auto& path : f.four)
          run_tool({"ffprobe", "-v", "error", "-show_entries", "stream=duration_ts", path});
      });
      rows.push_back({std::string("exact lengths, 76 four-min files, ") + name + " (ms)", fmt("%.1f", lengths),
                      fmt("%.0f", tool) + " ffprobe loop", ratio(lengths, tool), "<= 50"});
      const int64_t rate = f.format == mp3gen::Format::Opus ? 48000 : 44100;
      if (check != int64_t{76} * 240 * rate)
        std::fprintf(stderr, "%s: unexpected total length %lld\n", name, (long long)check);
    }
  }

  // Decode throughput over the 60-minute file.
  {
    double seconds_of_audio = 0;
    const double ours = time_ms([&] {
      auto decoder = Mp3Decoder::open(files.sixty.c_str());
      std::vector<float> pcm(1152 * 2);
      int64_t frames = 0;
      for (long n; (n = decoder->read(pcm.data(), 1152)) > 0;) frames += n;
      seconds_of_audio = double(frames) / decoder->rate();
    });
    const ToolRun tool = run_tool({"mpg123", "-q", "-t", files.sixty});
    const double ours_x = seconds_of_audio * 1000.0 / ours;
    const double tool_x = seconds_of_audio * 1000.0 / tool.wall_ms;
    rows.push_back({"decode throughput (x real time)", fmt("%.0f", ours_x), fmt("%.0f", tool_x) + " mpg123 -t",
                    ratio(ours_x, tool_x), ">= 0.9 x mpg123"});
  }

  // Sound: tones from a 44.1 kHz file as the decoder thread sends them to a 48 kHz device,
  // beside mpg123 decoding and sox resampling (rate -v); fitted as pure sines.
  for (size_t t = 0; t < files.tones.size(); ++t) {
    const double hz = t == 0 ? 1000 : 10000;
    const double ours = tone_snr(engine_output(files.tones[t]), 48000);
    const double theirs = tone_snr(mpg123_sox_output(files.tones[t], 44100), 48000);
    rows.push_back({fmt("SNR, %.0f kHz tone from a 44.1 kHz file (dB)", hz / 1000), fmt("%.1f", ours),
                    fmt("%.1f", theirs) + " mpg123 | sox rate -v", fmt("%+.1f dB", ours - theirs),
                    t == 0 ? ">= 75, sox - 3" : ">= 60, sox - 3"});
  }
  // The resampler's cost, and the recipes beside each other (SNR of the 10 kHz tone).
  {
    int rate = 0;
    const std::vector<float> tone = decode_file(files.tones[1], &rate);
    const std::vector<float> five = decode_file(files.five, &rate);
    const double audio_ms = double(five.size() / 2) * 1000.0 / rate;
    double cpu[2] = {}, snr[2] = {};
    const unsigned long recipes[2] = {Resampler::kRecipe, 6 /* SOXR_VHQ */};
    for (int r = 0; r < 2; ++r) {
      std::vector<double> runs;
      for (int i = 0; i < 3; ++i) runs.push_back(resample_blocks(five, rate, recipes[r]).first);
      cpu[r] = median(runs) * 100.0 / audio_ms;
      snr[r] = tone_snr(resample_blocks(tone, rate, recipes[r]).second, 48000);
    }
    rows.push_back({"resampler CPU, 44.1 -> 48 kHz stereo, soxr HQ (% of a core)", fmt("%.3f", cpu[0]),
                    fmt("%.3f", cpu[1]) + " soxr VHQ", ratio(cpu[0], cpu[1]), "-"});
    rows.push_back({"SNR, 10 kHz tone, soxr HQ in 1152-frame blocks (dB)", fmt("%.1f", snr[0]),
                    fmt("%.1f", snr[1]) + " soxr VHQ", fmt("%+.1f dB", snr[0] - snr[1]), "-"});
  }

  // CPU of real-time playback (dummy driver), per minute of playing.
  {
    const double seconds = 20;
    engine.vbmp3_open(files.five.c_str(), info);
    const double cpu_before = process_cpu_ms();
    const auto start = Clock::now();
    engine.vbmp3_play();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = process_cpu_ms() - cpu_before;
    const double wall = ms_since(start);
    engine.vbmp3_stop();
    const ToolRun tool = run_tool({"ffplay", "-nodisp", "-autoexit", "-loglevel", "quiet", "-t",
                                   fmt("%.0f", seconds), files.five},
                                  {"SDL_AUDIODRIVER=" + std::string(getenv("SDL_AUDIODRIVER") ? getenv("SDL_AUDIODRIVER") : "dummy")});
    const double ours_pct = cpu * 100.0 / wall;
    const double tool_pct = tool.wall_ms > 0 ? tool.cpu_ms * 100.0 / tool.wall_ms : 0;
    rows.push_back({"CPU of real-time playback (% of a core)",
                    fmt("%.2f", ours_pct) + fmt(" (%.0f ms/min)", ours_pct * 600.0),
                    fmt("%.2f", tool_pct) + " ffplay",
                    ratio(ours_pct, tool_pct), "<= 0.7"});
    // Peak memory, in a process of its own.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string out = std::filesystem::temp_directory_path() / "bench_engine_memory.txt";
    const std::string command = "'" + self + "' memory '" + files.sixty + "' > '" + out + "'";
    long engine_kib = -1;
    if (std::system(command.c_str()) == 0) {
      std::ifstream in(out);
      in >> engine_kib;
    }
    const ToolRun play = run_tool({"ffplay", "-nodisp", "-autoexit", "-loglevel", "quiet", "-t", "7", files.sixty},
                                  {"SDL_AUDIODRIVER=dummy"});
    rows.push_back({"peak memory added while playing (MiB)", fmt("%.2f", engine_kib / 1024.0),
                    fmt("%.1f", play.max_rss_kib / 1024.0) + " ffplay (whole process)",
                    ratio(engine_kib / 1024.0, play.max_rss_kib / 1024.0), "<= 10"});
  }
  engine.vbmp3_free();

  size_t widths[5] = {6, 6, 11, 5, 6};
  for (const Row& r : rows) {
    widths[0] = std::max(widths[0], r.figure.size());
    widths[1] = std::max(widths[1], r.engine.size());
    widths[2] = std::max(widths[2], r.tool.size());
    widths[3] = std::max(widths[3], r.ratio.size());
    widths[4] = std::max(widths[4], r.target.size());
  }
  auto line = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                  const std::string& e) {
    std::printf("| %-*s | %*s | %-*s | %*s | %-*s |\n", int(widths[0]), a.c_str(), int(widths[1]), b.c_str(),
                int(widths[2]), c.c_str(), int(widths[3]), d.c_str(), int(widths[4]), e.c_str());
  };
  line("figure", "engine", "public tool", "ratio", "target");
  line(std::string(widths[0], '-'), std::string(widths[1], '-'), std::string(widths[2], '-'),
       std::string(widths[3], '-'), std::string(widths[4], '-'));
  for (const Row& r : rows) line(r.figure, r.engine, r.tool, r.ratio, r.target);
  return 0;
}
