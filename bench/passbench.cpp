// passbench: the frame's timed loop neither merges nor drops repeated passes.
//
//   passbench               times 1, 2, 4 and 8 times a base pass count for dimensions 1, 2, 8
//   passbench DIM PASSES    runs PASSES passes of dimension DIM (1 to 8) once, between the
//                           frame's pass marks, for an instruction counter
//
// The kernel is a plain triple loop over small static arrays, the easiest kind for an
// optimiser to collapse: a pass of dimension 1 is one multiply-add into the same element. Were
// repeated passes merged or dropped, the times would not double with the count, and under
// callgrind the part between the marks would not grow by the same number of instructions for
// every further pass (tests/bench/passes_linear.py checks that exactly).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "pass_marks.h"
#include "run_passes.h"

namespace {

constexpr std::int32_t max_dim = 8;

struct small_kernel {
  std::int32_t a[max_dim][max_dim];
  std::int32_t b[max_dim][max_dim];
  std::int32_t c[max_dim][max_dim];

  void multiply(std::int32_t dim) {
    for (std::int32_t j = 0; j < dim; ++j) {
      for (std::int32_t k = 0; k < dim; ++k) {
        std::uint32_t sum = 0;
        for (std::int32_t l = 0; l < dim; ++l)
          sum += static_cast<std::uint32_t>(a[j][l]) * static_cast<std::uint32_t>(b[l][k]);
        c[j][k] = static_cast<std::int32_t>(sum);
      }
    }
  }
};

small_kernel kernel;

void fill() {
  for (std::int32_t i = 0; i < max_dim; ++i)
    for (std::int32_t j = 0; j < max_dim; ++j) kernel.a[i][j] = kernel.b[i][j] = i + j + 1;
}

int run_marked(const char* dim_text, const char* passes_text) {
  char* end = nullptr;
  const long dim = std::strtol(dim_text, &end, 10);
  if (*end != '\0' || dim < 1 || dim > max_dim) return 2;
  const long passes = std::strtol(passes_text, &end, 10);
  if (*end != '\0' || passes < 1 || passes > INT32_MAX) return 2;
  pass_marks_begin();
  run_passes(kernel, static_cast<std::int32_t>(dim), static_cast<std::int32_t>(passes));
  pass_marks_end();
  return 0;
}

void run_timed() {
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
      const std::chrono::duration<double, std::milli> took =
          std::chrono::steady_clock::now() - start;
      if (factor == 1) first = took.count();
      std::printf("%4d %10d %8.1f %8.2f\n", run.dim, passes, took.count(), took.count() / first);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  fill();
  if (argc == 3) {
    const int code = run_marked(argv[1], argv[2]);
    if (code != 0) std::fprintf(stderr, "usage: passbench [DIM(1-%d) PASSES]\n", max_dim);
    return code;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: passbench [DIM(1-%d) PASSES]\n", max_dim);
    return 2;
  }
  run_timed();
  std::printf("C[0][0] = %d\n", kernel.c[0][0]);  // keeps the product observable
  return 0;
}
