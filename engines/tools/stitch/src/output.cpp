// One placed plane into one written section: specks, range and sign,
// display thresholds, scaling, noise filters, crop, statistics, the
// section's extended-header values and the write.

#include <emmintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imwin/imwin.h"
#include "internal.hpp"

namespace stitch {

namespace {

// Turns one finished float plane into a written section, with writeSection driving the steps and
// the other functions serving it. The plane is changed in place, and a Stats value is carried
// along and updated so that later steps know the current range. Histograms live in the options
// record, one slot per output wave, and feed both the display thresholds and the noise filters.
// Order matters: specks go before the statistics, range and sign are fixed before scaling, filters
// follow scaling, and the crop box is cut last. Header values describe the cropped box, not the
// whole plane.
struct Stats {
    double min = 0, max = 0, mean = 0;
};

// Weights take precedence over counts, and with neither array each pixel is taken as filled. The
// small limit keeps out pixels whose weight is little more than rounding.
bool counts_pixel(const SectionContext& s, size_t i) {
    if (s.weights) return s.weights[i] > 0.0001f;
    if (s.counts) return s.counts[i] > 0;
    return true;
}

// Minimum, maximum and sum of n values; NaN values are passed over for the
// minimum and maximum as std::min and std::max pass them.
void min_max_sum(const float* v, size_t n, double& mn, double& mx, double& sum) {
    // mn, mx and sum are extended, not reset, so the caller seeds them and can run several rows
    // into the same totals. With 10 values the vector loop takes the first 8 and the scalar loop
    // the last 2; below 8 values the scalar loop does it all.
    size_t i = 0;
    double total = 0;
    if (n >= 8) {
        __m128 lo = _mm_set1_ps(float(mn)), hi = _mm_set1_ps(float(mx));
        __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
        for (; i + 4 <= n; i += 4) {
            __m128 x = _mm_loadu_ps(v + i);
            // The operand order matters: when either operand is NaN these instructions return the
            // second one, so lo and hi survive. Swapped, one NaN would replace the running limit.
            lo = _mm_min_ps(x, lo);
            hi = _mm_max_ps(x, hi);
            // Sums are kept in double, the lower two lanes in s0 and the upper two in s1, because
            // a float total would lose small values over a large plane.
            s0 = _mm_add_pd(s0, _mm_cvtps_pd(x));
            s1 = _mm_add_pd(s1, _mm_cvtps_pd(_mm_movehl_ps(x, x)));
        }
        float l[4], h[4];
        double a[2], b[2];
        _mm_storeu_ps(l, lo);
        _mm_storeu_ps(h, hi);
        _mm_storeu_pd(a, s0);
        _mm_storeu_pd(b, s1);
        for (int k = 0; k < 4; ++k) {
            mn = std::min(mn, double(l[k]));
            mx = std::max(mx, double(h[k]));
        }
        total = a[0] + a[1] + b[0] + b[1];
    }
    for (; i < n; ++i) {
        mn = std::min(mn, double(v[i]));
        mx = std::max(mx, double(v[i]));
        total += v[i];
    }
    sum += total;
}

// Intersects the range of the stream's data type with the user's limits. The pair goes to
// std::clamp, which needs lo <= hi, so minValue and maxValue have to leave a range that is not
// empty.
void mode_range(STC_StitchOptions* o, int stream, double& lo, double& hi) {
    lo = -kFloatMax;
    hi = kFloatMax;
    IMRtDataTypeMinMax(stream, &lo, &hi);
    lo = std::max(lo, o->minValue);
    hi = std::min(hi, o->maxValue);
}

}  // namespace

// The histogram of slot k over [low, high).
int calcHistogram(STC_StitchOptions* o, const float* values, size_t count, int k, float low,
                  float high) {
    if (k < 0 || k >= STC_MAX_WAVES) {
        std::fprintf(stderr, "iCalcHistogram: invalid wave number (%d).\n", k);
        return 1;
    }
    if (o->histBins < 2) {
        std::fprintf(stderr, "iCalcHistogram: invalid number of bins (%d).\n", o->histBins);
        return 1;
    }
    // An existing buffer is kept and the new counts are added to it. It is released by
    // STC_vFreeStitchBuffers, after which counting starts from zero.
    if (!o->histograms[k]) {
        o->histograms[k] =
            static_cast<unsigned*>(std::calloc(size_t(o->histBins), sizeof(unsigned)));
        if (!o->histograms[k]) {
            std::fputs("iCalcHistogram: histogram memory allocation error.\n", stderr);
            return 1;
        }
    }
    double width = (double(high) - low) / o->histBins;
    // Fails for an empty, reversed or NaN range. A plane of one constant value ends up here, and
    // writeSection then uses its plain minimum and maximum.
    if (!(width > 0)) {
        std::fputs("iCalcHistogram: invalid min/max intensities.\n", stderr);
        return 1;
    }
    o->histLow[k] = low;
    o->histHigh[k] = high;
    unsigned* h = o->histograms[k];
    for (size_t i = 0; i < count; ++i) {
        double b = (values[i] - low) / width;
        if (std::isnan(b)) continue;  // a pixel that is no number has no bin
        // Values outside the range are counted in the end bins, and they are limited before the
        // conversion because a double too large for long has no defined result. For 0 to 100 in 10
        // bins, 37 goes to bin 3, 100 to bin 9 and -5 to bin 0.
        long index = b < 0 ? 0 : (b >= o->histBins ? o->histBins - 1 : long(b));
        h[index]++;
    }
    return 0;
}

int histogramPeak(STC_StitchOptions* o, const float* values, size_t count, int k, double& peak,
                  float low, float high) {
    if (o->histBins < 1) return 1;
    if (k < 0 || k >= STC_MAX_WAVES) return 1;
    if (!o->histograms[k] && calcHistogram(o, values, count, k, low, high) != 0) return 1;
    double width = (double(high) - low) / o->histBins;
    // Narrow bins are pooled so that a chance spike in a single bin does not pass for the peak. A
    // width of 12 pools 2 bins, and a width of 3 or less pools 8.
    int g = width > 20 ? 1 : width > 10 ? 2 : width > 5 ? 4 : width > 3 ? 5 : 8;
    const unsigned* h = o->histograms[k];
    // The extra group takes the bins left over when g does not divide histBins; otherwise it is
    // empty. The inner loop's second test keeps it inside the buffer.
    int groups = o->histBins / g + 1;
    long best = -1;
    int best_group = 0;
    for (int gi = 0; gi < groups; ++gi) {
        long sum = 0;
        for (int b = gi * g; b < (gi + 1) * g && b < o->histBins; ++b) sum += h[b];
        // The strict test keeps the lowest of equally full groups, and starting from -1 lets group
        // 0 win even when it is empty.
        if (sum > best) {
            best = sum;
            best_group = gi;
        }
    }
    // The result is the lower edge of the winning group, not its centre: with width 12, g 2 and
    // group 5 it is 120 above low.
    peak = width * (best_group * g) + low;
    return 0;
}

int calcDispScaleValue(STC_StitchOptions* o, const float* values, size_t count, int k,
                       float& out_low, float& out_high, float low, float high) {
    if (k > 11) {
        std::fprintf(stderr, "iCalcDispScaleValue: invalid wave number (%d).\n", k);
        return 1;
    }
    if (o->histBins < 2) {
        std::fprintf(stderr, "iCalcDispScaleValue: invalid number of bins (%d).\n", o->histBins);
        return 1;
    }
    if (!o->histograms[k] && calcHistogram(o, values, count, k, low, high) != 0) return 1;
    const unsigned* h = o->histograms[k];
    double lo_lim = o->histLow[k], hi_lim = o->histHigh[k];
    // The histogram's own limits stand if a scan below never reaches its share. That can happen
    // because NaN pixels are part of count but are in no bin.
    out_low = float(lo_lim);
    out_high = float(hi_lim);
    double width = (hi_lim - lo_lim) / o->histBins;
    // Single precision, as the fractions are stored: 0.005f x 1000 is 5, not
    // the 4.99999989 a double product gives.
    unsigned long need_low = (unsigned long)(o->displayThreshLow * float(count));
    unsigned long need_high = (unsigned long)(o->displayThreshHigh * float(count));
    unsigned long run = 0;
    // Walks up until the darkest displayThreshLow share of the pixels is covered. At 0.05 of 1000
    // pixels, the first bin where the running total reaches 50 gives the low limit.
    for (int b = 0; b < o->histBins; ++b) {
        run += h[b];
        if (run >= need_low) {
            out_low = float(b * width + lo_lim);
            break;
        }
    }
    run = 0;
    // The same from the top for the bright share. The limit is again the lower edge of the bin, so
    // it lies just below the pixels that were counted.
    for (int b = o->histBins - 1; b >= 0; --b) {
        run += h[b];
        if (run >= need_high) {
            out_high = float(b * width + lo_lim);
            break;
        }
    }
    return 0;
}

// Maps in_low to out_low and stretches by a limited gain. For 100 to 1100 into 0 to 32767 the
// ratio is 32.767; with autoScaleMax at 10 the gain is 10, and 600 becomes 5000. The gain and
// offset stay in the record, where writeSection picks them up for the display limits and the
// header. st is rebuilt from the scaled pixels.
void autoScale(STC_StitchOptions* o, float* values, size_t count, Stats& st, double in_low,
               double in_high, double out_low, double out_high) {
    double ratio = in_high <= in_low ? 1.0 : (out_high - out_low) / (in_high - in_low);
    double gain = std::min(double(o->autoScaleMax), ratio);
    o->autoScaleGain = float(gain);
    o->autoScaleOffset = float(in_low);
    verbose(o, "Auto scaling from %f/%f to %f/%f (%fX)...\n", in_low, in_high, out_low, out_high,
            gain);
    st.min = kFloatMax;
    st.max = -kFloatMax;
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        double v = std::clamp((values[i] - in_low) * gain + out_low, out_low, out_high);
        values[i] = float(v);
        st.min = std::min(st.min, v);
        st.max = std::max(st.max, v);
        sum += v;
    }
    st.mean = count ? sum / double(count) : 0;
}

// Subtracts the channel's offset and raises the gain to make up for the range it costs. With
// output 0 to 1000, offset 200, factor 1 and no bias, the gain is 1000 / 800 = 1.25: 200 becomes 0
// and 1000 stays 1000. If the offset uses up the whole range, the plain factor is used, which
// avoids a zero or negative divisor. k must be a valid wave slot.
void fixedScale(STC_StitchOptions* o, float* values, size_t count, int k, Stats& st, double out_low,
                double out_high) {
    double off = o->fixedOffsets[k], b = o->offset;
    double range = out_high - out_low - off;
    double gain =
        range > 0 ? o->fixedScaleFactor * (out_high - out_low) / range : o->fixedScaleFactor;
    verbose(o, "Intensity scaling by %.4fX (%.4f/%.1f)...\n", gain, o->fixedScaleFactor, off);
    st.min = kFloatMax;
    st.max = -kFloatMax;
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        double v = std::clamp((values[i] - (b + off)) * gain + b, out_low, out_high);
        values[i] = float(v);
        st.min = std::min(st.min, v);
        st.max = std::max(st.max, v);
        sum += v;
    }
    st.mean = count ? sum / double(count) : 0;
}

namespace {

void remove_bright_specks(STC_StitchOptions* o, SectionContext& s) {
    STC_iReportStatus(o, "Removing bright specks...", s.total > 0 ? *s.progress / s.total : 0);
    std::printf("iRemoveBrightSpecks IS AN UNTESTED FUNCTION.\n");
    verbose(o, "Removing bright specks...");
    const double slope = o->speckSlope;
    // The greatest speck length in pixels, rounded to nearest: a width of 30 with pixels of 6.5
    // gives 5.
    const int w = int(o->speckWidth / o->outPixelSize[0] + 0.5);
    const int nx = s.width, ny = s.height;
    // One routine serves rows and columns, since at() returns a reference to the pixel at a
    // position along a line. It repairs in place, so a mended pixel is the baseline for the next
    // one, and the column pass sees the result of the row pass.
    auto run = [&](auto at, int length, int lines) {
        for (int line = 0; line < lines; ++line)
            for (int x = 2; x <= length - w - 2; ++x) {
                double b = at(line, x - 1);
                // The allowed jump grows with the brightness of the pixel before. At 1 or below
                // the plain slope is used, which also keeps negative values away from pow and
                // sqrt.
                double threshold =
                    b > 1 ? (slope + std::pow(b, 1.125) + std::sqrt(b)) * o->outPixelSize[0] * 0.1
                          : slope;
                if (at(line, x) - b <= threshold) continue;
                int k = -1;
                for (int j = 0; j <= w && x + j + 1 < length; ++j)
                    if (at(line, x + j + 1) - b <= threshold) {
                        k = j;
                        break;
                    }
                // The signal did not come back down within w pixels, so it is taken as real
                // structure and left alone.
                if (k < 0 || k + 1 > w) continue;
                double end = at(line, x + k + 1);
                // Draws a straight line across the speck between the good pixels on either side.
                // With b 100, end 130 and k 1, the two pixels become 110 and 120.
                for (int j = 1; j <= k + 1; ++j)
                    at(line, x + j - 1) = float(b + j * (end - b) / (k + 2));
            }
    };
    float* p = s.plane;
    run([&](int row, int x) -> float& { return p[size_t(row) * nx + x]; }, nx, ny);
    run([&](int column, int y) -> float& { return p[size_t(y) * nx + column]; }, ny, nx);
    *s.progress += 5;
}

// Peak and spread of the background below it, for the noise filters.
bool noise_statistics(STC_StitchOptions* o, SectionContext& s, int k, const Stats& st, double& peak,
                      double& sigma, const char* what) {
    const size_t n = size_t(s.width) * s.height;
    if (histogramPeak(o, s.plane, n, k, peak, float(st.min), float(st.max)) != 0) return false;
    // A mean below the peak means the peak cannot be the background level under a brighter signal.
    // The filter is skipped, and the section is still written.
    if (st.mean < peak) {
        std::printf("Invalid histogram analysis before %s noise filter (%.1f/%.1f)\n", what, peak,
                    st.mean);
        return false;
    }
    double sum = 0;
    size_t m = 0;
    for (size_t i = 0; i < n; ++i)
        if (s.plane[i] < peak) {
            sum += (s.plane[i] - peak) * (s.plane[i] - peak);
            ++m;
        }
    // The spread is measured from the peak with just the pixels below it, so bright signal does
    // not widen it. Fewer than two such pixels would make the divisor zero or less, so the bare
    // sum is returned.
    sigma = m < 2 ? sum : std::sqrt(sum / double(m - 1));
    return true;
}

}  // namespace

// Returns 0, or STC_CANCELED, STC_NO_MEMORY or STC_OUTPUT_ERROR. The plane s.plane is overwritten
// on the way. s.outWave indexes the histograms and fixed offsets, so it must be a valid slot. The
// output stream is not changed before the cancel test.
int writeSection(STC_StitchOptions* o, SectionContext& s) {
    const int k = s.outWave;
    const int nx = s.width, ny = s.height;
    const size_t n = size_t(nx) * ny;
    float* p = s.plane;

    if (o->removeSpecks) remove_bright_specks(o, s);

    // Statistics over the pixels that received data.
    Stats st;
    double in_lo = 0, in_hi = 0;
    IMRtDataTypeMinMax(o->inStream, &in_lo, &in_hi);
    // Seeded the wrong way round so that the first counted pixel replaces both.
    st.min = in_hi;
    st.max = in_lo;
    double sum = 0;
    size_t counted = 0;
    if (!s.weights && !s.counts) {
        min_max_sum(p, n, st.min, st.max, sum);
        counted = n;
    } else {
        for (size_t i = 0; i < n; ++i)
            if (counts_pixel(s, i)) {
                st.min = std::min(st.min, double(p[i]));
                st.max = std::max(st.max, double(p[i]));
                sum += p[i];
                ++counted;
            }
    }
    st.mean = counted ? sum / double(counted) : 0;
    // Whether the plane still holds what these statistics describe, over
    // every pixel.
    bool whole_stats = counted == n;

    int mode = 2;
    IMRtMode(o->outStream, &mode);
    if (mode == 0) {
        // A flat plane gets a small width here so that the division below cannot be by zero.
        if (st.max <= st.min) st.max = st.min + 0.05;
        if (st.max > 255) {
            // Applies when the maximum does not fit into 8 bits. With 100 to 1120 the factor is
            // 0.25, and 600 becomes 125.
            double scale = 255.0 / (st.max - st.min);
            for (size_t i = 0; i < n; ++i) p[i] = float((p[i] - st.min) * scale);
            st.min = 0;
            st.max = 255;
            whole_stats = false;
        }
    }
    double lo = 0, hi = 0;
    mode_range(o, o->outStream, lo, hi);
    if (st.max > hi || st.min < lo) {
        for (size_t i = 0; i < n; ++i) p[i] = float(std::clamp(double(p[i]), lo, hi));
        st.min = std::clamp(st.min, lo, hi);
        st.max = std::clamp(st.max, lo, hi);
        whole_stats = false;
    }
    // Asked ahead of the three steps below because each of them sets st.min to 0 and would hide
    // that pixels were changed. For the same reason at most one of the three acts on a section.
    if (st.min < 0 && (o->saturate || (o->positive && mode != 0) || o->noNegative))
        whole_stats = false;
    if (o->saturate && st.min < 0) {
        for (size_t i = 0; i < n; ++i)
            if (p[i] < 0) p[i] = 32767;
        st.min = 0;
    }
    // Shifts the whole plane and keeps differences intact: -30 to 200 becomes 0 to 230. It is left
    // out for mode 0.
    if (o->positive && mode != 0 && st.min < 0) {
        float m = float(st.min);
        for (size_t i = 0; i < n; ++i) p[i] -= m;
        st.max -= st.min;
        st.min = 0;
    }
    if (o->noNegative && st.min < 0) {
        for (size_t i = 0; i < n; ++i)
            if (p[i] < 0) p[i] = 0;
        st.min = 0;
    }

    float disp_low = float(st.min), disp_high = float(st.max);
    if (o->displayThresh) {
        // The histogram has to be filled for this plane first. If either call fails, the limits
        // return to the full range, since the second may already have written them.
        if (calcHistogram(o, p, n, k, float(st.min), float(st.max)) != 0 ||
            calcDispScaleValue(o, p, n, k, disp_low, disp_high, float(st.min), float(st.max)) !=
                0) {
            disp_low = float(st.min);
            disp_high = float(st.max);
        }
    }
    // Lifts the lower display limit to the bias level, but not when that would leave almost no
    // range. With offset 100 and limit 80, a maximum of 5000 gives 100, while a maximum of 100.5
    // leaves 80.
    if (disp_low < o->offset && o->offset * 1.01 < st.max) disp_low = o->offset;

    // The noise filters change pixels without updating st, so the flag is cleared for the whole
    // group. The cost is one more pass over the box.
    if (o->fixedScale || o->fixedOffset || o->autoScale || o->speckNoiseFilter ||
        o->pixNoiseFilter || o->removeSpecks)
        whole_stats = false;
    if (o->fixedScale || o->fixedOffset || o->autoScale) {
        if (!o->fixedScale && !o->fixedOffset) {
            autoScale(o, p, n, st, disp_low, disp_high, lo, hi);
            // Takes the display limits through the same mapping as the pixels. It has to follow
            // autoScale, which sets the gain and offset used here.
            disp_low = float((disp_low - o->autoScaleOffset) * o->autoScaleGain + lo);
            disp_high = float((disp_high - o->autoScaleOffset) * o->autoScaleGain + lo);
        } else {
            fixedScale(o, p, n, k, st, lo, hi);
            disp_low = float(o->offset + (disp_low - o->offset) * o->fixedScaleFactor);
            disp_high = float(o->offset + (disp_high - o->offset) * o->fixedScaleFactor);
        }
        disp_low = float(std::clamp(double(disp_low), lo, hi));
        disp_high = float(std::clamp(double(disp_high), lo, hi));
    }

    if (o->speckNoiseFilter) {
        double peak = 0, sigma = 0;
        if (noise_statistics(o, s, k, st, peak, sigma, "speck")) {
            double low = peak + sigma * o->speckNoiseSigma1,
                   high = peak + sigma * o->speckNoiseSigma2;
            // A fixed seed gives each section the same random sequence, so a repeated run gives
            // the same output. It also resets rand for the rest of the process.
            std::srand(1);
            verbose(o, "Applying speck noise filter (%.1f/%.2f/%.2f/%.1f/%.2f/%.1f)...\n", peak,
                    double(o->speckNoiseSigma1), double(o->speckNoiseSigma2), sigma, low, high);
            std::vector<float> row(static_cast<size_t>(nx));
            for (int y = 0; y < ny; ++y) {
                float* r = p + size_t(y) * nx;
                std::copy(r, r + nx, row.begin());
                // Replaces a lone pixel between the two limits whose neighbours both lie below the
                // lower one. With peak 100, sigma 10 and factors 1 and 2, a 115 between 98 and 102
                // is replaced, while a 125 stays. Tests read r and results go to row, so a
                // replacement does not affect the next test.
                for (int x = 1; x <= nx - 3; ++x)
                    if (r[x] > low && r[x] < high && r[x - 1] < low && r[x + 1] < low) {
                        // Adding 1 keeps u1 above zero, where the logarithm is finite. The two
                        // numbers give one normally distributed value around the peak
                        // (Box-Muller), so the patch looks like background noise.
                        double u1 = (double(std::rand()) + 1) / 2147483655.0;
                        double u2 = (double(std::rand()) + 1) / 2147483655.0;
                        row[size_t(x)] = float(peak + sigma * std::sqrt(-2 * std::log(u1)) *
                                                          std::cos(2 * M_PI * u2));
                    }
                std::copy(row.begin(), row.end(), r);
            }
        }
    }
    if (o->pixNoiseFilter) {
        double peak = 0, sigma = 0;
        if (noise_statistics(o, s, k, st, peak, sigma, "pixel")) {
            double threshold = peak + sigma * o->pixNoiseSigma;
            verbose(o, "Applying pixel noise filter (type %d, %.1f/%.2f/%.1f)...\n", 1, peak,
                    double(o->pixNoiseSigma), threshold);
            std::vector<float> row(static_cast<size_t>(nx));
            for (int y = 0; y < ny; ++y) {
                float* r = p + size_t(y) * nx;
                std::copy(r, r + nx, row.begin());
                for (int x = 1; x <= nx - 3; ++x) {
                    // Just background pixels are smoothed; NaN fails the test too and is passed
                    // over. Here row holds the untouched copy and r takes the results, so each
                    // median uses unfiltered neighbours. For 90, 70, 95 the 70 becomes 90.
                    if (!(row[size_t(x)] < threshold)) continue;
                    float a = row[size_t(x - 1)], b = row[size_t(x)], c = row[size_t(x + 1)];
                    float median = b;
                    if ((a > b && a < c) || (a < b && a > c))
                        median = a;
                    else if ((c > b && c < a) || (c < b && c > a))
                        median = c;
                    r[x] = median;
                }
            }
        }
    }

    *s.progress += 1;
    STC_iReportStatus(o, "Saving stitched image...", s.total > 0 ? *s.progress / s.total : 0);
    // Placed after the status call, whose callback may have set the request, and ahead of the
    // first change to the output stream.
    if (o->cancelRequest) return STC_CANCELED;

    // Crop box.
    // The box edges are worked out wide: margins from tiny pixels, steep
    // rotations or large shifts must not wrap before the box is kept inside.
    using Edge = long long;
    auto margin = [](double v) { return v < 4e9 ? Edge(v) : Edge(4e9); };  // v >= 0
    Edge x0 = 0, x1 = nx - 1, y0 = 0, y1 = ny - 1;
    if (o->crop) {
        const Edge mx = margin(20 / o->outPixelSize[0] + 0.5),
                   my = margin(20 / o->outPixelSize[1] + 0.5);
        if (!o->alignPanels) {
            x0 = mx;
            x1 = nx - 1 - mx;
            y0 = my;
            y1 = ny - 1 - my;
            // A rotated image leaves empty wedges along its edges. At 0.01 radians a height of
            // 2000 takes 20 more columns from each side, and a width of 1000 takes 10 more rows.
            if (std::fabs(o->rotation) > 0.0001) {
                double t = std::fabs(std::tan(o->rotation));
                const Edge cx = margin(ny * t + 0.5), cy = margin(nx * t + 0.5);
                x0 += cx;
                x1 -= cx;
                y0 += cy;
                y1 -= cy;
            }
        } else if (!o->tdi) {
            x0 = 8;
            x1 = nx - 9;
            y0 = 8;
            y1 = ny - 9;
        } else {
            x0 = 2 * mx;
            x1 = nx - 1 - 2 * mx;
            int panel_h = o->inSize[1];
            if (panel_h <= ny) {
                // A panel at the top of the plane covers rows 0 to panel_h - 1, and one at the
                // bottom starts at ny - panel_h. The box keeps the rows both cover, less q. With
                // ny 1040, panel_h 1000 and inSize[5] 8, q is 6 and rows 46 to 993 remain.
                int q = (o->inSize[5] / 4) * 2 + 2;
                y0 = (ny - panel_h) + q;
                y1 = panel_h - 1 - q;
            }
        }
    }
    if (o->alignWaves) {
        // Starting from 0 means that shifts can shrink the box but not widen it. Shifts of 3 and
        // -2 take 3 columns from the left and 2 from the right. This uses the selected waves and
        // not the current one, so the sections of different waves get the same box.
        int max_x = 0, min_x = 0, max_y = 0, min_y = 0;
        for (int w = 0; w < o->inSize[3] && w < STC_MAX_WAVES; ++w) {
            if (!o->waveSelected[w]) continue;
            max_x = std::max(max_x, o->waveShiftX[w]);
            min_x = std::min(min_x, o->waveShiftX[w]);
            max_y = std::max(max_y, o->waveShiftY[w]);
            min_y = std::min(min_y, o->waveShiftY[w]);
        }
        x0 += max_x;
        x1 += min_x;
        y0 += max_y;
        y1 += min_y;
    }
    // The lower edges are settled first and then bound the upper ones, so at least one pixel
    // remains. With nx 100, edges of 150 and -51 both become 99.
    x0 = std::clamp(x0, Edge(0), Edge(nx - 1));
    y0 = std::clamp(y0, Edge(0), Edge(ny - 1));
    x1 = std::clamp(x1, x0, Edge(nx - 1));
    y1 = std::clamp(y1, y0, Edge(ny - 1));

    float ox = 0, oy = 0, oz = 0;
    IMRtOrig(o->inStream, &ox, &oy, &oz);
    // Moves the origin by the cropped margin so that the remaining pixels keep their coordinates.
    IMAlOrig(o->outStream, ox + x0 * o->outPixelSize[0], oy + y0 * o->outPixelSize[1], oz);
    o->outSize[0] = x1 - x0 + 1;
    o->outSize[1] = y1 - y0 + 1;

    double bmin = kFloatMax, bmax = -kFloatMax, bsum = 0, bmean = 0;
    // The earlier statistics are reused when they still describe the plane and nothing is cropped.
    // Otherwise the box is measured again, including pixels that received no data.
    if (whole_stats && x0 == 0 && y0 == 0 && x1 == nx - 1 && y1 == ny - 1) {
        bmin = st.min;
        bmax = st.max;
        bmean = st.mean;
    } else {
        for (int y = y0; y <= y1; ++y)
            min_max_sum(p + size_t(y) * nx + x0, size_t(x1 - x0 + 1), bmin, bmax, bsum);
        bmean = bsum / (double(x1 - x0 + 1) * (y1 - y0 + 1));
    }
    *s.waveMin = std::min(*s.waveMin, bmin);
    *s.waveMax = std::max(*s.waveMax, bmax);
    *s.waveMeanSum += bmean;

    const int out = o->outStream;
    double stage_x =
        x0 * double(o->outPixelSize[0]) + (o->polarity[0] > 0 ? o->rawMinX : o->rawMaxX);
    double stage_y =
        y0 * double(o->outPixelSize[1]) + (o->polarity[1] > 0 ? o->rawMinY : o->rawMaxY);
    // The stage position refers to the corner of the box, and the statistics to the pixels that
    // are written. Gain and offset are the values last left in the record by autoScale, or the
    // defaults if it has not run.
    IMAlExHdrValueZWTP(out, s.outZ, k, s.outT, 0, 2, stage_x);
    IMAlExHdrValueZWTP(out, s.outZ, k, s.outT, 0, 3, stage_y);
    IMAlExHdrValueZWTP(out, s.outZ, k, s.outT, 0, 1, s.value1);
    IMAlExHdrValueZWTP(out, s.outZ, k, s.outT, 0, 5, bmin);
    IMAlExHdrValueZWTP(out, s.outZ, k, s.outT, 0, 6, bmax);
    IMAlExHdrValueZWTP(out, s.outZ, k, s.outT, 0, 7, bmean);
    IMAlExHdrValueZWTP(out, s.outZ, k, s.outT, 0, 12, o->autoScaleGain);
    IMAlExHdrValueZWTP(out, s.outZ, k, s.outT, 0, 14, o->autoScaleOffset);
    verbose(o, "Display scale values for wave %d: %.2f %.2f %.1f %.1f (thresholds=%f %f)\n", k,
            double(disp_low), double(disp_high), double(o->displayExponent), 0.0,
            double(o->displayThreshLow), double(o->displayThreshHigh));
    const float scale[4] = {disp_low, disp_high, o->displayExponent, 0};
    IMAlPrt(1);
    IMAlScl(out, k, scale);
    IMAlPrt(0);

    // A cropped section is the box packed into rows of its own width; the
    // file then has the box's size.
    const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
    std::vector<float> box;
    // box stays empty for an uncropped section, and the write below uses that to choose between
    // box and plane.
    if (bw != nx || bh != ny) {
        try {
            box.resize(size_t(bw) * bh);
        } catch (...) {
            std::fputs("Unable to save stitched file due to memory allocation failure\n", stderr);
            return STC_NO_MEMORY;
        }
        for (int y = 0; y < bh; ++y)
            std::memcpy(box.data() + size_t(y) * bw, p + size_t(y + y0) * nx + x0,
                        size_t(bw) * sizeof(float));
        int fx = 0, fy = 0;
        IMRtXY(out, &fx, &fy);
        // The file size is set just when it differs, so after the first cropped section later ones
        // of the same size leave it alone.
        if (fx != bw || fy != bh) IMAlXY(out, bw, bh);
    }
    // The write is tried just after a successful positioning, and an error from either step goes
    // through the same checks below.
    int err = IMPosnZWTP(out, s.outZ, k, s.outT, 0);
    if (err == 0)
        err = box.empty() ? IMWrPas(out, p, nx, ny, 0, nx - 1, 0, ny - 1)
                          : IMWrPas(out, box.data(), bw, bh, 0, bw - 1, 0, bh - 1);
    if (err == 902) {
        std::fputs("Unable to save stitched file due to memory allocation failure\n", stderr);
        return STC_NO_MEMORY;
    }
    if (err == 213) {
        std::fputs("Unable to save stitched file due to file write failure\n", stderr);
        return STC_OUTPUT_ERROR;
    }
    if (err != 0) {
        std::fprintf(stderr, "Unable to save stitched file. %s (%d)\n", IMRtErrText(err), err);
        return STC_OUTPUT_ERROR;
    }
    return 0;
}

}  // namespace stitch
