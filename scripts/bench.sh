#!/usr/bin/env bash
# Runs the store benchmarks (not part of the tests) and rewrites the measured
# section of docs/performance.md, docs/performance.png and docs/bench/results.json.
# Usage: scripts/bench.sh [BUILD_DIR] [extra store_bench arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --bench
build=${1:-build-bench}
shift || true
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCP_BUILD_BENCH=ON \
  -DCP_BUILD_TESTS=OFF -DCP_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j 2 --target store_bench
mkdir -p docs/bench
# Repetitions of all benchmarks run interleaved in random order, so that a
# drift of the machine's speed during the run hits ours and the references alike.
"$build/bench/store_bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out=docs/bench/results.json --benchmark_out_format=json "$@"

# The plot needs matplotlib; a Python of its own on PATH may lack it.
python=python3
if ! "$python" -c 'import matplotlib' 2>/dev/null && [[ -x /usr/bin/python3 ]]; then
  python=/usr/bin/python3
fi
# docs/bench/baseline.json holds the figures of the code before the current
# performance work; the goals "no worse than before" compare with it.
"$python" scripts/plot_bench.py docs/bench/results.json --doc docs/performance.md \
  --png docs/performance.png --build-dir "$build" --command "scripts/bench.sh" \
  --baseline docs/bench/baseline.json
