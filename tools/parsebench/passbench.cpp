// passbench: the time of the frame's timed loop grows with the number of passes.
//
//   passbench
//
// Runs run_passes on the baseline kernel, inlined exactly as in the programs, for dimensions 1,
// 2 and 8 with 1, 2, 4 and 8 times a base pass count, and prints the milliseconds of each. Were
// the optimiser able to merge or drop repeated passes (a pass of dimension 1 is one multiply-add
// into the same element), the times would not double with the count.

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "run_passes.h"
#include "static_kernel.h"

int main() {
  static_kernel<512> kernel;
  for (std::int32_t i = 0; i < 8; ++i)
    for (std::int32_t j = 0; j < 8; ++j) kernel.a[i][j] = kernel.b[i][j] = i + j + 1;

  struct series {
    std::int32_t dim;
    std::int32_t base;
  };
  const series runs[] = {{1, 10000000}, {2, 2000000}, {8, 100000}};
  std::printf("%4s %10s %8s %8s\n", "dim", "passes", "ms", "ratio");
  for (const auto& run : runs) {
    double first = 0;
    for (std::int32_t factor = 1; factor <= 8; factor *= 2) {
      const std::int32_t passes = run.base * factor;
      const auto start = std::chrono::steady_clock::now();
      run_passes(kernel, run.dim, passes);
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      if (factor == 1) first = took.count();
      std::printf("%4d %10d %8.1f %8.2f\n", run.dim, passes, took.count(), took.count() / first);
    }
  }
  std::printf("C[0][0] = %d\n", kernel.c_at(0, 0));  // keeps the product observable
  return 0;
}
