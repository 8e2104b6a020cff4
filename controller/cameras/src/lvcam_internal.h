#pragma once
// The camera-layer helpers on a record, for the drivers' own cameras; the
// public LVCam... functions find the record of a camera number and call
// these.

#include "mc770/lvcam.h"

int lvcam_setup_ccd_coords(LVCamDrvInfo* r, int nx, int ny, int bin_x, int bin_y, int skip_x,
                           int skip_y, int roi_type);
int lvcam_element_to_xy(const LVCamDrvInfo* r, int* element, int* point, int direction);
int lvcam_copy_readout(LVCamDrvInfo* r, void** image_buffer, uint16_t* image, float* maximum,
                       float* minimum, float* mean, const float* dark, const float* slope,
                       float bias, float offset, int bad_count, const int* bad_list, int correct,
                       int statistics, int transform, int* saturated);
