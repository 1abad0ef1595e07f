#pragma once
// Wall-clock milliseconds since the process started.

#include <cstdint>

// Whole milliseconds of a monotonic wall clock elapsed since start-up, minus start, in 32-bit
// two's-complement arithmetic. The start tick is taken during static initialisation, before main.
// With t0 = elapsed_ms(0), a later elapsed_ms(t0) is the exact number of whole ticks between the
// two readings, also across a wrap of the 32-bit counter once taken as unsigned.
std::int32_t elapsed_ms(std::int32_t start);
