// The polygon statistics table and the whole-volume outlining, in one run:
// - the table's rows (every polygon measured on its section, the cells
//   written) for 1000 polygons over 100 sections of a 1024 x 1024 float
//   file, against a bare loop reading the same 100 sections with IMRdSec
//   into floats (target: within 1.5x); the measurements alone are shown too;
// - the whole-volume search's outlining on a 256 x 256 x 200 sphere stack,
//   each plane seeded from the centre of the one before, with the time per
//   plane printed.
// An argument sets the number of sections (default 100).

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "autopoly.hpp"
#include "ct_bench/scratch.hpp"
#include "ct_bench/timing.hpp"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/session_core.h"
#include "polystats/polystats.h"
#include "polystats/polystats_table.h"
#include "regions/polygon.h"

namespace {

constexpr int kNx = 1024, kNy = 1024, kPerSection = 10, kRuns = 15;

bool write_image(const std::string& path, int sections) {
    if (IMOpen(3, path.c_str(), "new") != 0) return false;
    if (IMCrHdr3(3, kNx, kNy, sections, 1, 1, 1, 0, 2) != 0) return false;
    IMWrHdr2(3, 0);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0, 4000);
    std::vector<float> plane(size_t(kNx) * kNy);
    for (float& v : plane) v = u(rng);
    for (int s = 0; s < sections; ++s) {
        plane[size_t(s)] = float(s);
        if (IMPosnZWT(3, s, 0, 0) != 0 || IMWrSec(3, plane.data()) != 0) return false;
    }
    return IMClose(3) == 0;
}

// A closed 24-point circle of radius r at (cx, cy).
Polygon* circle(float cx, float cy, float r, int number) {
    Polygon* p = polygon_alloc();
    if (!p) return nullptr;
    IWFreeSHM(p->points);
    p->points = static_cast<PolygonPoint*>(IWAlcSHM(24, sizeof(PolygonPoint)));
    if (!p->points) return nullptr;
    p->capacity = p->pointCount = 24;
    for (int i = 0; i < 24; ++i) {
        double a = 2 * M_PI * i / 24;
        p->points[i] = {float(cx + r * std::cos(a)), float(cy + r * std::sin(a)), 0};
    }
    p->closed = 1;
    p->number = number;
    return p;
}

void bare_loop(const std::string& path, int sections, float* buffer) {
    IMOpen(4, path.c_str(), "ro");
    IMAlCon(4, 1);  // floats, as the statistics read them
    for (int s = 0; s < sections; ++s) {
        IMPosnZWT(4, s, 0, 0);
        IMRdSec(4, buffer);
    }
    IMClose(4);
}

void sphere_planes(int nz, std::vector<roisketch::Plane>& planes) {
    const int n = 256;
    std::mt19937 rng(5);
    std::poisson_distribution<int> dark(10), bright(110);
    planes.assign(size_t(nz), roisketch::Plane{n, n, std::vector<float>(size_t(n) * n)});
    for (int z = 0; z < nz; ++z) {
        double dz = z - nz / 2.0, R = nz / 2.0 - 2,
               r = dz * dz < R * R ? std::sqrt(R * R - dz * dz) * 100 / R : 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                planes[size_t(z)].pixels[size_t(y * n + x)] =
                    float(std::hypot(x - 128, y - 128) < r ? bright(rng) : dark(rng));
    }
}

}  // namespace

int main(int argc, char** argv) {
    int sections = argc > 1 ? std::atoi(argv[1]) : 100;
    if (sections < 1) sections = 100;
    if (imwin::create_session_core(256u << 20, nullptr, 0, 0, 1280, 1024) < 0) {
        std::fprintf(stderr, "polystats_table: no session arena\n");
        return 1;
    }
    std::string folder_template_path = ct_bench::temp_path("polystats_table_XXXXXX");
    char* folder_template = folder_template_path.data();
    const char* folder = mkdtemp(folder_template);
    if (!folder) return 1;
    const std::string path = std::string(folder) + "/image.lv";
    if (!write_image(path, sections)) {
        std::fprintf(stderr, "polystats_table: could not write %s\n", path.c_str());
        return 1;
    }

    // Ten circles of radius 20 per section, 1000 polygons in all.
    std::vector<Polygon*> heads(size_t(sections), nullptr);
    int number = 1;
    for (int s = 0; s < sections; ++s)
        for (int k = kPerSection - 1; k >= 0; --k) {
            Polygon* p =
                circle(60.0f + 90.0f * float(k), 100.0f + 8.0f * float(s % 100), 20, number++);
            if (!p) {
                std::fprintf(stderr, "polystats_table: arena full\n");
                return 1;
            }
            p->next = heads[size_t(s)];
            heads[size_t(s)] = p;
        }

    // The three runs alternate, so that a change of the machine's load
    // falls on all of them alike; each keeps its best time.
    // The bare loop's buffer starts on a page, as the statistics' does, so
    // that neither read takes the stream's staging copy.
    std::unique_ptr<float, decltype(&std::free)> buffer(
        static_cast<float*>(std::aligned_alloc(4096, size_t(kNx) * kNy * sizeof(float))),
        &std::free);
    size_t rows = 0;
    double bare = 1e30, table = 1e30, measure = 1e30;
    for (int run = 0; run < kRuns; ++run) {
        bare =
            std::min(bare, ct_bench::best_of(1, [&] { bare_loop(path, sections, buffer.get()); }));
        table = std::min(table, ct_bench::best_of(1, [&] {
                             IMOpen(5, path.c_str(), "ro");
                             polygon_set_stream(5);
                             PolyStatsForgetSection();
                             rows = polystats::table_rows(5, heads.data()).size();
                             IMClose(5);
                         }));
        measure = std::min(measure, ct_bench::best_of(1, [&] {
                               IMOpen(5, path.c_str(), "ro");
                               polygon_set_stream(5);
                               PolyStatsForgetSection();
                               for (int s = 0; s < sections; ++s)
                                   for (Polygon* q = heads[size_t(s)]; q; q = q->next) {
                                       PolyStatsRecord r{};
                                       PolyStatsGenerateStatistics(5, q, s, &r);
                                   }
                               IMClose(5);
                           }));
    }
    std::printf("polystats_table: %d sections of %d x %d floats, %zu polygons\n", sections, kNx,
                kNy, rows);
    std::printf("  bare IMRdSec loop     %8.3f s\n", bare);
    std::printf("  measurements only     %8.3f s   ratio %.2f\n", measure, measure / bare);
    std::printf("  statistics table      %8.3f s   ratio %.2f (target <= 1.5)\n", table,
                table / bare);
    ct_bench::verdict("statistics table time", table / bare, "<=", 1.5, "the bare IMRdSec loop");

    // The whole-volume search's outlining, plane after plane.
    const int nz = 200;
    std::vector<roisketch::Plane> planes;
    sphere_planes(nz, planes);
    roisketch::AutoPolyParams p;
    p.method = 1;
    p.sense = 1;
    p.maxReach = 120;
    int found = 0;
    double volume = ct_bench::best_of(1, [&] {
        int x = 128, y = 128;
        for (int z = nz / 2; z < nz; ++z) {
            roisketch::RadialOutline o = roisketch::radial_outline(planes[size_t(z)], x, y, z, p);
            if (!o.started || o.vertices.size() < 3) break;
            ++found;
        }
        for (int z = nz / 2 - 1; z >= 0; --z) {
            roisketch::RadialOutline o = roisketch::radial_outline(planes[size_t(z)], x, y, z, p);
            if (!o.started || o.vertices.size() < 3) break;
            ++found;
        }
    });
    std::printf("  whole-volume outline  %8.3f s   %d planes, %.3f ms per plane\n", volume, found,
                found ? 1000.0 * volume / found : 0.0);
    for (Polygon* h : heads)
        for (Polygon* q = h; q;) {
            Polygon* next = q->next;
            polygon_free(q);
            q = next;
        }
    unlink(path.c_str());
    rmdir(folder);
    return 0;
}
