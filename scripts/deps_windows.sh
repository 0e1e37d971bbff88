#!/usr/bin/env bash
# Installs what the Windows cross builds and their tests under Wine need: the
# MinGW-w64 compilers (posix thread model, which std::thread needs), Wine for
# 64-bit and 32-bit programs (the latter from the i386 architecture) and
# GoogleTest's source; for the window's test under Wine an X server of its own
# (Xvfb), xdotool to drive it and xwd for its picture. Runs as root
# (apt-get); does nothing when everything is already there. Called by
# scripts/deps.sh.
set -euo pipefail
PACKAGES=(
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  wine wine64 wine32:i386
  googletest
  xvfb xauth xdotool x11-apps
)
export DEBIAN_FRONTEND=noninteractive
update_needed=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "Adding the i386 architecture (32-bit Wine)"
  dpkg --add-architecture i386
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
