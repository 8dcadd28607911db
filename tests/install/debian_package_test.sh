#!/usr/bin/env bash
# `cpack -G DEB` makes a package that declares the libraries it needs, marks
# its configuration as conffiles, and holds the runner, the host's libraries,
# the plug-in, the unit and the configuration; the runner unpacked from it
# finds its plug-in. Nothing is installed on the system.
#   debian_package_test.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(cd "$(mktemp -d)" && pwd -P)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" > "$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  exit 1
}
packages=("$work"/*.deb)
if [ ${#packages[@]} -ne 1 ] || [ ! -f "${packages[0]}" ]; then
  echo "FAIL: expected one package in $work: ${packages[*]}" >&2
  exit 1
fi
deb="${packages[0]}"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = brimlet-influxdb-client ] || fail "Package: $(field Package)"
[[ "$(field Version)" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "Version: $(field Version)"
depends="$(field Depends)"
# The package names of "libcurl4 (>= 7.83.0), zlib1g, ...", one a line.
names="$(sed -e 's/ *([^)]*)//g' -e 's/, */\n/g' <<< "$depends")"
for library in libcurl4 zlib1g libdeflate0 libc6 libstdc++6; do
  grep -qxF "$library" <<< "$names" || fail "Depends lacks $library: $depends"
done
# Nothing of the host's own libraries is asked of other packages.
if grep -q -i brimlet <<< "$depends"; then fail "Depends names the package's own libraries: $depends"; fi
conffiles="$(dpkg-deb -I "$deb" conffiles)"
for file in /etc/brimlet/model.json /etc/brimlet/environment; do
  grep -qxF "$file" <<< "$conffiles" || fail "not a conffile: $file"
done
control="$(dpkg-deb -I "$deb")"
for script in postinst prerm postrm; do
  grep -qE "^ .* \\* +$script " <<< "$control" || fail "no executable $script"
done

contents="$(dpkg-deb -c "$deb")"
has() {
  grep -qE "^$1 +root/root +[0-9]+ [-0-9]+ [0-9:]+ \./$2\$" <<< "$contents" || fail "the package lacks $1 ./$2"
}
has '-rwxr-xr-x' usr/bin/brimlet-host
has '-rw-r--r--' 'usr/lib/(.+/)?brimlet/plugins/libInfluxDbClient\.so'
has '-rw-r--r--' 'usr/lib/(.+/)?brimlet/libBrimletPlugin\.so'
has '-rw-r--r--' usr/lib/systemd/system/brimlet-host.service
has '-rw-r--r--' etc/brimlet/model.json
has '-rw-------' etc/brimlet/environment
has '-rw-r--r--' usr/share/brimlet/examples/plant.json
has '-rw-r--r--' usr/share/doc/brimlet-influxdb-client/README.md

# Unpacked anywhere, it runs: the runner finds the plug-in beside it.
dpkg-deb -x "$deb" "$work/unpacked"
list="$("$work/unpacked/usr/bin/brimlet-host" list 2>&1)" || fail "the unpacked runner's list failed: $list"
grep -qE "^plug-in $work/unpacked/usr/lib/(.+/)?brimlet/plugins/libInfluxDbClient\.so\$" <<< "$list" ||
  fail "the unpacked runner's list: $list"
grep -qxF "ExecStart=/usr/bin/brimlet-host run /etc/brimlet/model.json" \
  "$work/unpacked/usr/lib/systemd/system/brimlet-host.service" || fail "the packaged unit's ExecStart"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "$(basename "$deb"): $depends"
