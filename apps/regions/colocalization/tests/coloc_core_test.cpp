// Colocalization sums, coefficient and line on generated channel pairs of
// known correlation, against numpy over the same kept pixels.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "coloc_core.hpp"
#include "ct_test/process.hpp"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "session/tests/session_fixture.hpp"

namespace {

using Plane = std::vector<float>;

// Fixture for the tests that need image files and regions. make_file writes generated sections and
// leaves the stream open for reading, box builds rectangular regions in shared memory, and both
// note what they made so that TearDown can release it.
class Coloc : public session_test::Session {
  protected:
    // Polygons and streams go first, while the session set up by the base class still stands; the
    // base TearDown has to stay last.
    void TearDown() override {
        for (Polygon* p : made_) polygon_free(p);
        for (int s : open_) IMClose(s);
        Session::TearDown();
    }
    // planes[(t * nw + w) * nz + z] is section (z, w, t).
    void make_file(int stream, const std::string& path, int nx, int ny, int nz, int nw, int nt,
                   const std::vector<Plane>& planes, const std::vector<float>& waves = {}) {
        // A failed ASSERT leaves only make_file, not the test that called it, so the test would
        // run on with a stream that may not be open.
        ASSERT_EQ(IMOpen(stream, path.c_str(), "new"), 0);
        ASSERT_EQ(IMCrHdr3(stream, nx, ny, nz, nw, nt, 1, 0, 2), 0);
        if (!waves.empty()) IMAlWav(stream, int(waves.size()), waves.data());
        ASSERT_EQ(IMCrExHdr(stream, 4, 0), 0);
        // The hook runs once the extended header exists and before the header is written, so
        // values it sets are in place when the file is reopened.
        ext_(stream);
        ASSERT_EQ(IMWrHdr2(stream, 1), 0);
        for (int t = 0; t < nt; ++t)
            for (int w = 0; w < nw; ++w)
                for (int z = 0; z < nz; ++z) {
                    ASSERT_EQ(IMPosnZWT(stream, z, w, t), 0);
                    ASSERT_EQ(IMWrSec(stream, planes[size_t((t * nw + w) * nz + z)].data()), 0);
                }
        ASSERT_EQ(IMClose(stream), 0);
        // Reopened read-only under the same stream number. The stream enters open_ only after this
        // succeeds, so TearDown closes no stream that failed to open here.
        ASSERT_EQ(IMOpen(stream, path.c_str(), "ro"), 0);
        open_.push_back(stream);
    }
    // The corners are pixel coordinates and both edges count as inside: (1, 1) to (3, 3) covers 3
    // x 3 = 9 pixels. The fixture keeps ownership through made_, also of a box that a test links
    // through next.
    Polygon* box(int number, float x0, float y0, float x1, float y1) {
        Polygon* p = polygon_alloc();
        EXPECT_NE(p, nullptr);
        // The point block from polygon_alloc is replaced by one of exactly four points. The old
        // block is freed first, and capacity must match the new one.
        IWFreeSHM(p->points);
        p->points = static_cast<PolygonPoint*>(IWAlcSHM(4, sizeof(PolygonPoint)));
        p->capacity = p->pointCount = 4;
        p->points[0] = {x0, y0, 0};
        p->points[1] = {x1, y0, 0};
        p->points[2] = {x1, y1, 0};
        p->points[3] = {x0, y1, 0};
        p->number = number;
        p->closed = 1;
        made_.push_back(p);
        return p;
    }
    std::string file(const char* name) { return env_.file(name); }
    // Does nothing by default. A test that wants extended header values must set it before calling
    // make_file.
    std::function<void(int)> ext_ = [](int) {};
    std::vector<Polygon*> made_;
    std::vector<int> open_;
};

TEST_F(Coloc, KnownCorrelationsMatchNumpy) {
    const int nx = 400, ny = 250, n = nx * ny, nt = 4;
    const double rhos[nt] = {0, 0.3, 0.6, 0.9};
    std::mt19937 rng(2024);
    std::normal_distribution<double> g(0, 1);
    std::vector<Plane> planes;
    for (int t = 0; t < nt; ++t) {
        Plane a(n), b(n);
        for (int i = 0; i < n; ++i) {
            double u = g(rng), v = g(rng);
            a[size_t(i)] = float(1000 + 100 * u);
            // Mixing u and v this way keeps the variance at 1 and gives correlation rho with u:
            // for rho 0.6 it is 0.6 u + 0.8 v, with 0.36 + 0.64 = 1. The expected slope is then 80
            // * 0.6 / 100 = 0.48.
            b[size_t(i)] = float(800 + 80 * (rhos[t] * u + std::sqrt(1 - rhos[t] * rhos[t]) * v));
        }
        planes.push_back(a);
        planes.push_back(b);
    }
    make_file(6, file("c.im"), nx, ny, 1, 2, nt, planes);
    std::string dir = env_.dir().path();
    for (int t = 0; t < nt; ++t) {
        SCOPED_TRACE(t);
        // One list head per section of the file, 2 channels x 4 times = 8. The region hangs only
        // on the channel 0 section of time t, yet collect takes the pixels of both channels there.
        std::vector<Polygon*> heads(size_t(2 * nt), nullptr);
        int s = 0;
        IMRtSecNum(6, 0, 0, t, &s);
        // With inclusive edges this box covers the whole section, 400 x 250 = 100000 pixels, so
        // without thresholds the count must equal n.
        heads[size_t(s)] = box(1, 0, 0, nx - 1, ny - 1);
        // A threshold run too: the kept count against numpy's mask count.
        const float t1 = t == 3 ? 1000.0f : 0.0f, t2 = t == 3 ? 780.0f : 0.0f;
        std::vector<coloc::Point> pts;
        coloc::Sums sums = coloc::collect(6, heads.data(), 2 * nt, 0, 1, t1, t2, &pts);
        float slope = 0, icept = 0;
        coloc::regression(sums, &slope, &icept);
        double r = coloc::pearson(sums);

        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before Python reads it.
        std::ofstream(dir + "/a.f32", std::ios::binary)
            .write(reinterpret_cast<const char*>(planes[size_t(2 * t)].data()), n * 4);
        std::ofstream(dir + "/b.f32", std::ios::binary)
            .write(reinterpret_cast<const char*>(planes[size_t(2 * t + 1)].data()), n * 4);
        std::ostringstream py;
        // The products are taken in float32 and only then widened and summed in float64, the same
        // rounding as the plain loop in EveryKindOfFillGivesThePlainSums. The output uses %.17g so
        // that each double survives the trip through text.
        py << "import numpy as np\nd='" << dir << "'\n"
           << "a=np.fromfile(d+'/a.f32',np.float32);b=np.fromfile(d+'/b.f32',np.float32)\n"
           << "k=(a>=np.float32(" << t1 << "))&(b>=np.float32(" << t2 << "));x=a[k];y=b[k]\n"
           << "N=float(len(x));f=np.float64\n"
           << "sx=x.astype(f).sum();sy=y.astype(f).sum()\n"
           << "sxx=(x*x).astype(f).sum();syy=(y*y).astype(f).sum();sxy=(x*y).astype(f).sum()\n"
           << "Sxx=sxx-sx*sx/N;Syy=syy-sy*sy/N;Sxy=sxy-sx*sy/N\n"
           << "r=Sxy/"
              "np.sqrt(Syy*Sxx);c=np.corrcoef(x,y)[0,1];p=np.polyfit(x.astype(f),y.astype(f),1)\n"
           << "open(d+'/ref.txt','w').write('%d %.17g %.17g %.17g %.17g'%(len(x),r,c,p[0],p[1]))\n";
        std::ofstream(dir + "/ref.py") << py.str();
        ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", dir + "/ref.py"}, dir + "/py.log"), 0)
            << std::ifstream(dir + "/py.log").rdbuf();
        std::ifstream in(dir + "/ref.txt");
        double count, rr, cc, p0, p1;
        in >> count >> rr >> cc >> p0 >> p1;
        EXPECT_EQ(sums.n, count);
        EXPECT_EQ(pts.size(), size_t(count));
        EXPECT_NEAR(r, rr, 1e-9);
        // Looser than the check above, because corrcoef works in float64 throughout and so does
        // not share the float32 rounding of the products.
        EXPECT_NEAR(r, cc, 1e-6);
        if (t < 3) {
            EXPECT_EQ(count, n);
            // For rho 0 the sampling error is about 1 / sqrt(100000) = 0.003, so 0.01 leaves
            // roughly three times that.
            EXPECT_NEAR(r, rhos[t], 0.01);
        }
        // The added 1 keeps an absolute tolerance of 1e-5 when the reference is near zero, as the
        // slope is for rho 0.
        EXPECT_NEAR(slope, p0, 1e-5 * (1 + std::fabs(p0)));
        EXPECT_NEAR(icept, p1, 1e-5 * (1 + std::fabs(p1)));
    }
}

TEST_F(Coloc, OverlapCountsTwiceAndLabelsCarryZAndTime) {
    const int nx = 10, ny = 8, n = nx * ny, nt = 2;
    std::vector<Plane> planes;
    for (int t = 0; t < nt; ++t) {
        // Each section is constant: the first channel holds 5 at time 0 and 6 at time 1, the
        // second 7 at both, so a point's x value tells its time.
        planes.push_back(Plane(n, 5.0f + t));
        planes.push_back(Plane(n, 7.0f));
    }
    make_file(6, file("o.im"), nx, ny, 1, 2, nt, planes);
    std::vector<Polygon*> heads(size_t(2 * nt), nullptr);
    int s0 = 0, s1 = 0;
    IMRtSecNum(6, 0, 0, 0, &s0);
    IMRtSecNum(6, 0, 0, 1, &s1);
    heads[size_t(s0)] = box(1, 1, 1, 3, 3);        // 9 pixels
    heads[size_t(s0)]->next = box(2, 3, 3, 4, 4);  // 4 pixels, (3, 3) in both
    heads[size_t(s1)] = box(3, 1, 1, 3, 3);
    std::vector<coloc::Point> pts;
    coloc::Sums s = coloc::collect(6, heads.data(), 2 * nt, 0, 1, 0, 0, &pts);
    EXPECT_EQ(s.n, 9 + 4 + 9);
    ASSERT_EQ(pts.size(), 22u);
    // The first list gives 9 + 4 = 13 points, so pts[13] is the first point of the region at time
    // 1. With nz = 1 the labels differ by one section, 80.
    EXPECT_EQ(pts[13].label - pts[0].label, long(nx) * ny * 1);  // one time point later
    EXPECT_EQ(pts[0].label, 1 * nx + 1);
    EXPECT_EQ(pts[13].x, 6.0f);
    // Thresholds are inclusive; none reached leaves N = 0 and no numbers.
    coloc::Sums none = coloc::collect(6, heads.data(), 2 * nt, 0, 1, 100, 0, nullptr);
    EXPECT_EQ(none.n, 0);
    EXPECT_TRUE(std::isnan(coloc::pearson(none)));
    // Time 0 has x = 5 and drops out; at time 1 x = 6 and y = 7 equal the thresholds and are kept,
    // which leaves the 9 pixels of that box.
    EXPECT_EQ(coloc::collect(6, heads.data(), 2 * nt, 0, 1, 6, 7, nullptr).n, 9);

    // markers splits a label into time, section and pixel and groups the pixels under the key
    // (time, z). Label 91 is 1 * 80 + 11, so it falls under (1, 0); label 11 is column 1 of row 1,
    // marked at its centre (1.5, 1.5).
    auto m = coloc::markers({pts[13].label, pts[0].label, pts[1].label}, nx, ny, 1);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m.begin()->first, (std::pair<int, int>{0, 0}));
    EXPECT_EQ(m.begin()->second.size(), 2u);
    EXPECT_EQ(m.begin()->second[0].x, 1.5f);
    EXPECT_EQ(m.begin()->second[0].y, 1.5f);
    EXPECT_EQ(m.rbegin()->first, (std::pair<int, int>{1, 0}));
}

TEST_F(Coloc, SectionThatCannotBeReadAddsNoPoints) {
    // The second time point is cut off the file after it was opened: its
    // region must not be measured on the first time point's values.
    const int nx = 10, ny = 8, n = nx * ny, nt = 2;
    std::vector<Plane> planes;
    for (int t = 0; t < nt; ++t) {
        planes.push_back(Plane(n, 5.0f + t));
        planes.push_back(Plane(n, 7.0f));
    }
    const std::string path = file("cut.im");
    make_file(6, path, nx, ny, 1, 2, nt, planes);
    // This removes 80 floats, the size of one section, from the end of the file. The stream was
    // opened before, with a header that announces both time points.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - sizeof(float) * n);
    std::vector<Polygon*> heads(size_t(2 * nt), nullptr);
    int s0 = 0, s1 = 0;
    IMRtSecNum(6, 0, 0, 0, &s0);
    IMRtSecNum(6, 0, 0, 1, &s1);
    heads[size_t(s0)] = box(1, 1, 1, 3, 3);
    heads[size_t(s1)] = box(2, 1, 1, 3, 3);
    std::vector<coloc::Point> pts;
    coloc::Sums s = coloc::collect(6, heads.data(), 2 * nt, 0, 1, 0, 0, &pts);
    EXPECT_EQ(s.n, 9);
    EXPECT_EQ(pts.size(), 9u);
    // 45 shows that only time 0 was summed. Reusing its values for the second region would give
    // 90.
    EXPECT_EQ(s.sx, 9 * 5.0);
}

// The plot carries int ids; a pixel of the last section of a 2048 x 2048 x
// 50 x 12 series has a label past 2^31, and picking its point marks it.
TEST(ColocPlotLabels, PicksOfLabelsPastTwoToThe31MarkTheirPixels) {
    const int nx = 2048, ny = 2048, nz = 50;
    // The factors are widened to long before multiplying, as an int product would overflow.
    // Section 49 + 11 * 50 = 599 gives the label 2516582398.
    const long last = long(nx) * ny * (49 + 11L * nz) + long(2047) * nx + 2046;
    ASSERT_GT(last, 2147483647L);
    coloc::PlotLabels plotted;
    const int first_id = plotted.add(5);
    const int last_id = plotted.add(last);
    const int ids[] = {last_id, -1, 7, first_id};  // -1: the fit line; 7 names no point
    // The labels come back in the order of the ids, and ids without a point are passed over
    // without leaving a gap.
    const std::vector<long> picked = plotted.picked(ids, 4);
    ASSERT_EQ(picked, (std::vector<long>{last, 5}));
    auto m = coloc::markers(picked, nx, ny, nz);
    ASSERT_EQ(m.size(), 2u);
    // The way back from the label: 599 / 50 is time 11 with section 49 left over, and the pixel is
    // column 2046 of row 2047.
    EXPECT_EQ(m.rbegin()->first, (std::pair<int, int>{11, 49}));
    EXPECT_EQ(m.rbegin()->second[0].x, 2046.5f);
    EXPECT_EQ(m.rbegin()->second[0].y, 2047.5f);
    plotted.clear();
    // After clear the ids handed out before no longer name a point.
    EXPECT_TRUE(plotted.picked(ids, 4).empty());
}

// Row runs, scattered pixels, indices outside the section, values below a
// threshold and NaN: the kept count is exact, the sums those of a plain loop,
// and collecting the points changes no sum.
TEST(ColocSums, EveryKindOfFillGivesThePlainSums) {
    constexpr long kSize = 64;
    std::vector<float> a(kSize), b(kSize);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0, 100);
    for (long i = 0; i < kSize; ++i) {
        a[size_t(i)] = u(rng);
        b[size_t(i)] = u(rng);
    }
    // A NaN compares false with everything, so the negated test in the loop below rejects it;
    // written as x < t1 it would let it through.
    a[9] = NAN;
    std::vector<int> fill;
    for (int i = 0; i < 13; ++i) fill.push_back(i);  // a run with a NaN and a tail
    for (int i : {40, 17, -1, 63, 64, 20, 21, 22, 23, 5, 1000})
        fill.push_back(i);                            // scattered, outside, a short run
    for (int i = 60; i < 64; ++i) fill.push_back(i);  // a run ending at the edge
    fill.insert(fill.end(), {61, 62, 63, 64});        // a run past it
    const float t1 = 10, t2 = 5;
    // Dropping 0, 1 or 3 entries leaves a leading run of 13, 12 or 10 pixels, so its start and the
    // length of its tail vary.
    for (size_t first : {size_t(0), size_t(1), size_t(3)}) {
        const std::vector<int> part(fill.begin() + long(first), fill.end());
        double rn = 0, rsx = 0, rsy = 0, rsxx = 0, rsyy = 0, rsxy = 0;
        for (int p : part) {
            // Must come before the arrays are read. Repeated indices such as 5 or 63 stay in and
            // count at each appearance.
            if (p < 0 || p >= kSize) continue;
            const float x = a[size_t(p)], y = b[size_t(p)];
            if (!(x >= t1 && y >= t2)) continue;
            rn += 1;
            rsx += x;
            rsy += y;
            rsxx += double(x * x);
            rsyy += double(y * y);
            rsxy += double(x * y);
        }
        coloc::Sums plain, with_points;
        std::vector<coloc::Point> points;
        coloc::accumulate(a.data(), b.data(), part.data(), int(part.size()), kSize, t1, t2, 0,
                          plain, nullptr);
        coloc::accumulate(a.data(), b.data(), part.data(), int(part.size()), kSize, t1, t2, 0,
                          with_points, &points);
        // Guards against a pass on nearly empty sums.
        EXPECT_GT(rn, 10);
        EXPECT_EQ(plain.n, rn) << first;
        EXPECT_EQ(points.size(), size_t(rn)) << first;
        const double got[] = {plain.sx, plain.sy, plain.sxx, plain.syy, plain.sxy};
        const double want[] = {rsx, rsy, rsxx, rsyy, rsxy};
        for (int k = 0; k < 5; ++k) EXPECT_NEAR(got[k], want[k], 1e-12 * want[k]) << first << k;
        EXPECT_EQ(with_points.n, plain.n);
        // Exact equality on purpose: collecting points must not alter even the order in which the
        // values are added.
        EXPECT_EQ(with_points.sx, plain.sx);
        EXPECT_EQ(with_points.sxx, plain.sxx);
        EXPECT_EQ(with_points.sxy, plain.sxy);
    }
}

TEST_F(Coloc, ChannelLabelsFromExcitationAndEmission) {
    // Channel 0 gets an emission equal to its header wavelength 528, channel 1 one that differs
    // from it (540), and channel 2 no values at all.
    ext_ = [](int stream) {
        IMAlExHdrValueZWT(stream, 0, 0, 0, 10, 490);
        IMAlExHdrValueZWT(stream, 0, 0, 0, 11, 528);
        IMAlExHdrValueZWT(stream, 0, 1, 0, 10, 490);
        IMAlExHdrValueZWT(stream, 0, 1, 0, 11, 540);
    };
    Plane p(4, 1.0f);
    make_file(6, file("l.im"), 2, 2, 1, 3, 1, {p, p, p}, {528, 528, -82});
    EXPECT_EQ(coloc::channel_label(6, 0), "490/528");
    // Where the emission disagrees with the header, the label falls back to the header wavelength
    // alone, without the excitation.
    EXPECT_EQ(coloc::channel_label(6, 1), "528");
    // A negative header wavelength is not printed as a number.
    EXPECT_EQ(coloc::channel_label(6, 2), "%E");
}

}  // namespace
