#pragma once
// The product as text: each value right-justified in six characters, one line break per row.

#include <cstdint>
#include <ostream>
#include <string>

#include "report_line.h"

// Writes the dim x dim product through kernel.c_at in row order; nothing when dim <= 0. The
// padding is the only separator, so a value of six or more characters follows its neighbour
// directly. The stream is expected in text mode: '\n' becomes the platform's line ending.
template <class Kernel>
void write_result(std::ostream& out, Kernel& kernel, std::int32_t dim) {
  std::string row;
  for (std::int32_t r = 0; r < dim; ++r) {
    row.clear();
    for (std::int32_t c = 0; c < dim; ++c) append_padded(row, kernel.c_at(r, c), 6);
    row += '\n';
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
}
