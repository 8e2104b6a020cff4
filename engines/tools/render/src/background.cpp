// Background level of one image plane from its histogram.
#include <cmath>
#include <cstdint>

#include "render/render.h"

// Pixels that are no finite number take no part: they have no bin.
extern "C" float fHistogramBackground(const float* pixels, int n) {
    if (n <= 0) return 0.0f;
    float lo = HUGE_VALF, hi = -HUGE_VALF;
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(pixels[i])) continue;
        if (pixels[i] < lo) lo = pixels[i];
        if (pixels[i] > hi) hi = pixels[i];
    }
    // The first test catches a flat plane and a plane with no finite pixel, where lo is still
    // infinity; the second catches a range too wide for a float, such as -3e38 to 3e38.
    if (!(lo < hi) || !std::isfinite(hi - lo)) return 0.0f;
    const float k = 256.0f / (hi - lo), width = 1.0f / k;
    int64_t counts[256] = {};
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(pixels[i])) continue;
        // Rounds to the nearest bin, so bin b is centred on lo + b * width. With lo 0 and hi 256,
        // 3.4 goes to bin 3 and 3.5 to bin 4; hi itself would give 256 and is clamped to 255.
        int bin = int((pixels[i] - lo) * k + 0.5f);
        bin = bin < 0 ? 0 : bin > 255 ? 255 : bin;
        ++counts[bin];
    }
    int peak = 0, previous = 0, last = 0;
    int64_t most = 0;
    for (int b = 0; b < 256; ++b) {
        // The strict comparison keeps the lower bin on a tie; previous remembers the bin that led
        // before the present peak.
        if (counts[b] > most) {
            previous = peak;
            peak = b;
            most = counts[b];
        }
        if (counts[b] > 0) last = b;
    }
    if (last == peak) peak = previous;
    // Upper edge of the peak bin, matching the rounding above: peak 3 with width 1 gives 3.5.
    const float t = float(peak) * width + 0.5f * width;
    const float limit = lo + t;
    double sum = 0.0;
    int64_t count = 0;
    for (int i = 0; i < n; ++i)
        if (std::isfinite(pixels[i]) && pixels[i] <= limit) {
            sum += pixels[i];
            ++count;
        }
    const double mean = count > 0 ? sum / double(count) : 0.0;
    double deviation = 0.0;
    if (count >= 2) {
        double squares = 0.0;
        for (int i = 0; i < n; ++i)
            if (std::isfinite(pixels[i]) && pixels[i] <= limit)
                squares += (pixels[i] - mean) * (pixels[i] - mean);
        deviation = std::sqrt(squares / double(count - 1));
    }
    return float(lo + t + 2.0 * deviation);
}
