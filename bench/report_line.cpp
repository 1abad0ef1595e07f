/*
 * Builds the report text from fixed labels and padded numbers, computing the matrix bytes and the
 * cost per operation itself.
 */
#include "report_line.h"

#include <charconv>

#include "counts.h"

void append_padded(std::string& out, std::int64_t value, int width) {
  // An int64 needs at most 20 characters, sign included, so to_chars cannot fail here.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const int length = static_cast<int>(end - digits);
  // Without this test a longer number would turn the negative difference into a huge count.
  if (length < width) out.append(static_cast<std::size_t>(width - length), ' ');
  out.append(digits, end);
}

std::string report_line(std::int32_t dim, std::int64_t span, std::uint32_t ms, std::uint32_t ops) {
  std::string line = "Dim=";
  append_padded(line, dim, 4);
  line += ", Size=";
  append_padded(line, span, 8);
  line += " for ";
  append_padded(line, matrix_bytes(dim), 8);
  line += ", Time=";
  append_padded(line, ms, 6);
  line += " mls";
  line += " for ";
  append_padded(line, ops, 10);
  line += " of ";
  append_padded(line, ns_per_op(ops, ms), 4);
  line += " ns\n";
  return line;
}
