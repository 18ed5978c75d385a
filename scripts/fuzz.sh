#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) in their own build folder and runs each for a bounded time.
# A crash, a sanitizer report, a hang or a run past the memory limit fails.
#
#   FUZZ_DIR      build folder (default build-fuzz)
#   FUZZ_SECONDS  time per target (default 60)
#   FUZZ_CC/FUZZ_CXX  the compilers (default clang-19 / clang++-19)
#   FUZZ_JOBS     parallel compile jobs (default: ninja's)
#   FUZZ_TARGETS  only these targets, by name (default: all)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FUZZ_DIR:-build-fuzz}"
case "$build" in /*) ;; *) build="$here/$build" ;; esac
seconds="${FUZZ_SECONDS:-60}"
cc="${FUZZ_CC:-clang-19}"
cxx="${FUZZ_CXX:-clang++-19}"

# target name | folder with its seed corpus and dictionary (fuzz/corpus, fuzz/*.dict)
all_targets=(
  "quarn_bslide_fuzz|libs/quarn-bslide/fuzz"
  "quarn_manifest_fuzz|libs/quarn-manifest/fuzz"
  "quarn_font_registry_fuzz|libs/quarn-env/fuzz"
  "quarn_tlpdb_fuzz|libs/quarn-tlpdb/fuzz"
  "kelvath_tlpdb_fuzz|libs/kelvath-install/fuzz/tlpdb"
  "kelvath_unpack_fuzz|libs/kelvath-install/fuzz/unpack"
  "quarn_update_manifest_fuzz|app/fuzz"
  "quarn_worddiff_fuzz|libs/quarn-worddiff/fuzz"
  "quarn_diff_output_fuzz|libs/quarn-diff-output/fuzz"
  "quarn_scan_fuzz|libs/quarn-build/fuzz"
  "quarn_frame_fuzz|host/fuzz"
  "quarn_template_fuzz|libs/quarn-beamer/fuzz/template"
  "quarn_assemble_fuzz|libs/quarn-beamer/fuzz"
)
targets=()
for t in "${all_targets[@]}"; do
  if [ -z "${FUZZ_TARGETS:-}" ] || [[ " $FUZZ_TARGETS " == *" ${t%%|*} "* ]]; then targets+=("$t"); fi
done

mkdir -p "$build"
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link $sanitizers -fno-omit-frame-pointer" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $sanitizers -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" \
  -DQUARN_BUILD_FUZZ=ON -DQUARN_BUILD_TESTS=ON -DQUARN_BUILD_BENCH=OFF -DQUARN_BUILD_HOST=OFF \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }

# Readable stack traces in the reports.
for s in llvm-symbolizer-19 llvm-symbolizer; do
  if command -v "$s" >/dev/null 2>&1; then export ASAN_SYMBOLIZER_PATH="$(command -v "$s")"; break; fi
done

names=()
for t in "${targets[@]}"; do names+=("${t%%|*}"); done
jobs=()
if [ -n "${FUZZ_JOBS:-}" ]; then jobs=(-j "$FUZZ_JOBS"); fi
cmake --build "$build" "${jobs[@]}" --target "${names[@]}"

for t in "${targets[@]}"; do
  name="${t%%|*}"
  src="$here/${t#*|}"
  work="$build/corpus/$name"   # new inputs land here, never in the source tree
  mkdir -p "$work" "$build/artifacts/$name"
  dict=()
  for d in "$src"/*.dict; do [ -f "$d" ] && dict=("-dict=$d"); done
  echo "fuzz: $name for ${seconds}s"
  "$build/fuzz/$name" "$work" "$src/corpus" "${dict[@]}" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -artifact_prefix="$build/artifacts/$name/" -print_final_stats=1
done
