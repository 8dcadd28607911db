#!/usr/bin/env bash
# Builds the project and the tests of the quick tier (neither the benchmarks
# nor the programs of the server tests) with ThreadSanitizer (GCC) into
# build-tsan/ and runs them there (the tests that need no server). Threads
# meet in the runner tests (brimlet-host runs each task on a thread of its
# own, and posts in the background on a sender thread, its spool on disk), in
# the background sender's tests (runs and the sender, a spool on an in-memory
# disk) and in the transport tests (the task "send" against loopback servers
# that answer on threads of their own). A report from any program, a
# brimlet-host started by a test included, fails the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TSAN_BUILD_DIR:-$root/build-tsan}"
"$root/scripts/install-deps.sh"
# -O1 -g1 as in scripts/sanitize.sh: line tables for the reports, half the
# compile time of -O2 -g.
BUILD_QUIET=1 "$root/scripts/build.sh" "$build" -DBRIMLET_TSAN=ON -DBRIMLET_BUILD_BENCHMARKS=OFF \
  -DBRIMLET_BUILD_SERVER_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
reports="$build/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
# Reports go to files, one per process, so that a report from a brimlet-host
# whose output a test reads is neither lost in that output nor missed.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/report"
status=0
# SendTest.HugeAnswerDoesNotGrowTheProcess has a 100 MB answer cross loopback
# within the 5-second limit of a post and measures the process's memory:
# with both ends instrumented the transfer takes about that long on two cores,
# and the shadow memory counts as the process's. The other builds run it.
"$root/scripts/local-tests.sh" "$build" 'SendTest\.HugeAnswerDoesNotGrowTheProcess' || status=$?
if compgen -G "$reports/report*" > /dev/null; then
  cat "$reports"/report*
  echo "ThreadSanitizer reported the problems above" >&2
  exit 1
fi
exit "$status"
