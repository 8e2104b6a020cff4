#pragma once
// The laser-scan rows of controller_stream: CAM_FASTPK and CAM_SCANDORVIN of
// the real controller streamed to a loopback client against a raw socket
// blast of the same bytes, for the 2048 x 2048 bench camera and the
// 1600 x 1400 emulator.

namespace laser_rows {

// Prints the table; false when a row missed its goal or could not run.
bool print();

}  // namespace laser_rows
