#!/usr/bin/env bash
# Builds the optimised programs and runs them: the test window where a display
# exists; otherwise (and until the window program is built) the queue's
# benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"
if [ -x build/release/rbtest ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/release/rbtest "$@"
fi
echo "No display or no window program: running the queue benchmark instead."
exec build/release/bench/queue_bench --benchmark_counters_tabular=true "$@"
