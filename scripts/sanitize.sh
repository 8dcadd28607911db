#!/usr/bin/env bash
# Builds the project and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (no recovery: the first finding fails) into
# build-asan/ and runs every test, end to end included, but the soak and the
# benchmarks' smoke runs: the soak's memory check is off under the sanitizer
# (its quarantine holds freed memory) and the plain build runs both, so
# neither runs here and the benchmarks are not built.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SANITIZE_BUILD_DIR:-$root/build-asan}"
"$root/scripts/install-deps.sh"
# -O1 -g1: the level the sanitizers' own manuals suggest, with line tables for
# the reports' stack traces; it compiles this tree in about half the time of
# -O2 -g (a test file: 26 s against 56 s).
"$root/scripts/build.sh" "$build" -DBRIMLET_SANITIZE=ON -DBRIMLET_BUILD_BENCHMARKS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
# Leaks matched by a suppression (see tests/lsan-e2e.supp) are not findings;
# their statistics would only end up in the output the runner tests compare.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$build"
ctest --output-on-failure --timeout 600 -j2 -LE '^(soak|bench)$'
