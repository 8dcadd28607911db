#!/usr/bin/env bash
# Measures the durable queue against the local InfluxDB (not part of the test
# suite; a few minutes). The runner writes 2000 lines every 0.1 s for 60 s;
# the database server is stopped from 10 s to 40 s (nginx stays up and
# answers 502 meanwhile). Scenarios, each on a fresh database:
#   retain  "retain" with a 64 MB bound and the default postBytes
#   none    no "retain"
#   spool   "retain" with a directory; the runner is killed (SIGKILL) at 25 s
#           and started again at 30 s, to run to 60 s
#   spool-term, spool-int
#           the same with "batchSize": {"loops": 10}, the runner stopped
#           cleanly by SIGTERM or SIGINT at 25 s
#   spool-duration
#           the same, the first runner ending on --duration 25
#   spool-full
#           "retain" with its directory on a 2 MB tmpfs (mounted here, as
#           root, and unmounted at the end, also on failure), "loops" 1: the
#           same outage fills it; the runner runs to 60 s, then twice more
#           for 10 s with the server up, on the same spool. Lines written,
#           stored, not stored (by run time) and sent twice for each runner,
#           the full-disk and taken-again notices (seconds after the start),
#           spool_errors, the spool's size and segments every 0.5 s, and
#           any stop line
#   drain-sync, drain-background, drain-live
#           5000 lines a run, a post every 10 runs, a 128 MB bound, the
#           server out from 10 s to 85 s: posts in the runs, in the
#           background, and in the background with liveFirst; the periods
#           skipped and how far the newest stored line lags while the
#           backlog drains (see scenario_drain)
#   spool-long
#           "retain" with a directory on the ordinary disk, "loops" 1, the
#           server stopped from 10 s to 160 s and the runner to 200 s: the
#           runner's VmRSS and VmHWM every 5 s, before the outage, at its end
#           and at the drain's end; the peak must stay within half the bound
#           (32 MB) above the start
# For each it prints the lines written, stored and dropped, the runs that
# failed and the periods skipped, and the runner's memory (VmRSS and VmHWM
# before the outage and at the end), and checks what must hold: with "retain"
# every line written is stored, each run time holding its 2000 lines once;
# with the spool every line of every run that reported its failure is stored.
# After a clean stop every line the first runner wrote is stored, each run
# time once, it says nothing "discarded at stop", and the second runner's
# lines are stored or left in the spool (as `brimlet-host check` reads it).
# OUTAGE_EXTRA adds members (with their commas) to the write request of every
# scenario, e.g. '"postInBackground": true,' (which needs "retain").
# The runner must load the plug-in under test: point BRIMLET_PLUGIN_PATH at
# BUILD_DIR/plugins when another one could be found first.
#   scripts/outage-measure.sh BUILD_DIR [SCENARIO...]
# Exit status 1 when a check fails. Results in BUILD_DIR/outage-measure.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=local-servers.sh
source "$root/scripts/local-servers.sh"
build="$(cd "${1:?usage: outage-measure.sh BUILD_DIR [retain|none|spool|spool-term|spool-int|spool-duration|spool-full|spool-long|drain-sync|drain-background|drain-live...]}" && pwd)"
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

model() {  # RETAIN BATCH (the "retain" and "batchSize" members with their commas, or nothing)
  local measurements=""
  for ((i = 0; i < lines; ++i)); do measurements+="${measurements:+, }\"m$i\": \"e\""; done
  cat <<JSON
{ "plugins": ["InfluxDbClient"],
  "elements": {"e": {"v": {"type": "double", "random": {"min": 0, "max": 100, "seed": 7}}}},
  "services": [{"provider": "InfluxDB", "class": "Client", "name": "db",
    "URL": "http://127.0.0.1:$BRIMLET_INFLUX_HTTP", "target": "InfluxDB",
    "bucket": "outage", "organization": "lab", "token": "lab-token",
    "subservices": [{"class": "WriteRequest", "name": "w", "tasks": {"send": {"period": 0.1}}, $1 $2 ${OUTAGE_EXTRA:-}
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
summary_runs() {  # the runs of the last summary in FILE (standard output)
  { grep -oE 'db/w send: [0-9]+ runs?' "$1" || true; } | tail -1 | awk '{print $3 + 0}'
}
skipped_periods() { { grep -oE 'db/w send: skipped [0-9]+' "$1" || true; } | awk '{s += $4} END {print s + 0}'; }

# Checks that each measurement holds a point at every stored run time (the
# run times: those of m0), and sets runs to the number of run times. With
# SPOOLED (a clean stop with "loops" above 1 at the end), the last run's
# lines may be partly in the spool, not yet stored: counts one apart are
# said, not failed; the scenario's own checks count what the spool holds.
stored_runs() {  # [SPOOLED]
  local counts
  runs="$(query 'SELECT count(v) FROM "m0"' | jq -r '.results[0].series[0].values[0][1] // 0')"
  counts="$(query 'SELECT count(v) FROM /^m[0-9]+$/' | jq -r '[.results[0].series[]?.values[0][1]] | unique | map(tostring) | join(" ")')"
  if [ "$counts" = "$runs" ]; then return 0; fi
  if [ -n "${1:-}" ] && [ "$(wc -w <<< "$counts")" = 2 ] &&
    [ $(( $(cut -d' ' -f2 <<< "$counts") - $(cut -d' ' -f1 <<< "$counts") )) = 1 ]; then
    say "the measurements hold $counts points: the last run's other lines wait in the spool"
    return 0
  fi
  fail "the measurements hold different numbers of points: $counts"
}

# The lines stored at each run time, "TIME COUNT" a line, sorted, into FILE.
lines_by_time() {
  { query 'SELECT v FROM /^m[0-9]+$/' | grep -oE '\[[0-9]{19},' || true; } | tr -d '[,' | sort | uniq -c |
    awk '{print $2, $1}' > "$1"
}

statistics() {  # the last statistics line's FIELD
  query "SELECT last(\"$1\") FROM \"delivery\"" | jq -r '.results[0].series[0].values[0][1] // 0'
}

# The stored run times (those of m0) as nanoseconds, sorted, into FILE.
stored_times() {
  # Not through jq, whose numbers are doubles: 19-digit times would be rounded.
  { query 'SELECT v FROM "m0"' | grep -oE '\[[0-9]{19},' || true; } | tr -d '[,' | sort > "$1"
}

# The stored run times in FILE from FROM to TO (nanoseconds, TO excluded),
# then the gaps among them of more than 1.5 periods, each as its bounds
# (seconds after the scenario began) and the periods it misses.
gaps() {  # FILE FROM TO
  awk -v from="$2" -v to="$3" -v began="$began" '
    $1 >= from && $1 < to {
      if (n++ && $1 - last > 150000000) {
        printf "  %.1f s .. %.1f s: %d run times missing\n", (last - began) / 1e9, ($1 - began) / 1e9,
          int(($1 - last) / 100000000 + 0.5) - 1
      }
      last = $1
    }' "$1"
}

# What the spool of the current scenario holds, as `check` reads it: the
# notice's lines, or 0.
spool_left() {
  local notice
  notice="$("$host" check "$out/model.json" 2>&1 >/dev/null | grep -E '^db/w: spool directory .* holds [0-9]+ lines' || true)"
  echo "${notice:-none}" > "$out/spool-left"
  { echo "$notice" | grep -oE 'holds [0-9]+ lines' || echo "holds 0"; } | awk '{print $2 + 0}'
}

# Failed runs of FILE missing from the database.
missing_runs() {
  stored_times "$out/stored-times"
  failed_runs "$1" | sort > "$out/failed-times"
  comm -23 "$out/failed-times" "$out/stored-times" | wc -l
}

scenario() {  # NAME
  local name="$1" retain="" batch="" first_duration=60 stop_signal="" pid rss_before hwm_before rss_outage rss_end hwm_end
  out="$work/$name"
  dir="$out/influxdb-run"
  rm -rf "$out"
  mkdir -p "$out"
  BRIMLET_INFLUX_DATABASES=outage "$root/scripts/local-influxdb.sh" start "$dir/influxdb" auto > /dev/null
  # shellcheck disable=SC1091
  source "$dir/influxdb/ports.env"
  case "$name" in
    retain) retain='"retain": {"bytes": 64000000, "seconds": 3600},' ;;
    spool*) retain="\"retain\": {\"bytes\": 64000000, \"seconds\": 3600, \"directory\": \"$out/spool\"}," ;;
  esac
  case "$name" in
    spool) stop_signal=KILL ;;
    spool-term) stop_signal=TERM ;;
    spool-int) stop_signal=INT ;;
    spool-duration) first_duration=25 ;;
  esac
  case "$name" in spool-*) batch='"batchSize": {"loops": 10},' ;; esac
  model "$retain" "$batch" > "$out/model.json"

  began="$(date +%s%N)"
  "$host" run "$out/model.json" --duration "$first_duration" > "$out/runner.out" 2> "$out/runner.err" &
  pid=$!
  sleep_until 9
  read -r rss_before hwm_before < <(memory "$pid")
  sleep_until 10
  stop_database
  local second="" first_status=0 hwm_first=0 stopped_at second_at
  case "$name" in spool*)
    sleep_until 24
    read -r _ hwm_first < <(memory "$pid")
    if [ -n "$stop_signal" ]; then
      sleep_until 25
      kill -s "$stop_signal" "$pid"
    fi
    # A clean stop writes what it holds to the spool: a few seconds at most.
    local waited=0
    while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 100 ]; do sleep 0.1; waited=$((waited + 1)); done
    if kill -0 "$pid" 2>/dev/null; then
      fail "$name: the first runner did not stop within 10 s"
      kill -9 "$pid"
    fi
    wait "$pid" 2>/dev/null || first_status=$?
    stopped_at="$(date +%s%N)"
    sleep_until 30
    second_at="$(date +%s%N)"
    "$host" run "$out/model.json" --duration 30 > "$out/runner2.out" 2> "$out/runner2.err" &
    pid=$!
    second=1
    ;;
  esac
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
  case "$1" in spool-*) stored_runs spooled ;; *) stored_runs ;; esac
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
    if [ -n "$batch" ]; then
      failed="$(summary_failed "$out/runner.out") + $(summary_failed "$out/runner2.out")"
      summary="exit $first_status, $(tail -1 "$out/runner.out") / $(tail -1 "$out/runner2.out")"
    fi
  fi
  say "$name: exit $status; $summary"
  say "$name: runs stored $runs ($stored lines); last statistics: written $written, dropped $dropped;" \
    "failed runs $failed; skipped periods $skipped"
  say "$name: runner memory VmRSS ${rss_before} kB at 9 s, ${rss_outage} kB at 39 s, ${rss_end} kB at 59 s" \
    "(growth $((rss_end - rss_before)) kB);" \
    "VmHWM ${hwm_before} kB at 9 s, ${hwm_end} kB at 59 s"
  if [ -n "$second" ]; then
    say "$name: first runner VmHWM ${hwm_first} kB at 24 s, stopped at" \
      "$(awk -v t="$stopped_at" -v b="$began" 'BEGIN {printf "%.1f", (t - b) / 1e9}') s;" \
      "load average $(cut -d' ' -f1-3 /proc/loadavg)"
    local stop_lines
    stop_lines="$(grep -h 'discarded at stop' "$out/runner.err" "$out/runner2.err" || true)"
    say "$name: stop lines on standard error: ${stop_lines:-none}"
    [ -z "$stop_lines" ] || fail "$name: lines discarded at stop with a spool"
  fi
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
    spool-*)
      # Every line of the first runner: stored once, before the second
      # began (run times are those of the runner that wrote them).
      local runs1 runs2 stored1 stored2 left2 recovered notice
      runs1="$(summary_runs "$out/runner.out")"
      runs2="$(summary_runs "$out/runner2.out")"
      cat "$out/runner.err" "$out/runner2.err" > "$out/both.err"
      stored_times "$out/stored-times"
      lines_by_time "$out/lines-by-time"
      stored1="$(awk -v to="$second_at" '$1 < to' "$out/stored-times" | wc -l)"
      local lines1
      local lines2
      lines1="$(awk -v to="$second_at" '$1 < to {s += $2} END {print s + 0}' "$out/lines-by-time")"
      lines2="$(awk -v from="$second_at" '$1 >= from {s += $2} END {print s + 0}' "$out/lines-by-time")"
      stored2="$(awk -v from="$second_at" '$1 >= from' "$out/stored-times" | wc -l)"
      notice="$(grep -E '^db/w: spool directory .* holds [0-9]+ lines' "$out/runner2.err" || true)"
      recovered="$(query 'SELECT max("lines_recovered") FROM "delivery"' | jq -r '.results[0].series[0].values[0][1] // 0')"
      # The first runner's last stored statistics line came with its last
      # post answered 2xx: the lines written then less those dropped and those
      # kept were posted. What it posted and what came back from the spool
      # beyond what is stored was sent twice (the database keeps one point
      # per series and time, so a line sent twice is not a second point).
      local direct twice
      direct="$(query "SELECT lines_written, lines_dropped, lines_retained FROM \"delivery\" WHERE time < $second_at ORDER BY time DESC LIMIT 1" |
        jq -r '(.results[0].series[0].values[0] // [0, 0, 0, 0]) | .[1] - .[2] - .[3]')"
      twice=$((direct + recovered - lines1))
      left2="$(spool_left)"
      say "$name: first runner: $runs1 runs, $((runs1 * lines)) lines; stored $lines1 at $stored1 run times," \
        "not stored $((runs1 * lines - lines1)); $direct posted by it, $recovered recovered from the spool;" \
        "sent twice $twice"
      say "$name: $notice"
      say "$name: second runner: $runs2 runs, $stored2 run times stored, $lines2 lines, $left2 lines left in the spool at its end" \
        "($(cat "$out/spool-left"))"
      say "$name: segments left $(cat "$out"/spool/*.log 2>/dev/null | wc -c) bytes"
      gaps "$out/stored-times" "$began" "$second_at" > "$out/gaps"
      if [ -s "$out/gaps" ]; then say "$name: gaps among the first runner's stored run times:"; cat "$out/gaps"; fi
      # Run times holding fewer than their lines, and how many of them are
      # runs that reported their failure.
      failed_runs "$out/both.err" | sort > "$out/failed-times"
      awk -v n="$lines" '$2 < n {print $1}' "$out/lines-by-time" > "$out/short-times"
      if [ -s "$out/short-times" ]; then
        say "$name: $(wc -l < "$out/short-times") run times hold fewer than $lines lines" \
          "($(comm -12 "$out/short-times" "$out/failed-times" | wc -l) of them failed runs);" \
          "seconds after the start: lines"
        awk -v n="$lines" -v began="$began" '$2 < n {printf " %.1f:%d", ($1 - began) / 1e9, $2}' "$out/lines-by-time" |
          fold -s -w 100
        echo
      fi
      [ "$runs1" -gt 0 ] || fail "$name: no summary from the first runner"
      [ "$lines1" = $((runs1 * lines)) ] ||
        fail "$name: the first runner made $runs1 runs, $stored1 are stored, holding $lines1 of their $((runs1 * lines)) lines"
      [ "$twice" -le 0 ] || fail "$name: $twice lines sent twice"
      [ -n "$notice" ] || fail "$name: no spool notice at the restart"
      [ $((lines2 + left2)) = $((runs2 * lines)) ] ||
        fail "$name: the second runner made $runs2 runs ($((runs2 * lines)) lines), $lines2 lines are stored and $left2 left in the spool"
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
      after="$(query "SELECT count(v) FROM \"m0\" WHERE time > $stopped_at" | jq -r '.results[0].series[0].values[0][1] // 0')"
      local second_runs
      second_runs="$({ grep -oE 'db/w send: [0-9]+ runs?' "$out/runner2.out" || true; } | tail -1 | grep -oE '[0-9]+' || true)"
      [ "$after" = "$second_runs" ] || fail "spool: the restarted runner made $second_runs runs, $after are stored"
      say "spool: $notice"
      say "spool: lines_recovered $recovered; runs after the restart $second_runs, stored $after;" \
        "failed runs missing $missing; segments left $(cat "$out"/spool/*.log 2>/dev/null | wc -c) bytes"
      ;;
  esac
  "$root/scripts/local-influxdb.sh" stop "$dir/influxdb"
}


# --- spool-full and spool-long: "loops" 1, their own timings ---

runner_pid=""
runner_status=0
sampler_pid=""
full_mount=""

# Sleeps until MS milliseconds after the scenario began.
sleep_until_ms() {
  local left=$(($1 - ($(date +%s%N) - began) / 1000000))
  if [ "$left" -gt 0 ]; then sleep "$(printf '%d.%03d' $((left / 1000)) $((left % 1000)))"; fi
}
elapsed_ms() { echo $((($(date +%s%N) - began) / 1000000)); }

# Starts runner N (1, 2, ...) for SECONDS in the background, its standard
# error in runnerN.err and, each line after the seconds since the scenario
# began, in runnerN.timed; sets runner_pid and writes it to runner.pid.
start_runner() {  # N SECONDS
  "$host" run "$out/model.json" --duration "$2" > "$out/runner$1.out" 2> >(
    perl -MTime::HiRes=time -e '
      my ($began, $raw, $timed) = @ARGV;
      open(my $r, ">", $raw) or die; open(my $t, ">", $timed) or die;
      $r->autoflush(1); $t->autoflush(1);
      while (my $l = <STDIN>) { print $r $l; printf $t "%7.1f %s", time - $began / 1e9, $l; }' \
      "$began" "$out/runner$1.err" "$out/runner$1.timed") &
  runner_pid=$!
  echo "$runner_pid" > "$out/runner.pid"
}

# Waits for the runner to end (at most TENTHS tenths of a second beyond its
# duration); sets runner_status to its exit status.
wait_runner() {  # TENTHS
  local waited=0
  runner_status=0
  while kill -0 "$runner_pid" 2>/dev/null && [ "$waited" -lt "$1" ]; do sleep 0.1; waited=$((waited + 1)); done
  if kill -0 "$runner_pid" 2>/dev/null; then
    fail "$name: the runner did not stop in time"
    kill -9 "$runner_pid"
  fi
  wait "$runner_pid" 2>/dev/null || runner_status=$?
  runner_pid=""
  sleep 0.3  # its standard error reaches the files
}

# Every TENTHS tenths of a second until stopped: "SECONDS RSS HWM SPOOL_KB
# SEGMENTS" (the runner in runner.pid; its memory 0 0 between runners).
start_sampler() {  # TENTHS FILE
  (
    local k=0 pid
    while :; do
      pid="$(cat "$out/runner.pid" 2>/dev/null || echo 0)"
      [ -e "/proc/$pid/status" ] || pid=0
      printf '%.1f %s %s %s\n' "$(awk -v m="$(elapsed_ms)" 'BEGIN {print m / 1000}')" "$(if [ "$pid" = 0 ]; then echo 0 0; else memory "$pid"; fi)" \
        "$(du -sk "$out/spool" 2>/dev/null | cut -f1 || echo 0)" \
        "$(find "$out/spool" -maxdepth 1 -name 'queue-*.log' 2>/dev/null | wc -l)"
      k=$((k + 1))
      sleep_until_ms $((k * $1 * 100))
    done
  ) > "$2" 2>/dev/null &
  sampler_pid=$!
}
stop_sampler() {
  if [ -n "$sampler_pid" ]; then kill "$sampler_pid" 2>/dev/null || true; wait "$sampler_pid" 2>/dev/null || true; fi
  sampler_pid=""
}

fresh_database() {  # NAME
  out="$work/$1"
  dir="$out/influxdb-run"
  if mountpoint -q "$out/spool" 2>/dev/null; then umount "$out/spool"; fi
  rm -rf "$out"
  mkdir -p "$out"
  BRIMLET_INFLUX_DATABASES=outage "$root/scripts/local-influxdb.sh" start "$dir/influxdb" auto > /dev/null
  # shellcheck disable=SC1091
  source "$dir/influxdb/ports.env"
}

# The last statistics line from FROM to TO (nanoseconds): "written recovered
# dropped retained posted spool_errors".
statistics_between() {  # FROM TO
  query "SELECT lines_written, lines_recovered, lines_dropped, lines_retained, lines_posted, spool_errors FROM \"delivery\" WHERE time >= $1 AND time < $2 ORDER BY time DESC LIMIT 1" |
    jq -r '(.results[0].series[0].values[0] // [0, 0, 0, 0, 0, 0, 0]) | .[1:] | map(. // 0 | tostring) | join(" ")'
}

# Lines stored at the run times from FROM to TO (nanoseconds).
lines_between() {  # FROM TO
  awk -v from="$1" -v to="$2" '$1 >= from && $1 < to {s += $2} END {print s + 0}' "$out/lines-by-time"
}

# Run times from FROM to TO holding fewer than their lines: "SECONDS:LINES".
short_between() {  # FROM TO
  awk -v from="$1" -v to="$2" -v n="$lines" -v began="$began" \
    '$1 >= from && $1 < to && $2 < n {printf " %.1f:%d", ($1 - began) / 1e9, $2}' "$out/lines-by-time" | fold -s -w 100
}

# The spool at 2 MB: the same outage, the runner to 60 s, then twice more for
# 10 s with the server up, on the same spool.
scenario_full() {
  name=spool-full
  fresh_database "$name"
  mkdir -p "$out/spool"
  mount -t tmpfs -o size=2m,mode=0700 tmpfs "$out/spool"
  full_mount="$out/spool"
  model "\"retain\": {\"bytes\": 64000000, \"seconds\": 3600, \"directory\": \"$out/spool\"}," "" > "$out/model.json"

  began="$(date +%s%N)"
  local at1 at2 at3 at_end status1 status2 status3 rss_before hwm_before
  at1="$began"
  start_runner 1 60
  start_sampler 5 "$out/samples"
  sleep_until 9
  read -r rss_before hwm_before < <(memory "$runner_pid")
  sleep_until 10
  stop_database
  sleep_until 40
  start_database
  say "$name: database back at $(awk -v m="$(elapsed_ms)" 'BEGIN {printf "%.1f", m / 1000}') s; load average $(cut -d' ' -f1-3 /proc/loadavg)"
  wait_runner 700
  status1="$runner_status"
  at2="$(date +%s%N)"
  start_runner 2 10
  wait_runner 250
  status2="$runner_status"
  at3="$(date +%s%N)"
  start_runner 3 10
  wait_runner 250
  status3="$runner_status"
  at_end="$(date +%s%N)"
  echo 0 > "$out/runner.pid"
  sleep 1  # the server settles its last writes
  stop_sampler
  say "$name: load average $(cut -d' ' -f1-3 /proc/loadavg) after the third runner"

  stored_runs
  stored_times "$out/stored-times"
  lines_by_time "$out/lines-by-time"
  local r from to runs_r lines_r times_r stats total_runs=0 total_stored=0 total_delivered=0 total_lost=0
  local -a starts=("$at1" "$at2" "$at3" "$at_end") statuses=("$status1" "$status2" "$status3")
  for r in 1 2 3; do
    from="${starts[$((r - 1))]}"
    to="${starts[$r]}"
    runs_r="$(summary_runs "$out/runner$r.out")"
    lines_r="$(lines_between "$from" "$to")"
    times_r="$(awk -v from="$from" -v to="$to" '$1 >= from && $1 < to' "$out/stored-times" | wc -l)"
    stats="$(statistics_between "$from" "$to")"
    local w rec d k p errors delivered
    read -r w rec d k p errors <<< "$stats"
    # At its last statistics line (its post answered 2xx): written and
    # recovered less dropped and still kept were posted (that post included).
    delivered=$((w + rec - d - k))
    say "$name: runner $r (from $(awk -v t="$from" -v b="$began" 'BEGIN {printf "%.1f", (t - b) / 1e9}') s): exit ${statuses[$((r - 1))]}; $(tail -1 "$out/runner$r.out")"
    say "$name: runner $r: $runs_r runs, $((runs_r * lines)) lines written; stored $lines_r at $times_r run times," \
      "not stored $((runs_r * lines - lines_r)); last statistics: written $w, recovered $rec, dropped $d," \
      "retained $k, posted $p, spool_errors $errors; posted in all $delivered"
    local short
    short="$(short_between "$from" "$to")"
    if [ -n "$short" ]; then say "$name: runner $r: run times holding fewer than $lines lines (seconds: lines):"; echo "$short"; fi
    gaps "$out/stored-times" "$from" "$to" > "$out/gaps$r"
    if [ -s "$out/gaps$r" ]; then say "$name: runner $r: gaps among its stored run times:"; cat "$out/gaps$r"; fi
    [ "$d" = 0 ] || fail "$name: runner $r dropped $d lines"
    [ "$lines_r" = $((runs_r * lines)) ] || fail "$name: runner $r made $((runs_r * lines)) lines, $lines_r are stored"
    total_runs=$((total_runs + runs_r))
    total_stored=$((total_stored + lines_r))
    total_delivered=$((total_delivered + delivered))
    total_lost=$((total_lost + runs_r * lines - lines_r))
  done
  local twice=$((total_delivered - total_stored)) left
  left="$(spool_left)"
  say "$name: in all $((total_runs * lines)) lines written, $total_stored stored, $total_lost not stored," \
    "$total_delivered posted: sent twice $twice; $left lines left in the spool ($(cat "$out/spool-left"))"
  say "$name: runner memory VmRSS $rss_before kB, VmHWM $hwm_before kB at 9 s;" \
    "peak VmRSS of the first runner $(awk '$1 < 60 && $2 > m {m = $2} END {print m + 0}' "$out/samples") kB"
  local t
  for r in 1 2 3; do
    t="$(grep -cE 'cannot write to spool directory' "$out/runner$r.err" || true)"
    say "$name: runner $r: $t full-disk notices, $(grep -c 'takes batches again' "$out/runner$r.err" || true) taken-again notices," \
      "$(grep -cE 'db/w send: ' "$out/runner$r.err" || true) run failure lines; spool notices (seconds after the start):"
    grep -vE '^ *[0-9.]+ [0-9T:.-]+Z db/w send: ' "$out/runner$r.timed" | head -20 | cut -c1-240 || true
  done
  # The spool through the scenario: its size and segments whenever they
  # changed (samples every 0.5 s).
  say "$name: the spool over time (seconds: kB on the tmpfs, segments) when it changed:"
  awk '{key = $4 " " $5} key != last {printf " %s:%s/%s", $1, $4, $5; last = key}' "$out/samples" | fold -s -w 100
  echo
  say "$name: segments at the end: $(cd "$out/spool" && find . -maxdepth 1 -name 'queue-*.log' -printf '%f %s B  ' 2>/dev/null)"
  local stop_lines
  stop_lines="$(grep -h 'discarded at stop' "$out"/runner?.err || true)"
  say "$name: stop lines on standard error: ${stop_lines:-none}"
  [ -z "$stop_lines" ] || fail "$name: lines discarded at stop: $stop_lines"
  [ "$(cat "$out"/runner?.err | grep -c 'cannot write to spool directory' || true)" -gt 0 ] ||
    fail "$name: the spool never reported a full disk (the outage did not fill 2 MB?)"
  [ "$twice" -le 0 ] || fail "$name: $twice lines sent twice"
  [ "$total_lost" = 0 ] || fail "$name: $total_lost lines not stored"
  "$root/scripts/local-influxdb.sh" stop "$dir/influxdb"
  umount "$out/spool"
  full_mount=""
}

# A 150-s outage with the spool on the ordinary disk: the memory through it.
scenario_long() {
  name=spool-long
  fresh_database "$name"
  model "\"retain\": {\"bytes\": 64000000, \"seconds\": 3600, \"directory\": \"$out/spool\"}," "" > "$out/model.json"
  began="$(date +%s%N)"
  local rss_before hwm_before rss_out hwm_out status back_at
  start_runner 1 200
  start_sampler 50 "$out/samples"
  sleep_until 9
  read -r rss_before hwm_before < <(memory "$runner_pid")
  sleep_until 10
  stop_database
  say "$name: load average $(cut -d' ' -f1-3 /proc/loadavg) at the outage's start"
  sleep_until 85
  say "$name: load average $(cut -d' ' -f1-3 /proc/loadavg) in the outage"
  sleep_until 160
  read -r rss_out hwm_out < <(memory "$runner_pid")
  start_database
  back_at="$(date +%s%N)"
  sleep_until 180
  say "$name: load average $(cut -d' ' -f1-3 /proc/loadavg) in the drain"
  wait_runner 300
  status="$runner_status"
  echo 0 > "$out/runner.pid"
  sleep 1
  stop_sampler

  stored_runs
  lines_by_time "$out/lines-by-time"
  local runs stored w rec d k p errors left drained
  runs="$(summary_runs "$out/runner1.out")"
  stored="$(lines_between 0 99999999999999999999)"
  read -r w rec d k p errors <<< "$(statistics_between "$began" "$(date +%s%N)")"
  left="$(spool_left)"
  # The drain's end: the first statistics line after the server came back
  # with nothing kept.
  drained="$(query "SELECT lines_retained FROM \"delivery\" WHERE time > $back_at AND lines_retained = 0 LIMIT 1" |
    jq -r '.results[0].series[0].values[0][0] // empty')"
  say "$name: exit $status; $(tail -1 "$out/runner1.out")"
  say "$name: $runs runs, $((runs * lines)) lines written (statistics $w); stored $stored, dropped $d," \
    "left in the spool $left, not stored $((runs * lines - stored)), of them not dropped nor left" \
    "$((runs * lines - stored - d - left)); last statistics: retained $k, posted $p, recovered $rec, spool_errors $errors;" \
    "sent twice $((w + rec - d - k - stored)) (below 0: lines counted as dropped that the server stored)"
  say "$name: spool at the end: $(cat "$out/spool-left")"
  local short
  short="$(short_between 0 99999999999999999999)"
  if [ -n "$short" ]; then
    say "$name: $(awk -v n="$lines" '$2 < n' "$out/lines-by-time" | wc -l) run times hold fewer than $lines lines (seconds: lines):"
    echo "$short" | head -5
  fi
  stored_times "$out/stored-times"
  gaps "$out/stored-times" "$began" 99999999999999999999 > "$out/gaps"
  if [ -s "$out/gaps" ]; then say "$name: gaps among the stored run times:"; cat "$out/gaps"; fi
  local drain_at="none" rss_drain="-" hwm_drain="-"
  if [ -n "$drained" ]; then
    drain_at="$(awk -v t="$drained" -v b="$began" 'BEGIN {printf "%.1f", (t - b) / 1e9}')"
    read -r rss_drain hwm_drain < <(awk -v t="$drain_at" '$1 >= t && $2 > 0 {print $2, $3; exit}' "$out/samples")
  fi
  local peak_rss peak_hwm
  peak_rss="$(awk '$2 > m {m = $2} END {print m + 0}' "$out/samples")"
  peak_hwm="$(awk '$3 > m {m = $3} END {print m + 0}' "$out/samples")"
  say "$name: VmRSS/VmHWM kB: $rss_before/$hwm_before at 9 s, $rss_out/$hwm_out at 160 s (the outage's end)," \
    "$rss_drain/$hwm_drain at the drain's end ($drain_at s; the sample after it)"
  say "$name: peak VmRSS $peak_rss kB, VmHWM $peak_hwm kB: $((peak_hwm - rss_before)) kB above the start" \
    "(the goal: at most 31250 kB, half the bound)"
  say "$name: samples every 5 s (seconds: VmRSS/VmHWM kB, spool kB, segments):"
  awk '$2 > 0 {printf " %s:%s/%s,%s,%s", $1, $2, $3, $4, $5}' "$out/samples" | fold -s -w 100
  echo
  [ $((peak_hwm - rss_before)) -le 31250 ] ||
    fail "$name: VmHWM $peak_hwm kB is $((peak_hwm - rss_before)) kB above the start, more than half the bound"
  [ -n "$drained" ] || fail "$name: the drain did not end by 200 s"
  [ "$((runs * lines - stored - d - left))" -le 0 ] || fail "$name: $((runs * lines - stored - d - left)) lines neither stored, dropped nor left in the spool"
  "$root/scripts/local-influxdb.sh" stop "$dir/influxdb"
}

# --- drain-sync, drain-background, drain-live: sampling through a long outage ---

# 5000 lines a run every 0.1 s, a post every 10 runs, a 128 MB bound; the
# database server out from 10 s to 85 s, the runner to 130 s. Every 0.25 s the
# newest run time stored (of m0) and how far it lags the clock. Prints the
# periods skipped (all of them, and from the outage on), when the first new
# line was stored and when the outage's backlog had drained once the server
# was back, and how far the newest stored line lagged the clock in between
# (with liveFirst new lines go first, so about a post's time and the 1 s of
# a batch); and checks that every line written is stored or counted dropped
# (the bound).
scenario_drain() {  # NAME
  name="$1"
  local saved_lines="$lines" extra=""
  lines=5000
  case "$name" in
    drain-background) extra='"postInBackground": true,' ;;
    drain-live) extra='"postInBackground": true, "liveFirst": true,' ;;
  esac
  fresh_database "$name"
  model '"retain": {"bytes": 128000000, "seconds": 3600},' "\"batchSize\": {\"requests\": 100000, \"loops\": 10}, $extra" \
    > "$out/model.json"
  began="$(date +%s%N)"
  start_runner 1 130
  # "SECONDS LAG BACKLOG": the seconds since the start, how far the newest
  # stored run time lags the clock, and how many run times of the outage
  # (10 s to 85 s) are stored.
  (
    while :; do
      newest="$(query 'SELECT last(v) FROM "m0"' | grep -oE '\[[0-9]{19},' | tr -d '[,' || true)"
      backlog="$(query "SELECT count(v) FROM \"m0\" WHERE time >= $((began + 10000000000)) AND time < $((began + 85000000000))" |
        jq -r '.results[0].series[0].values[0][1] // 0' 2>/dev/null || echo 0)"
      now="$(date +%s%N)"
      awk -v n="$now" -v s="${newest:-0}" -v b="$began" -v k="$backlog" \
        'BEGIN {printf "%.2f %.2f %d\n", (n - b) / 1e9, s ? (n - s) / 1e9 : -1, k}'
      sleep 0.25
    done
  ) > "$out/lag" &
  sampler_pid=$!
  sleep_until 10
  stop_database
  sleep_until 85
  start_database
  wait_runner 1700
  stop_sampler
  sleep 1
  local status="$runner_status" written dropped stored skipped skipped_after drained worst
  stored_runs
  stored=$((runs * lines))
  written="$(statistics lines_written)"
  dropped="$(statistics lines_dropped)"
  skipped="$(skipped_periods "$out/runner1.err")"
  # Skips from the outage on: the runner's lines with their seconds.
  skipped_after="$(awk '$1 >= 10 && /db\/w send: skipped/ {s += $6} END {print s + 0}' "$out/runner1.timed")"
  # The backlog has drained when the outage's run times stop growing; the
  # first new line is stored when the lag first falls under 5 s.
  local final first_new
  final="$(tail -1 "$out/lag" | awk '{print $3}')"
  drained="$(awk -v f="$final" '$1 >= 85 && $3 >= f {print $1; exit}' "$out/lag")"
  first_new="$(awk '$1 >= 85 && $2 >= 0 && $2 < 5 {print $1; exit}' "$out/lag")"
  worst="$(awk -v from="${first_new:-1000}" -v to="${drained:-0}" '$1 >= from && $1 <= to && $2 > w {w = $2} END {print w + 0}' "$out/lag")"
  say "$name: exit $status; $(tail -1 "$out/runner1.out")"
  say "$name: written $written, stored $stored, dropped $dropped (the bound); skipped periods $skipped," \
    "$skipped_after of them from the outage on; the server back at 85 s: the first new line stored at" \
    "${first_new:-never} s, the backlog ($final run times) drained at ${drained:-never} s; meanwhile the newest stored" \
    "line lagged at most ${worst} s; load average $(cut -d' ' -f1-3 /proc/loadavg)"
  # Without a spool, what is still kept at the stop is discarded, and said.
  local discarded
  discarded="$({ grep -oE '[0-9]+ (pending|kept) lines? discarded at stop' "$out/runner1.err" || true; } | awk '{s += $1} END {print s + 0}')"
  say "$name: discarded at stop $discarded"
  [ $((stored + dropped + discarded)) -ge "$written" ] ||
    fail "$name: $written written, $stored stored, $dropped dropped, $discarded discarded at stop"
  "$root/scripts/local-influxdb.sh" stop "$dir/influxdb"
  lines="$saved_lines"
}

cleanup() {
  stop_sampler
  if [ -n "$runner_pid" ] && kill -0 "$runner_pid" 2>/dev/null; then
    kill -9 "$runner_pid" 2>/dev/null || true
    wait "$runner_pid" 2>/dev/null || true
  fi
  if [ -n "${dir:-}" ]; then "$root/scripts/local-influxdb.sh" stop "$dir/influxdb" || true; fi
  if [ -n "$full_mount" ] && mountpoint -q "$full_mount"; then umount "$full_mount" || umount -l "$full_mount" || true; fi
}

trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
say "$(date -u +%Y-%m-%dT%H:%M:%SZ), commit $(git -C "$root" rev-parse --short HEAD)," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
say "$("$host" list InfluxDbClient | head -1)"
for name in "${scenarios[@]}"; do
  case "$name" in
    spool-full) scenario_full ;;
    spool-long) scenario_long ;;
    drain-*) scenario_drain "$name" ;;
    *) scenario "$name" ;;
  esac
done
say "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
if [ "$failures" -ne 0 ]; then exit 1; fi
echo "outage-measure: every check passed"
