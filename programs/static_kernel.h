#pragma once
// The baseline: three fixed D x D arrays of static storage and a plain triple loop, with no
// length test, no growth and no indirection.

#include <cstdint>
#include <istream>

#include "read_int.h"

template <std::int32_t D>
struct static_kernel {
  static_assert(D > 0);

  // Zero before main, never released; a run uses only their top-left N x N corner.
  static inline std::int32_t a[D][D];
  static inline std::int32_t b[D][D];
  static inline std::int32_t c[D][D];

  // Dimensions above D would leave the arrays; the frame ends such a run before it reads any
  // element. Every N up to D, zero and negative ones included, runs normally.
  bool accepts(std::int32_t dim) const { return dim <= D; }

  void read_a(std::istream& in, std::int32_t row, std::int32_t col) { read_int(in, a[row][col]); }
  void read_b(std::istream& in, std::int32_t row, std::int32_t col) { read_int(in, b[row][col]); }

  // One full pass C = A x B over the top-left dim x dim corner; products and sums wrap modulo 2^32.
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

  std::uint32_t span_bytes() const { return 3u * D * D * 4u; }

  std::int32_t c_at(std::int32_t row, std::int32_t col) const { return c[row][col]; }
};
