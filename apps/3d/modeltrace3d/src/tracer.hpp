#pragma once
// The AutoModel tracer: follows a bright filament through an image volume
// from position to position. Positions are pixel coordinates of the traced
// image (x, y, focal plane) or model positions (micrometres); the line frame
// of linegeom, on model positions, gives the direction of travel. Nothing
// here needs X or the session: the volume's sections, its geometry, the
// re-read of single voxels and the event pump are handed in.

#include <array>
#include <functional>
#include <vector>

namespace tracer {

using Vec3 = std::array<float, 3>;

// Pixel modes the tracer reads.
enum PixelMode { kByte = 0, kShort = 1, kFloat = 2, kUnsignedShort = 6 };
bool mode_supported(int mode);
// Element `at` of a section in the pixel mode, as a float (0 for other
// modes).
float read_voxel(const void* section, size_t at, int mode);

// The largest path of one trace_steps run.
constexpr int kPathCapacity = 10000;
constexpr int kUnlimitedSteps = 9999;
// sample_kernel is indexed by absolute offsets 0..19.
constexpr int kKernelEdge = 20;

struct Settings {
    int lower_threshold = 0;
    int sample_size = 3;
    int step_size = 5;
    float angle_step = 12;
    float max_turn = 60;
    int max_turn_choice = 2;
    int z_box = 6;
    int z_half_box = 3;
    int gaussian_kernel = 1;
    int kernel_dirty = 1;
    int search_method = 0;  // 0 "Max Intensity", 1 "Max Tube"
    int find_mode = 0;      // 0 "Entire Object", 1 "Monitor Steps"
    int step_limit = 0;     // 0 stands for 9999
    int trace_window = 0;
};

// The volume traced: one section per focal plane, element y * nx + x.
struct Volume {
    std::vector<const void*> sections;
    int nx = 0, ny = 0, nz = 0;
    int mode = kUnsignedShort;
    // pixel = (matrix * position - origin) / spacing, per axis.
    float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float origin[3] = {0, 0, 0};
    float spacing[3] = {1, 1, 1};
    // The model position of a pixel position; spacing * pixel + origin
    // when unset.
    std::function<void(const float pixel[3], float position[3])> to_model;
    // A single voxel read from the image itself (for voxels that read 0).
    std::function<float(int x, int y, int z)> reread;
    // Runs after every step; may clear `searching`.
    std::function<void()> process_events;
};

// The cone probe's direction: distance from the frame's origin (model
// units), polar angle from its axis and azimuth, in degrees.
struct Direction {
    float r = 0, theta = 0, phi = 0;
};

class Tracer {
  public:
    Settings settings;
    Volume volume;
    int searching = 0;
    int reread_zero_voxels = 0;
    int voxel_reread = 0;

    // The program's defaults (once per process).
    void tracer_defaults();
    // angle_step from step_size: rint(asin(1 / step) in degrees), 90 below 1.
    void update_angle_step();
    // The "Max Turn" choice (30 + 15 x index degrees) and the "Z Box" field.
    void set_max_ang(int index);
    void update_zrad(int z_box);
    // Weight of the box sample at absolute offsets (i, j, k); rebuilds the
    // kernel when it is dirty.
    float kernel_weight(int i, int j, int k);

    bool in_volume(float x, float y, float z) const;
    // The voxel in the volume's own pixel type; 0 outside.
    float voxel(int x, int y, int z);
    float trilinear_sample(float x, float y, float z);
    void position_to_pixel(float p[3]) const;
    void pixel_to_position(const float pixel[3], float position[3]) const;

    void brightest_z(int p[3]);
    void refine_point(float p[3]);
    float kernel_score(const float p[3]);
    float sample_ahead(float p[3]);
    float best_on_cone(Direction& d, float best[3], float pixel_size);
    float tube_score(const Direction& d, const float origin[3], float candidate[3]);
    float best_tube_on_cone(float pixel_size, Direction& d, const float origin[3], float best[3]);

    // The next position (pixel coordinates) from the current model
    // position, the frame set on the direction of travel; its score.
    float find_next_point(const float current[3], float result[3]);
    // The best first neighbour over the whole half turn.
    void best_direction(const float current[3], float result[3]);
    // Steps from `start` away from `origin` (pixel coordinates) into path;
    // the path's count.
    int trace_steps(const float origin[3], const float start[3], std::vector<Vec3>& path);
    // The backward and forward runs from a seed (whole pixels), joined, as
    // model positions.
    int trace_from_seed(const int seed[3], std::vector<Vec3>& path);

    // Number of steps a run may take.
    int step_bound() const;

  private:
    void build_kernel();
    float sample_kernel_[kKernelEdge][kKernelEdge][kKernelEdge] = {};
};

// path = reversed(points) followed by path.
void prepend_reversed(std::vector<Vec3>& path, const std::vector<Vec3>& points);

}  // namespace tracer
