#pragma once
// The whole run of a benchmark program around one kernel: arguments, matrix file, timed passes,
// report line, result file and exit code.
//
// A kernel owns the matrices A, B and C and supplies, called in this order only:
//   void read_a(std::istream&, std::int32_t row, std::int32_t col);   element of A, by read_int
//   void read_b(std::istream&, std::int32_t row, std::int32_t col);   element of B, by read_int
//   void multiply(std::int32_t dim);                                  one full pass C = A x B
//   std::int32_t or std::uint32_t span_bytes();                       printed after "Size="
//   std::int32_t c_at(std::int32_t row, std::int32_t col);            element of C
// and optionally bool accepts(std::int32_t dim): a dimension it refuses ends the run with
// exit code 1 right after the dimension is read, before any output and before any reading of
// elements, so a fixed-size kernel is never asked for an element outside its storage. A kernel
// that sizes its storage for N does so here, and refuses a dimension whose storage it cannot get.
// The frame is a template over the kernel: no call inside the timed interval is indirect.

#include <concepts>
#include <cstdint>
#include <fstream>
#include <ios>
#include <iostream>
#include <istream>

#include "counts.h"
#include "elapsed_ms.h"
#include "exact_time.h"
#include "pass_marks.h"
#include "read_int.h"
#include "report_line.h"
#include "result_file.h"
#include "run_passes.h"

namespace bench_detail {

template <class Kernel>
concept screens_dimension = requires(Kernel& kernel, std::int32_t dim) {
  { kernel.accepts(dim) } -> std::convertible_to<bool>;
};

// A path that opens but cannot be read (a directory) counts as one that cannot be opened.
inline bool readable(std::istream& in) {
  in.peek();
  return !in.bad();
}

// Calls read(row, col) for the elements of a dim x dim matrix in row order, but none once
// the stream has gone bad: a read error leaves nothing to read, and making the remaining
// elements exist would only grow storage for them (3 GB for a file that claims N = 20000 and
// fails after a few bytes) before the run ends with exit code 1 all the same. A failed
// extraction alone (failbit: a word, the end of the data) does not stop it: every element is
// still made to exist and keeps its zero. The test is one load and one branch per element,
// beside the call of read_int that each element costs anyway.
template <class Read>
void read_matrix(const std::ios& state, std::int32_t dim, Read read) {
  for (std::int32_t row = 0; row < dim; ++row)
    for (std::int32_t col = 0; col < dim; ++col) {
      if (state.bad()) return;
      read(row, col);
    }
}

}  // namespace bench_detail

// Returns the exit code: 0 on a complete run; 1 with fewer than two arguments, a matrix file that
// cannot be opened or read, a read error anywhere in it, a refused dimension, a result file that
// cannot be created, or a failed write of the report line or of the result file. A read error
// ends the reading at once: no element is asked of the kernel after it. Input problems are not
// errors: extraction stops at the first failed one, the kernel is still asked for every element,
// and the elements not read keep their zero.
template <class Kernel>
int run_bench(int argc, char** argv, Kernel& kernel) {
  if (argc < 3) return 1;

  std::ifstream in(argv[1]);
  if (!in || !bench_detail::readable(in)) return 1;

  std::int32_t dim = 0;
  read_int(in, dim);
  if constexpr (bench_detail::screens_dimension<Kernel>) {
    if (!kernel.accepts(dim)) return 1;
  }
  const std::ios& state = in;
  bench_detail::read_matrix(
      state, dim, [&](std::int32_t row, std::int32_t col) { kernel.read_a(in, row, col); });
  bench_detail::read_matrix(
      state, dim, [&](std::int32_t row, std::int32_t col) { kernel.read_b(in, row, col); });
  // A read error (badbit) is not the end of the data: the zeros it leaves would pass for input.
  if (in.bad()) return 1;

  const std::int32_t passes = pass_count(dim);
  const std::uint32_t ops = op_count(dim, passes);
  // One clock reading at each end gives both the whole milliseconds of the report line
  // (t0 = elapsed_ms(0), then elapsed_ms(t0)) and the exact nanoseconds of the channel.
  const std::int64_t start_ns = elapsed_ns();
  const std::int32_t t0 = ms_of(start_ns, 0);
  // Inside the timer reads: the clock's code may retry, which would make counts vary.
  pass_marks_begin();
  run_passes(kernel, dim, passes);
  pass_marks_end();
  const std::int64_t end_ns = elapsed_ns();
  const auto ms = static_cast<std::uint32_t>(ms_of(end_ns, t0));

  std::cout << report_line(dim, static_cast<std::int64_t>(kernel.span_bytes()), ms, ops);
  offer_elapsed_ns(end_ns - start_ns);

  std::ofstream out(argv[2]);
  if (!out) {
    in.close();
    return 1;
  }
  write_result(out, kernel, dim);
  out.close();
  in.close();
  // A full disk or a closed standard output must not pass for success: the product or the
  // report would be lost without notice.
  std::cout.flush();
  return out.fail() || !std::cout ? 1 : 0;
}
