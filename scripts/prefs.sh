#!/usr/bin/env bash
# Builds the prefs tool (after installing what the build needs) and runs it
# with the given arguments; without any, it lists the preferences kept in the
# tool's own folder. Usage: scripts/prefs.sh [prefs arguments...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target prefs >/dev/null
if [[ $# -eq 0 ]]; then set -- list; fi
exec "$root/build/tools/prefs/prefs" "$@"
