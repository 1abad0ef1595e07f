#!/usr/bin/env bash
# Configures and builds the given presets (default: portable native), optionally one target.
# Usage: tools/build.sh [--target T] [preset...]
set -euo pipefail
cd "$(dirname "$0")/.."
target=()
if [ "${1:-}" = --target ]; then target=(--target "$2"); shift 2; fi
[ $# -gt 0 ] || set -- portable native
jobs=$(nproc 2>/dev/null || echo 2)
for preset in "$@"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" "${target[@]}"
done
