#!/usr/bin/env bash
# Runs the store benchmarks and the whole-process start benchmark (not part of
# the tests) and rewrites the measured section of docs/performance.md,
# docs/performance.png, docs/bench/results.json and docs/bench/start.json.
# Usage: scripts/bench.sh [BUILD_DIR] [extra store_bench arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --bench
build=${1:-build-bench}
shift || true
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCP_BUILD_BENCH=ON \
  -DCP_BUILD_TESTS=OFF -DCP_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j 2 --target store_bench start_bench
mkdir -p docs/bench
# Repetitions of all benchmarks run interleaved in random order, so that a
# drift of the machine's speed during the run hits ours and the references alike.
"$build/bench/store_bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out=docs/bench/results.json --benchmark_out_format=json "$@"

# Whole processes, spawn to exit, pinned to one CPU (the last) when taskset is
# there: a start is short, and moving between CPUs would cost it caches.
pin=()
if command -v taskset >/dev/null 2>&1; then pin=(taskset -c "$(($(nproc) - 1))"); fi
"${pin[@]}" "$build/bench/start_bench" --rounds 300 --out docs/bench/start.json

# The plot needs matplotlib; a Python of its own on PATH may lack it.
python=python3
if ! "$python" -c 'import matplotlib' 2>/dev/null && [[ -x /usr/bin/python3 ]]; then
  python=/usr/bin/python3
fi
# docs/bench/baseline.json holds the figures of the code before the current
# performance work; the goals "no worse than before" compare with it.
# docs/bench/start-baseline.json likewise holds the start figures before.
"$python" scripts/plot_bench.py docs/bench/results.json --doc docs/performance.md \
  --png docs/performance.png --build-dir "$build" --command "scripts/bench.sh" \
  --baseline docs/bench/baseline.json --start docs/bench/start.json \
  --start-baseline docs/bench/start-baseline.json
