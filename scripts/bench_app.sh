#!/usr/bin/env bash
# Builds (Release) and runs the whole program's benchmark: start-up to the first paint
# against a bare window, peak memory and CPU while playing, Play-to-sound latency, the gap
# of the automatic advance and the list duration tip. Prints one table of figures.
# Usage: scripts/bench_app.sh [BUILD_DIR]   (default: build)
# Headless by default (QT_QPA_PLATFORM=offscreen, SDL_AUDIODRIVER=dummy); on X, e.g. Xvfb:
#   Xvfb :99 & DISPLAY=:99 QT_QPA_PLATFORM=xcb scripts/bench_app.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/build}"
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release
cmake --build "$dir" --target bench_app --parallel "$(nproc)"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
exec "$dir/benchmarks/app/bench_app"
