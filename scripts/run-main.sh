#!/usr/bin/env bash
# The main job: installs what is missing, builds, loads the plug-in into the
# host and shows what it registers.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$build"
"$build/bin/brimlet-host" list InfluxDbClient
