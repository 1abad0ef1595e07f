#pragma once
// The timed part of a run: the multiplication passes and nothing else.

#include <cstdint>

// One pass, out of line on purpose: run_passes calls it directly once per pass, outside the
// pass's loops. Inlined into the large run_bench, the pass shared 32-bit x86's seven usable
// registers with the frame, and bench_indexed's inner loop (-O2), bound by its loads, reloaded
// the kernel pointer, the loop indices and their scaled forms from the stack. Out of line it
// keeps them in registers, with fewer loads and less time. Do not inline it back.
// (measured: docs/results/2026-12-22-out-of-line-pass.md)
template <class Kernel>
[[gnu::noinline]] void run_pass(Kernel& kernel, std::int32_t dim) {
  kernel.multiply(dim);
}

// Calls kernel.multiply(dim) passes times, through run_pass. After each pass the optimiser must
// assume that all memory, the kernel's included, was read and changed: every pass stores its
// whole result and the next one recomputes it from memory, so passes cannot be merged, hoisted or
// dropped (with dim 1 a pass is a single multiply-add, an easy loop to collapse otherwise).
template <class Kernel>
void run_passes(Kernel& kernel, std::int32_t dim, std::int32_t passes) {
  for (std::int32_t i = 0; i < passes; ++i) {
    run_pass(kernel, dim);
    __asm__ __volatile__("" : : "r"(&kernel) : "memory");
  }
}
