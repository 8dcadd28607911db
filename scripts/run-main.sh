#!/usr/bin/env bash
# The main job: installs what is missing, builds, starts the local InfluxDB,
# runs the host with examples/plant.json for a short while and shows what
# landed: the latest point of each series and the number of points.
#   BRIMLET_DEMO_SECONDS  how long the host runs (default 15)
#   BUILD_DIR             the build folder (default build/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
seconds="${BRIMLET_DEMO_SECONDS:-15}"
"$root/scripts/install-deps.sh"
# Only what the demo runs: the runner and the plug-in (the test command
# builds the rest).
cmake -S "$root" -B "$build" -G Ninja > /dev/null
cmake --build "$build" --target brimlet-host InfluxDbClient -- --quiet

data="$build/local-influxdb"
"$root/scripts/local-influxdb.sh" start "$data"
trap '"$root/scripts/local-influxdb.sh" stop "$data"' EXIT
# shellcheck disable=SC1091
source "$data/ports.env"

echo "running examples/plant.json for $seconds seconds"
status=0
"$build/bin/brimlet-host" run "$root/examples/plant.json" --duration "$seconds" || status=$?

query() {
  influx -host 127.0.0.1 -port "$BRIMLET_INFLUX_DIRECT" -database plant -precision rfc3339 -execute "$1"
}
echo
echo "== latest point of each series =="
query 'SELECT * FROM /.*/ GROUP BY * ORDER BY time DESC LIMIT 1'
echo
echo "== points per series =="
query 'SELECT count(*) FROM /.*/ GROUP BY *'
exit $status
