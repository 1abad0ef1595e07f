/*
 * Multiplies two N x N matrices whose rows are separate heap vectors. accepts must succeed with N
 * before any element is read, since the reads and c_at index unchecked in both variants; multiply
 * can then be repeated, as it recomputes C from A and B.
 */
#pragma once
// std::vector<std::vector<int>> by rows, sized when N is read. The pass reaches every element
// through .at() (checked, throwing; the standard library's counterpart of the index operator's
// tests) or through operator[] (unchecked).

#include <cstdint>
#include <istream>
#include <vector>

#include "peer_storage.h"
#include "read_int.h"

template <bool Checked>
struct vector_kernel {
  using rows = std::vector<std::vector<int>>;
  rows a, b, c;

  bool accepts(std::int32_t dim) {
    return sized_for(dim, [this](std::size_t n) {
      // Replaces all former contents with zeros. If an allocation throws partway, sized_for
      // returns false and the matrices already assigned keep their new size.
      for (rows* m : {&a, &b, &c}) m->assign(n, std::vector<int>(n));
    });
  }

  void read_a(std::istream& in, std::int32_t row, std::int32_t col) { read_int(in, a[row][col]); }
  void read_b(std::istream& in, std::int32_t row, std::int32_t col) { read_int(in, b[row][col]); }

  static int& at(rows& m, std::int32_t row, std::int32_t col) {
    if constexpr (Checked) {
      return m.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(col));
    } else {
      return m[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
    }
  }

  void multiply(std::int32_t dim) {
    for (std::int32_t j = 0; j < dim; ++j) {
      for (std::int32_t k = 0; k < dim; ++k) {
        std::uint32_t sum = 0;  // wraps modulo 2^32
        for (std::int32_t l = 0; l < dim; ++l) {
          const int x = at(a, j, l);
          // l walks down column k, so each step lands in another row's heap block.
          const int y = at(b, l, k);
          sum += static_cast<std::uint32_t>(x) * static_cast<std::uint32_t>(y);
        }
        at(c, j, k) = static_cast<int>(sum);
      }
    }
  }

  // Counts elements only, not the row vectors' own headers: N = 100 gives 30000 elements, 120000
  // bytes.
  std::uint32_t span_bytes() const {
    std::size_t elements = 0;
    for (const rows* m : {&a, &b, &c})
      for (const auto& row : *m) elements += row.size();
    return element_bytes(elements);
  }

  std::int32_t c_at(std::int32_t row, std::int32_t col) const { return c[row][col]; }
};
