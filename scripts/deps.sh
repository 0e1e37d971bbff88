#!/usr/bin/env bash
# Installs the Debian packages that building, testing, benchmarking and
# packaging need.
# Runs as root (apt-get); does nothing when everything is already there.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev xvfb xauth
  libcli11-dev nlohmann-json3-dev
  libatomic-queue-dev libboost-dev libtbb-dev libconcurrentqueue-dev
  spin
  # building and checking our own packages: dependency scan, lintian,
  # manual pages from --help, the desktop entry's check
  dpkg-dev file lintian help2man desktop-file-utils
  # the locale test and the fuzz targets (clang with libFuzzer)
  locales
  clang-14 libclang-rt-14-dev
  # the pictures drawn from rbbench's JSON
  python3-matplotlib
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# A locale with other separators than C's, for the test that rbbench takes
# the user's locale.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen >/dev/null
fi

# The Windows cross builds and Wine.
"$(dirname "$0")/deps_windows.sh"
# The aarch64 cross build and qemu-user.
"$(dirname "$0")/deps_aarch64.sh"
