// Rotation matrices and view geometry.
#include <cmath>
#include <cstdio>

#include "render/render.h"

namespace {

// Callers write to this instance through pVRGeometryState, and vGetProjectedCorners and
// vGetTraversalOrder read it, so it has to be filled before either is called. There is no locking.
// The initial values are usable as they stand: a 2 x 2 x 2 box, the identity matrix, unit spacing
// and a 4-pixel image.
VRGeometryState g_state = {{0, 0, 0, 2, 2, 2}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 1, 1}, 4};

// Box centre along one axis for a count of n samples.
float centre(int n) {
    // Gives a whole sample index for both parities: 4 samples give 2 and 5 samples also give 2. A
    // single sample gives 0.
    return n % 2 == 0 ? float(n / 2) : float(n) * 0.5f - 0.5f;
}

}  // namespace

extern "C" {

VRGeometryState* pVRGeometryState(void) {
    return &g_state;
}

void icalc_matrix_C(const float angles[3], float m[9]) {
    const double r = 0.017453293;
    const double a = angles[0] * r, b = angles[1] * r, c = angles[2] * r;
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b),
                 cc = std::cos(c), sc = std::sin(c);
    // The matrix is laid out for row vectors: the transform functions compute x * m[0] + y * m[3]
    // + z * m[6] for the new x. Using it with column vectors would apply the inverse rotation.
    m[0] = float(cb * cc);
    m[1] = float(sa * sb * cc + ca * sc);
    m[2] = float(-ca * sb * cc + sa * sc);
    m[3] = float(-cb * sc);
    m[4] = float(-sa * sb * sc + ca * cc);
    m[5] = float(ca * sb * sc + sa * cc);
    m[6] = float(sb);
    m[7] = float(-sa * cb);
    m[8] = float(ca * cb);
}

void vMatrixMultiply3(float out[9], const float a[9], const float b[9]) {
    // The product is built in a temporary because out may be a or b; writing in place would
    // overwrite elements that later sums still need.
    float t[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            float s = 0.0f;
            // Since points are row vectors, p(BA) = (pB)A: the rotation in b acts first and the
            // one in a second.
            for (int k = 0; k < 3; ++k) s += b[3 * r + k] * a[3 * k + c];
            t[3 * r + c] = s;
        }
    for (int i = 0; i < 9; ++i) out[i] = t[i];
}

int icalc_angles_C(float angles[3], const float m[9]) {
    const double m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3], m4 = m[4], m5 = m[5], m6 = m[6],
                 m7 = m[7], m8 = m[8];
    const double det =
        m0 * m4 * m8 - m0 * m7 * m5 + m3 * m7 * m2 - m1 * m3 * m8 + m6 * m1 * m5 - m6 * m4 * m2;
    // The tolerance allows for float rounding and slight scaling: a uniform scale of 1.003 has
    // determinant about 1.009 and passes, while a scale of 2 gives 8 and a mirror gives -1, and
    // both are refused.
    if (std::fabs(det - 1.0) > 0.01) {
        std::fprintf(stderr, "icalc_angles_C: invalid rotation matrix.\n");
        std::fprintf(stderr, "icalc_angles_C: determinant not equal to 1 (%.3f)\n", det);
        std::fprintf(stderr, "                Matrix values:  %16.8f  %16.8f  %16.8f\n", m0, m1,
                     m2);
        std::fprintf(stderr, "                                %16.8f  %16.8f  %16.8f\n", m3, m4,
                     m5);
        std::fprintf(stderr, "                                %16.8f  %16.8f  %16.8f\n", m6, m7,
                     m8);
        return 1;
    }
    const double deg = 57.29577951;
    double a1, a2, a3;
    // With the second angle at +90 or -90 degrees, the first and third turn about the same axis
    // and only their sum or difference can be recovered. The first is set to 0 and the third takes
    // the whole turn, so {30, 90, 0} comes back as {0, 90, 30}.
    if (std::fabs(m6 - 1.0) < 1e-7 || std::fabs(m6 + 1.0) < 1e-7) {
        a1 = 0.0;
        a2 = std::asin(m6);
        a3 = std::atan2(m1, m4);
    } else if (std::fabs(m6) < 1e-7) {
        a1 = std::atan2(-m7, m8);
        a2 = 0.0;
        a3 = std::atan2(-m3, m0);
    } else {
        a1 = std::atan2(-m7, m8);
        a3 = std::atan2(-m3, m0);
        // Recovers the size of cos(a2) from m[0] or m[3], whichever has a divisor away from zero:
        // at a3 = 90 degrees cos(a3) vanishes, so the sine form is used. As t is not negative, a2
        // stays within -90 to 90 degrees, and {10, 120, 20} comes back as the equal rotation
        // {-170, 60, -160}.
        const double t = std::fabs(std::cos(a3)) > 0.01 ? m0 / std::cos(a3) : -m3 / std::sin(a3);
        a2 = std::atan2(m6, t);
    }
    angles[0] = float(a1 * deg);
    angles[1] = float(a2 * deg);
    angles[2] = float(a3 * deg);
    return 0;
}

void vForwardTransformPoints(const float angles[3], const float offset[3], const float scale[3],
                             const float* in, float* out, int n) {
    float m[9];
    icalc_matrix_C(angles, m);
    for (int i = 0; i < n; ++i) {
        // The three inputs are read before any output is written, so a point can be transformed in
        // place. The offset is added before the division: with zero angles, offset 3 and scale
        // 0.5, x = 1 becomes 8.
        const float x = in[3 * i], y = in[3 * i + 1], z = in[3 * i + 2];
        out[3 * i] = (x * m[0] + y * m[3] + z * m[6] + offset[0]) / scale[0];
        out[3 * i + 1] = (x * m[1] + y * m[4] + z * m[7] + offset[1]) / scale[1];
        out[3 * i + 2] = (x * m[2] + y * m[5] + z * m[8] + offset[2]) / scale[2];
    }
}

// The output array comes before the input here, the reverse of vForwardTransformPoints; both are
// float pointers, so the compiler catches only a swap that drops const.
void vInverseTransformPoints(const float angles[3], const float offset[3], const float scale[3],
                             float* out, const float* in, int n) {
    float m[9];
    icalc_matrix_C(angles, m);
    const float det = m[0] * m[4] * m[8] + m[1] * m[5] * m[6] + m[3] * m[7] * m[2] -
                      m[4] * m[6] * m[2] - m[1] * m[3] * m[8] - m[7] * m[0] * m[5];
    const float g = det == 0.0f ? 1.0f : 1.0f / det;
    for (int i = 0; i < n; ++i) {
        // Undoes scale and offset in the reverse order of the forward transform (8 * 0.5 - 3 = 1);
        // the cofactors divided by the determinant then undo the rotation.
        const float ux = in[3 * i] * scale[0] - offset[0];
        const float uy = in[3 * i + 1] * scale[1] - offset[1];
        const float uz = in[3 * i + 2] * scale[2] - offset[2];
        out[3 * i] = g * ((m[4] * m[8] - m[5] * m[7]) * ux + (m[5] * m[6] - m[8] * m[3]) * uy +
                          (m[3] * m[7] - m[4] * m[6]) * uz);
        out[3 * i + 1] = g * ((m[7] * m[2] - m[1] * m[8]) * ux + (m[0] * m[8] - m[6] * m[2]) * uy +
                              (m[1] * m[6] - m[0] * m[7]) * uz);
        out[3 * i + 2] = g * ((m[1] * m[5] - m[4] * m[2]) * ux + (m[3] * m[2] - m[0] * m[5]) * uy +
                              (m[0] * m[4] - m[1] * m[3]) * uz);
    }
}

void vGetProjectedCorners(float corners[16], int nearest[4], int k) {
    const VRGeometryState& st = g_state;
    const float* m = st.matrix;
    const float* s = st.spacing;
    // Integer division drops a partial step: a width of 17 with k = 3 counts 5 samples. k must not
    // be 0.
    const int w = st.view.w / k, h = st.view.h / k, d = st.view.d / k;
    const float cx = centre(w), cy = centre(h), cz = centre(d);
    const float half = float(st.size / 2);
    float least = 1e30f;
    int number = 0;
    // Sizes of 1 would leave the corners at 0; the loops still visit 8.
    const int xs[2] = {0, w - 1}, ys[2] = {0, h - 1}, zs[2] = {0, d - 1};
    for (int ix = 0; ix < 2; ++ix)
        for (int iy = 0; iy < 2; ++iy)
            for (int iz = 0; iz < 2; ++iz, ++number) {
                const float fx = (float(xs[ix]) - cx) * s[0], fy = (float(ys[iy]) - cy) * s[1],
                            fz = (float(zs[iz]) - cz) * s[2];
                const float vx = fx * m[0] + fy * m[3] + fz * m[6];
                const float vy = fx * m[1] + fy * m[4] + fz * m[7];
                const float vz = fx * m[2] + fy * m[5] + fz * m[8];
                corners[2 * number] = vx + half;
                corners[2 * number + 1] = vy + half;
                const float depth = vz + cz;
                // Corners are numbered 4 * ix + 2 * iy + iz. The strict comparison keeps the
                // lowest number on a tie, so with the identity matrix, where four corners share
                // the least depth, corner 0 is nearest.
                if (depth < least) {
                    least = depth;
                    nearest[0] = xs[ix];
                    nearest[1] = ys[iy];
                    nearest[2] = zs[iz];
                    nearest[3] = number;
                }
            }
}

int vGetTraversalOrder(float corners[16], int start[3], int end[3], int dir[3], int nearest[4],
                       int k) {
    vGetProjectedCorners(corners, nearest, k);
    const VRViewBox& v = g_state.view;
    const int n[2] = {v.w / k, v.h / k};
    const int offset[2] = {v.x0, v.y0}, size[2] = {v.w, v.h};
    for (int a = 0; a < 2; ++a) {
        // An axis with a single sample has nearest 0 at both ends and so runs forward.
        if (nearest[a] == 0) {
            dir[a] = 1;
            start[a] = offset[a];
            end[a] = offset[a] + n[a] * k;
        } else {
            dir[a] = -1;
            start[a] = offset[a] + size[a] - 1;
            // The end lies exactly n steps of k from the start, so a loop stepping by k lands on
            // it. For width 17, k = 3 and offset 0, the backward run visits 16, 13, 10, 7, 4 and
            // ends at 1; the forward run starts at 0 and ends at 15.
            end[a] = start[a] - n[a] * k;
        }
    }
    // Depth is not subsampled: the z range covers all d sections whatever k is.
    if (nearest[2] == 0) {
        dir[2] = 1;
        start[2] = v.z0;
        end[2] = v.z0 + v.d;
    } else {
        dir[2] = -1;
        start[2] = v.z0 + v.d - 1;
        end[2] = v.z0 - 1;
    }
    return v.d;
}

int iClipRaySectionRange(int y, int z, const float m[9], const VRViewBox* view,
                         const float spacing[3], int first_x, float clip_depth, int end_x,
                         int* kept_first, int* kept_end) {
    const float cx = float((view->w * 0.5 - 0.5) * spacing[0]);
    const float cy = float((view->h * 0.5 - 0.5) * spacing[1]);
    const float cz = float((view->d * 0.5 - 0.5) * spacing[2]);
    const float base = (float(y) - cy) * m[5] + (float(z) - cz) * m[8] + cz;
    const float pz1 = (float(first_x) - cx) * m[2] + base;
    const float pz2 = (float(end_x) - cx) * m[2] + base;
    // Depth is linear in x, so its values at the two ends bound the row. The caller must pass x in
    // the direction of rising depth; otherwise the row is reported and 0 is returned.
    if (pz1 > pz2) {
        std::fprintf(stderr, " Glancer Error: pz2 < pz1 (%f,%f)\n", double(pz2), double(pz1));
        *kept_first = 0;
        *kept_end = -9999;
        return 0;
    }
    // The row starts beyond the clip depth. This still returns 1, so callers have to look at
    // kept_end to learn that nothing is drawn.
    if (clip_depth < pz1) {
        *kept_first = 0;
        *kept_end = -9999;
        return 1;
    }
    // Here pz1 <= clip_depth < pz2, so the divisor is positive. Depths 0 to 24 over x 0 to 48 with
    // a clip at 12 give a kept end of 24; the conversion to int drops any fraction.
    if (pz2 > clip_depth) {
        *kept_first = first_x;
        *kept_end = int(float(first_x) + float(end_x - first_x) * (clip_depth - pz1) / (pz2 - pz1));
        return 1;
    }
    *kept_first = first_x;
    *kept_end = end_x;
    return 1;
}

// Callers size both arrays with this before calling vMakeIndexTables, which fills that many
// entries in each.
int iIndexTableLength(int size) {
    return size > 4000 ? size : 4000;
}

int vMakeIndexTables(int size, int* column, int* rowstart) {
    const int n = iIndexTableLength(size);
    for (int c = 0; c < n; ++c) {
        // Columns past the image repeat the last one: for size 80, entries 79 to 3999 all hold 79
        // and their row start is 6320. The product (size - 1) * size must fit an int, which holds
        // up to size 46341.
        column[c] = c < size - 1 ? c : size - 1;
        rowstart[c] = column[c] * size;
    }
    return n;
}

}  // extern "C"
