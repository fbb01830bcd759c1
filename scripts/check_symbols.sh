#!/usr/bin/env bash
# Checks that libCommonPreferences.so exports the public API and nothing else:
# compares its dynamic symbols (nm -D --defined-only, demangled, sorted) with
# the committed list scripts/exported_symbols.txt.
#
# Usage: scripts/check_symbols.sh [--update] [BUILD_DIR]   (BUILD_DIR: build)
# After a deliberate change to the public API, run it with --update to rewrite
# the list from the built library, and commit the list with the change.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/interface_args.sh check_symbols "$@"
list=scripts/exported_symbols.txt

exported() { nm -DC --defined-only "$lib" | cut -d' ' -f3- | LC_ALL=C sort -u; }

if (( update )); then
  exported >"$list"
  echo "check_symbols: wrote $(wc -l <"$list") symbols to $list"
  exit 0
fi
if ! diff -u --label "$list" --label "$lib" "$list" <(exported); then
  echo "check_symbols: the exported symbols differ from $list (+ exported, not listed;" >&2
  echo "  - listed, not exported). Export only the public API; after a deliberate change" >&2
  echo "  to it run scripts/check_symbols.sh --update $build and commit the list." >&2
  exit 1
fi
echo "check_symbols: $(wc -l <"$list") exported symbols, as listed"
