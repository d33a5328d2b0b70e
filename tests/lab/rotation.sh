#!/usr/bin/env bash
# The access log under rotation and failure, on the lab with a real client:
#   sighup  the log is moved and Nimbrel gets SIGHUP twice while a client
#           writes files: the moved files and the new one together hold every
#           row once, each file begins with the title line
#   full    the log's folder is a small tmpfs in a mount namespace of the
#           test's own; it is filled while rows come: an error on the
#           console, the rows kept, and written once space is freed
#   kill9   kill -9 while rows come: the log holds whole rows only
#   NIMBREL=path (default build-asan/capture/Nimbrel)   ROTATION_CASES="sighup full kill9"
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
LAB=$top/tests/lab/lab.sh
nimbrel=${NIMBREL:-$top/build-asan/capture/Nimbrel}
[ -x "$nimbrel" ] || { echo "rotation: no program at $nimbrel (build first)" >&2; exit 1; }
rc=0
"$LAB" check >/dev/null 2>&1 || rc=$?
if [ "$rc" = 77 ]; then
  echo "SKIP: cannot create network namespaces"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-rotation.XXXXXX")
failed=$work/failed
fail() {
  echo "  FAIL: $*"
  echo "$*" >>"$failed"
}
pid=""
client=""
stop_all() {
  [ -n "$client" ] && kill "$client" 2>/dev/null
  [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  pid=""
  [ -n "${LAB_STATE:-}" ] && "$LAB" down >/dev/null 2>&1
  return 0
}
trap 'stop_all; if [ -s "$failed" ]; then echo "rotation: kept $work"; else rm -rf "$work"; fi' EXIT

# wait_for FILE TEXT [SECONDS]: until the file holds the text (fixed string).
wait_for() {
  local i
  for i in $(seq $((${3:-20} * 10))); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# wait_count FILE TEXT N [SECONDS]: until the text is in N lines of the file.
wait_count() {
  local i
  for i in $(seq $((${4:-20} * 10))); do
    [ "$(grep -cF -- "$2" "$1" 2>/dev/null)" -ge "$3" ] && return 0
    sleep 0.1
  done
  return 1
}
# rows FILE...: the rows of the files, titles left out, line ends kept off.
rows() { cat "$@" | tr -d '\r' | grep -v '^Time,Action,'; }

# prepare DIR LOGDIR: Nimbrel in DIR, its access log in LOGDIR.
prepare() {
  local dir=$1 logs=$2
  mkdir -p "$dir" "$logs"
  cp "$nimbrel" "$dir/Nimbrel"
  cat >"$dir/Nimbrel.ini" <<INI
[Capture]
DeviceName=$LAB_SERVER_IF
HeldRowsMax=100000
[Option]
AutoRun=1
PacketFilter=tcp port 445
AccessLogFileFullPath=$logs/Nimbrel.log
PrintMode=0
DBGmode=1
[Samba]
SmbConf=$LAB_SMB_CONF
INI
}

# load N: the client puts N new files (one row each), pausing now and then.
load() {
  "$LAB" exec-client bash -c "echo row > /tmp/rot-\$\$.txt; \
    { for i in \$(seq $1); do echo \"put /tmp/rot-\$\$.txt rot-\$i.txt\"; \
      [ \$((i % 20)) -eq 0 ] && echo '!sleep 0.05'; done; } \
    | smbclient -s \"\$LAB_CLIENT_CONF\" -m SMB3 -A \"\$LAB_AUTH_FILE\" //$LAB_SERVER_ADDR/data \
    >/dev/null 2>&1; rm -f /tmp/rot-\$\$.txt"
}

# check_rows N FILE...: every rot-K.txt (K = 1..N) in a row, no row twice.
check_rows() {
  local n=$1
  shift
  local dup missing
  dup=$(rows "$@" | sort | uniq -d | head -n 3)
  [ -z "$dup" ] || fail "rows written twice: $dup"
  missing=$(rows "$@" | awk -F, -v n="$n" '
    { if (match($16, /rot-[0-9]+\.txt/)) seen[substr($16, RSTART + 4, RLENGTH - 8) + 0] = 1 }
    END { for (k = 1; k <= n; k++) if (!(k in seen)) { printf "rot-%d.txt ", k; if (++m == 5) break } }')
  [ -z "$missing" ] || fail "no row for: $missing"
  local bad
  bad=$(rows "$@" | awk -F, 'NF != 15 && NF != 16' | head -n 2)
  [ -z "$bad" ] || fail "rows not whole (15 columns in tree rows, 16 in file rows): $bad"
}

lab_up() {
  LAB_STATE=$("$LAB" up)
  export LAB_STATE
  # shellcheck disable=SC1090
  . "$LAB_STATE"
}

start() { # start DIR [WRAP...]: Nimbrel in the server's namespaces; sets pid
  local dir=$1
  shift
  (cd "$dir" && exec "$LAB" exec-server "$@" ./Nimbrel </dev/null >"$dir/console.txt" 2>&1) &
  pid=$!
  wait_for "$dir/console.txt" "listening on" || { fail "Nimbrel did not start"; return 1; }
}

case_sighup() {
  trap stop_all EXIT  # a case ended early still takes its lab down
  echo "== sighup"
  lab_up
  local dir=$work/sighup n=400
  prepare "$dir" "$dir"
  start "$dir" || return
  load "$n" &
  client=$!
  local k
  for k in 1 2; do
    # As logrotate does: move the file, then ask for a new one.
    wait_for "$dir/Nimbrel.log" "rot-$((k * n / 3))." 60 || fail "no row of rot-$((k * n / 3)).txt"
    mv "$dir/Nimbrel.log" "$dir/Nimbrel.log.$k"
    kill -HUP "$pid"
    wait_count "$dir/console.txt" "INFO : logs reopened" "$k" 10 || fail "no reopen on the console"
  done
  wait "$client" || fail "the client failed"
  client=""
  stop_all
  for f in Nimbrel.log.1 Nimbrel.log.2 Nimbrel.log; do
    [ "$(head -c 5 "$dir/$f")" = "Time," ] || fail "$f does not begin with the title line"
    [ "$(rows "$dir/$f" | grep -c 'rot-')" -gt 0 ] || fail "$f holds no row of the load"
  done
  check_rows "$n" "$dir/Nimbrel.log.1" "$dir/Nimbrel.log.2" "$dir/Nimbrel.log"
  echo "   rows: $(rows "$dir"/Nimbrel.log* | wc -l) in 3 files"
}

case_full() {
  trap stop_all EXIT  # a case ended early still takes its lab down
  echo "== full"
  lab_up
  local dir=$work/full n=300
  prepare "$dir" "$dir/logs"
  # The log folder: 256 KiB of tmpfs in a mount namespace of its own; its
  # content is copied out when Nimbrel has ended (the namespace goes with it).
  cat >"$dir/run.sh" <<'SH'
dir=$1
mount -t tmpfs -o size=256k nbl-full "$dir/logs" || exit 90
./Nimbrel </dev/null & child=$!
trap 'kill -TERM $child' TERM
wait $child
wait $child
rc=$?
mkdir -p "$dir/logs-after" && cp -a "$dir/logs/." "$dir/logs-after/"
exit $rc
SH
  start "$dir" unshare -m --propagation private sh "$dir/run.sh" "$dir" || return
  local ns="nsenter -t $pid -m --"
  load 20
  # Fill the file system to the last byte.
  $ns sh -c "dd if=/dev/zero of='$dir/logs/filler' bs=4k >/dev/null 2>&1; true"
  load "$n" &
  client=$!
  wait_for "$dir/console.txt" "ERROR : access log cannot be written (28)" 60 ||
    fail "no error on the console for the full file system"
  wait "$client" || fail "the client failed"
  client=""
  $ns rm -f "$dir/logs/filler"
  load 5  # rows after the space came back bring the kept ones with them
  wait_for "$dir/console.txt" "INFO : access log written again" 30 ||
    fail "the kept rows were not written once space was freed"
  stop_all
  grep -q "\[Err\]: access log cannot be written (28)" "$dir/NimbrelERR.log" ||
    fail "no [Err] line for the full file system"
  grep -q "rows that could not be written" "$dir/console.txt" && fail "rows were dropped"
  check_rows "$n" "$dir/logs-after/Nimbrel.log"
  echo "   $(grep -F 'written again' "$dir/console.txt" | head -n 1)"
}

case_kill9() {
  trap stop_all EXIT  # a case ended early still takes its lab down
  echo "== kill9"
  lab_up
  local dir=$work/kill9
  prepare "$dir" "$dir"
  start "$dir" || return
  load 2000 &
  client=$!
  wait_for "$dir/Nimbrel.log" "rot-300." 60 || fail "no rows under load"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
  kill "$client" 2>/dev/null || true
  wait "$client" 2>/dev/null || true
  client=""
  stop_all
  [ "$(tail -c 2 "$dir/Nimbrel.log" | od -An -c | tr -d ' ')" = '\r\n' ] ||
    fail "the log does not end with a whole row"
  local bad
  bad=$(tr -d '\r' <"$dir/Nimbrel.log" | awk -F, 'NF != 15 && NF != 16' | head -n 2)
  [ -z "$bad" ] || fail "rows not whole: $bad"
  echo "   rows: $(rows "$dir/Nimbrel.log" | wc -l), all whole"
}

for c in ${ROTATION_CASES:-sighup full kill9}; do
  (case_"$c") || fail "$c ended early"
done
if [ -s "$failed" ]; then
  echo "rotation: $(wc -l <"$failed") failure(s)"
  exit 1
fi
echo "rotation: all cases passed"
