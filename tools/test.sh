#!/usr/bin/env bash
# Sets up, builds every preset and runs every test: the unit and end-to-end tests of each
# build, the library under valgrind (portable), and the check that all builds agree.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
presets=(portable native sanitize x64 host64)
for preset in "${presets[@]}"; do
  echo "== $preset"
  bash tools/build.sh "$preset"
  ctest --preset "$preset" -j "$jobs"
done
echo "== all builds agree"
python3 tests/programs/agree.py build/portable/bin build/native/bin build/sanitize/bin build/x64/bin
