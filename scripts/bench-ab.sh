#!/usr/bin/env bash
# Compares the benchmarks of an earlier commit (A) with the working tree (B):
# both built alike (Release, benchmarks only), then run in turns in one
# session, A then B, B then A, ..., so that whatever else the machine does
# falls on both. Prints, per benchmark, the median wall and CPU time of each
# side over the rounds, the spread (min-max as % of the median), and A/B.
#   scripts/bench-ab.sh [COMMIT] [ROUNDS] [FILTER] [PROGRAM]
# Defaults: 6fbd517 (before the line-writing work), 15 rounds, every
# BM_Encode benchmark, send_bench. AB_DIR (default /tmp/brimlet-ab) holds A's
# sources and both builds; AB_MIN_TIME (default 0.2) is each run's
# --benchmark_min_time.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
commit="$(git -C "$root" rev-parse --short "${1:-6fbd517}")"
rounds="${2:-15}"
filter="${3:-BM_Encode}"
program="${4:-send_bench}"
work="${AB_DIR:-/tmp/brimlet-ab}"
min_time="${AB_MIN_TIME:-0.2}"

build() {  # SOURCE_DIR BUILD_DIR
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIMLET_BUILD_TESTS=OFF >/dev/null
  cmake --build "$2" --target "$program" -- --quiet
}

mkdir -p "$work/a-src"
if [ "$(cat "$work/a-src/.commit" 2>/dev/null)" != "$commit" ]; then
  rm -rf "$work/a-src" "$work/a" && mkdir -p "$work/a-src"
  git -C "$root" archive "$commit" | tar -x -C "$work/a-src"
  echo "$commit" > "$work/a-src/.commit"
fi
build "$work/a-src" "$work/a"
build "$root" "$work/b"

results="$work/results.csv"
: > "$results"
run() {  # SIDE
  # The console format: the CSV one refuses benchmarks with differing counters.
  "$work/$1/bin/$program" --benchmark_filter="$filter" --benchmark_min_time="$min_time" --benchmark_color=false \
    2>/dev/null | awk -v side="$1" '/^BM_/ && $3 == "ns" {print side "," $1 "," $2 "," $4}' >> "$results"
}
for ((round = 0; round < rounds; round++)); do
  if ((round % 2 == 0)); then run a; run b; else run b; run a; fi
done

echo "A = $commit, B = working tree; $rounds rounds on $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'))"
echo "times in ns per iteration: median [min-max as % of the median]"
printf "%-34s %24s %24s %24s %24s %6s %6s\n" benchmark "A wall" "B wall" "A cpu" "B cpu" "A/B w" "A/B c"
sort -t, -k2,2 -k1,1 "$results" | awk -F, '
  # The values of a space-separated list in order, in sorted[1..n]; returns n.
  function order(list, sorted,   n, i, j, value) {
    n = split(list, sorted, " ")
    for (i = 2; i <= n; i++) {
      value = sorted[i] + 0
      for (j = i - 1; j >= 1 && sorted[j] + 0 > value; j--) sorted[j + 1] = sorted[j]
      sorted[j + 1] = value
    }
    return n
  }
  function median(list,   sorted, n) { n = order(list, sorted); return n % 2 ? sorted[(n + 1) / 2] : (sorted[n / 2] + sorted[n / 2 + 1]) / 2 }
  # "median [min-max as % of the median]", or "-" for a benchmark one side lacks.
  function summary(list,   sorted, n, mid) {
    if (list == "") return sprintf("%24s", "-")
    n = order(list, sorted); mid = median(list)
    return sprintf("%12.0f [%4.0f-%3.0f%%]", mid, 100 * sorted[1] / mid, 100 * sorted[n] / mid)
  }
  function ratio(a, b) { return a == "" || b == "" ? "     -" : sprintf("%6.2f", median(a) / median(b)) }
  { key = $2; wall[$1, key] = wall[$1, key] " " $3; cpu[$1, key] = cpu[$1, key] " " $4; names[key] = 1 }
  END {
    for (key in names)
      printf "%-34s %s %s %s %s %s %s\n", key, summary(wall["a", key]), summary(wall["b", key]), summary(cpu["a", key]),
        summary(cpu["b", key]), ratio(wall["a", key], wall["b", key]), ratio(cpu["a", key], cpu["b", key])
  }' | sort
