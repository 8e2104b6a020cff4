#pragma once
// Fault seam of the INI writers, for tests: with `step` n > 0 the n-th
// checked file step from now on (create, write, flush, rename, backup copy)
// fails as if the system had refused it. 0 turns the seam off.
void CFG_vSetFaultStep(int step);
// Drops the reader's section cache (as a read without a file name does).
void CFG_vDropCache();
