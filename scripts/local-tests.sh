#!/usr/bin/env bash
# Runs, in a built tree, every test that needs no database server, benchmarks
# aside (all but end_to_end*, soak_short and bench_*), each in a process of its
# own as ctest does, and prints the failures and the summary only:
#   scripts/local-tests.sh BUILD_DIR [NAME_REGEX]
# Tests whose whole name matches NAME_REGEX are left out as well.
set -euo pipefail
cd "${1:?usage: local-tests.sh BUILD_DIR [NAME_REGEX]}"
excluded="end_to_end.*|soak_short|bench_.*${2:+|$2}"
log="$PWD/local-tests.log"
if ctest --output-on-failure --timeout 300 -j2 -E "^($excluded)\$" > "$log" 2>&1; then
  tail -n 3 "$log"
else
  grep -v -E '^ +Start +[0-9]+: |Passed +[0-9.]+ sec$' "$log"
  exit 1
fi
