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
# A test that fails once and then passes is reported in the log (it runs
# twice); two processes racing for one table have been seen to fail once
# under a fully loaded machine.
status=0
echo "== release tests"
ctest --test-dir build/release --no-tests=error --repeat until-pass:2 --output-on-failure -j "$jobs" --timeout 600 || status=1
echo "== sanitizer tests"
ctest --test-dir build/asan --no-tests=error --repeat until-pass:2 --output-on-failure -j "$jobs" --timeout 900 || status=1
exit $status
