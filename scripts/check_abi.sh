#!/usr/bin/env bash
# Checks that libCommonPreferences.so keeps the binary interface described in
# the committed ABI dump scripts/abi.xml: abidw (Debian's abigail-tools)
# describes the built library (its exported functions and variables, with the
# layout of every type they reach; the build needs debug information), and
# abidiff compares the two, leaving out the module-private types
# (scripts/abi.suppr). Any change
# fails, an added function too, as scripts/check_symbols.sh does.
#
# Usage: scripts/check_abi.sh [--update] [BUILD_DIR]   (BUILD_DIR: build)
# After a deliberate change to the interface, run it with --update to rewrite
# the dump from the built library, and commit the dump with the change. A
# change that breaks hosts built against the previous library (a function or
# variable gone, a type's layout or a virtual table changed) needs a new
# soname first: raise CP_ABI_VERSION in CMakeLists.txt. --update refuses to
# write a dump with such a change under the old soname.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/interface_args.sh check_abi "$@"
dump=scripts/abi.xml
command -v abidw >/dev/null || { echo "check_abi: abidw missing; run scripts/setup.sh" >&2; exit 1; }

fresh=$(mktemp)
trap 'rm -f "$fresh"' EXIT
# Without paths, locations and numbered type ids, the dump of an unchanged
# interface is the same byte for byte wherever it is built.
abidw --no-corpus-path --no-comp-dir-path --no-show-locs --type-id-style hash \
  --drop-undefined-syms --out-file "$fresh" "$lib"

soname() { sed -n "1s/.* soname='\([^']*\)'.*/\1/p" "$1"; }

if [[ ! -f "$dump" ]]; then
  if (( update )); then
    cp "$fresh" "$dump" && chmod 644 "$dump"
    echo "check_abi: wrote the interface of $(soname "$fresh") to $dump"
    exit 0
  fi
  echo "check_abi: no $dump; run scripts/check_abi.sh --update $build and commit it" >&2
  exit 1
fi
status=0
report=$(abidiff --no-show-locs --suppressions scripts/abi.suppr "$dump" "$fresh") || status=$?
(( status == 0 )) || printf '%s\n' "$report"
# abidiff's status is a bit set: 1 error, 2 usage, 4 a change, 8 an
# incompatible change.
if (( status & 3 )); then
  echo "check_abi: abidiff failed (status $status)" >&2
  exit 1
fi
same_soname=0
[[ "$(soname "$dump")" == "$(soname "$fresh")" ]] && same_soname=1

if (( update )); then
  if (( (status & 8) && same_soname )); then
    echo "check_abi: the change above breaks hosts built against $(soname "$dump");" >&2
    echo "  raise CP_ABI_VERSION in CMakeLists.txt, rebuild, and run --update again." >&2
    exit 1
  fi
  cp "$fresh" "$dump" && chmod 644 "$dump"
  echo "check_abi: wrote the interface of $(soname "$fresh") to $dump"
  exit 0
fi
if (( status != 0 )); then
  echo "check_abi: the binary interface of $lib differs from $dump (above: what" >&2
  echo "  changed since the dump). Keep it, or after a deliberate change run" >&2
  echo "  scripts/check_abi.sh --update $build and commit the dump; a change that breaks" >&2
  echo "  hosts built against the previous library needs a new soname first" >&2
  echo "  (CP_ABI_VERSION in CMakeLists.txt)." >&2
  if (( (status & 8) && same_soname )); then
    echo "check_abi: this one is incompatible and the soname is still $(soname "$dump")." >&2
  fi
  exit 1
fi
echo "check_abi: the binary interface of $(soname "$fresh") is the one in $dump"
