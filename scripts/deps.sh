#!/usr/bin/env bash
# Installs what the build needs from Debian's packages, for x86-64 and i386 (multilib). Quiet when
# all is there. The stb headers serve both architectures; libmpg123-dev joins once sound loading
# is built. qstat is the outside client of the black-box query tests.
set -euo pipefail
pkgs=(cmake ninja-build g++ g++-multilib libc6-dev-i386 libstb-dev googletest libbenchmark-dev
      clang libclang-rt-14-dev qstat)
missing=()
for p in "${pkgs[@]}"; do
	dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q </dev/null
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
