#pragma once
// The test binary's view of the heap: it is linked with --wrap for realloc, malloc, calloc and
// free, so every heap call of the block store passes through here (the optimiser may turn
// realloc of a null block into malloc or calloc). Counts the calls, remembers the last size and
// the freed blocks, and can make the next requests fail.

#include <cstddef>

namespace spy {

extern int reallocs;  // blocks asked of the heap
extern int frees;
extern std::size_t last_size;
extern int failures;  // the next this many requests return null without reaching the heap
extern void* freed[64];

void reset();

}  // namespace spy
