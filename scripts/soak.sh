#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# The plain stage N times in a row on a loaded machine: beside it, the
# compiler builds one of the framework's largest units over and over, without
# the compiler cache, as a build beside CI's tests would. The tests that start
# a JACK server, a host or a window must pass every time; one failure fails
# the whole run.
#   scripts/soak.sh [N]      (default 10)
#   BUILD_DIR                the built tree with the tests (default: build)
# Prints each run's result, time and the load average at its end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs="${1:-10}"
build="${BUILD_DIR:-build}"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "usage: scripts/soak.sh [RUNS]" >&2; exit 64; }
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: run the build stage first" >&2; exit 1; }
command -v jq >/dev/null || { echo "jq is missing (scripts/setup.sh installs it)" >&2; exit 1; }

scratch=$(mktemp -d)
beside=""
finish() {
  if [ -n "$beside" ]; then kill -- "-$beside" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap finish EXIT

# The compile command of the plug-in's GUI module, its object written to the
# scratch folder, the launcher dropped so that nothing comes from the cache.
entry=$(jq -c '[.[] | select(.file | endswith("juce_gui_basics.cpp"))][0]' "$build/compile_commands.json")
[ "$entry" != null ] || { echo "no framework unit in $build/compile_commands.json" >&2; exit 1; }
dir=$(jq -r .directory <<<"$entry")
command=$(jq -r .command <<<"$entry" | sed -E -e 's#^[^ ]*ccache ##' -e "s# -o [^ ]+# -o $scratch/beside.o#")
echo "== beside the tests, in a loop: $(cut -c1-120 <<<"$command")..."
# A process group of its own, so that the whole loop goes at the end.
setsid bash -c 'cd "$1" && while :; do CCACHE_DISABLE=1 sh -c "$2" >/dev/null 2>&1 || exit 1; done' _ "$dir" "$command" &
beside=$!

passed=0
failed=0
for i in $(seq "$runs"); do
  started=$(date +%s)
  status=0
  ctest --test-dir "$build" --output-on-failure -j 2 --timeout 900 -L plain >"$scratch/run.log" 2>&1 || status=$?
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  kill -0 "$beside" 2>/dev/null || { echo "the compiler beside the tests stopped" >&2; exit 1; }
  if [ "$status" = 0 ]; then
    passed=$((passed + 1))
    echo "run $i: passed in $(($(date +%s) - started)) s, load $load"
  else
    failed=$((failed + 1))
    echo "run $i: FAILED in $(($(date +%s) - started)) s, load $load"
    grep -E 'tests passed|\*\*\*Failed|\*\*\*Timeout|Failed  |Not Run' "$scratch/run.log" || true
    cp "$scratch/run.log" "$build/soak-run-$i.log"
    echo "   its output: $build/soak-run-$i.log"
  fi
done
echo "soak: $passed passed, $failed failed"
[ "$failed" = 0 ]
