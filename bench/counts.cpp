/*
 * Sets how many passes a run makes and what each operation costs: pass_count feeds op_count, whose
 * total divides the time in ns_per_op.
 */
#include "counts.h"

#ifndef BENCH_WORK
#define BENCH_WORK 100000000
#endif
static_assert(BENCH_WORK > 0, "BENCH_WORK: the multiply-adds of a run, a positive int32");

const std::int32_t run_work = BENCH_WORK;

std::int32_t pass_count(std::int32_t dim, std::int32_t work) {
  // Three truncating divisions: dim^3 is never formed, so nothing can overflow here.
  const std::int32_t passes = dim > 0 ? work / dim / dim / dim : 0;
  // With work 10^8, a dim of 465 or more divides down to 0.
  return passes == 0 ? 1 : passes;
}

std::uint32_t op_count(std::int32_t dim, std::int32_t passes) {
  const auto d = static_cast<std::uint32_t>(dim);
  return d * d * d * static_cast<std::uint32_t>(passes);
}

std::uint32_t matrix_bytes(std::int32_t dim) {
  const auto d = static_cast<std::uint32_t>(dim);
  return d * d * 12u;
}

std::uint32_t ns_per_op(std::uint32_t ops, std::uint32_t ms) {
  const std::uint32_t kops = ops / 1000u;
  if (kops == 0) return 0;
  // Half the divisor rounds: 10^8 ops in 250 ms give 300000 / 100000 = 3.
  return (ms * 1000u + kops / 2u) / kops;
}
