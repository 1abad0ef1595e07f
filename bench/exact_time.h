#pragma once
// The exact elapsed time of the timed passes, for a caller that asks for it: the report line
// gives whole milliseconds, which on a fast machine step by several percent of a run.
//
// The channel is opt-in: with the environment variable BENCH_NS_FD naming an open file
// descriptor (decimal digits only), the program writes the nanoseconds as one decimal integer
// and a line feed to it. Without the variable nothing is written and nothing else changes; a
// value that is not a descriptor number, or a write that fails, is ignored, so the exit code
// and every other output stay as they would be without the channel.

#include <cstdint>

inline constexpr const char* exact_time_variable = "BENCH_NS_FD";

// Writes ns to the descriptor that BENCH_NS_FD names, if any. Called after the timed passes.
void offer_elapsed_ns(std::int64_t ns);

// The descriptor that text names: decimal digits of a value from 0 to 2^31 - 1; else -1.
int channel_descriptor(const char* text);
