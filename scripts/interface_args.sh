# Sourced by the interface checks (check_symbols.sh, check_abi.sh): reads
# their arguments "[--update] [BUILD_DIR]" into `update` and `build`, and sets
# `lib` to the built library, failing when it is not built. $1 of the sourcing
# script is its own name, for messages.
name=$1
shift
update=0
if [[ "${1:-}" == "--update" ]]; then update=1; shift; fi
build=${1:-build}
lib="$build/libCommonPreferences.so"
[[ -f "$lib" ]] || { echo "$name: no $lib; build first" >&2; exit 1; }
