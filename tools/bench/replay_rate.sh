#!/usr/bin/env bash
# Replay throughput against the floor of reading the same file: a large
# capture made of the recorded ones (FRAMES, default 300000), read by a bare
# pcap_next_ex loop, by nimbrel-replay (Release build, no name look-ups,
# debug level 0), and by tshark when it is installed. Prints frames per second.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
frames=${FRAMES:-300000}
build=${BUILD:-build-rel}
work=$(mktemp -d /tmp/nimbrel-rate.XXXXXX)
trap 'rm -rf "$work"' EXIT
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNBL_TESTS=OFF >/dev/null
cmake --build "$build" --target nimbrel-replay nimbrel-pcap-loop >/dev/null
python3 tools/bench/make_big_capture.py "$work/big.pcap" "$frames" tests/data/*.pcap
ls -l "$work/big.pcap" | awk '{print "size:", $5, "bytes"}'
cat "$work/big.pcap" >/dev/null  # in the page cache for every reader alike
echo "== bare pcap_next_ex loop"
"$build/tools/nimbrel-pcap-loop" "$work/big.pcap"
echo "== nimbrel-replay"
mkdir -p "$work/out"
printf '[Option]\nDBGmode=0\nPrintMode=0\n' >"$work/out/Nimbrel.ini"
start=$(date +%s.%N)
"$build/tools/nimbrel-replay" --out "$work/out" --sessions tests/data/smb2-ts.sessions.json \
  "$work/big.pcap" >"$work/out/console.txt"
end=$(date +%s.%N)
python3 -c "import sys; n=$frames; s=$end-$start; print('frames %d in %.3f s: %.0f frames/s' % (n, s, n/s))"
echo "   rows: $(($(wc -l <"$work/out/Nimbrel.log") - 1))"
if command -v tshark >/dev/null; then
  echo "== tshark -Y smb2 -T fields -e smb2.cmd"
  start=$(date +%s.%N)
  tshark -r "$work/big.pcap" -Y smb2 -T fields -e smb2.cmd >/dev/null 2>&1
  end=$(date +%s.%N)
  python3 -c "n=$frames; s=$end-$start; print('frames %d in %.3f s: %.0f frames/s' % (n, s, n/s))"
fi
