#pragma once
// Reads go straight through the data pointers with no length test; only the store into C goes
// through the index operator, two tests per result element.

#include <cstdint>

#include "matrix_kernel.h"

struct rawread_kernel : matrix_kernel {
  // Needs dim == N after read_a and read_b ran for every row and column below N: every row below
  // N then holds at least N elements, so no read leaves the storage.
  void multiply(std::int32_t dim) {
    for (std::int32_t j = 0; j < dim; ++j) {
      for (std::int32_t k = 0; k < dim; ++k) {
        std::uint32_t sum = 0;  // wraps modulo 2^32
        for (std::int32_t l = 0; l < dim; ++l) {
          sum += static_cast<std::uint32_t>(a.data[j].data[l]) *
                 static_cast<std::uint32_t>(b.data[l].data[k]);
        }
        c[j][k] = static_cast<int>(sum);
      }
    }
  }
};
