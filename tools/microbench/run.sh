#!/usr/bin/env bash
# Builds the library's micro-benchmarks as 32- and 64-bit code (-O2 -DNDEBUG, like the portable
# and x64 presets) and runs them on one CPU: the fill family and the read family each in a process
# of its own (a read loop's figure moves with where earlier benchmarks left the heap), every
# benchmark repeated in random order. Writes DIR/microbench-{32,64}-{fill,read}.json; plot them
# with tools/microbench/plot.py DIR.
# Usage: tools/microbench/run.sh [DIR]   (default build/microbench; CPU=N picks the CPU, default
#        11; REPS=N the repetitions, default 10)
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${1:-build/microbench}
cpu=${CPU:-11}
reps=${REPS:-10}
mkdir -p "$out"
for bits in 32 64; do
  flags=""
  [ "$bits" = 32 ] && flags=-m32
  build=build/microbench$bits
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DAUTOVEC_PROGRAMS=OFF -DAUTOVEC_TESTS=OFF \
    -DAUTOVEC_MICROBENCH=ON >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
  for family in fill read; do
    echo "microbench: $bits-bit $family on CPU $cpu" >&2
    taskset -c "$cpu" "$build/tools/microbench/autovec_microbench" \
      --benchmark_filter="^${family}_" --benchmark_repetitions="$reps" \
      --benchmark_enable_random_interleaving=true \
      --benchmark_out="$out/microbench-$bits-$family.json" --benchmark_out_format=json \
      >/dev/null
  done
done
