#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each from
# its seed corpus in tests/fuzz/corpus/: a fixed number of inputs from a fixed
# seed (FUZZ_SEED, default 1), so that a run gives the same verdict each time,
# and never longer than FUZZ_SECONDS (default 60). FUZZ_SEED=0 lets libFuzzer
# choose, for exploring. Findings are written to build-fuzz/findings/ and fail
# the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
seed="${FUZZ_SEED:-1}"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$build" -DCMAKE_CXX_COMPILER=clang++ -DBRIMLET_FUZZ=ON \
  -DBRIMLET_BUILD_TESTS=OFF -DBRIMLET_BUILD_BENCHMARKS=OFF
rm -rf "$build/findings"
mkdir -p "$build/findings"
declare -A inputs=([model]=400000 [escape]=1000000 [excerpt]=4000000)
for target in model escape excerpt; do
  echo "fuzzing $target: ${inputs[$target]} inputs from seed $seed, at most $seconds s"
  # A fresh copy of the seeds each time: the same start gives the same run.
  corpus="$build/corpus/$target"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp "$root/tests/fuzz/corpus/$target/"* "$corpus/"
  log="$build/findings/$target.log"
  if ! "$build/bin/${target}_fuzzer" -seed="$seed" -runs="${inputs[$target]}" -max_total_time="$seconds" \
    -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/findings/$target-" -print_final_stats=1 "$corpus" > "$log" 2>&1; then
    tail -40 "$log"
    echo "fuzz target $target found a problem; see $build/findings" >&2
    exit 1
  fi
  tail -4 "$log"
done
