#!/usr/bin/env bash
# The Windows builds: cross-compiled with MinGW-w64 for x86_64 and i686, their
# test suites run under Wine (64-bit Wine for x86_64, 32-bit Wine for i686),
# then a short `rbbench --verify --compare` and a short `rbsoak` with freezes
# under each. Called by scripts/test.sh after scripts/deps.sh; runs alone too.
#
# Both builds are made everywhere. The i686 programs run under 32-bit Wine
# only where the kernel runs 32-bit programs; where it does not (a kernel
# built without 32-bit support refuses the 32-bit Wine loader with "Exec
# format error"), their runs are skipped with one line that says so.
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

# runs_32bit: true when the kernel runs the 32-bit Wine loader. Tried, not
# guessed: the loader is started (it prints its version and ends). A kernel
# that cannot execute it (exit code 126) gives false and WHY_NOT_32BIT; any
# other failure of the loader is a fault of the set-up and ends the stage.
# (bash's own exec, because `timeout` would hand a binary that the kernel
# refuses to the shell as a script.)
runs_32bit() {
  local out rc=0
  out=$(timeout 60 bash -c 'exec /usr/lib/wine/wine --version' 2>&1) || rc=$?
  [ "$rc" = 0 ] && return 0
  if [ "$rc" = 126 ]; then
    WHY_NOT_32BIT="/usr/lib/wine/wine: $(printf '%s\n' "$out" | head -n 1 | sed 's/.*: //')"
    return 1
  fi
  printf '%s\n' "$out" >&2
  echo "The 32-bit Wine loader failed (exit code $rc)" >&2
  exit 1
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
if runs_32bit; then
  timed "i686 suites" suites build/win32
  timed "i686 rbbench and rbsoak" programs build/win32 /usr/lib/wine/wine
else
  echo "!!!! SKIPPED: the i686 tests under Wine; this kernel cannot run 32-bit programs ($WHY_NOT_32BIT). The i686 build was made, not run. !!!!"
fi
