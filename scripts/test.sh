#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tests:
#   scripts/test.sh        the quick tier: every test that needs no database
#                          server, soak or benchmark (ctest -LE 'server|soak|bench');
#                          the programs of the server tests are not built (the
#                          benchmarks are, so that build/bin/*_bench stay current)
#   scripts/test.sh --all  every test: the end-to-end tests against the local
#                          InfluxDB and VictoriaMetrics, the short soak and the
#                          benchmarks' smoke runs too
# BUILD_DIR picks the build folder (default build/).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
case "${1:-}" in
  "")
    options=(-DBRIMLET_BUILD_SERVER_TESTS=OFF)
    tier=(-LE '^(server|soak|bench)$')
    ;;
  --all)
    options=(-DBRIMLET_BUILD_SERVER_TESTS=ON -DBRIMLET_BUILD_BENCHMARKS=ON)
    tier=()
    ;;
  *)
    echo "usage: $0 [--all]" >&2
    exit 2
    ;;
esac
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$build" "${options[@]}"
cd "$build"
ctest --output-on-failure --timeout 300 -j2 "${tier[@]}"
