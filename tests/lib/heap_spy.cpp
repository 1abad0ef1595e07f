#include "heap_spy.h"

#include <cstdint>

extern "C" void* __real_realloc(void* block, std::size_t size);
extern "C" void __real_free(void* block);

namespace spy {

int reallocs = 0;
int frees = 0;
std::size_t last_size = 0;
int failures = 0;
void* freed[64] = {};

void reset() {
  reallocs = frees = failures = 0;
  last_size = 0;
}

}  // namespace spy

extern "C" void* __wrap_realloc(void* block, std::size_t size) {
  ++spy::reallocs;
  spy::last_size = size;
  // A request near 2 GiB is refused here: the tests only need to see that it reached the heap.
  if (spy::failures > 0 || size > std::size_t{1} << 30) {
    if (spy::failures > 0) --spy::failures;
    return nullptr;
  }
  return __real_realloc(block, size);
}

extern "C" void __wrap_free(void* block) {
  if (spy::frees < 64) spy::freed[spy::frees] = block;
  ++spy::frees;
  __real_free(block);
}
