#!/usr/bin/env bash
# Runs, in a built tree, the quick tier: every test that needs no database
# server, soak or benchmark (ctest labels server, soak and bench left out),
# each in a process of its own as ctest does, and prints the failures and the
# summary only:
#   scripts/local-tests.sh BUILD_DIR [NAME_REGEX] [LABEL_REGEX]
# Tests whose whole name matches NAME_REGEX are left out as well. LABEL_REGEX
# replaces the labels left out ('server|soak|bench'); 'server|soak' runs the
# benchmarks' smoke runs too.
set -euo pipefail
cd "${1:?usage: local-tests.sh BUILD_DIR [NAME_REGEX] [LABEL_REGEX]}"
filters=(-LE "^(${3:-server|soak|bench})\$")
if [ -n "${2:-}" ]; then filters+=(-E "^($2)\$"); fi
log="$PWD/local-tests.log"
if ctest --output-on-failure --timeout 300 -j2 "${filters[@]}" > "$log" 2>&1; then
  grep -E '^[0-9]+% tests passed|^Total Test time' "$log"
else
  grep -v -E '^ +Start +[0-9]+: |Passed +[0-9.]+ sec$' "$log"
  exit 1
fi
