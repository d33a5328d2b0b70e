#!/usr/bin/env bash
# Installs, builds and runs every test in two tiers. The fast tier (formatting,
# clang-tidy, the native build under AddressSanitizer and
# UndefinedBehaviorSanitizer, the unit and replay tests) runs first; if any of
# it fails, the run stops there. The slow tier needs more of the machine: the
# Windows cross build, Wine, the Samba lab, the fuzzer.
# --fast: run the fast tier only.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

fast_only=0
case "${1:-}" in
  --fast) fast_only=1 ;;
  "") ;;
  *) echo "usage: $0 [--fast]" >&2; exit 2 ;;
esac

jobs=$(nproc)
results=()
fail=0
step() {  # step NAME COMMAND...: runs one stage, records its outcome
  local name=$1
  shift
  echo "== $name"
  local start=$SECONDS
  if "$@"; then
    results+=("PASS  $name ($((SECONDS - start)) s)")
  else
    results+=("FAIL  $name ($((SECONDS - start)) s)")
    fail=1
  fi
}
summary() {
  echo
  echo "== summary"
  printf '%s\n' "${results[@]}"
}

configure_native() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNBL_SANITIZE=ON \
    -DNBL_WERROR=ON >/dev/null
}
# clang-tidy reads the native build's compile_commands.json, written when it
# is configured; it needs nothing compiled.
tidy() {
  configure_native
  tools/tidy.sh build-asan
}
build_native() {
  configure_native
  cmake --build build-asan -j "$jobs"
}
unit_tests() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"
}
build_windows() {
  cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release -DNBL_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" >/dev/null
  cmake --build build-win -j "$jobs"
  ls -l build-win/capture/Nimbrel.exe
}

windows_zip() {
  tests/package/zip.sh
}

wine_tests() {
  tests/wine/deps.sh >/dev/null
  bash tests/wine/run.sh build-win
}
# Nimbrel.exe under Wine in the lab beside the native build, then under
# Corvane (tests/wine/lab-e2e.sh says what fails it).
wine_lab_tests() {
  tests/wine/deps.sh >/dev/null
  bash tests/wine/lab-e2e.sh build-win build-asan/capture/Nimbrel
}

# Fast tier.
fast_start=$SECONDS
step "install dependencies" tools/deps.sh
if [ "$fail" = 1 ]; then  # nothing below can run without them
  summary
  exit 1
fi
step "formatting (clang-format)" tools/format.sh --check
step "clang-tidy" tidy
step "native build (ASan+UBSan)" build_native
if [[ "${results[-1]}" == PASS* ]]; then  # the native build
  step "unit and replay tests" unit_tests
else
  results+=("SKIP  unit and replay tests (the native build failed)")
fi
results+=("----  fast tier ($((SECONDS - fast_start)) s)")
if [ "$fail" = 1 ]; then
  results+=("SKIP  slow tier (the fast tier failed)")
  summary
  exit 1
fi
if [ "$fast_only" = 1 ]; then
  summary
  exit 0
fi

# Slow tier.
step "Windows cross build" build_windows
step "Windows zip" windows_zip
step "Corvane under Wine" wine_tests
step "lab end to end (Samba, smbclient)" tests/lab/e2e.sh
step "lab: alerts on a mass rename and delete, a canary" tests/lab/alerts.sh
step "Windows build in the lab under Wine and Corvane" wine_lab_tests
step "lab: rotation, full disk, kill -9" tests/lab/rotation.sh
step "lab: syslog to rsyslog (tcp, tls, collector restart)" tests/lab/syslog.sh
step "Debian package and systemd unit" tests/package/deb.sh
step "installed program in the lab (DESTDIR)" tests/package/installed.sh
step "fuzzing (4 targets, ${FUZZ_SECONDS:-45} s each)" tests/fuzz/run.sh

summary
exit $fail
