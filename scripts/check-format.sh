#!/usr/bin/env bash
# Fails when a C++ file differs from what clang-format makes of it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
git ls-files '*.h' '*.cc' | xargs clang-format --dry-run --Werror
# The include direction is checked with the format: both are about the text.
"$root/scripts/check-layers.sh"
