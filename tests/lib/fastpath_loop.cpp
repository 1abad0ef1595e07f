// A loop of index-operator reads, compiled on its own so that check_fastpath.py can inspect its
// machine code: the operator must be inlined, leaving no call but the one to the growth path.

#include <cstdint>

#include <autovec/autovec.h>

extern "C" std::uint32_t fastpath_sum(autovec<int>& a, std::uint32_t n) {
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < n; ++i) sum += static_cast<std::uint32_t>(a[i]);
  return sum;
}
