#pragma once
// The camera rotation measurement: a single-spot slide moved to four places
// of the field, the camera's rotation and scales printed continuously until
// ESC at the console.

extern "C" {

// CAM_SCANROT[,m]: runs until ESC; the stage and the camera's set-up are
// restored. Replies status 0 with empty text after a run. Always 0.
int CAM_iScanRotCommand();
// The camera pixel size (micrometres at binning 1) of the lens in place;
// 1 when the lens changer has none.
int CAM_iLensPixelSize(double* pixel_size);

}  // extern "C"
