#!/usr/bin/env bash
# Checks that a fuzz target's behaviour depends on its input alone:
#   replay_check.sh TARGET INPUT OTHER
# 1. INPUT, run twice, each time in a new process, reaches the same coverage
#    (edges and hit-count features);
# 2. INPUT run after OTHER in one process writes the same console (traces and
#    rows) as INPUT run alone: nothing of one input reaches the next.
# Exits non-zero, saying what differed, when either does not hold.
#
# The coverage runs keep the address layout fixed (setarch -R): the undefined
# behaviour sanitizer caches its dynamic type checks by vtable address, so
# under address randomisation a check's cache hit or miss, one edge or two,
# changes from process to process while the program's behaviour does not.
# The console runs turn libFuzzer's leak check off: it runs an input that
# allocated more than it freed a second time, which would write its console
# twice.
set -euo pipefail
target=$1 input=$2 other=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/one"
cp "$input" "$work/one/"

coverage() {
  setarch -R "$target" -runs=0 "$work/one" 2>&1 | grep -oE 'INITED cov: [0-9]+ ft: [0-9]+' || true
}
first=$(coverage)
second=$(coverage)
if [[ -z $first || $first != "$second" ]]; then
  echo "coverage differs between two runs of $input: '$first' / '$second'"
  exit 1
fi

console() { # the console of the given inputs, run in this order in one process
  local out=$1
  shift
  : >"$out" # a target without a console leaves it empty
  NBL_FUZZ_CONSOLE=$out "$target" -detect_leaks=0 "$@" >/dev/null 2>&1
}
console "$work/alone" "$input"
console "$work/other" "$other"
console "$work/both" "$other" "$input"
if ! cat "$work/other" "$work/alone" | cmp -s - "$work/both"; then
  echo "console of $input differs when $other runs before it"
  exit 1
fi
echo "$(basename "$target"): $(basename "$input") replays the same (${first#INITED }," \
  "console $(stat -c %s "$work/alone") bytes)"
