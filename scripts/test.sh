#!/usr/bin/env bash
# Sets up, builds and runs every test: the release build (engine and
# application) and the engine under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
scripts/build.sh asan

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
jobs=$(nproc)
status=0
echo "== release tests"
ctest --test-dir build/release --no-tests=error --output-on-failure -j "$jobs" --timeout 600 || status=1
echo "== sanitizer tests"
ctest --test-dir build/asan --no-tests=error --output-on-failure -j "$jobs" --timeout 900 || status=1
exit $status
