#!/usr/bin/env bash
# Builds the Windows .zip from the mingw-w64 build (build-win, configured and
# built by tools/test.sh) and checks that it holds both programs with their
# settings, the guides and the Windows read-me.
#   NBL_WIN_BUILD=dir (default build-win)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
dir=${NBL_WIN_BUILD:-$top/build-win}
[ -f "$dir/CPackConfig.cmake" ] || { echo "zip: $dir is not a configured build" >&2; exit 1; }
(cd "$dir" && cpack -G ZIP >/dev/null)
zip=$(ls "$dir"/nimbrel-*-windows-x64.zip)
list=$(python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$zip")
echo "== $(basename "$zip")"
echo "$list"
failed=0
for want in Nimbrel/Nimbrel.exe Nimbrel/Nimbrel.ini Corvane/Corvane.exe Corvane/Corvane.ini \
  README-Windows.txt docs/admin.md docs/corvane.md; do
  grep -qxF "$want" <<<"$list" || { echo "FAIL: not in the zip: $want"; failed=1; }
done
# Settings a Windows program reads: no Linux paths in them.
if python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); sys.exit(0 if b"/var/log" in z.read("Nimbrel/Nimbrel.ini") else 1)' "$zip"; then
  echo "FAIL: Nimbrel.ini of the zip names Linux paths"
  failed=1
fi
[ "$failed" = 0 ] && echo "PASS: Windows zip"
exit "$failed"
