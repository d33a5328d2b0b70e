#!/usr/bin/env bash
# Alerts in the lab: a client renames 300 files to a new extension and deletes
# 150 of them within a few seconds; Nimbrel must raise one renames alert and one
# deletes alert (user, client, counts, extension) in the error log, on the
# console and in JSON Lines, each within 2 s of the threshold being crossed;
# a touched canary raises one; the ordinary scenario raises none.
#   NIMBREL=path   the program to run (default: build-asan/capture/Nimbrel)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
LAB=$top/tests/lab/lab.sh
# shellcheck source=tests/lab/nimbrel.sh
. "$top/tests/lab/nimbrel.sh"
nimbrel=${NIMBREL:-$top/build-asan/capture/Nimbrel}
[ -x "$nimbrel" ] || { echo "alerts: no program at $nimbrel (build first)" >&2; exit 1; }

rc=0
"$LAB" check >/dev/null 2>&1 || rc=$?
if [ "$rc" = 77 ]; then
  echo "SKIP: cannot create network namespaces"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-alerts.XXXXXX")
nimbrel_pid=""
failed=0
fail() {
  echo "  FAIL: $*"
  failed=1
}
finish() {
  nimbrel_stop
  [ -n "${LAB_STATE:-}" ] && "$LAB" down >/dev/null 2>&1
  if [ "${KEEP_ALERTS:-0}" = 1 ]; then echo "alerts: kept $work"; else rm -rf "$work"; fi
}
trap finish EXIT

# The JSON Lines file is written per batch: a watcher notes when each alert
# line first appears there (wall clock), to hold the 2 s bound against the
# capture time of the row that crossed the threshold.
watch_alerts() { # watch_alerts JSONL OUT
  set +e +o pipefail  # no alert yet is no failure
  : >"$2"
  while :; do
    if [ -f "$1" ]; then
      grep '"type":"alert"' "$1" | while IFS= read -r line; do
        grep -qxF -- "$line" "$2.seen" 2>/dev/null && continue
        printf '%s\n' "$line" >>"$2.seen"
        printf '%s %s\n' "$(date +%s.%N)" "$line" >>"$2"
      done
    fi
    sleep 0.1
  done
}

run() { # run NAME CLIENT-COMMANDS-FUNCTION
  local name=$1 writer=$2 dir=$work/$1
  echo "== $name"
  LAB_STATE=$("$LAB" up)
  export LAB_STATE
  # shellcheck disable=SC1090
  . "$LAB_STATE"
  nimbrel_prepare "$dir" "$nimbrel" DBGmode=1 PrintMode=0 || { fail "cannot prepare Nimbrel"; return; }
  printf '\n[Output]\nJsonLogFileFullPath=%s\n' "$dir/rows.jsonl" >>"$dir/Nimbrel.ini"
  printf '\n[Alert]\nCanaries=~$canary*.docx\n' >>"$dir/Nimbrel.ini"
  "$writer" files
  nimbrel_start "$dir" || fail "Nimbrel did not start listening"
  watch_alerts "$dir/rows.jsonl" "$dir/alerts.seen" &
  local watcher=$!
  "$writer" commands >"$dir/commands.txt"
  "$LAB" exec-client smbclient -s "$LAB_CLIENT_CONF" -m SMB3 -A "$LAB_AUTH_FILE" \
    "//$LAB_SERVER_ADDR/data" <"$dir/commands.txt" >"$dir/client.txt" 2>&1 ||
    fail "smbclient failed (see $dir/client.txt)"
  if grep -q NT_STATUS_ "$dir/client.txt"; then fail "smbclient: $(grep -m1 NT_STATUS_ "$dir/client.txt")"; fi
  sleep 3  # rows wait a second of capture time for their answer; alerts follow at once
  kill "$watcher" 2>/dev/null || true
  wait "$watcher" 2>/dev/null || true
  nimbrel_stop
  "$LAB" down >/dev/null
  unset LAB_STATE
}

# The mass change: 300 files made on the server's disk (no traffic), renamed
# to .locked by the client, and 150 of them deleted.
mass() {
  case $1 in
    files)
      for i in $(seq -w 1 300); do printf 'file %s\n' "$i" >"$LAB_SHARE_DATA/doc$i.txt"; done
      chown "$LAB_UID" "$LAB_SHARE_DATA"/doc*.txt ;;
    commands)
      for i in $(seq -w 1 300); do echo "rename doc$i.txt doc$i.txt.locked"; done
      for i in $(seq -w 1 150); do echo "del doc$i.txt.locked"; done ;;
  esac
}

ordinary() {
  case $1 in
    files) printf 'notes\n' >"$LAB_SHARE_DATA/notes.txt"; chown "$LAB_UID" "$LAB_SHARE_DATA/notes.txt" ;;
    commands)
      echo "get notes.txt /dev/null"
      echo "put /etc/hostname report.txt"
      echo "rename report.txt report-old.txt"
      echo "del report-old.txt" ;;
  esac
}

canary() {
  case $1 in
    files) printf 'bait\n' >"$LAB_SHARE_DATA/~\$canary1.docx"; chown "$LAB_UID" "$LAB_SHARE_DATA/~\$canary1.docx" ;;
    commands) echo "get ~\$canary1.docx /dev/null" ;;
  esac
}

check_mass() {
  local dir=$work/mass
  python3 - "$dir/rows.jsonl" "$dir/alerts.seen" "$dir/NimbrelERR.log" "$dir/console.txt" <<'EOF' || fail "mass change: see above"
import json, sys
from datetime import datetime
rows_path, seen_path, err_path, con_path = sys.argv[1:5]
rows, alerts = [], []
for line in open(rows_path, encoding="utf-8"):
    o = json.loads(line)
    (alerts if o.get("type") == "alert" else rows).append(o)
bad = []
def t(s): return datetime.fromisoformat(s).timestamp()
raised = [a for a in alerts if a["phase"] == "raised"]
kinds = sorted(a["alert"] for a in raised)
if kinds != ["deletes", "renames"]:
    bad.append("raised alerts %s, want one deletes and one renames" % kinds)
seen = {}
for line in open(seen_path, encoding="utf-8"):
    at, text = line.split(" ", 1)
    o = json.loads(text)
    if o["phase"] == "raised": seen[o["alert"]] = float(at)
for a in raised:
    if a["user"] != "labuser" or a["client_ip"] != "10.99.0.2":
        bad.append("alert names %s at %s" % (a["user"], a["client_ip"]))
    if a["count"] != 100 or a["threshold"] != 100 or a["window_sec"] != 10:
        bad.append("%s: count %s threshold %s window %s" % (a["alert"], a["count"], a["threshold"], a["window_sec"]))
    kind = {"renames": "Rename", "deletes": "Delete"}[a["alert"]]
    # A rename's open leaves a Delete row for the old name (it is gone from
    # the disk): no delete, and not counted; the deletes are of *.locked.
    crossing = [r for r in rows if r.get("access") == kind and
                (kind == "Rename" or r["name"].endswith(".locked"))][99]
    if a["time"] != crossing["time"]:
        bad.append("%s raised at %s, the 100th row is at %s" % (a["alert"], a["time"], crossing["time"]))
    late = seen.get(a["alert"], 1e18) - t(crossing["time"])
    print("  %s raised %.2f s after the threshold was crossed" % (a["alert"], late))
    if late > 2.0:
        bad.append("%s alert %.2f s after the threshold was crossed" % (a["alert"], late))
ren = [a for a in alerts if a["alert"] == "renames"]
if not ren or ren[-1]["phase"] != "ended" or ren[-1]["total"] != 300 or ren[-1]["extension"] != ".locked":
    bad.append("renames: no ended alert with total 300 and extension .locked: %s" % ren[-1:])
dels = [a for a in alerts if a["alert"] == "deletes"]
if not dels or dels[-1]["phase"] != "ended" or dels[-1]["total"] != 150:
    bad.append("deletes: no ended alert with total 150: %s" % dels[-1:])
err = open(err_path, encoding="cp932", errors="replace").read()
con = open(con_path, encoding="utf-8", errors="replace").read()
for kind in ("renames", "deletes"):
    if "[Alert] %s raised : user labuser : client 10.99.0.2" % kind not in err:
        bad.append("no [Alert] %s line in the error log" % kind)
    if "ALERT : %s raised : user labuser" % kind not in con:
        bad.append("no ALERT %s line on the console" % kind)
for b in bad: print("  " + b)
sys.exit(1 if bad else 0)
EOF
}

run mass mass
check_mass
run ordinary ordinary
if grep -q '"type":"alert"' "$work/ordinary/rows.jsonl"; then fail "the ordinary scenario raised an alert"; fi
grep -q '"access":"Rename"' "$work/ordinary/rows.jsonl" || fail "the ordinary scenario wrote no rows"
run canary canary
n=$(grep -c '"alert":"canary"' "$work/canary/rows.jsonl" || true)
[ "$n" = 1 ] || fail "a touched canary raised $n alerts, want 1"
grep -q '\[Alert\] canary : user labuser' "$work/canary/NimbrelERR.log" || fail "no canary line in the error log"

if [ "$failed" = 0 ]; then echo "PASS: alerts"; else echo "FAIL: alerts"; exit 1; fi
