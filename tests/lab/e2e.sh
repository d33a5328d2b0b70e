#!/usr/bin/env bash
# End to end: Nimbrel on the lab's server adapter while a real smbclient works,
# with SMB2 and SMB3 and with TCP timestamps on (32-byte TCP headers) and off
# (20-byte headers), then ten one-shot sessions per dialect and two users from
# one client address, then SMB3 over IPv6, then SMB3 encrypted. Checks what
# Nimbrel saw: the SMB2 frames in both directions and the rows of the access
# log, every one named; for the encrypted sessions, no row and what it reports
# instead.
#   NIMBREL=path   the program to run (default: build-asan/capture/Nimbrel)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
LAB=$top/tests/lab/lab.sh
# shellcheck source=tests/lab/nimbrel.sh
. "$top/tests/lab/nimbrel.sh"
nimbrel=${NIMBREL:-$top/build-asan/capture/Nimbrel}
replay=${REPLAY:-$(dirname "$nimbrel")/../tools/nimbrel-replay}
[ -x "$nimbrel" ] || { echo "e2e: no program at $nimbrel (build first)" >&2; exit 1; }

rc=0
"$LAB" check >/dev/null 2>&1 || rc=$?
if [ "$rc" = 77 ]; then
  echo "SKIP: cannot create network namespaces"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-e2e.XXXXXX")
nimbrel_pid=""
cleanup() {
  if [ "${KEEP_E2E:-0}" = 1 ]; then echo "e2e: kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

cleanup_case() {
  nimbrel_stop
  [ -n "${LAB_STATE:-}" ] && "$LAB" down >/dev/null 2>&1
  return 0
}
failed=$work/failed
fail() {
  echo "  FAIL: $*"
  echo "$*" >>"$failed"
}
has() {  # has FILE TEXT: the file holds the text (fixed string)
  grep -qF -- "$2" "$1"
}

# The session id and tree id Samba gave the data share's tree connect.
snapshot_ids() { # snapshot_ids SESSIONS.json: prints "SESSION TREE" ("? ?" when unknown)
  python3 -c 'import json,sys
j=json.load(open(sys.argv[1]))
t=next(t for t in j["tcons"].values() if t["service"]=="data")
print(t["session_id"], t["tcon_id"])' "$1" 2>/dev/null || echo "? ?"
}

# run_case PROTO TIMESTAMPS [ipv6|encrypted]
run_case() {
  trap 'cleanup_case' EXIT
  local proto=$1 timestamps=$2 variant=${3:-}
  local name="$proto-ts-$timestamps"
  [ -n "$variant" ] && name="$proto-$variant"
  local dir=$work/$name
  echo "== $name"
  local up_args=() scenario_args=()
  [ "$timestamps" = off ] && up_args+=(--no-timestamps)
  case $variant in
    ipv6) scenario_args+=(--ipv6) ;;
    encrypted) up_args+=(--encrypt) ;;
  esac
  LAB_STATE=$("$LAB" up "${up_args[@]}")
  export LAB_STATE
  # shellcheck disable=SC1090
  . "$LAB_STATE"
  local srv=$LAB_SERVER_ADDR cli=$LAB_CLIENT_ADDR
  if [ "$variant" = ipv6 ]; then srv=$LAB_SERVER_ADDR6 cli=$LAB_CLIENT_ADDR6; fi
  if ! nimbrel_prepare "$dir" "$nimbrel" DBGmode=5 PrintMode=1; then
    fail "cannot prepare Nimbrel"
    return
  fi
  printf '\n[Output]\nJsonLogFileFullPath=%s\n' "$dir/rows.jsonl" >>"$dir/Nimbrel.ini"
  nimbrel_start "$dir" || fail "Nimbrel did not start listening"

  # No pauses between the steps: the session is named however short it is.
  "$LAB" scenario --proto "$proto" --snapshot "$dir/sessions.json" \
    --record "$dir/capture.pcap" "${scenario_args[@]}" >"$dir/scenario.txt" 2>&1 ||
    fail "the scenario failed (see $dir/scenario.txt)"
  sleep 1  # the last responses
  nimbrel_stop
  "$LAB" down >/dev/null
  unset LAB_STATE

  local log=$dir/Nimbrel.log dbg=$dir/NimbrelDBG.log
  local session tree
  read -r session tree < <(snapshot_ids "$dir/sessions.json")
  if [ "$variant" = encrypted ]; then
    if [ -x "$replay" ]; then
      mkdir -p "$dir/replay"
      "$replay" --out "$dir/replay" --sessions "$dir/sessions.json" "$dir/capture.pcap" \
        >"$dir/replay/console.txt" 2>&1 || fail "nimbrel-replay failed"
    fi
    check_encrypted "$dir" "$cli" "$session"
    return
  fi
  has "$dbg" "==== SMB Packet Recv ====" || fail "no request traced"
  has "$dbg" "==== SMB Packet Send ====" || fail "no response traced"
  has "$dbg" "SMB CMD:SMB2_TREE_CONNECT" || fail "no TREE_CONNECT response traced"
  # Columns: 2 action, 5 tree id, 6-9 addresses and ports, 11 user, 15 share path.
  # unc: \\SERVER\data\ once awk has read its escapes.
  local unc='\\\\'"$srv"'\\data\\'
  rows() { tr -d '\r' <"$log" | tail -n +2 | awk -F, -v srv="$srv" -v cli="$cli" -v unc="$unc" "$1"; }
  [ -n "$(rows '$2=="Connect" && $11=="labuser" && $15==unc')" ] ||
    fail "no Connect row of labuser for \\\\$srv\\data\\"
  [ -n "$(rows '$2=="Access" && $5=="'"$tree"'" && $6==srv && $7=="445" && $8==cli && $11=="labuser"')" ] ||
    fail "no Access row with the server's tree id $tree and the user labuser"
  [ -z "$(rows '$6!=srv || $8!=cli')" ] || fail "a row with other addresses than $srv and $cli"
  [ -n "$(rows '$2=="DisConnect" && $11=="labuser"')" ] || fail "no DisConnect row"
  if grep -q "IPC" "$log"; then fail "a row for IPC\$"; fi
  # Every file row of the data share, in order: its status and its path, under
  # the share's local folder (where the open-file list gave it) or the share
  # as the client named it. Without pauses the whole session is over before
  # its first file is looked at: the kinds come from what the wire saw.
  local got
  got=$(tr -d '\r' <"$log" | tail -n +2 | awk -F, -v share="$LAB_DIR/share-data/" -v unc="$unc" '
    NF == 16 {
      path = $16
      if (index(path, share) == 1) path = substr(path, length(share) + 1)
      else if (index(path, unc) == 1) path = substr(path, length(unc) + 1)
      else next
      printf "%s %s|", $15, path
    }')
  local want="New report.txt|View report.txt|Open report.txt|Write report.txt|View report.txt|Delete report.txt|Rename report.txt >> report-renamed.txt|Delete report-renamed.txt|New newdir|Delete newdir|"
  [ "$got" = "$want" ] || fail "file rows: got '$got', want '$want'"

  # The same traffic replayed gives the same rows for the session the snapshot
  # holds, apart from what depends on the disk at the time (columns 13-16) and
  # the microseconds (tcpdump's capture handle stamps frames on its own).
  # --resolve: the live run looked the client's name up on this machine too.
  # The replay finds the server itself, over IPv6 too.
  if [ -x "$replay" ]; then
    mkdir -p "$dir/replay"
    "$replay" --resolve --out "$dir/replay" --sessions "$dir/sessions.json" \
      "$dir/capture.pcap" >"$dir/replay/console.txt" 2>&1 || fail "nimbrel-replay failed"
    local port
    port=$(tr -d '\r' <"$log" | awk -F, '$2 == "Connect" { print $9; exit }')
    local live replayed
    live=$(tr -d '\r' <"$log" | awk -F, -v p="$port" '$9 == p' | cut -d, -f1-12 | sed 's/\.[0-9]*,/,/')
    replayed=$(tr -d '\r' <"$dir/replay/Nimbrel.log" | awk -F, -v p="$port" '$9 == p' |
      cut -d, -f1-12 | sed 's/\.[0-9]*,/,/')
    [ -n "$live" ] && [ "$live" = "$replayed" ] || fail "replayed rows differ from the live ones"
  fi
  # The JSON Lines log holds the same rows: same count, actions, users, paths.
  python3 - "$log" "$dir/rows.jsonl" <<'PY' || fail "JSON Lines rows differ from the access log"
import json, sys
rows = open(sys.argv[1], encoding="cp932", newline="").read().split("\r\n")[1:-1]
lines = [json.loads(l) for l in open(sys.argv[2], encoding="utf-8", newline="")]
assert len(rows) == len(lines), (len(rows), len(lines))
for row, j in zip(rows, lines):
    c = row.split(",")
    assert j["action"] == c[1] and j["user"] == c[10] and j["client_port"] == int(c[8]), (row, j)
    if "access" in j:
        assert j["access"] == c[14] and j["path"] == c[15], (row, j)
PY
  grep -q "ERROR: AddressSanitizer\|runtime error:" "$dir/console.txt" && fail "sanitizer report"
  echo "   rows: $(($(wc -l <"$log") - 1)) ($(cut -d, -f2 "$log" | tail -n +2 | sort | uniq -c | tr -s ' ' | tr '\n' ' '))"
}

# Encrypted sessions give no row: each client and session is named once in
# the error log, and the end-of-run count of encrypted messages is not zero.
check_encrypted() { # check_encrypted DIR CLIENT SESSION
  local dir=$1 cli=$2 session=$3 out rows=0
  for out in "$dir" "$dir/replay"; do
    [ -d "$out" ] || continue
    rows=0
    [ -s "$out/Nimbrel.log" ] && rows=$(($(tr -d '\r' <"$out/Nimbrel.log" | wc -l) - 1))
    [ "$rows" -le 0 ] || fail "$rows row(s) in $out/Nimbrel.log of encrypted sessions"
    local warn="[Warn]: encrypted: not audited : client $cli session $session"
    local n
    n=$(grep -cF -- "$warn" "$out/NimbrelERR.log" 2>/dev/null || true)
    [ "$n" = 1 ] || fail "'$warn' $n times in $out/NimbrelERR.log, want once"
  done
  local count
  count=$(sed -n 's/.*not audited: encrypted \([0-9]*\),.*/\1/p' "$dir/console.txt" | tail -n 1)
  [ "${count:-0}" -gt 0 ] || fail "no encrypted messages counted at the end of the run"
  grep -q "ERROR: AddressSanitizer\|runtime error:" "$dir/console.txt" && fail "sanitizer report"
  [ -s "$dir/Nimbrel.log" ] && rows=$(($(tr -d '\r' <"$dir/Nimbrel.log" | wc -l) - 1))
  echo "   rows: $rows, encrypted messages: ${count:-0}, sessions named: $(grep -c 'encrypted: not audited' "$dir/NimbrelERR.log" || true)"
}

# up_with_nimbrel DIR INI-LINES...: a lab up with its state sourced, and Nimbrel
# listening on the server's adapter with those settings; 1 when Nimbrel cannot
# be prepared.
up_with_nimbrel() {
  local dir=$1
  shift
  LAB_STATE=$("$LAB" up)
  export LAB_STATE
  # shellcheck disable=SC1090
  . "$LAB_STATE"
  nimbrel_prepare "$dir" "$nimbrel" "$@" || { fail "cannot prepare Nimbrel"; return 1; }
  nimbrel_start "$dir" || fail "Nimbrel did not start listening"
}

# run_impacket_case compound|session: an SMB3 client on impacket's packet
# classes (tests/lab/impacket_client.py), for what smbclient does not send.
# compound: a rename as CREATE+SET_INFO+CLOSE and deletes as
# CREATE+SET_INFO(disposition)+CLOSE and CREATE(delete on close)+CLOSE, the
# later messages related; the session ends at once, shorter than one
# smbstatus call, so its rows are named from its sign-in on the wire.
# session: put, 2 s idle, rename, delete. Each must give its Rename and
# Delete rows, every row named labuser, and its sign-in read from the wire
# (one identity bound); compound also three compounds each way.
# IMPACKET_PYTHON: the Python that has impacket (Debian's python3-impacket is
# for /usr/bin/python3).
run_impacket_case() {
  trap 'cleanup_case' EXIT
  local mode=$1 name=SMB3-impacket-$1 dir=$work/SMB3-impacket-$1
  local python=${IMPACKET_PYTHON:-/usr/bin/python3}
  echo "== $name"
  "$python" -c 'import impacket' 2>/dev/null || { fail "$name: no impacket for $python"; return; }
  up_with_nimbrel "$dir" DBGmode=5 PrintMode=1 || return
  "$LAB" capture "$dir/capture.pcap" "$LAB" exec-client "$python" \
    "$top/tests/lab/impacket_client.py" "$mode" >"$dir/client.txt" 2>&1 ||
    fail "the impacket client failed (see $dir/client.txt)"
  sleep 1  # the last responses
  nimbrel_stop
  "$LAB" down >/dev/null
  unset LAB_STATE
  # Status, path relative to the share, user: one line a file row.
  local rows
  rows=$(tr -d '\r' <"$dir/Nimbrel.log" | tail -n +2 | awk -F, -v share="$LAB_DIR/share-data/" \
    -v unc='\\\\'"$LAB_SERVER_ADDR"'\\data\\' '
    $15 == "Delete" || $15 == "Rename" || $15 == "New" {
      path = $16
      if (index(path, share) == 1) path = substr(path, length(share) + 1)
      else if (index(path, unc) == 1) path = substr(path, length(unc) + 1)
      print $15 " " path " (" $11 ")"
    }')
  local want=() row failures=0
  case $mode in
    compound) want=("Rename compound-a.txt >> compound-b.txt" "Delete compound-b.txt"
      "Delete compound-c.txt") ;;
    session) want=("New plain.txt" "Rename plain.txt >> plain-renamed.txt"
      "Delete plain-renamed.txt") ;;
  esac
  for row in "${want[@]}"; do
    grep -qxF -- "$row (labuser)" <<<"$rows" || { echo "  no row '$row' of labuser"; failures=1; }
  done
  [ -n "$(tr -d '\r' <"$dir/Nimbrel.log" | tail -n +2 | awk -F, '$11 != "labuser"')" ] &&
    { echo "  a row without the user labuser"; failures=1; }
  # The chains were read as compounds, and the sign-in gave the user on the wire.
  local compounds
  compounds=$(sed -n 's/^INFO : compounds \([0-9]*\),.*/\1/p' "$dir/console.txt" | tail -n 1)
  [ "$mode" != compound ] || [ "${compounds:-0}" -ge 6 ] ||
    { echo "  compounds: ${compounds:-0}, want 6 or more"; failures=1; }
  grep -q "INFO : wire identities bound 1 (without a user 0)" "$dir/console.txt" ||
    { echo "  no wire identity bound"; failures=1; }
  grep -q "ERROR: AddressSanitizer\|runtime error:" "$dir/console.txt" && fail "sanitizer report"
  echo "   file rows: $(tr '\n' '|' <<<"$rows") compounds: ${compounds:-0}"
  [ "$failures" = 0 ] || fail "$name: rows missing or unnamed (see $dir/Nimbrel.log)"
}

# smb_oneshot PROTO AUTH-FILE SHARE COMMANDS: one smbclient -c session from the
# client namespace.
smb_oneshot() {
  "$LAB" exec-client sh -c 'cd "$LAB_DIR/client/work" &&
    smbclient -s "$LAB_CLIENT_CONF" -m "$1" -A "$2" "//$LAB_SERVER_ADDR/$3" -c "$4"' \
    oneshot "$@"
}

# Checks the access log of a lab case: each session that connected the data
# share has its Connect, Access and DisConnect rows and at least MIN-FILES
# file rows, all of one user; USERS is how many sessions each user must have
# ("labuser=10", "labuser=1 labuser2=1"); a file row naming by-USER.txt must be
# USER's.
check_sessions() { # check_sessions LOG MIN-FILES USERS...
  python3 - "$@" <<'PY'
import collections, sys
log, min_files, want = sys.argv[1], int(sys.argv[2]), dict(a.split("=") for a in sys.argv[3:])
rows = open(log, encoding="cp932", newline="").read().split("\r\n")[1:-1]
by_session = collections.OrderedDict()
for row in rows:
    c = row.split(",")
    by_session.setdefault(c[3], []).append(c)
bad, users = [], collections.Counter()
for sid, rs in by_session.items():
    if not any(c[1] == "Connect" and c[-1].endswith("\\data\\") for c in rs):
        continue
    names = {c[10] for c in rs}
    actions = [c[1] for c in rs if len(c) == 15]
    files = [c for c in rs if len(c) == 16]
    if len(names) != 1 or "" in names:
        bad.append(f"session {sid}: users {sorted(names)}")
    for a in ("Connect", "Access", "DisConnect"):
        if a not in actions:
            bad.append(f"session {sid}: no {a} row")
    if len(files) < min_files:
        bad.append(f"session {sid}: {len(files)} file rows, want {min_files} or more")
    for c in files:
        for u in want:
            if f"by-{u}.txt" in c[15] and c[10] != u:
                bad.append(f"session {sid}: {c[15]} by {c[10]}, not {u}")
    users[next(iter(names))] += 1
for u, n in want.items():
    if users[u] != int(n):
        bad.append(f"{u}: {users[u]} sessions named, want {n}")
print("\n".join(bad) if bad else f"   sessions: {dict(users)}")
sys.exit(1 if bad else 0)
PY
}

# run_oneshots PROTO: ten one-shot smbclient -c sessions in a row, without a
# pause; each lasts a tenth of a second or so, less than Samba's session list
# takes to be read. Every one must be named.
run_oneshots() {
  trap 'cleanup_case' EXIT
  local proto=$1 dir=$work/$1-oneshots
  echo "== $proto-oneshots"
  up_with_nimbrel "$dir" DBGmode=2 || return
  echo "one-shot file" >"$LAB_DIR/client/work/a.txt"
  local i
  for i in $(seq 10); do
    smb_oneshot "$proto" "$LAB_AUTH_FILE" data \
      "put a.txt one$i.txt; get one$i.txt back$i.txt; rename one$i.txt two$i.txt; del two$i.txt; tdis" \
      >>"$dir/client.txt" 2>&1 || fail "one-shot session $i failed (see $dir/client.txt)"
  done
  nimbrel_stop
  "$LAB" down >/dev/null
  unset LAB_STATE
  check_sessions "$dir/Nimbrel.log" 4 labuser=10 || fail "$proto one-shot sessions not all named"
}

# run_two_users: two users from the one client address at the same time.
run_two_users() {
  trap 'cleanup_case' EXIT
  local dir=$work/two-users
  echo "== two-users"
  up_with_nimbrel "$dir" DBGmode=2 || return
  echo "two users" >"$LAB_DIR/client/work/u.txt"
  local u auth pids=()
  for u in "$LAB_USER" "$LAB_USER2"; do
    auth=$LAB_AUTH_FILE
    [ "$u" = "$LAB_USER2" ] && auth=$LAB_AUTH_FILE2
    # Both sessions stay up for a second, so that they overlap.
    smb_oneshot SMB3 "$auth" data "put u.txt by-$u.txt; !sleep 1; get by-$u.txt back-$u.txt; del by-$u.txt; tdis" \
      >"$dir/client-$u.txt" 2>&1 &
    pids+=($!)
  done
  for u in "${pids[@]}"; do wait "$u" || fail "a session of two users failed (see $dir)"; done
  nimbrel_stop
  "$LAB" down >/dev/null
  unset LAB_STATE
  check_sessions "$dir/Nimbrel.log" 3 "$LAB_USER=1" "$LAB_USER2=1" ||
    fail "two users from one address not each named"
}

# run_audit_case: the rows against the server's own audit (vfs_full_audit in
# the lab's smb.conf), for a session that began before Nimbrel did and tried
# what an auditor must not be fooled by (tests/lab/impacket_client.py audit):
# every file the server opened, renamed or deleted has its row, every row its
# server event, refusals read as refusals, no row of IPC$ or of a refused tree
# connect, every row names labuser, the tree from before the start has its
# share, and every CSV line parses into the field count of its kind.
run_audit_case() {
  trap 'cleanup_case' EXIT
  local dir=$work/SMB3-audit python=${IMPACKET_PYTHON:-/usr/bin/python3}
  echo "== SMB3-audit"
  "$python" -c 'import impacket' 2>/dev/null || { fail "SMB3-audit: no impacket for $python"; return; }
  LAB_STATE=$("$LAB" up)
  export LAB_STATE
  # shellcheck disable=SC1090
  . "$LAB_STATE"
  nimbrel_prepare "$dir" "$nimbrel" DBGmode=2 || { fail "cannot prepare Nimbrel"; return; }
  printf '\n[Output]\nJsonLogFileFullPath=%s\n' "$dir/rows.jsonl" >>"$dir/Nimbrel.ini"
  echo "not for labuser" >"$LAB_SHARE_DATA/secret.txt"
  chmod 0600 "$LAB_SHARE_DATA/secret.txt"
  local sync=$LAB_DIR/client/work
  rm -f "$sync/ready" "$sync/go"
  "$LAB" exec-client "$python" "$top/tests/lab/impacket_client.py" audit --sync "$sync" \
    --workstation 'PC1,"=x"' >"$dir/client.txt" 2>&1 &
  local client=$!
  local i
  for i in $(seq 300); do [ -e "$sync/ready" ] && break; sleep 0.1; done
  [ -e "$sync/ready" ] || fail "the client did not connect (see $dir/client.txt)"
  # What the server audited so far happened before Nimbrel: left out below.
  for f in "$LAB_LOG_DIR"/log.*; do printf '%s %s\n' "$f" "$(stat -c %s "$f")"; done >"$dir/audit-before.txt"
  nimbrel_start "$dir" || fail "Nimbrel did not start listening"
  touch "$sync/go"
  wait "$client" || fail "the audit client failed (see $dir/client.txt)"
  sleep 1  # the last responses
  nimbrel_stop
  python3 - "$dir/audit-before.txt" "$LAB_LOG_DIR" >"$dir/audit.txt" <<'PY'
import glob, os, sys
before = dict(l.rsplit(" ", 1) for l in open(sys.argv[1]).read().splitlines())
for f in sorted(glob.glob(os.path.join(sys.argv[2], "log.*"))):
    with open(f, "rb") as fh:
        fh.seek(int(before.get(f, 0)))
        for line in fh.read().decode("utf-8", "replace").splitlines():
            line = line.strip()
            if line.count("|") >= 4 and "|" in line.split(" ")[0]:
                print(line)
PY
  "$LAB" down >/dev/null
  unset LAB_STATE
  python3 - "$dir/Nimbrel.log" "$dir/audit.txt" "$dir/rows.jsonl" <<'PY' || fail "SMB3-audit: rows and the server's audit differ"
import csv, io, json, sys
log, audit, jsonl = sys.argv[1:]
text = open(log, encoding="cp932", newline="").read()
rows = list(csv.reader(io.StringIO(text)))[1:]
bad = []
for r in rows:
    want = 16 if r[1] == "Access" and len(r) == 16 else (15 if r[1] != "DisConnect" else 15)
    if len(r) not in (15, 16):
        bad.append(f"a row of {len(r)} fields: {r}")
files = [r for r in rows if len(r) == 16]
trees = [r for r in rows if len(r) == 15]
def tail(path):  # the name after the share's folder
    for share in ("\\data\\", "\\IPCDOCS\\", "\\ipc2\\", "\\ro\\", "/share-data/", "/share-ipcdocs/", "/share-ipc2/", "/share-ro/"):
        if share in path:
            return share.strip("\\/").replace("share-", ""), path.split(share, 1)[1]
    return None, path
events = []
for line in open(audit, encoding="utf-8"):
    f = line.rstrip("\n").split("|")
    user, ip, share, op, result = f[:5]
    events.append((user, share, op, result, f[-1]))
ok = lambda op: [e for e in events if e[2] == op and e[3] == "ok"]
fails = lambda op: [e for e in events if e[2] == op and e[3] == "fail"]
kinds = {}
for r in files:
    share, name = tail(r[15])
    name = name.replace("<unknown share>\\", "")
    kinds.setdefault(name.split(" >> ")[-1].lower(), []).append(r[14])
    if r[10] != "labuser":
        bad.append(f"row of user {r[10]!r}: {r}")
    if share is None:
        bad.append(f"a file row without its share: {r}")
    if share and share.lower() == "ipc$":
        bad.append(f"a row of IPC$: {r}")
# Every file the server created, opened, renamed or deleted has its row; no
# refusal reads as a success, no success as a refusal.
def server_name(path):  # the name within its share's folder, as a row gives it
    for folder in ("/share-data/", "/share-ipcdocs/", "/share-ipc2/", "/share-ro/"):
        if folder in path:
            return path.split(folder, 1)[1].replace("/", "\\")
    return ""
for user, share, op, result, name in events:
    if op not in ("create_file", "renameat", "unlinkat") or share.lower() == "ipc$":
        continue
    name = server_name(name)
    if not name or ":" in name:
        continue
    got = kinds.get(name.lower())
    if got is None and op == "create_file":
        bad.append(f"no row for the server's {op} {result} of {share}\\{name}")
    elif got and result == "fail" and not any(k in ("Denied", "NotFind") for k in got):
        bad.append(f"refused {op} of {name} reads {got}")
for name, got in kinds.items():
    if not any(server_name(e[4]).lower() == name for e in events):
        bad.append(f"row of {name} ({got}) without a server event")
# Refusals the scenario asked for.
for name, kind in (("secret.txt", "Denied"), ("locked.txt", "Denied")):
    if kind not in kinds.get(name, []):
        bad.append(f"{name}: {kinds.get(name)} without {kind}")
for name in ("samreport.xlsx", "srvsvc", "samr\\secret.docx", "winreg-backup.txt",
             "budget, 2026.xlsx", "=sum(a1).txt", "@home.txt", "-minus.txt",
             "before-start.txt", "doc.txt", "from-workstation.txt"):
    if name not in kinds:
        bad.append(f"no row for {name}")
connects = [r for r in trees if r[1] == "Connect"]
for share in ("IPCDOCS", "ipc2", "ro"):
    if not any(r[14].endswith("\\" + share + "\\") for r in connects):
        bad.append(f"no Connect row of {share}")
for r in connects:
    if "ipc$" in r[14].lower() or "nosuchshare" in r[14].lower():
        bad.append(f"a Connect row of {r[14]}")
# The second session's workstation name, read from its sign-in, read back whole.
if not any(r[9] == 'PC1,"=x"' for r in rows if "from-workstation.txt" in r[-1]):
    bad.append("the workstation name PC1,\"=x\" was not read back whole: " +
               str([r[9] for r in rows if "from-workstation.txt" in r[-1]]))
# The tree from before the start: its rows have the server's kinds, and share
# and user from the server's first lists, taken before the first frame.
before = [r for r in files if "before-" in r[15]]
if [r[14] for r in before] != ["New", "Delete", "Rename", "Delete"]:
    bad.append(f"rows of the tree from before the start: {before}")
if any(tail(r[15])[0] != "data" or r[10] != "labuser" for r in before):
    bad.append(f"the tree from before the start without its share or user: {before}")
lines = [json.loads(l) for l in open(jsonl, encoding="utf-8")]
if len(lines) != len(rows):
    bad.append(f"{len(lines)} JSON lines for {len(rows)} rows")
denied = [j for j in lines if j.get("access") == "Denied"]
if not denied or any(not j.get("nt_status") or j["nt_status"] == "0x00000000" for j in denied):
    bad.append(f"Denied rows without their NT status: {denied}")
print("\n".join(bad) if bad else f"   rows: {len(rows)}, server events: {len(events)}, kinds: " +
      " ".join(sorted({k for v in kinds.values() for k in v})))
sys.exit(1 if bad else 0)
PY
  grep -q "ERROR: AddressSanitizer\|runtime error:" "$dir/console.txt" && fail "sanitizer report"
  return 0
}

# E2E_CASES narrows the run, e.g. "SMB3-ts-off" or "SMB3-ipv6 SMB3-encrypted".
want_case() { case " ${E2E_CASES:-$1} " in *" $1 "*) return 0 ;; esac; return 1; }
for proto in SMB2 SMB3; do
  for ts in on off; do
    # A subshell per case: the lab's variables of one case never leak into the next.
    if want_case "$proto-ts-$ts"; then
      (run_case "$proto" "$ts") || fail "$proto-ts-$ts ended early"
    fi
  done
done
for proto in SMB2 SMB3; do
  if want_case "$proto-oneshots"; then
    (run_oneshots "$proto") || fail "$proto-oneshots ended early"
  fi
done
if want_case two-users; then
  (run_two_users) || fail "two-users ended early"
fi
for variant in ipv6 encrypted; do
  if want_case "SMB3-$variant"; then
    (run_case SMB3 on "$variant") || fail "SMB3-$variant ended early"
  fi
done
for m in compound session; do if want_case "SMB3-impacket-$m"; then (run_impacket_case "$m") || fail "SMB3-impacket-$m ended early"; fi; done
if want_case SMB3-audit; then
  (run_audit_case) || fail "SMB3-audit ended early"
fi
if [ -s "$failed" ]; then
  KEEP_E2E=1
  echo "e2e: $(wc -l <"$failed") failure(s)"
  exit 1
fi
echo "e2e: all cases passed"
