#!/usr/bin/env bash
# Measures the durable queue against the local InfluxDB (not part of the test
# suite; a few minutes). The runner writes 2000 lines every 0.1 s for 60 s;
# the database server is stopped from 10 s to 40 s (nginx stays up and
# answers 502 meanwhile). Scenarios, each on a fresh database:
#   retain  "retain" with a 64 MB bound and the default postBytes
#   none    no "retain"
#   spool   "retain" with a directory; the runner is killed (SIGKILL) at 25 s
#           and started again at 30 s, to run to 60 s
# For each it prints the lines written, stored and dropped, the runs that
# failed and the periods skipped, and the runner's memory (VmRSS and VmHWM
# before the outage and at the end), and checks what must hold: with "retain"
# every line written is stored, each run time holding its 2000 lines once;
# with the spool every line of every run that reported its failure is stored.
#   scripts/outage-measure.sh BUILD_DIR [SCENARIO...]
# Exit status 1 when a check fails. Results in BUILD_DIR/outage-measure.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=local-servers.sh
source "$root/scripts/local-servers.sh"
build="$(cd "${1:?usage: outage-measure.sh BUILD_DIR [retain|none|spool...]}" && pwd)"
shift
if [ $# -eq 0 ]; then set -- retain none spool; fi
scenarios=("$@")
host="$build/bin/brimlet-host"
work="$build/outage-measure"
lines=2000
failures=0

say() { echo "outage-measure: $*"; }
fail() {
  echo "outage-measure: FAILED: $*" >&2
  failures=$((failures + 1))
}

# Sleeps until SECONDS (whole) after the scenario began.
sleep_until() {
  local left=$(($1 * 1000 - ($(date +%s%N) - began) / 1000000))
  if [ "$left" -gt 0 ]; then sleep "$(printf '%d.%03d' $((left / 1000)) $((left % 1000)))"; fi
}

# "VmRSS VmHWM" of PID in kB.
memory() { awk '/^VmRSS/ {r = $2} /^VmHWM/ {h = $2} END {print r + 0, h + 0}' "/proc/$1/status" 2>/dev/null || echo "0 0"; }

query() {  # STATEMENT: the JSON answer
  curl -s -G "http://127.0.0.1:$BRIMLET_INFLUX_DIRECT/query" --data-urlencode db=outage \
    --data-urlencode epoch=ns --data-urlencode "q=$1"
}

# The database server alone (nginx stays up and answers 502).
stop_database() { stop_pidfile "$dir/influxdb/influxd.pid"; }
start_database() {
  influxd -config "$dir/influxdb/influxdb.conf" >> "$dir/influxdb/influxd.log" 2>&1 &
  echo $! > "$dir/influxdb/influxd.pid"
  for _ in $(seq 1 300); do
    if [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$BRIMLET_INFLUX_DIRECT/ping")" = 204 ]; then
      return 0
    fi
    sleep 0.1
  done
  fail "the database server did not come back"
}

model() {  # RETAIN (the "retain" member with its comma, or nothing)
  local measurements=""
  for ((i = 0; i < lines; ++i)); do measurements+="${measurements:+, }\"m$i\": \"e\""; done
  cat <<JSON
{ "plugins": ["InfluxDbClient"],
  "elements": {"e": {"v": {"type": "double", "random": {"min": 0, "max": 100, "seed": 7}}}},
  "services": [{"provider": "InfluxDB", "class": "Client", "name": "db",
    "URL": "http://127.0.0.1:$BRIMLET_INFLUX_HTTP", "target": "InfluxDB",
    "bucket": "outage", "organization": "lab", "token": "lab-token",
    "subservices": [{"class": "WriteRequest", "name": "w", "tasks": {"send": {"period": 0.1}}, $1
      "statistics": "delivery", "recordGroups": [{"measurements": {$measurements}, "fields": {"v": "v"}}]}]}]}
JSON
}

# The runs the runner reported as failed in FILE (its standard error), as
# nanoseconds, one a line.
failed_runs() {
  grep -E '^[0-9T:.-]+Z db/w send: ' "$1" | grep -vE 'send: (skipped|running again)' | cut -d' ' -f1 |
    date -u -f - +%s%N 2>/dev/null || true
}
# The failed runs of the last summary in FILE (standard output): a failure
# that repeats the previous one word for word is not printed again.
summary_failed() {
  { grep -oE 'db/w send: [0-9]+ runs?, [0-9]+ failed' "$1" || true; } | tail -1 | awk '{print $5 + 0}'
}
skipped_periods() { { grep -oE 'db/w send: skipped [0-9]+' "$1" || true; } | awk '{s += $4} END {print s + 0}'; }

# Checks that each measurement holds a point at every stored run time (the
# run times: those of m0), and prints the number of run times.
stored_runs() {
  local times counts
  times="$(query 'SELECT count(v) FROM "m0"' | jq -r '.results[0].series[0].values[0][1] // 0')"
  counts="$(query 'SELECT count(v) FROM /^m[0-9]+$/' | jq -r '[.results[0].series[]?.values[0][1]] | unique | map(tostring) | join(" ")')"
  if [ "$counts" != "$times" ]; then fail "the measurements hold different numbers of points: $counts"; fi
  echo "$times"
}

statistics() {  # the last statistics line's FIELD
  query "SELECT last(\"$1\") FROM \"delivery\"" | jq -r '.results[0].series[0].values[0][1] // 0'
}

# Failed runs of FILE missing from the database.
missing_runs() {
  # Not through jq, whose numbers are doubles: 19-digit times would be rounded.
  { query 'SELECT v FROM "m0"' | grep -oE '\[[0-9]{19},' || true; } | tr -d '[,' | sort > "$out/stored-times"
  failed_runs "$1" | sort > "$out/failed-times"
  comm -23 "$out/failed-times" "$out/stored-times" | wc -l
}

scenario() {  # NAME
  local name="$1" retain="" pid rss_before hwm_before rss_outage rss_end hwm_end
  out="$work/$name"
  dir="$out/influxdb-run"
  rm -rf "$out"
  mkdir -p "$out"
  BRIMLET_INFLUX_DATABASES=outage "$root/scripts/local-influxdb.sh" start "$dir/influxdb" auto > /dev/null
  # shellcheck disable=SC1091
  source "$dir/influxdb/ports.env"
  case "$name" in
    retain) retain='"retain": {"bytes": 64000000, "seconds": 3600},' ;;
    spool) retain="\"retain\": {\"bytes\": 64000000, \"seconds\": 3600, \"directory\": \"$out/spool\"}," ;;
  esac
  model "$retain" > "$out/model.json"

  began="$(date +%s%N)"
  "$host" run "$out/model.json" --duration 60 > "$out/runner.out" 2> "$out/runner.err" &
  pid=$!
  sleep_until 9
  read -r rss_before hwm_before < <(memory "$pid")
  sleep_until 10
  stop_database
  local second=""
  if [ "$name" = spool ]; then
    sleep_until 25
    kill -9 "$pid"
    wait "$pid" 2>/dev/null || true
    local killed_at
    killed_at="$(date +%s%N)"
    sleep_until 30
    "$host" run "$out/model.json" --duration 30 > "$out/runner2.out" 2> "$out/runner2.err" &
    pid=$!
    second=1
  fi
  sleep_until 39
  read -r rss_outage _ < <(memory "$pid")
  sleep_until 40
  start_database
  sleep_until 59
  read -r rss_end hwm_end < <(memory "$pid")
  local status=0
  wait "$pid" || status=$?
  sleep 1  # the server settles its last writes

  local runs written dropped stored skipped failed
  runs="$(stored_runs)"
  stored=$((runs * lines))
  written="$(statistics lines_written)"
  dropped="$(statistics lines_dropped)"
  skipped="$(skipped_periods "$out/runner.err")"
  failed="$(summary_failed "$out/runner.out")"
  local summary
  summary="$(tail -1 "$out/runner.out")"
  if [ -n "$second" ]; then
    skipped="$skipped + $(skipped_periods "$out/runner2.err")"
    # The first runner was killed before its summary: its failures as
    # reported one by one.
    failed="$(failed_runs "$out/runner.err" | wc -l) reported + $(summary_failed "$out/runner2.out")"
    summary="(killed) / $(tail -1 "$out/runner2.out")"
  fi
  say "$name: exit $status; $summary"
  say "$name: runs stored $runs ($stored lines); last statistics: written $written, dropped $dropped;" \
    "failed runs $failed; skipped periods $skipped"
  say "$name: runner memory VmRSS ${rss_before} kB at 9 s, ${rss_outage} kB at 39 s, ${rss_end} kB at 59 s" \
    "(growth $((rss_end - rss_before)) kB);" \
    "VmHWM ${hwm_before} kB at 9 s, ${hwm_end} kB at 59 s"
  case "$name" in
    retain)
      [ "$dropped" = 0 ] || fail "retain: $dropped lines dropped"
      [ "$stored" = "$written" ] || fail "retain: $written lines written, $stored stored"
      [ "$(missing_runs "$out/runner.err")" = 0 ] || fail "retain: failed runs missing from the database"
      ;;
    none)
      # A post in flight when the server stopped may be stored and counted
      # as dropped: at most one run's lines.
      local expected=$((written - dropped))
      if [ "$stored" -lt "$expected" ] || [ "$stored" -gt $((expected + lines)) ]; then
        fail "none: $stored lines stored, $written written and $dropped dropped"
      fi
      ;;
    spool)
      cat "$out/runner.err" "$out/runner2.err" > "$out/both.err"
      local missing recovered notice
      missing="$(missing_runs "$out/both.err")"
      [ "$missing" = 0 ] || fail "spool: $missing failed runs missing from the database"
      notice="$(grep -E '^db/w: spool directory .* holds [0-9]+ lines' "$out/runner2.err" || true)"
      [ -n "$notice" ] || fail "spool: no spool notice at the restart"
      recovered="$(query 'SELECT max("lines_recovered") FROM "delivery"' | jq -r '.results[0].series[0].values[0][1] // 0')"
      local after
      after="$(query "SELECT count(v) FROM \"m0\" WHERE time > $killed_at" | jq -r '.results[0].series[0].values[0][1] // 0')"
      local second_runs
      second_runs="$({ grep -oE 'db/w send: [0-9]+ runs?' "$out/runner2.out" || true; } | tail -1 | grep -oE '[0-9]+' || true)"
      [ "$after" = "$second_runs" ] || fail "spool: the restarted runner made $second_runs runs, $after are stored"
      say "spool: $notice"
      say "spool: lines_recovered $recovered; runs after the restart $second_runs, stored $after;" \
        "failed runs missing $missing; log left $(stat -c %s "$out/spool/batches.log") bytes"
      ;;
  esac
  "$root/scripts/local-influxdb.sh" stop "$dir/influxdb"
}

trap 'if [ -n "${dir:-}" ]; then "$root/scripts/local-influxdb.sh" stop "$dir/influxdb"; fi' EXIT
say "$(date -u +%Y-%m-%dT%H:%M:%SZ), commit $(git -C "$root" rev-parse --short HEAD)," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
for name in "${scenarios[@]}"; do scenario "$name"; done
say "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
if [ "$failures" -ne 0 ]; then exit 1; fi
echo "outage-measure: every check passed"
