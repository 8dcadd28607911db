#!/usr/bin/env bash
# Builds everything (tests and benchmarks too) as a user's Release build does,
# with GCC at -O3, into build-release/, and runs the tests that need no
# server there: the optimiser sees more and warns about other things than in
# the default build, and code that leans on undefined behaviour may change
# meaning.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${RELEASE_BUILD_DIR:-$root/build-release}"
"$root/scripts/install-deps.sh"
BUILD_QUIET=1 "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release
"$root/scripts/local-tests.sh" "$build"
