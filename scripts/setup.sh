#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need,
# only those that are missing. Usage: scripts/setup.sh [--bench] [--fuzz] [--lint] [--sync]
set -euo pipefail

packages=(build-essential cmake ninja-build pkg-config rapidjson-dev libplist-dev lld
          libgtest-dev libgmock-dev python3 man-db groff-base doxygen abigail-tools)
for option in "$@"; do
  case "$option" in
    --bench) packages+=(libbenchmark-dev qtbase5-dev nlohmann-json3-dev python3-matplotlib
                        valgrind) ;;
    # clang with libFuzzer and the sanitizer runtimes; llvm for the symbolizer.
    --fuzz) packages+=(clang libclang-rt-14-dev libfuzzer-14-dev llvm) ;;
    # The format check and clang-tidy (scripts/lint.sh).
    --lint) packages+=(clang-format clang-tidy) ;;
    # The sync engine of scripts/sync-test.sh and the tools that drive its REST API.
    --sync) packages+=(syncthing curl jq) ;;
    *) echo "setup: unknown option $option" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO=sudo
  else
    echo "setup: these Debian packages are needed; install them as root:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
  fi
else
  SUDO=
fi
echo "setup: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
