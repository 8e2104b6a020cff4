/*
 * Turns the pixel values of a box into statistics, text records, histogram bins and display
 * scales, with no window calls and no state kept between calls. ComputeCircleSpans decides which
 * pixels of each row count, and the measuring and binning functions all rely on its spans, which
 * must be made for the same columns and rows as the values. Values are stored row by row. The two
 * measuring functions also write to the values, setting pixels outside the spans to 0, so the
 * caller can show the array directly afterwards.
 */
#include "probe_core.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace pixelprobe {

namespace {

// Formats like printf but cuts the text at `capacity` characters. The extra byte holds the
// terminator.
std::string bounded(size_t capacity, const char* format, ...) {
    std::vector<char> buf(capacity + 1);
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf.data(), buf.size(), format, ap);
    va_end(ap);
    return buf.data();
}

constexpr size_t kStatisticsMax = 255;
constexpr size_t kRecordMax = 223;

bool inside(const CircleSpan& s, int column) {
    return column >= s.first && column < s.end;
}

}  // namespace

// Gives one half-open column range per row. For a 19 by 19 circle the centre is 9 and the radius
// 7.9: row 9 gets columns 0 to 17, row 2 gets 4 to 13, and row 0 lies outside and gets the empty
// span {9, 9}. Without a circle every row is full.
std::vector<CircleSpan> ComputeCircleSpans(int columns, int rows, bool circle) {
    std::vector<CircleSpan> spans(std::max(rows, 0));
    if (!circle) {
        for (CircleSpan& s : spans) s = {0, columns};
        return spans;
    }
    const int c = columns / 2;
    const int h = rows / 2;
    // The shorter side sets the radius, so in an oblong box the circle still fits.
    const double r2 = std::min((c - 1.1) * (c - 1.1), (h - 1.1) * (h - 1.1));
    for (int i = 0; i < rows; ++i) {
        const double e = r2 - double(i - h) * double(i - h);
        if (e < 0) {
            spans[i] = {c, c};
            continue;
        }
        const double s = std::sqrt(e);
        int first = static_cast<int>(c - s - 0.5);
        int end = static_cast<int>(c + s + 0.5) + 1;
        spans[i] = {std::clamp(first, 0, columns), std::clamp(end, 0, columns)};
    }
    return spans;
}

// In an image 512 wide, a box of 19 columns can start at 493 at most. A box larger than the image
// starts at 0; the inner max keeps the upper bound of clamp from going below the lower one.
void ClampBox(PixelProbeBox& box, int width, int height) {
    box.x0 = std::clamp(box.x0, 0, std::max(0, width - box.columns));
    box.y0 = std::clamp(box.y0, 0, std::max(0, height - box.rows));
}

// A box of 19 columns centred on x = 100 starts at 91 and ends at 109, unless the image's edge
// shifts it.
void CentreBox(PixelProbeBox& box, int x, int y, int width, int height) {
    box.x0 = x - box.columns / 2;
    box.y0 = y - box.rows / 2;
    ClampBox(box, width, height);
}

double ConfidenceOf(double mean, double deviation, double value) {
    const double z = (value - mean) / (deviation * 1.414213562);
    if (mean < value) return 0.5 * (1.0 + std::erf(z));
    return 0.5 * std::erfc(z);
}

// Gives the number of decimals for the table. In modes 2, 4 and 8 a range of 5 gets four, 500 gets
// two and 5000 none; other modes get none.
int TablePrecision(bool ratio, int pixel_mode, double header_min, double header_max) {
    if (ratio) return 4;
    if (pixel_mode != 2 && pixel_mode != 4 && pixel_mode != 8) return 0;
    const double range = header_max - header_min;
    if (range < 9.9999) return 4;
    if (range < 999.99) return 2;
    return 0;
}

// Works in two passes, as the deviation needs the mean first. Pixels outside the spans are zeroed
// in the caller's array but enter neither the count nor the minimum, so those zeros do not distort
// the result.
Measurement MeasureIntensity(std::span<float> values, int columns, int rows,
                             const std::vector<CircleSpan>& spans, int pixel_mode, float wavelength,
                             float stage_x, float stage_y) {
    double total = 0;
    float minimum = FLT_MAX;
    float maximum = -FLT_MAX;
    int n = 0;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            float& v = values[static_cast<size_t>(i) * columns + j];
            if (!inside(spans[i], j)) {
                v = 0;
                continue;
            }
            total += v;
            minimum = std::min(minimum, v);
            maximum = std::max(maximum, v);
            ++n;
        }
    }
    const double mean = n > 0 ? total / n : 0.0;
    double sum2 = 0;
    for (int i = 0; i < rows; ++i)
        for (int j = spans[i].first; j < spans[i].end; ++j) {
            const double d = values[static_cast<size_t>(i) * columns + j] - mean;
            sum2 += d * d;
        }
    // Divides by n - 1, so the values 1, 2 and 3 give 1. A single pixel has no spread to estimate
    // and gives 0 instead of a division by zero.
    const double sd = n >= 2 ? std::sqrt(sum2 / (n - 1)) : 0.0;

    Measurement m;
    m.counted = n;
    const char* form;
    if (pixel_mode == 2 || pixel_mode == 4)
        form = double(maximum) - double(minimum) >= 100
                   ? "%.1f / %.1f / %.3f, +/- %.2f, n=%d, Total: %.1lf"
                   : "%.4f / %.4f / %.4f, +/- %.4f, n=%d, Total: %.4lf";
    else
        form = "%.0f / %.0f / %.3f, +/- %.4f, n=%d, Total: %.0lf";
    m.statistics = bounded(kStatisticsMax, form, minimum, maximum, mean, sd, n, total);
    m.tooltip = "Min/Max/Mean,  SD,  #Pixels,  Total Intensity";
    const int d = std::min(columns, rows);
    m.record = bounded(kRecordMax, "%.0f %.4f %.4f %d %d %d %.0f %.0f %.4f %.0lf %.4f", wavelength,
                       stage_x, stage_y, d, d, n, minimum, maximum, mean, total, sd);
    return m;
}

// Subtracts a background from both channels, then averages the ratios of the pixels above it in
// both. The background is the two constants, the mean outside the circle, or 0. All three arrays
// must hold columns * rows values.
Measurement MeasureRatio(std::span<const float> numerator, std::span<const float> denominator,
                         std::span<float> values, int columns, int rows,
                         const std::vector<CircleSpan>& spans, const RatioOptions& options,
                         float numerator_wavelength, float denominator_wavelength, float stage_x,
                         float stage_y) {
    const size_t count = static_cast<size_t>(columns) * rows;
    for (size_t k = 0; k < count; ++k)
        values[k] = denominator[k] == 0.0f ? 0.0f : numerator[k] / denominator[k];

    Measurement m;
    float bn = 0, bd = 0;
    if (options.subtract_constants) {
        bn = options.numerator_constant;
        bd = options.denominator_constant;
    }
    // Without a circle no pixels are left over to measure a background from. When local holds, its
    // means replace any constants taken above.
    const bool local = options.local_background && options.circle;
    double sn = 0, sd = 0;
    if (local) {
        double tn = 0, td = 0;
        int nb = 0;
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j) {
                if (inside(spans[i], j)) continue;
                const size_t k = static_cast<size_t>(i) * columns + j;
                tn += numerator[k];
                td += denominator[k];
                ++nb;
            }
        bn = nb > 0 ? static_cast<float>(tn / nb) : 0.0f;
        bd = nb > 0 ? static_cast<float>(td / nb) : 0.0f;
        if (nb >= 2) {
            double qn = 0, qd = 0;
            for (int i = 0; i < rows; ++i)
                for (int j = 0; j < columns; ++j) {
                    if (inside(spans[i], j)) continue;
                    const size_t k = static_cast<size_t>(i) * columns + j;
                    qn += (numerator[k] - double(bn)) * (numerator[k] - double(bn));
                    qd += (denominator[k] - double(bd)) * (denominator[k] - double(bd));
                }
            sn = std::sqrt(qn / (nb - 1));
            sd = std::sqrt(qd / (nb - 1));
        }
        m.background_measured = true;
    }
    m.background_numerator = bn;
    m.background_denominator = bd;

    // A percentage, so 99 becomes 0.99. At 100 no pixel can pass the test below, since a
    // confidence never exceeds 1.
    const double q = options.confidence / 100.0;
    double sum_n = 0, sum_d = 0, sum_r = 0;
    int n = 0;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            const size_t k = static_cast<size_t>(i) * columns + j;
            if (!inside(spans[i], j)) {
                values[k] = 0;
                continue;
            }
            // Both channels must stand out from the background. The test is negated so that NaN is
            // rejected too, which ConfidenceOf yields when a pixel equals a background with zero
            // deviation.
            if (local && !(ConfidenceOf(bn, sn, numerator[k]) > q &&
                           ConfidenceOf(bd, sd, denominator[k]) > q)) {
                values[k] = 0;
                continue;
            }
            const double dn = double(numerator[k]) - bn;
            const double dd = double(denominator[k]) - bd;
            // With 150 over 120 and backgrounds of 50 and 20, the ratio is 100 / 100 = 1. Asking
            // for positive differences also keeps zero out of the division.
            if (dn > 0 && dd > 0) {
                const double r = dn / dd;
                values[k] = static_cast<float>(r);
                sum_n += dn;
                sum_d += dd;
                sum_r += r;
                ++n;
            }
        }
    const double mn = n > 0 ? sum_n / n : 0.0;
    const double md = n > 0 ? sum_d / n : 0.0;
    const double mr = n > 0 ? sum_r / n : 0.0;
    // The ratio of the means, which differs from mr, the mean of the ratios: net pairs 1/1 and 4/2
    // give 2.5 / 1.5 = 1.667 here but 1.5 for mr.
    const double rt = n > 0 ? mn / md : 0.0;
    double sr = 0;
    if (n >= 2) {
        double s2 = 0;
        for (int i = 0; i < rows; ++i)
            for (int j = spans[i].first; j < spans[i].end; ++j) {
                const size_t k = static_cast<size_t>(i) * columns + j;
                // Repeats the tests of the first pass so that the sum covers the same n pixels. A
                // change to one pass must be made in the other.
                if (local && !(ConfidenceOf(bn, sn, numerator[k]) > q &&
                               ConfidenceOf(bd, sd, denominator[k]) > q))
                    continue;
                const double dn = double(numerator[k]) - bn;
                const double dd = double(denominator[k]) - bd;
                if (dn > 0 && dd > 0) s2 += (dn / dd - mr) * (dn / dd - mr);
            }
        sr = std::sqrt(s2 / (n - 1));
    }

    m.counted = n;
    // Tested first, because md is also 0 when no pixel was counted.
    if (n < 1)
        m.statistics = "No points in ratio calculation. Check background subtraction.";
    else if (md <= 0)
        m.statistics =
            bounded(kStatisticsMax, "Ratio (%.0fnm/%.0fnm) is invalid. Denominator is <=0.",
                    numerator_wavelength, denominator_wavelength);
    else if (mr > 0)
        m.statistics =
            bounded(kStatisticsMax, "Average Ratio = %.3f +/- %.4f (n=%d, Ratio CV=%.3f)", mr, sr,
                    n, sr / mr);
    else
        m.statistics = bounded(kStatisticsMax, "Average Ratio = %.3f +/- %.4f (n=%d)", mr, sr, n);
    m.tooltip = "Ratio, SD,  (#Pixels, [CV])";

    if (md <= 0)
        m.record = bounded(kRecordMax, "ERROR: Intensity of %.0f nm channel below background.",
                           denominator_wavelength);
    else if (mn <= 0)
        m.record = bounded(kRecordMax, "ERROR: Intensity of %.0f nm channel below background.",
                           numerator_wavelength);
    else {
        const int d = std::min(columns, rows);
        m.record = bounded(kRecordMax, "%.0f %.0f %.4f %.4f %d %d %d %.4f %.4f %.0f %.0f %f %f %f",
                           numerator_wavelength, denominator_wavelength, stage_x, stage_y, d, d, n,
                           mn, md, bn, bd, rt, sr, mr);
    }
    m.has_point = true;
    // Both coordinates are logarithms: means of 150 and 50 give log10(100) = 2, and a mean ratio
    // of 10 gives 1. Where the logarithm is undefined the coordinate is 0.
    m.point_x = mn + md > 0 ? static_cast<float>(std::log10((mn + md) / 2)) : 0.0f;
    m.point_y = mr > 0 ? static_cast<float>(std::log10(mr)) : 0.0f;
    return m;
}

// The result is always positive, which keeps BinHistogram from dividing by zero when all values
// are equal.
float HistogramMinWidth(bool ratio, int pixel_mode) {
    if (ratio) return 1e-6f;
    switch (pixel_mode) {
        case 0:
        case 1:
        case 6:
        case 7:
            return 1.0f;
        default:
            return 1e-6f;
    }
}

// The settings go in as wishes and come back as the width and minimum used. On failure it returns
// 1 and leaves both settings and `out` as they were.
int BinHistogram(std::span<const float> values, int columns, const std::vector<CircleSpan>& spans,
                 HistogramSettings& settings, float min_width, Histogram& out) {
    const int bins = std::max(settings.bins, 1);
    float minimum = settings.minimum;
    float width = settings.width;
    if (settings.auto_width || settings.auto_minimum) {
        float lo = FLT_MAX, hi = -FLT_MAX;
        bool any = false;
        for (size_t i = 0; i < spans.size(); ++i)
            for (int j = spans[i].first; j < spans[i].end; ++j) {
                const float v = values[i * columns + j];
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                any = true;
            }
        if (!any) return 1;
        // This limit applies only when the width or the minimum is automatic; with both typed in,
        // the values are not scanned.
        if (lo < 0 || lo > hi || hi > 65536) {
            std::fputs("Histogram procedure not capable of large range.\n", stderr);
            return 1;
        }
        if (settings.auto_width) width = (hi - lo) / bins;
        if (settings.auto_minimum) minimum = lo;
    }
    // Values from 10 to 14 in 20 bins would give a width of 0.2; with a smallest width of 1 it
    // becomes 1, and the upper bins stay empty.
    if (width < min_width) width = min_width;
    settings.width = width;
    settings.minimum = minimum;

    out.counts.assign(bins, 0.0f);
    out.values.resize(bins);
    for (size_t i = 0; i < spans.size(); ++i)
        for (int j = spans[i].first; j < spans[i].end; ++j) {
            // The added half centres each bin on its value: with minimum 0 and width 10, bin 1
            // takes 5 up to but not including 15, so 14 gives 1.9 and lands there.
            const double pos = (double(values[i * columns + j]) - minimum) / width + 0.5;
            // Values beyond either end go to the outer bins, so the counts add up to the number of
            // pixels. NaN fails the first test and goes to bin 0. The range is checked before the
            // cast, which is undefined for numbers an int cannot hold.
            const int b = !(pos >= 0) ? 0 : pos >= bins ? bins - 1 : static_cast<int>(pos);
            out.counts[b] += 1.0f;
        }
    for (int i = 0; i < bins; ++i) out.values[i] = i * width + minimum;
    return 0;
}

// A fixed scale is made only for intensities with keep_constant set; otherwise the default
// SurfaceScale is returned. A range of 0 to 110 gives levels 10, 20 and so on up to 110, with z
// from -1 to 111.
SurfaceScale ComputeSurfaceScale(bool keep_constant, bool ratio, double header_min,
                                 double header_max) {
    SurfaceScale s;
    if (!keep_constant || ratio) return s;
    s.automatic = false;
    const double step = (header_max - header_min) / 11;
    for (int k = 1; k <= 11; ++k) s.levels.push_back(std::trunc(header_min + 0.5 + k * step));
    s.z_min = header_min - 1;
    s.z_max = header_max + 1;
    return s;
}

}  // namespace pixelprobe
