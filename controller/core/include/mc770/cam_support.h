#pragma once
// Support routines of the camera and scan commands: the gradient focus
// measure and the choice of the best plane, the read-out control around
// scans, the throw-away priming exposure, the Z step plan and sweep of the
// optical-axis scans, the rotation and scale between two point sets and the
// clamp of sub-spot regions to the image. Results are 0 on success unless
// stated.

#include <cstdint>

extern "C" {

// Mean of the e-th powers (e = exponent rounded) of the positive differences
// between each pixel and its right and lower neighbours, over the image less
// an 8-pixel border. Mode 2 works on values inverted against `max_value`
// (dark objects). `measure` is 0 and `terms` 0 when no pixel contributes.
int CAM_iFocusMeasure(const uint16_t* image, int nx, int ny, double threshold, uint16_t max_value,
                      double exponent, int mode, double* measure, int* terms);
// Index of the first largest (smallest with `minimize`) measure, its
// position and the direction letter: '+' first, '-' last, '|' between.
// 1 with "Insufficient number of points for focus analysis.\n" when n < 3;
// the outputs are then untouched.
int CAM_iAnalyzeFocus(const double* measures, const double* positions, int n, int minimize,
                      double* best_position, int* best_index, char* direction);
// Raises `floor` towards `value`, at most to 0.03; returns `value`.
double CAM_dRaiseFloor(double value, double* floor);
// base^n by repeated multiplication; `base` itself for n < 2.
double CAM_dIntPower(double base, int n);

// Clear settings and read-out mode of camera 1..4: action 0 the defaults,
// 1 saves the current clear settings, 2 applies read-out control value
// `mode`, 3 restores the saved settings (nothing when none were saved).
// 1 for a bad camera number (with a message) or an unknown action.
int iCamReadoutControl(int camera, int action, int mode);
// One throw-away exposure, its wait and read-out, with `move_flag` a wait
// for the focus motor, then a photosensor reading. Every step runs; 1 when
// any failed (each failure is printed).
int CAM_iPrimeExposure(int camera, double exposure, int move_flag);

// Plans the Z steps of an optical-axis scan over `range` in `duration`
// seconds with steps no shorter than `min_step_time`: step count, size and
// time.
int CAM_iPlanZxiSteps(double step, double aperture, double range, double duration,
                      double min_step_time, int* steps, double* step_size, double* step_time);
// Splits a focus sweep of `distance` over `duration` seconds into steps the
// focus motor can make (each at least 1.8 step times of a 0.2 step): step
// count, step size (negative) and step time.
int CAM_iPlanZxiSweep(int selector, double distance, double duration, int* steps, double* step_size,
                      double* step_time);
// Steps the focus n times by `step_size`, step i started i x `step_time`
// seconds after the start, the wait for it slept and its last stretch
// busy-waited on the clock. `between`, when given, runs once with `context`
// right after the first step has been commanded (after the sweep when there
// is no step).
int CAM_iRunZxiSweep(int steps, double step_size, double step_time,
                     void (*between)(void*) = nullptr, void* context = nullptr);

// Rotation (radians) and x, y scales that take the displacements of the
// measured points `b` from their first point onto those of the reference
// points `a` (three doubles per point, x and y used). With n < 2 the
// outputs are untouched.
int CAM_iEstimateRotation(const double* a, const double* b, int n, double* angle, double* x_scale,
                          double* y_scale);
// Clamps up to 16 regions into the image; 0 when nothing changed, else the
// 1-based number of the last region changed, named by its letter in
// "Invalid sub-spot ROI (%s).\n".
int CAM_iClampSubSpotRois(double* x_starts, double* x_ends, double* y_starts, double* y_ends,
                          int nx, int ny, int count);

}  // extern "C"

// Forgets the saved clear settings of every camera (tests).
void CAM_vResetReadoutControl();
