#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time, seeded
# from the recorded captures; then checks that inputs of each corpus replay
# the same (replay_check.sh).
#
#   FUZZ_SECONDS  time per target (45: the four targets stay within about
#                 four minutes once built)
#   FUZZ_WORKERS  fuzzing processes per target, sharing its corpus (one per
#                 core by default)
#
# Corpora grow in build-fuzz/corpus/TARGET from run to run; findings land in
# build-fuzz/findings/TARGET/ and replay with
#   build-fuzz/tests/fuzz/TARGET_fuzz build-fuzz/findings/TARGET/crash-...
# Exits non-zero when a target crashed, leaked, ran out of time or memory, or
# an input did not replay the same; the end of the failing log is printed.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
build="build-fuzz"
seconds=${FUZZ_SECONDS:-45}
workers=${FUZZ_WORKERS:-$(nproc)}
targets=(wire reassembly pipeline smb2)

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNBL_FUZZ=ON -DNBL_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target nbl_fuzz

failed=()
for t in "${targets[@]}"; do
  exe=$top/$build/tests/fuzz/${t}_fuzz
  corpus=$top/$build/corpus/$t
  findings=$top/$build/findings/$t
  logs=$top/$build/logs/$t
  mkdir -p "$corpus" "$findings"
  rm -rf "$logs" && mkdir -p "$logs"
  python3 tests/fuzz/pcap2corpus.py "$t" "$corpus" tests/data/*.pcap >/dev/null
  dict=()
  [[ $t != wire && $t != reassembly ]] && dict=(-dict="$top/tests/fuzz/smb2.dict")
  echo "== ${t}_fuzz: ${seconds}s x $workers"
  # Each job writes its log as fuzz-N.log into the current folder.
  status=0
  (cd "$logs" && "$exe" -jobs="$workers" -workers="$workers" -max_total_time="$seconds" \
    -max_len=4096 -timeout=10 -print_final_stats=1 -artifact_prefix="$findings/" \
    "${dict[@]}" "$corpus" >jobs.log 2>&1) || status=$?
  units=0 rate=0 ok=1
  for log in "$logs"/fuzz-*.log; do
    if grep -q '^Done [0-9]* runs' "$log"; then
      u=$(grep -oP '^stat::number_of_executed_units:\s*\K[0-9]+' "$log")
      r=$(grep -oP '^stat::average_exec_per_sec:\s*\K[0-9]+' "$log")
      echo "  $(basename "$log"): executed units $u, average_exec_per_sec $r," \
        "$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1)"
      units=$((units + u)) rate=$((rate + r))
    else
      tail -n 60 "$log"
      ok=0
    fi
  done
  echo "  ${t}_fuzz: executed units $units, average_exec_per_sec $rate (all workers)"
  if ((status != 0 || ok == 0)); then
    echo "== ${t}_fuzz FAILED; replay: $exe $findings/<file named above>"
    failed+=("$t")
    continue
  fi
  # The largest inputs of odd and of even length (traces on and off), each
  # after the other.
  odd=$(find "$corpus" -type f -printf '%s %p\n' | sort -rn | awk '$1 % 2 && !f { f = $2 } END { print f }')
  even=$(find "$corpus" -type f -printf '%s %p\n' | sort -rn | awk '!($1 % 2) && !f { f = $2 } END { print f }')
  odd=${odd:-$even} even=${even:-$odd}
  if ! tests/fuzz/replay_check.sh "$exe" "$odd" "$even" ||
    ! tests/fuzz/replay_check.sh "$exe" "$even" "$odd"; then
    failed+=("$t (replay)")
  fi
done

if ((${#failed[@]} > 0)); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all fuzz targets passed"
