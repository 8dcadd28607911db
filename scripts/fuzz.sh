#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each from
# its seed corpus in tests/fuzz/corpus/: a fixed number of inputs from a fixed
# seed (FUZZ_SEED, default 1), so that a run gives the same verdict each time,
# and never longer than FUZZ_SECONDS (default 60), FUZZ_JOBS targets at a time
# (default 2). FUZZ_SEED=0 lets libFuzzer choose, for exploring. Findings are
# written to build-fuzz/findings/ and fail the run.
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
declare -A inputs=([model]=400000 [escape]=1000000 [excerpt]=4000000 [spool]=1000000)
targets=(model escape excerpt spool)
# Runs TARGET into findings/TARGET.log and leaves its exit status in
# findings/TARGET.status.
fuzz() {  # TARGET
  # A fresh copy of the seeds each time: the same start gives the same run.
  local corpus="$build/corpus/$1" status=0
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp "$root/tests/fuzz/corpus/$1/"* "$corpus/"
  "$build/bin/${1}_fuzzer" -seed="$seed" -runs="${inputs[$1]}" -max_total_time="$seconds" \
    -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/findings/$1-" -print_final_stats=1 "$corpus" > "$build/findings/$1.log" 2>&1 ||
    status=$?
  echo "$status" > "$build/findings/$1.status"
}
# A fuzzer uses one core: FUZZ_JOBS of them (default 2) run at a time, each
# with a core of its own on a machine of that many, so that each still gets
# through its inputs as fast as alone.
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "${FUZZ_JOBS:-2}" ]; then
    wait -n
    running=$((running - 1))
  fi
  echo "fuzzing $target: ${inputs[$target]} inputs from seed $seed, at most $seconds s"
  fuzz "$target" &
  running=$((running + 1))
done
wait
failed=""
for target in "${targets[@]}"; do
  if [ "$(cat "$build/findings/$target.status" 2> /dev/null)" = "0" ]; then
    echo "$target:"
    tail -4 "$build/findings/$target.log"
  else
    tail -40 "$build/findings/$target.log" || true
    echo "fuzz target $target found a problem; see $build/findings" >&2
    failed=1
  fi
done
[ -z "$failed" ]
