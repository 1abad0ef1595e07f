#pragma once
// The timed part of a run: the multiplication passes and nothing else.

#include <cstdint>

// Calls kernel.multiply(dim) passes times. After each pass the optimiser must assume that all
// memory, the kernel's included, was read and changed: every pass stores its whole result and
// the next one recomputes it from memory, so inlined passes cannot be merged, hoisted or dropped
// (with dim 1 a pass is a single multiply-add, an easy loop to collapse otherwise).
template <class Kernel>
void run_passes(Kernel& kernel, std::int32_t dim, std::int32_t passes) {
  for (std::int32_t i = 0; i < passes; ++i) {
    kernel.multiply(dim);
    __asm__ __volatile__("" : : "r"(&kernel) : "memory");
  }
}
