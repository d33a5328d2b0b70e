#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) over the natively built sources
# of capture/, platform/, service/ and tools/, using a native build's
# compile_commands.json. Exits 1 on any finding.
# Usage: tools/tidy.sh [BUILD_DIR]   (default: build-asan)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=$(cd "${1:-build-asan}" && pwd)
if [ ! -f "$build/compile_commands.json" ]; then
  echo "no $build/compile_commands.json: configure a native build first" >&2
  exit 2
fi

tidy=clang-tidy-14
command -v "$tidy" >/dev/null || tidy=clang-tidy
jobs=$(nproc)
# Only the project's own folders; tests/ is held to its own conventions.
scope="^$top/(capture|platform|service|tools)/"
# clang has no CP932 execution character set (service/messages.cpp asks gcc for
# one); the literals' bytes do not matter to the checks.
extra=(-extra-arg=-fexec-charset=UTF-8)

mapfile -t files < <(python3 -c 'import json, re, sys
for e in json.load(open(sys.argv[1])):
    if re.match(sys.argv[2], e["file"]): print(e["file"])' "$build/compile_commands.json" "$scope" | sort -u)

log=$(mktemp)
trap 'rm -f "$log"' EXIT
rc=0
if command -v run-clang-tidy-14 >/dev/null; then
  run-clang-tidy-14 -clang-tidy-binary "$(command -v "$tidy")" -p "$build" -quiet -j "$jobs" \
    -header-filter "$scope" "${extra[@]}" "$scope" >"$log" 2>&1 || rc=1
else
  printf '%s\n' "${files[@]}" | xargs -r -P "$jobs" -n 1 "$tidy" -p "$build" --quiet \
    --header-filter="$scope" "${extra[@]/#-/--}" >"$log" 2>&1 || rc=1
fi
# The findings, each once (a header's are repeated by every file including
# it); not the command lines nor clang's per-file tallies.
grep -v -E '^([^ ]*clang-tidy[^ ]* |[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$)' "$log" |
  awk 'BEGIN { show = 1 }
       /^[^ ]+:[0-9]+:[0-9]+: (warning|error|note):/ { show = !($0 in seen); seen[$0] = 1 }
       /^Error while processing/ { print; next }
       show' || true
if [ "$rc" != 0 ]; then
  echo "clang-tidy: findings above (checks in .clang-tidy)" >&2
  exit 1
fi
echo "clang-tidy: ${#files[@]} files, no findings"
