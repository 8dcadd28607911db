#!/usr/bin/env bash
# A bounded soak of the runner against the local InfluxDB: three write
# requests with different batch settings run RUNS times each on a virtual
# clock; then the number of points the server holds must equal the number of
# lines the runs produced, and the runner's resident memory after warm-up (the
# first post of the request that gathers the longest) must stay flat (within
# SOAK_RSS_SLACK_KB, default 4096).
#   scripts/soak.sh BUILD_DIR [RUNS] [BASE_PORT]
# BASE_PORT places the local InfluxDB's ports (see local-influxdb.sh); by
# default it takes a block of free ports.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:?usage: soak.sh BUILD_DIR [RUNS] [BASE_PORT]}"
runs="${2:-100000}"
base="${3:-auto}"
slack="${SOAK_RSS_SLACK_KB:-4096}"
work="$build/soak"
rm -rf "$work"
mkdir -p "$work"

BRIMLET_INFLUX_DATABASES=soak "$root/scripts/local-influxdb.sh" start "$work/influxdb" "$base" > /dev/null
trap '"$root/scripts/local-influxdb.sh" stop "$work/influxdb"' EXIT
# shellcheck disable=SC1091
source "$work/influxdb/ports.env"

# Request a: 10 records, a post every run. b: 5 records, posts of at most 7
# lines, every 3 runs. c: 20 records, a post every 100 runs.
group() {  # name records
  local measurements=""
  for i in $(seq 1 "$2"); do measurements+="${measurements:+, }\"$1$i\": \"e\""; done
  echo "{\"measurements\": {$measurements}, \"tags\": {}, \"fields\": {\"v\": \"v\", \"w\": \"w\"}}"
}
cat > "$work/soak.json" <<JSON
{ "plugins": ["InfluxDbClient"],
  "elements": {"e": {"v": {"type": "double", "sine": {"amplitude": 5, "offset": 60, "period": 60}},
                     "w": {"type": "int64", "counter": {"start": 0, "step": 1}}}},
  "services": [{"provider": "InfluxDB", "class": "Client", "name": "db", "URL": "http://127.0.0.1:$BRIMLET_INFLUX_HTTP",
    "target": "InfluxDB", "bucket": "soak", "organization": "lab", "token": "\${SOAK_TOKEN}",
    "subservices": [
      {"class": "WriteRequest", "name": "a", "tasks": {"send": {"period": 1}}, "recordGroups": [$(group a 10)]},
      {"class": "WriteRequest", "name": "b", "tasks": {"send": {"period": 0.5}}, "recordGroups": [$(group b 5)],
       "batchSize": {"requests": 7, "loops": 3}},
      {"class": "WriteRequest", "name": "c", "tasks": {"send": {"period": 2}}, "recordGroups": [$(group c 20)],
       "batchSize": {"requests": 100000, "loops": 100}}]}]}
JSON

start=$(date +%s)
SOAK_TOKEN=lab-token "$build/bin/brimlet-host" run "$work/soak.json" --time 2024-01-01T00:00:00Z --runs "$runs" \
  > "$work/runner.log" 2>&1 &
pid=$!
# Memory is sampled once the process has reached its working size: after the
# first post of request c, whose batch gathers the most (100 runs). Before
# that the batches and the server's first answers are still growing it.
count() {  # the points of the measurements matching REGEX
  curl -s "http://127.0.0.1:$BRIMLET_INFLUX_DIRECT/query?db=soak" --data-urlencode "q=SELECT count(w) FROM /$1/" |
    grep -o '"values":\[\[[^]]*\]\]' | sed 's/.*,\([0-9]*\)\]\]/\1/' | awk '{s += $1} END {print s + 0}'
}
: > "$work/rss.txt"
warm=""
while kill -0 "$pid" 2>/dev/null; do
  if [ -z "$warm" ] && [ "$(count '^c[0-9]+$')" -gt 0 ]; then warm=1; fi
  if [ -n "$warm" ]; then awk '/VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null >> "$work/rss.txt" || true; fi
  sleep 0.5
done
status=0
wait "$pid" || status=$?
seconds=$(( $(date +%s) - start ))
tail -1 "$work/runner.log"
if [ "$status" -ne 0 ]; then
  echo "soak: the runner exited with $status" >&2
  tail -20 "$work/runner.log" >&2
  exit 1
fi

# Lines posted by RUNS runs of RECORDS records with a batch size: those of a
# batch still pending at the end are discarded with the request.
posted() {  # records requests loops
  awk -v runs="$runs" -v records="$1" -v requests="$2" -v loops="$3" 'BEGIN {
    for (run = 0; run < runs; ++run) {
      for (r = 0; r < records; ++r) { ++pending; if (pending >= requests) { sent += pending; pending = 0; rounds = 0 } }
      if (pending > 0 && ++rounds >= loops) { sent += pending; pending = 0; rounds = 0 }
    }
    print sent }'
}
expected=$(( $(posted 10 5000 1) + $(posted 5 7 3) + $(posted 20 100000 100) ))
points=$(count '.*')
samples=$(wc -l < "$work/rss.txt")
read -r low high < <(sort -n "$work/rss.txt" | awk 'NR == 1 {lo = $1} {hi = $1} END {print lo + 0, hi + 0}')
echo "soak: $runs runs per task in ${seconds}s; points $points of $expected lines;" \
  "resident memory after warm-up $low..$high kB ($samples samples)"
if [ "$points" -ne "$expected" ]; then
  echo "soak: the server holds $points points, the runs produced $expected lines" >&2
  exit 1
fi
if [ $(( high - low )) -gt "$slack" ]; then
  echo "soak: resident memory grew by $(( high - low )) kB after warm-up" >&2
  exit 1
fi
echo "1 passed, 0 failed"
