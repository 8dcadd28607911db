#!/usr/bin/env bash
# Builds the project and the tests of the quick tier with clang into
# build-clang/ and runs them there (the tests that need no server): a second
# compiler warns about other things, and refuses code that only GCC lets
# through. Neither the benchmarks nor the programs of the server tests are
# built: they do not run here.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CLANG_BUILD_DIR:-$root/build-clang}"
"$root/scripts/install-deps.sh"
BUILD_QUIET=1 "$root/scripts/build.sh" "$build" -DCMAKE_CXX_COMPILER=clang++ -DBRIMLET_BUILD_SERVER_TESTS=OFF \
  -DBRIMLET_BUILD_BENCHMARKS=OFF
"$root/scripts/local-tests.sh" "$build"
