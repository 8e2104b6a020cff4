#pragma once
// Autofocus: the focus motor steps through planes, a binned image is taken
// at each and scored by its edge contrast, and the focus goes to the plane
// of highest contrast. Method 100 runs a coarse and a fine pass, method 101
// repeated coarse passes and two narrowing passes.

extern "C" {

// AUTOFOCUS,CAM_NUM[,DOF,MAX_Z_RANGE,CALCMETHOD,POST_AF_ZOFFSET,BINX,BINY,
// FOCUSMETHOD]: reply "z0,zbest,found". Always 0.
int CAM_iAutofocusCommand();
// Runs the passes of `method` (100 or 101; others leave *best_z at z0 and
// *found 0) with light mode 1 (fluorescence) or 2 (transmitted). 0, or 2
// when the client's abort byte ended a pass (the passes after it do not run).
int CAM_iAutofocus(int camera, int method, int light_mode, double dof, double range,
                   int camera_bin_x, int camera_bin_y, int bin_x, int bin_y, double z0,
                   double* best_z, int* found);
// One pass over the planes from z_center + zb down to z_center - zr in
// steps of dz (negative); moves to the best plane when more than 3 planes
// were taken (*found 1). 1 after an exposure or read error (*found 0,
// *best_z untouched), 2 when the client's abort byte ended it between planes
// (*found 0, *best_z untouched, the camera set back), else 0.
int CAM_iFindBestFocus(int camera, int light_mode, int exposure_test, double z_center,
                       double* best_z, double zb, double dz, double zr, int bin_x, int bin_y,
                       int* found);

}  // extern "C"
