#pragma once
// The macro reader's key lines, shared with its fuzz target.

#include <cstdio>

namespace pk {

// Reads the "#KEY" lines of `in` (the macro at `path`) into the design; 0
// when its type is not "PK" (reading stops there), else 1 with `designer`
// telling whether any key line was read.
int read_design_keys(FILE* in, const char* path, bool* designer);

// The warning against repeating a single-point event, shown until its
// don't-show-again box is ticked (shared by the writer and the designer).
void warn_event_repeats();

}  // namespace pk
