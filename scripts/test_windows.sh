#!/usr/bin/env bash
# The Windows builds: cross-compiled with MinGW-w64 for x86_64 and i686, their
# test suites run under Wine (64-bit Wine for x86_64, 32-bit Wine for i686),
# then a short `rbbench --verify --compare` and a short `rbsoak` with freezes
# under each. Called by scripts/test.sh after scripts/deps.sh; runs alone too.
#
# Wine must not hang CI: every step that starts Wine is bounded by `timeout`,
# the Wine prefix lives in a temporary folder made once per run, and the Wine
# server is killed at the end, whatever happened.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)

export WINEDEBUG=-all                     # Wine's own diagnostics off
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko installer at start
export WINEPREFIX
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/rb-wine.XXXXXX")
unset DISPLAY                             # console programs only; no window

finish() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap finish EXIT

timed() {  # timed LABEL command...: runs it and prints how long it took
  local label=$1 start=$SECONDS; shift
  "$@"
  echo "-- $label: $((SECONDS - start)) s"
}

build() {  # build DIR TOOLCHAIN
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$2.cmake" >/dev/null
  cmake --build "$1" -j "$JOBS"
}

suites() {  # suites DIR: every test program of the build, under Wine
  timeout 1200 ctest --test-dir "$1" --output-on-failure -j "$JOBS" --timeout 300
}

programs() {  # programs DIR WINE: short runs of rbbench and rbsoak
  local dir=$1 wine=$2
  timeout 300 "$wine" "$dir/cli/rbbench.exe" --compare --verify --links 20000 --length 100
  timeout 300 "$wine" "$dir/stress/rbsoak.exe" --values 2e5 --writers 3 --readers 2 --length 16 \
    --max-freeze-ms 2 --gap-ms 1 --seconds 20 --progress 5
}

echo "== Windows x86_64 build (MinGW-w64) =="
timed "x86_64 build" build build/win64 mingw-w64-x86_64
echo "== Windows i686 build (MinGW-w64) =="
timed "i686 build" build build/win32 mingw-w64-i686

echo "== Wine prefix =="
# One server for the whole run, rather than one started after every gap of
# three seconds between test programs. Started first: with a server already
# running it refuses (exit code 2).
timeout 30 wineserver -p
timed "prefix" timeout 300 /usr/lib/wine/wine64 wineboot --init

echo "== Windows x86_64 tests under wine64 =="
timed "x86_64 suites" suites build/win64
timed "x86_64 rbbench and rbsoak" programs build/win64 /usr/lib/wine/wine64
echo "== Windows i686 tests under wine (32-bit) =="
timed "i686 suites" suites build/win32
timed "i686 rbbench and rbsoak" programs build/win32 /usr/lib/wine/wine
