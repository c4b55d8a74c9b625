#!/usr/bin/env bash
# Installs what building and testing the VM needs on a Debian machine.
# Idempotent: when everything is present it changes nothing and installs nothing.
set -euo pipefail

packages=(
  g++ g++-multilib cmake ninja-build googletest python3 binutils
  libsdl2-dev:i386 libfreetype-dev:i386 zlib1g-dev:i386 libpixman-1-dev:i386
  xvfb xdotool x11-apps imagemagick locales fonts-dejavu-core
  libbenchmark-dev:i386
  python3-cairo
  clang libclang-rt-14-dev
  python3-numpy python3-gmpy2
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
log=$(mktemp)
if ! { "${sudo_cmd[@]}" apt-get update -qq &&
       DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
         --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "setup: package installation failed" >&2
  exit 1
fi
rm -f "$log"
echo "setup: done"
