// Kernel library, image geometry, rendering and scaling.
#include "superres/render.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "numerics/kernel.h"

namespace superres {

namespace {

// Rows of the image rendered together (32 rows of 2560 doubles: 640 KB).
constexpr int kBandRows = 32;

// src and dst must not overlap. Each element is one addition, so the AVX2 and default clones give
// the same sums.
__attribute__((target_clones("avx2", "default"))) void addRow(const double* __restrict src,
                                                              double* __restrict dst, int count) {
    for (int c = 0; c < count; ++c) dst[c] += src[c];
}

}  // namespace

// Stores the kernels one after another, each (2R + 1)^2 values summing to 1. They share the R of
// the widest: sigmaMax = 25 and p = 10 give R = 10 and 441 values per kernel.
void createGaussianLibrary(double p, double sigmaMin, double sigmaMax, double sigmaStep,
                           std::vector<double>& library, int& R) {
    // A kernel whose (2R + 1)^2 values no int indexes would need terabytes:
    // it is a failed allocation, before R or the sizes overflow.
    const double radius = std::ceil(sigmaMax * 4.0 / p);
    // At 23169 the side is 46339 and its square, 2147302921, still fits an int; 23170 would give
    // 46341^2 = 2147488281, which does not. The negated test also catches NaN.
    if (!(radius >= 0 && radius <= 23169)) throw std::bad_alloc();
    R = static_cast<int>(radius);
    const int side = 2 * R + 1, size = side * side;
    const int count = static_cast<int>(std::floor((sigmaMax - sigmaMin) / sigmaStep)) + 1;
    library.assign(static_cast<std::size_t>(count) * size, 0.0);
    const int q = R + 1;  // quadrant side: offsets -R .. 0
    // The squared distances do not depend on sigma, so they are computed once and rescaled for
    // each kernel.
    std::vector<double> squares(static_cast<std::size_t>(q) * q), quadrant(squares.size());
    for (int i = 0; i < q; ++i)
        for (int j = 0; j < q; ++j) {
            const double di = (i - R) * p, dj = (j - R) * p;
            squares[i * q + j] = di * di + dj * dj;
        }
    for (int k = 0; k < count; ++k) {
        const double sigma = sigmaMin + k * sigmaStep;
        const double inverse = 1.0 / (sigma * sigma);
        for (std::size_t n = 0; n < squares.size(); ++n) quadrant[n] = -0.5 * squares[n] * inverse;
        vdExp(static_cast<int>(quadrant.size()), quadrant.data(), quadrant.data());
        double* kernel = library.data() + static_cast<std::size_t>(k) * size;
        for (int i = 0; i < side; ++i) {
            // Mirrors the quadrant: for R = 2 the indices 0 .. 4 map to 0, 1, 2, 1, 0.
            const int qi = i <= R ? i : 2 * R - i;
            for (int j = 0; j < side; ++j) {
                const int qj = j <= R ? j : 2 * R - j;
                kernel[i * side + j] = quadrant[qi * q + qj];
            }
        }
        // Dividing by the sum makes up for the tails cut off beyond R, so narrow and wide kernels
        // add the same total.
        double sum = 0;
        for (int n = 0; n < size; ++n) sum += kernel[n];
        const double scale = 1.0 / sum;
        for (int n = 0; n < size; ++n) kernel[n] *= scale;
    }
}

GeometryStatus setImagePlotParameterEntity(int cameraRows, int cameraCols, double yPixelSize,
                                           double xPixelSize, double minPrecisionNm,
                                           double maxPrecisionNm, double kernelSigmaMin,
                                           double kernelSigmaStep, double p, RegionSettings& region,
                                           ImagePlotParameterEntity& plot) {
    plot = ImagePlotParameterEntity();
    // One negative bound is enough to select the whole camera, and that choice is written back to
    // region. For a given region the clamped ends go into plot alone. Both ends are inclusive.
    if (region.xStart >= 0 && region.xEnd >= 0 && region.yStart >= 0 && region.yEnd >= 0) {
        plot.rowStart = region.yStart;
        plot.rowEnd = std::min(region.yEnd, cameraRows - 1);
        plot.colStart = region.xStart;
        plot.colEnd = std::min(region.xEnd, cameraCols - 1);
    } else {
        plot.rowStart = plot.colStart = 0;
        plot.rowEnd = cameraRows - 1;
        plot.colEnd = cameraCols - 1;
        region.yStart = plot.rowStart;
        region.yEnd = plot.rowEnd;
        region.xStart = plot.colStart;
        region.xEnd = plot.colEnd;
    }
    const int h = plot.rowEnd - plot.rowStart + 1, w = plot.colEnd - plot.colStart + 1;
    // Also catches a start beyond the camera: with 64 rows and yStart = 70, h is at most 63 - 70 +
    // 1 = -6.
    if (h < 2 || w < 2) return GeometryStatus::InvalidCropping;
    const double rows = std::floor(yPixelSize * h / p + 0.5);
    const double cols = std::floor(xPixelSize * w / p + 0.5);
    // Tested as doubles, before the narrowing to int32_t; NaN fails the comparison and ends here
    // too.
    if (!(rows <= kMaxImageSide) || !(cols <= kMaxImageSide)) return GeometryStatus::TooLarge;
    plot.imageRows = static_cast<int32_t>(rows);
    plot.imageCols = static_cast<int32_t>(cols);
    // Taken from the rounded size, so that it fits the image: pixel size 107, h = 10 and p = 20
    // give 53.5, hence 54 rows and a scale of 5.4, not 5.35.
    plot.rowScale = static_cast<double>(plot.imageRows) / h;
    plot.colScale = static_cast<double>(plot.imageCols) / w;
    plot.minPrecisionNm = minPrecisionNm;
    plot.maxPrecisionNm = maxPrecisionNm;
    plot.kernelSigmaMin = kernelSigmaMin;
    plot.kernelSigmaStep = kernelSigmaStep;
    return GeometryStatus::Ok;
}

// Rounds down to a library step and clamps to 0 .. count - 1. With kernelSigmaMin = 5 and a step
// of 2, a width of 10.9 gives 2.95, so kernel 2 with sigma 9. The library must have been built
// with the same minimum and step.
int kernelIndex(double precisionNm, const ImagePlotParameterEntity& plot, int count) {
    const double width = std::max(precisionNm, plot.minPrecisionNm);
    const double index = std::trunc((width - plot.kernelSigmaMin) / plot.kernelSigmaStep);
    if (!(index > 0)) return 0;
    if (index > count - 1) return count - 1;
    return static_cast<int>(index);
}

// Adds to image without clearing it, so the caller sets the starting values. The frame range is
// inclusive and clamped to the frames present; the result counts kept events, not band entries.
std::size_t reconSuperResolutionImage(const FrameEvents& frames, int first, int last,
                                      const std::vector<double>& library, int R,
                                      const ImagePlotParameterEntity& plot, double* image) {
    const int side = 2 * R + 1, size = side * side;
    const int count = static_cast<int>(library.size() / size);
    struct Kept {
        int row, col, kernel;
    };
    std::vector<Kept> kept;
    const int from = std::max(first, 0), to = std::min(last, static_cast<int>(frames.size()) - 1);
    for (int f = from; f <= to; ++f)
        for (const TrackInfoEntity& e : frames[f]) {
            // This test and the next are negated so that a NaN precision or position is dropped.
            if (!(e.precisionNm <= plot.maxPrecisionNm)) continue;
            if (!(e.y >= plot.rowStart && e.y <= plot.rowEnd && e.x >= plot.colStart &&
                  e.x <= plot.colEnd))
                continue;
            const double row = std::floor((e.y - plot.rowStart) * plot.rowScale + 0.5);
            const double col = std::floor((e.x - plot.colStart) * plot.colScale + 0.5);
            // Rounding can step past the last row: with h = 10 and 3 image rows, offset 9 gives
            // floor(2.7 + 0.5) = 3.
            if (row < 0 || row >= plot.imageRows || col < 0 || col >= plot.imageCols) continue;
            kept.push_back({static_cast<int>(row), static_cast<int>(col),
                            kernelIndex(e.precisionNm, plot, count)});
        }
    // The image is rendered in bands of rows that stay in cache; each band
    // takes its events in selection order, so every pixel sums its kernel
    // values in the same order as a single pass over the events would.
    const int rows = plot.imageRows, cols = plot.imageCols;
    const int bands = (rows + kBandRows - 1) / kBandRows;
    // A counting sort: counts go one slot up, and the prefix sum turns them into the range
    // start[b] .. start[b + 1] of band b. An event at row 30 with R = 10 covers rows 20 .. 40 and
    // so enters bands 0 and 1.
    std::vector<std::size_t> start(static_cast<std::size_t>(bands) + 1, 0);
    for (const Kept& k : kept)
        for (int b = std::max(0, k.row - R) / kBandRows;
             b <= std::min(rows - 1, k.row + R) / kBandRows; ++b)
            ++start[b + 1];
    for (int b = 0; b < bands; ++b) start[b + 1] += start[b];
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    // Holds pointers into kept, which must not grow from here on.
    std::vector<const Kept*> members(start[bands]);
    for (const Kept& k : kept)
        for (int b = std::max(0, k.row - R) / kBandRows;
             b <= std::min(rows - 1, k.row + R) / kBandRows; ++b)
            members[fill[b]++] = &k;
    for (int b = 0; b < bands; ++b) {
        const int bandFirst = b * kBandRows, bandLast = std::min(rows, bandFirst + kBandRows) - 1;
        for (std::size_t m = start[b]; m < start[b + 1]; ++m) {
            const Kept& k = *members[m];
            const double* kernel = library.data() + static_cast<std::size_t>(k.kernel) * size;
            // Clips the kernel to this band; the rows cut off here are added by the neighbouring
            // bands, so no pixel gets them twice.
            const int r0 = std::max(bandFirst, k.row - R), r1 = std::min(bandLast, k.row + R);
            const int c0 = std::max(0, k.col - R), c1 = std::min(cols - 1, k.col + R);
            for (int r = r0; r <= r1; ++r)
                addRow(kernel + (r - k.row + R) * side + (c0 - k.col + R),
                       image + static_cast<std::size_t>(r) * cols + c0, c1 - c0 + 1);
        }
    }
    return kept.size();
}

// Stretches smallest .. largest to 0 .. 64 * factor, rounded and capped: factor 1 puts the maximum
// at 64, factor 4 would reach 256 and is cut to 255.
void scaleSuperResolutionImage(double* image, std::size_t count, double factor) {
    if (count == 0) return;
    double largest = image[0], smallest = image[0];
    for (std::size_t i = 1; i < count; ++i) {
        largest = std::max(largest, image[i]);
        smallest = std::min(smallest, image[i]);
    }
    // A flat image would make the range below a zero divisor.
    if (!(largest > smallest)) {
        std::fill(image, image + count, 0.0);
        return;
    }
    const double scale = (64.0 * factor) / (largest - smallest);
    for (std::size_t i = 0; i < count; ++i)
        image[i] = std::min(255.0, std::floor((image[i] - smallest) * scale + 0.5));
}

}  // namespace superres
