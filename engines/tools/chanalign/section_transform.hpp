#pragma once
// The section operations of channel alignment: the 2 x 2 section matrix,
// its product, and the resampling of a section through it.

// 2 x 2 matrices are stored column by column: M = [m0 m2; m1 m3].

// M = A' . R . B for the source pixel sizes (px, py), the rotation in
// degrees, the axis angle alpha in degrees and the result pixel sizes
// (px2, py2).
void vBuildSectionMatrix(float px, float py, float rotation, float alpha, float px2, float py2,
                         float* m);

// result = a . b.
void vMultiply2x2(float* result, const float* a, const float* b);

// Resamples `source` (sw x sh) into `result` (rw x rh): result pixel (i, j)
// takes the source at M^-1 . (i - (rw/2 + sx + 1), j - (rh/2 + sy + 1)) +
// (cx + 1, cy + 1), 1-based, by quadratic interpolation on the nearest pixel
// and its four neighbours, times `scale`; 0 where that falls outside.
void vTransformSection(const float* source, float* result, int sw, int sh, int rw, int rh, float cx,
                       float cy, float sx, float sy, float scale, const float* m);
