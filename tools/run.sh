#!/usr/bin/env bash
# Sets up, builds the portable and native programs under GCC and Clang and runs the default suite.
# Arguments go to the suite runner (see: python3 tools/suite.py --help).
# Each build's output goes to build/logs/run-build-PRESET.log; standard error gets one line per
# build (and the log's tail when it fails), so that standard output holds the suite's alone.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
mkdir -p build/logs
for preset in portable portable-clang native native-clang; do
  log=build/logs/run-build-$preset.log
  start=$(date +%s)
  if bash tools/build.sh --target suite "$preset" >"$log" 2>&1; then
    echo "== build $preset: ok, $(($(date +%s) - start)) s (log $log)" >&2
  else
    echo "== build $preset: FAILED, the end of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
done
exec python3 tools/suite.py "$@"
