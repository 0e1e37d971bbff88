#!/usr/bin/env bash
# Renders the test window to docs/window.png with Qt's offscreen platform (no
# display needed): the window as it looks after one default test run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target window_png
QT_QPA_PLATFORM=offscreen build/release/tools/window_png docs/window.png "$@"
echo "wrote docs/window.png"
