// A matrix that takes its shape from the stores into it: nothing declares a size, and every
// element that was never stored reads as zero.
#include <autovec/autovec.h>

#include <cstdio>

int main() {
  autovec<autovec<int>> m;  // empty: no heap block yet
  // Extends the outer array past row 2, then row 2 past element 3.
  m[2][3] = 7;
  // Reads through data are unchecked: keep them below len.
  const int* row = m.data[2].data;
  std::printf("m[2][3] = %d, m[2][0] = %d, row 2 holds %u ints\n", row[3], row[0], m.data[2].len);
}
// Output:
//   m[2][3] = 7, m[2][0] = 0, row 2 holds 25 ints
