#!/usr/bin/env bash
# Sets up, builds every preset and runs every test: the unit and end-to-end tests of each
# build, the library under valgrind (portable), and the check that all builds agree. The steps
# overlap wherever they can (tools/test.mk); logs go to build/logs/.
# Usage: tools/test.sh [--werror]    --werror: warnings in the project's own code fail the build
set -euo pipefail
cd "$(dirname "$0")/.."
werror=OFF
case "${1:-}" in
  --werror) werror=ON ;;
  "") ;;
  *) echo "usage: tools/test.sh [--werror]" >&2; exit 2 ;;
esac
bash tools/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
exec make --no-print-directory -f tools/test.mk -j "$jobs" -k JOBS="$jobs" WERROR="$werror"
