#pragma once
// Wall-clock time since the process started: whole milliseconds for the report line, and the
// nanoseconds they are floored from.

#include <cstdint>

// Nanoseconds of a monotonic wall clock elapsed since start-up: one reading of the clock. The
// start is taken during static initialisation, before main.
std::int64_t elapsed_ns();

// Whole milliseconds of the reading ns (from elapsed_ns), minus start, in 32-bit two's-complement
// arithmetic: the milliseconds elapsed_ms would have returned at that reading.
std::int32_t ms_of(std::int64_t ns, std::int32_t start);

// Whole milliseconds since start-up, minus start: ms_of(elapsed_ns(), start). With
// t0 = elapsed_ms(0), a later elapsed_ms(t0) is the exact number of whole ticks between the two
// readings, also across a wrap of the 32-bit counter once taken as unsigned.
std::int32_t elapsed_ms(std::int32_t start);
