#!/usr/bin/env bash
# The syslog sink against a real collector: a private rsyslogd (its own
# configuration, work folder, pid file and loopback ports; only imtcp and
# omfile, never the system's /dev/log) writes each message's text (%msg%) to
# a file. nimbrel-replay plays the recorded captures with [Syslog] set to tcp,
# then to tls (rsyslog's gtls driver, a test CA made here, the collector's
# certificate checked by address, ours checked by name); every message must
# equal the JSON Lines row the same run wrote, same count, same order. Then a
# CA that did not sign the collector's certificate: nothing is sent, the
# error log says why, the summary counts the rows as lost. Then the restart:
# rows are sent at a steady pace (tests/output/syslog_feed) while rsyslog is
# stopped for 10 s; after it is back every row is there, in order, and the
# error log tells the loss and the reconnect.
# Usage: tests/lab/syslog.sh [BUILD_DIR]   (default build-asan)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build-asan}
replay=$build/tools/nimbrel-replay
feed=$build/tests/output/syslog_feed
for tool in "$replay" "$feed"; do
  [ -x "$tool" ] || { echo "syslog.sh: $tool not built" >&2; exit 1; }
done
command -v rsyslogd >/dev/null || { echo "syslog.sh: rsyslogd not installed (tools/deps.sh)" >&2; exit 1; }

work=$(mktemp -d /tmp/nimbrel-syslog.XXXXXX)
rsyslog_pid=
stop_rsyslog() {
  if [ -n "$rsyslog_pid" ]; then
    kill -TERM "$rsyslog_pid" 2>/dev/null || true
    wait "$rsyslog_pid" 2>/dev/null || true
    rsyslog_pid=
  fi
}
cleanup() {
  stop_rsyslog
  if [ "$passed" = 1 ]; then rm -rf "$work"; else echo "syslog.sh: its files are kept in $work" >&2; fi
}
passed=0
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Two free loopback ports, asked of the system.
read -r port_tcp port_tls < <(python3 - <<'EOF'
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))
EOF
)

# A test CA, the collector's certificate (for 127.0.0.1 and localhost) and
# ours (nimbrel.test), and a second CA that signed nothing we use.
pki=$work/pki
mkdir -p "$pki"
(
  cd "$pki"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj /CN=nimbrel-lab-ca 2>/dev/null
  openssl req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.pem -days 2 \
    -subj /CN=nimbrel-other-ca 2>/dev/null
  sign() {  # sign NAME SUBJECT EXTENSIONS
    openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2" 2>/dev/null
    printf '%s\n' "$3" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$1.pem" \
      -days 2 -extfile "$1.ext" 2>/dev/null
  }
  sign server /CN=127.0.0.1 "subjectAltName=IP:127.0.0.1,DNS:localhost
extendedKeyUsage=serverAuth"
  sign client /CN=nimbrel.test "subjectAltName=DNS:nimbrel.test
extendedKeyUsage=clientAuth"
)

# start_rsyslog NAME: runs rsyslogd with $work/NAME.conf until stop_rsyslog;
# waits (bounded) until its port listens.
start_rsyslog() {
  local name=$1 port=$2
  rsyslogd -n -f "$work/$name.conf" -i "$work/$name.pid" >>"$work/$name.out" 2>&1 &
  rsyslog_pid=$!
  for _ in $(seq 100); do
    ss -Hltn "sport = :$port" | grep -q . && return 0
    kill -0 "$rsyslog_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/$name.out" >&2
  fail "rsyslogd ($name) does not listen on $port"
}

# write_conf NAME PORT TLS: imtcp on 127.0.0.1:PORT, every message's text into $work/NAME.received.
write_conf() {
  local name=$1 port=$2 tls=$3
  mkdir -p "$work/$name.spool"
  {
    echo "global(workDirectory=\"$work/$name.spool\" maxMessageSize=\"256k\""
    if [ "$tls" = 1 ]; then
      echo "       defaultNetstreamDriverCAFile=\"$pki/ca.pem\""
      echo "       defaultNetstreamDriverCertFile=\"$pki/server.pem\""
      echo "       defaultNetstreamDriverKeyFile=\"$pki/server.key\""
    fi
    echo ")"
    if [ "$tls" = 1 ]; then
      echo "module(load=\"imtcp\" streamDriver.name=\"gtls\" streamDriver.mode=\"1\""
      echo "       streamDriver.authMode=\"x509/name\" permittedPeer=[\"nimbrel.test\"])"
    else
      echo "module(load=\"imtcp\")"
    fi
    echo "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"$port\")"
    echo "template(name=\"msgonly\" type=\"string\" string=\"%msg%\\n\")"
    echo "action(type=\"omfile\" file=\"$work/$name.received\" template=\"msgonly\")"
  } >"$work/$name.conf"
  rsyslogd -N1 -f "$work/$name.conf" >"$work/$name.check" 2>&1 || {
    cat "$work/$name.check" >&2
    fail "rsyslogd refuses $name.conf"
  }
}

# lines FILE: its line count (0 when it does not exist yet).
lines() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }

# wait_lines FILE N: until FILE has N lines, at most 30 s (rsyslog writes a batch at a time).
wait_lines() {
  for _ in $(seq 300); do
    [ "$(lines "$1")" -ge "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

# same_rows EXPECTED RECEIVED: the same JSON objects, in the same order.
same_rows() {
  python3 - "$1" "$2" <<'EOF'
import json, sys
want = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
got = [json.loads(l) for l in open(sys.argv[2], encoding="utf-8") if l.strip()]
if len(want) != len(got):
    sys.exit(f"{len(got)} messages received, {len(want)} rows written")
for i, (w, g) in enumerate(zip(want, got)):
    if w != g:
        sys.exit(f"message {i} differs:\n  row      {w}\n  received {g}")
print(f"  {len(got)} messages, equal to the rows, in order")
EOF
}

# play NAME CAPTURE INI_SYSLOG_LINES: nimbrel-replay over tests/data/CAPTURE with the rows as JSON Lines too.
play() {
  local name=$1 capture=$2 syslog=$3 out=$work/$1
  mkdir -p "$out"
  printf '[Option]\nAccessDataCnt=64\nSessionSetupCnt=16\nSmbOpenFileCnt=16\n[Syslog]\n%s\n' \
    "$syslog" >"$out/Nimbrel.ini"
  "$replay" -q --out "$out" --sessions "$top/tests/data/$capture.sessions.json" \
    --json "$out/rows.jsonl" "$top/tests/data/$capture.pcap" >"$out/console.txt" 2>"$out/summary.txt" ||
    { cat "$out/summary.txt" >&2; fail "nimbrel-replay ($name) failed"; }
}

captures=(smb2-ts smb3-ts smb2-nots)

for transport in tcp tls; do
  echo "== $transport: the recorded captures through rsyslog"
  if [ "$transport" = tcp ]; then port=$port_tcp; else port=$port_tls; fi
  write_conf "$transport" "$port" "$([ "$transport" = tls ] && echo 1 || echo 0)"
  start_rsyslog "$transport" "$port"
  settings="Transport=$transport
Host=127.0.0.1
Port=$port"
  [ "$transport" = tls ] && settings="$settings
CAFile=$pki/ca.pem
CertFile=$pki/client.pem
KeyFile=$pki/client.key"
  : >"$work/$transport.expected"
  for capture in "${captures[@]}"; do
    play "$transport-$capture" "$capture" "$settings"
    cat "$work/$transport-$capture/rows.jsonl" >>"$work/$transport.expected"
    want=$(lines "$work/$transport.expected")
    wait_lines "$work/$transport.received" "$want" ||
      fail "$transport: $(lines "$work/$transport.received") of $want messages reached rsyslog"
    rows=$(lines "$work/$transport-$capture/rows.jsonl")
    grep -q "syslog to $transport 127.0.0.1:$port: rows sent $rows, waiting 0, dropped (queue full) 0, too large for a datagram 0, lost at close 0" \
      "$work/$transport-$capture/summary.txt" || {
      cat "$work/$transport-$capture/summary.txt" >&2
      fail "$transport: the summary does not count $rows rows sent"
    }
    grep -q "syslog collector $transport 127.0.0.1:$port connected" "$work/$transport-$capture/NimbrelERR.log" ||
      fail "$transport: the error log does not say the collector was connected"
  done
  same_rows "$work/$transport.expected" "$work/$transport.received" || fail "$transport: rows differ"
  stop_rsyslog
done

echo "== tls: a CA that did not sign the collector's certificate"
start_rsyslog tls "$port_tls"
before=$(lines "$work/tls.received")
play tls-wrong-ca smb2-ts "Transport=tls
Host=127.0.0.1
Port=$port_tls
CAFile=$pki/other-ca.pem"
stop_rsyslog
[ "$(lines "$work/tls.received")" = "$before" ] || fail "tls: rows reached a collector whose certificate did not verify"
grep -q "syslog collector tls 127.0.0.1:$port_tls cannot be reached: the collector's certificate" \
  "$work/tls-wrong-ca/NimbrelERR.log" || { cat "$work/tls-wrong-ca/NimbrelERR.log" >&2; fail "tls: no reason in the error log"; }
grep -q "rows sent 0, waiting 0, dropped (queue full) 0, too large for a datagram 0, lost at close 18" \
  "$work/tls-wrong-ca/summary.txt" || { cat "$work/tls-wrong-ca/summary.txt" >&2; fail "tls: the lost rows are not counted"; }
echo "  refused, said, and the 18 rows counted as lost"

echo "== tcp: rsyslog stopped for 10 s while rows are sent"
rm -f "$work/tcp.received"
start_rsyslog tcp "$port_tcp"
# 600 rows, one every 25 ms (15 s); a close grace long enough for the last retry.
"$feed" tcp 127.0.0.1 "$port_tcp" "" 600 25 40000 "$work/restart.expected" "$work/restart.err" \
  >"$work/restart.out" 2>&1 &
feed_pid=$!
sleep 3
stop_rsyslog
echo "  rsyslog stopped at $(lines "$work/tcp.received") messages"
sleep 10
start_rsyslog tcp "$port_tcp"
wait "$feed_pid" || { cat "$work/restart.out" "$work/restart.err" >&2; fail "the feed did not send every row"; }
wait_lines "$work/tcp.received" 600 || fail "restart: $(lines "$work/tcp.received") of 600 messages reached rsyslog"
stop_rsyslog
# TCP never says what a stopping collector had read: the rows written just
# before the loss are sent again, and said. Each row must arrive, in order of
# first arrival; a second copy only of a row sent again.
resent=$(sed -n 's/.* \([0-9][0-9]*\) rows written in the last .* are sent again.*/\1/p' "$work/restart.err" | head -n1)
python3 - "$work/restart.expected" "$work/tcp.received" "${resent:-0}" <<'EOF2' || fail "restart: rows lost or out of order"
import json, sys
want = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
got = [json.loads(l) for l in open(sys.argv[2], encoding="utf-8") if l.strip()]
resent = int(sys.argv[3])
first, seen = [], set()
for g in got:
    key = json.dumps(g, sort_keys=True)
    if key not in seen:
        seen.add(key)
        first.append(g)
twice = len(got) - len(first)
if first != want:
    sys.exit(f"{len(first)} distinct rows received in this order, {len(want)} written")
if twice > resent:
    sys.exit(f"{twice} rows arrived twice, only {resent} were sent again")
print(f"  {len(want)} rows, in order; {twice} of the {resent} rows sent again after the loss arrived twice")
EOF2
grep -q "syslog collector tcp 127.0.0.1:$port_tcp lost: " "$work/restart.err" ||
  { cat "$work/restart.err" >&2; fail "restart: the error log does not say the collector was lost"; }
grep -q "syslog collector tcp 127.0.0.1:$port_tcp reconnected after " "$work/restart.err" ||
  { cat "$work/restart.err" >&2; fail "restart: the error log does not say the reconnect"; }
grep -E "lost|reconnected" "$work/restart.err" | sed 's/^/  /'
cat "$work/restart.out" | sed 's/^/  /'

passed=1
echo "syslog.sh: PASS"
