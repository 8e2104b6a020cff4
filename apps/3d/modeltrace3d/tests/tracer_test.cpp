// The AutoModel tracer on volumes made here: its probes, and traces along a
// generated filament whose centre line is known.
#include "tracer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "filament_volume.hpp"
#include "linegeom/linegeom.h"

namespace {

using tracer::Tracer;
using tracer::Vec3;

// A volume of one pixel type held by the test.
template <typename T>
struct Store {
    int nx, ny, nz;
    std::vector<std::vector<T>> planes;
    Store(int x, int y, int z, T value = 0)
        : nx(x), ny(y), nz(z), planes(size_t(z), std::vector<T>(size_t(x) * size_t(y), value)) {}
    T& at(int x, int y, int z) { return planes[size_t(z)][size_t(y) * size_t(nx) + size_t(x)]; }
    void attach(Tracer& t, int mode) {
        t.volume.nx = nx;
        t.volume.ny = ny;
        t.volume.nz = nz;
        t.volume.mode = mode;
        t.volume.sections.clear();
        for (auto& p : planes) t.volume.sections.push_back(p.data());
    }
};

TEST(TracerSettings, KernelWeightsAngleStepsTurnsAndZBox) {
    Tracer t;
    t.tracer_defaults();
    ASSERT_EQ(t.settings.sample_size, 3);
    const struct {
        int i, j, k;
        float cone;
    } weights[] = {{0, 0, 0, 1.0f}, {1, 0, 0, 0.5f}, {0, 1, 1, 0.2929f}, {1, 1, 1, 0.1340f}};
    for (const auto& w : weights) {
        t.settings.gaussian_kernel = 1;
        t.settings.kernel_dirty = 1;
        EXPECT_NEAR(t.kernel_weight(w.i, w.j, -w.k), w.cone, 1e-4f) << w.i << w.j << w.k;
        t.settings.gaussian_kernel = 0;
        t.settings.kernel_dirty = 1;
        EXPECT_EQ(t.kernel_weight(w.i, -w.j, w.k), 1.0f) << w.i << w.j << w.k;
    }
    const struct {
        int step;
        float angle;
    } steps[] = {{5, 12}, {2, 30}, {1, 90}, {10, 6}};
    for (const auto& s : steps) {
        t.settings.step_size = s.step;
        t.update_angle_step();
        EXPECT_EQ(t.settings.angle_step, s.angle) << s.step;
    }
    t.set_max_ang(4);
    EXPECT_EQ(t.settings.max_turn, 90);
    t.set_max_ang(0);
    EXPECT_EQ(t.settings.max_turn, 30);
    t.update_zrad(7);
    EXPECT_EQ(t.settings.z_half_box, 3);
    t.update_zrad(6);
    EXPECT_EQ(t.settings.z_half_box, 3);
    // Step limits: 0 and anything past the path's room mean 9999.
    for (int limit : {0, 9999, 10000, 1000000}) {
        t.settings.step_limit = limit;
        EXPECT_EQ(t.step_bound(), 9999) << limit;
    }
    t.settings.step_limit = 5;
    EXPECT_EQ(t.step_bound(), 5);
}

TEST(TracerProbes, VoxelsTrilinearSamplesAndTheVolumeEdge) {
    Tracer t;
    Store<uint8_t> bytes(4, 3, 2);
    bytes.at(1, 1, 0) = 200;
    bytes.attach(t, tracer::kByte);
    EXPECT_EQ(t.voxel(1, 1, 0), 200.0f);
    EXPECT_EQ(t.trilinear_sample(1, 1, 0), 200.0f);
    EXPECT_FLOAT_EQ(t.trilinear_sample(1.5f, 1, 0), 100.0f);
    EXPECT_FLOAT_EQ(t.trilinear_sample(1.5f, 1.5f, 0.5f), 25.0f);
    // The upper corner of x = nx - 1 lies outside.
    EXPECT_EQ(t.trilinear_sample(3, 1, 0), -1.0f);
    EXPECT_EQ(t.trilinear_sample(-0.5f, 1, 0), -1.0f);
    EXPECT_EQ(t.trilinear_sample(NAN, 1, 0), -1.0f);

    Store<int16_t> shorts(4, 3, 2, -7);
    shorts.attach(t, tracer::kShort);
    EXPECT_EQ(t.voxel(2, 2, 1), -7.0f);
    Store<float> floats(4, 3, 2, 2.5f);
    floats.attach(t, tracer::kFloat);
    EXPECT_EQ(t.voxel(0, 0, 0), 2.5f);
    Store<uint16_t> words(4, 3, 2, 60000);
    words.attach(t, tracer::kUnsignedShort);
    EXPECT_EQ(t.voxel(3, 2, 1), 60000.0f);

    // Zero voxels are read again from the image while asked to.
    Store<uint16_t> zero(4, 3, 2, 0);
    zero.attach(t, tracer::kUnsignedShort);
    int rereads = 0;
    t.volume.reread = [&](int, int, int) {
        ++rereads;
        return 8.0f;
    };
    EXPECT_EQ(t.trilinear_sample(1, 1, 0), 0.0f);
    EXPECT_EQ(rereads, 0);
    t.reread_zero_voxels = 1;
    EXPECT_FLOAT_EQ(t.trilinear_sample(1.25f, 1, 0), 8.0f);
    EXPECT_EQ(rereads, 8);
    EXPECT_EQ(t.voxel_reread, 1);
}

TEST(TracerProbes, SeedSnapsAlongTheRowAndToTheBrightestPlane) {
    Tracer t;
    t.tracer_defaults();
    Store<uint16_t> v(10, 10, 10, 10);
    v.at(5, 4, 6) = 500;  // one column right, two planes down
    v.at(5, 4, 9) = 900;  // beyond the Z box from plane 4
    v.at(4, 5, 4) = 800;  // another row: not scanned
    v.attach(t, tracer::kUnsignedShort);
    float p[3] = {4.7f, 4.2f, 4.9f};
    t.refine_point(p);
    EXPECT_EQ(p[0], 5.0f);
    EXPECT_EQ(p[1], 4.0f);
    EXPECT_EQ(p[2], 6.0f);
    // Nothing above 0 in the box keeps the plane.
    Store<uint16_t> dark(10, 10, 10, 0);
    dark.attach(t, tracer::kUnsignedShort);
    int q[3] = {2, 2, 5};
    t.brightest_z(q);
    EXPECT_EQ(q[2], 5);
}

TEST(TracerProbes, ConesScoreStraightAheadOnceAndFindTheBrightSide) {
    Tracer t;
    t.tracer_defaults();
    t.update_angle_step();
    Store<uint16_t> v(40, 40, 40, 100);
    // A bright voxel 5 pixels ahead and 1 pixel to +y of straight ahead.
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) v.at(25 + dx, 21 + dy, 20 + dz) = 1000;
    v.attach(t, tracer::kUnsignedShort);
    const float from[3] = {10, 20, 20}, at[3] = {20, 20, 20};
    set_line_frame(from, at);
    tracer::Direction straight{5, 0, 0};
    float best[3];
    t.best_on_cone(straight, best, 1.0f);
    EXPECT_EQ(straight.phi, 0.0f);
    EXPECT_NEAR(best[0], 25.0f, 1e-4f);
    tracer::Direction cone{5, 12, 0};
    t.best_on_cone(cone, best, 1.0f);
    EXPECT_GT(cone.phi, 300.0f);  // every azimuth was tried
    EXPECT_NEAR(best[1], 21.0f, 0.3f);
    for (int method : {0, 1}) {
        t.settings.search_method = method;
        float next[3] = {0, 0, 0};
        t.find_next_point(at, next);
        EXPECT_NEAR(next[0], 24.9f, 0.2f) << method;
        EXPECT_NEAR(next[1], 21.0f, 0.3f) << method;
        EXPECT_NEAR(next[2], 20.0f, 0.3f) << method;
    }
    // A tube candidate outside the volume is pulled back into it.
    const float edge_from[3] = {30, 20, 20}, edge[3] = {37, 20, 20};
    set_line_frame(edge_from, edge);
    tracer::Direction out{5, 0, 0};
    float candidate[3];
    frame_point_from_angles(candidate, 5, 0, 0);
    EXPECT_GT(t.tube_score(out, edge, candidate), 0.0f);
    EXPECT_LT(candidate[0], 40.0f);
}

TEST(TracerProbes, PrependReversedPutsTheGivenPointsFirstLastOneFirst) {
    std::vector<Vec3> path{{3, 0, 0}, {4, 0, 0}};
    tracer::prepend_reversed(path, {{2, 0, 0}, {1, 0, 0}});
    ASSERT_EQ(path.size(), 4u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(path[size_t(k)][0], float(k + 1));
}

// The generated filament in a volume of 0.2 x 0.2 x 0.5 um pixels with the
// origin at (1, 2, 3) um.
class Filament : public ::testing::Test {
  protected:
    using Volume = filament_test::FilamentVolume;
    static constexpr double kTurns = Volume::kTurns;
    static constexpr int kNx = Volume::kNx, kNy = Volume::kNy, kNz = Volume::kNz;

    static const Volume& volume() {
        static const Volume v;
        return v;
    }
    static Vec3 centre(double t) { return Volume::centre(t); }

    void SetUp() override {
        tracer_.tracer_defaults();
        tracer_.update_angle_step();
        tracer_.settings.lower_threshold = 600;
        tracer::Volume& v = tracer_.volume;
        v.nx = kNx;
        v.ny = kNy;
        v.nz = kNz;
        v.mode = tracer::kUnsignedShort;
        for (int z = 0; z < kNz; ++z) v.sections.push_back(volume().plane(z));
        const float spacing[3] = {0.2f, 0.2f, 0.5f}, origin[3] = {1, 2, 3};
        std::copy(spacing, spacing + 3, v.spacing);
        std::copy(origin, origin + 3, v.origin);
    }
    Vec3 pixel(const Vec3& model) const {
        Vec3 p = model;
        tracer_.position_to_pixel(p.data());
        return p;
    }
    std::vector<Vec3> pixels(const std::vector<Vec3>& models) const {
        std::vector<Vec3> out;
        for (const Vec3& m : models) out.push_back(pixel(m));
        return out;
    }
    std::pair<float, float> nearest(const Vec3& p) const { return volume().nearest(p); }

    Tracer tracer_;
};

TEST_F(Filament, ASeedTraceFollowsTheCentreLineToBothEnds) {
    const Vec3 middle = centre(kTurns * 0.4);
    const int seed[3] = {int(middle[0]), int(middle[1]), int(middle[2])};
    std::vector<Vec3> path;
    const int n = tracer_.trace_from_seed(seed, path);
    ASSERT_EQ(n, int(path.size()));
    EXPECT_EQ(tracer_.searching, 0);
    Volume::Fit f = volume().fit(pixels(path));
    EXPECT_LE(f.mean, 1.0);
    EXPECT_LE(f.worst, 2.5f);
    EXPECT_GE(f.coverage, 0.9f);
    // Both runs stop within two steps of the filament's ends.
    const float step = 5;
    EXPECT_LE(Volume::distance(pixel(path.front()), volume().line.front()), 2 * step);
    EXPECT_LE(Volume::distance(pixel(path.back()), volume().line.back()), 2 * step);

    // "Max Tube" stays on the line too (at an end it may turn back along
    // it, so the ends are not asked of it).
    tracer_.settings.search_method = 1;
    ASSERT_GT(tracer_.trace_from_seed(seed, path), 20);
    f = volume().fit(pixels(path));
    EXPECT_LE(f.mean, 1.0);
    EXPECT_GE(f.coverage, 0.9f);
}

TEST_F(Filament, StepsFromTwoPointsGoOnAlongTheCurveWithinTheLimit) {
    const Vec3 a = centre(kTurns * 0.30), b = centre(kTurns * 0.32);
    float am[3], bm[3];
    tracer_.pixel_to_position(a.data(), am);
    tracer_.pixel_to_position(b.data(), bm);
    set_line_frame(am, bm);
    tracer_.searching = 1;
    tracer_.settings.step_limit = 5;
    std::vector<Vec3> path;
    EXPECT_EQ(tracer_.trace_steps(a.data(), b.data(), path), 6);
    // On along the curve, away from a.
    float last_arc = nearest(b).second;
    for (size_t k = 1; k < path.size(); ++k) {
        auto [d, at] = nearest(path[k]);
        EXPECT_LE(d, 2.5f) << k;
        EXPECT_GT(at, last_arc) << k;
        last_arc = at;
    }

    // An interrupt during the run ends it after that step, its points kept.
    tracer_.settings.step_limit = 0;
    int steps = 0;
    tracer_.volume.process_events = [&] {
        if (++steps == 3) tracer_.searching = 0;
    };
    set_line_frame(am, bm);
    tracer_.searching = 1;
    const int n = tracer_.trace_steps(a.data(), b.data(), path);
    EXPECT_EQ(steps, 3);
    // The start, three steps and at most the creep on the bright line.
    EXPECT_GE(n, 4);
    EXPECT_LE(n, 5);
}

TEST_F(Filament, ADarkVolumeGivesTheSeedAlone) {
    Store<uint16_t> dark(kNx, kNy, kNz, 0);
    dark.attach(tracer_, tracer::kUnsignedShort);
    const int seed[3] = {80, 80, 20};
    std::vector<Vec3> path;
    EXPECT_EQ(tracer_.trace_from_seed(seed, path), 1);
    EXPECT_NEAR(path[0][0], 80 * 0.2f + 1, 1e-4f);
    EXPECT_EQ(tracer_.searching, 0);
}

}  // namespace
