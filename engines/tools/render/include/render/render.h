#pragma once
/* Rotation matrices, view geometry and the histogram background level shared
   by the volume renderer and the volume viewer. Angles are in degrees;
   matrices are 9 floats stored row by row (element (r, c) at 3r + c). */

#ifdef __cplusplus
extern "C" {
#endif

/* The part of the volume being rendered (0-based offsets, sizes). */
typedef struct VRViewBox {
    int x0, y0, z0;
    int w, h, d;
} VRViewBox;

/* The renderer state the traversal routine reads: view box, current matrix,
   relative spacing and output image size. One instance per process. */
typedef struct VRGeometryState {
    VRViewBox view;
    float matrix[9];
    float spacing[3];
    int size;
} VRGeometryState;

VRGeometryState* pVRGeometryState(void);

/* m from the angle triple (rotations about X, Y, Z). */
void icalc_matrix_C(const float angles[3], float m[9]);
/* out = B x A; out may be A or B. */
void vMatrixMultiply3(float out[9], const float a[9], const float b[9]);
/* The angle triple of a rotation matrix; 1 (angles untouched, a report on
   standard error) when its determinant is not 1. */
int icalc_angles_C(float angles[3], const float m[9]);

/* n points of 3 floats each. */
void vForwardTransformPoints(const float angles[3], const float offset[3], const float scale[3],
                             const float* in, float* out, int n);
void vInverseTransformPoints(const float angles[3], const float offset[3], const float scale[3],
                             float* out, const float* in, int n);

/* The 8 projected box corners (x, y pairs) with subsampling step k, and the
   nearest corner as {x, y, z, number}. */
void vGetProjectedCorners(float corners[16], int nearest[4], int k);
/* Corners as above, then per axis the traversal start, exclusive end and
   direction (+1 or -1) starting at the nearest corner. Returns D. */
int vGetTraversalOrder(float corners[16], int start[3], int end[3], int dir[3], int nearest[4],
                       int k);
/* Clips the row (y, z), x from first_x toward end_x, at clip_depth. kept_end
   is -9999 when nothing of the row is drawn. */
int iClipRaySectionRange(int y, int z, const float m[9], const VRViewBox* view,
                         const float spacing[3], int first_x, float clip_depth, int end_x,
                         int* kept_first, int* kept_end);

/* Forward-projection index tables of max(size, 4000) entries each:
   column[c] = min(c, size - 1), rowstart[c] = column[c] x size. Returns the
   entry count. */
int vMakeIndexTables(int size, int* column, int* rowstart);
int iIndexTableLength(int size);

/* Background level of one image plane of n floats. */
float fHistogramBackground(const float* pixels, int n);

#ifdef __cplusplus
}
#endif
