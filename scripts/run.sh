#!/usr/bin/env bash
# Installs what is missing, builds the server and starts it on the bundled sample game.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/native -G Ninja -Wno-dev > /dev/null
ninja -C build/native talvds
export TALVEX_BASEDIR="${TALVEX_BASEDIR:-$PWD/sample}"
exec build/native/talvds "$@"
