// A user of the library: a matrix that takes its shape from the stores into it.
#include <cstdio>

#include <autovec/autovec.h>

int main() {
  autovec<autovec<int>> m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r][c] = r * 3 + c;
  const bool ok = m[2][2] == 8 && m.data[1].len == 25 && m.data[1].data[25] == 0;
  std::printf("m[2][2] = %d, row length %u\n", m[2][2], m.data[1].len);
  return ok ? 0 : 1;
}
