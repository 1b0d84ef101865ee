#!/usr/bin/env bash
# Builds the whole tree with sanitizers in its own folder and runs the tests there.
# Usage: scripts/sanitize.sh [address,undefined|thread] [ctest args...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-address,undefined}"; shift || true
dir="$root/build-$(echo "$kind" | tr ',' '-')"
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKURAVOX_SANITIZE="$kind"
export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The sound server tests fork the server from a threaded process; the child only execs.
export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1:die_after_fork=0"
cd "$dir"
# The soak measures resident memory, which the sanitizers' own allocators distort; the
# ten-minute real-time play runs by hand.
# The tests on private sound servers measure real time: on a machine busy with other
# work one can miss a deadline. A failed test runs once more; its first failure stays in
# the output, and one that fails twice fails the run.
ctest --output-on-failure --parallel "$(nproc)" --repeat until-pass:2 -LE 'soak|realtime' "$@"
