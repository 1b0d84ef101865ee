#!/usr/bin/env bash
# Builds the libFuzzer binaries with clang, under the address and undefined-behaviour
# sanitizers, in their own build folder, and runs each of them for a while, one after
# another: the sheet file reader, the list text, the number text, the opening of random
# bytes as an MP3 through the engine, and by the libsndfile and FFmpeg decoders.
# Usage: scripts/fuzz.sh [SECONDS per target (default 60)] [BUILD_DIR (default build-fuzz)] [libFuzzer args...]
# FUZZ_TARGETS="list_text mp3_open" picks some of them (names as below).
# Each corpus grows in BUILD_DIR/fuzz-corpus/NAME; crashes are written to BUILD_DIR/fuzz-crashes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
dir="${2:-$root/build-fuzz}"
shift $(( $# > 2 ? 2 : $# ))
targets=(${FUZZ_TARGETS:-sheet_reader list_text number_text osc_dispatch mp3_open sndfile_open ffmpeg_open})

if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKURAVOX_SANITIZE=address,undefined,fuzzer-no-link
fi
# The plain driver of each target writes its seed corpus.
build=()
for t in "${targets[@]}"; do build+=("fuzz_$t" "fuzz_${t}_driver"); done
cmake --build "$dir" --target "${build[@]}" --parallel 6

crashes="$dir/fuzz-crashes"
mkdir -p "$crashes"
export SDL_AUDIODRIVER=dummy
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The engine's threads and SDL keep allocations for the life of the process.
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
for t in "${targets[@]}"; do
  case "$t" in
    sheet_reader) extra=(-max_len=8192 "-dict=$root/tests/fuzz/sheet_reader.dict") ;;
    mp3_open|sndfile_open|ffmpeg_open) extra=(-max_len=16384 -timeout=10) ;;
    *) extra=(-max_len=4096) ;;
  esac
  driver="$dir/tests/fuzz/fuzz_${t}_driver"
  corpus="$dir/fuzz-corpus/$t"
  mkdir -p "$corpus"
  "$driver" --write-seeds "$corpus"
  echo "== fuzz_$t for ${seconds}s"
  "$dir/tests/fuzz/fuzz_$t" -max_total_time="$seconds" "${extra[@]}" \
    -artifact_prefix="$crashes/$t-" "$@" "$corpus"
  echo "== fuzz_$t: corpus $(find "$corpus" -type f | wc -l) files, $(du -sk "$corpus" | cut -f1) KiB"
done
