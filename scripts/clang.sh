#!/usr/bin/env bash
# Builds everything (tests and benchmarks too) with clang into build-clang/ and
# runs the tests that need no server there: a second compiler warns about
# other things, and refuses code that only GCC lets through.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CLANG_BUILD_DIR:-$root/build-clang}"
"$root/scripts/install-deps.sh"
BUILD_QUIET=1 "$root/scripts/build.sh" "$build" -DCMAKE_CXX_COMPILER=clang++
"$root/scripts/local-tests.sh" "$build"
