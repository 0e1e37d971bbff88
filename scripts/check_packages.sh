#!/usr/bin/env bash
# The Debian packages, built by CPack from the optimised build (argument 1,
# default build/release, which it reconfigures to install under /usr) and
# checked without installing them on this machine:
#  1. each package's file list (dpkg-deb -c) holds what it must;
#  2. lintian finds no error;
#  3. the packages extracted into a temporary root (dpkg-deb -x): rbbench and
#     rbsoak run from there, rbtest's desktop entry passes
#     desktop-file-validate, and the example builds against the -dev files;
#  4. the library's packages when it is built shared pass lintian too.
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$PWD
BUILD=${1:-build/release}
JOBS=$(nproc)
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

step() { echo "-- $*"; }

step "packages from $BUILD"
# Debian's prefix and library folder; only the install rules change, nothing
# is compiled again.
cmake -S . -B "$BUILD" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$BUILD" -j "$JOBS"
rm -rf "$BUILD/packages"
cpack --config "$BUILD/CPackConfig.cmake" >"$TMP/cpack.log" 2>&1 || { cat "$TMP/cpack.log"; exit 1; }
mapfile -t DEBS < <(find "$BUILD/packages" -maxdepth 1 -name '*.deb' | sort)
LIBDIR=usr/$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$BUILD/CMakeCache.txt")

# package: the files it must hold
declare -A MUST=(
  [libringbuffer-dev]="usr/include/ringbuffer/RingBuffer/RingBuffer.h usr/include/ringbuffer/RingBuffer/Version.h
    usr/include/ringbuffer/lockfree/LockFreePrimitives.h usr/include/ringbuffer/platform/Exceptions.h
    $LIBDIR/libringbuffer.a $LIBDIR/cmake/RingBuffer/RingBufferConfig.cmake
    $LIBDIR/cmake/RingBuffer/RingBufferConfigVersion.cmake $LIBDIR/cmake/RingBuffer/RingBufferTargets.cmake
    $LIBDIR/pkgconfig/ringbuffer.pc usr/share/doc/libringbuffer-dev/copyright"
  [rbtest]="usr/bin/rbtest usr/share/applications/rbtest.desktop usr/share/icons/hicolor/32x32/apps/rbtest.png
    usr/share/man/man1/rbtest.1.gz usr/share/doc/rbtest/copyright"
  [rbbench]="usr/bin/rbbench usr/share/man/man1/rbbench.1.gz usr/share/doc/rbbench/copyright
    usr/share/doc/rbbench/README.md.gz"
  [rbsoak]="usr/bin/rbsoak usr/share/man/man1/rbsoak.1.gz usr/share/doc/rbsoak/copyright"
)
# package: a dependency it must declare
declare -A NEEDS=([rbtest]="libqt6widgets6" [rbbench]="libstdc++6" [rbsoak]="libstdc++6")

step "file lists"
seen=()
for deb in "${DEBS[@]}"; do
  name=$(dpkg-deb -f "$deb" Package)
  seen+=("$name")
  echo "== $(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
  dpkg-deb -c "$deb" | tee "$TMP/$name.list"
  for f in ${MUST[$name]:-}; do
    grep -q " \./$f\$" "$TMP/$name.list" || { echo "$name lacks /$f"; exit 1; }
  done
  if [ -n "${NEEDS[$name]:-}" ] && ! dpkg-deb -f "$deb" Depends | grep -q "${NEEDS[$name]}"; then
    echo "$name does not depend on ${NEEDS[$name]}"; exit 1
  fi
done
for name in "${!MUST[@]}"; do
  [[ " ${seen[*]} " == *" $name "* ]] || { echo "no package $name"; exit 1; }
done

step "lintian (errors fail)"
lintian --fail-on error --tag-display-limit 0 "${DEBS[@]}"

step "programs extracted into a temporary root"
ROOT=$TMP/root
for deb in "${DEBS[@]}"; do dpkg-deb -x "$deb" "$ROOT"; done
"$ROOT/usr/bin/rbbench" --version
"$ROOT/usr/bin/rbbench" --links 1000
"$ROOT/usr/bin/rbsoak" --values 100000 --seconds 30
desktop-file-validate "$ROOT/usr/share/applications/rbtest.desktop"
for page in rbtest rbbench rbsoak; do
  zcat "$ROOT/usr/share/man/man1/$page.1.gz" | grep -q "^\.TH" || { echo "$page.1 is no manual page"; exit 1; }
done

step "example against the extracted -dev package"
cmake -S "$SRC/examples" -B "$TMP/example" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$ROOT/usr" >"$TMP/example.log" 2>&1 || { cat "$TMP/example.log"; exit 1; }
cmake --build "$TMP/example" >>"$TMP/example.log" 2>&1 || { cat "$TMP/example.log"; exit 1; }
"$TMP/example/producer_consumer"

step "the shared library's packages"
cmake -S . -B "$TMP/shared" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRB_BUILD_TESTS=OFF -DRB_BUILD_BENCH=OFF \
  -DRB_BUILD_GUI=OFF -DRB_BUILD_CLI=OFF -DBUILD_SHARED_LIBS=ON -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$TMP/shared" -j "$JOBS"
cpack --config "$TMP/shared/CPackConfig.cmake" >"$TMP/cpack-shared.log" 2>&1 || { cat "$TMP/cpack-shared.log"; exit 1; }
for deb in "$TMP"/shared/packages/*.deb; do
  echo "== $(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
  dpkg-deb -c "$deb" | tee -a "$TMP/shared.list"
done
grep -q "libringbuffer\.so\.1 -> " "$TMP/shared.list" || { echo "libringbuffer1 lacks the shared library"; exit 1; }
lintian --fail-on error --tag-display-limit 0 "$TMP"/shared/packages/*.deb
echo "package checks passed"
