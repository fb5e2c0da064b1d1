#!/usr/bin/env bash
# Installs what the build needs from Debian's packages, for x86-64 and i386. Quiet when all is there.
set -euo pipefail
pkgs=(cmake ninja-build g++ g++-multilib pkg-config libmpg123-dev libmpg123-dev:i386 libstb-dev
      libstb-dev:i386 googletest libbenchmark-dev libc6-dev-i386 clang libclang-rt-14-dev)
missing=()
for p in "${pkgs[@]}"; do
	dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q </dev/null
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
