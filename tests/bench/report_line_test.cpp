// The report line and the result file's text: exact literals, field widths, signs placed after
// the padding, and numbers too long for their field written in full.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report_line.h"
#include "result_file.h"

namespace {

struct padded_case {
  std::int64_t value;
  int width;
  const char* text;
};

TEST(ReportText, PaddedNumbers) {
  const padded_case cases[] = {
      {0, 4, "   0"},
      {7, 6, "     7"},
      {-5, 4, "  -5"},
      {-123, 4, "-123"},
      {-1234, 4, "-1234"},
      {123456, 6, "123456"},
      {-12345, 6, "-12345"},
      {1234567, 6, "1234567"},
      {4294967295, 10, "4294967295"},
      {INT32_MIN, 4, "-2147483648"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out = "x";
    append_padded(out, c.value, c.width);
    EXPECT_EQ(out, std::string("x") + c.text);
  }
}

struct line_case {
  std::int32_t dim;
  std::int64_t span;
  std::uint32_t ms;
  std::uint32_t ops;
  const char* line;
};

TEST(ReportText, ReportLine) {
  const line_case cases[] = {
      {100, 3000000, 1234, 100000000,
       "Dim= 100, Size= 3000000 for   120000, Time=  1234 mls for  100000000 of   12 ns\n"},
      {2, 3145728, 1250, 100000000,
       "Dim=   2, Size= 3145728 for       48, Time=  1250 mls for  100000000 of   13 ns\n"},
      {0, 3000000, 0, 0,
       "Dim=   0, Size= 3000000 for        0, Time=     0 mls for          0 of    0 ns\n"},
      // A negative dimension and a negative span keep their sign after the padding.
      {-5, -4096, 3, 4294967171u,
       "Dim=  -5, Size=   -4096 for      300, Time=     3 mls for 4294967171 of    0 ns\n"},
      // Numbers longer than their fields push the rest of the line along.
      {12345, 4294967295, 4294967295u, 4294967295u,
       "Dim=12345, Size=4294967295 for 1828788300, Time=4294967295 mls for 4294967295 of    0 ns\n"},
      {INT32_MIN, INT32_MIN, 1000000, 1000000,
       "Dim=-2147483648, Size=-2147483648 for        0, Time=1000000 mls for    1000000 of 1000000 ns\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(report_line(c.dim, c.span, c.ms, c.ops), c.line);
  }
}

// A kernel whose product is a given table.
struct table_kernel {
  std::int32_t dim;
  std::vector<std::int32_t> values;
  std::int32_t c_at(std::int32_t row, std::int32_t col) const { return values[row * dim + col]; }
};

TEST(ReportText, ResultFile) {
  struct result_case {
    table_kernel kernel;
    const char* text;
  };
  const result_case cases[] = {
      {{2, {19, 22, 43, 50}}, "    19    22\n    43    50\n"},
      {{2, {7, 123456, -12345, -123456}}, "     7123456\n-12345-123456\n"},
      {{1, {INT32_MIN}}, "-2147483648\n"},
      {{0, {}}, ""},
      {{-3, {}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::ostringstream out;
    auto kernel = c.kernel;
    write_result(out, kernel, kernel.dim);
    EXPECT_EQ(out.str(), c.text);
  }
}

}  // namespace
