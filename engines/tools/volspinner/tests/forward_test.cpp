// The forward Max Intensity renderer in process: with the blocks (their
// listed voxels first, covered blocks skipped) the frames are the bytes of
// the plain pass over every row.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "render/render.h"
#include "volspinner.hpp"

namespace {

using namespace volspinner;

struct Case {
    const char* name;
    int nx, ny, nz;
    float dz;  // Z spacing against 1 in X and Y
    std::function<int(int x, int y, int z, int w)> value;
};

unsigned mix(int x, int y, int z, int w) {
    unsigned h = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(z) * 83492791u ^
                 unsigned(w + 1) * 2654435761u;
    return (h ^ (h >> 13)) * 0x5bd1e995u;
}

// Frames of the selected slots, rendered with and without the blocks.
void render_both(std::vector<Frame>& with, std::vector<Frame>& without) {
    Settings& s = settings();
    ASSERT_TRUE(renderForward(with));
    BlockMaxima saved[kSlots];
    for (int w = 0; w < kSlots; ++w) std::swap(saved[w], s.blocks[w]);
    ASSERT_TRUE(renderForward(without));
    for (int w = 0; w < kSlots; ++w) std::swap(saved[w], s.blocks[w]);
}

TEST(VolspinnerForward, BlocksKeepTheMaxIntensityBytes) {
    const Case cases[] = {
        // A bright sphere in faint noise: the faint blocks behind it skip.
        {"sphere in noise", 64, 56, 48, 1.0f,
         [](int x, int y, int z, int w) {
             const int dx = x - 30 - 4 * w, dy = y - 27, dz = z - 25;
             const int r2 = dx * dx + dy * dy + dz * dz;
             return (r2 < 18 * 18 ? 140 + int(mix(x, y, z, w) >> 26) : 0) +
                    int(mix(x, y, z, w) >> 27);
         }},
        // Sizes off the block grid, thin Z spacing, sparse points on 0.
        {"sparse points", 37, 29, 19, 2.5f,
         [](int x, int y, int z, int w) {
             const unsigned h = mix(x, y, z, w);
             return h % 23 == 0 ? int(h >> 24) : 0;
         }},
        // Every voxel equal: too many at the maximum to list.
        {"constant", 24, 17, 9, 1.0f, [](int, int, int, int) { return 77; }},
        // Faint noise with a dimmer face at x = 0: the pixels only that face
        // reaches, at the frame's silhouette, keep its voxels.
        {"dim face", 40, 36, 32, 1.0f,
         [](int x, int y, int z, int w) {
             const unsigned h = mix(x, y, z, w);
             return x == 0 ? 2 + int(h & 1) : 1 + int((h >> 8) % 20);
         }},
        // Layers of rising brightness: many splits of the blocks.
        {"layers", 40, 40, 40, 0.5f,
         [](int x, int y, int z, int w) {
             return (z * 6 + w * 10) % 250 + int(mix(x, y, z, w) >> 29) + (x == y ? 3 : 0);
         }},
    };
    const float angles[][3] = {{0, 0, 0},     {30, 0, 0},    {0, 90, 0},   {15, 200, 0},
                               {-40, 35, 70}, {170, -60, 5}, {45, 45, 45}, {0, 180, 0}};
    for (const Case& c : cases) {
        Settings& s = settings();
        s = Settings{};
        s.width = s.nx = c.nx;
        s.height = s.ny = c.ny;
        s.z_count = s.nz = c.nz;
        s.spacing[2] = c.dz;
        s.quality = kGood;
        for (int w = 0; w < kSlots; ++w) {
            s.selected[w] = w < 2;
            if (w >= 2) continue;
            s.volume[w].resize(size_t(c.nx) * c.ny * c.nz);
            size_t i = 0;
            for (int z = 0; z < c.nz; ++z)
                for (int y = 0; y < c.ny; ++y)
                    for (int x = 0; x < c.nx; ++x) s.volume[w][i++] = uint8_t(c.value(x, y, z, w));
            computeRowSpans(w);
            ASSERT_FALSE(s.blocks[w].max.empty()) << c.name;
        }
        computeOutputSize();
        for (const auto& a : angles) {
            icalc_matrix_C(a, s.matrix);
            std::vector<Frame> with, without;
            render_both(with, without);
            ASSERT_EQ(with.size(), 2u);
            ASSERT_EQ(without.size(), 2u);
            for (size_t k = 0; k < with.size(); ++k) {
                EXPECT_EQ(with[k].image, without[k].image)
                    << c.name << " at " << a[0] << ", " << a[1] << ", " << a[2] << " slot " << k;
                EXPECT_EQ(with[k].max, without[k].max) << c.name;
                EXPECT_GT(without[k].max, 0.0f) << c.name;
            }
        }
    }
}

}  // namespace
