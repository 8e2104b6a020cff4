#pragma once
// Where a run is, for a test that must act at a known point: with
// CT_ENGINE_POINTS naming a file, each point reached appends its name to it
// as one line. Without the variable nothing is written.
//
// Points: "opening input" (an engine, just before the open of its input,
// holding inputStreamLock() where it uses it) and "waiting for the input
// stream" (the termination thread, about to take inputStreamLock()).

namespace frame {

void reachPoint(const char* point);

}  // namespace frame
