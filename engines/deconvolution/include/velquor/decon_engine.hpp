#pragma once
// The deconvolution engine of velquor: filter parameters and tables, OTF
// preparation, the 3D Fourier filter, border roll-off and taper, and the
// iterative constrained deconvolution of one volume.
//
// Functions that can end the run return 0, or the exit status the program
// must end with (1 invalid input, -1 memory, FFT or read failure) after
// printing their message; they never exit themselves.

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "velquor/decon_options.hpp"

namespace velquor {

// Smoothing sigmas and the Wiener signal-to-noise value from the options
// (run once after option parsing).
void derive_filter_parameters(DeconOptions& options);

// The pre-filter limits of the options in cycles per pixel for an X spacing,
// each limited to 1.0 (0 for a limit below 1e-5 um).
struct PrefilterLimits {
    float low = 0;   // f_lo, the low-resolution limit
    float high = 0;  // f_hi
    bool on = false;
};
PrefilterLimits prefilter_limits(const DeconOptions& options);

// The largest Z padding: the Z transform's length and the radial tables'
// length (twice the padding) are ints.
inline constexpr int kMaxZPadding = std::numeric_limits<int>::max() / 2;

// Radial size of the pre-filter and smoothing tables: max(1024, 2 * padding)
// (for paddings up to kMaxZPadding).
int radial_table_size(int z_padding);

// Z padding for a Z size: `requested` when it is at least nz, else the
// smallest power of two above 1.3 * nz (2 when that is below 2). In 64 bits:
// the caller refuses a result above kMaxZPadding.
long long z_padding_for(int requested, int nz);

// Whether `bytes` fit the machine's physical memory. The allocations of a
// run are checked with it first: one beyond it fails without being asked
// for (and without the zeroing that would follow a granted one).
bool memory_can_hold(double bytes);

// Filter tables, laid out radial index by radial index, `padding` values
// (Z frequency index) per radial index.
struct FilterTables {
    int padding = 0;                                // P
    int table_radial = 0;                           // Rt
    float table_step = 0;                           // dt, cycles per pixel per radial index
    std::unique_ptr<float[]> prefilter, smoothing;  // Rt x P each

    int otf_axial = 0;                     // Kz of the OTF file
    int otf_radial = 0;                    // Ro
    float otf_step = 0;                    // do, set by prepare_otf
    std::unique_ptr<float[]> otf_section;  // Kz x Ro, as read
    std::unique_ptr<float[]> otf;          // Ro x P, resampled
    std::unique_ptr<float[]> wiener;       // Ro x P

    float smooth_constant = 0;  // a_s
    float wiener_constant = 0;  // a_w
    PrefilterLimits limits;

    // Allocates every table for padding P and an OTF of Kz x Ro; false when
    // memory runs out or they could not fit it (nothing is kept then).
    bool allocate(int padding, int otf_axial, int otf_radial);
};

// Fills the pre-filter and smoothing tables (allocated) and sets the
// options' pre-filter switch, squared low limit and Gaussian constant.
// Prints "Generating pre-filter and smoothing function...".
void build_filter_tables(DeconOptions& options, FilterTables& tables);

// Resamples an OTF section (Kz x Ro, axial index fastest, axial steps dkz and
// radial steps dkr per micrometre, already chosen with `scale`) to the Z
// padding and builds the Wiener table; sets tables.otf_step.
void resample_otf(const DeconOptions& options, FilterTables& tables, const float* section,
                  float dkz, float dkr, float scale);

// OTF preparation for one output wavelength from the open OTF stream
// (`image_wavelength` the input's value, `first_image_wavelength` the input's
// first one): picks the section and scale, reads it, resamples it, builds
// the Wiener table and writes the debug images with "-saveotf". Returns 0,
// or -1 after "velquor: error reading OTF ..." when the read fails.
int prepare_otf(const DeconOptions& options, FilterTables& tables, int otf_stream,
                float image_wavelength, float first_image_wavelength);

// Multiplies the packed X x Y x Z volume (room for (X + 2) x Y x Z floats)
// in place by the rotationally symmetric filter `table` (Nr radial indices
// of Nu values, radial step du). With `statistics`, the filtered volume's
// minimum, maximum and mean go to the out-values (also at verbose level 2).
// Returns 0; 1 when Nu < Z or du < 1e-30; -1 when memory or an FFT set-up
// fails (messages printed).
int filt3d(const DeconOptions& options, float* volume, int nx, int ny, int nz, const float* table,
           float du, int nu, int nr, int statistics, float* minimum, float* maximum, float* mean,
           int wrap_padding, const char* situation);

// Rewrites a border of L pixels of the X x Y plane so that it runs smoothly
// across the periodic edges. L outside 2..64 falls back to 16 with two
// messages; L is kept within half the plane's smaller side.
void vBorderRolloff(float* plane, int nx, int ny, int rolloff);

// Fades a border of L pixels linearly toward zero; nothing when L <= 0.
void vBorderTaper(float* plane, int nx, int ny, int rolloff);

// The three working volumes, (X + 2) x Y x Z floats each.
struct DeconVolumes {
    std::unique_ptr<float[]> work, observed, estimate;
    std::size_t floats = 0;  // floats per volume, as allocated by the caller

    // Allocates one volume of the given working sizes; false when memory
    // runs out or it could not fit it.
    static bool allocate_one(std::unique_ptr<float[]>& volume, int nx, int ny, int nz);
};

// Where one volume's sections come from and go to.
class VolumeIO {
  public:
    virtual ~VolumeIO() = default;
    // Reads section `z` (0 .. Z - 1 of the working range) into an X x Y
    // plane; 0, or the exit status after the message.
    virtual int read_plane(int z, float* plane) = 0;
    // Writes section `z` from an X x Y plane; 0, or the exit status.
    virtual int write_plane(int z, const float* plane) = 0;
};

// VolumeIO over image-library streams: reads the X and Y ranges of the
// options at (z_range[0] + z, input wave, time, panel) and writes at
// (z, output wave, output time, panel).
class StreamVolumeIO : public VolumeIO {
  public:
    StreamVolumeIO(const DeconOptions& options, int input_wave, int time, int panel,
                   int output_wave, int output_time);
    int read_plane(int z, float* plane) override;
    int write_plane(int z, const float* plane) override;

  private:
    const DeconOptions& options_;
    int input_wave_, time_, panel_, output_wave_, output_time_;
};

// One iteration as the engine saw it (for progress and diagnostics).
struct IterationInfo {
    int iteration = 0;  // 1-based
    int method = 0;     // method used in this iteration
    double residual = 0;
    double r = 0;  // normalized residual R
    double r0 = 0;
    bool smoothed = false;  // smoothed after this iteration (not the final pass)
    float scale = 1;        // first-iteration normalization factor s
};

// Progress callbacks of the run flow; any may be empty.
struct DeconProgress {
    std::function<void(const std::string& message)> status;  // rewrite the status
    std::function<void()> step;                              // one step done
    std::function<void(const IterationInfo&)> iteration;     // after each update
};

// What one volume gave.
struct VolumeResult {
    int iterations = 0;
    double last_r = 0;
    float minimum = 0, maximum = 0;  // of the result
    double mean = 0;                 // of the smoothed result, scaled as written
    double net_scaling = 1.0;
};

// Statistics of one output wavelength across its volumes.
struct WaveStatistics {
    float minimum = 0, maximum = 0;
    double sum_of_means = 0;
    int volumes = 0;
    void add(const VolumeResult& result);
    double mean() const { return volumes > 0 ? sum_of_means / volumes : 0; }
    // Upper end of the display range: min(maximum, mean + 10 (mean - minimum)).
    float display_maximum() const;
};

// Stores a wavelength's minimum, maximum, mean and display range in the
// header of `stream`.
int store_wave_statistics(int stream, int wave, const WaveStatistics& stats);

// Deconvolves one volume: reads and cleans it, pre-filters, iterates with
// the method requested, smooths, autoscales and writes it. `wavelength` is
// the output wavelength's value (nm), `time_index` the file time index,
// output_wave/output_time/panel the place written (for messages). Returns
// 0, or the exit status after the message.
int deconvolve_volume(DeconOptions& options, const FilterTables& tables, DeconVolumes& volumes,
                      VolumeIO& io, float wavelength, int time_index, int output_wave,
                      int output_time, int panel, float background, const DeconProgress& progress,
                      VolumeResult& result);

// The per-voxel updates of one iteration on the blurred estimate W (scaled
// by s first), the measurement O and the previous estimate E; each returns
// the residual sum and floors the result at `floor_value`.
// Methods 1 (additive, gain from the measured range low..high) and 2 (ratio,
// capped at 100): the new estimate replaces W.
double update_estimate(int method, float s, float* w, const float* o, const float* e, std::size_t n,
                       double low, double high, float floor_value);
// Enhanced methods: W = O - s W before the Wiener filter ...
double enhanced_difference(float s, float* w, const float* o, std::size_t n);
// ... and W = s E + W after it.
void enhanced_add(float s, float* w, const float* e, std::size_t n, float floor_value);

// Filters the packed X x Y plane (room for (X + 2) x Y floats; X, Y the
// options' working sizes) in place with the (radial, Z) table of Nr radial
// indices of Nu values reduced to a radial profile: mode 1 averages it over
// spherical shells of width sqrt(zstep^2 + rstep^2), mode 0 sums it over Z
// (the in-focus transfer, bins of rstep). The profile is normalized so that
// the mean passes unchanged. Returns 0, or -1 after the message when memory
// or the FFT set-up fails.
int iFilter2D(const DeconOptions& options, float* plane, const float* table, int nu, int nr,
              int mode, float zstep, float rstep, const char* name);

// Deconvolves one projected section O (packed X x Y, room for (X + 2) x Y
// floats, like E and W) into E: pre-filter, the ratio update (methods 1 to
// 3) or the Wiener-enhanced update (method 4, ratio after the third
// iteration), the stop rule (always on) and the smoothing schedule.
// `observe` sees every iteration. Returns 0, or -1 when a filter fails.
int iDeconvolveProjection2D(DeconOptions& options, float* o, float* e, float* w,
                            const float* otf_table, const float* wiener_table, float zstep,
                            float otf_step, float table_step, int padding, int otf_radial,
                            const float* prefilter, const float* smoothing, int table_radial,
                            int* iterations, double* last_r,
                            const std::function<void(const IterationInfo&)>& observe = {});

// Z noise filter of the pre-filter step; returns the threshold used.
float iApplyZNoiseFilter(float* volume, int nx, int ny, int nz);

// Debug images of "-saveimages" and "-saveotf", written under a temporary
// name and renamed when complete; 0 or the image library's error code (504
// for an empty name). An image that cannot be written is skipped by its
// callers.
int iWriteDebugStack(const char* name, int index, const float* volume, int nx, int ny, int nz,
                     float dx, float dy, float dz, float wavelength);
int iWriteDebugPlane(const char* name, int header_stream, const float* plane, int nx, int ny);
// The path of debug image `name` in the options' debug folder; "" when the
// run has none.
std::string debug_image_path(const DeconOptions& options, const char* name);

}  // namespace velquor
