// Band separation, input windows, the OTF lookup, the band support and the
// small numeric helpers of the k0 search.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "parallel.hpp"
#include "si/bands.hpp"
#include "si/options.hpp"

namespace si {

// Provides the numeric steps around band separation: windowing input planes, unmixing phase images
// into bands, deriving support limits and locating peaks to a fraction of a pixel. separate
// applies a matrix with one row per band and one column per phase, the layout makematrix writes.
// findpeak takes the largest interior pixel and refines it through fitparabola. The windowing and
// separation functions expect rows padded to 2*(nx/2+1) floats, while findpeak expects rows packed
// at nx.
std::vector<SISummaryRecord> gsSummary;
int giSummaryIndex = 0, giLastValidSummaryIndex = -1, giMaxSummaryItems = 0;

// A failed allocation empties the set, so a partly filled one is not left behind; floats_ keeps
// the requested size either way.
BandSet::BandSet(int count, size_t floats) : floats_(floats) {
    for (int i = 0; i < count; ++i) {
        float* b = static_cast<float*>(fftwf_malloc(floats * sizeof(float)));
        if (!b) {
            release();
            return;
        }
        std::memset(b, 0, floats * sizeof(float));
        buffers_.push_back(b);
    }
}

BandSet::~BandSet() {
    release();
}

BandSet::BandSet(BandSet&& other) noexcept
    : buffers_(std::move(other.buffers_)), floats_(other.floats_) {
    // Each buffer has one owner, so the source must hold no pointers when its destructor runs.
    other.buffers_.clear();
}

BandSet& BandSet::operator=(BandSet&& other) noexcept {
    if (this != &other) {
        // The old buffers have to be freed before the vector is overwritten, because it holds
        // their pointers.
        release();
        buffers_ = std::move(other.buffers_);
        floats_ = other.floats_;
        other.buffers_.clear();
    }
    return *this;
}

void BandSet::release() {
    for (float* b : buffers_) fftwf_free(b);
    buffers_.clear();
}

void BandSet::zero() {
    for (float* b : buffers_) std::memset(b, 0, floats_ * sizeof(float));
}

// Converts physical cell sizes into frequency steps and expresses the limits in samples of the
// data grid. k0length is in samples of dkr, and k0mag must not exceed 2/lambdaexc, because asin
// yields NaN above 1.
Support bandSupport(const Grid& g, const otf::SIBandOTF& otf, int wavelength, float k0length) {
    Support s;
    s.dkr = 1.0f / (float(g.ny) * g.celly);
    s.dkz = 1.0f / (float(g.nz) * g.cellz);
    // Multiplying a data-grid index by these ratios gives the OTF index of the same frequency: dkr
    // 0.02 over dkrotf 0.01 turns index 10 into 20.
    s.rratio = s.dkr / otf.dkrotf;
    s.zratio = s.dkz / otf.dkzotf;
    // With wavelength 500 and dkr 0.02 the radius is 2.72 / 0.5 / 0.02 = 272 samples.
    s.rdistcutoff = countWithin((2.72f / (float(wavelength) / 1000.0f)) / s.dkr, g.nx / 2);
    s.lambdaem = float(wavelength) / 1.5128f / 1000.0f;
    s.lambdaexc = 0.88f * s.lambdaem;
    s.alpha = std::asin(0.8989952406134322f);
    s.k0mag = s.dkr * k0length;
    s.beta = std::asin(s.k0mag / (2.0f / s.lambdaexc));
    s.betamin = std::asin(s.k0mag / (2.0f / s.lambdaexc) - 0.1f * std::sin(s.alpha));
    s.zdistcutoff =
        countWithin(std::ceil((1.0f - std::cos(s.alpha)) / s.lambdaem / s.dkz), g.nz / 2);
    return s;
}

// Row 0 averages the phases; rows 2m-1 and 2m hold the cosine and sine weights of order m. For
// three phases row 1 is 2/3, -1/3, -1/3 and row 2 is about 0, 0.577, -0.577, so identical images
// leave only band 0. nphases must lie between 1 and 5 to fit the array.
void makematrix(int nphases, float matrix[5][5]) {
    std::memset(matrix, 0, sizeof(float) * 25);
    const int norders = (nphases + 1) / 2;
    for (int j = 0; j < nphases; ++j) {
        matrix[0][j] = 1.0f / float(nphases);
        for (int m = 1; m < norders; ++m) {
            const double a = 2 * M_PI * m * j / nphases;
            matrix[2 * m - 1][j] = float(2 * std::cos(a) / nphases);
            matrix[2 * m][j] = float(2 * std::sin(a) / nphases);
        }
    }
}

// Replaces the nphases images of section z by as many bands, in the same buffers.
void separate(int nx, int ny, int z, int /*direction*/, int nphases, float* const* buffers,
              const float matrix[5][5]) {
    const size_t stride = size_t(2 * (nx / 2 + 1));
    const size_t base = size_t(z) * stride * ny;
    const int chunks = std::min(ny, 32);
    parallel_chunks(chunks, [&](int chunk) {
        float phase[5], band[5];
        // Integer division hands each row to exactly one chunk: with ny 100 and 32 chunks, chunk 0
        // takes rows 0 to 2 and chunk 1 rows 3 to 5. No two chunks write the same pixel.
        for (int y = chunk * ny / chunks; y < (chunk + 1) * ny / chunks; ++y)
            for (int x = 0; x < nx; ++x) {
                const size_t i = base + size_t(y) * stride + x;
                // All phases of a pixel are copied out before any band is stored, since the bands
                // overwrite them.
                for (int j = 0; j < nphases; ++j) phase[j] = buffers[j][i];
                for (int b = 0; b < nphases; ++b) {
                    float sum = 0;
                    for (int j = 0; j < nphases; ++j) sum += matrix[b][j] * phase[j];
                    band[b] = sum;
                }
                for (int b = 0; b < nphases; ++b) buffers[b][i] = band[b];
            }
    });
}

// Pulls opposite edges towards their mean so the plane wraps around without a step. With edges 100
// and 200 and napodize 10, the outermost pixels become about 146.1 and 153.9. Zero or a negative
// napodize changes nothing.
void apodize(int napodize, int nx, int ny, float* plane) {
    const size_t stride = size_t(2 * (nx / 2 + 1));
    auto at = [&](int x, int y) -> float& { return plane[size_t(y) * stride + x]; };
    // A window wider than the plane reaches no pixel past its edge.
    const int columns = std::min(napodize, ny), rows = std::min(napodize, nx);
    for (int x = 0; x < nx; ++x) {
        // Must be read before the inner loop, whose first step alters both edge pixels.
        const float diff = at(x, ny - 1) - at(x, 0);
        for (int k = 0; k < columns; ++k) {
            const float f = float((1 - std::sin(((k + 0.5) / napodize) * M_PI / 2)) * diff * 0.5);
            at(x, k) += f;
            at(x, ny - 1 - k) -= f;
        }
    }
    for (int y = 0; y < ny; ++y) {
        const float diff = at(nx - 1, y) - at(0, y);
        for (int k = 0; k < rows; ++k) {
            const float f = float((1 - std::sin(((k + 0.5) / napodize) * M_PI / 2)) * diff * 0.5);
            at(k, y) += f;
            at(nx - 1 - k, y) -= f;
        }
    }
}

// The half-pixel offset keeps the window symmetric and above zero: four columns get about 0.38,
// 0.92, 0.92, 0.38.
void cosapodize(int nx, int ny, float* plane) {
    const size_t stride = size_t(2 * (nx / 2 + 1));
    for (int y = 0; y < ny; ++y) {
        const double wy = std::sin((y + 0.5) * M_PI / ny);
        for (int x = 0; x < nx; ++x)
            plane[size_t(y) * stride + x] *= float(std::sin((x + 0.5) * M_PI / nx) * wy);
    }
}

cfloat otfinterpolate(const cfloat* otf, int nzotf, int nrotf, float rindex, float zindex) {
    if (rindex < 0) {
        std::fprintf(stderr,
                     "Error: otfinterpolate failed: rindex is less than 0. rindex=%f zindex=%f\n",
                     rindex, zindex);
        std::exit(255);
    }
    // Only NaN fails both this test and the one above.
    if (!(rindex >= 0)) return {0, 0};
    return otfradial(otf, nzotf, nrotf, rindex, otfaxial(nzotf, zindex));
}

// Takes samples at -1, 0 and 1 and returns the vertex offset from the middle one: 1, 3, 2 gives
// slope 0.5, curvature -3 and offset 0.167. A flat fit or an offset beyond 1.5 returns 0, which
// keeps the middle sample.
float fitparabola(float a1, float a2, float a3) {
    const float slope = (a3 - a1) / 2;
    const float curvature = a3 + a1 - 2 * a2;
    if (curvature == 0) {
        if (giDebug)
            std::printf("no peak: a1=%f, a2=%f, a3=%f, slope=%f, curvature=%f\n", a1, a2, a3, slope,
                        curvature);
        return 0;
    }
    const float peak = -slope / curvature;
    if (std::fabs(peak) > 1.5f) {
        if (giDebug)
            std::printf("bad peak position: a1=%f, a2=%f, a3=%f, slope=%f, curvature=%f, peak=%f\n",
                        a1, a2, a3, slope, curvature, peak);
        return 0;
    }
    if (giDebug)
        std::printf("peak: a1=%f, a2=%f, a3=%f, slope=%f, curvature=%f\n", a1, a2, a3, slope,
                    curvature);
    return peak;
}

// Handles unequal spacing by placing each slope at the midpoint of its interval and solving for
// slope zero. Points (0,0), (1,3), (3,3) have slopes 3 and 0 at 0.5 and 2, hence curvature -2 and
// a vertex at 2.
float fitxyparabola(float x1, float y1, float x2, float y2, float x3, float y3) {
    if (x1 == x2 || x2 == x3 || x3 == x1) {
        std::printf(
            "  *** WARNING: Parabola Fit fails; two points are equal: x1=%f, x2=%f, x3=%f\n", x1,
            x2, x3);
        return 0;
    }
    const float slope1 = (y2 - y1) / (x2 - x1);
    const float slope2 = (y3 - y2) / (x3 - x2);
    const float curvature = (slope2 - slope1) / ((x2 + x3) / 2 - (x1 + x2) / 2);
    if (curvature == 0) {
        std::printf(
            "  *** WARNING: Parabola Fit fails; no curvature: r1=(%f,%f), r2=(%f,%f), "
            "r3=(%f,%f) slope1=%f, slope2=%f, curvature=%f\n",
            x1, y1, x2, y2, x3, y3, slope1, slope2, curvature);
        return 0;
    }
    return (x2 + x3) / 2 - slope2 / curvature;
}

// Skips the border so that the maximum has neighbours on all four sides; the image must be at
// least 3 by 3. Among equal maxima the first in row order wins.
void findpeak(const float* image, int nx, int ny, float position[2]) {
    float big = -1e11f;
    int bx = 1, by = 1;
    for (int y = 1; y < ny - 1; ++y)
        for (int x = 1; x < nx - 1; ++x)
            if (image[size_t(y) * nx + x] > big) {
                big = image[size_t(y) * nx + x];
                bx = x;
                by = y;
            }
    if (giDebug) std::printf("findpeak found big to be %f at %d %d\n", big, bx, by);
    auto v = [&](int x, int y) { return image[size_t(y) * nx + x]; };
    position[0] = float(bx) + fitparabola(v(bx - 1, by), v(bx, by), v(bx + 1, by));
    position[1] = float(by) + fitparabola(v(bx, by - 1), v(bx, by), v(bx, by + 1));
}

}  // namespace si
