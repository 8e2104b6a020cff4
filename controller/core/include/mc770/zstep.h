#pragma once
// The focus motor's step times: a table of 20 measured step sizes with a
// straight-line fit for larger sizes, and the command that queries it.

extern "C" {

// Sets *seconds to the step time of |step_size| from the table (at least
// 1e-9), measuring the table first when it was never measured or when
// remeasure is non-zero. steps below 1 means 4 steps per size. Returns 0.
int CAM_iGetZStepTime(int camera, int remeasure, double step_size, int steps, double* seconds);
// Times `steps` single steps of |step_size| on the focus motor, which ends
// where it started. 1 without touching *seconds when camera is outside
// 1..cameraCount, step_size is 0 or steps is outside 1..500.
int CAM_iMeasureZStepTime(int camera, double step_size, int steps, double* seconds);
// GET_Z_STEP_TIME,cam_num,step_size[,remeasure,num_steps].
int CAM_iGetZStepTimeCommand();

// Replaces the table and marks it measured (tests).
void CAM_vSetZStepTable(const float* times, double slope, double intercept);

}  // extern "C"
