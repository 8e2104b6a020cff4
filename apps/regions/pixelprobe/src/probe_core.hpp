#pragma once
// PixelProbe's measurements, free of X: the circle spans of the box, the
// intensity and ratio statistics with their texts, the table precision, the
// histogram binning and the surface scale.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pixelprobe {

struct PixelProbeBox {
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t columns = 19;
    int32_t rows = 19;
};

// Columns first ... end - 1 of a box row lie inside the circle.
struct CircleSpan {
    int32_t first;
    int32_t end;
};

// One span per box row: the inscribed circle, or every column without it.
std::vector<CircleSpan> ComputeCircleSpans(int columns, int rows, bool circle);

// Clamps the origin so that the box lies inside a width x height image.
void ClampBox(PixelProbeBox& box, int width, int height);
// Centres the box on (x, y) (integer halves), then clamps it.
void CentreBox(PixelProbeBox& box, int x, int y, int width, int height);

// The normal cumulative probability of |value - mean| / deviation.
double ConfidenceOf(double mean, double deviation, double value);

// Decimals of the table: 4 in ratio mode; for float, complex float and
// double pixels (modes 2, 4, 8) by the header range; 0 otherwise.
int TablePrecision(bool ratio, int pixel_mode, double header_min, double header_max);

struct Measurement {
    std::string statistics;  // at most 255 characters
    std::string tooltip;
    std::string record;  // at most 223 characters
    int counted = 0;
    // Ratio mode: the ratio graph's point, and the background pair used
    // (the local background means replace the constants).
    bool has_point = false;
    float point_x = 0, point_y = 0;
    bool background_measured = false;
    float background_numerator = 0, background_denominator = 0;
};

// Intensity statistics of `values` (columns x rows, row after row) inside
// the spans; pixels outside get 0.
Measurement MeasureIntensity(std::span<float> values, int columns, int rows,
                             const std::vector<CircleSpan>& spans, int pixel_mode, float wavelength,
                             float stage_x, float stage_y);

struct RatioOptions {
    bool subtract_constants = true;
    float numerator_constant = 0;
    float denominator_constant = 0;
    bool local_background = false;  // counts only with the circle
    bool circle = false;
    float confidence = 99.0f;  // percent
};

// Ratio of two channels into `values`, with the background subtraction of
// `options`.
Measurement MeasureRatio(std::span<const float> numerator, std::span<const float> denominator,
                         std::span<float> values, int columns, int rows,
                         const std::vector<CircleSpan>& spans, const RatioOptions& options,
                         float numerator_wavelength, float denominator_wavelength, float stage_x,
                         float stage_y);

struct HistogramSettings {
    int bins = 64;
    float width = 1.0f;
    bool auto_width = true;
    float minimum = 0.0f;
    bool auto_minimum = true;
};

struct Histogram {
    std::vector<float> counts;  // one per bin
    std::vector<float> values;  // bin i: i x width + minimum
};

// The smallest bin width: 1e-6 in ratio mode and for non-integer pixels,
// 1 for byte and 16-bit pixels (modes 0, 1, 6, 7).
float HistogramMinWidth(bool ratio, int pixel_mode);

// Bins the pixels inside the spans. With automatic settings the settings
// receive the computed width and minimum. 1 (and a message on standard
// error) when the range cannot be binned, else 0.
int BinHistogram(std::span<const float> values, int columns, const std::vector<CircleSpan>& spans,
                 HistogramSettings& settings, float min_width, Histogram& out);

struct SurfaceScale {
    bool automatic = true;
    std::vector<double> levels;  // the distribution table when not automatic
    double z_min = 0, z_max = 0;
};

// The surface's Z scale: automatic in ratio mode or without "Keep Scale
// Constant", else 11 levels over the wavelength's header range.
SurfaceScale ComputeSurfaceScale(bool keep_constant, bool ratio, double header_min,
                                 double header_max);

}  // namespace pixelprobe
