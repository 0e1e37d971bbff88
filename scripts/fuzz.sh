#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (build/fuzz) and runs each for SECONDS (default
# 600), one after the other, starting from its seed corpus in fuzz/corpus.
# New inputs go to build/fuzz/corpus/<target>; a failing input is saved as
# build/fuzz/crash-<target>-* and ends the script with a non-zero code.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-600}
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(fuzz_spin_edit fuzz_format_count fuzz_rbbench_options fuzz_rbsoak_options)

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DRB_SANITIZE=address -DRB_BUILD_FUZZ=ON -DRB_BUILD_TESTS=OFF -DRB_BUILD_BENCH=OFF -DRB_BUILD_GUI=OFF >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target "${TARGETS[@]}"

for t in "${TARGETS[@]}"; do
  echo "== $t, ${SECONDS_EACH} s =="
  mkdir -p "build/fuzz/corpus/$t"
  UBSAN_OPTIONS="print_stacktrace=1" build/fuzz/fuzz/"$t" -max_total_time="$SECONDS_EACH" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="build/fuzz/crash-$t-" \
    "build/fuzz/corpus/$t" "fuzz/corpus/$t"
done
