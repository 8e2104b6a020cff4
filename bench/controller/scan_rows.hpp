#pragma once
// The CAM_SCANZWT rows of controller_stream: a scan of the real controller
// streamed to a loopback client against a raw socket blast of the same
// bytes, for the 2048 x 2048 bench camera and the 1600 x 1400 emulator.

namespace scan_rows {

// Prints the table; false when a row missed its goal or could not run.
bool print(int frames);

}  // namespace scan_rows
