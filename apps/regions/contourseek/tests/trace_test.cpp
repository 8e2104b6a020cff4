// Outlines traced from generated sections, recorded in a session arena.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "imwin/imwin.h"
#include "session/tests/session_fixture.hpp"
#include "trace.hpp"

namespace {

using Points = std::vector<std::pair<int, int>>;

struct Image {
    int nx, ny;
    std::vector<float> v;
    Image(int w, int h) : nx(w), ny(h), v(size_t(w) * h, 0.0f) {}
    void set(int x, int y, float value = 100.0f) { v[size_t(y) * nx + x] = value; }
    void block(int x0, int y0, int w, int h) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) set(x, y);
    }
    void disc(double cx, double cy, double r, float value = 100.0f) {
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) set(x, y, value);
    }
};

Points points_of(const Polygon* p) {
    Points out;
    for (int i = 0; i < p->pointCount; ++i)
        out.emplace_back(int(p->points[i].x), int(p->points[i].y));
    return out;
}

std::vector<const Polygon*> list_of(Polygon* head) {
    std::vector<const Polygon*> out;
    for (const Polygon* p = head; p; p = p->next) out.push_back(p);
    return out;
}

class Trace : public session_test::Session {
  protected:
    void TearDown() override {
        polygon_free_all(heads_.data(), int(heads_.size()));
        Session::TearDown();
    }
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
    auto first = run(im, {}, {3, 0, 0, 0});
    ASSERT_EQ(first.size(), 1u);
    auto second = run(im, {}, {5, 1, 100, 40});
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0]->number, first[0]->number + 1);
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
        int edge = std::max(band, 1);
        int minx = 1000;
        for (auto [x, y] : points_of(kept[0])) minx = std::min(minx, x);
        EXPECT_EQ(minx, edge);  // cut along the inner edge of the band
        o.excludeEdge = true;
        polygon_free_all(heads_.data(), int(heads_.size()));
        auto inner = run(im, o);
        ASSERT_EQ(inner.size(), 1u);
        EXPECT_EQ(points_of(inner[0])[0], std::make_pair(16, 5));
    }
}

TEST_F(Trace, ObjectInsideARing) {
    Image im(48, 48);
    im.disc(24, 24, 14);
    im.disc(24, 24, 8, 0.0f);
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

}  // namespace
