// run_bench driven with a kernel that records what the frame asks of it: the order and number of
// calls, the pass count, the early exits and what each leaves behind, where a read error ends
// the reading, and the exit code of a failed write.

#include <unistd.h>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "counts.h"
#include "run_bench.h"

namespace {

namespace fs = std::filesystem;

enum class op { read_a, read_b, multiply, span_bytes, c_at };

// Records runs of equal calls, and checks each call's arguments against the frame's order.
template <class Span>
struct recording_kernel {
  std::vector<std::pair<op, std::int64_t>> calls;  // operation, times in a row
  std::int32_t next_row = 0, next_col = 0, dim = 0;
  std::int32_t bad_arguments = 0;
  std::vector<std::int32_t> values;  // every element read, A then B
  Span span = 0;
  std::size_t bad_after = 0;  // when not 0: the stream goes bad in the read of that many elements

  void note(op o) {
    if (calls.empty() || calls.back().first != o) calls.emplace_back(o, 0);
    ++calls.back().second;
  }
  // Elements come row by row, column by column, within 0 to dim - 1.
  void expect_element(std::int32_t row, std::int32_t col) {
    if (row != next_row || col != next_col) ++bad_arguments;
    if (++next_col == dim) next_col = 0, ++next_row;
    if (next_row == dim) next_row = 0;
  }
  void read(std::istream& in, std::int32_t row, std::int32_t col) {
    expect_element(row, col);
    std::int32_t v = 0;
    read_int(in, v);
    values.push_back(v);
    if (values.size() == bad_after) in.setstate(std::ios_base::badbit);
  }
  void read_a(std::istream& in, std::int32_t row, std::int32_t col) {
    note(op::read_a), read(in, row, col);
  }
  void read_b(std::istream& in, std::int32_t row, std::int32_t col) {
    note(op::read_b), read(in, row, col);
  }
  void multiply(std::int32_t d) {
    note(op::multiply);
    if (d != dim) ++bad_arguments;
  }
  Span span_bytes() {
    note(op::span_bytes);
    return span;
  }
  std::int32_t c_at(std::int32_t row, std::int32_t col) {
    note(op::c_at);
    expect_element(row, col);
    return row * 10 + col;
  }
};

// A kernel that refuses dimensions above 3.
struct small_kernel : recording_kernel<std::uint32_t> {
  bool accepts(std::int32_t d) const { return d <= 3; }
};

// Standard output goes to a string, or to a sink that fails, while the object lives.
class stdout_capture {
 public:
  explicit stdout_capture(std::streambuf* to = nullptr)
      : saved_(std::cout.rdbuf(to != nullptr ? to : text_.rdbuf())) {}
  stdout_capture(const stdout_capture&) = delete;
  stdout_capture& operator=(const stdout_capture&) = delete;
  ~stdout_capture() {
    std::cout.rdbuf(saved_);
    std::cout.clear();
  }
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::streambuf* saved_;
};

// The milliseconds after "Time=" in a report line, the one item a test cannot know in advance;
// the rest of the line is then compared whole.
std::uint32_t time_item(const std::string& line) {
  const std::string key = ", Time=";
  const auto at = line.find(key);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no time item in: " << line;
    return 0;
  }
  return static_cast<std::uint32_t>(std::stoul(line.substr(at + key.size())));
}

// Accepts nothing: every write to it fails.
struct failing_buffer : std::streambuf {
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

class RunBench : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("run-bench-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    matrix_ = (dir_ / "matrix.txt").string();
    result_ = (dir_ / "result.txt").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write_matrix(const std::string& text) { std::ofstream(matrix_) << text; }

  template <class Kernel>
  int run(Kernel& kernel, std::string matrix, std::string result) {
    std::vector<char*> argv{nullptr, matrix.data(), result.data(), nullptr};
    return run_bench(3, argv.data(), kernel);
  }

  std::string result_text() const {
    std::ifstream in(result_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
  std::string matrix_, result_;
};

TEST_F(RunBench, CallsTheKernelInOrder) {
  struct order_case {
    const char* text;
    std::int32_t dim;
    std::vector<std::int32_t> values;
    const char* result;
  };
  const order_case cases[] = {
      {"2 1 2 3 4 5 6 7 8", 2, {1, 2, 3, 4, 5, 6, 7, 8}, "     0     1\n    10    11\n"},
      {"3 1 2 3 4 5 6 7 8 9 10",
       3,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0, 0, 0, 0, 0, 0},
       "     0     1     2\n    10    11    12\n    20    21    22\n"},
      {"2 1 2 x 4 5 6 7 8", 2, {1, 2, 0, 0, 0, 0, 0, 0}, "     0     1\n    10    11\n"},
      {"1 7", 1, {7, 0}, "     0\n"},
      {"", 0, {}, ""},
      {"-5 1 2 3", -5, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_matrix(c.text);
    recording_kernel<std::int32_t> kernel;
    kernel.dim = c.dim;
    stdout_capture out;
    ASSERT_EQ(run(kernel, matrix_, result_), 0);

    const std::int64_t elements = c.dim > 0 ? std::int64_t{c.dim} * c.dim : 0;
    std::vector<std::pair<op, std::int64_t>> expected;
    if (elements > 0)
      expected.emplace_back(op::read_a, elements), expected.emplace_back(op::read_b, elements);
    expected.emplace_back(op::multiply, pass_count(c.dim));
    expected.emplace_back(op::span_bytes, 1);
    if (elements > 0) expected.emplace_back(op::c_at, elements);
    EXPECT_EQ(kernel.calls, expected);
    EXPECT_EQ(kernel.bad_arguments, 0);
    EXPECT_EQ(kernel.values, c.values);
    EXPECT_EQ(result_text(), c.result);

    const std::string line = out.text();
    EXPECT_EQ(line, report_line(c.dim, 0, time_item(line), op_count(c.dim, pass_count(c.dim))));
  }
}

// The span prints signed or unsigned according to the type the kernel gives it.
TEST_F(RunBench, PrintsTheSpanByItsType) {
  write_matrix("0");
  {
    recording_kernel<std::int32_t> kernel;
    kernel.span = -1;
    stdout_capture out;
    ASSERT_EQ(run(kernel, matrix_, result_), 0);
    EXPECT_EQ(out.text().substr(0, 24), "Dim=   0, Size=      -1 ");
  }
  {
    recording_kernel<std::uint32_t> kernel;
    kernel.span = 0xffffffffu;
    stdout_capture out;
    ASSERT_EQ(run(kernel, matrix_, result_), 0);
    EXPECT_EQ(out.text().substr(0, 26), "Dim=   0, Size=4294967295 ");
  }
}

TEST_F(RunBench, MissingArgumentsTouchNothing) {
  write_matrix("1 2 3");
  for (int argc = 0; argc < 3; ++argc) {
    SCOPED_TRACE(argc);
    std::vector<char*> argv{nullptr, matrix_.data(), result_.data(), nullptr};
    argv[static_cast<std::size_t>(argc)] = nullptr;
    recording_kernel<std::int32_t> kernel;
    stdout_capture out;
    EXPECT_EQ(run_bench(argc, argv.data(), kernel), 1);
    EXPECT_TRUE(kernel.calls.empty());
    EXPECT_EQ(out.text(), "");
    EXPECT_FALSE(fs::exists(result_));
  }
}

// A matrix path that cannot be opened or read, or a dimension the kernel refuses, ends the run
// before any output: no report line, no result file, no element read.
TEST_F(RunBench, EarlyExitsWriteNothing) {
  fs::create_directory(dir_ / "subdir");
  struct exit_case {
    const char* name;
    std::string matrix;
    const char* text;
  };
  const exit_case cases[] = {
      {"missing file", (dir_ / "absent.txt").string(), nullptr},
      {"directory", (dir_ / "subdir").string(), nullptr},
      {"dimension above the kernel's", matrix_, "4 1 2 3"},
      {"far above", matrix_, "2147483647"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.text != nullptr) write_matrix(c.text);
    small_kernel kernel;
    stdout_capture out;
    EXPECT_EQ(run(kernel, c.matrix, result_), 1);
    EXPECT_TRUE(kernel.calls.empty());
    EXPECT_EQ(out.text(), "");
    EXPECT_FALSE(fs::exists(result_));
  }
  // Up to the limit the same kernel runs normally.
  write_matrix("3");
  small_kernel kernel;
  kernel.dim = 3;
  stdout_capture out;
  EXPECT_EQ(run(kernel, matrix_, result_), 0);
  EXPECT_EQ(out.text().substr(0, 9), "Dim=   3,");
}

// A read error ends the reading in the element where it strikes: the kernel is asked for no
// element after it, of A or of B, however many the dimension promises, and the run ends with
// exit code 1 before any output.
TEST_F(RunBench, ReadErrorStopsTheReading) {
  struct error_case {
    const char* text;
    std::int32_t dim;
    std::size_t bad_after;
  };
  const error_case cases[] = {
      {"3 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18", 3, 1},   // first element of A
      {"3 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18", 3, 5},   // inside A
      {"3 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18", 3, 9},   // last of A: B never asked
      {"3 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18", 3, 10},  // first of B
      {"3 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18", 3, 18},  // last of B
      {"3 1 2 x 4", 3, 4},                                        // after a failed extraction
      {"20000 1 2 3", 20000, 2},  // far fewer numbers than the dimension promises
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " / bad after " << c.bad_after);
    write_matrix(c.text);
    recording_kernel<std::int32_t> kernel;
    kernel.dim = c.dim;
    kernel.bad_after = c.bad_after;
    stdout_capture out;
    EXPECT_EQ(run(kernel, matrix_, result_), 1);

    const auto square = static_cast<std::size_t>(c.dim) * static_cast<std::size_t>(c.dim);
    std::vector<std::pair<op, std::int64_t>> expected;
    expected.emplace_back(op::read_a, static_cast<std::int64_t>(std::min(c.bad_after, square)));
    if (c.bad_after > square)
      expected.emplace_back(op::read_b, static_cast<std::int64_t>(c.bad_after - square));
    EXPECT_EQ(kernel.calls, expected);
    EXPECT_EQ(kernel.bad_arguments, 0);
    EXPECT_EQ(out.text(), "");
    EXPECT_FALSE(fs::exists(result_));
  }
}

// Dimension 2 where the pass count does not matter: 12.5 million calls of multiply, an eighth of
// dimension 1's 10^8, which take seconds under the sanitizers.
constexpr const char* two_by_two = "2 1 2 3 4 5 6 7 8";

TEST_F(RunBench, UncreatableResultFileStillReports) {
  write_matrix(two_by_two);
  recording_kernel<std::int32_t> kernel;
  kernel.dim = 2;
  stdout_capture out;
  EXPECT_EQ(run(kernel, matrix_, (dir_ / "absent" / "result.txt").string()), 1);
  EXPECT_EQ(out.text().substr(0, 9), "Dim=   2,");
  EXPECT_EQ(kernel.calls.back().first, op::span_bytes);  // no element was asked for
}

// A write that fails is not a success: neither a full result file nor a lost report line.
TEST_F(RunBench, FailedWritesGiveExitCodeOne) {
  write_matrix(two_by_two);
  {
    SCOPED_TRACE("result file on a full device");
    recording_kernel<std::int32_t> kernel;
    kernel.dim = 2;
    stdout_capture out;
    EXPECT_EQ(run(kernel, matrix_, "/dev/full"), 1);
    EXPECT_EQ(out.text().substr(0, 9), "Dim=   2,");
  }
  {
    SCOPED_TRACE("standard output failing");
    recording_kernel<std::int32_t> kernel;
    kernel.dim = 2;
    failing_buffer sink;
    stdout_capture out(&sink);
    EXPECT_EQ(run(kernel, matrix_, result_), 1);
    EXPECT_EQ(result_text(),
              "     0     1\n    10    11\n");  // the result file is written all the same
  }
}

}  // namespace
