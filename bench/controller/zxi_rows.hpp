#pragma once
// The CAM_SCANZXI rows of controller_stream: one sweep step per image of
// 0.01 s, streamed to a loopback client, against the plan's own rate and a
// raw socket blast of the same bytes; the sweep's step times in the
// simulated stage's log against their plan.

namespace zxi_rows {

// Prints the table; false when a row missed its goal or could not run.
bool print(int frames);

}  // namespace zxi_rows
