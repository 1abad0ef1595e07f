#pragma once
// The block store: the only part of the library that talks to the heap. It rounds block sizes
// along a fixed series, zero-fills exactly the bytes that become used, records the span of every
// block it ever obtained and reports failures through replaceable slots.

#include <cstdint>

// Failure and hook slots, read at each use. The three handlers start as std::abort; a null
// alloc_handler selects the new-handler protocol. grow_hook starts null (no hook).
extern void (*alloc_handler)();
extern void (*index_handler)();
extern void (*null_handler)();
extern void (*grow_hook)();

// Lowest start and highest end of every block ever obtained; null until the first one. They only
// widen: releasing or moving a block changes neither. Compare or subtract them as std::uintptr_t.
extern char* block_low;
extern char* block_high;

// Largest block size ever asked of the heap: 2^31 - 17. A block and the up to 16 bytes the heap
// adds for its header and alignment stay below 2^31, so that an offset within a block, and the
// end of a block minus its start, are positive as signed 32-bit numbers.
inline constexpr std::uint32_t block_limit = 0x7fffffef;

// The byte count that stands for "no block holds this": requests saturate here instead of
// wrapping around to a small size, and roundsize returns it past the end of its series. It lies
// above block_limit, so the store refuses it without asking the heap.
inline constexpr std::uint32_t oversize = 0x7fffffff;

// The smallest size of the series 104, 216, 328, 664, 1000, ... 3214155160 that holds `bytes`,
// or oversize beyond the last one. Sizes above block_limit are never obtained.
std::uint32_t roundsize(std::uint32_t bytes);

// Resizes, obtains (block null) or releases (size 0) the caller's block. On success zero-fills
// bytes [oldused, newused) of the result and returns true. When alloc_handler is installed and
// returns, returns false with the block untouched. Callers keep newused <= size whenever the size
// can be obtained (not 0, not above block_limit): only then is anything zero-filled.
bool reallocblock(void*& block, std::uint32_t size, std::uint32_t oldused, std::uint32_t newused);

// A new all-zero block of `size` bytes; null for size 0 or when alloc_handler returned.
void* allocblock(std::uint32_t size);

// Releases a block of this store; null is ignored.
void freeblock(void* block);
