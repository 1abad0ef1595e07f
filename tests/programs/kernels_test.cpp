// The array-based kernels driven directly: the shapes the reading and the first pass give the
// matrices, the product they compute, and passes after the first.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "dot_kernel.h"
#include "indexed_kernel.h"
#include "rawread_kernel.h"
#include "run_passes.h"

namespace {

// The matrix file of an n×n problem whose elements are small, distinct and of both signs.
std::string matrix_text(std::int32_t n) {
  std::ostringstream out;
  out << n << '\n';
  for (std::int32_t m = 0; m < 2; ++m)
    for (std::int32_t r = 0; r < n; ++r)
      for (std::int32_t col = 0; col < n; ++col) out << (r * 7 + col * 3 + m) % 19 - 9 << ' ';
  return out.str();
}

// Reads a matrix file into a kernel in the frame's order; returns N.
template <class Kernel>
std::int32_t load(Kernel& kernel, const std::string& text) {
  std::istringstream in(text);
  std::int32_t n = 0;
  read_int(in, n);
  for (std::int32_t r = 0; r < n; ++r)
    for (std::int32_t col = 0; col < n; ++col) kernel.read_a(in, r, col);
  for (std::int32_t r = 0; r < n; ++r)
    for (std::int32_t col = 0; col < n; ++col) kernel.read_b(in, r, col);
  return n;
}

// The product of the two matrices of a file, computed apart from the kernels: row by row, each
// row of C the sum of A(j, l) times row l of B, which walks B by rows. The three kernels share
// the files, so each product is computed once.
const std::vector<std::int32_t>& reference(const std::string& text) {
  static std::map<std::string, std::vector<std::int32_t>> known;
  auto [at, added] = known.try_emplace(text);
  if (!added) return at->second;
  std::istringstream in(text);
  std::int64_t n = 0;
  in >> n;
  std::vector<std::int64_t> a(n * n), b(n * n);
  for (auto& v : a) in >> v;
  for (auto& v : b) in >> v;
  std::vector<std::uint32_t> row(n);  // sums modulo 2^32, as the 32-bit result keeps them
  std::vector<std::int32_t>& c = at->second;
  c.resize(n * n);
  for (std::int64_t j = 0; j < n; ++j) {
    std::fill(row.begin(), row.end(), 0);
    for (std::int64_t l = 0; l < n; ++l)
      for (std::int64_t k = 0; k < n; ++k)
        row[k] += static_cast<std::uint32_t>(a[j * n + l] * b[l * n + k]);
    for (std::int64_t k = 0; k < n; ++k) c[j * n + k] = static_cast<std::int32_t>(row[k]);
  }
  return c;
}

// Outer length and row length the index operator reaches for an n×n matrix.
struct shape {
  std::int32_t n;
  std::uint32_t outer_len, outer_bytes, row_len, row_bytes;
};

// The outer lengths in the table follow from 8-byte row objects (32-bit code); the row lengths
// hold for any build.
constexpr bool rows_are_8_bytes = sizeof(autovec<int>) == 8;

// Checks m has the shape: rows below n of row_len, the rest empty rows without a block.
void expect_shape(const matrix& m, const shape& s) {
  if (rows_are_8_bytes) {
    ASSERT_EQ(m.len, s.outer_len);
    EXPECT_EQ((m.len + 1) * sizeof(autovec<int>), s.outer_bytes);
  } else {
    ASSERT_GE(m.len, static_cast<std::uint32_t>(s.n));
  }
  EXPECT_EQ((m.data[0].len + 1) * sizeof(int), s.row_bytes);
  for (std::uint32_t r = 0; r < m.len; ++r) {
    if (r < static_cast<std::uint32_t>(s.n)) {
      ASSERT_EQ(m.data[r].len, s.row_len) << "row " << r;
    } else {
      ASSERT_EQ(m.data[r].len, 0u) << "row " << r;
      ASSERT_EQ(m.data[r].data, autovec<int>::stub()) << "row " << r;
    }
  }
}

const shape shapes[] = {
    {1, 12, 104, 25, 104},      {13, 26, 216, 25, 104},      {26, 26, 216, 53, 216},
    {100, 124, 1000, 165, 664}, {500, 754, 6040, 501, 2008}, {512, 754, 6040, 753, 3016},
};

template <class Kernel>
class KernelTest : public ::testing::Test {};

using Kernels = ::testing::Types<indexed_kernel, rawread_kernel, dot_kernel>;
TYPED_TEST_SUITE(KernelTest, Kernels);

TYPED_TEST(KernelTest, ReadingAndFirstPassGiveTheSeriesShapes) {
  for (const shape& s : shapes) {
    SCOPED_TRACE("N = " + std::to_string(s.n));
    TypeParam kernel;
    const std::string text = matrix_text(s.n);
    ASSERT_EQ(load(kernel, text), s.n);
    expect_shape(kernel.a, s);
    expect_shape(kernel.b, s);
    EXPECT_EQ(kernel.c.len, 0u);
    EXPECT_EQ(kernel.c.data, matrix::stub());

    kernel.multiply(s.n);
    expect_shape(kernel.c, s);
    const std::vector<std::int32_t>& want = reference(text);
    for (std::int32_t j = 0; j < s.n; ++j)
      for (std::int32_t k = 0; k < s.n; ++k)
        ASSERT_EQ(kernel.c_at(j, k), want[j * s.n + k]) << "C(" << j << ", " << k << ")";
  }
}

TYPED_TEST(KernelTest, SecondMatrixIsKeptByRowsOrTransposed) {
  TypeParam kernel;
  load(kernel, "2  1 2 3 4  5 6 7 8");
  const bool transposed = std::is_same_v<TypeParam, dot_kernel>;
  EXPECT_EQ(kernel.b.data[0].data[1], transposed ? 7 : 6);
  kernel.multiply(2);
  EXPECT_EQ(kernel.c_at(0, 0), 19);
  EXPECT_EQ(kernel.c_at(0, 1), 22);
  EXPECT_EQ(kernel.c_at(1, 0), 43);
  EXPECT_EQ(kernel.c_at(1, 1), 50);
}

int hook_calls = 0;
void count_hook() { ++hook_calls; }

TYPED_TEST(KernelTest, LaterPassesLeaveCAsItIsAndExtendNothing) {
  TypeParam kernel;
  const std::string text = matrix_text(30);
  load(kernel, text);
  kernel.multiply(30);
  std::vector<const int*> rows;
  for (std::uint32_t r = 0; r < kernel.c.len; ++r) rows.push_back(kernel.c.data[r].data);
  const autovec<int>* outer = kernel.c.data;

  hook_calls = 0;
  grow_hook = count_hook;
  kernel.multiply(30);
  kernel.multiply(30);
  grow_hook = nullptr;

  EXPECT_EQ(hook_calls, 0);
  EXPECT_EQ(kernel.c.data, outer);
  for (std::uint32_t r = 0; r < kernel.c.len; ++r) EXPECT_EQ(kernel.c.data[r].data, rows[r]);
  EXPECT_EQ(reference(text)[31], kernel.c_at(1, 1));
}

// The passes written out plainly, with the accesses in the order each kernel must make them. The
// frame calls the kernels' own passes through the out-of-line run_pass; these are what they must
// match in every growth and every value.
void plain_pass(indexed_kernel& m, std::int32_t dim) {
  for (std::int32_t j = 0; j < dim; ++j)
    for (std::int32_t k = 0; k < dim; ++k) {
      std::uint32_t sum = 0;
      for (std::int32_t l = 0; l < dim; ++l) {
        const int x = m.a[j][l];
        const int y = m.b[l][k];
        sum += static_cast<std::uint32_t>(x) * static_cast<std::uint32_t>(y);
      }
      m.c[j][k] = static_cast<int>(sum);
    }
}
void plain_pass(rawread_kernel& m, std::int32_t dim) {
  for (std::int32_t j = 0; j < dim; ++j)
    for (std::int32_t k = 0; k < dim; ++k) {
      std::uint32_t sum = 0;
      for (std::int32_t l = 0; l < dim; ++l)
        sum += static_cast<std::uint32_t>(m.a.data[j].data[l]) *
               static_cast<std::uint32_t>(m.b.data[l].data[k]);
      m.c[j][k] = static_cast<int>(sum);
    }
}
void plain_pass(dot_kernel& m, std::int32_t dim) {
  for (std::int32_t j = 0; j < dim; ++j)
    for (std::int32_t k = 0; k < dim; ++k) {
      const int* bt_row = m.b[k].data;
      const int* a_row = m.a[j].data;
      m.c[j][k] = dotrow(a_row, bt_row, dim);
    }
}

// Every length of the three matrices: outer, then each row.
std::vector<std::uint32_t> lengths(const matrix_kernel& m) {
  std::vector<std::uint32_t> out;
  for (const matrix* x : {&m.a, &m.b, &m.c}) {
    out.push_back(x->len);
    for (std::uint32_t r = 0; r < x->len; ++r) out.push_back(x->data[r].len);
  }
  return out;
}

// At each growth, the outer lengths and the row count of A, B and C just before it.
using growth_log = std::vector<std::array<std::uint32_t, 6>>;
std::function<void()> on_grow;
void grow_logger() { on_grow(); }

template <class Kernel, class Pass>
growth_log first_pass(Kernel& m, std::int32_t dim, Pass pass) {
  growth_log log;
  on_grow = [&] {
    std::array<std::uint32_t, 6> at{m.a.len, m.b.len, m.c.len, 0, 0, 0};
    const matrix* all[] = {&m.a, &m.b, &m.c};
    for (int x = 0; x < 3; ++x)
      for (std::uint32_t r = 0; r < all[x]->len; ++r) at[3 + x] += all[x]->data[r].len;
    log.push_back(at);
  };
  grow_hook = grow_logger;
  pass(m, dim);
  grow_hook = nullptr;
  return log;
}

TYPED_TEST(KernelTest, OutOfLinePassGrowsAndComputesAsThePlainOne) {
  // (N read, dim of the pass). Only the fully checked kernel may run a pass larger than its
  // input: it then grows A and B inside the pass as well.
  std::vector<std::pair<std::int32_t, std::int32_t>> cases = {{1, 1}, {13, 13}, {30, 30}};
  if (std::is_same_v<TypeParam, indexed_kernel>) {
    cases.insert(cases.end(), {{0, 5}, {3, 30}, {26, 27}});
  }
  for (const auto& [n, dim] : cases) {
    SCOPED_TRACE("N = " + std::to_string(n) + ", dim = " + std::to_string(dim));
    const std::string text = matrix_text(n);
    TypeParam plain, framed;
    load(plain, text);
    load(framed, text);
    const growth_log want =
        first_pass(plain, dim, [](TypeParam& m, std::int32_t d) { plain_pass(m, d); });
    const growth_log got =
        first_pass(framed, dim, [](TypeParam& m, std::int32_t d) { run_pass(m, d); });
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(got, want);
    EXPECT_EQ(lengths(framed), lengths(plain));
    for (std::int32_t j = 0; j < dim; ++j)
      for (std::int32_t k = 0; k < dim; ++k)
        ASSERT_EQ(framed.c_at(j, k), plain.c_at(j, k)) << "C(" << j << ", " << k << ")";
  }
}

TYPED_TEST(KernelTest, ShortInputLeavesZerosThatTakePartInTheProduct) {
  TypeParam kernel;
  // A is [1 2; 3 4]; of B only 5 6 was read, the rest stays 0.
  load(kernel, "2  1 2 3 4  5 6");
  kernel.multiply(2);
  EXPECT_EQ(kernel.c_at(0, 0), 5);
  EXPECT_EQ(kernel.c_at(0, 1), 6);
  EXPECT_EQ(kernel.c_at(1, 0), 15);
  EXPECT_EQ(kernel.c_at(1, 1), 18);
}

TYPED_TEST(KernelTest, ProductsWrapModulo2To32) {
  TypeParam kernel;
  load(kernel, "1 65536 65536");
  kernel.multiply(1);
  EXPECT_EQ(kernel.c_at(0, 0), 0);
}

TYPED_TEST(KernelTest, NoDimensionReadsNothingAndObtainsNoBlock) {
  for (const char* text : {"0", "-5", ""}) {
    SCOPED_TRACE(text);
    TypeParam kernel;
    load(kernel, text);
    kernel.multiply(0);
    kernel.multiply(-5);
    for (const matrix* m : {&kernel.a, &kernel.b, &kernel.c}) {
      EXPECT_EQ(m->len, 0u);
      EXPECT_EQ(m->data, matrix::stub());
    }
  }
}

TEST(Dotrow, SumsWrappedProductsAndIgnoresNonPositiveCounts) {
  const int a[] = {65536, 3, -2};
  const int b[] = {65536, 4, 5};
  EXPECT_EQ(dotrow(a, b, 3), 2);
  EXPECT_EQ(dotrow(a + 1, b + 1, 2), 2);
  EXPECT_EQ(dotrow(a, b, 0), 0);
  EXPECT_EQ(dotrow(a, b, -1), 0);
}

}  // namespace
