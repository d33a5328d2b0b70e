#!/usr/bin/env bash
# Installs the release build into a staging folder (DESTDIR) as the package
# lays it out, then runs the installed /opt/nimbrel/Nimbrel from there on the
# lab's server adapter with the installed Nimbrel.ini (only its paths moved
# into the staging folder and the lab's adapter and Samba named): the rows
# must reach the configured log folder, var/log/nimbrel.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
LAB=$top/tests/lab/lab.sh
# shellcheck source=tests/package/build.sh
. "$top/tests/package/build.sh"
rc=0
"$LAB" check >/dev/null 2>&1 || rc=$?
if [ "$rc" = 77 ]; then
  echo "SKIP: cannot create network namespaces"
  exit 0
fi
pkg_build
stage=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-stage.XXXXXX")
pid=""
cleanup() {
  [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  [ -n "${LAB_STATE:-}" ] && "$LAB" down >/dev/null 2>&1
  rm -rf "$stage"
}
trap cleanup EXIT
DESTDIR=$stage cmake --install "$(pkg_build_dir)" >/dev/null
prog=$stage/opt/nimbrel
logs=$stage/var/log/nimbrel
for f in "$prog/Nimbrel" "$prog/nimbrel-replay" "$prog/Nimbrel.ini" "$prog/doc/admin.md" \
  "$stage/lib/systemd/system/nimbrel.service" "$stage/etc/logrotate.d/nimbrel"; do
  [ -e "$f" ] || { echo "FAIL: not installed: ${f#"$stage"}"; exit 1; }
done
[ -d "$logs" ] || { echo "FAIL: no log folder var/log/nimbrel"; exit 1; }

LAB_STATE=$("$LAB" up)
export LAB_STATE
# shellcheck disable=SC1090
. "$LAB_STATE"
# The installed settings, as an administrator edits them: the adapter's name,
# the lab's Samba; the log paths into the staging folder.
sed -i -e "s|^DeviceName=.*|DeviceName=$LAB_SERVER_IF|" -e "s|=/var/log/nimbrel/|=$logs/|" \
  -e "s|^SmbConf=.*|SmbConf=$LAB_SMB_CONF|" "$prog/Nimbrel.ini"
(cd / && exec "$LAB" exec-server "$prog/Nimbrel" </dev/null >"$stage/console.txt" 2>&1) &
pid=$!
for _ in $(seq 100); do
  grep -q "listening on" "$stage/console.txt" 2>/dev/null && break
  sleep 0.1
done
grep -q "listening on" "$stage/console.txt" || { cat "$stage/console.txt"; echo "FAIL: not listening"; exit 1; }
"$LAB" scenario --proto SMB3 >"$stage/scenario.txt" 2>&1 || { echo "FAIL: scenario"; exit 1; }
sleep 1  # the last responses
kill -TERM "$pid"
wait "$pid" || true
pid=""
failed=0
for f in Nimbrel.log NimbrelERR.log NimbrelDBG.log rows.jsonl; do
  [ -s "$logs/$f" ] || { echo "FAIL: no $f in var/log/nimbrel"; failed=1; continue; }
  # Who opened which file: for root and the log group only.
  mode=$(stat -c %a "$logs/$f")
  [ "$mode" = 640 ] || { echo "FAIL: $f has mode $mode, not 640"; failed=1; }
done
rows=$(tr -d '\r' <"$logs/Nimbrel.log" | awk -F, '$2 == "Access" && $11 == "labuser"' | wc -l)
[ "$rows" -gt 0 ] || { echo "FAIL: no Access row of labuser"; failed=1; }
if ls "$prog"/Nimbrel*.log >/dev/null 2>&1; then
  echo "FAIL: logs written beside the program"
  failed=1
fi
[ "$failed" = 0 ] && echo "PASS: installed Nimbrel wrote $rows Access rows into var/log/nimbrel"
exit "$failed"
