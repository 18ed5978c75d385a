#!/usr/bin/env bash
# Builds the C++ tests with clang under the address and undefined-behaviour
# sanitizers in their own build folder and runs them. Not part of `make test`:
# the sanitized build takes several times as long.
#
# The labels `e2e`, `gui`, `ui` and `bootstrap` are left out: the first two
# drive WebKitGTK and Chromium (uninstrumented, each test minutes under the
# sanitizers, reports from GTK's own allocations), the last two are npm runs
# with no C++ in them.
#
#   ASAN_DIR   build folder (default build-asan)
#   ASAN_JOBS  parallel compile jobs and test runs (default nproc)
#   ASAN_CC/ASAN_CXX  the compilers (default clang-19 / clang++-19)
#   CTEST_ARGS more ctest arguments (for example -L diff)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ASAN_DIR:-build-asan}"
case "$build" in /*) ;; *) build="$here/$build" ;; esac
jobs="${ASAN_JOBS:-$(nproc)}"
cc="${ASAN_CC:-clang-19}"
cxx="${ASAN_CXX:-clang++-19}"

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
# Assertions stay on; line tables are enough for the reports' stack traces.
flags="-O1 -gline-tables-only -fno-omit-frame-pointer $sanitizers"

mkdir -p "$build"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Test "-DQUARN_TEST_FLAGS=$flags" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" "${launcher[@]}" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" -DCMAKE_SHARED_LINKER_FLAGS="$sanitizers" \
  -DQUARN_BUILD_TESTS=ON -DQUARN_BUILD_BENCH=OFF \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$jobs"

for s in llvm-symbolizer-19 llvm-symbolizer; do
  if command -v "$s" >/dev/null 2>&1; then export ASAN_SYMBOLIZER_PATH="$(command -v "$s")"; break; fi
done
# Child processes of the tests (the program under --invoke) run sanitized too.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# shellcheck disable=SC2086
cd "$build" && ctest --output-on-failure -j "$jobs" -LE '^(e2e|gui|ui|bootstrap)$' ${CTEST_ARGS:-}
