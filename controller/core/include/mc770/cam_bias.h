#pragma once
// The bias calibration words of mc770_lv. A measurement that stops before
// it measures (binning levels out of range, no memory, no camera record)
// answers in the error form with its message; otherwise the reply is the
// " %f" list of the table's levels.

extern "C" {

// "CAM_FINDBIAS,m,num_binning_levels,save_flag,all".
int CAM_iFindBiasCommand();
// "CAM_SETBIAS,m,binning_level,save_flag".
int CAM_iSetBiasCommand();
// "CAM_GETBIAS,m[,binning,gain_num,speed_num]": one entry, each number
// clamped to the camera's range.
int CAM_iGetBiasCommand();
// Measure levels 1..levels over a square region / one level over the usable
// sensor; 1 when stopped before measuring.
int CAM_iFindBias(int camera, int levels, int save);
int CAM_iSetBias(int camera, int level, int save);

}  // extern "C"
