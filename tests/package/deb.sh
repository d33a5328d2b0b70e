#!/usr/bin/env bash
# Builds the Debian package from a release build and checks it: the files and
# where they go, the dependencies, the maintainer scripts, and the systemd unit
# (systemd-analyze verify against the unpacked package, where systemd-analyze
# exists).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/package/build.sh
. "$top/tests/package/build.sh"
pkg_build
dir=$(pkg_build_dir)
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/nimbrel_*.deb)
work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "  FAIL: $*"
  failed=1
}

dpkg-deb -c "$deb" | awk '{print $1, $6}' | sed 's|^\(.\)[^ ]* \./|\1 /|; s|/$||' >"$work/contents"
echo "== $(basename "$deb")"
cat "$work/contents"
for want in "- /opt/nimbrel/Nimbrel" "- /opt/nimbrel/nimbrel-replay" "- /opt/nimbrel/Nimbrel.ini" \
  "- /opt/nimbrel/doc/admin.md" "- /opt/nimbrel/doc/README.md" \
  "- /lib/systemd/system/nimbrel.service" "- /etc/logrotate.d/nimbrel" "d /var/log/nimbrel"; do
  grep -qxF -- "$want" "$work/contents" || fail "not in the package: $want"
done
# Nothing else at the top: no headers, no static libraries, no test programs.
extra=$(grep '^-' "$work/contents" | grep -v -e ' /opt/nimbrel/\(Nimbrel\|nimbrel-replay\|Nimbrel.ini\|doc/.*\.md\)$' \
  -e ' /lib/systemd/system/nimbrel.service$' -e ' /etc/logrotate.d/nimbrel$' || true)
[ -z "$extra" ] || fail "unexpected files: $extra"

dpkg-deb -f "$deb" Depends >"$work/depends"
echo "Depends: $(cat "$work/depends")"
sed 's/, /\n/g; s/ ([^)]*)//g' "$work/depends" >"$work/depends.list"
for want in libpcap0.8 samba samba-common-bin libc6 libstdc++6 libssl3; do
  grep -qxF -- "$want" "$work/depends.list" || fail "Depends lacks $want"
done
# Only what is used: no development packages, no systemd library.
if grep -qE -- '-dev|libsystemd|libdbus' "$work/depends"; then fail "Depends holds more than is used"; fi

dpkg-deb -e "$deb" "$work/control"
grep -qxF /opt/nimbrel/Nimbrel.ini "$work/control/conffiles" || fail "Nimbrel.ini is no conffile"
# Installed, not enabled: no maintainer script enables or starts the unit.
if grep -qE 'systemctl (enable|start)|deb-systemd-helper enable' "$work/control"/post* 2>/dev/null; then
  fail "a maintainer script enables or starts the service"
fi

dpkg-deb -x "$deb" "$work/root"
unit=$work/root/lib/systemd/system/nimbrel.service
ini=$work/root/opt/nimbrel/Nimbrel.ini
for key in 'ExecStart=/opt/nimbrel/Nimbrel' 'Restart=on-failure' 'KillSignal=SIGTERM' \
  'NoNewPrivileges=yes' 'PrivateTmp=yes' 'ProtectSystem=strict' 'ReadWritePaths=/var/log/nimbrel' \
  'ExecReload=/bin/kill -HUP $MAINPID' 'UMask=0027' 'SystemCallFilter=@system-service'; do
  grep -qxF -- "$key" "$unit" || fail "the unit lacks $key"
done
grep -q '^AmbientCapabilities=.*CAP_NET_RAW' "$unit" || fail "the unit grants no capture capability"
for key in AccessLogFileFullPath ErrorLogFileFullPath DebugLogFileFullPath JsonLogFileFullPath; do
  grep -q "^$key=/var/log/nimbrel/" "$ini" || fail "Nimbrel.ini: $key is not in /var/log/nimbrel"
done
grep -q 'postrotate' "$work/root/etc/logrotate.d/nimbrel" || fail "logrotate snippet sends no signal"
if grep -qE '^[[:space:]]*copytruncate' "$work/root/etc/logrotate.d/nimbrel"; then
  fail "copytruncate loses rows"
fi

if command -v systemd-analyze >/dev/null; then
  # The unit as packaged, its program found in the unpacked package (verify
  # checks that ExecStart names an executable).
  mkdir -p "$work/unit"
  sed "s|/opt/nimbrel/Nimbrel|$work/root/opt/nimbrel/Nimbrel|" "$unit" >"$work/unit/nimbrel.service"
  if ! systemd-analyze verify "$work/unit/nimbrel.service" >"$work/verify" 2>&1; then
    cat "$work/verify"
    fail "systemd-analyze verify"
  elif [ -s "$work/verify" ]; then
    cat "$work/verify"
    grep -qi nimbrel "$work/verify" && fail "systemd-analyze verify has remarks on the unit"
  fi
  # The sandbox: systemd's own rating of the unit, 0 (locked down) to 10.
  if systemd-analyze security --offline=true "$work/unit/nimbrel.service" >"$work/security" 2>&1; then
    exposure=$(sed -n 's/.*Overall exposure level for nimbrel.service: \([0-9.]*\).*/\1/p' "$work/security")
    echo "  systemd-analyze security: exposure $exposure"
    awk -v e="${exposure:-10}" 'BEGIN { exit !(e <= 3.5) }' || fail "unit exposure ${exposure:-?} above 3.5"
  else
    echo "  (this systemd-analyze cannot rate a unit offline)"
  fi
else
  echo "  (no systemd-analyze: unit syntax not verified)"
fi
[ "$failed" = 0 ] && echo "PASS: Debian package"
exit "$failed"
