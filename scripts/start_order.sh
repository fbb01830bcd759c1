#!/usr/bin/env bash
# Rewrites cmake/start_order.txt: the library's functions that a start runs
# (loading the library, a typical start through start_ours, the exit), in the
# order they first run. The link places them together at the head of the
# code, so that a start touches a few pages of it rather than most; a
# function renamed or added since only sits elsewhere until this runs again.
# Usage: scripts/start_order.sh [BUILD_DIR]  (a bench build; needs valgrind)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --bench
build=${1:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCP_BUILD_BENCH=ON \
  -DCP_BUILD_TESTS=OFF -DCP_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j 2 --target start_bench
# start_bench writes the files the start reads; one round is enough.
"$build/bench/start_bench" --rounds 1 >/dev/null
# Absolute, as a host gives them: longer names take other paths of the code.
data=$(cd "$build/bench/bench-data" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind -q --tool=callgrind --demangle=no --compress-strings=no --compress-pos=no \
  --callgrind-out-file="$out/linked" "$build/bench/start/start_empty_linked"
valgrind -q --tool=callgrind --demangle=no --compress-strings=no --compress-pos=no \
  --callgrind-out-file="$out/ours" "$build/bench/start/start_ours" \
  "$data/typical-private.json" "$data/typical-shared.json" "$data/start-keys.tsv"
# The same files without the pending changes beside them (the store wrote
# them there), as a computer that never saved through the library has them.
mkdir "$out/fresh"
cp "$data/typical-private.json" "$data/typical-shared.json" "$out/fresh/"
valgrind -q --tool=callgrind --demangle=no --compress-strings=no --compress-pos=no \
  --callgrind-out-file="$out/fresh-ours" "$build/bench/start/start_ours" \
  "$out/fresh/typical-private.json" "$out/fresh/typical-shared.json" "$data/start-keys.tsv"
# Each profile names a function at "fn=" under the object ("ob=") it is in;
# functions without a symbol (the PLT) show as addresses.
# Valgrind does not know openat2: under it every file name is walked link by
# link, so the walk is placed as well, beside the one-step open it stands in for.
{
  echo "# Written by scripts/start_order.sh: the functions a start runs, in order."
  # The C runtime's functions that register and unregister the library's
  # frames at load and at exit; the profile does not name them.
  echo frame_dummy
  echo __do_global_dtors_aux
  cat "$out/linked" "$out/ours" "$out/fresh-ours" |
    awk '/^ob=/ { ours = index($0, "libCommonPreferences") > 0 }
         /^fn=/ && ours { name = substr($0, 4); if (name !~ /^0x/ && !seen[name]++) print name }'
} >cmake/start_order.txt
echo "start_order: $(($(wc -l <cmake/start_order.txt) - 1)) functions in cmake/start_order.txt"
cmake --build "$build" -j 2 --target start_bench >/dev/null  # linked with the new order
