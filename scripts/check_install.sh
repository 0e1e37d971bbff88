#!/usr/bin/env bash
# The queue library as other programs use it:
#  1. configure with every RB_BUILD_* option off, where no package can be found
#     (so that nothing but the compiler and CMake is needed: no Qt, no
#     GoogleTest, no peers), build and install into a temporary prefix;
#  2. compile each installed header on its own against that prefix alone;
#  3. build and run the example consumer (examples/) three ways: with
#     find_package against the install, with the source tree as a
#     subproject, and with pkg-config and a plain compiler command;
#  4. the same install and find_package build as a shared library;
#  5. the library cross-built for aarch64 (cmake/toolchains/), installed, and
#     the example built against that install and run under qemu-user.
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$PWD
JOBS=$(nproc)
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
CXX=${CXX:-c++}

step() { echo "-- $*"; }

# A find root that holds nothing: any find_package, find_library or find_path
# of the configure fails, as on a machine that has only the compiler and CMake.
mkdir -p "$TMP/nothing"
NOTHING=(-DCMAKE_FIND_ROOT_PATH="$TMP/nothing" -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
         -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY)
LIBRARY_ONLY=(-DRB_BUILD_TESTS=OFF -DRB_BUILD_BENCH=OFF -DRB_BUILD_GUI=OFF -DRB_BUILD_CLI=OFF)

library() {  # library DIR PREFIX [cmake args...]: configure, build, install
  local dir=$1 prefix=$2; shift 2
  rm -rf "$dir"
  cmake -S "$SRC" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${LIBRARY_ONLY[@]}" "${NOTHING[@]}" \
    -Wno-dev --no-warn-unused-cli "$@" >"$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
  if grep -Eiq '^(Qt6|GTest|benchmark|TBB|Boost|CLI11|nlohmann_json)[A-Za-z_]*_DIR:' "$dir/CMakeCache.txt"; then
    echo "the library-only configure looked for a package:"; grep -Ei '_DIR:' "$dir/CMakeCache.txt"; exit 1
  fi
  cmake --build "$dir" -j "$JOBS"
  cmake --install "$dir" --prefix "$prefix" >/dev/null
}

# The examples' programs run as they are, or under the emulator RUN names.
RUN=()

consumer() {  # consumer NAME [cmake args...]: configure, build and run the example
  local dir=$TMP/$1; shift
  cmake -S "$SRC/examples" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >"$dir.log" 2>&1 ||
    { cat "$dir.log"; exit 1; }
  cmake --build "$dir" -j "$JOBS" >>"$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
  "${RUN[@]}" "$dir/producer_consumer"
  shared_queue "$dir/shared_queue"
  "${RUN[@]}" "$dir/wait_worker" "rb-check-install-wait-$$" 2000
}

shared_queue() {  # shared_queue PROGRAM: a writer and a reader process share one segment
  local name="rb-check-install-$$" status=0
  "${RUN[@]}" "$1" create "$name" 64
  "${RUN[@]}" "$1" write "$name" 200000 & local writer=$!
  "${RUN[@]}" "$1" read "$name" 200000 || { status=$?; kill "$writer" 2>/dev/null || true; }
  wait "$writer" || status=$?
  "${RUN[@]}" "$1" unlink "$name"
  return "$status"
}

step "library alone, nothing to find: configure, build, install into a temporary prefix"
library "$TMP/lib" "$TMP/prefix"
find "$TMP/prefix" -type f | sed "s|^$TMP/prefix/||" | sort

step "each installed header compiles on its own against the prefix alone"
while IFS= read -r header; do
  echo "#include <${header#"$TMP/prefix/include/ringbuffer/"}>" |
    "$CXX" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$TMP/prefix/include/ringbuffer" -x c++ -
done < <(find "$TMP/prefix/include/ringbuffer" -name '*.h')

step "example, find_package against the install"
consumer installed -DCMAKE_PREFIX_PATH="$TMP/prefix"

step "example, the source tree as a subproject (add_subdirectory)"
consumer subproject -DRINGBUFFER_SOURCE_DIR="$SRC" "${NOTHING[@]}"

step "example, pkg-config and a plain compiler command"
PC_DIR=$(dirname "$(find "$TMP/prefix" -name ringbuffer.pc)")
test "$(PKG_CONFIG_PATH=$PC_DIR pkg-config --modversion ringbuffer)" = \
     "$(sed -n 's/^project(RingBuffer VERSION \([0-9.]*\).*/\1/p' "$SRC/CMakeLists.txt")"
# shellcheck disable=SC2046  # the flags are words
"$CXX" -std=c++20 -O2 "$SRC/examples/producer_consumer.cpp" -o "$TMP/plain" \
  $(PKG_CONFIG_PATH=$PC_DIR pkg-config --cflags --libs ringbuffer) -pthread
"$TMP/plain"

step "shared library (BUILD_SHARED_LIBS): install and find_package"
library "$TMP/lib-shared" "$TMP/prefix-shared" -DBUILD_SHARED_LIBS=ON
consumer installed-shared -DCMAKE_PREFIX_PATH="$TMP/prefix-shared"
step "the library for aarch64 (cross-built): install, find_package, the example under qemu-user"
AARCH64=(-DCMAKE_TOOLCHAIN_FILE="$SRC/cmake/toolchains/aarch64-linux-gnu.cmake")
library "$TMP/lib-aarch64" "$TMP/prefix-aarch64" "${AARCH64[@]}"
RUN=(timeout 300 qemu-aarch64)
consumer installed-aarch64 "${AARCH64[@]}" -DCMAKE_PREFIX_PATH="$TMP/prefix-aarch64"
file -L "$TMP/installed-aarch64/producer_consumer" | grep -q 'ARM aarch64' ||
  { echo "the aarch64 example is no aarch64 program"; exit 1; }
RUN=()
echo "install checks passed"
