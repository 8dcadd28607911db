#!/usr/bin/env bash
# Configures and builds the project: scripts/build.sh [BUILD_DIR] [CMAKE_ARGS...]
# BUILD_QUIET=1 leaves out the progress lines: only what the compiler and the
# linker say is shown.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
shift || true
cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
quiet=()
if [ -n "${BUILD_QUIET:-}" ]; then quiet=(-- --quiet); fi
cmake --build "$build" "${quiet[@]}"
