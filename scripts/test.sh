#!/usr/bin/env bash
# Builds and runs every test: the optimised build, then the library's install,
# its consumers and the Debian packages, then ThreadSanitizer on the
# concurrency tests, then AddressSanitizer with UndefinedBehaviorSanitizer on
# all tests, then each fuzz target for 20 s (clang, the same sanitizers), then
# the aarch64 and the Windows cross builds under emulation.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
JOBS=$(nproc)

build() {  # build DIR [cmake args...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

echo "== optimised build =="
build build/release -DCMAKE_BUILD_TYPE=Release
ctest --test-dir build/release --output-on-failure -j "$JOBS"

echo "== the library as other programs use it; the Debian packages =="
scripts/check_install.sh
scripts/check_packages.sh build/release

echo "== ThreadSanitizer =="
build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRB_SANITIZE=thread
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build/tsan --output-on-failure -j "$JOBS" -L concurrency

echo "== AddressSanitizer + UndefinedBehaviorSanitizer =="
build build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRB_SANITIZE=address
ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1" \
  ctest --test-dir build/asan --output-on-failure -j "$JOBS"

echo "== fuzz targets, 20 s each (scripts/fuzz.sh runs them longer) =="
scripts/fuzz.sh 20

echo "== aarch64 build (cross-compiled) under qemu-user; the arm64 packages =="
scripts/test_aarch64.sh

echo "== Windows builds (MinGW-w64) under Wine =="
scripts/test_windows.sh
