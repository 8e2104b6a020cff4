// Steps of the two-beam OTF: centre, background, roll-off, separation,
// bead transfer, rings, origin and normalisation.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "otf.hpp"

namespace {

using otf::Image;

TEST(OtfSteps, ParabolaAndBrightestPixel) {
    EXPECT_DOUBLE_EQ(otf::fitParabola(1, 2, 1), 0.0);
    EXPECT_DOUBLE_EQ(otf::fitParabola(2, 3, 1), -1.0 / 6);
    EXPECT_EQ(otf::fitParabola(1, 1, 1), 0.0);  // no curvature
    const int n = 8;
    Image p(n * n, 1.0), q(n * n, 1.0), r(n * n, 1.0);
    p[3 * n + 5] = -12;  // wide field -10/3: the largest magnitude
    p[6 * n + 2] = 8;    // +10/3, equal magnitude later in reading order
    int bx = 0, by = 0;
    const Image wf = otf::locateBrightest(p, q, r, n, bx, by);
    EXPECT_EQ(bx, 5);
    EXPECT_EQ(by, 3);
    EXPECT_DOUBLE_EQ(wf[0], 1.0);
}

TEST(OtfSteps, BackgroundFromTheColumnsLeftOfTheBead) {
    const int n = 40;
    Image wf(n * n, 0.0), a(n * n, 10.0), b(n * n, 10.0), c(n * n, 10.0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) wf[y * n + x] = x < 6 ? 3.0 : 100.0;
    Image* phases[3] = {&a, &b, &c};
    // A bead at x = 25: columns 0 to 5.
    EXPECT_DOUBLE_EQ(otf::removeBackground(wf, n, 25, phases), 3.0);
    EXPECT_DOUBLE_EQ(a[0], 7.0);
    EXPECT_DOUBLE_EQ(c[n * n - 1], 7.0);
}

TEST(OtfSteps, EdgeRollOffMeetsInTheMiddleOfTheJump) {
    const int n = 40;
    Image p(n * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) p[y * n + x] = x == n - 1 ? 20.0 : 0.0;
    otf::apodizePixelStream(p, n);
    const double w0 = otf::calculateApodizationValue(0);
    EXPECT_NEAR(w0, 1 - std::sin(0.5 * std::numbers::pi / 20), 1e-15);
    EXPECT_DOUBLE_EQ(p[5 * n + 0], w0 * 10);
    EXPECT_DOUBLE_EQ(p[5 * n + n - 1], 20 - w0 * 10);
    EXPECT_DOUBLE_EQ(p[5 * n + 10], 0.0);  // past the ten roll-off pixels
}

TEST(OtfSteps, SeparationOfThreePhases) {
    // P_j = 1 + cos(a + phi_j): order 0 is 1, order 1 is cos a and -sin a.
    const double a = 0.7, pi = std::numbers::pi;
    Image p[3];
    for (int j = 0; j < 3; ++j) p[j].assign(4, 1 + std::cos(a + 2 * pi * j / 3));
    Image* phases[3] = {&p[0], &p[1], &p[2]};
    otf::seperateBand(phases, 2);
    EXPECT_NEAR(p[0][0], 1.0, 1e-15);
    EXPECT_NEAR(p[1][0], std::cos(a), 1e-15);
    EXPECT_NEAR(p[2][0], -std::sin(a), 1e-15);
}

TEST(OtfSteps, BeadTransferAtZeroAndBeyond) {
    const double R = 0.06, pi = std::numbers::pi;
    EXPECT_DOUBLE_EQ(otf::beadTransfer(R, 0), 2 * pi * 0.0036);
    EXPECT_NEAR(otf::beadTransfer(R, 1e-9), 2 * pi * 0.0036, 1e-12);
    const double x = 2 * pi * R * 4.0;
    EXPECT_NEAR(otf::beadTransfer(R, 4.0), 4 * pi * R * R * std::cyl_bessel_j(1.0, x) / x, 1e-15);

    // Compensation divides the zero frequency of order 0 by 2 pi R^2.
    const int n = 8;
    std::vector<otf::Complex> f0(n * n, 1.0), f1(n * n, 1.0), f2(n * n, 1.0);
    std::vector<otf::Complex>* spectra[3] = {&f0, &f1, &f2};
    otf::beadsizeCompensation(spectra, n, 0.05, 0.12, 0.2, 0.3);
    EXPECT_NEAR(f0[(n / 2) * n + n / 2].real(), 1 / (2 * pi * 0.0036), 1e-9);
}

TEST(OtfSteps, RingsStopAtHalfTheImage) {
    const int n = 8, nr = 4;
    std::vector<otf::Complex> s(n * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            s[i * n + j] = std::hypot(i - nr, j - nr) >= nr + 1 ? 1000.0 : 1.0;
    const auto rings = otf::radialAverage(s, n);
    ASSERT_EQ(rings.size(), 5u);
    for (const auto& v : rings) EXPECT_EQ(v.real(), 1.0);  // corners unused
    s.assign(n * n, 0.0);
    s[nr * n + nr] = 7.0;
    EXPECT_EQ(otf::radialAverage(s, n)[0].real(), 7.0);  // ring 0 is the centre alone
}

TEST(OtfSteps, OriginFromTheLineThroughPointsFourToNineteen) {
    std::vector<double> c(30);
    for (int k = 0; k < 30; ++k) c[k] = 50.0 - k;
    c[0] = 999;  // replaced
    otf::fixOrigin(c);
    for (int k = 0; k < 30; ++k) EXPECT_NEAR(c[k], (50.0 - k) / 50.0, 1e-12) << k;
}

TEST(OtfSteps, NormalisationCutsAtTheFirstSmallValue) {
    std::vector<double> c(40);
    for (int r = 0; r < 40; ++r) c[r] = 2.0 - r * (1.99 / 30);  // 0.01 of 2 at r = 30
    c[35] = 1.0;                                                // rises again
    otf::normalize(c);
    EXPECT_DOUBLE_EQ(c[0], 1.0);
    EXPECT_GT(c[29], 0.01);
    for (int r = 30; r < 40; ++r) EXPECT_EQ(c[r], 0.0) << r;
}

}  // namespace

namespace {

TEST(OtfSteps, InitialPhaseJoinsBothPartsWithTheirSigns) {
    struct Case {
        double cosPart, sinPart;
        int lastRing;  // rings past it are 0 (band limit)
    };
    // Ring nr/2 - 1 = 15 of nr = 32; the second case has it cleared.
    for (Case c : {Case{0.6, -0.8, 32}, Case{-0.6, 0.8, 10}, Case{1.0, 0.0, 10}}) {
        std::vector<otf::Complex> a1(33), a2(33);
        for (int r = 0; r <= c.lastRing; ++r) {
            const double g = 1.0 - r / 40.0;
            a1[r] = c.cosPart * g;
            a2[r] = c.sinPart * g;
        }
        otf::otfCorrectInitialPhase(a1, a2, 32);
        for (int r = 0; r <= c.lastRing; ++r) {
            EXPECT_NEAR(a1[r].real(), 1.0 - r / 40.0, 1e-12) << c.cosPart << " ring " << r;
            EXPECT_EQ(a2[r], otf::Complex());
        }
    }
}

}  // namespace
