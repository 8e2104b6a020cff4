#pragma once
// "CAM_SET_HTM,cam num,trigger mode,overlap mode,exposure,num images":
// mode 0 turns the scans' triggered sequences off, any other on; modes 1 to
// 4 (and negative ones) time a short trigger test on a 512 x 512 region and
// print its frame rate (0 for the modes that run none, and for mode 1
// with fewer than one image, which arms nothing). A camera number
// outside 1 to 4 is refused before the camera table is read.

extern "C" {

int CAM_iSetHyperTriggerMode();

}  // extern "C"
