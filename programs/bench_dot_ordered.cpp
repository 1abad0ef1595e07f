// bench_dot with the rows of the transposed B placed in order: before B's first element is read,
// each of its rows is grown to its full length, row 0 first, by the index operator. Every block
// ends as large as bench_dot's (a row's storage depends on its last index alone); only where the
// heap puts B's rows differs, which is what this program measures. A is read and placed as in
// bench_dot, and a reading that ends before B (a read error) obtains no storage for B at all.
// The passes and the result are bench_dot's.

#include <cstdint>
#include <istream>

#include "dot_kernel.h"
#include "run_bench.h"

struct ordered_dot_kernel : dot_kernel {
  std::int32_t dim = 0;

  // Called once the dimension is read, before the elements; refuses none.
  bool accepts(std::int32_t n) {
    dim = n;
    return true;
  }

  void read_b(std::istream& in, std::int32_t row, std::int32_t col) {
    if (row == 0 && col == 0) {
      for (std::int32_t k = 0; k < dim; ++k)
        static_cast<void>(b[static_cast<std::uint32_t>(k)][static_cast<std::uint32_t>(dim - 1)]);
    }
    dot_kernel::read_b(in, row, col);
  }
};

int main(int argc, char** argv) {
  ordered_dot_kernel kernel;
  return run_bench(argc, argv, kernel);
}
