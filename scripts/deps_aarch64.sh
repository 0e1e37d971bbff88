#!/usr/bin/env bash
# Installs what the aarch64 cross build and its runs under emulation need:
# Debian's aarch64 cross compiler, qemu-user with its binfmt entry (so that a
# test may start another aarch64 program by its path), and from Debian's
# arm64 architecture (multiarch) the libraries the build links (GoogleTest,
# oneTBB for rbbench's peer) and the C and C++ run-time the programs load
# under qemu. Runs as root (apt-get); does nothing when everything is already
# there. Called by scripts/deps.sh.
#
# The arm64 packages that are also installed for amd64 (libc6, libstdc++6,
# libgtest-dev, ...) must be of the same version on both architectures, as
# apt demands of Multi-Arch: same packages; a mirror in the middle of an
# update can refuse them until it has both.
set -euo pipefail
PACKAGES=(
  g++-aarch64-linux-gnu
  qemu-user qemu-user-binfmt binfmt-support
  libc6:arm64 libstdc++6:arm64 libgtest-dev:arm64 libtbb-dev:arm64
)
export DEBIAN_FRONTEND=noninteractive
update_needed=0
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "Adding the arm64 architecture (the aarch64 build's libraries)"
  dpkg --add-architecture arm64
  update_needed=1
fi
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  update_needed=1
fi
if [ "$update_needed" = 1 ]; then
  # Other apt users of the machine may hold the lock for a while.
  apt-get -o DPkg::Lock::Timeout=600 update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi
