#!/usr/bin/env bash
# Installs what is missing, builds the server and the sample game, and starts the server on the
# game root the build assembled (build/native/gameroot).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/native -G Ninja -Wno-dev > /dev/null
ninja -C build/native talvds gameroot
export TALVEX_BASEDIR="${TALVEX_BASEDIR:-$PWD/build/native/gameroot}"
exec build/native/talvds "$@"
