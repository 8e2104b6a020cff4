// Outlines traced from generated sections, recorded in a session arena.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ct_test/process.hpp"
#include "imwin/imwin.h"
#include "session/tests/session_fixture.hpp"
#include "trace.hpp"

namespace {

using Points = std::vector<std::pair<int, int>>;

// Paints small sections in memory, traces them at a threshold of 50 and checks the resulting
// outlines point by point, or against blob labels and a separate count made by a Python script. A
// test fills an Image, whose pixels start at 0, and hands it to Trace::run, which files the
// outlines under one entry of heads_ and returns them as a flat vector. Those pointers belong to
// the lists in heads_. A test that traces again into the same entry therefore frees the lists
// first and no longer touches the earlier pointers.
struct Image {
    int nx, ny;
    std::vector<float> v;
    Image(int w, int h) : nx(w), ny(h), v(size_t(w) * h, 0.0f) {}
    // There is no bounds check, so x and y must lie inside the image.
    void set(int x, int y, float value = 100.0f) { v[size_t(y) * nx + x] = value; }
    void block(int x0, int y0, int w, int h) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) set(x, y);
    }
    // Pixels at exactly r count as inside: centre 24 with r 14 puts the top pixel on row 10. A
    // value of 0 cuts a hole in whatever was painted before.
    void disc(double cx, double cy, double r, float value = 100.0f) {
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) set(x, y, value);
    }
};

// The casts drop any fraction, which loses nothing while points sit on whole pixels.
Points points_of(const Polygon* p) {
    Points out;
    for (int i = 0; i < p->pointCount; ++i)
        out.emplace_back(int(p->points[i].x), int(p->points[i].y));
    return out;
}

// Keeps list order, which several tests rely on when they index the result. The pointers are
// borrowed and die with the list.
std::vector<const Polygon*> list_of(Polygon* head) {
    std::vector<const Polygon*> out;
    for (const Polygon* p = head; p; p = p->next) out.push_back(p);
    return out;
}

class Trace : public session_test::Session {
  protected:
    // The polygons go first, while the session they were recorded in is still up.
    void TearDown() override {
        polygon_free_all(heads_.data(), int(heads_.size()));
        Session::TearDown();
    }
    // Grows heads_ on demand so that place.list is a valid index. The count check compares this
    // run's result with the whole list, so it holds only if the entry was empty before the call.
    std::vector<const Polygon*> run(const Image& im, const contourseek::TraceOptions& o = {},
                                    contourseek::SectionPlace place = {}) {
        if (heads_.size() <= size_t(place.list)) heads_.resize(place.list + 1, nullptr);
        int n = tracer_.run_section(im.v.data(), im.nx, im.ny, 50.0f, o, place, heads_.data());
        auto out = list_of(heads_[place.list]);
        EXPECT_EQ(n, int(out.size()));
        return out;
    }
    contourseek::Tracer tracer_;
    std::vector<Polygon*> heads_;
};

// The expected walks stop one pixel short of closing. The 4 x 3 block has 10 border pixels and (2,
// 3), the last before the start, is absent, leaving 9. A run of four goes out over x = 2 to 5 and
// comes back over 4, with the final 3 left out.
TEST_F(Trace, SmallShapesGiveTheirOutlines) {
    struct Case {
        const char* name;
        std::vector<std::array<int, 4>> blocks;  // x, y, w, h
        Points expected;                         // empty: no polygon
    };
    const std::vector<Case> cases = {
        {"single pixel", {{4, 4, 1, 1}}, {}},
        {"run of two", {{2, 3, 2, 1}}, {}},
        {"diagonal pair", {{2, 2, 1, 1}, {3, 3, 1, 1}}, {}},
        {"run of three", {{2, 3, 3, 1}}, {{2, 3}, {3, 3}, {4, 3}}},
        {"run of four", {{2, 3, 4, 1}}, {{2, 3}, {3, 3}, {4, 3}, {5, 3}, {4, 3}}},
        {"block 4 x 3",
         {{2, 2, 4, 3}},
         {{2, 2}, {3, 2}, {4, 2}, {5, 2}, {5, 3}, {5, 4}, {4, 4}, {3, 4}, {2, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image im(10, 8);
        for (auto b : c.blocks) im.block(b[0], b[1], b[2], b[3]);
        // All cases trace into the same list, so the previous outline has to go before run
        // compares counts.
        polygon_free_all(heads_.data(), int(heads_.size()));
        auto got = run(im);
        if (c.expected.empty()) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(points_of(got[0]), c.expected);
        EXPECT_EQ(got[0]->closed, 1);
        EXPECT_EQ(got[0]->labelId, -1);
        EXPECT_EQ(got[0]->graphicCount, 0);
        EXPECT_GE(got[0]->capacity, got[0]->pointCount);
    }
}

TEST_F(Trace, PointsAreShiftedByTheRegionOriginAndNumbersKeepCounting) {
    Image im(10, 8);
    im.block(2, 2, 4, 3);
    // The place holds the section's z, the list index and the x and y shift. List 0 stays filled
    // while list 1 is traced; resizing heads_ moves only the head pointers, so first remains
    // valid.
    auto first = run(im, {}, {3, 0, 0, 0});
    ASSERT_EQ(first.size(), 1u);
    auto second = run(im, {}, {5, 1, 100, 40});
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0]->number, first[0]->number + 1);
    // The block starts at (2, 2), so shifts of 100 and 40 give 102 and 42.
    EXPECT_EQ(second[0]->points[0].x, 102.0f);
    EXPECT_EQ(second[0]->points[0].y, 42.0f);
    EXPECT_EQ(second[0]->points[0].z, 5.0f);
    EXPECT_EQ(first[0]->points[0].z, 3.0f);
}

TEST_F(Trace, ObjectsInTheBorderBand) {
    // An object reaching the left image edge and one well inside.
    for (int band : {0, 1, 2}) {
        SCOPED_TRACE(band);
        Image im(30, 20);
        im.block(0, 4, 8, 6);
        im.block(16, 5, 6, 6);
        contourseek::TraceOptions o;
        o.border = band;
        polygon_free_all(heads_.data(), int(heads_.size()));
        auto kept = run(im, o);
        ASSERT_EQ(kept.size(), 2u);
        // A band of 0 gives the same cut as 1. The left block covers x = 0 to 7, so its smallest
        // traced x is 1, 1 and 2 for the three bands.
        int edge = std::max(band, 1);
        int minx = 1000;
        for (auto [x, y] : points_of(kept[0])) minx = std::min(minx, x);
        EXPECT_EQ(minx, edge);  // cut along the inner edge of the band
        o.excludeEdge = true;
        polygon_free_all(heads_.data(), int(heads_.size()));
        auto inner = run(im, o);
        ASSERT_EQ(inner.size(), 1u);
        // Only the block at (16, 5) is left, because the other one reaches into the band.
        EXPECT_EQ(points_of(inner[0])[0], std::make_pair(16, 5));
    }
}

TEST_F(Trace, ObjectInsideARing) {
    Image im(48, 48);
    im.disc(24, 24, 14);
    im.disc(24, 24, 8, 0.0f);
    // Painting order matters: the ring's disc, then the hole cut from it, then the object placed
    // in the hole.
    im.disc(24, 24, 3);
    contourseek::TraceOptions o;
    // The ring's hole border is first met from the ring's inside, so it is
    // traced as a border of its own: ring, hole and object.
    auto all = run(im, o);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(points_of(all[0])[0].second, 10);
    bool object = false;
    for (const Polygon* p : all) {
        bool near = true;
        // The object's radius is 3 and the hole's is 8, so a limit of 3.5 accepts the object's
        // outline and neither ring border.
        for (auto [x, y] : points_of(p)) near = near && std::hypot(x - 24, y - 24) <= 3.5;
        object = object || near;
    }
    EXPECT_TRUE(object);
    o.outerOnly = true;
    polygon_free_all(heads_.data(), int(heads_.size()));
    auto outer = run(im, o);
    ASSERT_EQ(outer.size(), 1u);
    EXPECT_EQ(points_of(outer[0])[0].second, 10);  // the ring's top row
}

// Keeps the first point and every point at least d from the last kept one.
Points thin(const Points& in, double d) {
    Points out{in.front()};
    // Distance is taken from the last kept point, not from the previous input point, so short
    // steps add up until they reach d.
    for (size_t i = 1; i < in.size(); ++i)
        if (std::hypot(in[i].first - out.back().first, in[i].second - out.back().second) >= d)
            out.push_back(in[i]);
    return out;
}

TEST_F(Trace, SmoothingLowersTheDistanceToKeepTenPoints) {
    Image im(20, 20);
    im.block(4, 4, 7, 5);
    // The block alone has 20 border pixels. This one touches its lower right corner and makes 21,
    // of which the trace lists all but the last.
    im.set(11, 8);  // 20 traced points
    contourseek::TraceOptions o;
    o.smoothing = 1;
    auto raw = run(im, o);
    ASSERT_EQ(raw.size(), 1u);
    // Copied out as plain numbers, because the loop below frees the polygon behind raw.
    const Points all = points_of(raw[0]);
    ASSERT_EQ(all.size(), 20u);
    // Spacing 2 keeps 10 points and spacing 3 keeps 6. If both gave the same count, the case with
    // 4 could not show that the setting was lowered to 2.
    ASSERT_NE(thin(all, 2).size(), thin(all, 3).size());

    struct Case {
        float smoothing;
        Points expected;
    };
    const std::vector<Case> cases = {
        {4.0f, thin(all, 2)},
        {2.0f, thin(all, 2)},
        {1.5f, thin(all, 1.5)},
        {0.0f, all},  // a setting not above 0 keeps every point
        {-3.0f, all},
        // Settings too large to be lowered one by one, and not a number.
        {1e9f, thin(all, 2)},
        {1e30f, thin(all, 2)},
        {INFINITY, thin(all, 2)},
        {NAN, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.smoothing);
        o.smoothing = c.smoothing;
        polygon_free_all(heads_.data(), int(heads_.size()));
        auto got = run(im, o);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(points_of(got[0]), c.expected);
    }
}

TEST_F(Trace, PerimeterLimitsAreInclusive) {
    Image im(10, 8);
    im.block(2, 2, 4, 3);  // 9 points
    struct Case {
        int min, max;
        size_t kept;
    };
    // With 9 points, limits of 9 and 9 keep the outline, while a minimum of 10 or a maximum of 8
    // drops it.
    for (Case c : {Case{9, 9, 1}, Case{10, 100, 0}, Case{3, 8, 0}, Case{0, 16383, 1}}) {
        SCOPED_TRACE(testing::Message() << c.min << " " << c.max);
        contourseek::TraceOptions o;
        o.minPerimeter = c.min;
        o.maxPerimeter = c.max;
        polygon_free_all(heads_.data(), int(heads_.size()));
        EXPECT_EQ(run(im, o).size(), c.kept);
    }
}

TEST_F(Trace, ListsAreIndexedBySectionNumber) {
    const int nz = 2, nw = 3, nt = 2;
    struct Case {
        int sequence;
        // The formulas differ in which index runs fastest: z = 0, w = 1, t = 0 gives 4 for
        // sequence 0, 1 for sequence 1 and 2 for sequence 2.
        int (*formula)(int z, int w, int t);  // null: only the section number
    };
    const std::vector<Case> cases = {
        {0, [](int z, int w, int t) { return z + nz * (t + nt * w); }},
        {1, [](int z, int w, int t) { return w + nw * (z + nz * t); }},
        {2, [](int z, int w, int t) { return z + nz * (w + nw * t); }},
        {5, nullptr},
        {13, nullptr},
    };
    Image im(10, 8);
    im.block(2, 2, 4, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sequence);
        std::string path = env_.file("order" + std::to_string(c.sequence) + ".img");
        ASSERT_EQ(IMOpen(3, path.c_str(), "new"), 0);
        ASSERT_EQ(IMCrHdr3(3, 10, 8, nz, nw, nt, 1, c.sequence, 2), 0);
        polygon_free_all(heads_.data(), int(heads_.size()));
        // Sized in full up front, so that the check for an unused list can read any entry before
        // run has filled it.
        heads_.assign(nz * nw * nt, nullptr);
        for (int t = 0; t < nt; ++t)
            for (int w = 0; w < nw; ++w)
                for (int z = 0; z < nz; ++z) {
                    int s = contourseek::section_index(3, z, w, t);
                    if (c.formula) {
                        EXPECT_EQ(s, c.formula(z, w, t));
                    }
                    // These two are fatal because s indexes heads_ right after.
                    ASSERT_GE(s, 0);
                    ASSERT_LT(s, nz * nw * nt);
                    EXPECT_EQ(heads_[s], nullptr) << "list used twice";
                    run(im, {}, {z, s, 0, 0});
                    int zz, ww, tt;
                    // Turns the index back into z, w and t, which also checks the sequences that
                    // have no formula.
                    ASSERT_EQ(IMRtZWTNum(3, &zz, &ww, &tt, s), 0);
                    EXPECT_EQ(std::make_tuple(zz, ww, tt), std::make_tuple(z, w, t));
                }
        // Twelve runs into lists that were empty each time, with none left over, show that the
        // mapping is one to one.
        for (Polygon* h : heads_) EXPECT_NE(h, nullptr);
        IMClose(3);
    }
}

// Separated discs and ellipses with their pixels labelled by blob.
struct Field {
    Image image;
    std::vector<int> label;  // 0 background, else blob number
    int blobs = 0;
    // The seed fixes the whole field, and each draw moves the generator on, including those for
    // rejected blobs and single pixels. Adding or reordering draws gives a different image.
    Field(int n, int count, unsigned seed) : image(n, n), label(size_t(n) * n, 0) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        struct Placed {
            double x, y, r;
        };
        std::vector<Placed> placed;
        // Rejected placements are retried without limit, so count must fit into n x n at the
        // spacing required below.
        while (blobs < count) {
            double a = 3.0 + 7.0 * u(rng);
            double b = u(rng) < 0.5 ? a : 3.0 + (a - 3.0) * u(rng);
            double angle = 3.14159265 * u(rng);
            // The centre stays at least a + 4 from each image edge, which keeps blobs out of the
            // border band and lets border() read all four neighbours.
            double x = a + 4 + (n - 2 * a - 8) * u(rng), y = a + 4 + (n - 2 * a - 8) * u(rng);
            bool free = true;
            for (const Placed& p : placed)
                free = free && std::hypot(p.x - x, p.y - y) > p.r + a + 3;
            if (!free) continue;
            placed.push_back({x, y, a});
            ++blobs;
            double c = std::cos(angle), s = std::sin(angle);
            for (int yy = int(y - a - 1); yy <= int(y + a + 1); ++yy)
                for (int xx = int(x - a - 1); xx <= int(x + a + 1); ++xx) {
                    double dx = xx - x, dy = yy - y;
                    double p = (dx * c + dy * s) / a, q = (-dx * s + dy * c) / b;
                    if (p * p + q * q <= 1.0) {
                        // Values start at 60, so the tracing threshold of 50 takes in every blob
                        // pixel and no background.
                        image.set(xx, yy, 60.0f + float(100.0 * u(rng)));
                        label[size_t(yy) * n + xx] = blobs;
                    }
                }
        }
    }
    int at(int x, int y) const { return label[size_t(y) * image.nx + x]; }
    // A blob pixel is on the border if one of its four direct neighbours carries another label.
    // Background returns false before any neighbour is read.
    bool border(int x, int y) const {
        int l = at(x, y);
        return l > 0 &&
               (at(x - 1, y) != l || at(x + 1, y) != l || at(x, y - 1) != l || at(x, y + 1) != l);
    }
};

TEST_F(Trace, RandomBlobsMatchAnIndependentContourCount) {
    const int n = 512;
    Field field(n, 300, 20261220u);
    // Blobs smaller than the minimum perimeter are not expected; there are none.
    auto got = run(field.image);

    std::vector<unsigned char> mask(size_t(n) * n);
    // Uses the same threshold as run, so both counts see the same pixels.
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = field.image.v[i] >= 50.0f ? 255 : 0;
    {
        std::ofstream f(env_.file("mask.raw"), std::ios::binary);
        f.write(reinterpret_cast<const char*>(mask.data()), std::streamsize(mask.size()));
    }
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", CONTOUR_COUNT_PY, env_.file("mask.raw"),
                                    std::to_string(n), std::to_string(n), env_.file("count.txt")},
                                   env_.file("python.log")),
              0);
    // Stays -1 if the script left no file, which then fails the comparison.
    int reference = -1;
    std::ifstream(env_.file("count.txt")) >> reference;
    EXPECT_EQ(reference, field.blobs);
    EXPECT_EQ(int(got.size()), reference);

    std::vector<double> sx(field.blobs + 1, 0.0), sy(field.blobs + 1, 0.0);
    std::vector<int> area(field.blobs + 1, 0), outlined(field.blobs + 1, 0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            int b = field.at(x, y);
            sx[b] += x, sy[b] += y, ++area[b];
        }
    for (const Polygon* p : got) {
        // The first point decides which blob the outline belongs to, and the remaining points must
        // agree with it.
        int blob = field.at(int(p->points[0].x), int(p->points[0].y));
        ASSERT_GT(blob, 0);
        ++outlined[blob];
        for (auto [x, y] : points_of(p)) {
            EXPECT_EQ(field.at(x, y), blob);
            EXPECT_TRUE(field.border(x, y)) << x << "," << y;
        }
        // The mean of the blob's pixels lies inside it because discs and ellipses are convex.
        float centre[2] = {float(sx[blob] / area[blob]), float(sy[blob] / area[blob])};
        EXPECT_EQ(polygon_contains_point(centre, p), 1) << "blob " << blob;
    }
    // Equal totals could hide one blob outlined twice and another missed, hence the check per
    // blob.
    for (int b = 1; b <= field.blobs; ++b) EXPECT_EQ(outlined[b], 1) << "blob " << b;
}

}  // namespace
