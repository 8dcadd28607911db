#!/usr/bin/env bash
# The unit installed under the prefix /usr (as the package has it) runs the
# installed runner on /etc/brimlet/model.json with the environment file, and
# systemd-analyze finds nothing wrong with it. Skipped (77) without
# systemd-analyze; no service manager needs to run.
#   service_unit_test.sh BUILD_DIR
set -euo pipefail
build="$1"
if ! command -v systemd-analyze > /dev/null; then
  echo "systemd-analyze is missing: skipped"
  exit 77
fi
work="$(cd "$(mktemp -d)" && pwd -P)"
trap 'rm -rf "$work"' EXIT
root="$work/root"
DESTDIR="$root" cmake --install "$build" --prefix /usr > "$work/install.log"
unit="$root/usr/lib/systemd/system/brimlet-host.service"
failures=0
for line in "ExecStart=/usr/bin/brimlet-host run /etc/brimlet/model.json" \
  "EnvironmentFile=-/etc/brimlet/environment" "StateDirectory=brimlet" "Restart=on-failure" "RestartPreventExitStatus=1 2" \
  "ProtectSystem=strict" "NoNewPrivileges=yes"; do
  if ! grep -qxF "$line" "$unit"; then
    echo "FAIL: the unit lacks the line $line" >&2
    failures=$((failures + 1))
  fi
done
for file in etc/brimlet/model.json etc/brimlet/environment; do
  if [ ! -f "$root/$file" ]; then
    echo "FAIL: /$file is not installed under the prefix /usr" >&2
    failures=$((failures + 1))
  fi
done
# systemd-analyze checks that ExecStart names a program that runs, and takes
# the units the service depends on from the system; so a copy of the unit
# whose ExecStart is the runner installed here is verified.
mkdir "$work/units"
sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$unit" > "$work/units/brimlet-host.service"
# A line it cannot parse is only a warning to it, and a failure here.
if ! systemd-analyze verify "$work/units/brimlet-host.service" > "$work/verify.log" 2>&1 ||
  [ -s "$work/verify.log" ]; then
  echo "FAIL: systemd-analyze verify:" >&2
  cat "$work/verify.log" >&2
  failures=$((failures + 1))
fi
if [ "$failures" -ne 0 ]; then exit 1; fi
echo "the unit verifies"
