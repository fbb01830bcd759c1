#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer, UBSan) and runs
# each for SECONDS (default 60), one process each, at most four at a time
# (CP_FUZZ_JOBS). Fails when any target reports a finding; a finding's input is
# kept as BUILD/fuzz-run/TARGET-crash-... and its report is in
# BUILD/fuzz-run/TARGET.log.
# Usage: scripts/fuzz.sh [SECONDS]   (CP_FUZZ_BUILD names the build folder)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${CP_FUZZ_BUILD:-build-fuzz}
shared=${CP_SHARED_DIR:-../shared}

scripts/setup.sh --fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCP_FUZZ=ON -DCP_BUILD_TESTS=OFF -DCP_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j 4

# target, input limit in bytes (as in fuzz/make_corpus.py), dictionary
targets=(
  "document 4194304 json"
  "prefsfile 2097152 prefs"
  "loadedfile 2097152 prefs"
  "prefsmerge 4194304 prefs"
  "prefsrecord 2097152 prefs"
  "prefscheck 2097152 prefs"
  "userdefaults 2097152 plist"
)

run="$build/fuzz-run"
rm -rf "$run"
mkdir -p "$run"
# The seeds are made anew for every run, from our own small fixtures and the
# shared test data, in the build folder.
python3 fuzz/make_corpus.py "$run/corpus" . "$shared"

# The real-world documents whole, once, beyond the fuzzing input limit.
documents=()
for f in "$shared"/testdata/nativejson/*.json; do [[ -e "$f" ]] && documents+=("$f"); done
if [[ ${#documents[@]} -gt 0 ]]; then
  if ! "$build/fuzz/document_fuzz" -rss_limit_mb=4096 "${documents[@]}" >"$run/documents.log" 2>&1; then
    echo "fuzz: document_fuzz fails on a real-world document; see $run/documents.log" >&2
    tail -n 30 "$run/documents.log" >&2
    exit 1
  fi
fi

# The targets write their files in a scratch folder under TMPDIR; on a memory
# file system the saves' fsync calls cost nothing (ten times the executions).
if [[ -z "${TMPDIR:-}" && -d /dev/shm && -w /dev/shm ]]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# At most four at once: other builds share the machine.
slots=${CP_FUZZ_JOBS:-4}
running=0
for entry in "${targets[@]}"; do
  read -r name max_len dict <<<"$entry"
  if ((running >= slots)); then
    wait -n || true
    running=$((running - 1))
  fi
  running=$((running + 1))
  (
    rc=0
    "$build/fuzz/${name}_fuzz" "$run/corpus/$name" -max_total_time="$seconds" \
      -max_len="$max_len" -rss_limit_mb=2048 -timeout=30 -dict="fuzz/$dict.dict" \
      -artifact_prefix="$run/$name-" -print_final_stats=1 >"$run/$name.log" 2>&1 || rc=$?
    echo "$rc" >"$run/$name.rc"
  ) &
done
wait

failed=0
# cov: edges reached, of the instrumented edges (counters) of the program.
printf '%-13s %12s %8s %9s %8s %8s  %s\n' target executions cov counters ft corpus result
for entry in "${targets[@]}"; do
  read -r name _ _ <<<"$entry"
  log="$run/$name.log"
  rc=$(cat "$run/$name.rc")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  status=$(grep -E '^#[0-9]+.* cov: ' "$log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$status")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status")
  corpus=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$status")
  counters=$(sed -n 's/^INFO: Loaded [0-9]* modules* *(\([0-9]*\) inline 8-bit counters).*/\1/p' "$log" \
    | head -n 1)
  artifacts=$(find "$run" -maxdepth 1 -name "$name-*" | wc -l)
  result=ok
  if [[ "$rc" != 0 || "$artifacts" != 0 ]]; then
    result="FINDING (exit $rc, $artifacts input(s) kept; see $log)"
    failed=1
  fi
  printf '%-13s %12s %8s %9s %8s %8s  %s\n' "$name" "${execs:-?}" "${cov:-?}" "${counters:-?}" \
    "${ft:-?}" "${corpus:-?}" "$result"
done
if [[ $failed != 0 ]]; then
  for entry in "${targets[@]}"; do
    read -r name _ _ <<<"$entry"
    if [[ $(cat "$run/$name.rc") != 0 ]]; then
      echo "---- $name" >&2
      grep -E -A 25 '^==[0-9]+==ERROR|^==== finding|runtime error|^SUMMARY' "$run/$name.log" \
        | head -n 60 >&2 || true
    fi
  done
  exit 1
fi
echo "fuzz: no findings"
