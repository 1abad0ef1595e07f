#pragma once
// Every read and every store of the pass goes through the auto-extending index operator:
// four length tests per multiply-add, two per result element.

#include <cstdint>

#include "matrix_kernel.h"

struct indexed_kernel : matrix_kernel {
  void multiply(std::int32_t dim) {
    for (std::int32_t j = 0; j < dim; ++j) {
      for (std::int32_t k = 0; k < dim; ++k) {
        std::uint32_t sum = 0;  // wraps modulo 2^32
        for (std::int32_t l = 0; l < dim; ++l) {
          const int x = a[j][l];
          const int y = b[l][k];
          sum += static_cast<std::uint32_t>(x) * static_cast<std::uint32_t>(y);
        }
        c[j][k] = static_cast<int>(sum);
      }
    }
  }
};
