#!/usr/bin/env bash
# The aarch64 build: the library, the queue's tests and rbbench and rbsoak
# cross-compiled with Debian's aarch64 compiler (cmake/toolchains/
# aarch64-linux-gnu.cmake) and run under qemu-user on this machine; then the
# arm64 Debian packages (CPack, lintian). Called by scripts/test.sh after
# scripts/deps.sh; runs alone too (it installs what it needs with
# scripts/deps_aarch64.sh). docs/testing.md says what a run under
# emulation proves and what it cannot.
#
# The tests run twice where it matters: on qemu's default processor, which
# has the LSE atomics (casal, caspal), and as a Cortex-A53 (ARMv8.0, no LSE),
# where every compare-and-swap is an exclusive pair loop.
#
# qemu must not hang CI: every run is bounded by `timeout`.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps_aarch64.sh
# The programs load the arm64 run-time that deps_aarch64.sh installs
# (/lib/aarch64-linux-gnu), loader and C library alike. A prefix for qemu
# (QEMU_LD_PREFIX, or -L) such as /usr/aarch64-linux-gnu would give them the
# cross package's loader with that C library, of another build of glibc, and
# then pthread_create never returns: glibc's loader and libc must be one build.
unset QEMU_LD_PREFIX
JOBS=$(nproc)
DIR=build/aarch64
STAGE_START=$SECONDS

timed() {  # timed LABEL command...: runs it and prints how long it took
  local label=$1 start=$SECONDS; shift
  "$@"
  echo "-- $label: $((SECONDS - start)) s"
}

# The queue's tests. rbbench_processes_test is not among them: rbbench forks
# its writer and reader processes only from a process of one thread, and
# under qemu-user every process has a second one, the emulator's own.
TESTS=(primitives_test ring_storage_test calibration_test takeover_test queue_stress_test batch_test split_ring_test
       shared_ring_test shared_process_test rbsoak_processes_test)
# The tests whose code takes another path on a processor without LSE.
V80_TESTS=(primitives_test takeover_test batch_test split_ring_test shared_ring_test)

# binfmt_misc hands an aarch64 program that a test starts by its path
# (rbsoak_processes_test starts rbsoak) to qemu. Registered by
# qemu-user-binfmt; where the kernel's binfmt_misc file system is not
# mounted yet (a container), it is mounted and the entry enabled here.
binfmt_ready() {
  [ -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ] && return 0
  if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null || true
  fi
  update-binfmts --enable qemu-aarch64 >/dev/null 2>&1 || true
  [ -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]
}

build() {
  cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib/aarch64-linux-gnu \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON --no-warn-unused-cli >/dev/null
  cmake --build "$DIR" -j "$JOBS" --target ringbuffer rbbench rbsoak "${TESTS[@]}"
}

suites() {  # suites [QEMU_CPU]: the tests under qemu, on its default processor or the one named
  local regex names
  if [ $# -gt 0 ]; then names=("${V80_TESTS[@]}"); else names=("${TESTS[@]}"); fi
  if ! binfmt_ready; then
    echo "!!!! SKIPPED: rbsoak_processes_test; binfmt_misc cannot hand aarch64 programs to qemu here, and it starts rbsoak by its path !!!!"
    names=("${names[@]/rbsoak_processes_test/}")
  fi
  regex="^($(printf '%s\n' "${names[@]}" | grep . | paste -sd '|'))\$"
  local cpu=()
  [ $# -gt 0 ] && cpu=(env "QEMU_CPU=$1")
  "${cpu[@]}" timeout 1200 ctest --test-dir "$DIR" --output-on-failure -j "$JOBS" --timeout 600 -R "$regex"
}

programs() {  # short runs of rbbench and rbsoak; rbbench's first lines give the calibration
  local run=(timeout 300 qemu-aarch64)
  "${run[@]}" "$DIR/cli/rbbench" --links 20000 --writers 2 --readers 2 --length 100 --verify
  "${run[@]}" "$DIR/cli/rbbench" --compare --verify --links 5000 --length 100
  "${run[@]}" "$DIR/stress/rbsoak" --values 2e5 --writers 3 --readers 2 --length 16 \
    --max-freeze-ms 2 --gap-ms 1 --seconds 20 --progress 5
}

packages() {  # the arm64 packages from this build: their files, architecture and lintian
  cmake --build "$DIR" -j "$JOBS" --target rb_install_files
  rm -rf "$DIR/packages"
  (cd "$DIR" && cpack --config CPackConfig.cmake >cpack.log 2>&1) || { cat "$DIR/cpack.log"; exit 1; }
  local deb names=()
  for deb in "$DIR"/packages/*.deb; do
    names+=("$(dpkg-deb -f "$deb" Package)")
    echo "== $(basename "$deb"): Architecture: $(dpkg-deb -f "$deb" Architecture); Depends: $(dpkg-deb -f "$deb" Depends)"
    [ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || { echo "$deb is not for arm64"; exit 1; }
    dpkg-deb -c "$deb" >"$deb.list"
    grep -q ' \./usr/\(bin/rb\|lib/aarch64-linux-gnu/libringbuffer\.a\)' "$deb.list" ||
      { echo "$deb holds neither a program nor the library"; exit 1; }
  done
  [ "$(printf '%s\n' "${names[@]}" | sort | paste -sd ' ')" = "libringbuffer-dev rbbench rbsoak" ] ||
    { echo "packages: ${names[*]}, not libringbuffer-dev, rbbench and rbsoak"; exit 1; }
  lintian --fail-on error,warning --tag-display-limit 0 "$DIR"/packages/*.deb
}

echo "== aarch64 build (Debian's cross compiler) =="
timed "aarch64 build" build
echo "== aarch64 tests under qemu-user (its default processor, with LSE) =="
timed "aarch64 suites" suites
echo "== aarch64 tests under qemu-user as a Cortex-A53 (ARMv8.0, no LSE) =="
timed "aarch64 suites, ARMv8.0" suites cortex-a53
echo "== aarch64 rbbench and rbsoak under qemu-user =="
timed "aarch64 rbbench and rbsoak" programs
echo "== arm64 Debian packages =="
timed "arm64 packages" packages
echo "-- aarch64 stage: $((SECONDS - STAGE_START)) s"
