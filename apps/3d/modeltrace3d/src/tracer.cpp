#include "tracer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "linegeom/linegeom.h"

namespace tracer {

namespace {

// Degrees to radians and a full turn as the scores have always used them.
constexpr double kDegree = 0.017444444;
constexpr double kTurn = 6.283;
constexpr float kNoScore = -10000.0f;

void copy3(float* out, const float* in) {
    std::memcpy(out, in, 3 * sizeof(float));
}

}  // namespace

bool mode_supported(int mode) {
    return mode == kByte || mode == kShort || mode == kFloat || mode == kUnsignedShort;
}

float read_voxel(const void* s, size_t at, int mode) {
    switch (mode) {
        case kByte:
            return float(static_cast<const uint8_t*>(s)[at]);
        case kShort:
            return float(static_cast<const int16_t*>(s)[at]);
        case kFloat:
            return static_cast<const float*>(s)[at];
        case kUnsignedShort:
            return float(static_cast<const uint16_t*>(s)[at]);
        default:
            return 0.0f;
    }
}

void prepend_reversed(std::vector<Vec3>& path, const std::vector<Vec3>& points) {
    path.insert(path.begin(), points.rbegin(), points.rend());
}

void Tracer::tracer_defaults() {
    settings.z_half_box = 3;
    settings.step_size = 5;
    settings.sample_size = 3;
    settings.kernel_dirty = 1;
    settings.max_turn = 60;
    settings.gaussian_kernel = 1;
    settings.find_mode = 0;
    settings.lower_threshold = 0;
}

void Tracer::update_angle_step() {
    const int step = settings.step_size;
    // The angle step is undefined below a step of one pixel.
    settings.angle_step = step < 1 ? 90.0f : float(std::rint(std::asin(1.0 / step) * 180.0 / 3.14));
}

void Tracer::set_max_ang(int index) {
    settings.max_turn_choice = index;
    settings.max_turn = float(index * 15 + 30);
}

void Tracer::update_zrad(int z_box) {
    settings.z_box = z_box;
    settings.z_half_box = z_box / 2;
}

int Tracer::step_bound() const {
    const int limit = settings.step_limit;
    return limit <= 0 || limit > kUnlimitedSteps ? kUnlimitedSteps : limit;
}

void Tracer::build_kernel() {
    const int h = std::clamp(settings.sample_size / 2, 0, kKernelEdge - 1);
    for (int i = 0; i <= h; ++i)
        for (int j = 0; j <= h; ++j)
            for (int k = 0; k <= h; ++k) {
                float w = 1.0f;
                if (settings.gaussian_kernel) {
                    const float d = std::sqrt(float(i * i + j * j + k * k));
                    w = 1.0f - std::min(d, float(h + 1)) / float(h + 1);
                }
                sample_kernel_[i][j][k] = w;
            }
    settings.kernel_dirty = 0;
}

float Tracer::kernel_weight(int i, int j, int k) {
    if (settings.kernel_dirty) build_kernel();
    return sample_kernel_[std::abs(i)][std::abs(j)][std::abs(k)];
}

bool Tracer::in_volume(float x, float y, float z) const {
    // Written so that NaN lies outside.
    return x >= 0 && x < float(volume.nx) && y >= 0 && y < float(volume.ny) && z >= 0 &&
           z < float(volume.nz);
}

float Tracer::voxel(int x, int y, int z) {
    if (x < 0 || y < 0 || z < 0 || x >= volume.nx || y >= volume.ny || z >= volume.nz ||
        size_t(z) >= volume.sections.size() || !volume.sections[size_t(z)])
        return 0.0f;
    const size_t at = size_t(y) * size_t(volume.nx) + size_t(x);
    return read_voxel(volume.sections[size_t(z)], at, volume.mode);
}

float Tracer::trilinear_sample(float x, float y, float z) {
    const float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    if (!in_volume(fx, fy, fz) || !in_volume(fx + 1, fy + 1, fz + 1)) return -1.0f;
    const int ix = int(fx), iy = int(fy), iz = int(fz);
    const float t[3] = {x - fx, y - fy, z - fz};
    float sum = 0.0f;
    for (int c = 0; c < 8; ++c) {
        const int dx = c & 1, dy = (c >> 1) & 1, dz = (c >> 2) & 1;
        float v = voxel(ix + dx, iy + dy, iz + dz);
        if (v == 0.0f && reread_zero_voxels && volume.reread) {
            v = volume.reread(ix + dx, iy + dy, iz + dz);
            voxel_reread = 1;
        }
        const float w = (dx ? t[0] : 1 - t[0]) * (dy ? t[1] : 1 - t[1]) * (dz ? t[2] : 1 - t[2]);
        sum += w * v;
    }
    return sum;
}

void Tracer::position_to_pixel(float p[3]) const {
    const float* m = volume.matrix;
    float out[3];
    for (int row = 0; row < 3; ++row)
        out[row] = (m[3 * row] * p[0] + m[3 * row + 1] * p[1] + m[3 * row + 2] * p[2] -
                    volume.origin[row]) /
                   volume.spacing[row];
    copy3(p, out);
}

void Tracer::pixel_to_position(const float pixel[3], float position[3]) const {
    if (volume.to_model) {
        volume.to_model(pixel, position);
        return;
    }
    float out[3];
    for (int a = 0; a < 3; ++a) out[a] = pixel[a] * volume.spacing[a] + volume.origin[a];
    copy3(position, out);
}

void Tracer::brightest_z(int p[3]) {
    float best = 0.0f;
    int best_z = p[2];
    for (int z = p[2] - settings.z_half_box; z <= p[2] + settings.z_half_box; ++z) {
        if (z < 0 || z >= volume.nz) continue;
        const float v = voxel(p[0], p[1], z);
        if (v > 0.0f && v > best) {
            best = v;
            best_z = z;
        }
    }
    p[2] = best_z;
}

void Tracer::refine_point(float p[3]) {
    int best_point[3] = {int(p[0]), int(p[1]), int(p[2])};
    float best = voxel(best_point[0], best_point[1], best_point[2]);
    const int h = settings.sample_size / 2;
    for (int dx = -h; dx <= h; ++dx) {
        int q[3] = {int(p[0] + float(dx)), int(p[1]), int(p[2])};
        if (!in_volume(float(q[0]), float(q[1]), float(q[2]))) continue;
        brightest_z(q);
        const float v = voxel(q[0], q[1], q[2]);
        if (v > best) {
            best = v;
            std::memcpy(best_point, q, sizeof q);
        }
    }
    for (int a = 0; a < 3; ++a) p[a] = float(best_point[a]);
}

float Tracer::kernel_score(const float p[3]) {
    if (settings.kernel_dirty) build_kernel();
    const int h = std::clamp(settings.sample_size / 2, 0, kKernelEdge - 1);
    float sum = 0.0f;
    for (int dz = -h; dz <= h; ++dz)
        for (int dy = -h; dy <= h; ++dy)
            for (int dx = -h; dx <= h; ++dx) {
                const float x = p[0] + float(dx), y = p[1] + float(dy), z = p[2] + float(dz);
                if (!in_volume(x, y, z)) continue;
                const float v = trilinear_sample(x, y, z);
                const float product = v * sample_kernel_[std::abs(dx)][std::abs(dy)][std::abs(dz)];
                if (v > -1.0f && product > 0.0f) sum += product;
            }
    return sum;
}

float Tracer::sample_ahead(float p[3]) {
    frame_point_from_angles(p, volume.spacing[0], 0.0f, 0.0f);
    position_to_pixel(p);
    return in_volume(p[0], p[1], p[2]) ? trilinear_sample(p[0], p[1], p[2]) : 0.0f;
}

namespace {

// Azimuth step in whole degrees for n azimuths on the cone; never 0, so
// that a fine cone still ends.
int azimuth_step(const Direction& d, int sample_size, float pixel_size, double divisor) {
    const double n = std::sin(double(d.theta) * kDegree) * double(d.r) * kTurn /
                     (double(sample_size) * double(pixel_size) * divisor);
    const int count = std::isfinite(n) ? int(std::clamp(n, 0.0, 360.0)) : 0;
    return count == 0 ? 360 : std::max(360 / count, 1);
}

}  // namespace

float Tracer::best_on_cone(Direction& d, float best[3], float pixel_size) {
    const int step = azimuth_step(d, settings.sample_size, pixel_size, 0.125);
    float score = kNoScore;
    for (int phi = 0; phi < 360; phi += step) {
        float c[3];
        frame_point_from_angles(c, d.r, d.theta, float(phi));
        position_to_pixel(c);
        const float s = kernel_score(c);
        if (phi == 0 || s > score) {
            score = s;
            copy3(best, c);
        }
        d.phi = float(phi);
    }
    return score;
}

float Tracer::tube_score(const Direction& d, const float origin[3], float candidate[3]) {
    const float r0 = d.r;
    float r = r0;
    float delta[3], position[3];
    for (int a = 0; a < 3; ++a) {
        delta[a] = candidate[a] - origin[a];
        position[a] = candidate[a];
    }
    copy3(candidate, position);
    position_to_pixel(candidate);
    // Pulled back a tenth at a time until it lies in the volume.
    for (int pulls = 0; !in_volume(candidate[0], candidate[1], candidate[2]) && pulls < 10;
         ++pulls) {
        r = pulls == 9 ? 0.0f : r - r0 / 10;
        for (int a = 0; a < 3; ++a) position[a] -= delta[a] / 10;
        copy3(candidate, position);
        position_to_pixel(candidate);
    }
    if (!in_volume(candidate[0], candidate[1], candidate[2]) || r <= 0.0f) return 0.0f;
    const int m = std::max(settings.sample_size, 1);
    float sum = 0.0f;
    for (int k = 0; (float(k) + 0.5f) * r0 / float(m) <= r * 1.0001f && k < m; ++k) {
        const float f = (float(k) + 0.5f) / float(m);
        float q[3] = {origin[0] + delta[0] * f, origin[1] + delta[1] * f, origin[2] + delta[2] * f};
        position_to_pixel(q);
        sum += kernel_score(q);
    }
    return sum;
}

float Tracer::best_tube_on_cone(float pixel_size, Direction& d, const float origin[3],
                                float best[3]) {
    const int step = azimuth_step(d, settings.sample_size, pixel_size, 0.5);
    float score = kNoScore;
    for (int phi = 0; phi < 360; phi += step) {
        float c[3];
        frame_point_from_angles(c, d.r, d.theta, float(phi));
        float pixel[3];
        copy3(pixel, c);
        position_to_pixel(pixel);
        const float s = tube_score(d, origin, c);
        if (phi == 0 || s > score) {
            score = s;
            copy3(best, pixel);
        }
        d.phi = float(phi);
    }
    return score;
}

float Tracer::find_next_point(const float current[3], float result[3]) {
    const float pixel_size = volume.spacing[0];
    const float r = float(settings.step_size) * pixel_size;
    const float step = std::max(settings.angle_step, 1.0f);
    float best = kNoScore;
    for (float theta = 0; theta <= settings.max_turn; theta += step) {
        Direction d{r, theta, 0};
        float candidate[3];
        const float s = settings.search_method == 1
                            ? best_tube_on_cone(pixel_size, d, current, candidate)
                            : best_on_cone(d, candidate, pixel_size);
        if (!(s > best)) break;
        best = s;
        copy3(result, candidate);
    }
    return best;
}

void Tracer::best_direction(const float current[3], float result[3]) {
    reread_zero_voxels = 0;
    const float pixel_size = volume.spacing[0];
    const float r = float(settings.step_size) * pixel_size;
    const float step = std::max(settings.angle_step, 1.0f);
    float best = 0.0f;
    bool last = false;
    for (float theta = 0; !last; theta += step) {
        if (theta >= 180.0f) {
            theta = 180.0f;
            last = true;
        }
        Direction d{r, theta, 0};
        float candidate[3];
        const float s = settings.search_method == 1
                            ? best_tube_on_cone(pixel_size, d, current, candidate)
                            : best_on_cone(d, candidate, pixel_size);
        if (s > best) {
            best = s;
            copy3(result, candidate);
        }
    }
}

int Tracer::trace_steps(const float origin[3], const float start[3], std::vector<Vec3>& path) {
    (void)origin;
    const int limit = step_bound();
    path.clear();
    path.push_back({start[0], start[1], start[2]});
    float current[3];
    copy3(current, start);
    while (searching) {
        reread_zero_voxels = voxel_reread == 0 ? 1 : 0;
        voxel_reread = 0;
        float here[3];
        pixel_to_position(current, here);
        float next[3];
        copy3(next, current);
        // Without any candidate, or without moving, there is nowhere to go.
        if (find_next_point(here, next) <= kNoScore) break;
        if (next[0] == current[0] && next[1] == current[1] && next[2] == current[2]) break;
        const float value = trilinear_sample(next[0], next[1], next[2]);
        float there[3];
        pixel_to_position(next, there);
        set_line_frame(here, there);
        path.push_back({next[0], next[1], next[2]});
        copy3(current, next);
        if (volume.process_events) volume.process_events();
        if (int(path.size()) > limit) return int(path.size());
        if (!(value > float(settings.lower_threshold))) break;
    }
    const int count = int(path.size());
    if (count < 2) return count;
    // Creep on from the last position, a pixel at a time, while the sample
    // ahead stays bright.
    float a[3], b[3];
    pixel_to_position(path[size_t(count) - 2].data(), a);
    pixel_to_position(path[size_t(count) - 1].data(), b);
    set_line_frame(a, b);
    float reached[3];
    copy3(reached, path.back().data());
    bool moved = false;
    for (int k = 0; k < kPathCapacity; ++k) {
        float ahead[3];
        if (!(sample_ahead(ahead) > float(settings.lower_threshold))) break;
        float from[3], to[3];
        copy3(from, line_frame_current().origin);
        pixel_to_position(ahead, to);
        set_line_frame(from, to);
        copy3(reached, ahead);
        moved = true;
    }
    if (moved) path.push_back({reached[0], reached[1], reached[2]});
    return int(path.size());
}

int Tracer::trace_from_seed(const int seed[3], std::vector<Vec3>& path) {
    searching = 1;
    update_angle_step();
    float s[3] = {float(seed[0]), float(seed[1]), float(seed[2])};
    refine_point(s);
    float seed_position[3];
    pixel_to_position(s, seed_position);
    const float zero[3] = {0, 0, 0};
    set_line_frame(zero, seed_position);
    float n[3];
    copy3(n, s);
    best_direction(seed_position, n);
    path.clear();
    if (n[0] == s[0] && n[1] == s[1] && n[2] == s[2]) {
        // No direction scored above 0: the seed alone.
        path.push_back({seed_position[0], seed_position[1], seed_position[2]});
        searching = 0;
        return 1;
    }
    float n_position[3];
    pixel_to_position(n, n_position);
    set_line_frame(seed_position, n_position);
    std::vector<Vec3> forward, backward;
    trace_steps(s, n, forward);
    set_line_frame(n_position, seed_position);
    trace_steps(n, s, backward);
    prepend_reversed(forward, backward);
    path.reserve(forward.size());
    for (const Vec3& p : forward) {
        Vec3 m;
        pixel_to_position(p.data(), m.data());
        path.push_back(m);
    }
    searching = 0;
    return int(path.size());
}

}  // namespace tracer
