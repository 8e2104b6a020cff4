#include "autopoly.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "linegeom/linegeom.h"

namespace roisketch {

namespace {

bool inside(const Plane& plane, const IntPoint& q) {
    return q.x >= 0 && q.x <= plane.nx - 1 && q.y >= 0 && q.y <= plane.ny - 1;
}

float mean_at(const Plane& plane, const IntPoint& q, const AutoPolyParams& p,
              bool* found = nullptr) {
    return patch_mean(plane, q.x, q.y, p.sample, p.sense, found);
}

// Moves the vertex to distance + extend on the ray, inside the plane.
void extend_vertex(IntPoint& out, const Plane& plane, const Ray& ray, int distance, int extend) {
    if (extend == 0) return;
    out = ray_point(float(distance + extend), ray.azimuth);
    if (out.x < 0) out.x = 0;
    if (out.x > plane.nx - 1) out.x = plane.nx - 1;
    if (out.y < 0) out.y = 0;
    if (out.y > plane.ny - 1) out.y = plane.ny - 1;
}

// Runs the method's ray search.
int search(int method, Ray& ray, IntPoint& out, const Plane& plane, const AutoPolyParams& p,
           int minReach, int percent, float centre) {
    switch (method) {
        case 0:
            return ray_biggest_change(ray, out, plane, p, minReach, p.extend);
        case 1:
            return ray_percent_change(ray, out, plane, p, minReach, percent, p.extend);
        case 2:
            return ray_rate_of_change(ray, out, plane, p, minReach, p.extend);
        default:
            return ray_change_from_center(ray, out, plane, p, minReach, percent, centre,
                                          p.method < 4 ? p.extend : 0);
    }
}

}  // namespace

float out_of_image_value(int sense) {
    if (sense == 0) return 100000.0f;
    if (sense == 1 || sense == 2) return -100000.0f;
    return 0.0f;
}

float patch_mean(const Plane& plane, int px, int py, int sample, int sense, bool* found) {
    int n = sample % 2 == 0 ? sample - 1 : sample;
    while (n > 0) {
        int h = (n - 1) / 2;
        if (px - h >= 0 && py - h >= 0 && px + h <= plane.nx - 1 && py + h <= plane.ny - 1) {
            double sum = 0;
            for (int y = py - h; y <= py + h; ++y)
                for (int x = px - h; x <= px + h; ++x) sum += double(plane.at(x, y));
            if (found) *found = true;
            return float(sum / (double(n) * double(n)));
        }
        n -= 2;
    }
    if (found) *found = false;
    return out_of_image_value(sense);
}

float change_measure(float v, float r, int sense) {
    if (sense == 0) return v - r;
    if (sense == 1) return r - v;
    if (sense == 2) return float(std::abs(int(std::trunc(v - r))));
    return 0.0f;
}

float change_percent(float v, float r, int sense) {
    return change_measure(v, r, sense) / r * 100.0f;
}

void set_ray_frame(int x, int y, int z) {
    const float start[3] = {float(x), float(y), float(z - 1)},
                end[3] = {float(x), float(y), float(z)};
    set_line_frame(start, end);
}

IntPoint ray_point(float d, float azimuth) {
    float q[3];
    frame_point_from_angles(q, d, 90.0f, azimuth);
    return {int(std::rint(q[0])), int(std::rint(q[1])), int(std::rint(q[2]))};
}

int ray_biggest_change(Ray& ray, IntPoint& out, const Plane& plane, const AutoPolyParams& p,
                       int minReach, int extend) {
    const float s = float(p.sample);
    ray.distance = float(minReach);
    out = ray_point(ray.distance, ray.azimuth);
    float best = 0;
    int bestDistance = minReach;
    float previous = 0;
    while (previous < float(p.maxReach)) {
        float d = ray.distance;
        float m1 = mean_at(plane, ray_point(d, ray.azimuth), p);
        IntPoint q = ray_point(d + s, ray.azimuth);
        if (!inside(plane, q)) break;
        float m2 = mean_at(plane, q, p);
        float m = change_measure(m2, m1, p.sense);
        if (m > best) {
            best = m;
            out = q;
            bestDistance = int(std::trunc(d + s));
        }
        previous = d + s;
        ray.distance = d + 1;
    }
    extend_vertex(out, plane, ray, bestDistance, extend);
    return bestDistance;
}

int ray_rate_of_change(Ray& ray, IntPoint& out, const Plane& plane, const AutoPolyParams& p,
                       int minReach, int extend) {
    const float s = float(p.sample);
    ray.distance = float(minReach);
    out = ray_point(ray.distance, ray.azimuth);
    float best = 0;
    int bestDistance = minReach;
    while (ray.distance + 2 * s <= float(p.maxReach)) {
        float d = ray.distance;
        IntPoint q3 = ray_point(d + 2 * s, ray.azimuth);
        if (!inside(plane, q3)) break;
        IntPoint q2 = ray_point(d + s, ray.azimuth);
        float m1 = mean_at(plane, ray_point(d, ray.azimuth), p);
        float m2 = mean_at(plane, q2, p);
        float m3 = mean_at(plane, q3, p);
        float value = 0;
        if (p.sense == 0 || p.sense == 1)
            value = 2 * m2 - m1 - m3;
        else if (p.sense == 2)
            value = float(
                std::abs(std::abs(int(std::trunc(m2 - m1))) - std::abs(int(std::trunc(m3 - m2)))));
        if (value > best) {
            best = value;
            out = q2;
            bestDistance = int(std::trunc(d + s));
        }
        ray.distance = d + 1;
    }
    extend_vertex(out, plane, ray, bestDistance, extend);
    return bestDistance;
}

namespace {

// Steps 6 and 7: walks out until the change reaches the percent; with
// `centre` set the reference is the centre value, else the inner patch.
int percent_walk(Ray& ray, IntPoint& out, const Plane& plane, const AutoPolyParams& p, int minReach,
                 int percent, const float* centre, int extend) {
    const float s = float(p.sample);
    ray.distance = float(minReach);
    auto change = [&](float d, const IntPoint& q) {
        float m2 = mean_at(plane, q, p);
        float r = centre ? *centre : mean_at(plane, ray_point(d, ray.azimuth), p);
        return change_percent(m2, r, p.sense);
    };
    out = ray_point(ray.distance + s, ray.azimuth);
    float pc = change(ray.distance, out);
    int distance = int(std::trunc(ray.distance + s));
    while (float(percent) > pc && distance <= p.maxReach) {
        ray.distance += 1;
        IntPoint q = ray_point(ray.distance + s, ray.azimuth);
        if (!inside(plane, q)) break;
        out = q;
        pc = change(ray.distance, q);
        distance = int(std::trunc(ray.distance + s));
    }
    extend_vertex(out, plane, ray, distance, extend);
    return distance;
}

}  // namespace

int ray_percent_change(Ray& ray, IntPoint& out, const Plane& plane, const AutoPolyParams& p,
                       int minReach, int percent, int extend) {
    return percent_walk(ray, out, plane, p, minReach, percent, nullptr, extend);
}

int ray_change_from_center(Ray& ray, IntPoint& out, const Plane& plane, const AutoPolyParams& p,
                           int minReach, int percent, float centre, int extend) {
    return percent_walk(ray, out, plane, p, minReach, percent, &centre, extend);
}

RadialOutline radial_outline(const Plane& plane, int x, int y, int z, const AutoPolyParams& p) {
    RadialOutline result;
    const int method = p.method;
    set_ray_frame(x, y, z);
    float centre = method == 3 ? patch_mean(plane, x, y, p.sample, p.sense) : 0.0f;
    float a0 = 0;
    if (method == 1 || method == 3) {
        bool found = false;
        for (int a = 0; a < 360 && !found; a += 2) {
            Ray ray{0, 90, float(a)};
            IntPoint out;
            if (search(method, ray, out, plane, p, p.minReach, p.percent, centre) < p.maxReach) {
                a0 = float(a);
                found = true;
            }
        }
        if (!found) return result;
    }
    result.started = true;
    const int n = p.points;
    int previous = 0;
    for (int i = 0; i < n; ++i) {
        Ray ray{0, 90, float(i) * 360.0f / float(n)};
        if (method == 1 || method == 3) ray.azimuth += a0;
        IntPoint out;
        int r = search(method, ray, out, plane, p, p.minReach, p.percent, centre);
        // Each repair moves r towards the previous ray's length; the guard
        // only bounds a pathological plane.
        for (int guard = 0; i > 0 && std::abs(r - previous) > p.maxDiff && guard < 10000; ++guard) {
            if (method == 1 || method == 3) {
                int c = p.percent;
                for (; std::abs(r - previous) > p.maxDiff && guard < 10000; ++guard) {
                    if (c >= 2) {
                        if (r < previous) {
                            r = search(method, ray, out, plane, p, r + p.sample, c, centre);
                        } else {
                            c = int(std::trunc(float(c) * 0.7f));
                            r = search(method, ray, out, plane, p, p.minReach, c, centre);
                        }
                    } else {
                        out = ray_point(float(previous), ray.azimuth);
                        r = previous;
                    }
                }
                break;
            }
            if (r < previous) {
                int again = search(method, ray, out, plane, p, r + 1, p.percent, centre);
                if (again >= p.maxReach) {
                    out = ray_point(float(r), ray.azimuth);
                    previous = r;
                } else {
                    r = again;
                }
            }
            if (r > previous) {
                out = ray_point(float(previous + p.extend), ray.azimuth);
                r = previous;
            }
        }
        bool duplicate = false;
        for (const IntPoint& v : result.vertices)
            if (v.x == out.x && v.y == out.y) duplicate = true;
        if (!duplicate) result.vertices.push_back({out.x, out.y, z});
        previous = r;
    }
    return result;
}

std::string auto_params_path(int method, const std::string& folder) {
    char name[64];
    std::snprintf(name, sizeof name, "auto_poly_%d_params.txt", method);
    if (!folder.empty()) return folder + "/" + name;
    const char* home = std::getenv("HOME");
    std::string h = home ? home : "";
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return h + "/.celestor_" + name;
    return h + "/.celestor_" + host + "/" + name;
}

bool write_auto_params(const std::string& path, const AutoPolyParams& p) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    for (int v : {p.sense, p.points, p.percent, p.sample, p.minReach, p.maxReach, p.maxDiff,
                  p.extend, p.smooth})
        std::fprintf(f, "%d\n", v);
    std::fclose(f);
    return true;
}

bool read_auto_params(const std::string& path, AutoPolyParams& p) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    int* fields[9] = {&p.sense,    &p.points,  &p.percent, &p.sample, &p.minReach,
                      &p.maxReach, &p.maxDiff, &p.extend,  &p.smooth};
    for (int* field : fields) {
        int v = 0;
        if (std::fscanf(f, "%d", &v) != 1) break;
        *field = v;
    }
    std::fclose(f);
    return true;
}

}  // namespace roisketch
