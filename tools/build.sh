#!/usr/bin/env bash
# Configures and builds the given presets (default: portable native), optionally one target.
# Usage: tools/build.sh [--target T] [preset...]   (--target may come after the presets too)
set -euo pipefail
cd "$(dirname "$0")/.."
target=() presets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --target)
      [ $# -ge 2 ] || { echo "build.sh: --target needs a target name" >&2; exit 2; }
      target=(--target "$2"); shift 2 ;;
    -*) echo "build.sh: unknown option $1 (usage: tools/build.sh [--target T] [preset...])" >&2
      exit 2 ;;
    *) presets+=("$1"); shift ;;
  esac
done
[ ${#presets[@]} -gt 0 ] || presets=(portable native)
jobs=$(nproc 2>/dev/null || echo 2)
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" "${target[@]}"
done
