#pragma once
// The bleach measurement CAM_MEASURE_BLEACH: the fraction of the fluorescence
// one laser pulse removes, and where in the image it hits.

extern "C" {

// The handler of CAM_MEASURE_BLEACH; replies "fraction,column,row,background,
// bias" with status 0 when measured. Always 0.
int CAM_vMeasureBleachCommand();

// The spot and the bleached fraction from the working images (nx x ny floats,
// row by row): the centre of the 3 x 3 window with the smallest mean of
// f1 / f0 (the first in row-major order on a tie), its window means of f0, f1
// and f2 clamped to a non-increasing sequence, the level of a geometric decay
// through them, and the share of the above-level signal the first pulse
// removed. 0, or 1 when the image is smaller than 5 x 5 (no window centre).
int CAM_iBleachFraction(const float* f0, const float* f1, const float* f2, int nx, int ny,
                        double bias, double* fraction, int* column, int* row, double* background,
                        double* means);

}  // extern "C"
