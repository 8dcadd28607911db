#!/usr/bin/env bash
# Builds the project, its tests and the benchmarks as a user's Release build
# does, with GCC at -O3, into build-release/, and runs the quick tier (the
# tests that need no server) and the benchmarks' smoke runs there: the
# optimiser sees more and warns about other things than in the default build,
# code that leans on undefined behaviour may change meaning, and the
# benchmarks' figures come from such a build. The programs of the server
# tests are not built: they do not run here.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${RELEASE_BUILD_DIR:-$root/build-release}"
"$root/scripts/install-deps.sh"
BUILD_QUIET=1 "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DBRIMLET_BUILD_SERVER_TESTS=OFF \
  -DBRIMLET_BUILD_BENCHMARKS=ON
"$root/scripts/local-tests.sh" "$build" '' 'server|soak'
