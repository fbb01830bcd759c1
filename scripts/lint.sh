#!/usr/bin/env bash
# The checks a reviewer would otherwise do by hand: every C++ file of the
# repository formatted as .clang-format says, and clang-tidy's checks of
# .clang-tidy clean over the library and the tool.
# Usage: scripts/lint.sh [BUILD_DIR]   (a configured build, for compile_commands.json)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --lint
build=${1:-build}

# Generated tables are left as their generator writes them.
mapfile -t sources < <(git ls-files '*.cpp' '*.h' ':!common/utils/casefold_table_internal.h')
if ! clang-format --dry-run --Werror "${sources[@]}" 2>/tmp/lint-format.$$; then
  sed -n '1,40p' /tmp/lint-format.$$ >&2
  rm -f /tmp/lint-format.$$
  echo "lint: files above are not formatted; run clang-format -i on them" >&2
  exit 1
fi
rm -f /tmp/lint-format.$$

if [[ ! -f "$build/compile_commands.json" ]]; then
  echo "lint: $build/compile_commands.json is missing; configure the build first" >&2
  exit 1
fi
# The build's flags are GCC's: clang takes those it lacks quietly, leaves out
# the sign conversions its -Wconversion adds to GCC's, and gets the steps the
# compile-time key table needs.
run-clang-tidy -p "$build" -quiet -j "$(nproc)" \
  -extra-arg=-Wno-unknown-warning-option -extra-arg=-Wno-ambiguous-reversed-operator \
  -extra-arg=-Wno-sign-conversion \
  -extra-arg=-fconstexpr-steps=16777216 '/(common|tools)/.*\.cpp$' >/tmp/lint-tidy.$$ 2>&1 || {
  grep -E "(warning|error):" /tmp/lint-tidy.$$ | sort -u >&2 || true
  rm -f /tmp/lint-tidy.$$
  echo "lint: clang-tidy found the problems above" >&2
  exit 1
}
rm -f /tmp/lint-tidy.$$
echo "lint: formatted and clang-tidy clean"
