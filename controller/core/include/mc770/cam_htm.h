#pragma once
// "CAM_SET_HTM,cam num,trigger mode,overlap mode,exposure,num images":
// mode 0 turns the scans' triggered sequences off, any other on; modes 1 to
// 4 (and negative ones) time a short trigger test on a 512 x 512 region and
// print its frame rate (0 for the modes that run none, and for mode 1
// with no image, which arms nothing). A camera number outside 1 to 4 is
// refused before the camera table is read; so are an exposure outside 0 to
// 24 h, a number of images outside 0 to 10^6 and a test that would take
// longer than 24 h. The client's abort byte ends a test early.

extern "C" {

int CAM_iSetHyperTriggerMode();

}  // extern "C"
