#!/usr/bin/env bash
# Replay throughput against the floor of reading the same file: a large
# capture made of the recorded ones (FRAMES, default 300000), read by a bare
# pcap_next_ex loop, by nimbrel-replay (Release build, no name look-ups,
# debug level 0), and by tshark when it is installed. Both of ours are timed
# alike, as whole commands, RUNS times in turns (default 15): this machine's
# timing moves by a quarter from run to run, so the fastest and the median
# run of each are shown, and the share of the bare loop's rate from both.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
frames=${FRAMES:-300000}
runs=${RUNS:-15}
build=${BUILD:-build-rel}
work=$(mktemp -d /tmp/nimbrel-rate.XXXXXX)
trap 'rm -rf "$work"' EXIT
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNBL_TESTS=OFF >/dev/null
cmake --build "$build" --target nimbrel-replay nimbrel-pcap-loop >/dev/null
python3 tools/bench/make_big_capture.py "$work/big.pcap" "$frames" tests/data/*.pcap
ls -l "$work/big.pcap" | awk '{print "size:", $5, "bytes"}'
cat "$work/big.pcap" >/dev/null  # in the page cache for every reader alike
mkdir -p "$work/out"
printf '[Option]\nDBGmode=0\nPrintMode=0\n' >"$work/out/Nimbrel.ini"
python3 - "$build" "$work" "$runs" <<'EOF'
import glob, os, statistics, subprocess, sys, time
build, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
pcap = work + "/big.pcap"
frames = int(subprocess.run([build + "/tools/nimbrel-pcap-loop", pcap], capture_output=True,
                            text=True, check=True).stdout.split()[1])
readers = {
    "bare pcap_next_ex loop": [build + "/tools/nimbrel-pcap-loop", pcap],
    "nimbrel-replay": [build + "/tools/nimbrel-replay", "--quiet", "--out", work + "/out",
                       "--sessions", "tests/data/smb2-ts.sessions.json", pcap],
}
times = {name: [] for name in readers}
for _ in range(runs):
    for name, cmd in readers.items():
        for f in glob.glob(work + "/out/Nimbrel*.log"):
            os.remove(f)
        start = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        times[name].append(time.perf_counter() - start)
print(f"frames: {frames}, runs: {runs} each, whole commands")
for name, t in times.items():
    fast, mid = min(t), statistics.median(t)
    print(f"== {name}: fastest {fast * 1000:.0f} ms ({frames / fast / 1e6:.2f} M frames/s), "
          f"median {mid * 1000:.0f} ms ({frames / mid / 1e6:.2f} M frames/s)")
bare, replay = times["bare pcap_next_ex loop"], times["nimbrel-replay"]
print(f"share of the bare loop's rate: {100 * min(bare) / min(replay):.1f} % (fastest runs), "
      f"{100 * statistics.median(bare) / statistics.median(replay):.1f} % (medians)")
with open(work + "/out/Nimbrel.log", "rb") as f:
    print("rows:", sum(1 for _ in f) - 1)
EOF
frames=$("$build/tools/nimbrel-pcap-loop" "$work/big.pcap" | awk '{print $2}')
if command -v tshark >/dev/null; then
  echo "== tshark -Y smb2 -T fields -e smb2.cmd (one run)"
  start=$(date +%s.%N)
  tshark -r "$work/big.pcap" -Y smb2 -T fields -e smb2.cmd >/dev/null 2>&1
  end=$(date +%s.%N)
  python3 -c "n=$frames; s=$end-$start; print('frames %d in %.3f s: %.0f frames/s' % (n, s, n/s))"
fi
