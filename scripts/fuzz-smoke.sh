#!/usr/bin/env bash
# Runs every fuzz target briefly over generated input, so CI catches a target that breaks.
# Long campaigns: build/fuzz/fuzz_NAME -max_total_time=600
set -euo pipefail
dir=${1:-build/fuzz}
shopt -s nullglob
for f in "$dir"/fuzz_*; do
	[ -x "$f" ] || continue
	echo "== fuzz $(basename "$f")"
	"$f" -max_total_time="${FUZZ_SECONDS:-20}" -print_final_stats=0 > "$f.log" 2>&1 || { tail -50 "$f.log"; exit 1; }
done
