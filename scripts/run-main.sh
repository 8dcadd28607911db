#!/usr/bin/env bash
# The main job: installs what is missing, builds, starts the local InfluxDB,
# empties its database "plant", runs the host with examples/plant.json for a
# short while and shows what landed: one row per series with its number of
# points and its latest point, then one sentence on where the data is.
#   BRIMLET_DEMO_SECONDS  how long the host runs (default 15)
#   BUILD_DIR             the build folder (default build/)
#   BASE_PORT             moves every port of the local servers: nginx's write
#                         endpoint listens at BASE_PORT, the database itself at
#                         BASE_PORT+6, the rest in between (default 18080; the
#                         ports are listed in scripts/local-influxdb.sh)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
seconds="${BRIMLET_DEMO_SECONDS:-15}"
base="${BASE_PORT:-18080}"
"$root/scripts/install-deps.sh"
# Only what the demo runs: the runner and the plug-in (the test command
# builds the rest). Ninja's progress shows, so that a first build (a minute
# or two) is not silence.
echo "building the runner and the plug-in in $build"
cmake -S "$root" -B "$build" -G Ninja > /dev/null
cmake --build "$build" --target brimlet-host InfluxDbClient

data="$build/local-influxdb"
"$root/scripts/local-influxdb.sh" start "$data" "$base" > /dev/null
trap '"$root/scripts/local-influxdb.sh" stop "$data"' EXIT
# shellcheck disable=SC1091
source "$data/ports.env"
database="http://127.0.0.1:$BRIMLET_INFLUX_DIRECT"

query() {  # STATEMENTS: the JSON answer; fails on an error inside it
  local answer
  answer="$(curl -sS "$database/query?db=plant" --data-urlencode "q=$1")"
  if jq -e '[.. | .error? | strings] | length > 0' <<< "$answer" > /dev/null; then
    echo "the local InfluxDB refused \"$1\": $answer" >&2
    return 1
  fi
  printf '%s\n' "$answer"
}
# Every run starts from an empty database: the table below then shows this
# run's points only.
query 'DROP DATABASE "plant"; CREATE DATABASE "plant"' > /dev/null

# examples/plant.json reads its URL from PLANT_DB_URL.
export PLANT_DB_URL="http://127.0.0.1:$BRIMLET_INFLUX_HTTP"
echo "running examples/plant.json for $seconds seconds, writing to $PLANT_DB_URL"
status=0
"$build/bin/brimlet-host" run "$root/examples/plant.json" --duration "$seconds" || status=$?

echo
rows="$(query 'SELECT * FROM /.*/ GROUP BY * ORDER BY time DESC LIMIT 1; SELECT count(*) FROM /.*/ GROUP BY *' |
  jq -r -f "$root/scripts/demo-table.jq" | LC_ALL=C sort)"
if [ -z "$rows" ]; then
  echo "Nothing landed: the database \"plant\" is empty (the runner's messages above say why)."
  exit $(( status == 0 ? 1 : status ))
fi
awk -F'\t' '
  { for (i = 1; i <= NF; ++i) { cell[NR, i] = $i; if (length($i) > width[i]) width[i] = length($i) } }
  END {
    if (width[1] < 6) width[1] = 6
    printf "%-*s  %6s  %-20s  %s\n", width[1], "series", "points", "latest point (UTC)", "its values"
    for (r = 1; r <= NR; ++r) printf "%-*s  %6s  %-20s  %s\n", width[1], cell[r, 1], cell[r, 2], cell[r, 3], cell[r, 4]
  }' <<< "$rows"
points="$(awk -F'\t' '{ sum += $2 } END { print sum }' <<< "$rows")"
series="$(wc -l <<< "$rows")"
echo
echo "The runner wrote $points points in $series series in $seconds s to the database \"plant\" of the local InfluxDB,"
echo "kept in $data (stopped now); to look again:"
echo "  bash scripts/local-influxdb.sh start $data $base &&" \
  "influx -port $BRIMLET_INFLUX_DIRECT -database plant -execute 'SELECT * FROM boiler1'"
exit $status
