#include <autovec/blockstore.h>

#include <cstdlib>
#include <cstring>
#include <new>

void (*alloc_handler)() = std::abort;
void (*index_handler)() = std::abort;
void (*null_handler)() = std::abort;
void (*grow_hook)() = nullptr;

char* block_low = nullptr;
char* block_high = nullptr;

std::uint32_t roundsize(std::uint32_t bytes) {
  // Base values 112, 224, 336, 672, ...: doubled and raised by half, alternately; a size is
  // the base minus 8. The series ends at the first base that is negative as a signed number.
  std::uint32_t base = 112;
  for (bool doubling = true;; doubling = !doubling) {
    if (bytes <= base - 8) return base - 8;
    if (base & 0x80000000u) return 0x7fffffff;
    base = doubling ? base * 2 : base + (base >> 1);
  }
}

namespace {

void widen(char* start, std::uint32_t size) {
  const auto low = reinterpret_cast<std::uintptr_t>(block_low);
  const auto high = reinterpret_cast<std::uintptr_t>(block_high);
  if (block_low == nullptr || reinterpret_cast<std::uintptr_t>(start) < low) block_low = start;
  if (reinterpret_cast<std::uintptr_t>(start) + size > high) block_high = start + size;
}

}  // namespace

bool reallocblock(void*& block, std::uint32_t size, std::uint32_t oldused, std::uint32_t newused) {
  if (size == 0) {
    if (block != nullptr) std::free(block);
    block = nullptr;
    return true;
  }
  void* grown;
  for (;;) {
    grown = size > block_limit ? nullptr : std::realloc(block, size);
    if (grown != nullptr) break;
    if (void (*handler)() = alloc_handler) {
      handler();
      return false;
    }
    // Standard new-handler protocol: it frees memory, throws or ends the process; we try again
    // after each call. std::get_new_handler reads the slot without changing it.
    std::new_handler make_room = std::get_new_handler();
    if (make_room == nullptr) std::abort();
    make_room();
  }
  char* const bytes = static_cast<char*>(grown);
  if (newused > oldused) std::memset(bytes + oldused, 0, newused - oldused);
  widen(bytes, size);
  block = grown;
  return true;
}

void* allocblock(std::uint32_t size) {
  void* block = nullptr;
  reallocblock(block, size, 0, size);
  return block;
}

void freeblock(void* block) {
  if (block != nullptr) std::free(block);
}
