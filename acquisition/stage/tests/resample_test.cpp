// Resampling an image for its thumbnail: box averages when shrinking,
// nearest pixels when enlarging, against a plain loop over every source
// pixel in order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "stage/thumbnails.h"

namespace {

// Every source pixel added in float to its cell in the source's order,
// then divided by the cell's count; an empty cell takes the cell before.
std::vector<float> reference(const std::vector<uint16_t>& source, int sw, int sh, int dw, int dh) {
    std::vector<float> out(size_t(dw) * dh, 0.0f);
    const float fx = float(dw) / float(sw), fy = float(dh) / float(sh);
    if (fx >= 1 || fy >= 1) {
        for (int i = 0; i < dh; ++i)
            for (int j = 0; j < dw; ++j) {
                const int si = std::min(int(float(i) / fy), sh - 1);
                const int sj = std::min(int(float(j) / fx), sw - 1);
                out[size_t(i) * dw + j] = source[size_t(si) * sw + sj];
            }
        return out;
    }
    std::vector<long> counts(out.size(), 0);
    for (int i = 0; i < sh; ++i)
        for (int j = 0; j < sw; ++j) {
            const int di = std::min(int(float(i) * fy), dh - 1);
            const int dj = std::min(int(float(j) * fx), dw - 1);
            out[size_t(di) * dw + dj] += source[size_t(i) * sw + j];
            counts[size_t(di) * dw + dj]++;
        }
    for (size_t at = 0; at < out.size(); ++at)
        out[at] = counts[at] ? out[at] / float(counts[at]) : (at ? out[at - 1] : 0.0f);
    return out;
}

TEST(Resample, MatchesThePixelLoopBitForBit) {
    struct Case {
        int sw, sh, dw, dh;
        int low, high;  // pixel range
    };
    // Thumbnail sizes of 1024 x 1024 and 1600 x 1400 images at each
    // resolution, uneven ratios, a single row or column, and cells bright
    // enough that their float sums round.
    const Case cases[] = {
        {1024, 1024, 51, 51, 0, 4095},    {1600, 1400, 80, 70, 90, 110},
        {1024, 1024, 204, 204, 0, 65535}, {1600, 1400, 480, 420, 0, 65535},
        {37, 23, 5, 4, 0, 65535},         {1000, 3, 7, 1, 60000, 65535},
        {3, 1000, 1, 7, 60000, 65535},    {1600, 1400, 80, 70, 40000, 65535},
        {640, 480, 13, 11, 65535, 65535}, {10, 10, 20, 20, 0, 65535},
        {1024, 512, 2048, 256, 0, 65535}, {5, 5, 5, 5, 0, 65535},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        std::uniform_int_distribution<int> value(c.low, c.high);
        std::vector<uint16_t> source(size_t(c.sw) * c.sh);
        for (uint16_t& v : source) v = uint16_t(value(random));
        std::vector<float> got(size_t(c.dw) * c.dh, -1.0f);
        vResampleImage(source.data(), got.data(), c.sw, c.sh, c.dw, c.dh);
        const std::vector<float> expected = reference(source, c.sw, c.sh, c.dw, c.dh);
        size_t differ = 0, first = 0;
        for (size_t k = 0; k < got.size(); ++k)
            if (std::memcmp(&got[k], &expected[k], sizeof(float)) != 0 && differ++ == 0) first = k;
        EXPECT_EQ(differ, 0u) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh
                              << ", first at " << first << ": " << got[first] << " vs "
                              << expected[first];
    }
}

TEST(Resample, CellsOfMoreThan65535PixelsAverageAllOfThem) {
    // One cell takes the whole 300 x 300 image: its count does not fit
    // 16 bits.
    std::vector<uint16_t> source(300 * 300, 3);
    source[0] = 1000;
    float got = -1;
    vResampleImage(source.data(), &got, 300, 300, 1, 1);
    double sum = 0;
    for (uint16_t v : source) sum += v;
    EXPECT_FLOAT_EQ(got, float(sum / source.size()));
}

}  // namespace
