#pragma once
// The test binary's view of the heap: it is linked with -Wl,--wrap=realloc,--wrap=free, so every
// heap call of the block store passes through here. Counts the calls, remembers the last size and
// the freed blocks, and can make the next realloc calls fail.

#include <cstddef>

namespace spy {

extern int reallocs;
extern int frees;
extern std::size_t last_size;
extern int failures;  // the next this many realloc calls return null without reaching the heap
extern void* freed[64];

void reset();

}  // namespace spy
