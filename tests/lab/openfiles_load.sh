#!/usr/bin/env bash
# The server's lists with many open files. A client holds N files open on the
# lab's data share (impacket_client.py many, a connection per 10,000 files:
# smbd serves each in one process, whose open files are bounded), and for
# each N:
#   1. every smbstatus variant once: wall time, CPU and peak resident size
#      (GNU time). The JSON variants run under ulimit -v JSON_LIMIT_MIB (4096):
#      the whole JSON of 20,000 open files grew past 20 GB;
#   2. Nimbrel (NIMBREL, default build-asan/capture/Nimbrel) started while an
#      impacket session (impacket_client.py audit) holds a tree it connected
#      before the start: its rows must name labuser and the data share, which
#      only the server's lists can tell, within [Directory] WaitMs. Then
#      TRAFFIC_S seconds (40) of small requests from smbclient, over which the
#      CPU time of the status tools Nimbrel ran is measured (its children's,
#      from /proc). Prints when Nimbrel listened and its end-of-run line of
#      list takes.
# Not part of the test command; figures in docs/performance.md.
#   COUNTS="1000 5000 20000"  NIMBREL=path  TRAFFIC_S=40  JSON_LIMIT_MIB=4096
#   SKIP_JSON=1: leave out the JSON variants of the open files
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
LAB=$top/tests/lab/lab.sh
# shellcheck source=tests/lab/nimbrel.sh
. "$top/tests/lab/nimbrel.sh"
nimbrel=${NIMBREL:-$top/build-asan/capture/Nimbrel}
python=${IMPACKET_PYTHON:-/usr/bin/python3}
[ -x "$nimbrel" ] || { echo "openfiles_load: no program at $nimbrel (build first)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-openfiles.XXXXXX")
nimbrel_pid=""
holder=""
finish() {
  nimbrel_stop
  [ -n "$holder" ] && kill "$holder" 2>/dev/null
  [ -n "${LAB_STATE:-}" ] && "$LAB" down >/dev/null 2>&1
  if [ "${KEEP_LOAD:-0}" = 1 ]; then echo "openfiles_load: kept $work"; else rm -rf "$work"; fi
}
trap finish EXIT

LAB_STATE=$("$LAB" up 2>/dev/null)
export LAB_STATE
# shellcheck disable=SC1090
. "$LAB_STATE"
sync=$LAB_DIR/client/work
hold=$sync/hold  # the holder's own "ready" and "go"
mkdir -p "$hold"

# measure LABEL ULIMIT_KIB OPTIONS...: one smbstatus run in the server namespace.
measure() {
  local label=$1 limit=$2
  shift 2
  local out=$work/smbstatus.out times=$work/smbstatus.time rc=0
  "$LAB" exec-server sh -c 'ulimit -v "$1"; shift; exec /usr/bin/time -f "%e %U %S %M" -o "$1" \
    smbstatus "$@"' sh "$limit" "$times" "$@" -s "$LAB_SMB_CONF" >"$out" 2>/dev/null || rc=$?
  local e u s m
  read -r e u s m < <(tail -n 1 "$times" | grep -E '^[0-9.]+ ' || echo "? ? ? ?")
  printf '  %-20s exit %-3s wall %6s s  cpu %6s s  peak %8s KiB  output %10s bytes\n' \
    "$label" "$rc" "$e" "$(echo "$u + $s" | bc 2>/dev/null || echo '?')" "$m" "$(wc -c <"$out")"
}

# children_cpu PID: the CPU seconds of PID's reaped children (utime + stime).
children_cpu() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); printf "%.2f", ($14 + $15) / hz }' \
    "/proc/$1/stat"
}

for count in ${COUNTS:-1000 5000 20000}; do
  echo "== $count open files"
  rm -f "$hold/ready" "$hold/go"
  started=$SECONDS
  "$LAB" exec-client "$python" "$top/tests/lab/impacket_client.py" many --count "$count" \
    --connections $(((count + 9999) / 10000)) --sync "$hold" --hold 3600 \
    >"$work/holder-$count.txt" 2>&1 &
  holder=$!
  while [ ! -e "$hold/ready" ]; do
    kill -0 "$holder" 2>/dev/null || { cat "$work/holder-$count.txt"; exit 1; }
    sleep 1
  done
  echo "  held after $((SECONDS - started)) s"
  measure "--json -p" unlimited --json -p
  measure "--json -S" unlimited --json -S
  measure "-L (text)" unlimited -L
  if [ "${SKIP_JSON:-0}" != 1 ]; then
    limit=$((${JSON_LIMIT_MIB:-4096} * 1024))
    measure "--json -L" "$limit" --json -L
    measure "--json" "$limit" --json
  fi

  # A tree from before the start, then Nimbrel.
  dir=$work/nimbrel-$count
  nimbrel_prepare "$dir" "$nimbrel" DBGmode=2
  rm -f "$sync/go" "$sync/ready"
  "$LAB" exec-client "$python" "$top/tests/lab/impacket_client.py" audit --sync "$sync" \
    >"$dir/client.txt" 2>&1 &
  client=$!
  for _ in $(seq 300); do [ -e "$sync/ready" ] && break; sleep 0.1; done
  launched=$(date +%s.%N)
  nimbrel_start "$dir"
  echo "  Nimbrel listening $(echo "$(date +%s.%N) - $launched" | bc | cut -c1-5) s after its start"
  touch "$sync/go"
  wait "$client" || echo "  the audit client failed (see $dir/client.txt)"
  # Small requests for a while: the capture asks for the lists all along.
  cpu0=$(children_cpu "$nimbrel_pid")
  t0=$(date +%s.%N)
  "$LAB" exec-client bash -c "echo x > /tmp/of-\$\$.txt; { echo 'put /tmp/of-'\$\$'.txt of.txt'; \
    for i in \$(seq $((${TRAFFIC_S:-40} * 10))); do echo 'allinfo of.txt'; echo '!sleep 0.1'; done; \
    echo 'del of.txt'; } | smbclient -s \"\$LAB_CLIENT_CONF\" -m SMB3 -A \"\$LAB_AUTH_FILE\" \
    //$LAB_SERVER_ADDR/data >/dev/null 2>&1; rm -f /tmp/of-\$\$.txt"
  cpu1=$(children_cpu "$nimbrel_pid")
  t1=$(date +%s.%N)
  nimbrel_stop
  echo "  status tools' CPU: $(echo "$cpu1 - $cpu0" | bc) s in $(echo "$t1 - $t0" | bc | cut -c1-5) s of traffic"
  grep "server lists taken" "$dir/console.txt" | sed 's/^/  /' || echo "  (no list counts)"
  grep -h "open-file list\|session list" "$dir/NimbrelERR.log" | sed 's/^/  /' || true
  # Rows of the tree from before the start: named from the server's lists.
  rows=$(tr -d '\r' <"$dir/Nimbrel.log" | grep -E 'before-(start|renamed)\.txt' || true)
  echo "$rows" | sed 's/^/  row: /'
  bad=$(echo "$rows" | awk -F, '$11 != "labuser" || $NF !~ /data/')
  if [ -z "$rows" ] || [ -n "$bad" ]; then
    echo "  FAIL: the tree from before the start is not named by the server's lists"
  else
    echo "  ok: the tree from before the start is named (labuser, data)"
  fi
  touch "$hold/go"
  wait "$holder" || true
  holder=""
done
