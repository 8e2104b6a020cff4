#pragma once
// velquor's run from the command line to the exit status.

namespace velquor {

// Runs the program; returns the exit status (0, 1, -1; the cancel handler
// ends the process with 2 itself).
int run_velquor(int argc, char** argv);

}  // namespace velquor
