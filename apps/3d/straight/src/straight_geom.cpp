/*
 * Turns a path of 3D points into evenly spaced samples of an image volume. object_slices walks the
 * path: it steps along the straight parts, lets corner_arc round the inner corners and name the
 * next starting point, and lays a grid of world points at each step. WorldMap::to_pixel carries
 * those points to pixel positions, where the samplers interpolate or copy voxels. match_slices
 * works on finished slices, turning each to fit the one before, and slice_data_lines regroups
 * per-slice values into text. No state is kept between calls.
 */
#include "straight/straight_geom.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "linegeom/linegeom.h"

namespace straight {

namespace {

// corner_arc tests against 1.570795, exactly half of this value, so the two must be changed
// together.
constexpr double kPi = 3.14159;
constexpr double kRadiansPerDegree = 0.017453292522222223;
constexpr double kPlaneSnap = 1e-4;

// v cut to an int in lo..hi; NaN gives lo. Points of a model file may lie
// anywhere, so counts and pixel positions derived from them are bounded.
inline int bounded_int(double v, int lo, int hi) {
    // Written as a negated test because every comparison with NaN is false, which sends NaN to lo.
    // The limits are applied before the cast, as converting an out-of-range double to int is
    // undefined.
    if (!(v >= double(lo))) return lo;
    if (v >= double(hi)) return hi;
    return int(v);
}
constexpr int kFar = 1 << 30;  // a pixel position far outside any image
inline int pixel_floor(double v) {
    if (v > -kFar && v < kFar) {
        // The cast cuts toward zero, so 1 is taken off when that rounded up: -0.3 casts to 0,
        // which is greater, and gives -1. Callers add 1 to the result, and even kFar + 1 fits in
        // an int.
        const int i = int(v);
        return i - (double(i) > v);
    }
    return bounded_int(std::floor(v), -kFar, kFar);
}
// One below the largest int, so a loop running up to and including a count can still step past it
// without overflow.
constexpr int kMaxCount = 0x7ffffffe;

// Checks neither z nor index; callers test the ranges first. The section is read according to the
// volume's type, with float as the default.
inline float pixel_at(const Volume& vol, int z, size_t index) {
    const void* sec = vol.sections[size_t(z)];
    switch (vol.type) {
        case kByte:
            return float(static_cast<const uint8_t*>(sec)[index]);
        case kShort:
            return float(static_cast<const int16_t*>(sec)[index]);
        case kUShort:
            return float(static_cast<const uint16_t*>(sec)[index]);
        default:
            return static_cast<const float*>(sec)[index];
    }
}

inline bool in_range(int v, int n) {
    return v >= 0 && v < n;
}

// Any unit vector perpendicular to the unit vector e.
void perpendicular(const float* e, float* out) {
    // Uses the x axis as helper unless e lies close to it, then the y axis. That keeps the cross
    // product well away from zero length.
    const float ref[3] = {std::fabs(e[0]) < 0.9f ? 1.0f : 0.0f,
                          std::fabs(e[0]) < 0.9f ? 0.0f : 1.0f, 0.0f};
    float c[3];
    cross3(e, ref, c);
    normalize3(c, out);
}

}  // namespace

// Rotates by the row-wise matrix, subtracts the origin and divides by the spacing, which must not
// be 0. A rotated coordinate of 12 with origin 2 and spacing 0.5 gives pixel 20.
void WorldMap::to_pixel(const float* P, double* px) const {
    for (int a = 0; a < 3; ++a) {
        double w =
            double(m[3 * a]) * P[0] + double(m[3 * a + 1]) * P[1] + double(m[3 * a + 2]) * P[2];
        px[a] = (w - origin[a]) / spacing[a];
    }
}

// Sums the slice means, giving every slice equal weight in the overall mean whatever its size.
void RunStats::add(const SampleStats& s) {
    min = std::min(min, s.min);
    max = std::max(max, s.max);
    mean_sum += s.mean;
    ++slices;
}

// Works through a temporary, so out may be the same array as a or b.
void cross3(const float* a, const float* b, float* out) {
    float c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    std::copy(c, c + 3, out);
}

float length3(const float* v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Returns 0 and leaves out untouched for a vector of zero length; callers rely on this to detect
// parallel legs and repeated points.
int normalize3(const float* v, float* out) {
    float n = length3(v);
    if (n == 0.0f) return 0;
    for (int i = 0; i < 3; ++i) out[i] = v[i] / n;
    return 1;
}

// Moves a frame from corner axes to world coordinates. The origin is added to the position only,
// since a direction is rotated but not shifted. Temporaries are needed because all components of
// the old values feed each new one.
void frame_to_world(ArcFrame& f, const float axes[9], const float* origin) {
    float p[3], d[3];
    for (int i = 0; i < 3; ++i) {
        p[i] = origin[i] + f.pos[0] * axes[i] + f.pos[1] * axes[3 + i] + f.pos[2] * axes[6 + i];
        d[i] = f.dir[0] * axes[i] + f.dir[1] * axes[3 + i] + f.dir[2] * axes[6 + i];
    }
    std::copy(p, p + 3, f.pos);
    std::copy(d, d + 3, f.dir);
}

// Number of steps of length s that cover the path, rounded up: a length of 10.2 with s = 1 gives
// 11. Fewer than two points give 0.
int path_slice_count(const float* points, int n, float s) {
    if (n < 2) return 0;
    double total = 0;
    for (int i = 1; i < n; ++i) {
        const float* a = points + 3 * (i - 1);
        const float* b = points + 3 * i;
        float d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        total += length3(d);
    }
    return bounded_int(std::ceil(total / s), 0, kMaxCount);
}

// An odd grid size of about 1.5 w. A square of side w turned by any angle spans at most 1.42 w, so
// rotate_slice finds source pixels for the whole crop. A width of 9 gives 13, and 8 gives 12, made
// 13.
int grid_size_for_width(int w) {
    int n = int(1.5 * w);
    return n % 2 == 0 ? n + 1 : n;
}

// Compacts the list in place and returns the new count. Only exact repeats of the last kept point
// go: A, A, B, A becomes A, B, A.
int drop_repeated_points(float* p, int n) {
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        if (kept > 0 && p[3 * i] == p[3 * (kept - 1)] && p[3 * i + 1] == p[3 * (kept - 1) + 1] &&
            p[3 * i + 2] == p[3 * (kept - 1) + 2])
            continue;
        std::copy(p + 3 * i, p + 3 * i + 3, p + 3 * kept);
        ++kept;
    }
    return kept;
}

// Rounds the corner at B between A and C with an arc touching both legs. Returns the number of
// straight steps from A, the frames along the arc, and the start on the leg to C, so that samples
// stay s apart along the path.
CornerArc corner_arc(const float* A, const float* B, const float* C, float s, float diameter) {
    CornerArc out;
    float ab[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
    float cb[3] = {C[0] - B[0], C[1] - B[1], C[2] - B[2]};
    double la = length3(ab), lc = length3(cb);
    float axes[9];
    float *e1 = axes, *e2 = axes + 3, *e3 = axes + 6;
    float out_dir[3];
    normalize3(ab, e1);
    normalize3(cb, out_dir);
    float n3[3];
    cross3(e1, out_dir, n3);
    if (!normalize3(n3, e3)) {
        // Straight on: any plane through the segment will do.
        float p[3];
        perpendicular(e1, p);
        cross3(e1, p, n3);
        normalize3(n3, e3);
    }
    // e1 points from B to A and e2 lies in the plane of the legs on C's side; arc positions are
    // worked out in these two axes.
    cross3(e3, e1, e2);

    double diam = diameter;
    // The diameter is held to the shorter leg.
    if (diam > la || diam > lc) diam = std::min(la, lc);
    double r = diam / 2;
    double cos_t =
        (double(ab[0]) * cb[0] + double(ab[1]) * cb[1] + double(ab[2]) * cb[2]) / la / lc;
    // Keeps the angle off 0 and pi, so the tangent below is neither zero nor unbounded for folded
    // or straight legs.
    cos_t = std::clamp(cos_t, -0.99999, 0.99999);
    double theta = std::acos(cos_t);
    // Distance from B to the points where the arc touches the legs; for a right angle it equals r.
    double d = r / std::tan(theta / 2);
    int count = bounded_int((la - d) / s, 0, kMaxCount);
    if (count < 1) count = 1;
    out.straight_count = count;
    double turn = kPi - theta;
    // Never below 0: only a segment too long for the straight count to hold
    // gives less, and its arc must not grow past the turn.
    double a0 = std::max((s - ((la - d) - count * double(s))) / r, 0.0);
    // The turn is too small to hold even one arc sample, so no frames are made and the next
    // segment starts at the corner itself.
    if (turn <= a0) {
        std::printf(" ********* strange case ***********\n");
        std::printf(" theta= %f, theta1= %f of= %f og= %f\n", theta * 180 / kPi, a0 * 180 / kPi, la,
                    lc);
        std::fflush(stdout);
        std::copy(B, B + 3, out.next_start);
        return out;
    }
    double da = s / r;
    int m = bounded_int((turn - a0) / da + 1, 0, kMaxCount);
    out.frames.resize(size_t(m));
    for (int k = 0; k < m; ++k) {
        double a = a0 + k * da;
        ArcFrame& f = out.frames[size_t(k)];
        // Both branches describe the same circle; past a quarter turn the angle is measured from
        // there, with sine and cosine exchanged.
        if (a > 1.570795) {
            double b = a - 1.570795;
            f.pos[0] = float(d - r * std::cos(b));
            f.pos[1] = float(r * (std::sin(b) + 1));
            f.dir[0] = float(std::sin(b));
            f.dir[1] = float(std::cos(b));
        } else {
            f.pos[0] = float(d - r * std::sin(a));
            f.pos[1] = float(r * (1 - std::cos(a)));
            f.dir[0] = float(-std::cos(a));
            f.dir[1] = float(std::sin(a));
        }
        f.pos[2] = 0;
        f.dir[2] = 0;
        frame_to_world(f, axes, B);
    }
    // Arc length left after the last sample; the rest of that step is taken on the next leg. For a
    // right angle with la = 10, r = 2 and s = 1, samples fall at 0.5, 1.0 and 1.5 radians, about
    // 0.14 is left, and the next start is about 2.86 from B.
    double left = ((turn - a0) - (m - 1) * da) * r;
    for (int i = 0; i < 3; ++i) out.next_start[i] = float(B[i] + (d + s - left) * out_dir[i]);
    return out;
}

namespace {

// The eight neighbours of (x0, y0, z0), all inside, weighted as at the
// image's edges but read without bounds checks.
template <typename T>
double trilinear_sum(const Volume& vol, int x0, int y0, int z0, double fx, double fy, double fz) {
    // The caller must make sure that x0 + 1, y0 + 1 and z0 + 1 are inside too, since s1 and the nx
    // offsets are read unchecked.
    const size_t nx = size_t(vol.nx);
    const size_t at = size_t(y0) * nx + size_t(x0);
    const T* s0 = static_cast<const T*>(vol.sections[size_t(z0)]) + at;
    const T* s1 = static_cast<const T*>(vol.sections[size_t(z0) + 1]) + at;
    const double gx = 1 - fx, gy = 1 - fy, gz = 1 - fz;
    double acc = 0;
    acc += gx * gy * gz * double(s0[0]);
    acc += fx * gy * gz * double(s0[1]);
    acc += gx * fy * gz * double(s0[nx]);
    acc += fx * fy * gz * double(s0[nx + 1]);
    acc += gx * gy * fz * double(s1[0]);
    acc += fx * gy * fz * double(s1[1]);
    acc += gx * fy * fz * double(s1[nx]);
    acc += fx * fy * fz * double(s1[nx + 1]);
    return acc;
}

float trilinear_inside(const Volume& vol, int x0, int y0, int z0, double fx, double fy, double fz) {
    switch (vol.type) {
        case kByte:
            return float(trilinear_sum<uint8_t>(vol, x0, y0, z0, fx, fy, fz));
        case kShort:
            return float(trilinear_sum<int16_t>(vol, x0, y0, z0, fx, fy, fz));
        case kUShort:
            return float(trilinear_sum<uint16_t>(vol, x0, y0, z0, fx, fy, fz));
        default:
            return float(trilinear_sum<float>(vol, x0, y0, z0, fx, fy, fz));
    }
}

}  // namespace

// Samples one line of n points into a column of strip, interpolating in x and y within a single
// section. The strip must hold n rows of row_width.
SampleStats sample_line_bilinear(const Volume& vol, const WorldMap& map, const float* grid,
                                 float* strip, int column, int n, int row_width) {
    // Starting from the opposite float limits lets the first sample set both minimum and maximum.
    SampleStats st{3.4028235e38f, -3.4028235e38f, 0};
    double sum = 0;
    for (int j = 0; j < n; ++j) {
        double p[3];
        map.to_pixel(grid + 3 * j, p);
        // A point traced on a section maps back to it despite float rounding
        // of the spacing and origin.
        int x0 = pixel_floor(p[0]), y0 = pixel_floor(p[1]), z0 = pixel_floor(p[2] + kPlaneSnap);
        double fx = p[0] - x0, fy = p[1] - y0;
        float v = 0;
        bool inside = in_range(x0, vol.nx) && in_range(y0, vol.ny) && in_range(z0, vol.nz);
        // The second test admits points just outside the low edges. Neighbours that are missing
        // count as 0, so values fade at the border: at x = -0.25 on a pixel row, fx is 0.75 and
        // the result is 0.75 of pixel 0.
        if (inside ||
            (in_range(z0, vol.nz) && in_range(x0 + 1, vol.nx) && in_range(y0 + 1, vol.ny))) {
            double acc = 0;
            const double wts[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
            for (int q = 0; q < 4; ++q) {
                int x = x0 + (q & 1), y = y0 + (q >> 1);
                if (!in_range(x, vol.nx) || !in_range(y, vol.ny)) continue;
                acc += wts[q] * pixel_at(vol, z0, size_t(y) * size_t(vol.nx) + size_t(x));
            }
            v = float(acc);
        }
        // Rows are filled from the bottom up: grid point 0 goes to the last row.
        strip[size_t(n - 1 - j) * size_t(row_width) + size_t(column)] = v;
        st.min = std::min(st.min, v);
        st.max = std::max(st.max, v);
        sum += v;
    }
    st.mean = n > 0 ? float(sum / n) : 0.0f;
    return st;
}

// Fills an N by N slice by interpolating in x, y and z. Points with all eight neighbours inside
// take the unchecked route; those at the border use the same weights with a range test per
// neighbour, missing ones counting as 0.
SampleStats sample_plane_trilinear(const Volume& vol, const WorldMap& map, const float* grid,
                                   float* slice, int N) {
    SampleStats st{3.4028235e38f, -3.4028235e38f, 0};
    double sum = 0;
    const int count = N * N;
    for (int j = 0; j < count; ++j) {
        double p[3];
        map.to_pixel(grid + 3 * j, p);
        int x0 = pixel_floor(p[0]), y0 = pixel_floor(p[1]), z0 = pixel_floor(p[2]);
        double fx = p[0] - x0, fy = p[1] - y0, fz = p[2] - z0;
        float v = 0;
        bool inside = in_range(x0, vol.nx) && in_range(y0, vol.ny) && in_range(z0, vol.nz);
        if (inside && x0 + 1 < vol.nx && y0 + 1 < vol.ny && z0 + 1 < vol.nz) {
            v = trilinear_inside(vol, x0, y0, z0, fx, fy, fz);
        } else if (inside || (in_range(x0 + 1, vol.nx) && in_range(y0 + 1, vol.ny) &&
                              in_range(z0 + 1, vol.nz))) {
            double acc = 0;
            for (int q = 0; q < 8; ++q) {
                // The bits of q choose the neighbour: bit 0 steps x, bit 1 steps y and bit 2 steps
                // z.
                int x = x0 + (q & 1), y = y0 + ((q >> 1) & 1), z = z0 + (q >> 2);
                if (!in_range(x, vol.nx) || !in_range(y, vol.ny) || !in_range(z, vol.nz)) continue;
                double w = ((q & 1) ? fx : 1 - fx) * (((q >> 1) & 1) ? fy : 1 - fy) *
                           ((q >> 2) ? fz : 1 - fz);
                acc += w * pixel_at(vol, z, size_t(y) * size_t(vol.nx) + size_t(x));
            }
            v = float(acc);
        }
        slice[j] = v;
        st.min = std::min(st.min, v);
        st.max = std::max(st.max, v);
        sum += v;
    }
    st.mean = count > 0 ? float(sum / count) : 0.0f;
    return st;
}

// Copies the 2 by 2 by 2 block starting at the rounded position: x = 4.3 copies columns 4 and 5, x
// = 4.6 copies 5 and 6. Values are not interpolated, so overlapping blocks write the same value
// again. Each out plane must hold nx by ny floats.
void copy_voxels_near(const Volume& vol, const WorldMap& map, const float* grid, int count,
                      const std::vector<float*>& out) {
    for (int j = 0; j < count; ++j) {
        double p[3];
        map.to_pixel(grid + 3 * j, p);
        int rx = pixel_floor(std::nearbyint(p[0])), ry = pixel_floor(std::nearbyint(p[1])),
            rz = pixel_floor(std::nearbyint(p[2]));
        for (int z = rz; z <= rz + 1; ++z) {
            if (!in_range(z, vol.nz) || size_t(z) >= out.size()) continue;
            for (int y = ry; y <= ry + 1; ++y) {
                if (!in_range(y, vol.ny)) continue;
                for (int x = rx; x <= rx + 1; ++x) {
                    if (!in_range(x, vol.nx)) continue;
                    size_t i = size_t(y) * size_t(vol.nx) + size_t(x);
                    out[size_t(z)][i] = pixel_at(vol, z, i);
                }
            }
        }
    }
}

// Cuts a w by w square, turned by angle about the centre, from an N by N slice. w must be odd,
// because 2 * (w / 2) + 1 pixels are written per row.
void rotate_slice(const float* src, float* dst, int N, int w, double angle) {
    const int h = w / 2, q = N / 2;
    const double c = std::cos(angle), s = std::sin(angle);
    size_t o = 0;
    for (int j = -h; j <= h; ++j)
        for (int i = -h; i <= h; ++i) {
            // Goes from output pixel back to source position, so every output pixel gets a value
            // and the turn leaves no holes.
            double x = c * i - s * j + q, y = s * i + c * j + q;
            int x0 = int(std::floor(x)), y0 = int(std::floor(y));
            double fx = x - x0, fy = y - y0;
            double acc = 0;
            const double wts[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
            for (int k = 0; k < 4; ++k) {
                int xx = x0 + (k & 1), yy = y0 + (k >> 1);
                if (!in_range(xx, N) || !in_range(yy, N)) continue;
                acc += wts[k] * src[size_t(yy) * size_t(N) + size_t(xx)];
            }
            dst[o++] = float(acc);
        }
}

// Tries 36 turns in steps of 10 degrees and returns the one, in degrees, with the smallest sum of
// absolute differences from the previous slice. On a tie the smaller angle wins.
int best_match_angle(const float* previous, const float* slice, int N, int w) {
    std::vector<float> cand(size_t(w) * size_t(w));
    int best = 0;
    double best_sum = 0;
    for (int a = 0; a < 36; ++a) {
        rotate_slice(slice, cand.data(), N, w, a * 10 * kRadiansPerDegree);
        double sum = 0;
        for (size_t i = 0; i < cand.size(); ++i) sum += std::fabs(double(previous[i]) - cand[i]);
        if (a == 0 || sum < best_sum) {
            best_sum = sum;
            best = a * 10;
        }
    }
    return best;
}

// The first slice is only cropped at its centre; each later one is turned to fit its already
// turned predecessor, so the order matters and orientation is carried along the path. slices must
// hold at least `taken` entries of N by N.
std::vector<std::vector<float>> match_slices(const std::vector<std::vector<float>>& slices,
                                             int taken, int N, int w, MatchProgress progress,
                                             void* ctx) {
    std::vector<std::vector<float>> cropped(size_t(std::max(taken, 0)),
                                            std::vector<float>(size_t(w) * size_t(w), 0.0f));
    if (taken <= 0) return cropped;
    // Margin on each side of the crop: N = 13 and w = 9 give 2.
    const int off = (N - w) / 2;
    for (int r = 0; r < w; ++r)
        for (int c = 0; c < w; ++c)
            cropped[0][size_t(r) * size_t(w) + size_t(c)] =
                slices[0][size_t(r + off) * size_t(N) + size_t(c + off)];
    for (int i = 1; i < taken; ++i) {
        if (progress) progress(ctx, i + 1, taken);
        int deg = best_match_angle(cropped[size_t(i - 1)].data(), slices[size_t(i)].data(), N, w);
        rotate_slice(slices[size_t(i)].data(), cropped[size_t(i)].data(), N, w,
                     deg * kRadiansPerDegree);
    }
    return cropped;
}

// Walks the path in steps of s and samples at each one. A negative limit means no limit, but
// Line2D needs a real one because it is also the strip's row width. points is taken by value, as
// repeats are removed in place.
ObjectSlices object_slices(SliceMode mode, int N, int limit, int w, std::vector<float> points,
                           const Volume& vol, const WorldMap& map, float s, RunStats* stats,
                           const std::vector<float*>* cookie_out) {
    ObjectSlices out;
    const int n = drop_repeated_points(points.data(), int(points.size() / 3));
    // Done before the test on the point count, so a path that is too short still returns a zeroed
    // strip of the expected size.
    if (mode == SliceMode::Line2D) out.strip.assign(size_t(std::max(limit, 0)) * size_t(w), 0.0f);
    if (n < 2) return out;

    const int grid_cols = mode == SliceMode::Line2D ? 1 : (mode == SliceMode::Plane3D ? N : w);
    const int grid_rows = mode == SliceMode::Plane3D ? N : w;
    std::vector<float> grid(size_t(grid_cols) * size_t(grid_rows) * 3);
    // out.taken doubles as the next strip column, so this test also keeps Line2D writes inside the
    // strip.
    auto room = [&] { return limit < 0 || out.taken < limit; };
    auto sample = [&](const float* P, const float* D) {
        if (!room()) return;
        plane_sample_grid(P, D, grid_cols, grid_rows, grid.data(), s);
        SampleStats st{};
        switch (mode) {
            case SliceMode::Line2D:
                st = sample_line_bilinear(vol, map, grid.data(), out.strip.data(), out.taken, w,
                                          limit);
                break;
            case SliceMode::Plane3D:
                out.slices.emplace_back(size_t(N) * size_t(N));
                st = sample_plane_trilinear(vol, map, grid.data(), out.slices.back().data(), N);
                break;
            case SliceMode::Cookie:
                if (cookie_out) copy_voxels_near(vol, map, grid.data(), w * w, *cookie_out);
                break;
        }
        if (mode != SliceMode::Cookie && stats) stats->add(st);
        ++out.taken;
    };

    float S[3] = {points[0], points[1], points[2]};
    for (int i = 1; i < n && room(); ++i) {
        const float* E = &points[size_t(3 * i)];
        float D[3] = {E[0] - S[0], E[1] - S[1], E[2] - S[2]};
        float len = length3(D);
        float u[3];
        if (!normalize3(D, u)) continue;  // a corner landed on the next point
        // For the last segment, a length of 7.6 with s = 1 gives c = 7 and so samples 0 to 7. At a
        // corner the count from corner_arc replaces it.
        int c = bounded_int(len / s, 0, kMaxCount);
        CornerArc arc;
        const bool corner = i + 1 < n;
        if (corner) {
            arc = corner_arc(S, E, &points[size_t(3 * (i + 1))], s, float(w) * s);
            c = arc.straight_count;
        }
        for (int k = 0; k <= c && room(); ++k) {
            float P[3];
            // Each position is computed from the segment's start, not from the previous one, so
            // rounding errors do not build up.
            for (int a = 0; a < 3; ++a) P[a] = S[a] + (float(k) * s) * u[a];
            sample(P, D);
        }
        for (const ArcFrame& f : arc.frames) sample(f.pos, f.dir);
        // The next segment begins where the arc left off, not at the corner point.
        if (corner) std::copy(arc.next_start, arc.next_start + 3, S);
    }
    return out;
}

// Sums values in groups of G slices, G need not be whole, and writes one number per full group. A
// value that straddles two groups is split between them, and a final group that never fills is not
// written.
std::string slice_data_lines(const std::vector<double>& values, double G, bool average,
                             double divisor) {
    std::string text;
    double t = 0, carry = 0;
    char buf[64];
    for (double v : values) {
        // Slightly more than 1, so t passes a whole G instead of equalling it. At equality f would
        // be 1, its fraction 0, and the whole value would slip into the next group.
        t += 1.000001;
        if (t >= G) {
            // With G = 2.5 the third value brings t to about 3: f is about 0.5, so half of it
            // completes this group, the other half starts the next, and t falls to about 0.5.
            double f = 1 - (t - G);
            double frac = f - std::trunc(f);
            double g = v * frac + carry;
            if (average) g /= G * divisor;
            std::snprintf(buf, sizeof buf, "%f\n", g);
            text += buf;
            carry = (1 - frac) * v;
            t -= G;
        } else {
            carry += v;
        }
    }
    text += "\n\n";
    return text;
}

}  // namespace straight
