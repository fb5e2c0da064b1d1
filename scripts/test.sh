#!/usr/bin/env bash
# Installs what is missing, builds every flavour (x86-64, i386, sanitizers, benchmarks,
# fuzz targets), runs every test and a short run of each fuzz target and benchmark.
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
jobs=${TALVEX_JOBS:-$(nproc)} # a shared machine sets fewer
for d in native i386 asan bench fuzz; do
	echo "== build $d"
	ninja -C build/$d -j "$jobs"
done
status=0
for d in native i386 asan; do
	echo "== test $d"
	ctest --test-dir build/$d --output-on-failure -j "$jobs" || status=1
done
scripts/fuzz-smoke.sh build/fuzz || status=1
# every benchmark runs briefly so none rots; no figure is checked (libbenchmark 1.7 takes seconds as a plain number)
shopt -s nullglob
for b in build/bench/bench_*; do
	[ -x "$b" ] && [ -f "$b" ] || continue
	echo "== bench $(basename "$b")"
	"$b" --benchmark_min_time=0.01 > "$b.log" 2>&1 || { tail -50 "$b.log"; status=1; }
done
# the load tools start the built server; their smoke mode measures briefly and checks no target
for b in build/bench/load_*; do
	[ -x "$b" ] && [ -f "$b" ] || continue
	echo "== load $(basename "$b") --smoke"
	"$b" --smoke > "$b.log" 2>&1 || { tail -50 "$b.log"; status=1; }
done
exit $status
