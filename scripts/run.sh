#!/usr/bin/env bash
# Builds the optimised programs and runs them: the test window where a display
# exists; otherwise rbbench, the same run from the command line, with the
# window's default settings (arguments go to whichever program runs).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"
if [ -x build/release/rbtest ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/release/rbtest "$@"
fi
echo "No display: running rbbench (the window's run from the command line) with the window's default settings."
exec build/release/cli/rbbench "$@"
