#include "heap_spy.h"

#include <cstdint>

extern "C" void* __real_realloc(void* block, std::size_t size);
extern "C" void __real_free(void* block);
extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __real_calloc(std::size_t count, std::size_t size);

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

namespace {

// A request near 2 GiB is refused here: the tests only need to see that it reached the heap.
bool refuse(std::size_t size) {
  ++spy::reallocs;
  spy::last_size = size;
  if (spy::failures > 0) {
    --spy::failures;
    return true;
  }
  return size > std::size_t{1} << 30;
}

}  // namespace

extern "C" void* __wrap_realloc(void* block, std::size_t size) {
  return refuse(size) ? nullptr : __real_realloc(block, size);
}

// The optimiser may turn realloc of a null block into malloc, and that with its zero-fill into
// calloc.
extern "C" void* __wrap_malloc(std::size_t size) {
  return refuse(size) ? nullptr : __real_malloc(size);
}

extern "C" void* __wrap_calloc(std::size_t count, std::size_t size) {
  return refuse(count * size) ? nullptr : __real_calloc(count, size);
}

extern "C" void __wrap_free(void* block) {
  if (spy::frees < 64) spy::freed[spy::frees] = block;
  ++spy::frees;
  __real_free(block);
}
