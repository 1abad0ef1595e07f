#pragma once
// Marks for an instruction counter around the timed passes. Run under valgrind's callgrind,
// each mark writes the counts collected since the previous one and starts afresh, so the part
// closed by pass_marks_end holds the passes alone, counted on caches warmed by the reading as
// in a timed run. Outside valgrind a mark is a call that does nothing visible: a few
// instructions per run, and no output changes.

// Closes the part before the passes (start-up and reading).
void pass_marks_begin();
// Closes the part of the passes.
void pass_marks_end();
