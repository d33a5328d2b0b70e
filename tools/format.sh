#!/usr/bin/env bash
# Formats every tracked C++ source (*.cpp, *.h) with .clang-format, in place.
# --check changes nothing: it lists the files whose formatting differs and
# exits 1 if there are any.
set -euo pipefail
cd "$(dirname "$0")/.."

# Pinned to one version: another clang-format may lay out the same file differently.
cf=clang-format-14
command -v "$cf" >/dev/null || cf=clang-format

check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if [ "$check" = 0 ]; then
  "$cf" -i --style=file "${files[@]}"
  exit 0
fi
differ=0
for f in "${files[@]}"; do
  if ! "$cf" --style=file "$f" | cmp -s - "$f"; then
    echo "$f"
    differ=1
  fi
done
if [ "$differ" = 1 ]; then
  echo "these files differ from .clang-format; run tools/format.sh" >&2
fi
exit $differ
