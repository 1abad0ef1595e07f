#pragma once
// One std::vector<int> of N·N per matrix, element (i, j) at i·N + j, sized when N is read.
// Transposed keeps the second matrix as Bt (the file's (row, col) at col·N + row), so that the
// pass is a dot product of two rows with unit stride.

#include <cstdint>
#include <istream>
#include <vector>

#include "peer_storage.h"
#include "read_int.h"

template <bool Transposed>
struct flat_kernel {
  std::vector<int> a, b, c;
  std::size_t n = 0;

  bool accepts(std::int32_t dim) {
    return sized_for(dim, [this](std::size_t d) {
      if (d > a.max_size() / d) throw std::length_error("flat_kernel");
      for (std::vector<int>* m : {&a, &b, &c}) m->assign(d * d, 0);
      n = d;
    });
  }

  void read_a(std::istream& in, std::int32_t row, std::int32_t col) {
    read_int(in, a[static_cast<std::size_t>(row) * n + static_cast<std::size_t>(col)]);
  }
  void read_b(std::istream& in, std::int32_t row, std::int32_t col) {
    const auto r = static_cast<std::size_t>(row), k = static_cast<std::size_t>(col);
    read_int(in, Transposed ? b[k * n + r] : b[r * n + k]);
  }

  void multiply(std::int32_t dim) {
    const auto d = static_cast<std::size_t>(dim < 0 ? 0 : dim);
    for (std::size_t j = 0; j < d; ++j) {
      for (std::size_t k = 0; k < d; ++k) {
        std::uint32_t sum = 0;  // wraps modulo 2^32
        for (std::size_t l = 0; l < d; ++l) {
          const int y = Transposed ? b[k * d + l] : b[l * d + k];
          sum += static_cast<std::uint32_t>(a[j * d + l]) * static_cast<std::uint32_t>(y);
        }
        c[j * d + k] = static_cast<int>(sum);
      }
    }
  }

  std::uint32_t span_bytes() const { return element_bytes(a.size() + b.size() + c.size()); }

  std::int32_t c_at(std::int32_t row, std::int32_t col) const {
    return c[static_cast<std::size_t>(row) * n + static_cast<std::size_t>(col)];
  }
};
