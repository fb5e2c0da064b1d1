#!/usr/bin/env bash
# Runs every fuzz target briefly over its seed corpus, several at once, so that CI catches a
# target that breaks or an input that crashes: FUZZ_SECONDS each (15), FUZZ_JOBS at a time (5).
# New inputs stay in a scratch corpus; crashing ones go to DIR/artifacts/.
# Long campaigns: build/fuzz/fuzz_NAME -max_total_time=600 fuzz/corpus/NAME
set -euo pipefail
dir=$(cd "${1:-build/fuzz}" && pwd)
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$dir/artifacts"

smoke() {
	local name=${1##*/fuzz_}
	mkdir -p "$work/$name"
	if "$1" -max_total_time="${FUZZ_SECONDS:-15}" -timeout=25 -print_final_stats=1 \
		-artifact_prefix="$dir/artifacts/$name-" "$work/$name" "fuzz/corpus/$name" > "$work/$name.log" 2>&1; then
		echo "== fuzz $name: $(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log") runs"
	else
		echo "== fuzz $name FAILED"
		tail -50 "$work/$name.log"
		return 1
	fi
}
export -f smoke
export dir work

find "$dir" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sort | xargs -P "${FUZZ_JOBS:-5}" -n 1 bash -c 'smoke "$0"'
