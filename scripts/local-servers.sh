# What the scripts that start the local servers share (they source this
# file): free loopback ports, and stopping a server by its pid file.
#
# A block of ports is taken only when nothing listens on any of its ports, so a
# server of someone else's never answers in place of ours; blocks are picked
# at random below Linux's ephemeral range (32768 and up), where outgoing
# connections do not take ports, so two test runs on one machine rarely try
# the same block (and the start scripts pick again when they do).

# Succeeds when nothing listens on 127.0.0.1 at BASE .. BASE+COUNT-1.
ports_free() {  # BASE COUNT
  local port
  for ((port = $1; port < $1 + $2; ++port)); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 1; fi
  done
}

# Prints the first port of a free block of COUNT ports, from 20000 to 32767.
ports_pick() {  # COUNT
  local base
  for _ in $(seq 1 100); do
    base=$((20000 + (RANDOM % ((32768 - 20000) / $1 - 1)) * $1))
    if ports_free "$base" "$1"; then
      echo "$base"
      return 0
    fi
  done
  echo "no free block of $1 ports on 127.0.0.1 between 20000 and 32767" >&2
  return 1
}

# Stops the process whose pid FILE holds, if it runs: SIGTERM, then SIGKILL
# after TENTHS tenths of a second (default 50); removes FILE.
stop_pidfile() {  # FILE [TENTHS]
  if [ -f "$1" ]; then
    local pid
    pid="$(cat "$1")"
    if kill "$pid" 2>/dev/null; then
      for _ in $(seq 1 "${2:-50}"); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$1"
  fi
}
