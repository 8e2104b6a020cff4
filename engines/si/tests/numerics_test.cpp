// The engine library's small numerics: band separation, the OTF lookup and
// its bounds, the parabola vertices, the peak search and the input windows.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "si/bands.hpp"

namespace {

using si::cfloat;

TEST(SINumerics, SeparationRecoversTheBandsOfPhaseSteppedImages) {
    // Phase j holds b0 + sum_m Re((c_m - i s_m) e^{2 pi i m j / n}).
    for (int nphases : {3, 4, 5}) {
        const int nx = 4, ny = 3, stride = 2 * (nx / 2 + 1);
        const int norders = (nphases + 1) / 2;
        const float b0 = 2.0f, c[3] = {0, 0.7f, -0.3f}, s[3] = {0, 0.25f, 0.4f};
        std::vector<std::vector<float>> buffers(size_t(nphases),
                                                std::vector<float>(size_t(stride) * ny));
        std::vector<float*> pointers;
        for (int j = 0; j < nphases; ++j) {
            double v = b0;
            for (int m = 1; m < norders; ++m) {
                const double a = 2 * M_PI * m * j / nphases;
                v += c[m] * std::cos(a) + s[m] * std::sin(a);
            }
            for (float& x : buffers[size_t(j)]) x = float(v);
            pointers.push_back(buffers[size_t(j)].data());
        }
        float matrix[5][5];
        si::makematrix(nphases, matrix);
        si::separate(nx, ny, 0, 0, nphases, pointers.data(), matrix);
        EXPECT_NEAR(buffers[0][1], b0, 1e-5) << nphases;
        for (int m = 1; m < norders; ++m) {
            EXPECT_NEAR(buffers[size_t(2 * m - 1)][1], c[m], 1e-5) << nphases << " order " << m;
            EXPECT_NEAR(buffers[size_t(2 * m)][1], s[m], 1e-5) << nphases << " order " << m;
        }
        if (nphases == 4) {
            EXPECT_NEAR(buffers[3][1], 0, 1e-6);  // no second order
        }
    }
}

TEST(SINumerics, OTFLookupInterpolatesWrapsAndStaysInItsTable) {
    // nzotf 3 x nrotf 3, value (ir, iz) = (10 ir + iz, -1).
    const int nz = 3, nr = 3;
    std::vector<cfloat> otf(size_t(nz) * nr);
    for (int ir = 0; ir < nr; ++ir)
        for (int iz = 0; iz < nz; ++iz) otf[size_t(ir) * nz + iz] = cfloat(10.0f * ir + iz, -1.0f);
    struct Case {
        float r, z;
        cfloat expected;
    };
    const cfloat zero(0, 0);
    const Case cases[] = {
        {0.0f, 0.0f, {0, -1}},      {1.5f, 0.0f, {15, -1}},
        {0.0f, 0.5f, {0.5f, -1}},   {0.0f, -1.0f, {2, -1}},  // a negative kz wraps
        {0.0f, 2.5f, {1, -1}},                               // the last kz's neighbour is kz 0
        {1.99f, 0.0f, {19.9f, -1}}, {2.0f, 0.0f, zero},      // from nrotf - 1 on
        {50.0f, 0.0f, zero},        {0.0f, -4.0f, zero},     // kz outside the table
        {0.0f, 3.0f, zero},         {std::nanf(""), 0.0f, zero},
    };
    for (const Case& c : cases) {
        const cfloat v = si::otfinterpolate(otf.data(), nz, nr, c.r, c.z);
        EXPECT_NEAR(v.real(), c.expected.real(), 1e-4) << c.r << ", " << c.z;
        EXPECT_NEAR(v.imag(), c.expected.imag(), 1e-5) << c.r << ", " << c.z;
    }
}

TEST(SINumericsDeathTest, NegativeRadialIndexEndsTheRun) {
    std::vector<cfloat> otf(4);
    EXPECT_EXIT(
        si::otfinterpolate(otf.data(), 2, 2, -0.5f, 0.0f), testing::ExitedWithCode(255),
        "Error: otfinterpolate failed: rindex is less than 0. rindex=-0.500000 zindex=0.000000");
}

TEST(SINumerics, ParabolaVertices) {
    EXPECT_NEAR(si::fitparabola(1, 2, 1), 0.0f, 1e-6);
    EXPECT_NEAR(si::fitparabola(0, 1, 0.5f), 0.5f / 3, 1e-6);  // -0.25 / -1.5
    EXPECT_EQ(si::fitparabola(1, 1, 1), 0.0f);                 // no curvature
    EXPECT_EQ(si::fitparabola(0, 1, 1.9f), 0.0f);              // vertex beyond 1.5
    EXPECT_NEAR(si::fitxyparabola(-1, 0, 0, 1, 1, 0), 0.0f, 1e-6);
    EXPECT_NEAR(si::fitxyparabola(0, 0, 1, 3, 2, 4), 2.0f, 1e-5);  // y = 4x - x^2
    EXPECT_EQ(si::fitxyparabola(1, 0, 1, 1, 2, 0), 0.0f);          // two equal x
    EXPECT_EQ(si::fitxyparabola(0, 0, 1, 1, 2, 2), 0.0f);          // a line
}

TEST(SINumerics, PeakSearchSkipsTheBorderAndKeepsTheFirstOfEqualValues) {
    const int nx = 6, ny = 5;
    std::vector<float> image(size_t(nx) * ny, 0.0f);
    image[0] = 100;                 // a border pixel never counts
    image[size_t(2) * nx + 2] = 5;  // first of two equal maxima
    image[size_t(3) * nx + 4] = 5;
    image[size_t(2) * nx + 3] = 2;  // its right neighbour pulls the vertex
    float position[2];
    si::findpeak(image.data(), nx, ny, position);
    EXPECT_NEAR(position[0], 2 + si::fitparabola(0, 5, 2), 1e-6);
    EXPECT_NEAR(position[1], 2.0f, 1e-6);
}

TEST(SINumerics, EdgeWindowMeetsTheOppositeEdges) {
    const int nx = 8, ny = 8, stride = 2 * (nx / 2 + 1);
    std::vector<float> plane(size_t(stride) * ny);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) plane[size_t(y) * stride + x] = float(x + 10 * y);
    std::vector<float> unchanged = plane;
    si::apodize(0, nx, ny, unchanged.data());
    EXPECT_EQ(unchanged, plane);
    si::apodize(3, nx, ny, plane.data());
    // The steps between opposite edges (70 down the columns, 7 along the
    // rows) shrink to sin(pi / 12) of themselves.
    const float keep = float(std::sin(M_PI / 12));
    for (int x = 0; x < nx; ++x)
        EXPECT_NEAR(plane[size_t(ny - 1) * stride + x] - plane[size_t(x)], 70 * keep, 1e-3);
    for (int y = 0; y < ny; ++y)
        EXPECT_NEAR(plane[size_t(y) * stride + nx - 1] - plane[size_t(y) * stride], 7 * keep, 1e-3);
    EXPECT_FLOAT_EQ(si::suppress(0), 1.0f / 1001.0f);
    EXPECT_NEAR(si::suppress(15), 1.0f, 0.002f);
}

// An edge window wider than the plane changes only the plane's own pixels.
TEST(SINumerics, EdgeWindowWiderThanThePlaneStaysInsideIt) {
    const int nx = 8, ny = 6, stride = 2 * (nx / 2 + 1), guard = 3 * stride * ny;
    std::vector<float> memory(size_t(2 * guard + stride * ny), 7.0f);
    float* plane = memory.data() + guard;
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) plane[size_t(y) * stride + x] = float(x * x + 3 * y);
    si::apodize(guard / stride, nx, ny, plane);
    for (int i = 0; i < guard; ++i) {
        ASSERT_EQ(memory[size_t(i)], 7.0f) << "before the plane, at " << i;
        ASSERT_EQ(memory[size_t(guard + stride * ny + i)], 7.0f) << "after the plane, at " << i;
    }
    for (int y = 0; y < ny; ++y)
        for (int x = nx; x < stride; ++x) EXPECT_EQ(plane[size_t(y) * stride + x], 7.0f);
}

// The band filter against the filter written out over the full complex
// spectrum: B'(k) = F(k) B(k) at every frequency of the band's grid, the
// bands of a real c and s given by a direct DFT. The cut-off reaches the
// grid's edge, so the last column and row of the grid are inside it.
TEST(SINumerics, BandFilterMatchesTheFullSpectrumFilterAtEveryFrequency) {
    for (int n : {7, 8}) {
        SCOPED_TRACE(n);
        si::Grid g{n, n, 1, 0.2f, 0.2f};
        const int norders = 2, wavelength = 600;
        otf::SIBandOTF otf;
        otf.nzotf = 1;
        otf.nrotf = 16;
        otf.dkzotf = 1.0f;
        otf.dkrotf = 0.25f;
        for (int m = 0; m < norders; ++m) {
            otf.bands.emplace_back();
            for (int ir = 0; ir < otf.nrotf; ++ir)
                otf.bands.back().push_back(
                    cfloat(1.0f - 0.04f * float(ir * (m + 1)), 0.1f * float(m) - 0.01f * ir));
        }
        const float k0[1][2] = {{1.3f, 0.7f}};
        const cfloat amplitudes[1][3] = {{{1, 0}, {0.6f, 0.2f}, {0, 0}}};
        si::FilterInputs in;
        in.g = g;
        in.ndirs = 1;
        in.norders = norders;
        in.otf = &otf;
        in.k0 = k0;
        in.amplitudes = amplitudes;
        in.wavelength = wavelength;
        in.apodize = 0;
        in.suppress = false;
        in.wiener = 0.1f;
        const si::Support sp = si::bandSupport(g, otf, wavelength, std::hypot(k0[0][0], k0[0][1]));
        ASSERT_EQ(sp.rdistcutoff, n / 2);

        // Real images: the centre band b, and c and s of order 1.
        auto value = [](int which, int x, int y) {
            return float(std::sin(1.7 * x + 2.3 * y + which) + 0.3 * std::cos(0.9 * x * y - which));
        };
        auto dft = [&](int which, int kx, int ky) {
            std::complex<double> sum = 0;
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                    sum += double(value(which, x, y)) *
                           std::polar(1.0, -2 * M_PI * (double(kx) * x + double(ky) * y) / n);
            return cfloat(sum);
        };
        si::BandSet bands(3, g.band_floats());
        ASSERT_TRUE(bands.ok());
        for (int b = 0; b < 3; ++b) {
            cfloat* stored = reinterpret_cast<cfloat*>(bands[b]);
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < g.cx(); ++x) stored[g.band_index(x, y, 0)] = dft(b, x, y);
        }
        si::filterbands(0, bands.data(), in);

        auto lookup = [&](int order, float r) {
            return si::otfinterpolate(otf.bands[size_t(order)].data(), otf.nzotf, otf.nrotf,
                                      r * sp.rratio, 0.0f);
        };
        const float cut = float(sp.rdistcutoff);
        // F of order m (times conj(a_m)) at (kx, ky), as the filter is defined.
        auto filter = [&](int m, int kx, int ky) {
            const float rdist = std::hypot(float(kx), float(ky));
            if (rdist > cut) return cfloat(0, 0);
            const cfloat o = lookup(m, rdist);
            const float kpx = float(kx) + float(m) * k0[0][0],
                        kpy = float(ky) + float(m) * k0[0][1];
            float d = std::norm(o) * (m > 0 ? std::norm(amplitudes[0][m]) : 1.0f);
            for (int other = -(norders - 1); other <= norders - 1; ++other) {
                if (other == m) continue;
                const float r2 =
                    std::hypot(kpx - float(other) * k0[0][0], kpy - float(other) * k0[0][1]);
                if (r2 < cut)
                    d += std::norm(lookup(std::abs(other), r2)) *
                         (other != 0 ? std::norm(amplitudes[0][std::abs(other)]) : 1.0f);
            }
            d += in.wiener * in.wiener;
            cfloat f = std::conj(o) / d;
            if (m > 0) f *= std::conj(amplitudes[0][m]);
            return f;
        };
        // A stored value at (kx, ky): from the stored half, conjugated for kx < 0.
        auto stored_at = [&](int b, int kx, int ky) {
            const cfloat* stored = reinterpret_cast<const cfloat*>(bands[b]);
            const int x = kx < 0 ? -kx : kx, y = ((kx < 0 ? -ky : ky) % n + n) % n;
            const cfloat v = stored[g.band_index(x, y, 0)];
            return kx < 0 ? std::conj(v) : v;
        };
        const int low = -(n - 1) / 2, high = n / 2;
        for (int ky = low; ky <= high; ++ky)
            for (int kx = low; kx <= high; ++kx) {
                SCOPED_TRACE(testing::Message() << "k = (" << kx << ", " << ky << ")");
                if (kx >= 0) {
                    const cfloat want = filter(0, kx, ky) * dft(0, kx, ky);
                    const cfloat got = stored_at(0, kx, ky);
                    EXPECT_NEAR(got.real(), want.real(), 1e-3f * (1 + std::abs(want)));
                    EXPECT_NEAR(got.imag(), want.imag(), 1e-3f * (1 + std::abs(want)));
                }
                const cfloat band = dft(1, kx, ky) + cfloat(0, 1) * dft(2, kx, ky);
                const cfloat want = filter(1, kx, ky) * band;
                const cfloat got = stored_at(1, kx, ky) + cfloat(0, 1) * stored_at(2, kx, ky);
                EXPECT_NEAR(got.real(), want.real(), 1e-3f * (1 + std::abs(want)));
                EXPECT_NEAR(got.imag(), want.imag(), 1e-3f * (1 + std::abs(want)));
            }
    }
}

}  // namespace
