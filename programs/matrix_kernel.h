#pragma once
// What the three array-based kernels share: the matrices, the reading, the span and the writing.

#include <cstdint>
#include <istream>

#include <autovec/autovec.h>
#include "read_int.h"

// A matrix by rows: the outer index is the row, each row an autovec<int> indexed by column.
using matrix = autovec<autovec<int>>;

// Holds A, B and C, created empty; every element comes into being through the index operator.
// Members are destroyed in reverse order, so C, then B, then A.
struct matrix_kernel {
  matrix a;
  matrix b;  // the second matrix by rows; dot_kernel keeps it transposed
  matrix c;

  void read_a(std::istream& in, std::int32_t row, std::int32_t col) { read_int(in, a[row][col]); }
  void read_b(std::istream& in, std::int32_t row, std::int32_t col) { read_int(in, b[row][col]); }

  // Distance from the lowest start to the highest end of every block obtained so far; 0 before any.
  std::int32_t span_bytes() const {
    const auto low = reinterpret_cast<std::uintptr_t>(block_low);
    const auto high = reinterpret_cast<std::uintptr_t>(block_high);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(high - low));
  }

  std::int32_t c_at(std::int32_t row, std::int32_t col) { return c[row][col]; }
};
