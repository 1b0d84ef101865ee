#!/usr/bin/env bash
# Builds the sheet file reader's libFuzzer binary with clang, under the address and
# undefined-behaviour sanitizers, in its own build folder, and runs it for a while.
# Usage: scripts/fuzz.sh [SECONDS (default 60)] [BUILD_DIR (default build-fuzz)] [libFuzzer args...]
# The corpus grows in BUILD_DIR/fuzz-corpus; crashes are written to BUILD_DIR/fuzz-crashes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
dir="${2:-$root/build-fuzz}"
shift $(( $# > 2 ? 2 : $# ))

if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKURAVOX_SANITIZE=address,undefined,fuzzer-no-link
fi
cmake --build "$dir" --target fuzz_sheet_reader fuzz_sheet_driver --parallel 6

corpus="$dir/fuzz-corpus/sheet_reader"
crashes="$dir/fuzz-crashes"
mkdir -p "$corpus" "$crashes"
"$dir/tests/sheetfile/fuzz_sheet_driver" --write-seeds "$corpus"
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$dir/tests/sheetfile/fuzz_sheet_reader" -max_total_time="$seconds" -max_len=8192 \
  -dict="$root/tests/sheetfile/sheet_reader.dict" -artifact_prefix="$crashes/" "$@" "$corpus"
