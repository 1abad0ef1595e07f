#!/usr/bin/env bash
# Sets up, builds the portable and native programs under GCC and Clang and runs the default suite.
# Arguments go to the suite runner (see: python3 tools/suite.py --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh --target suite portable portable-clang native native-clang
exec python3 tools/suite.py "$@"
