#pragma once
// Automatic outlining on one image section held in memory: patch means, the
// change measures, the four ray searches and the radial outline of methods
// 0-3. Free of X and of the session.

#include <string>
#include <vector>

namespace roisketch {

struct AutoPolyParams {
    int method = 0;   // 0 biggest change, 1 percent, 2 rate, 3 from centre, 4 tracer
    int sense = 0;    // 0 "% Higher", 1 "% Lower", 2 "% High/Low"
    int points = 20;  // rays of the radial methods
    int percent = 20;
    int sample = 3;  // patch size
    int minReach = 1, maxReach = 40;
    int maxDiff = 50;  // largest jump between neighbouring rays
    int extend = 0;
    int smooth = 1;
    int step = 2;  // the tracer's step
};

// A section as floats, row by row.
struct Plane {
    int nx = 0, ny = 0;
    std::vector<float> pixels;
    float at(int x, int y) const { return pixels[size_t(y) * size_t(nx) + size_t(x)]; }
};

struct IntPoint {
    int x = 0, y = 0, z = 0;
};

// Mean of the largest odd box of at most `sample` pixels centred on (px, py)
// that fits the plane; `found` false (and the out-of-image value of the
// sense returned) when none fits.
float patch_mean(const Plane& plane, int px, int py, int sample, int sense, bool* found = nullptr);
float out_of_image_value(int sense);
// Change of v against the reference r by the sense; as a percentage of r.
float change_measure(float v, float r, int sense);
float change_percent(float v, float r, int sense);

// Sets the ray frame on the seed: the frame's axis is +Z, its origin the seed.
void set_ray_frame(int x, int y, int z);
// The rounded point at distance d and azimuth a (degrees) of the ray frame.
IntPoint ray_point(float d, float azimuth);

struct Ray {
    float distance = 0, polar = 90, azimuth = 0;
};

// The ray searches; each returns the distance found and leaves the vertex in
// `out`. `extend` moves the vertex outwards afterwards (0: none).
int ray_biggest_change(Ray& ray, IntPoint& out, const Plane& plane, const AutoPolyParams& p,
                       int minReach, int extend);
int ray_rate_of_change(Ray& ray, IntPoint& out, const Plane& plane, const AutoPolyParams& p,
                       int minReach, int extend);
int ray_percent_change(Ray& ray, IntPoint& out, const Plane& plane, const AutoPolyParams& p,
                       int minReach, int percent, int extend);
int ray_change_from_center(Ray& ray, IntPoint& out, const Plane& plane, const AutoPolyParams& p,
                           int minReach, int percent, float centre, int extend);

struct RadialOutline {
    bool started = false;  // false: no start azimuth (methods 1 and 3)
    std::vector<IntPoint> vertices;
};
// The vertices of methods 0-3 around the seed (x, y) at Z z.
RadialOutline radial_outline(const Plane& plane, int x, int y, int z, const AutoPolyParams& p);

struct FloatPoint {
    float x = 0, y = 0;
};
struct TracedOutline {
    bool edge = false;  // false: no edge point within the maximum reach
    std::vector<FloatPoint> vertices;
};
// The edge tracer (method 4) around the seed (x, y) at Z z: an edge point by
// rays, the walk along the edge and, with a non-zero extend, the outward push
// and the removal of repeated points and crossings.
TracedOutline trace_edge(const Plane& plane, int x, int y, int z, const AutoPolyParams& p);
// 1 with out = vertex a when a lies on the segment b -> c of the scratch
// arrays, else 0.
int point_on_segment(const float* xs, const float* ys, int a, int b, int c, float* out);
// The finishing steps on their own: push each vertex `extend` outward (the
// first one away from the seed), then drop doubled points and cut crossings.
void push_outline(std::vector<float>& xs, std::vector<float>& ys, int seedX, int seedY, int extend,
                  int nx, int ny);
void remove_doubled_points(std::vector<float>& xs, std::vector<float>& ys);
void cut_crossings(std::vector<float>& xs, std::vector<float>& ys);

// The parameter file of a method for HOME and the host name, in `folder`
// when given (else "<HOME>/.celestor_<host>"), and its nine values.
std::string auto_params_path(int method, const std::string& folder);
bool write_auto_params(const std::string& path, const AutoPolyParams& p);
// Reads as many of the nine values as the file holds; false when it cannot
// be opened.
bool read_auto_params(const std::string& path, AutoPolyParams& p);
// The same on the file's text: decimal integers separated by white space;
// the first that is missing, malformed or out of range ends the reading.
// The number of values taken.
int parse_auto_params(const std::string& text, AutoPolyParams& p);

}  // namespace roisketch
