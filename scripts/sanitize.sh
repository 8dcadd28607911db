#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (no
# recovery: the first finding fails) into build-asan/ and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SANITIZE_BUILD_DIR:-$root/build-asan}"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$build" -DBRIMLET_SANITIZE=ON
# Leaks matched by a suppression (see tests/lsan-e2e.supp) are not findings;
# their statistics would only end up in the output the runner tests compare.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$build"
ctest --output-on-failure --timeout 600 -j2
