#!/usr/bin/env bash
# Formats the project's sources in place: C++ with clang-format (.clang-format), Python with
# black (pyproject.toml). With --check it changes nothing, names every file that is not
# formatted, and exits 1 if there is one.
# Usage: tools/format.sh [--check] [FILE...]    (default: every C++ and Python file in git)
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [ "${1:-}" = --check ]; then check=1; shift; fi
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.py')
fi
cxx=() py=()
for f in "${files[@]}"; do
  case "$f" in
    *.cpp | *.h) cxx+=("$f") ;;
    *.py) py+=("$f") ;;
    *) echo "format: not a C++ or Python file: $f" >&2; exit 2 ;;
  esac
done

if [ $check -eq 0 ]; then
  [ ${#cxx[@]} -eq 0 ] || clang-format -i "${cxx[@]}"
  [ ${#py[@]} -eq 0 ] || black -q "${py[@]}"
  exit 0
fi

status=0
for f in "${cxx[@]}"; do
  clang-format "$f" | cmp -s - "$f" || { echo "format: not formatted: $f"; status=1; }
done
if [ ${#py[@]} -gt 0 ]; then
  # black names each file it would change on standard error, then sums up
  black --check "${py[@]}" 2>&1 | sed -n 's/^would reformat /format: not formatted: /p' ||
    status=1
fi
exit $status
