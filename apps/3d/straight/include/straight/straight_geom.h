#pragma once
// Straight's geometry: the walk along one object's polyline with rounded
// corners, the cross-sections laid perpendicular to it, their interpolation
// in the input image, the turning of successive 3D sections to match, and the
// slice-data lines. No X, no session: the image is handed over as section
// pointers.

#include <cstddef>
#include <string>
#include <vector>

namespace straight {

// Pixel types accepted for the input.
enum PixelType { kByte = 0, kShort = 1, kFloat = 2, kUShort = 6 };

// One wavelength of the input: section z is sections[z], nx * ny pixels of
// `type`, row-major.
struct Volume {
    int nx = 0, ny = 0, nz = 0;
    int type = kFloat;
    std::vector<const void*> sections;
};

// World-to-pixel mapping: p = (M * P - origin) / spacing, M row-major.
struct WorldMap {
    float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float origin[3] = {0, 0, 0};
    float spacing[3] = {1, 1, 1};
    void to_pixel(const float* world, double* px) const;
};

// Minimum, maximum and mean of the samples of one slice or line.
struct SampleStats {
    float min = 0, max = 0, mean = 0;
};

// Running statistics of a run: extremes over every slice, and the mean over
// every slice handed in.
struct RunStats {
    float min = 3.4028235e38f;
    float max = -3.4028235e38f;
    double mean_sum = 0;
    long slices = 0;
    void add(const SampleStats& s);
    float mean() const { return slices ? float(mean_sum / double(slices)) : 0.0f; }
};

struct ArcFrame {
    float pos[3];
    float dir[3];
};

struct CornerArc {
    int straight_count = 0;
    std::vector<ArcFrame> frames;
    float next_start[3] = {0, 0, 0};
};

void cross3(const float* a, const float* b, float* out);
float length3(const float* v);
// 0 and out unchanged for a zero vector, else 1.
int normalize3(const float* v, float* out);
// Local position and direction of `frame` into world terms: axes are the rows
// e1, e2, e3 of a 3x3 matrix.
void frame_to_world(ArcFrame& frame, const float axes[9], const float* origin);

// Sum of the segment lengths over s, rounded up; 0 below two points.
int path_slice_count(const float* points, int n, float s);
// Cross-section grid of the 3D methods for band width w.
int grid_size_for_width(int w);
// Drops points equal to the one before them; returns the new count.
int drop_repeated_points(float* points, int n);

// Rounds the corner at B of A, B, C. A turn smaller than the first arc angle
// prints two lines to standard output and gives no frames.
CornerArc corner_arc(const float* A, const float* B, const float* C, float s, float diameter);

// 2D: the n grid points give rows n-1..0 of `column` in a strip of rows of
// row_width floats.
SampleStats sample_line_bilinear(const Volume& vol, const WorldMap& map, const float* grid,
                                 float* strip, int column, int n, int row_width);
// 3D: N x N grid points into `slice`, in grid order.
SampleStats sample_plane_trilinear(const Volume& vol, const WorldMap& map, const float* grid,
                                   float* slice, int N);
// Cookie: copies the voxels around each of `count` grid points into out[z]
// (nx * ny floats each) at their own places.
void copy_voxels_near(const Volume& vol, const WorldMap& map, const float* grid, int count,
                      const std::vector<float*>& out);

// Turns an N x N slice by `angle` (radians) about its centre into w x w.
void rotate_slice(const float* src, float* dst, int N, int w, double angle);

enum class SliceMode { Line2D, Plane3D, Cookie };

// The samples of one object.
struct ObjectSlices {
    int taken = 0;
    // Line2D: strip of `limit` columns and w rows. Plane3D: one N x N slice
    // per step taken.
    std::vector<float> strip;
    std::vector<std::vector<float>> slices;
};

// Walks the object's path and samples a slice at each step, at most `limit`
// (no limit when below 0). Cookie copies into cookie_out instead.
ObjectSlices object_slices(SliceMode mode, int N, int limit, int w, std::vector<float> points,
                           const Volume& vol, const WorldMap& map, float s, RunStats* stats,
                           const std::vector<float*>* cookie_out = nullptr);

// Turns each 3D slice after the first to match the one before it and keeps
// the centre w x w of each (cropped slices, w * w floats each). `progress` is
// called with (i + 1, k) per slice after the first.
using MatchProgress = void (*)(void* ctx, int done, int total);
std::vector<std::vector<float>> match_slices(const std::vector<std::vector<float>>& slices,
                                             int taken, int N, int w,
                                             MatchProgress progress = nullptr, void* ctx = nullptr);
// The angle in degrees (0, 10, ..., 350) at which slice best matches the
// previous cropped slice.
int best_match_angle(const float* previous_cropped, const float* slice, int N, int w);

// Slice-data lines of one object from its slice values: grouped every G
// slices, divided by G * divisor when averaging; ends with "\n\n".
std::string slice_data_lines(const std::vector<double>& values, double G, bool average,
                             double divisor);

}  // namespace straight
