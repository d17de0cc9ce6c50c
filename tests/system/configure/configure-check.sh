#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Configures, without building, every configure preset of CMakePresets.json,
# then every combination of the build's on/off options (the tests, the
# benchmarks, the VST3 manifest), the benchmarks without the tests among
# them; Debian's JUCE too where it is installed. The framework's helper is
# built with the tree rather than while configuring
# (MOROVIN_JUCEAIDE_WITH_TREE), and the presets of one compiler are
# configured one over the other in one tree, so that the compiler's checks
# run once per compiler: each configure then takes seconds.
#
#   configure-check.sh SOURCE_DIR WORK_DIR DEPS_DIR
set -euo pipefail
source_dir=$1
work=$2
deps=$3
fail() {
  echo "FAIL $*"
  exit 1
}
rm -rf "$work"
mkdir -p "$work"

configure() {
  local name=$1 log
  shift
  log="$work/$name.log"
  local started=$SECONDS
  if ! cmake -S "$source_dir" "$@" -DMOROVIN_DEPS_DIR="$deps" -DMOROVIN_JUCEAIDE_WITH_TREE=ON >"$log" 2>&1; then
    tail -n 30 "$log"
    fail "$name does not configure: $*"
  fi
  grep -q '^-- Generating done' "$log" || fail "$name: no build files generated"
  echo "configured $name in $((SECONDS - started)) s"
}

# Each preset with the compiler it names, following its inherits (jq).
# shellcheck disable=SC2016 # a jq program
presets_by_compiler='. as $root
  | def cxx($n): ($root.configurePresets[] | select(.name == $n)) as $p
      | ($p.cacheVariables.CMAKE_CXX_COMPILER
         // (if $p.inherits then ($p.inherits | if type == "array" then .[0] else . end) as $i | cxx($i)
             else "default" end));
  .configurePresets[] | select(.hidden != true) | select(.toolchainFile == null) | "\(.name) \(cxx(.name))"'
mapfile -t presets < <(jq -r "$presets_by_compiler" "$source_dir/CMakePresets.json")
[ "${#presets[@]}" -gt 0 ] || fail "CMakePresets.json names no configure preset"
listed=$(cmake -S "$source_dir" --list-presets=configure 2>&1) || fail "cmake does not read CMakePresets.json: $listed"
for entry in "${presets[@]}"; do
  read -r preset compiler <<<"$entry"
  grep -q "^  \"$preset\"" <<<"$listed" || fail "cmake does not list the preset $preset"
  configure "preset-$preset" --preset "$preset" -B "$work/tree-${compiler//[^a-z0-9+]/_}"
done

# A cross preset needs its cross compiler, which only the cross stage
# installs (scripts/cross-setup.sh); that stage configures it.
# shellcheck disable=SC2016 # a jq program
while read -r preset; do
  if command -v aarch64-linux-gnu-g++ >/dev/null; then
    configure "preset-$preset" --preset "$preset" -B "$work/tree-$preset"
  else
    echo "$preset: left to scripts/test.sh cross, which installs its compiler"
  fi
done < <(jq -r '.configurePresets[] | select(.toolchainFile != null) | .name' "$source_dir/CMakePresets.json")

# The options, each combination configured over the last, in the tree of the
# default compiler.
tree="$work/tree-default"
for tests in ON OFF; do
  for benchmarks in ON OFF; do
    for manifest in ON OFF; do
      # A tree that no longer has tests keeps its old list: start it anew.
      rm -f "$tree/CTestTestfile.cmake"
      configure "tests-$tests-benchmarks-$benchmarks-manifest-$manifest" --preset release -B "$tree" \
        -DMOROVIN_BUILD_TESTS=$tests -DMOROVIN_BUILD_BENCHMARKS=$benchmarks -DMOROVIN_VST3_MANIFEST=$manifest
      # The gate comes with the benchmarks, whatever the tests.
      gate=$( (ctest --test-dir "$tree" -N -L bench 2>/dev/null || true) | grep -c 'bench_gate' || true)
      [ "$gate" = "$([ $benchmarks = ON ] && echo 1 || echo 0)" ] ||
        fail "tests $tests, benchmarks $benchmarks: $gate bench_gate tests"
    done
  done
done

if dpkg --compare-versions "$(dpkg-query -W -f='${Version}' juce-modules-source 2>/dev/null || echo 0)" ge 8.0.6; then
  configure system-juce --preset test -B "$work/system-juce" -DMOROVIN_SYSTEM_JUCE=ON
else
  echo "not tried: MOROVIN_SYSTEM_JUCE (no Debian JUCE 8.0.6 or later installed)"
fi
rm -rf "$work"
echo "PASS"
