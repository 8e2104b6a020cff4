// The FRET calculator's computations on image files of a private session,
// against ground truth made here and numpy float32 references.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/unprivileged.hpp"
#include "ct_test/work_dir.hpp"
#include "fret_core.hpp"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "session/tests/session_fixture.hpp"

namespace {

using Plane = std::vector<float>;

// Fixture for tests that need image files on numbered streams. make_file writes planes of known
// values to disk and leaves the stream open for reading, region builds the polygons to measure
// over, and read_section fetches results back for comparison. Streams and polygons are recorded in
// open_ and made_ as they are made, so that TearDown releases them even when a test stops early at
// a failed ASSERT.
class FretCore : public session_test::Session {
  protected:
    // Polygons and streams go before the base class ends the session they were made in. Each
    // polygon is released from made_ on its own, so tests that chain regions through next clear
    // those links before they return.
    void TearDown() override {
        for (Polygon* p : made_) polygon_free(p);
        for (int s : open_) IMClose(s);
        PolyStatsForgetSection();
        Session::TearDown();
    }
    // A float file; planes[(t * nw + w) * nz + z] is section (z, w, t).
    void make_file(int stream, const std::string& path, int nx, int ny, int nz, int nw, int nt,
                   const std::vector<Plane>& planes, bool ext = false) {
        // A failed ASSERT in this helper returns from the helper only: the calling test carries
        // on, and the stream is not yet in open_, so TearDown will not close it.
        ASSERT_EQ(IMOpen(stream, path.c_str(), "new"), 0);
        ASSERT_EQ(IMCrHdr3(stream, nx, ny, nz, nw, nt, 1, 0, 2), 0);
        if (ext) {
            ASSERT_EQ(IMCrExHdr(stream, 4, 0), 0);
            // Each extended value encodes where it belongs, so a copied value shows the channel it
            // came from: code 8 at w 2, z 1, t 0 is 800 + 20 + 1 = 821.
            for (int t = 0; t < nt; ++t)
                for (int w = 0; w < nw; ++w)
                    for (int z = 0; z < nz; ++z)
                        for (int code : {1, 8, 2, 3, 4, 10, 11})
                            IMAlExHdrValueZWT(stream, z, w, t, code, code * 100 + w * 10 + z + t);
        }
        ASSERT_EQ(IMWrHdr2(stream, 1), 0);
        // Every section is positioned by its z, w and t before it is written, so the order of the
        // planes vector does not depend on how the file arranges its sections.
        for (int t = 0; t < nt; ++t)
            for (int w = 0; w < nw; ++w)
                for (int z = 0; z < nz; ++z) {
                    ASSERT_EQ(IMPosnZWT(stream, z, w, t), 0);
                    ASSERT_EQ(IMWrSec(stream, planes[size_t((t * nw + w) * nz + z)].data()), 0);
                }
        // Closing and reopening read-only means the code under test works from the finished file
        // and not from a stream still being written. The stream number stays the same.
        ASSERT_EQ(IMClose(stream), 0);
        ASSERT_EQ(IMOpen(stream, path.c_str(), "ro"), 0);
        open_.push_back(stream);
    }
    // Makes a closed polygon whose corners all lie at the given z. Edge pixels count as inside in
    // the tests below: corners 1 and 4 on both axes cover 4 x 4 = 16 pixels.
    Polygon* region(int number, std::vector<std::pair<float, float>> pts, float z = 0) {
        Polygon* p = polygon_alloc();
        EXPECT_NE(p, nullptr);
        // The point buffer from polygon_alloc is exchanged for one that fits the corners exactly,
        // using the matching IWFreeSHM and IWAlcSHM calls. capacity and pointCount must both be
        // set to the new size.
        IWFreeSHM(p->points);
        p->points = static_cast<PolygonPoint*>(IWAlcSHM(int(pts.size()), sizeof(PolygonPoint)));
        p->capacity = p->pointCount = int(pts.size());
        for (size_t i = 0; i < pts.size(); ++i) p->points[i] = {pts[i].first, pts[i].second, z};
        p->number = number;
        p->closed = 1;
        made_.push_back(p);
        return p;
    }
    // n must be the pixel count of a whole section, nx * ny, because the read fills the buffer
    // with one complete section.
    Plane read_section(int stream, int z, int w, int t, int n) {
        Plane out(static_cast<size_t>(n));
        IMAlCon(stream, 1);
        EXPECT_EQ(IMPosnZWT(stream, z, w, t), 0);
        EXPECT_EQ(IMRdSec(stream, out.data()), 0);
        return out;
    }
    std::string file(const char* name) { return env_.file(name); }
    std::vector<Polygon*> made_;
    // Streams that TearDown still has to close. A test that closes one of these itself must also
    // take it off the list, or it would be closed twice.
    std::vector<int> open_;
};

TEST(FretBox, SizesBecomeOddWithinTheirRange) {
    // An even size goes up by one, even at the limit, so 50 of 50 gives 51. The range is judged on
    // the size as given, before rounding: 51 of 50 is refused with 0, like zero and negative
    // sizes.
    struct {
        int v, max, want;
    } const cases[] = {{4, 50, 5}, {50, 50, 51}, {60, 60, 61}, {9, 60, 9},
                       {0, 50, 0}, {51, 50, 0},  {-3, 60, 0},  {1, 50, 1}};
    for (auto c : cases) EXPECT_EQ(fret::odd_box(c.v, c.max), c.want) << c.v << " of " << c.max;
}

TEST(FretBox, BoxAtTheCornerIsShiftedInside) {
    const int nx = 20, ny = 15;
    Plane s(nx * ny);
    // The pattern makes neighbouring pixels differ, so a box placed wrongly would in general have
    // a different sum.
    for (int i = 0; i < nx * ny; ++i) s[size_t(i)] = float((i * 37) % 101);
    double sum = 0;
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) sum += s[size_t(y * nx + x)];
    int x0 = -1, y0 = -1;
    // A 9-wide box centred on (1, 0) would start at (-3, -4). It is moved to start at (0, 0) and
    // keeps all 81 pixels; the mean is cut to a whole number, not rounded.
    EXPECT_EQ(fret::box_background(s.data(), nx, ny, 1, 0, 9, &x0, &y0), int(sum / 81));
    EXPECT_EQ(x0, 0);
    EXPECT_EQ(y0, 0);
    sum = 0;
    for (int y = ny - 9; y < ny; ++y)
        for (int x = nx - 9; x < nx; ++x) sum += s[size_t(y * nx + x)];
    // At the opposite corner the centre (19, 14) would carry the box to column 23 and row 18, so
    // it is moved back to start at (11, 6).
    EXPECT_EQ(fret::box_background(s.data(), nx, ny, nx - 1, ny - 1, 9, &x0, &y0), int(sum / 81));
    EXPECT_EQ(x0, nx - 9);
    EXPECT_EQ(y0, ny - 9);
}

// A control image whose FRET channel is factor x probe + background.
TEST_F(FretCore, CrosstalkRecoversTheFactors) {
    const int nx = 64, ny = 64, n = nx * ny;
    struct Case {
        const char* name;
        float factor;
        bool noise;
        double tolerance;
    } const cases[] = {{"donor exact", 0.3f, false, 1e-6},
                       {"acceptor exact", 0.1f, false, 1e-6},
                       {"donor noisy", 0.3f, true, 0.005},
                       {"acceptor noisy", 0.1f, true, 0.005}};
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fixed seed for each case keeps the noise the same in every run, so the noisy cases
        // cannot pass one time and fail the next.
        std::mt19937 rng(11 + k);
        const float bgP = 100, bgF = 50;
        Plane probe(n), fret(n);
        std::uniform_real_distribution<double> u(0.5, 1.5);
        for (int i = 0; i < n; ++i) {
            double mean = 1e4 * u(rng);
            double pv = mean, fv = c.factor * mean;
            // Counts for the two channels are drawn independently around their means. Over the
            // region's 59 x 59 pixels the ratio of the sums strays by about 1e-4, far inside the
            // 0.005 allowed; without noise only float rounding remains.
            if (c.noise) {
                pv = std::poisson_distribution<long>(mean)(rng);
                fv = std::poisson_distribution<long>(c.factor * mean)(rng);
            }
            probe[size_t(i)] = float(pv + bgP);
            fret[size_t(i)] = float(fv + bgF);
        }
        std::string f = file(("x" + std::to_string(k) + ".im").c_str());
        // Cases alternate between streams 4 and 5. The planes are given as w 0 for the probe and w
        // 1 for FRET, the two wavelengths passed to crosstalk below.
        make_file(4 + k % 2, f, nx, ny, 1, 2, 1, {probe, fret});
        Polygon* r = region(1, {{2, 2}, {60, 2}, {60, 60}, {2, 60}});
        fret::Crosstalk x = fret::crosstalk(4 + k % 2, r, 0, 1, bgP, bgF);
        // -1 reports that every pixel of the region lay inside the section.
        EXPECT_EQ(x.badIndex, -1);
        EXPECT_NEAR(x.factor, c.factor, c.tolerance);
        // The stream is closed here so that its number can serve a later case, and dropped from
        // open_ so that TearDown leaves it alone.
        IMClose(4 + k % 2);
        open_.pop_back();
        ++k;
    }
}

TEST_F(FretCore, CrosstalkSumsEverySectionAndClipsAtBackground) {
    const int nx = 16, ny = 16, n = nx * ny, nz = 10;
    std::vector<Plane> planes;
    // Sections are constant: w 0 holds 10 + z and the other two hold 3z. With a single time point,
    // pushing z inside w gives the index order make_file expects.
    for (int w = 0; w < 3; ++w)
        for (int z = 0; z < nz; ++z) planes.push_back(Plane(n, float(w == 0 ? 10 + z : 3 * z)));
    make_file(4, file("c.im"), nx, ny, nz, 3, 1, planes);
    Polygon* r = region(1, {{1, 1}, {4, 1}, {4, 4}, {1, 4}});  // 16 pixels
    fret::Crosstalk x = fret::crosstalk(4, r, 0, 2, 5, 0);
    double sp = 0, sf = 0;
    // With backgrounds 5 and 0 the sums are 16 x (5 + 6 + ... + 14) = 1520 and 16 x 3 x 45 = 2160,
    // a factor of about 1.421. Using one section alone would give another ratio.
    for (int z = 0; z < nz; ++z) sp += 16.0 * (10 + z - 5), sf += 16.0 * (3 * z);
    EXPECT_DOUBLE_EQ(x.probe, sp);
    EXPECT_DOUBLE_EQ(x.fret, sf);
    EXPECT_FLOAT_EQ(x.factor, float(sf / sp));
    // Everything below the backgrounds.
    fret::Crosstalk none = fret::crosstalk(4, r, 0, 2, 1000, 1000);
    // Pixels below background count as zero, not as negative amounts. The probe sum is then 0, and
    // the factor must come out as 0 and not as the quotient 0 / 0.
    EXPECT_EQ(none.probe, 0);
    EXPECT_EQ(none.factor, 0.0f);
    // A region reaching past the last row names the index it met.
    Polygon* past = region(2, {{1, 14}, {4, 14}, {4, 18}, {1, 18}});
    // The section has rows 0 to 15 while the region runs on to row 18. The first pixel beyond the
    // end is column 1 of row 16, index 257; the test asks only for an index of at least 256.
    fret::Crosstalk bad = fret::crosstalk(4, past, 0, 2, 0, 0);
    EXPECT_GE(bad.badIndex, n);
}

TEST_F(FretCore, ResultImageMatchesGroundTruthAndNumpy) {
    const int nx = 24, ny = 20, nz = 3, n = nx * ny;
    const float bD = 100, bA = 80, bF = 60, xD = 0.3f, xA = 0.1f;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> u(0, 4000);
    std::vector<Plane> planes(size_t(3 * nz), Plane(n));
    std::vector<Plane> truth(nz, Plane(n));
    for (int z = 0; z < nz; ++z)
        for (int i = 0; i < n; ++i) {
            // Donor and acceptor never fall below their backgrounds here, and the true signal S is
            // a whole number from 0 to 1000 because the division by 4 is done on integers.
            float D = float(u(rng)) + bD, A = float(u(rng)) + bA, S = float(u(rng) / 4);
            // Every 17th pixel has donor 97 against a background of 100. It clips to zero, which
            // exercises the branch that must not divide by the donor.
            if (i % 17 == 0) D = bD - 3;  // at or below the donor background
            // The forward model that write_result has to undo. With D 1100, A 1080 and S 200, F is
            // 200 + 300 + 100 + 60 = 660; subtracting background and both crosstalk terms returns
            // 200, an efficiency of 100 x 200 / 1000 = 20.
            float F = S + xD * std::max(D - bD, 0.0f) + xA * (A - bA) + bF;
            planes[size_t(0 * nz + z)][size_t(i)] = D;
            planes[size_t(1 * nz + z)][size_t(i)] = A;
            planes[size_t(2 * nz + z)][size_t(i)] = F;
            truth[size_t(z)][size_t(i)] = S;
        }
    std::string in = file("in.im"), out = file("in_FRET.lv");
    make_file(1, in, nx, ny, nz, 3, 1, planes, true);
    ASSERT_EQ(IMOpen(2, out.c_str(), "new"), 0);
    fret::Params p;
    p.bD = bD, p.bA = bA, p.bF = bF, p.xD = xD, p.xA = xA;
    // Long enough to overflow an 80-character title. The checks below want the folder dropped from
    // the name and the title cut to 79 characters.
    std::string longName(120, 'n');
    // The script below reads the output by its path with no close in between, so the file must be
    // complete on disk once write_result has returned.
    ASSERT_EQ(fret::write_result(1, 2, p, "/data/" + longName + ".im"), 0);

    // numpy float32 reference of the same pass and the header read with struct.
    std::string dir = env_.dir().path();
    for (int c = 0; c < 3; ++c) {
        std::ofstream o(dir + "/ch" + std::to_string(c) + ".f32", std::ios::binary);
        for (int z = 0; z < nz; ++z)
            o.write(reinterpret_cast<const char*>(planes[size_t(c * nz + z)].data()), n * 4);
    }
    std::ostringstream py;
    // The script repeats the arithmetic in float32 and in the same order of operations, since
    // results are compared for equality and another order could round differently. It computes the
    // quotient for zero donors too, hence the silenced warnings, and then replaces it by 0. Header
    // fields are unpacked from raw bytes, so these checks do not rely on the IM library that wrote
    // them.
    py << "import numpy as np, struct\nd='" << dir << "'\nf32=np.float32\n"
       << "D,A,F=[np.fromfile(d+'/ch%d.f32'%c,f32) for c in range(3)]\n"
       << "Dn=np.maximum(D-f32(" << bD << "),f32(0));An=np.maximum(A-f32(" << bA
       << "),f32(0));Fn=np.maximum(F-f32(" << bF << "),f32(0))\n"
       << "net=(Fn-Dn*f32(" << xD << "))-An*f32(" << xA << ")\n"
       << "with np.errstate(divide='ignore',invalid='ignore'):\n"
       << " eff=np.where(Dn!=0,f32(100)*net/Dn,f32(0)).astype(f32)\n"
       << "net.tofile(d+'/net.f32');eff.tofile(d+'/eff.f32')\n"
       << "h=open('" << out << "','rb').read(1024)\n"
       << "nx,ny,ns,mode=struct.unpack('<4i',h[:16]);nw=struct.unpack('<H',h[196:198])[0]\n"
       << "wl=struct.unpack('<5h',h[198:208]);nt=struct.unpack('<h',h[222:224])[0]\n"
       << "mn,mx,me=struct.unpack('<3f',h[76:88])\n"
       << "t=[h[224+80*i:304+80*i].split(b'\\0')[0].decode() for i in range(nt)]\n"
       << "open(d+'/hdr.txt','w').write('%d %d %d %d %d %d %d %d\\n%.9g %.9g %.9g\\n'%"
       << "(nx,ny,ns,mode,nw,wl[0],wl[1],nt,mn,mx,me)+'\\n'.join(t)+'\\n')\n"
       << "open(d+'/stats.txt','w').write('%.9g %.9g %.9g %.9g %.9g %.9g\\n'%(net.min(),net.max(),"
       << "net.astype(np.float64).mean(),eff.min(),eff.max(),eff.astype(np.float64).mean()))\n";
    // The temporary stream is closed at the end of this statement, so the script is fully on disk
    // before python3 starts.
    std::ofstream(dir + "/ref.py") << py.str();
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", dir + "/ref.py"}, dir + "/py.log"), 0)
        << std::ifstream(dir + "/py.log").rdbuf();

    std::ifstream hdr(dir + "/hdr.txt");
    int hnx, hny, hns, mode, nw, wl0, wl1, titles;
    hdr >> hnx >> hny >> hns >> mode >> nw >> wl0 >> wl1 >> titles;
    EXPECT_EQ(hnx, nx);
    EXPECT_EQ(hns, 6);  // 3 planes, 1 time point, 2 wavelengths
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(nw, 2);
    EXPECT_EQ(wl0, IWRtSpecialWavelengthValue("net_FRET"));
    EXPECT_EQ(wl1, IWRtSpecialWavelengthValue("FRET_efficiency"));
    EXPECT_EQ(titles, 3);
    std::string line;
    // The >> reads stop before the end of the first line. This getline consumes that remainder;
    // without it, every title below would be read one line early.
    std::getline(hdr, line);
    std::getline(hdr, line);  // header min, max, mean
    std::vector<std::string> t(3);
    for (auto& s : t) std::getline(hdr, s);
    EXPECT_EQ(t[0].size(), 79u);
    // rfind with position 0 tests for a prefix: it returns 0 only if the title starts with this
    // text.
    EXPECT_EQ(t[0].rfind("FretMeter: Input nnn", 0), 0u);
    EXPECT_EQ(t[1], "Donor Crosstalk: 0.3000  Acceptor Crosstalk 0.1000");
    EXPECT_EQ(t[2], "Donor Bkg: 100  Acceptor Bkg: 80  FRET Bkg: 60");

    std::vector<float> net(size_t(n) * nz), eff(net.size());
    std::ifstream(dir + "/net.f32", std::ios::binary)
        .read(reinterpret_cast<char*>(net.data()), net.size() * 4);
    std::ifstream(dir + "/eff.f32", std::ios::binary)
        .read(reinterpret_cast<char*>(eff.data()), eff.size() * 4);
    ASSERT_EQ(IMOpen(2, out.c_str(), "ro"), 0);
    open_.push_back(2);
    // Mismatches are counted and checked once at the end, so a systematic difference gives one
    // failure and not one for each pixel.
    int bad = 0;
    for (int z = 0; z < nz; ++z) {
        Plane rn = read_section(2, z, 0, 0, n), re = read_section(2, z, 1, 0, n);
        for (int i = 0; i < n; ++i) {
            size_t k = size_t(z * n + i);
            float D = planes[size_t(z)][size_t(i)];
            // Equality without tolerance: wavelength 0 holds the net signal, wavelength 1 the
            // efficiency, and both must equal the float32 reference.
            if (rn[size_t(i)] != net[k] || re[size_t(i)] != eff[k]) ++bad;
            // The known signal is recovered only up to float rounding. F stays below about 2700,
            // where neighbouring floats are some 2.4e-4 apart, so a few roundings fit in 2e-3.
            // Where the donor does not exceed its background, the efficiency must be exactly 0.
            if (D > bD)
                EXPECT_NEAR(rn[size_t(i)], truth[size_t(z)][size_t(i)], 2e-3f) << z << " " << i;
            else
                EXPECT_EQ(re[size_t(i)], 0.0f);
        }
        for (int code : {1, 8, 2, 3, 4, 10, 11}) {
            double v = -1;
            ASSERT_EQ(IMRtExHdrValueZWT(2, z, 1, 0, code, &v), 0);
            EXPECT_EQ(v, code * 100 + 2 * 10 + z);  // from the FRET channel
        }
    }
    EXPECT_EQ(bad, 0);
    std::ifstream st(dir + "/stats.txt");
    // In the order the script writes them: minimum, maximum and mean of the net signal, then the
    // same three for the efficiency.
    double s[6];
    for (double& v : s) st >> v;
    float mn, mx, me;
    ASSERT_EQ(IMRtWavMMM(2, 0, &mn, &mx, &me), 0);
    EXPECT_FLOAT_EQ(mn, float(s[0]));
    EXPECT_FLOAT_EQ(mx, float(s[1]));
    EXPECT_NEAR(me, s[2], 1e-4 * std::fabs(s[2]));
    ASSERT_EQ(IMRtWavMMM(2, 1, &mn, &mx, &me), 0);
    EXPECT_FLOAT_EQ(mn, float(s[3]));
    EXPECT_FLOAT_EQ(mx, float(s[4]));
    EXPECT_NEAR(me, s[5], 1e-4 * std::fabs(s[5]));
}

// Sections of many lines pass in strips; the result and the header's
// statistics must be those of one loop over each section in order, bit for
// bit (513 columns: the strips' pixel counts are multiples of 4 but the
// section's is not), with each section's extended values copied once.
TEST_F(FretCore, ASectionPassedInStripsEqualsOneLoopOverIt) {
    const int nx = 513, ny = 1030, nz = 2, nt = 2, n = nx * ny;
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(0, 3000);
    std::vector<Plane> planes(size_t(3 * nz * nt), Plane(n));
    for (Plane& pl : planes)
        for (float& v : pl) v = u(rng);
    make_file(1, file("tall.im"), nx, ny, nz, 3, nt, planes, true);
    const std::string out = file("tall_FRET.lv");
    ASSERT_EQ(IMOpen(2, out.c_str(), "new"), 0);
    fret::Params p;
    // The channels are deliberately not in file order, so code that took wavelengths 0, 1 and 2 as
    // donor, acceptor and FRET would fail here.
    p.donor = 2, p.acceptor = 0, p.fret = 1;
    p.bD = 40, p.bA = 30, p.bF = 20, p.xD = 0.3f, p.xA = 0.1f;
    ASSERT_EQ(fret::write_result(1, 2, p, "tall.im"), 0);
    ASSERT_EQ(IMOpen(2, out.c_str(), "ro"), 0);
    open_.push_back(2);
    // One accumulator runs through all sections, z inside t. The order matters because
    // floating-point sums depend on it, and the header means are compared exactly.
    fret::Running s;
    for (int t = 0; t < nt; ++t)
        for (int z = 0; z < nz; ++z) {
            SCOPED_TRACE(testing::Message() << "z " << z << " t " << t);
            // Returns a copy of the plane. The data() pointers taken from these copies stay valid
            // in the call below because temporaries live until the end of the full expression;
            // they must not be stored for later use.
            auto in = [&](int w) { return planes[size_t((t * 3 + w) * nz + z)]; };
            Plane net(n), eff(n);
            fret::fret_pixels(in(2).data(), in(0).data(), in(1).data(), n, p, net.data(),
                              eff.data(), s);
            // Wrapping the comparison in EXPECT_TRUE keeps a failure from printing planes of
            // 528390 values.
            EXPECT_TRUE(read_section(2, z, 0, t, n) == net);
            EXPECT_TRUE(read_section(2, z, 1, t, n) == eff);
            for (int code : {1, 8, 2, 3, 4, 10, 11}) {
                double v = -1;
                ASSERT_EQ(IMRtExHdrValueZWT(2, z, 1, t, code, &v), 0);
                // The FRET channel is w 1 in this test, so code 8 at z 1, t 1 must read 800 + 10 +
                // 2 = 812.
                EXPECT_EQ(v, code * 100 + 1 * 10 + z + t);
            }
        }
    const double count = double(n) * nz * nt;
    float mn, mx, me;
    ASSERT_EQ(IMRtWavMMM(2, 0, &mn, &mx, &me), 0);
    EXPECT_EQ(mn, s.netMin);
    EXPECT_EQ(mx, s.netMax);
    // The division is done in double and rounded to float once, at the end; the header's mean has
    // to be formed the same way to be equal.
    EXPECT_EQ(me, float(s.netSum / count));
    ASSERT_EQ(IMRtWavMMM(2, 1, &mn, &mx, &me), 0);
    EXPECT_EQ(mn, s.effMin);
    EXPECT_EQ(mx, s.effMax);
    EXPECT_EQ(me, float(s.effSum / count));
}

TEST_F(FretCore, InputThatCannotBeReadIsNotWrittenAsAResult) {
    // The FRET channel's section is cut off the file after it was opened.
    const int nx = 16, ny = 12, n = nx * ny;
    std::vector<Plane> planes(3, Plane(n, 500.0f));
    const std::string in = file("cut.im");
    make_file(1, in, nx, ny, 1, 3, 1, planes);
    const auto size = std::filesystem::file_size(in);
    // A section takes 16 x 12 x 4 = 768 bytes and half of that, 384, is removed. The header still
    // announces three sections, so the shortage shows only when the pixels are read.
    std::filesystem::resize_file(in, size - sizeof(float) * size_t(n) / 2);
    ASSERT_EQ(IMOpen(2, file("cut_FRET.lv").c_str(), "new"), 0);
    EXPECT_NE(fret::write_result(1, 2, fret::Params{}, "cut.im"), 0);
    // Stream 2 was opened by the test and never entered in open_, so it is closed by hand.
    IMClose(2);
}

// The result made under its name: a pass that fails leaves no result and an
// earlier file at the name as it was; a complete one replaces it.
TEST_F(FretCore, AFailedPassLeavesNoResultAndTheEarlierFileAsItWas) {
    const int nx = 16, ny = 12, n = nx * ny;
    std::vector<Plane> planes(3, Plane(n, 500.0f));
    make_file(1, file("good.im"), nx, ny, 1, 3, 1, planes);
    make_file(3, file("cut.im"), nx, ny, 1, 3, 1, planes);
    const auto size = std::filesystem::file_size(file("cut.im"));
    std::filesystem::resize_file(file("cut.im"), size - sizeof(float) * size_t(n) / 2);
    const std::string earlier_text = "an earlier result";
    struct Case {
        const char* name;
        int input;     // stream of the input
        bool earlier;  // a file under the result name before the pass
        bool made;     // the result replaces it
    };
    const Case cases[] = {
        {"failed pass over an earlier file", 3, true, false},
        {"failed pass on a new name", 3, false, false},
        {"complete pass over an earlier file", 1, true, true},
    };
    const std::string result = file("r_FRET.lv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a clean name, since the case before may have left a file there.
        std::remove(result.c_str());
        if (c.earlier) ct_test::write_file(result, earlier_text);
        // Starts as true, so the check below also proves that make_result sets it to false when
        // the output could be opened, even if the pass then fails.
        bool openFailed = true;
        const int rc =
            fret::make_result(c.input, 2, result.c_str(), fret::Params{}, "in.im", &openFailed);
        EXPECT_FALSE(openFailed);
        EXPECT_EQ(rc == 0, c.made) << rc;
        if (c.made) {
            ASSERT_EQ(IMOpen(2, result.c_str(), "ro"), 0);
            int nz = 0, nw = 0, nt = 0, seq = 0;
            IMRtZWT(2, &nz, &nw, &nt, &seq);
            EXPECT_EQ(nw, 2);
            IMClose(2);
        } else if (c.earlier) {
            EXPECT_EQ(ct_test::read_file(result), earlier_text);
        } else {
            EXPECT_FALSE(std::filesystem::exists(result));
        }
        // Looks through the whole folder for names beginning with the result's name between dots,
        // after successful and failed passes alike.
        for (const auto& e : std::filesystem::directory_iterator(env_.home()))
            EXPECT_NE(e.path().filename().string().rfind(".r_FRET.lv.", 0), 0u)
                << "a temporary was left: " << e.path();
    }
}

TEST(FretPixels, StatisticsDoNotStartAtTenThousand) {
    // Every net value above 10000: the minimum is the smallest of them.
    Plane d{0, 0, 0}, a{0, 0, 0}, f{20000, 30000, 25000}, net(3), eff(3);
    fret::Running s;
    fret::fret_pixels(d.data(), a.data(), f.data(), 3, fret::Params{}, net.data(), eff.data(), s);
    // With donor and acceptor at 0 and default parameters the net signal equals F. A minimum that
    // began at a constant such as 10000 would never rise to 20000.
    EXPECT_EQ(s.netMin, 20000.0f);
    EXPECT_EQ(s.netMax, 30000.0f);
    EXPECT_EQ(s.effMin, 0.0f);  // D = 0 everywhere
}

TEST_F(FretCore, OneRegionThroughFiveTimePointsGivesFiveRowsAndOneTrack) {
    const int nx = 16, ny = 16, n = nx * ny, nt = 5;
    std::vector<Plane> planes;
    for (int t = 0; t < nt; ++t)
        for (int w = 0; w < 2; ++w) planes.push_back(Plane(n, float(10 * t + w)));
    make_file(6, file("r.lv"), nx, ny, 1, 2, nt, planes);
    // One list head for each section of the file, indexed by section number: 2 wavelengths x 5
    // time points = 10.
    int sections = 2 * nt;
    std::vector<Polygon*> heads(size_t(sections), nullptr);
    for (int t = 0; t < nt; ++t) {
        int s = 0;
        IMRtSecNum(6, 0, 0, t, &s);
        // The same square with the same number is placed at each time point, on wavelength 0 only.
        // Each one must still yield values from both wavelengths.
        heads[size_t(s)] = region(1, {{2, 2}, {8, 2}, {8, 8}, {2, 8}});
    }
    int s0 = 0;
    IMRtSecNum(6, 0, 0, 2, &s0);
    Polygon* open = region(9, {{10, 10}, {14, 10}, {14, 14}});
    // An unclosed outline encloses nothing to measure. It hangs behind the closed region of time
    // point 2 and must not add a sixth row.
    open->closed = 0;
    heads[size_t(s0)]->next = open;
    std::vector<fret::RowPair> rows = fret::measure_regions(6, heads.data(), sections);
    heads[size_t(s0)]->next = nullptr;
    ASSERT_EQ(rows.size(), 5u);
    for (int t = 0; t < nt; ++t) {
        EXPECT_EQ(rows[size_t(t)].net.t, t);
        // Planes are uniform at 10t + w, so a mean shows which section was read: time point 3
        // gives 30 for the net signal and 31 for the efficiency.
        EXPECT_EQ(rows[size_t(t)].net.mean, float(10 * t));
        EXPECT_EQ(rows[size_t(t)].eff.mean, float(10 * t + 1));
        EXPECT_EQ(rows[size_t(t)].eff.w, 1);
    }
    std::vector<std::string> cells = fret::row_cells(6, rows[3]);
    ASSERT_EQ(cells.size(), 19u);
    EXPECT_EQ(cells[0], "1");
    // The table counts time points from 1, so t = 3 is shown as 4, whereas column_value below
    // returns the zero-based t for plotting.
    EXPECT_EQ(cells[2], "4");
    EXPECT_EQ(cells[3], "0.000");
    EXPECT_EQ(cells[6], "30.0000");
    EXPECT_EQ(cells[11], "31.0000");
    // Tracks need more than one time point and the time column on an axis; the label's case does
    // not matter.
    EXPECT_TRUE(fret::track_mode(nt, "time pt"));
    EXPECT_FALSE(fret::track_mode(1, "Time Pt"));
    EXPECT_FALSE(fret::track_mode(nt, "Area"));
    auto tr = fret::tracks(rows);
    ASSERT_EQ(tr.size(), 1u);
    ASSERT_EQ(tr[0].size(), 5u);
    for (int t = 0; t < nt; ++t) EXPECT_EQ(fret::column_value(6, rows[size_t(tr[0][t])], 2), t);
    // "Time Pt" against "FRET Mean": one red track of five points, X 0 to 4.
    auto sets = fret::plot_sets(6, rows, 2, 6, nt);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].colour, "red");
    EXPECT_EQ(sets[0].set, 0);
    EXPECT_EQ(sets[0].linePattern, 1);
    // Points are stored as x, y pairs in one flat list. Columns are numbered as in the exported
    // label row: 2 is the time point, 6 the FRET mean, 0 the id and 14 the area.
    EXPECT_EQ(sets[0].xy, (std::vector<float>{0, 0, 1, 10, 2, 20, 3, 30, 4, 40}));
    EXPECT_EQ(sets[0].ids, (std::vector<int>(5, 1)));
    EXPECT_EQ(sets[0].xmax, 4.0f);
    EXPECT_EQ(sets[0].ymax, 40.0f);
    // "Id" against "Area": one point per region in data set 1.
    auto plain = fret::plot_sets(6, rows, 0, 14, nt);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].set, 1);
    EXPECT_EQ(plain[0].pointSize, 5);
    EXPECT_EQ(plain[0].xy[0], 1.0f);
    // Corners 2 and 8 with both edges counted give 7 x 7 = 49 pixels.
    EXPECT_EQ(plain[0].xy[1], 49.0f);
}

TEST_F(FretCore, RegionWhoseZNamesNoSectionIsNotMeasured) {
    // A region read from a file may stand at a Z the results image lacks.
    const int nx = 16, ny = 16, n = nx * ny;
    std::vector<Plane> planes;
    for (int t = 0; t < 2; ++t)
        for (int w = 0; w < 2; ++w) planes.push_back(Plane(n, float(10 * t + w)));
    make_file(6, file("z.lv"), nx, ny, 1, 2, 2, planes);
    std::vector<Polygon*> heads(4, nullptr);
    int s = 0;
    IMRtSecNum(6, 0, 0, 1, &s);
    const std::vector<std::pair<float, float>> square = {{2, 2}, {8, 2}, {8, 8}, {2, 8}};
    Polygon* kept = region(1, square);
    Polygon* beyond = region(2, square, 3);
    Polygon* below = region(3, square, -2);
    // NaN makes every ordered comparison false, so a test of the form z < 0 or z >= nz would let
    // it through.
    Polygon* nan = region(4, square, std::nanf(""));
    heads[size_t(s)] = beyond;
    beyond->next = below;
    below->next = nan;
    // The valid region comes last in the chain, so the measurement must step over the three
    // unusable ones and not stop at the first.
    nan->next = kept;
    std::vector<fret::RowPair> rows = fret::measure_regions(6, heads.data(), 4);
    beyond->next = below->next = nan->next = nullptr;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].net.id, 1);
    EXPECT_EQ(rows[0].net.mean, 10.0f);
    EXPECT_EQ(rows[0].eff.mean, 11.0f);
}

TEST(FretTracks, CentroidsLinkBelowRootAreaOverPi) {
    // Builds a row with only the fields that linking needs. Y is the same for all, so the distance
    // between two centroids is their difference in X.
    auto pair = [](int id, int t, float x, float area) {
        fret::RowPair r;
        r.net.id = id;
        r.net.t = t;
        r.net.centroidX = x;
        r.net.centroidY = 5;
        r.net.area = area;
        return r;
    };
    // sqrt(100) / pi = 3.18: 3 apart links, 4 apart does not.
    EXPECT_EQ(fret::tracks({pair(1, 0, 10, 100), pair(2, 1, 13, 100)}).size(), 1u);
    // The ids differ in both of these checks, so linking goes by distance and not by region
    // number.
    EXPECT_EQ(fret::tracks({pair(1, 0, 10, 100), pair(2, 1, 14, 100)}).size(), 2u);
    // The nearest candidate of the next time point is taken; the other starts its own.
    auto t = fret::tracks({pair(1, 0, 10, 100), pair(2, 1, 12, 100), pair(3, 1, 11, 100)});
    ASSERT_EQ(t.size(), 2u);
    // Tracks hold indices into the rows, not ids. Row 2 is 1 away from the start and row 1 is 2
    // away, so row 2 continues the track and row 1 begins another.
    EXPECT_EQ(t[0], (std::vector<int>{0, 2}));
    EXPECT_EQ(t[1], (std::vector<int>{1}));
}

// Results table exports: the label row, SYLK that another reader takes,
// escaped separators and nothing left behind when the folder is closed.
TEST(FretExport, CsvAndSylkHoldTheLabelsAndCells) {
    ct_test::WorkDir dir("fx");
    // The second row carries the awkward contents: a blank id, a comma inside a cell and empty
    // cells up to the full 19 columns.
    table::Cells cells = {
        {"1", "1", "1", "0.000", "-3.5000", "2.0000", "0.2500", "1.20", "10.00", "0.0000", "5.0000",
         "1.0000", "0.50", "7.00", "16.00", "4.50", "4.50", "4.50", "4.50"},
        {" ", "2", "1", "a,b", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""}};
    std::string csv = dir.file("out.csv"), slk = dir.file("out.slk");
    ASSERT_TRUE(fret::export_table(csv, cells, false));
    ASSERT_TRUE(fret::export_table(slk, cells, true));
    std::ifstream in(csv);
    std::string first, second, third;
    std::getline(in, first);
    std::getline(in, second);
    std::getline(in, third);
    EXPECT_EQ(
        first,
        "Id,Z,Time Pt,Time,FRET Min,FRET Max,FRET Mean,FRET SD,FRET Total,%E Min,%E Max,"
        "%E Mean,%E SD,%E Total,Area,Centroid X,Centroid Y,Center Of Mass X,Center Of Mass Y");
    EXPECT_EQ(second.substr(0, 14), "1,1,1,0.000,-3");
    EXPECT_EQ(third.substr(0, 11), " ,2,1,a\\,b,");

    std::string back = dir.file("back.csv");
    // The SYLK file is converted back by a separate script, so the test judges what a reader makes
    // of it and not its exact bytes.
    ASSERT_EQ(
        ct_test::run_program({"/usr/bin/python3", SYLK_TO_CSV, slk, back}, dir.file("ss.log")), 0)
        << std::ifstream(dir.file("ss.log")).rdbuf();
    std::ifstream b(back);
    std::string labels, row1, row2;
    std::getline(b, labels);
    std::getline(b, row1);
    std::getline(b, row2);
    EXPECT_NE(labels.find("Center Of Mass Y"), std::string::npos);
    // Numbers come back as values ("0.000" as 0, "-3.5000" as -3.5).
    EXPECT_EQ(row1, "1,1,1,0,-3.5,2,0.25,1.2,10,0,5,1,0.5,7,16,4.5,4.5,4.5,4.5");
    // The comma returns without a backslash: that escape belongs to the CSV export alone. The
    // quotes here are added by the converter's own CSV output.
    EXPECT_EQ(row2.substr(0, 14), "\" \",2,1,\"a,b\",");
}

TEST(FretExport, MissingFolderIsRefused) {
    ct_test::WorkDir dir("fx");
    EXPECT_FALSE(fret::export_table(dir.file("none/s.slk"), {{"1"}}, true));
    EXPECT_FALSE(fret::export_table(dir.file("none/s.csv"), {{"1"}}, false));
    // A refused export must not create the missing folder either.
    EXPECT_NE(access(dir.file("none").c_str(), F_OK), 0);
}

// Judged as ctuser, so that it holds when the suite runs as root.
TEST(FretExport, UnwritableFolderLeavesNoFile) {
    if (!ct_test::can_run_unprivileged()) GTEST_SKIP() << "needs ctuser";
    const std::string shared = ct_test::make_shared_folder("fx");
    const std::string closed = shared + "/closed";
    ASSERT_EQ(mkdir(closed.c_str(), 0555), 0);
    // The return value names the step that went wrong: 2 if the folder is writable for this user
    // after all, which would make the test meaningless, 3 if the CSV export claimed success, 4 if
    // the SYLK export did.
    const int rc = ct_test::run_unprivileged([&] {
        if (access((closed + "/.").c_str(), W_OK) == 0) return 2;
        if (fret::export_table(closed + "/s.csv", {{"1"}}, false)) return 3;
        if (fret::export_table(closed + "/s.slk", {{"1"}}, true)) return 4;
        return 0;
    });
    const bool left = access((closed + "/s.csv").c_str(), F_OK) == 0 ||
                      access((closed + "/s.slk").c_str(), F_OK) == 0;
    // Write permission is restored first, because files inside the folder could not be deleted
    // without it. Clean-up comes before the expectations, which use only the values already
    // collected.
    chmod(closed.c_str(), 0755);
    std::filesystem::remove_all(shared);
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(left);
}

}  // namespace
