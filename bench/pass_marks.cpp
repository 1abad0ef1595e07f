#include "pass_marks.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>

// The labels name the parts in callgrind's dump descriptions ("Client Request: passes").
void pass_marks_begin() { CALLGRIND_DUMP_STATS_AT("reading"); }
void pass_marks_end() { CALLGRIND_DUMP_STATS_AT("passes"); }
#else
// Without valgrind's headers there is nothing to mark: a counted run then finds no part named
// "passes" and reports the build as not countable.
void pass_marks_begin() {}
void pass_marks_end() {}
#endif
