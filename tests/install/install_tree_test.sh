#!/usr/bin/env bash
# An install tree works wherever it is moved: the moved runner finds its
# libraries and its plug-in from where it lies (nothing points back into the
# build tree or the first prefix), BRIMLET_PLUGIN_PATH is searched before the
# runner's own folder, a model's relative plug-in path still resolves from the
# model's folder, and installing again keeps a configuration already in place.
#   install_tree_test.sh BUILD_DIR LIBDIR
set -euo pipefail
build="$1"
libdir="$2"
work="$(cd "$(mktemp -d)" && pwd -P)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
  if [ "$2" != "$3" ]; then fail "$1: expected [$2], got [$3]"; fi
}

cmake --install "$build" --prefix "$work/first" > "$work/install.log"
# A second install over an operator's configuration leaves it alone.
echo '{}' > "$work/first/etc/brimlet/model.json"
cmake --install "$build" --prefix "$work/first" > "$work/install-again.log"
expect_eq "model.json after a second install" '{}' "$(cat "$work/first/etc/brimlet/model.json")"
grep -q "Keeping: $work/first/etc/brimlet/model.json" "$work/install-again.log" ||
  fail "the second install does not say it kept model.json"

mv "$work/first" "$work/moved"
tree="$work/moved"
host="$tree/bin/brimlet-host"
plugins="$tree/$libdir/brimlet/plugins"

for file in bin/brimlet-host "$libdir/brimlet/libBrimletUtils.so" "$libdir/brimlet/libBrimletPlugin.so" \
  "$libdir/brimlet/libBrimletModel.so" "$libdir/brimlet/plugins/libInfluxDbClient.so" \
  share/brimlet/examples/plant.json share/doc/brimlet-influxdb-client/README.md \
  share/doc/brimlet-influxdb-client/docs/install.md lib/systemd/system/brimlet-host.service \
  etc/brimlet/model.json etc/brimlet/environment; do
  [ -f "$tree/$file" ] || fail "not installed: $file"
done
expect_eq "mode of the environment file" 600 "$(stat -c %a "$tree/etc/brimlet/environment")"

# Every library the runner and the plug-in load from this project comes from
# the moved tree.
for binary in "$host" "$plugins/libInfluxDbClient.so"; do
  while read -r name _ path _; do
    case "$name" in
      libBrimlet*) expect_eq "$name of $(basename "$binary")" "$tree/$libdir/brimlet/$name" "$(realpath -m "$path")" ;;
    esac
  done < <(ldd "$binary")
  if readelf -d "$binary" | grep -E 'R(UN)?PATH' | grep -qF -e "$build" -e "$work/first"; then
    fail "$(basename "$binary") has a search path into the build tree or the first prefix"
  fi
done

list="$("$host" list)" || fail "list failed"
expect_eq "list's plug-in" "plug-in $plugins/libInfluxDbClient.so" "$(head -n 1 <<< "$list")"
grep -q "^  provider InfluxDB " <<< "$list" || fail "list shows no provider InfluxDB: $list"

example="$tree/share/brimlet/examples/plant.json"
expect_eq "check of the example" "$example: 3 microservices, 2 tasks: ok" "$("$host" check "$example" 2>&1)"

version="$("$host" --version)"
[[ "$version" =~ ^brimlet-host\ [0-9]+\.[0-9]+\.[0-9]+\ \(libcurl\ .+,\ zlib\ .+,\ libdeflate\ .+\)$ ]] ||
  fail "--version: $version"

# BRIMLET_PLUGIN_PATH: its folders in order, empty entries and folders
# without the plug-in passed over, before the runner's own.
mkdir -p "$work/none" "$work/extra" "$work/models/lib"
cp "$plugins/libInfluxDbClient.so" "$work/extra/"
expect_eq "list with BRIMLET_PLUGIN_PATH" "plug-in $work/extra/libInfluxDbClient.so" \
  "$(BRIMLET_PLUGIN_PATH="$work/none::$work/extra" "$host" list | head -n 1)"
expect_eq "list with BRIMLET_PLUGIN_PATH naming no plug-in" "plug-in $plugins/libInfluxDbClient.so" \
  "$(BRIMLET_PLUGIN_PATH="$work/none" "$host" list | head -n 1)"
# A model's plug-ins are looked for the same way: a broken copy found first
# is the one loaded.
mkdir -p "$work/broken"
: > "$work/broken/libInfluxDbClient.so"
broken="$(BRIMLET_PLUGIN_PATH="$work/broken:$work/extra" "$host" check "$example" 2>&1 || true)"
grep -qF "cannot load plug-in \"$work/broken/libInfluxDbClient.so\"" <<< "$broken" ||
  fail "check with a broken plug-in first in BRIMLET_PLUGIN_PATH: $broken"

# A relative path in "plugins" is the model's folder's, whatever the search
# path says.
cp "$plugins/libInfluxDbClient.so" "$work/models/lib/"
echo '{"plugins": ["lib/libInfluxDbClient.so"]}' > "$work/models/relative.json"
expect_eq "check of a model naming its plug-in by a relative path" \
  "$work/models/relative.json: 0 microservices, 0 tasks: ok" \
  "$(cd / && BRIMLET_PLUGIN_PATH="$work/none" "$host" check "$work/models/relative.json" 2>&1)"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "the moved install tree works"
