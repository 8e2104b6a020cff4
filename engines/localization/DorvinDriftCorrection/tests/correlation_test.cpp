// Transforms against numpy, cross-correlation, shifts and the
// centre-of-mass peak position.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "superres/correlation.hpp"

namespace {

using superres::Complex;

// Compares the superres transforms with numpy, and the correlation, shifts and centre of mass with
// results worked out by hand. Images are row-major, ny rows of nx values, and a displacement is
// stored at its index modulo the size, so -3 of 128 rows sits in row 125. The drift expected from
// a peak is minus its displacement. numpyFft2 exchanges text files with a Python script, while
// impulse builds the single-peak images for the centre-of-mass tests.
std::vector<Complex> numpyFft2(const std::vector<double>& image, int ny, int nx) {
    ct_test::WorkDir dir("fft2");
    const std::string in = dir.file("image.txt"), out = dir.file("spectrum.txt");
    {
        std::ofstream f(in);
        // 17 significant digits bring a double back unchanged, so the text file adds no error to
        // the comparison.
        f.precision(17);
        f << ny << " " << nx << "\n";
        for (double v : image) f << v << "\n";
    }
    const std::string cmd = std::string("/usr/bin/python3 ") + PY_FFT2 + " " + in + " " + out;
    // The empty vector stands for a failed script; the size check in the test turns it into a
    // failure.
    if (std::system(cmd.c_str()) != 0) return {};
    std::vector<Complex> spectrum;
    std::ifstream f(out);
    double re, im;
    while (f >> re >> im) spectrum.emplace_back(re, im);
    return spectrum;
}

TEST(Transforms, FullSpectrumEqualsNumpyFft2) {
    if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0)
        GTEST_SKIP() << "numpy is not installed";
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> value(0.0, 255.0);
    // Unequal sides expose swapped rows and columns, and odd sides expose a wrongly rounded half.
    for (auto [ny, nx] : {std::pair{16, 16}, std::pair{12, 9}, std::pair{7, 15}}) {
        std::vector<double> image(ny * nx);
        for (double& v : image) v = value(rng);
        std::vector<Complex> full(ny * nx);
        ASSERT_EQ(superres::fftForwardTransformRealToComplex(image.data(), ny, nx, 1, full.data()),
                  0);
        const std::vector<Complex> expected = numpyFft2(image, ny, nx);
        ASSERT_EQ(expected.size(), full.size());
        double scale = 0;
        // The tolerance follows the largest magnitude, because the zero-frequency value is the sum
        // of the image: 256 pixels averaging 127.5 give about 32640, hence a bound near 3.3e-5.
        for (const Complex& c : expected) scale = std::max(scale, std::abs(c));
        for (int i = 0; i < ny; ++i)
            for (int j = 0; j < nx; ++j) {
                const Complex f = full[i * nx + j];
                EXPECT_LE(std::abs(f - expected[i * nx + j]), 1e-9 * scale)
                    << ny << "x" << nx << " at " << i << "," << j;
                // Conjugate symmetry of a real image's spectrum.
                const Complex mirror = full[((ny - i) % ny) * nx + (nx - j) % nx];
                // The modulo keeps index 0 on itself: with ny = 7, row 0 mirrors row 0 and row 2
                // mirrors row 5.
                EXPECT_LE(std::abs(f - std::conj(mirror)), 1e-9 * scale);
            }
        // Back again, scaled by 1 / (ny nx).
        ASSERT_EQ(superres::fftBackwardTransformComplexToComplex(full.data(), ny, nx, 1), 0);
        for (int k = 0; k < ny * nx; ++k) {
            EXPECT_NEAR(full[k].real(), image[k], 1e-9);
            EXPECT_NEAR(full[k].imag(), 0.0, 1e-9);
        }
    }
}

// One call gets zero rows and the other zero columns, so both dimensions are tried. A refused
// shape must come back as a non-zero return value.
TEST(Transforms, BadShapesReportAnError) {
    std::vector<double> image(4);
    std::vector<Complex> full(4);
    EXPECT_NE(superres::fftForwardTransformRealToComplex(image.data(), 0, 4, 1, full.data()), 0);
    EXPECT_NE(superres::fftBackwardTransformComplexToComplex(full.data(), 2, 0, 1), 0);
}

// A correlation image whose only non-zero value lies at displacement tau.
std::vector<double> impulse(int ny, int nx, int tauRow, int tauCol) {
    std::vector<double> c(ny * nx, 0.0);
    // C++ keeps the sign of the dividend in %, so the size is added and the modulo taken again: -3
    // % 128 = -3, then 125.
    c[((tauRow % ny + ny) % ny) * nx + (tauCol % nx + nx) % nx] = 5.0;
    return c;
}

TEST(CenterOfMass, SingleValuesGiveTheirDisplacement) {
    struct Case {
        int ny, nx, tauRow, tauCol, prevRow, prevCol;
        double rowDrift, colDrift;
    };
    // On 64 rows a displacement of -40 lands in row 24, where +24 would land too. The previous
    // drift of 38 places the window so that the answer is 40 and not -24.
    const std::vector<Case> cases = {
        {128, 128, 0, 0, 0, 0, 0, 0},   {128, 128, -3, 2, 0, 0, 3, -2},
        {81, 300, -3, 2, 0, 0, 3, -2},  {128, 128, -40, 30, 38, -29, 40, -30},
        {64, 64, -40, 0, 38, 0, 40, 0},  // window past the border wraps
    };
    for (const Case& c : cases) {
        const std::vector<double> corr = impulse(c.ny, c.nx, c.tauRow, c.tauCol);
        const int w = superres::searchWindowSize(c.ny, c.nx);
        // No case expects 99, so an output left unwritten fails the comparison.
        double row = 99, col = 99;
        superres::calculateCenterOfMassDrift(corr.data(), c.ny, c.nx, w, c.prevRow, c.prevCol, row,
                                             col);
        EXPECT_DOUBLE_EQ(row, c.rowDrift) << c.ny << "x" << c.nx << " tau " << c.tauRow;
        EXPECT_DOUBLE_EQ(col, c.colDrift) << c.ny << "x" << c.nx << " tau " << c.tauCol;
    }
}

// Every value counts as it is: a flat floor has its centre in the middle of
// the window, half + 1.5 px from zero displacement, and pulls a peak by
// its share of the sum; negative values pull the other way.
TEST(CenterOfMass, FloorCountsWithoutSubtraction) {
    const int n = 128, w = superres::searchWindowSize(n, n);
    struct Case {
        double floor, peak;
        int prevRow, prevCol;
        double rowDrift, colDrift;
    };
    // A peak of 5 at tau = (-3, 2) beside a floor of f over the w x w window.
    const double share = 5.0 / (5.0 + 0.001 * w * w);
    // A flat window gives the previous drift plus 1.5: 4 + 1.5 = 5.5 and -2 + 1.5 = -0.5. With a
    // peak the result is the weighted mean of the peak's drift and 1.5. The last case is the same
    // mean written out with a negative floor weight.
    const std::vector<Case> cases = {
        {1.0, 0.0, 0, 0, 1.5, 1.5},
        {1.0, 0.0, 4, -2, 5.5, -0.5},
        {0.001, 5.0, 0, 0, 3 * share + 1.5 * (1 - share), -2 * share + 1.5 * (1 - share)},
        {-0.001, 5.0, 0, 0, (3 * 5.0 - 1.5 * 0.001 * w * w) / (5.0 - 0.001 * w * w),
         (-2 * 5.0 - 1.5 * 0.001 * w * w) / (5.0 - 0.001 * w * w)},
    };
    for (const Case& c : cases) {
        std::vector<double> corr = impulse(n, n, -3, 2);
        // The impulse has height 5, so a peak of 0 erases it and a peak of 5 keeps it, before the
        // floor is added to the whole image.
        for (double& v : corr) v = v * (c.peak / 5.0) + c.floor;
        double row = 99, col = 99;
        superres::calculateCenterOfMassDrift(corr.data(), n, n, w, c.prevRow, c.prevCol, row, col);
        EXPECT_NEAR(row, c.rowDrift, 1e-9) << c.floor << " prev " << c.prevRow;
        EXPECT_NEAR(col, c.colDrift, 1e-9) << c.floor << " prev " << c.prevCol;
    }
}

// All five results are the largest even number not above the smaller side.
TEST(CenterOfMass, SearchWindowSizes) {
    EXPECT_EQ(superres::searchWindowSize(80, 80), 80);
    EXPECT_EQ(superres::searchWindowSize(81, 300), 80);
    EXPECT_EQ(superres::searchWindowSize(101, 2560), 100);
    EXPECT_EQ(superres::searchWindowSize(100, 2560), 100);
    EXPECT_EQ(superres::searchWindowSize(99, 2560), 98);
}

TEST(CrossCorrelation, MovedImagePeaksAtMinusTheMove) {
    const int ny = 40, nx = 50;
    std::mt19937_64 rng(8);
    std::uniform_real_distribution<double> value(0.0, 1.0);
    std::vector<double> a(ny * nx), b(ny * nx);
    // About one pixel in twenty is lit at random, so the pattern overlaps itself well at a single
    // displacement.
    for (double& v : a) v = value(rng) < 0.05 ? 200.0 : 0.0;
    const int dr = 4, dc = -3;  // b is a moved by (dr, dc)
    for (int i = 0; i < ny; ++i)
        for (int j = 0; j < nx; ++j)
            b[((i + dr + ny) % ny) * nx + (j + dc + nx) % nx] = a[i * nx + j];
    // The image against itself must peak at the centre, row 21 and column 26. Moved by (4, -3), it
    // must peak at row 21 - 4 = 17 and column 26 + 3 = 29.
    for (const auto& [current, row, col] : {std::tuple{&a, 0, 0}, std::tuple{&b, -dr, -dc}}) {
        std::vector<Complex> ref(ny * nx), cur(ny * nx);
        ASSERT_EQ(superres::fftForwardTransformRealToComplex(a.data(), ny, nx, 1, ref.data()), 0);
        ASSERT_EQ(
            superres::fftForwardTransformRealToComplex(current->data(), ny, nx, 1, cur.data()), 0);
        std::vector<double> corr(ny * nx), shifted(ny * nx);
        ASSERT_EQ(superres::performCrossCorrelation(ref.data(), cur.data(), ny, nx, corr.data()),
                  0);
        // Displacement zero starts at index 0; the shift brings it to (ny / 2 + 1, nx / 2 + 1), so
        // small negative displacements no longer wrap to the far edge.
        superres::circularShift(corr.data(), ny, nx, ny / 2 + 1, nx / 2 + 1, shifted.data());
        const int peak =
            static_cast<int>(std::max_element(shifted.begin(), shifted.end()) - shifted.begin());
        EXPECT_EQ(peak / nx, ny / 2 + 1 + row);
        EXPECT_EQ(peak % nx, nx / 2 + 1 + col);
    }
}

TEST(SpectrumShifts, ForwardAndBackwardTakeCeilAndFloorHalves) {
    // For n = 4 both shifts take 2 places and look alike. For n = 5 forward takes 3 and backward
    // 2, which together make one full turn, so the order of the halves shows.
    for (int n : {4, 5}) {
        std::vector<double> d(n * n);
        for (int k = 0; k < n * n; ++k) d[k] = k;
        std::vector<double> f = d, b = d;
        superres::fftShiftForwardDouble(f.data(), n, n);
        superres::fftShiftBackwardDouble(b.data(), n, n);
        std::vector<Complex> fc(d.begin(), d.end());
        superres::fftShiftForwardComplex(fc.data(), n, n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const int fi = (i + (n + 1) / 2) % n, fj = (j + (n + 1) / 2) % n;
                const int bi = (i + n / 2) % n, bj = (j + n / 2) % n;
                EXPECT_EQ(f[i * n + j], d[fi * n + fj]);
                EXPECT_EQ(b[i * n + j], d[bi * n + bj]);
                EXPECT_EQ(fc[i * n + j].real(), d[fi * n + fj]);
            }
        // Forward then backward restores the array.
        superres::fftShiftBackwardDouble(f.data(), n, n);
        EXPECT_EQ(f, d);
    }
}

}  // namespace
