#!/usr/bin/env bash
# Live load beyond what one smbclient produces: a recorded capture offered with
# tcpreplay at fixed rates onto the lab's client veth (inside the lab's client
# namespace), while Nimbrel captures on the server's veth. Prints, per rate,
# the frames offered, the frames Nimbrel saw, the frames the capture library
# dropped (pcap_stats) and Nimbrel's peak resident size. Not part of the test
# command; see docs/performance.md.
#   NIMBREL=path (default build-rel/capture/Nimbrel)
#   CAPTURE=file (default: the recorded lab captures joined, FRAMES frames)
#   FRAMES=n (default 100000)   RATES="5000 10000 ..." (frames per second)
#   RING_KIB=n: [Capture] RingKiB (default: the program's)
#   SESSIONS=file: a recorded 'smbstatus --json' that a stand-in status tool
#     prints at once, so that the replayed sessions are known without waiting
#     on Samba (default: the lab's Samba, which knows none of them)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
LAB=$top/tests/lab/lab.sh
# shellcheck source=tests/lab/nimbrel.sh
. "$top/tests/lab/nimbrel.sh"
nimbrel=${NIMBREL:-$top/build-rel/capture/Nimbrel}
command -v tcpreplay >/dev/null || { echo "tcpreplay is not installed (tools/deps.sh)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-tcpreplay.XXXXXX")
nimbrel_pid=""
trap 'nimbrel_stop; [ -n "${LAB_STATE:-}" ] && "$LAB" down >/dev/null 2>&1; rm -rf "$work"' EXIT

capture=${CAPTURE:-}
if [ -z "$capture" ]; then
  capture=$work/offered.pcap
  python3 "$top/tools/bench/make_big_capture.py" "$capture" "${FRAMES:-100000}" \
    "$top"/tests/data/*.pcap >/dev/null
fi
offered=$(python3 -c "
import struct,sys
f=open(sys.argv[1],'rb'); f.read(24); n=0
while True:
    h=f.read(16)
    if len(h)<16: break
    f.seek(struct.unpack('<IIII',h)[2],1); n+=1
print(n)" "$capture")

LAB_STATE=$("$LAB" up 2>/dev/null)
export LAB_STATE
# shellcheck disable=SC1090
. "$LAB_STATE"
for rate in ${RATES:-5000 10000 20000 30000 40000}; do
  dir=$work/run-$rate
  nimbrel_prepare "$dir" "$nimbrel" PrintMode=0 DBGmode=0
  if [ -n "${SESSIONS:-}" ]; then
    printf '#!/bin/sh\nexec cat %q\n' "$(realpath "$SESSIONS")" >"$dir/smbstatus"
    chmod +x "$dir/smbstatus"
    printf 'SmbStatus=%s\n' "$dir/smbstatus" >>"$dir/Nimbrel.ini"  # the [Samba] section is last
  fi
  [ -n "${RING_KIB:-}" ] && printf '\n[Capture]\nRingKiB=%s\n' "$RING_KIB" >>"$dir/Nimbrel.ini"
  nimbrel_start "$dir"
  "$LAB" exec-client tcpreplay -q -i "$LAB_CLIENT_IF" --pps="$rate" "$capture" \
    >"$dir/tcpreplay.txt" 2>&1 || { cat "$dir/tcpreplay.txt" >&2; exit 1; }
  sleep 2
  peak=$(nimbrel_peak_rss)
  nimbrel_stop
  counts=$(grep "INFO : frames" "$dir/console.txt" || echo "no counts")
  # What tcpreplay reached: at high rates it falls short of what was asked.
  actual=$(sed -n 's/^Actual: .*(\([0-9.]*\) pps).*/\1/p;s/^Rated: .*, \([0-9.]*\) pps.*/\1/p' \
    "$dir/tcpreplay.txt" | tail -n 1)
  echo "offered $offered frames at $rate/s (tcpreplay reached ${actual:-?}/s): $counts; ${peak:-VmHWM unknown}"
done
