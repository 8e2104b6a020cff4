#pragma once
// Where a run is, for a test that must act at a known point: with
// CT_ENGINE_POINTS naming a file, each point reached appends its name to it
// as one line. Without the variable nothing is written.
//
// Points: "opening input" (an engine, just before the open of its input,
// holding inputStreamLock() where it uses it), "waiting for the input
// stream" (the termination thread, about to take inputStreamLock()) and
// "output open" (a writer, its output or the temporary it is written under
// made).
//
// With CT_ENGINE_HOLD_AT equal to the point, the calling thread then waits
// there until a signal handler has run (a handler that ends the process
// ends the wait for good), so that a test can signal a run at a known place.
// With CT_ENGINE_RELEASE_AT naming another point as well, it waits instead
// until some thread of the process reaches that one (the cancel thread's
// "waiting for the input stream", say).

namespace frame {

void reachPoint(const char* point);

}  // namespace frame
