#pragma once
// The PVCAM row of controller_stream: CAM_SCANZWT of 2048 x 2048 frames
// from the simulated PVCAM camera (--prerender) as a camera-timed sequence
// in camera control model 1, streamed to a loopback client, against a raw
// socket blast of the same bytes.

namespace pvcam_rows {

// Prints the row; false when it missed its goal or could not run.
bool print(int frames);

}  // namespace pvcam_rows
