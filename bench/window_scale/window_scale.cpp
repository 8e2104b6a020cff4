// Frame-drawing speed of a 2048 x 2048 section, in one run:
//   scale     IWScaleImage with the kept table (u16, s16, float) against a
//             bare table look-up loop over the same pixels   target >= 90 %
//   rescale   IWScaleImage with a new scaling every frame (table made anew)
//   convert   IWTransformPartialDataType u16 -> float, whole section, and a
//             1024 x 1024 patch u16 -> u8, against memcpy of the bytes read
//             (whole section) or of the patch's rows
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "ct_bench/timing.hpp"
#include "imwin/imwin.h"

namespace {

// The bare loops: what a caller that knew the table would write itself.
template <typename T>
void look_up(const T* __restrict in, unsigned char* __restrict out,
             const unsigned char* __restrict table, int64_t n, int shift) {
    for (int64_t i = 0; i < n; ++i) out[i] = table[in[i] + shift];
}

void look_up_float(const float* __restrict in, unsigned char* __restrict out,
                   const unsigned char* __restrict table, int64_t n, float min, float max) {
    const float g = 255.0f / (max - min);
    for (int64_t i = 0; i < n; ++i) {
        float v = in[i];
        int index = std::clamp(int((v - min) * g + 0.5f), 0, 255);
        out[i] = v < min ? 0 : v > max ? 255 : table[index];
    }
}

constexpr int kNx = 2048, kNy = 2048;
constexpr int64_t kPixels = int64_t(kNx) * kNy;

// Best of 15 timings of fn after one untimed run, in seconds.
double best_of(const std::function<void()>& fn) {
    return ct_bench::best_of(15, fn, true);
}

volatile unsigned g_sink;

// One row; with a `target`, its verdict against `against` too.
void row(const char* name, double ours, double reference, double target = 0,
         const char* against = nullptr) {
    std::printf("%-34s %9.2f ms %9.1f Mpix/s   reference %8.2f ms   %6.1f %%\n", name, ours * 1e3,
                kPixels / ours / 1e6, reference * 1e3, 100.0 * reference / ours);
    if (against) ct_bench::verdict(name, reference / ours, ">=", target, against);
}

}  // namespace

int main() {
    std::vector<uint16_t> u16(kPixels);
    std::vector<int16_t> s16(kPixels);
    std::vector<float> f32(kPixels);
    for (int64_t i = 0; i < kPixels; ++i) {
        u16[size_t(i)] = uint16_t((i * 37) % 4096);
        s16[size_t(i)] = int16_t(u16[size_t(i)] - 2048);
        f32[size_t(i)] = float(u16[size_t(i)]) * 0.25f;
    }
    std::vector<unsigned char> out(kPixels), table(IW_LUT_MAX_ENTRIES);
    const int size[2] = {kNx, kNy};
    const float scaling[4] = {100, 3000, 1, 0};
    const float float_scaling[4] = {10, 900, 1, 0};

    std::printf("%-34s %12s %16s\n", "case (2048 x 2048)", "time", "rate");
    IWCalculateLUT(table.data(), scaling, 6);
    double bare_u16 = best_of([&] {
        look_up(u16.data(), out.data(), table.data(), kPixels, 0);
        g_sink = out[123];
    });
    row("scale u16, kept table",
        best_of([&] { IWScaleImage(u16.data(), size, 6, scaling, out.data()); }), bare_u16, 0.9,
        "the bare look-up loop");
    IWCalculateLUT(table.data(), scaling, 1);
    double bare_s16 = best_of([&] {
        look_up(s16.data(), out.data(), table.data(), kPixels, 32768);
        g_sink = out[123];
    });
    row("scale s16, kept table",
        best_of([&] { IWScaleImage(s16.data(), size, 1, scaling, out.data()); }), bare_s16, 0.9,
        "the bare look-up loop");
    IWCalculateLUT(table.data(), float_scaling, 2);
    double bare_f32 = best_of([&] {
        look_up_float(f32.data(), out.data(), table.data(), kPixels, 10, 900);
        g_sink = out[123];
    });
    row("scale float, kept table",
        best_of([&] { IWScaleImage(f32.data(), size, 2, float_scaling, out.data()); }), bare_f32,
        0.9, "the bare look-up loop");
    float moving[4] = {100, 3000, 1, 0};
    row("rescale u16, new table each frame", best_of([&] {
            moving[1] += 1;
            IWScaleImage(u16.data(), size, 6, moving, out.data());
        }),
        bare_u16);

    std::vector<float> as_float(kPixels), copy(kPixels);
    double copy_float = best_of([&] {
        std::memcpy(copy.data(), as_float.data(), size_t(kPixels) * sizeof(float));
        g_sink = unsigned(copy[7]);
    });
    row("convert u16 -> float, whole", best_of([&] {
            IWTransformPartialDataType(u16.data(), kNx, kNy, 6, 0, kNx, 0, kNy, 2, as_float.data(),
                                       0);
        }),
        copy_float);
    std::vector<unsigned char> patch(1024 * 1024);
    std::vector<uint16_t> patch_rows(1024 * 1024);
    double copy_patch = best_of([&] {
        for (int r = 0; r < 1024; ++r)
            std::memcpy(patch_rows.data() + r * 1024, u16.data() + (512 + r) * kNx + 512,
                        1024 * sizeof(uint16_t));
        g_sink = patch_rows[7];
    });
    double ours_patch = best_of([&] {
        IWTransformPartialDataType(u16.data(), kNx, kNy, 6, 512, 1024, 512, 1024, 0, patch.data(),
                                   0);
    });
    std::printf("%-34s %9.2f ms %9.1f Mpix/s   reference %8.2f ms   %6.1f %%\n",
                "convert u16 -> u8, 1024 x 1024 patch", ours_patch * 1e3,
                1024 * 1024 / ours_patch / 1e6, copy_patch * 1e3, 100.0 * copy_patch / ours_patch);
    return 0;
}
