#pragma once
// The image correction engine: section-to-section intensity normalization
// (photosensor readings or a Chebyshev fit over Z), photobleaching
// correction and the Z-line test for pixels whose gain differs from their
// neighbours'. velquor runs it with "-cor"; a stand-alone corrector links
// the same library.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace correction {

inline constexpr int kMaxWaves = 12;
inline constexpr int kMaxSections = 8192;
inline constexpr int kMaxBadPixels = 1024;
inline constexpr int kMaxOrder = 11;

struct CorrectionOptions {
    std::string input_name, output_name;
    int input_stream = 0, output_stream = 0;  // given at open

    int file_nx = 0, file_ny = 0, file_nz = 0;
    int file_waves = 0, file_times = 0, file_panels = 0;
    int nx = 0, ny = 0, nz = 0;
    int wave_count = 0, output_times = 0, output_panels = 0;

    int x_range[2] = {0, 0}, y_range[2] = {0, 0}, z_range[2] = {0, 0};
    int wave_list[kMaxWaves] = {};
    int first_time = 0, last_time = 0, time_step = 1;
    int first_panel = 0, last_panel = 0;
    int area[4] = {0, 0, 0, 0};  // X first, X last, Y first, Y last
    int reference_time = 0;

    float pass_waves[kMaxWaves] = {};
    int pass_count = 0;
    float photo_reference[kMaxWaves] = {};
    float camera_offset[kMaxWaves] = {};
    double zline_threshold = 2.0;

    int verbose = 0, report = 0;
    int normalization = 1;
    int bleach = 1;
    int photosensor = 1;
    int order = 5;  // number of Chebyshev coefficients
    int zline = 1;
    int zline_smoothing = 0;
    int normalization_type = 0;  // 0 none, 1 photosensor, 2 polynomial
    int type_in_use = 0;
    int low_memory = 0;

    // The output is created exclusively, never through a link; set for a
    // name in a shared temporary folder. `created` tells whether this run
    // made the file (so that only then it is removed).
    bool exclusive_output = false;
    bool created = false;
};

void vInitCorrectionOptions(CorrectionOptions& options);

// Reads the correction options from the command line. With the input name
// set, opens it to read its sizes for the ranges, selections and area.
// 0, or -1 when the input does not open.
int iParseCorrectionOptions(CorrectionOptions& options, int argc, char** argv);

// True when the argument begins with an option word that
// iParseCorrectionOptions reads.
bool isCorrectionOption(const char* argument);

// Prints the syntax; `program` null prints the options block alone. With
// `exit_flag` set the process ends with status 0.
void vPrintCorrectionUsage(const CorrectionOptions& options, const char* program, int exit_flag);

// Runs the correction: 0, 1 on a refused input or a set-up failure, -1 on
// a read failure during the normalization.
int iCorrectImage(CorrectionOptions& options);

// ---- computations ----------------------------------------------------------

// Weighted least-squares fit of y(x), x in [-1, 1], by a Chebyshev series
// of k coefficients (degree k - 1), minimizing sum (w_i r_i)^2. The series
// is a_0 / 2 + sum a_j T_j(x). False (coefficients untouched) unless
// k >= 1, m >= k, every weight is positive and x has at least k - 1
// distinct values.
bool chebyshev_fit(const double* x, const double* y, const double* w, int m, int k, double* a);

// The series a_0 / 2 + sum a_j T_j(x) by Clenshaw's recurrence; 0 for
// |x| > 1.
double chebyshev_value(const double* a, int k, double x);

struct BleachFit {
    double slope = 0, intercept = 0, chi = 0;
    bool applied = false;
};

// Fits ln(scale[z] mean[z]) = a + b z and, for a positive slope, multiplies
// scale[z] by exp(-b z).
BleachFit apply_bleach_correction(float* scale, const double* mean, int nz, int verbose);

// Polynomial normalization: fits the section intensities y[z] (weights of a
// 1 % error) over the Z range and sets scale[z] = fit(z) / mean[z].
// `z_first`, `z_last` are the file indices of the range. Nothing changes
// when the fit's conditions are not met.
void fit_scale(const double* y, const double* mean, float* scale, int nz, int order, int z_first,
               int z_last);

struct BadPixel {
    std::size_t pixel, first, second;
};

// The Z-line test over the sections of an X x Y x Z volume (section z at
// section(z)): per-pixel gains (X x Y, 1.0 where not set) and the bad
// pixels with their repair partners. False when too many were found (the
// list is then empty and every gain 1.0).
bool zline_test(const std::function<const float*(int)>& section, const float* scale, int nx, int ny,
                int nz, double threshold, bool smoothing, std::vector<float>& gain,
                std::vector<BadPixel>& bad);

// One section: bad pixels become the mean of their partners (in list
// order), then v' = (v - offset) scale gain + offset.
void apply_correction(float* plane, std::size_t n, const std::vector<BadPixel>& bad,
                      const std::vector<float>& gain, float scale, float offset);

}  // namespace correction
