#pragma once
// The photo-kinetic scans: CAM_SCANPK (cycles of pre-event images, a laser
// event at the current position or along a stored event list, and a post-event
// time course) and CAM_FASTPK (shutters held open, images back to back, a
// single-spot event). Both stream their images in transfer mode 2 between the
// start marks "\" "S" and the end mark "E".

extern "C" {

// The handler of CAM_SCANPK; Shutter Control 2 or 3 hands the command to
// CAM_vFastPKCommand. The reply is left in the reply state. Always 0.
int CAM_vScanPKCommand();
// The handler of CAM_FASTPK (the same 24 arguments). Always 0.
int CAM_vFastPKCommand();

}  // extern "C"
