#!/usr/bin/env bash
# The benchmark command: builds the benchmarks in Release and runs them.
# Usage: scripts/bench.sh [benchmark options, e.g. --benchmark_filter=processBlock]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
dir="$root/build/bench"
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTANDREL_BENCHMARKS=ON -DTANDREL_TESTS=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target tandrel_bench
"$dir/bench/tandrel_bench" "$@"
