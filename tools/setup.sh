#!/usr/bin/env bash
# Checks for what the build, the tests and the suite need; installs what is missing
# from Debian's packages when run as root, otherwise names the packages and stops.
set -euo pipefail

# package: what proves it is present
declare -A probe=(
  [g++-multilib]=/usr/lib/gcc/x86_64-linux-gnu/12/32/libgcc.a
  [cmake]=/usr/bin/cmake
  [make]=/usr/bin/make
  [libgtest-dev]=/usr/lib/x86_64-linux-gnu/libgtest.a
  [libgtest-dev:i386]=/usr/lib/i386-linux-gnu/libgtest.a
  [libbenchmark-dev]=/usr/include/benchmark/benchmark.h
  # the 32-bit micro-benchmarks (tools/microbench/run.sh)
  [libbenchmark-dev:i386]=/usr/lib/i386-linux-gnu/cmake/benchmark/benchmarkConfig.cmake
  # the library's consumer tests: pkg-config for autovec.pc (dpkg-deb comes with dpkg)
  [pkgconf]=/usr/bin/pkg-config
  [libeigen3-dev]=/usr/include/eigen3/Eigen/Core
  [gnuplot-nox]=/usr/bin/gnuplot
  [valgrind]=/usr/bin/valgrind
  [python3]=python3
  # the read_int fuzz target: clang with its 32-bit libFuzzer and sanitizer runtimes
  [clang]=/usr/bin/clang++
  [libclang-rt-dev]='/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-i386.a'
  # the Clang builds (*-clang presets); their 32-bit programs link GCC's 32-bit runtime, from
  # g++-multilib
  [clang-19]=/usr/bin/clang++-19
  [clang-format]=/usr/bin/clang-format
  [black]=/usr/bin/black
  # a co-tenant load that can be repeated, for measuring the suite on a shared machine
  [stress-ng]=/usr/bin/stress-ng
  # the Python lint of the runner and the tests in CI
  [pyflakes3]=/usr/bin/pyflakes3
  # report.html's browser test, and fonts for its screenshots
  [chromium]=/usr/bin/chromium
  [fonts-dejavu-core]=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
  # Google Benchmark's compare.py, for benchmark.json, with the scipy it needs (Debian's python3)
  [libbenchmark-tools]=/usr/share/benchmark/compare.py
  [python3-scipy]=/usr/lib/python3/dist-packages/scipy/__init__.py
)

present() {
  case "$1" in
    /*) compgen -G "$1" >/dev/null || [ -e "$1" ] ;;
    *) command -v "$1" >/dev/null ;;
  esac
}

missing=()
for pkg in "${!probe[@]}"; do
  # the multilib probe follows the installed compiler's version
  path=${probe[$pkg]}
  if [ "$pkg" = g++-multilib ]; then
    ver=$(g++ -dumpversion 2>/dev/null || echo 12)
    path=/usr/lib/gcc/x86_64-linux-gnu/${ver%%.*}/32/libgcc.a
  fi
  present "$path" || missing+=("$pkg")
done
# valgrind runs 32-bit programs only with the 32-bit C library's debug symbols
dpkg-query -W -f='${Status}' libc6-dbg:i386 2>/dev/null | grep -q 'ok installed' ||
  missing+=(libc6-dbg:i386)

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages: ${missing[*]}" >&2
  echo "setup: install them with: sudo apt-get install ${missing[*]}" >&2
  case " ${missing[*]} " in
    *:i386*) echo "setup: (the :i386 one needs: sudo dpkg --add-architecture i386 && sudo apt-get update)" >&2 ;;
  esac
  exit 1
fi

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
case " ${missing[*]} " in
  *:i386*) dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386 ;;
esac
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
