#!/usr/bin/env bash
# A local VictoriaMetrics for the end-to-end tests: a second real server that
# takes the plug-in's version-2 writes as they are (gzip, nanosecond
# timestamps, unsigned integers) and stores each field as a series of its own.
#
#   local-victoria-metrics.sh start DIR [PORT|auto]     start it, data under DIR
#   local-victoria-metrics.sh start-agent DIR PORT|auto URL...
#                                                      start a vmagent that sends every
#                                                      sample to each remote-write URL
#   local-victoria-metrics.sh stop DIR                  stop what was started for DIR
#
# Each listens on 127.0.0.1:PORT only (auto: a free port of its own);
# DIR/port.env records it as BRIMLET_VM_HTTP. Writes: POST
# /api/v2/write?bucket=B&org=O (any token: it has no authentication). Reads:
# /api/v1/export; GET /internal/force_flush makes what was written searchable
# at once. Data is kept for 100 years, so the tests' virtual clocks in the
# past are not dropped as too old (the default keeps one month).
#
# The agent takes the same writes and queues them under DIR/queue for each URL
# (a node's http://127.0.0.1:P/api/v1/write) until that node takes them; it
# sends every 100 ms rather than every second, so tests read back sooner.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=local-servers.sh
source "$root/scripts/local-servers.sh"

command="${1:-}"
dir="${2:-}"
usage="usage: $0 start DIR [PORT|auto] | start-agent DIR PORT|auto URL... | stop DIR"
if [ -z "$command" ] || [ -z "$dir" ]; then
  echo "$usage" >&2
  exit 2
fi
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"

# On SIGTERM each writes what it holds in memory to DIR and exits: it is
# given 10 s for that. (The agent's queue survives only that: killed, it loses
# what it had not sent.)
stop() {
  stop_pidfile "$dir/vmagent.pid" 100
  stop_pidfile "$dir/victoria-metrics.pid" 100
}

if [ "$command" = "stop" ]; then
  stop
  exit 0
fi
case "$command" in
  start) program=victoria-metrics shown=VictoriaMetrics ;;
  start-agent)
    program=vmagent shown=vmagent
    if [ $# -lt 4 ]; then
      echo "$usage" >&2
      exit 2
    fi
    remote_writes=()
    for url in "${@:4}"; do remote_writes+=("-remoteWrite.url=$url"); done
    ;;
  *)
    echo "unknown command: $command" >&2
    exit 2
    ;;
esac
stop

# Starts it on PORT; fails when it does not answer /health within 10 s.
start_on() {  # PORT
  echo "BRIMLET_VM_HTTP=$1" > "$dir/port.env"
  if [ "$program" = vmagent ]; then
    vmagent -httpListenAddr="127.0.0.1:$1" "${remote_writes[@]}" -remoteWrite.tmpDataPath="$dir/queue" \
      -remoteWrite.flushInterval=100ms -loggerLevel=ERROR > "$dir/vmagent.log" 2>&1 &
  else
    victoria-metrics -storageDataPath="$dir/data" -httpListenAddr="127.0.0.1:$1" -retentionPeriod=100y \
      -loggerLevel=ERROR > "$dir/victoria-metrics.log" 2>&1 &
  fi
  echo $! > "$dir/$program.pid"
  for _ in $(seq 1 100); do
    kill -0 "$(cat "$dir/$program.pid")" 2>/dev/null || break
    if [ "$(curl -s --max-time 1 "http://127.0.0.1:$1/health")" = "OK" ]; then
      echo "local $shown: http://127.0.0.1:$1, data in $dir"
      return 0
    fi
    sleep 0.1
  done
  stop
  return 1
}

port="${3:-auto}"
if [ "$port" != "auto" ]; then
  if ! ports_free "$port" 1; then
    echo "port $port on 127.0.0.1 is in use: stop what listens there or give another PORT" >&2
    exit 1
  fi
  start_on "$port" && exit 0
else
  # Another run may take the same port between the check and the start:
  # then it is picked again.
  for _ in 1 2 3 4 5; do
    port="$(ports_pick 1)" || exit 1
    start_on "$port" && exit 0
  done
fi
echo "$shown did not start; see $dir/$program.log" >&2
exit 1
