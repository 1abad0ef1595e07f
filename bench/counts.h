#pragma once
// How much work a run does and what one multiply-add costs, all in 32-bit wrap-around arithmetic.

#include <cstdint>

// Multiply-adds a run aims at: 10^8. A test build of instrumented programs (the sanitizers) may
// set less with BENCH_WORK, so that its runs are quick; every other build does 10^8.
extern const std::int32_t run_work;

// Multiplication passes for dimension dim: about work multiply-adds in all, at least one pass.
std::int32_t pass_count(std::int32_t dim, std::int32_t work = run_work);

// Multiply-adds of passes passes: dim^3 * passes modulo 2^32.
std::uint32_t op_count(std::int32_t dim, std::int32_t passes);

// Bytes of three dim x dim matrices of 4-byte integers, modulo 2^32.
std::uint32_t matrix_bytes(std::int32_t dim);

// Nanoseconds per multiply-add for ops done in ms milliseconds, rounded half up; 0 below 1000 ops.
std::uint32_t ns_per_op(std::uint32_t ops, std::uint32_t ms);
