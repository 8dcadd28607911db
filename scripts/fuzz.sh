#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for
# FUZZ_SECONDS (default 60) from its seed corpus in tests/fuzz/corpus/.
# Findings are written to build-fuzz/findings/ and fail the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$build" -DCMAKE_CXX_COMPILER=clang++ -DBRIMLET_FUZZ=ON \
  -DBRIMLET_BUILD_TESTS=OFF -DBRIMLET_BUILD_BENCHMARKS=OFF
rm -rf "$build/findings"
mkdir -p "$build/findings"
for target in model escape excerpt; do
  echo "fuzzing $target for $seconds s"
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  cp -n "$root/tests/fuzz/corpus/$target/"* "$corpus/" 2>/dev/null || true
  log="$build/findings/$target.log"
  if ! "$build/bin/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/findings/$target-" -print_final_stats=1 "$corpus" > "$log" 2>&1; then
    tail -40 "$log"
    echo "fuzz target $target found a problem; see $build/findings" >&2
    exit 1
  fi
  tail -4 "$log"
done
