#pragma once
// Eigen's dynamic row-major matrices and its matrix product, sized when N is read. The scalar
// is unsigned so that the product's wrap-around modulo 2^32 is defined; C's elements are the
// same bits as the signed result.

#include <cstdint>
#include <istream>

#include <Eigen/Core>

#include "peer_storage.h"
#include "read_int.h"

struct eigen_kernel {
  using mat = Eigen::Matrix<std::uint32_t, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  mat a, b, c;

  bool accepts(std::int32_t dim) {
    return sized_for(dim, [this](std::size_t n) {
      const auto d = static_cast<Eigen::Index>(n);
      for (mat* m : {&a, &b, &c}) m->setZero(d, d);
    });
  }

  void read_a(std::istream& in, std::int32_t row, std::int32_t col) { read(in, a(row, col)); }
  void read_b(std::istream& in, std::int32_t row, std::int32_t col) { read(in, b(row, col)); }

  // dim is N (or <= 0, when the matrices are empty): the product covers the whole matrices.
  void multiply(std::int32_t dim) {
    if (dim > 0) c.noalias() = a * b;
  }

  std::uint32_t span_bytes() const {
    return element_bytes(static_cast<std::size_t>(a.size() + b.size() + c.size()));
  }

  std::int32_t c_at(std::int32_t row, std::int32_t col) const {
    return static_cast<std::int32_t>(c(row, col));
  }

 private:
  // An element keeps its zero when the extraction fails, as read_int leaves its target.
  static void read(std::istream& in, std::uint32_t& element) {
    std::int32_t v = static_cast<std::int32_t>(element);
    read_int(in, v);
    element = static_cast<std::uint32_t>(v);
  }
};
