#!/usr/bin/env bash
# Configures and builds one build tree: release (default) or asan.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
jobs=$(nproc)
# CI builds the release tree without debug information, which only a
# developer's debugger or profiler reads and which costs a fifth of the build.
release_flags=()
asan_flags=()
if [[ -n "${CI:-}" ]]; then
  # Test files themselves are compiled without optimisation: the libraries
  # under test stay optimised, and the build is a fifth shorter. Libraries
  # compile in batches of files, and each test executable runs as four
  # shards rather than a process per test case: CI has two cores.
  release_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
                 -DKORMEL_TEST_FLAGS=-O0 -DKORMEL_BUILD_BENCH=OFF -DKORMEL_FUZZ_SMOKE=OFF
                 -DKORMEL_UNITY_LIBS=8 -DKORMEL_TEST_SHARDS=4)
  # The sanitizer tree runs the fuzz smoke tests; its debug information is
  # line tables only, which is all a sanitizer report prints.
  asan_flags=(-DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DKORMEL_UNITY_LIBS=8
              -DKORMEL_TEST_SHARDS=4)
fi
case "$kind" in
  release)
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${release_flags[@]}" >/dev/null
    cmake --build build/release -j "$jobs"
    ;;
  asan)
    cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
          -DKORMEL_SANITIZE=ON -DKORMEL_BUILD_APP=OFF -DKORMEL_BUILD_BENCH=OFF "${asan_flags[@]}" >/dev/null
    cmake --build build/asan -j "$jobs"
    ;;
  *) echo "usage: scripts/build.sh [release|asan]" >&2; exit 2 ;;
esac
