#pragma once
// The second matrix is kept transposed (Bt[col][row]), so each result element is the dot product
// of two raw rows: one outer test on each matrix per element, none inside the product.

#include <cstdint>
#include <istream>

#include "matrix_kernel.h"

// Where the product loop is scalar or SSE2, dotrow is out of line, one direct call per result
// element, so that the loop has the registers to itself. Inlined into the pass, it shared
// 32-bit x86's seven with the pass's j, k and row pointers, and the -O2 build's loop reloaded a
// row pointer and n from the stack and ran slower. An AVX2 loop does eight multiply-adds a step
// and needs no spill: there the call and its set-up per element cost more than the registers
// save, and dotrow is inline.
// (measured: docs/results/2026-12-22-dot-inline.md)
#if defined(__AVX2__)
#define DOTROW_LINKAGE inline
#else
#define DOTROW_LINKAGE [[gnu::noinline]] inline
#endif

// Sum of a[t] * b[t] for t in [0, n), wrapping modulo 2^32; 0 when n <= 0. Tests nothing.
DOTROW_LINKAGE std::int32_t dotrow(const int* a, const int* b, std::int32_t n) {
  std::uint32_t sum = 0;
  for (std::int32_t t = 0; t < n; ++t) {
    sum += static_cast<std::uint32_t>(a[t]) * static_cast<std::uint32_t>(b[t]);
  }
  return static_cast<std::int32_t>(sum);
}

struct dot_kernel : matrix_kernel {
  // b holds Bt: the file's element (row, col) of the second matrix is stored at b[col][row].
  void read_b(std::istream& in, std::int32_t row, std::int32_t col) { read_int(in, b[col][row]); }

  // Needs dim == N after the reading, as rawread_kernel does: the rows read raw hold N elements.
  void multiply(std::int32_t dim) {
    for (std::int32_t j = 0; j < dim; ++j) {
      for (std::int32_t k = 0; k < dim; ++k) {
        const int* bt_row = b[k].data;  // Bt's outer test first, then A's
        const int* a_row = a[j].data;
        const std::int32_t v = dotrow(a_row, bt_row, dim);
        c[j][k] = v;
      }
    }
  }
};
