#include <autovec/blockstore.h>

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

void (*alloc_handler)() = std::abort;
void (*index_handler)() = std::abort;
void (*null_handler)() = std::abort;
void (*grow_hook)() = nullptr;

char* block_low = nullptr;
char* block_high = nullptr;

namespace {

// The series' base values start here and grow by x2 and x1.5 alternately, x3 every two steps:
// geometric, so that a growing array moves each element a bounded number of times on average,
// and finer than doubling, so that less of a large block lies unused.
constexpr std::uint32_t first_base = 112;
// A size is its base minus 8, room for the heap's own bookkeeping of a block (a size word and
// alignment), so that a block with that overhead fits a base-sized piece of the heap. Every
// size is a multiple of 8.
constexpr std::uint32_t heap_header = 8;

}  // namespace

std::uint32_t roundsize(std::uint32_t bytes) {
  // The series ends at the first base that is negative as a signed 32-bit number.
  std::uint32_t base = first_base;
  for (bool doubling = true;; doubling = !doubling) {
    if (bytes <= base - heap_header) return base - heap_header;
    if (base & 0x80000000u) return oversize;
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
  assert(newused <= size && "a caller asked to zero-fill past the end of its block");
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
