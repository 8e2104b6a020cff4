#pragma once
// What Straight's four view methods build from the slices of each chosen
// object: the output sizes, the bands laid into the output sections, the
// slice-data text and Cookie's box.

#include <functional>
#include <string>
#include <vector>

#include "straight/straight_geom.h"
#include "straight/straight_model.h"

namespace straight {

enum Method { kStraight = 0, kCookie = 1, kTunnel = 2, kStraight2D = 3 };

struct Size3 {
    int nx = 0, ny = 0, nz = 0;
};

// Output size of a method; Cookie starts from the input's size.
Size3 method_size(int method, const std::vector<ObjectEntry>& table, int spacing,
                  const Size3& input);

// Slice-data settings.
struct SliceDataOptions {
    int action = 0;  // 0 don't save, 1 sum, 2 average
    float group_every = 1.0f;
    int units = 0;  // 0 pixels, 1 microns
};

using PointSource = std::function<std::vector<float>(const ObjectEntry&)>;
using StatusFn = std::function<void(const std::string&)>;
using ProgressFn = std::function<void()>;  // after each table entry

// One wavelength of Straight, 2D Straight or Tunnel into `out` (nz buffers
// of nx * ny floats, of the method's size). When `slice_data` is given the
// object's slice-data lines are appended to it. `status` gets the texts of
// each object and of the slice matching; `wave` is the input wavelength
// (from 0) they name.
void run_band_wave(int method, const std::vector<ObjectEntry>& table, int spacing,
                   const PointSource& points, const Volume& vol, const WorldMap& map, float s,
                   const Size3& size, std::vector<std::vector<float>>& out, RunStats& stats,
                   const SliceDataOptions& opts, std::string* slice_data,
                   const StatusFn& status = {}, const ProgressFn& progress = {}, int wave = 0);

// One wavelength of Cookie: the voxels around each chosen object copied
// into `out` (input nz buffers of input nx * ny floats).
void run_cookie_wave(const std::vector<ObjectEntry>& table, const PointSource& points,
                     const Volume& vol, const WorldMap& map, float s,
                     std::vector<std::vector<float>>& out, const StatusFn& status = {},
                     const ProgressFn& progress = {}, int wave = 0);

struct Box {
    int min[3] = {0, 0, 0}, max[3] = {-1, -1, -1};
    bool empty() const { return max[0] < min[0]; }
    int size(int a) const { return max[a] - min[a] + 1; }
};
// The smallest box holding every voxel above 0 of every wavelength's
// sections.
Box cookie_box(const std::vector<std::vector<std::vector<float>>>& waves, int nx, int ny);

// The box's rectangle of one section of nx columns, row by row.
std::vector<float> crop_to_box(const std::vector<float>& section, int nx, const Box& box);
// The origin of the cropped output: moved by the box corner times the spacing.
void cookie_origin(const float* origin, const float* spacing, const Box& box, float* out);

}  // namespace straight
