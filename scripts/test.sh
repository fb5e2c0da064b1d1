#!/usr/bin/env bash
# Installs what is missing, builds every flavour (x86-64, i386, sanitizers, benchmarks,
# fuzz targets) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# every flavour treats warnings as errors
configure() { local dir=$1; shift; cmake -S . -B "$dir" -G Ninja -Wno-dev -DTALVEX_WERROR=ON "$@" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }; }
mkdir -p build
configure build/native
configure build/i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake
configure build/asan -DTALVEX_SANITIZE=ON
configure build/bench -DTALVEX_BENCH=ON -DTALVEX_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
configure build/fuzz -DTALVEX_FUZZ=ON -DTALVEX_TESTS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
for d in native i386 asan bench fuzz; do
	echo "== build $d"
	ninja -C build/$d
done
jobs=$(nproc)
status=0
for d in native i386 asan; do
	echo "== test $d"
	ctest --test-dir build/$d --output-on-failure -j "$jobs" || status=1
done
scripts/fuzz-smoke.sh build/fuzz || status=1
exit $status
