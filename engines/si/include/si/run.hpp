#pragma once
// The run of the SI reconstruction engine, from the command line to the
// summary. Every failure ends the process with its status.

namespace si {

// Runs the engine; returns the exit status (0, or 255 after "-help" or a
// command-line error).
int runMoirex3D(int argc, char** argv);

// Closes the output stream and removes the unfinished output, if any.
void removeUnfinishedOutput();

// Formats the status message (cut to 79 characters) and rewrites the status
// file, when one was named.
void vUpdateStatus(float percent, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Prints its lines with write(2), removes the unfinished output and ends
// the process: 2 for SIGQUIT, 1 for any other signal. An earlier file at the
// output's name stays as it was.
[[noreturn]] void vSignalHandler(int signal_number);

}  // namespace si
