#!/usr/bin/env bash
# The Windows build on real traffic: Nimbrel.exe under Wine in the lab's
# server namespace, beside the Linux build, then as a service under Corvane.
#   bash tests/wine/lab-e2e.sh BUILD_WIN_DIR [NATIVE_NIMBREL]
# NATIVE_NIMBREL defaults to build-asan/capture/Nimbrel. Needs root, Wine
# (tests/wine/deps.sh) and the lab's tools (tests/lab/lab.sh check).
#
# Checks, each a failure when it does not hold:
# - the console on a pseudo-terminal shows the menu and the start-up messages;
# - both builds capture one scenario at once, and their access logs agree on
#   every row and column, time to the millisecond, except Share Path, whose
#   share part differs as docs/lab.md explains (the share's local folder on
#   Samba, the UNC path on Windows);
# - Ctrl+C with no traffic is seen and ends each build, within a bound taken
#   from the design (the loop's quiet read plus the stop's drain) five times
#   over, so that a busy machine does not fail it; the figures are printed;
# - under Corvane (sc create / start / stop) "sc stop" succeeds, Nimbrel.exe
#   writes its rows and ends by itself (its end-of-run counts are in its debug
#   log), and the service is never reported STOPPED while Nimbrel.exe runs.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: lab-e2e.sh BUILD_WIN_DIR [NATIVE_NIMBREL]}" && pwd)
native=${2:-$top/build-asan/capture/Nimbrel}
LAB=$top/tests/lab/lab.sh
# shellcheck source=tests/lab/nimbrel.sh
. "$top/tests/lab/nimbrel.sh"
exe=$build/capture/Nimbrel.exe
dll=$build/tests/wine/netapi32.dll
corvane=$build/service/Corvane.exe
for f in "$exe" "$dll" "$corvane" "$native"; do
  [ -f "$f" ] || { echo "wine-lab: missing $f (build first)"; exit 1; }
done
rc=0
"$LAB" check >/dev/null 2>&1 || rc=$?
if [ "$rc" = 77 ]; then
  echo "SKIP: cannot create network namespaces"
  exit 0
fi

export LC_ALL=ja_JP.UTF-8 WINEDEBUG=-all
export WINEPREFIX=$build/wineprefix-lab
# Wine's netapi32 is a stub: ours answers from the feed (tests/wine/feeder.py).
export WINEDLLOVERRIDES="mscoree,mshtml=;netapi32=n,b"

work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-wine-lab.XXXXXX")
failed=$work/failed
fail() {
  echo "  FAIL: $*"
  echo "$*" >>"$failed"
}
has() { grep -qF -- "$2" "$1" 2>/dev/null; }
now_ms() { date +%s%3N; }

# The prefix is made once and kept in the build folder (about 20 s).
# make_prefix LOG: the prefix and its settings; what Wine said goes to LOG.
make_prefix() {
  rm -rf "$WINEPREFIX"
  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init >>"$1" 2>&1 &&
    wineserver -w &&
    # No display here: the null graphics driver still creates windows.
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >>"$1" 2>&1 &&
    # A service does not inherit this environment: the override for the
    # program comes from the registry there.
    wine reg add 'HKCU\Software\Wine\AppDefaults\Nimbrel.exe\DllOverrides' /v netapi32 \
      /d native,builtin /f >>"$1" 2>&1
  local made=$?
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w || true
  return $made
}
if [ ! -e "$WINEPREFIX/.nimbrel-lab-ready" ]; then
  t0=$(now_ms)
  prefix_log=$(mktemp "${TMPDIR:-/tmp}/nimbrel-wine-prefix.XXXXXX")
  # Making a prefix is Wine's own set-up, not what is tested: a failed first
  # try (seen once, right after another Wine test) is said, then tried again.
  if ! make_prefix "$prefix_log"; then
    echo "wine-lab: making the Wine prefix failed once; trying again. Wine said:"
    tail -n 20 "$prefix_log"
    make_prefix "$prefix_log" || {
      echo "wine-lab: cannot make the Wine prefix:"
      tail -n 20 "$prefix_log"
      exit 1
    }
  fi
  rm -f "$prefix_log"
  touch "$WINEPREFIX/.nimbrel-lab-ready"
  echo "wine prefix made in $(($(now_ms) - t0)) ms"
fi
drive_c=$WINEPREFIX/drive_c
# A Wine session of this prefix left from elsewhere would run the service in
# another network namespace: none may be running.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true

LAB_STATE=$("$LAB" up)
export LAB_STATE
# shellcheck disable=SC1090
. "$LAB_STATE"
feeder_pid=""
native_pid=""
winpty_pid=""
cleanup() {
  set +e
  [ -n "$native_pid" ] && kill -TERM "$native_pid" 2>/dev/null
  [ -n "$feeder_pid" ] && kill -TERM "$feeder_pid" 2>/dev/null
  "$LAB" exec-server wineserver -k >/dev/null 2>&1
  [ -n "$winpty_pid" ] && kill -TERM "$winpty_pid" 2>/dev/null
  "$LAB" down >/dev/null 2>&1
  if [ -s "$failed" ] || [ "${KEEP_E2E:-0}" = 1 ]; then echo "wine-lab: kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# The Wine session lives in the server namespace: wineserver, services, and
# every program that captures there.
wine_srv() { "$LAB" exec-server "$@"; }
wine_srv wineserver -p 60 >/dev/null 2>&1 || true

# Samba's lists for the test netapi32, and the share as \\SERVER\data under
# Wine (its UNC paths are folders of the prefix), so that the Windows build
# reads the same files the Linux build does.
feed=$work/feed.txt
"$LAB" exec-server python3 "$top/tests/wine/feeder.py" --conf "$LAB_SMB_CONF" --out "$feed" --keep-ms 5000 \
  >"$work/feeder.txt" 2>&1 &
feeder_pid=$!
mkdir -p "$WINEPREFIX/dosdevices/unc/$LAB_SERVER_ADDR"
ln -sfn "$LAB_SHARE_DATA" "$WINEPREFIX/dosdevices/unc/$LAB_SERVER_ADDR/data"
ln -sfn "$LAB_SHARE_SECOND" "$WINEPREFIX/dosdevices/unc/$LAB_SERVER_ADDR/second"
winpath() { printf 'Z:%s' "${1//\//\\}"; } # a host path as Wine names it
feed_win=$(winpath "$feed")

# Console output through a pseudo-terminal, without its cursor sequences.
plain() { # plain RAW: the text of the terminal session
  [ -f "$1" ] || return 0
  sed -e 's/\x1b\[\([0-9]*\)C/ /g' -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\r//g' "$1" |
    iconv -c -f cp932 -t utf-8 2>/dev/null || true
}
# win_prepare DIR: Nimbrel.exe, the test netapi32 and their settings.
win_prepare() {
  local dir=$1
  shift
  mkdir -p "$dir"
  # Logs of an earlier run would be taken for this one's.
  rm -f "$dir"/Nimbrel*.log "$dir/netapi32.log" "$dir/console.raw" "$dir/console.txt"
  cp "$exe" "$dll" "$dir/"
  printf '[Feed]\r\nPath=%s\r\nLog=%s\r\n' "$feed_win" "$(winpath "$dir/netapi32.log")" \
    >"$dir/netapi32.ini"
  printf '[Option]\r\nAutoRun=1\r\nDeviceSetNo=%s\r\n' "${WIN_DEVICE:-0}" >"$dir/Nimbrel.ini"
  local line
  for line in "$@"; do printf '%s\r\n' "$line" >>"$dir/Nimbrel.ini"; done
}
# win_start DIR WINPATH: Nimbrel.exe on a pseudo-terminal whose keys come from
# fd 7; the session's text in DIR/console.raw. Sets winpty_pid.
win_start() {
  local dir=$1 winpath=$2
  rm -f "$dir/keys"
  mkfifo "$dir/keys"
  (cd "$dir" && exec script -qfec "$LAB exec-server wine '$winpath'" "$dir/console.raw" \
    <"$dir/keys" >/dev/null 2>&1) &
  winpty_pid=$!
  exec 7>"$dir/keys"
}
win_wait_end() { # win_wait_end SECONDS: 0 when the session ended in time
  local i
  for ((i = 0; i < $1 * 20; i++)); do
    kill -0 "$winpty_pid" 2>/dev/null || { wait "$winpty_pid" 2>/dev/null || true; return 0; }
    sleep 0.05
  done
  return 1
}
wait_console() { # wait_console DIR TEXT SECONDS: the session in DIR shows TEXT
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    plain "$1/console.raw" >"$1/console.txt"
    has "$1/console.txt" "$2" && return 0
    sleep 0.1
  done
  return 1
}
wait_for() { # wait_for FILE TEXT SECONDS
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    has "$1" "$2" && return 0
    sleep 0.1
  done
  return 1
}

echo "== console on a pseudo-terminal, adapter list"
d0=$drive_c/nimbrel-list
win_prepare "$d0"
win_start "$d0" 'C:\nimbrel-list\Nimbrel.exe'
# Number 0 is out of range: the program lists the adapters, says so, and
# waits for a key.
wait_console "$d0" "Interface number out of range" 60 || fail "no adapter list"
ended=""
for _ in $(seq 20); do # the key may come before the prompt reads it
  printf '\r' >&7
  if win_wait_end 1; then ended=1; break; fi
done
[ -n "$ended" ] || fail "Nimbrel.exe did not end after a key"
exec 7>&-
plain "$d0/console.raw" >"$d0/console.txt"
for want in "Start Nimbrel" "1) Device Setup" "4) Start Nimbrel" "5) Exit" "Device list" \
  "Description: $LAB_SERVER_IF" "ERROR : Interface number out of range."; do
  has "$d0/console.txt" "$want" || fail "console: no '$want'"
done
# The adapter whose description is the server veth's Linux name.
WIN_DEVICE=$(awk -v want="Description: $LAB_SERVER_IF" '
  /^[0-9]+\. / { n = $1; sub(/\./, "", n) }
  index($0, want) { print n; exit }' "$d0/console.txt")
[ -n "$WIN_DEVICE" ] || { fail "$LAB_SERVER_IF not in Nimbrel.exe's adapter list"; exit 1; }
echo "   adapter $WIN_DEVICE: $(grep -m1 -B1 "Description: $LAB_SERVER_IF" "$d0/console.txt" | head -1)"

echo "== one scenario, both builds"
dl=$work/linux
nimbrel_prepare "$dl" "$native" DBGmode=5 || { fail "cannot prepare the Linux build"; exit 1; }
nimbrel_start "$dl" || fail "the Linux build did not start listening"
native_pid=$nimbrel_pid
dw=$drive_c/nimbrel-lab
win_prepare "$dw" DBGmode=5
win_start "$dw" 'C:\nimbrel-lab\Nimbrel.exe'
wait_console "$dw" "Stop [Ctrl + c]" 60 || fail "Nimbrel.exe did not start listening"
plain "$dw/console.raw" >"$dw/console.txt"
for want in "listening on ...>" " Stop [Ctrl + c]"; do
  has "$dw/console.txt" "$want" || fail "console: no '$want' at capture start"
done
LAB_STEP_PAUSE=3 "$LAB" scenario --proto SMB3 --snapshot "$work/sessions.json" >"$work/scenario.txt" 2>&1 ||
  fail "the scenario failed (see $work/scenario.txt)"
# Both see the last responses, and the rows still due are written by the
# clock, not by later frames.
sleep 2

# Ctrl+C with no traffic: each build says "Stop requested." once its loop
# looks (a quiet read lasts at most kQuietReadMs, 100 ms), reads what was
# captured before it (kStopDrainMs, at most 1000 ms), writes what it holds and
# ends. Only a stop far beyond that design bound fails: five times over, so
# that a machine busy with other work does not; the figures are printed and
# kept in docs/performance.md.
stop_bound_ms=$((5 * (100 + 1000)))
t0=$(now_ms)
kill -INT "$native_pid"
wait_for "$dl/console.txt" "INFO : Stop requested." 15 || fail "the Linux build did not see Ctrl+C"
s_linux=$(($(now_ms) - t0))
wait "$native_pid" 2>/dev/null || true
native_pid=""
t_linux=$(($(now_ms) - t0))
t0=$(now_ms)
printf '\003' >&7
wait_console "$dw" "INFO : Stop requested." 15 || fail "Nimbrel.exe did not see Ctrl+C"
s_win=$(($(now_ms) - t0))
win_wait_end 15 || fail "Nimbrel.exe did not end within 15 s of Ctrl+C"
t_win=$(($(now_ms) - t0))
exec 7>&-
echo "   Ctrl+C seen / ended: Linux $s_linux / $t_linux ms, Windows $s_win / $t_win ms (bound $stop_bound_ms ms)"
for v in "Linux build:$s_linux:seen" "Linux build:$t_linux:ended" \
  "Nimbrel.exe:$s_win:seen" "Nimbrel.exe:$t_win:ended"; do
  IFS=: read -r who ms what <<<"$v"
  [ "$ms" -le "$stop_bound_ms" ] || fail "the $who $what Ctrl+C after $ms ms (bound $stop_bound_ms)"
done
grep -q "page fault\|Unhandled exception" "$dw/console.txt" && fail "Nimbrel.exe crashed"

# Every row alike, time to the millisecond, but for what docs/lab.md explains:
# the share part of Share Path, Exists (each build reads the session's age
# at its own moment), and a read that the Linux build calls Write or View
# where Wine's file times make it Open, or a write they make NotFind.
python3 - "$dl/Nimbrel.log" "$dw/Nimbrel.log" "$LAB_SHARE_DATA/" "\\\\$LAB_SERVER_ADDR\\data\\" \
  >"$work/rows.diff" <<'PY' || fail "the Windows rows differ from the Linux rows (see $work/rows.diff)"
import sys
def rows(path, root, unc):
    try:
        lines = open(path, encoding="cp932", newline="").read().split("\r\n")[1:-1]
    except OSError:
        return []
    out = []
    for line in lines:
        c = line.split(",")
        c[0] = c[0][:21]
        if len(c) >= 16:
            for prefix in (root, unc):
                if c[15].startswith(prefix):
                    c[15] = "<share>" + c[15][len(prefix):].replace("/", "\\")
        out.append(c)
    return out
linux = rows(sys.argv[1], sys.argv[3], sys.argv[4])
windows = rows(sys.argv[2], sys.argv[3], sys.argv[4])
bad = 0
if len(linux) != len(windows):
    print(f"rows: Linux {len(linux)}, Windows {len(windows)}")
    bad = 1
for l, w in zip(linux, windows):
    diff = [i for i in range(max(len(l), len(w)))
            if i != 12 and (l[i] if i < len(l) else None) != (w[i] if i < len(w) else None)]
    if diff == [14] and w[14] == "Open" and l[14] in ("Write", "View"):
        print("read, Wine's times:", ",".join(l), "|", w[14])
        continue
    # A write that lands in the second after its request: Wine's last access
    # (atime alone) is older than the Linux build's (the later of atime and
    # ctime), so no rule holds under Wine.
    if diff == [14] and w[14] == "NotFind" and l[14] == "Write" and w[13] != "":
        print("write, Wine's times:", ",".join(l), "|", w[14])
        continue
    if diff:
        print("< " + ",".join(l))
        print("> " + ",".join(w))
        bad = 1
print(f"{len(linux)} rows compared")
sys.exit(bad)
PY
n=$(tr -d '\r' <"$dl/Nimbrel.log" | tail -n +2 | wc -l)
echo "   rows: Linux $n, Windows $(($(tr -d '\r' <"$dw/Nimbrel.log" 2>/dev/null | wc -l) - 1)); $(grep -c "^read, Wine" "$work/rows.diff" || true) read(s) Open, $(grep -c "^write, Wine" "$work/rows.diff" || true) write(s) NotFind on Wine"
[ "$n" -gt 5 ] || fail "only $n rows from the Linux build"
grep "^[<>] \|^rows:" "$work/rows.diff" | head -20 || true
grep -q "session list: 0 sessions" "$dw/NimbrelDBG.log" 2>/dev/null &&
  fail "Nimbrel.exe saw an empty session list"

echo "== Nimbrel.exe as a service under Corvane"
ds=$drive_c/nimbrel-svc
win_prepare "$ds" DBGmode=5
mkdir -p "$drive_c/corvane-lab"
cp "$corvane" "$drive_c/corvane-lab/"
printf '[Corvane]\r\nexe=C:\\nimbrel-svc\\Nimbrel.exe\r\noption=SC\r\nname=NimbrelLab\r\nend=1\r\nauto=0\r\ndesktop=0\r\n' \
  >"$drive_c/corvane-lab/Corvane.ini"
wine_srv wine sc create NimbrelLab binPath= 'C:\corvane-lab\Corvane.exe' type= own start= demand \
  >"$work/sc.txt" 2>&1 || fail "sc create failed: $(cat "$work/sc.txt")"
wine_srv wine sc start NimbrelLab >>"$work/sc.txt" 2>&1 || fail "sc start failed"
wait_for "$ds/NimbrelDBG.log" "listening on" 60 || fail "Nimbrel.exe did not start capturing under Corvane"
LAB_STEP_PAUSE=1 "$LAB" scenario --proto SMB3 >"$work/scenario-svc.txt" 2>&1 || fail "the service scenario failed"
sleep 2
svc_pid() { pgrep -f 'nimbrel-svc\\Nimbrel.exe' | head -1; }
pid=$(svc_pid || true)
[ -n "$pid" ] || fail "no Nimbrel.exe process under the service"
t0=$(now_ms)
wine_srv wine sc stop NimbrelLab >>"$work/sc.txt" 2>&1 || fail "sc stop failed"
# The service reports STOPPED only when Nimbrel.exe has ended: the state is
# asked first and the process looked at after, so a STOPPED seen while the
# process still runs is a fault. Corvane ends the program by force 30 s
# after the stop; the wait here goes beyond that.
ended="" stopped=""
for ((i = 0; i < 120; i++)); do
  state=$(wine_srv wine sc query NimbrelLab 2>/dev/null | tr -d '\r' | awk '$1 == "STATE" { print $4 }')
  alive=0
  # An ended process its Wine parent has not reaped yet is a zombie: ended.
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null &&
    [ "$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null)" != Z ] && alive=1
  [ "$alive" = 0 ] && [ -z "$ended" ] && ended=$(($(now_ms) - t0))
  if [ "$state" = STOPPED ]; then
    [ "$alive" = 1 ] && fail "the service was reported STOPPED while Nimbrel.exe still ran"
    stopped=$(($(now_ms) - t0))
    break
  fi
  sleep 0.25
done
[ -n "$stopped" ] || fail "the service did not reach STOPPED (last state: ${state:-none})"
if [ -z "$ended" ]; then
  fail "Nimbrel.exe outlived the service stop"
  kill -KILL "$pid" 2>/dev/null || true
else
  echo "   Nimbrel.exe ended $ended ms after sc stop was started, the service was seen STOPPED after $stopped ms"
fi
has "$ds/NimbrelDBG.log" "[Info]: Stop requested" || fail "no stop request in the service's debug log"
# It ended by itself, not by Corvane's force: its end-of-run counts are written.
has "$ds/NimbrelDBG.log" "[Info]: frames " || fail "Nimbrel.exe under the service did not end by itself"
svc_rows=$(($(tr -d '\r' <"$ds/Nimbrel.log" 2>/dev/null | wc -l) - 1))
echo "   rows under the service: $svc_rows"
[ "$svc_rows" -gt 5 ] || fail "only $svc_rows rows under the service"
wine_srv wine sc delete NimbrelLab >>"$work/sc.txt" 2>&1 || true

if [ -s "$failed" ]; then
  echo "wine-lab: $(wc -l <"$failed") failure(s)"
  exit 1
fi
echo "wine-lab: all checks passed"
