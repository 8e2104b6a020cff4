// Iterative constrained deconvolution of one volume: read, Z noise filter,
// pre-filter, iterations of one of four update methods with a positivity
// floor, periodic smoothing and a stop rule, final smoothing, autoscale and
// write. Per-voxel loops and sums are serial; parallel work is in filt3d.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "imwin/imfile.h"
#include "velquor/decon_engine.hpp"

namespace velquor {

namespace {

// Takes the larger of the lower of a, b and of c capped by the higher one: (5, 1, 3) gives max(1,
// min(5, 3)) = 3.
float median3(float a, float b, float c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// The callbacks are optional, and calling an empty std::function would throw, so both helpers test
// first.
void report_status(const DeconProgress& progress, const std::string& message) {
    if (progress.status) progress.status(message);
}

void count_step(const DeconProgress& progress) {
    if (progress.step) progress.step();
}

// The pattern must consume exactly one double; snprintf cuts text that does not fit into 255
// characters.
std::string format(const char* pattern, double value) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

}  // namespace

// Compares against the installed memory, not what is free at the moment, so it refuses only
// requests that could never fit in RAM. Sizes are doubles so that large products cannot overflow
// an integer.
bool memory_can_hold(double bytes) {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) return true;  // unknown: the allocation decides
    return bytes <= double(pages) * double(page);
}

bool DeconVolumes::allocate_one(std::unique_ptr<float[]>& volume, int nx, int ny, int nz) {
    // The old volume is released before the new one is requested, so both never exist together,
    // and the pointer is null after a failure.
    volume.reset();
    if (nx < 0 || ny < 0 || nz < 0 ||
        !memory_can_hold((double(nx) + 2) * ny * nz * double(sizeof(float))))
        return false;
    // Two extra floats per row give filt3d the room for its in-place real transform. A 512 x 512 x
    // 64 volume takes 514 * 512 * 64 = 16842752 floats. The contents are left uninitialised.
    std::size_t n = (std::size_t(nx) + 2) * std::size_t(ny) * std::size_t(nz);
    volume.reset(new (std::nothrow) float[n]);
    return bool(volume);
}

StreamVolumeIO::StreamVolumeIO(const DeconOptions& options, int input_wave, int time, int panel,
                               int output_wave, int output_time)
    : options_(options),
      input_wave_(input_wave),
      time_(time),
      panel_(panel),
      output_wave_(output_wave),
      output_time_(output_time) {}

// `z` counts from the start of the selected range: with z_range[0] = 10, plane 3 is read from file
// section 13. The X and Y bounds passed on are inclusive, hence the - 1. Any library error is
// printed and becomes -1.
int StreamVolumeIO::read_plane(int z, float* plane) {
    const int stream = options_.input_stream;
    const int file_z = options_.z_range[0] + z;
    const int x0 = options_.x_range[0], y0 = options_.y_range[0];
    int rc = IMPosnZWTP(stream, file_z, input_wave_, time_, panel_);
    if (rc == 0)
        rc = IMRdPas(stream, plane, options_.nx, options_.ny, x0, x0 + options_.nx - 1, y0,
                     y0 + options_.ny - 1);
    if (rc != 0) {
        std::fprintf(stderr, "velquor: error reading input image z=%d (err=%d, \"%s\").\n", file_z,
                     rc, IMRtErrText(rc));
        return -1;
    }
    return 0;
}

// Output sections are numbered from 0 whatever Z range was read, so no offset is added here,
// unlike in read_plane.
int StreamVolumeIO::write_plane(int z, const float* plane) {
    const int stream = options_.output_stream;
    int rc = IMPosnZWTP(stream, z, output_wave_, output_time_, panel_);
    if (rc == 0) rc = IMWrSec(stream, plane);
    if (rc != 0) {
        std::fprintf(stderr, "velquor: error writing output image z=%d (err=%d, \"%s\").\n", z, rc,
                     IMRtErrText(rc));
        return -1;
    }
    return 0;
}

// The first volume sets both extremes unconditionally, so their initial values have no influence.
// Means are summed unweighted, one per volume.
void WaveStatistics::add(const VolumeResult& result) {
    if (volumes == 0 || result.minimum < minimum) minimum = result.minimum;
    if (volumes == 0 || result.maximum > maximum) maximum = result.maximum;
    sum_of_means += result.mean;
    ++volumes;
}

// Limits the upper display bound to ten times the distance from minimum to mean, so a few very
// bright voxels do not darken the rest. Minimum 0, mean 100 and maximum 5000 give 1100.
float WaveStatistics::display_maximum() const {
    double m = mean();
    return float(std::min(double(maximum), m + 10.0 * (m - double(minimum))));
}

// The scaling is stored only if the statistics were accepted; the first nonzero code is returned.
int store_wave_statistics(int stream, int wave, const WaveStatistics& stats) {
    int rc = IMAlWavMMM(stream, wave, stats.minimum, stats.maximum, float(stats.mean()));
    if (rc == 0) rc = IMAlScl2(stream, wave, stats.minimum, stats.display_maximum(), 1.0f, 0.0f);
    return rc;
}

// Replaces dim voxels by the median of themselves and their two Z neighbours. The limit comes from
// the first clear histogram peak, and brighter voxels stay as they are, which protects real
// structure. The first and last planes are not changed. The threshold is returned even if nothing
// was filtered.
float iApplyZNoiseFilter(float* volume, int nx, int ny, int nz) {
    const std::size_t plane = std::size_t(nx) * std::size_t(ny);
    const std::size_t n = plane * std::size_t(nz);
    std::vector<long long> histogram(8193, 0);
    for (std::size_t i = 0; i < n; ++i) {
        float scaled = volume[i] * 0.125f;
        // Bins are 8 intensity units wide. Values below 8 go to bin 0 and values from 65536 up to
        // bin 8192; the peak search skips both, so clipped voxels cannot pose as the peak. The
        // range test comes before the cast because converting an oversized float to int is
        // undefined.
        int bin = scaled >= 8192.0f ? 8192 : (scaled > 0 ? int(scaled) : 0);
        ++histogram[std::size_t(bin)];
    }
    long long highest = -1;
    int peak = 1, lower = 0;
    for (int bin = 1; bin <= 8191; ++bin) {
        // A tie moves the peak to the later bin and restarts the count; four lower bins since the
        // last peak end the search, so small dips do not stop it early.
        if (histogram[bin] >= highest) {
            highest = histogram[bin];
            peak = bin;
            lower = 0;
        } else if (++lower == 4) {
            break;
        }
    }
    // A peak in bin 50 gives 50 * 8 + 1000 = 1400.
    const float threshold = float(peak) * 8.0f + 1000.0f;
    std::printf("Z noise filter threshold=%.2f\n", threshold);
    if (nz < 3) return threshold;

    // Plane by plane with the original values of the planes before and at z;
    // the same medians as per-column copies of the Z values.
    std::vector<float> previous, current;
    try {
        previous.assign(volume, volume + plane);
        current.resize(plane);
    } catch (const std::bad_alloc&) {
        std::printf("iApplyZNoiseFilter: unable to allocate memory for %d pixels\n", nz);
        return threshold;
    }
    for (int z = 1; z < nz - 1; ++z) {
        float* here = volume + std::size_t(z) * plane;
        const float* next = here + plane;
        // `here` is overwritten below, so its original values are saved first: this plane's
        // comparison and the next plane's median both need them. `next` has not been touched yet.
        std::memcpy(current.data(), here, plane * sizeof(float));
        for (std::size_t i = 0; i < plane; ++i) {
            if (current[i] < threshold) here[i] = median3(previous[i], current[i], next[i]);
        }
        // The saved originals of plane z become the "before" plane of z + 1; the other buffer is
        // simply refilled in the next round.
        std::swap(previous, current);
    }
    return threshold;
}

// On entry `w` is the blurred estimate without the factor s; on return it is the next estimate, at
// least floor_value. `e` is read but not changed, so the caller has to copy `w` over it. The
// result is the sum of |o - s * blur|, measured before the update. Method 1 adds a weighted
// difference, other values multiply by a ratio.
double update_estimate(int method, float s, float* w, const float* o, const float* e, std::size_t n,
                       double low, double high, float floor_value) {
    double residual = 0;
    if (method == 1) {
        const double mid = (low + high) / 2.0;
        const double range2 = (high - low) * (high - low);
        for (std::size_t i = 0; i < n; ++i) {
            float blurred = w[i] * s;
            float d = o[i] - blurred;
            residual += std::fabs(d);
            double offset = double(blurred) - mid;
            // The weight is a parabola that is 1 in the middle of the measured range and 0 at its
            // ends and beyond. For a range of 0 to 100, a blur of 50 gives 1, 75 gives 0.75 and
            // 100 gives 0. The caller must pass high > low, or the division breaks down.
            double gain = std::max(0.0, 1.0 - 4.0 * offset * offset / range2);
            float v = float(double(s * e[i]) + gain * double(d));
            w[i] = v < floor_value ? floor_value : v;
        }
        return residual;
    }
    for (std::size_t i = 0; i < n; ++i) {
        float blurred = w[i] * s;
        residual += std::fabs(o[i] - blurred);
        float v;
        // The ratio is capped so that a tiny blur cannot blow a voxel up: o = 50 over 0.01 would
        // be 5000 and becomes 100. Below the limit no ratio is formed; the scaled estimate stays
        // where something was measured, and other voxels drop to the floor.
        if (std::fabs(blurred) > 0.001f)
            v = std::min(o[i] / blurred, 100.0f) * s * e[i];
        else
            v = o[i] >= 0.001f ? s * e[i] : floor_value;
        w[i] = v < floor_value ? floor_value : v;
    }
    return residual;
}

// Leaves the signed difference in `w`, ready for the Wiener filter, and returns the sum of
// magnitudes. The residual is therefore taken before that filter and is comparable with the one
// from update_estimate.
double enhanced_difference(float s, float* w, const float* o, std::size_t n) {
    double residual = 0;
    for (std::size_t i = 0; i < n; ++i) {
        float d = o[i] - w[i] * s;
        w[i] = d;
        residual += std::fabs(d);
    }
    return residual;
}

// Second half of the enhanced update: `w` enters as the filtered difference and leaves as the next
// estimate. The scale must be the one given to enhanced_difference.
void enhanced_add(float s, float* w, const float* e, std::size_t n, float floor_value) {
    for (std::size_t i = 0; i < n; ++i) {
        float v = s * e[i] + w[i];
        w[i] = v < floor_value ? floor_value : v;
    }
}

// Runs one volume from reading to writing. `w` goes through the filters and holds the new estimate
// after each update, `e` keeps the previous one and `o` the fixed reference, so only `w` needs the
// padding filt3d asks for. The first failing read, filter or write ends the run with its code and
// leaves `result` at its defaults.
int deconvolve_volume(DeconOptions& options, const FilterTables& tables, DeconVolumes& volumes,
                      VolumeIO& io, float wavelength, int time_index, int output_wave,
                      int output_time, int panel, float background, const DeconProgress& progress,
                      VolumeResult& result) {
    const int nx = options.nx, ny = options.ny, nz = options.nz;
    const std::size_t plane = std::size_t(nx) * std::size_t(ny);
    const std::size_t n = plane * std::size_t(nz);
    const int p = tables.padding;
    float* w = volumes.work.get();
    float* o = volumes.observed.get();
    float* e = volumes.estimate.get();
    const float floor_value = options.minimum_value;
    result = VolumeResult{};

    std::printf("Deconvolving wavelength %.1f, time point %d (3D)...\n", wavelength,
                time_index + 1);
    report_status(progress, "Reading data from disk...");
    options.method = options.method_requested;

    for (int z = 0; z < nz; ++z) {
        float* section = w + std::size_t(z) * plane;
        if (int rc = io.read_plane(z, section)) return rc;
        // Done before any transform: a Fourier filter treats a section as periodic, so a jump
        // between opposite edges would spread into the image.
        if (options.rolloff > 0) vBorderRolloff(section, nx, ny, options.rolloff);
    }
    if (options.save_images)
        iWriteDebugStack(debug_image_path(options, "rolloff").c_str(), 0, w, nx, ny, nz, options.dx,
                         options.dy, options.dz, wavelength);

    if (options.prefilter_on) {
        iApplyZNoiseFilter(w, nx, ny, nz);
        std::string message = format("Prefiltering wavelength %.1f...", wavelength);
        std::printf("%s\n", message.c_str());
        report_status(progress, message);
        if (int rc = filt3d(options, w, nx, ny, nz, tables.prefilter.get(), tables.table_step, p,
                            tables.table_radial, 0, nullptr, nullptr, nullptr, options.wrap_padding,
                            "prefiltering"))
            return rc;
        if (options.save_images)
            iWriteDebugStack(debug_image_path(options, "post_prefilter").c_str(), 0,
                             w + std::size_t(nz / 2) * plane, nx, ny, 1, options.dx, options.dy,
                             options.dz, wavelength);
        count_step(progress);
    }

    // Offset, scale and floor; the measured range keeps the additive gain finite.
    double sum_observed = 0;
    double low = 0, high = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The offset is removed before scaling, and the floor comes last. With background 100,
        // scale 2 and floor 0, 350 becomes 500 and 80 becomes 0.
        float v = std::max(floor_value, (w[i] - background) * options.intensity_scale);
        w[i] = v;
        sum_observed += v;
        if (i == 0 || v < low) low = v;
        if (i == 0 || v > high) high = v;
    }
    // A flat volume has no range, and update_estimate divides by its square.
    if (!(high > low)) high = low + 1e-8;
    std::memcpy(o, w, n * sizeof(float));
    std::memcpy(e, w, n * sizeof(float));
    // Asks the first blur for its mean, which sets the scale factor; the loop clears the request
    // afterwards, so later blurs skip that work.
    options.statistics_request = 1;

    std::printf("velquor: starting iterations...\n");
    std::printf("                  Standard       Avg Counts\n");
    std::printf(" Iteration      Residual (R)      Residual      Normalized R\n");
    std::printf(" ---------      ------------      --------      ------------\n");
    if (options.save_images) {
        iWriteDebugStack(debug_image_path(options, "mid_section_blur_0000").c_str(), 0,
                         w + std::size_t(nz / 2) * plane, nx, ny, 1, options.dx, options.dy,
                         options.dz, wavelength);
        iWriteDebugStack(debug_image_path(options, "mid_section_decon_0000").c_str(), 0,
                         e + std::size_t(nz / 2) * plane, nx, ny, 1, options.dx, options.dy,
                         options.dz, wavelength);
    }

    options.net_scaling = 1.0;
    double previous_r = 1.0, before_previous_r = 2.0, r0 = 0, r = 0;
    // Writing happens inside the last iteration, so at least one must run even if the option is 0
    // or negative.
    const int max_iterations = std::max(1, options.max_iterations);
    float smoothed_mean = 0;
    float result_min = 0, result_max = 0;

    for (int k = 0; k < max_iterations; ++k) {
        {
            char message[256];
            std::snprintf(message, sizeof message,
                          "Deconvolving wavelength: %.1f (iteration %d)...", wavelength, k + 1);
            report_status(progress, message);
        }
        // Kept apart because the enhanced update may change options.method below, while the report
        // must name the method that was used.
        const int method_used = options.method;

        float blur_min = 0, blur_max = 0, blur_mean = 0;
        if (int rc = filt3d(options, w, nx, ny, nz, tables.otf.get(), tables.otf_step, p,
                            tables.otf_radial, options.statistics_request, &blur_min, &blur_max,
                            &blur_mean, options.wrap_padding, "iterating"))
            return rc;
        const bool first = options.statistics_request != 0;
        options.statistics_request = 0;
        float s = 1.0f;
        if (k == 0 && first) {
            // An empty blur gives no factor (a measurement of zeros stays zeros).
            double blurred = double(blur_mean) * double(n);
            // Brings the blur to the total of the measurement: a sum of 1000000 over 1000 voxels
            // with a blurred mean of 800 gives 1.25. Later iterations keep s at 1.
            if (blurred != 0 && std::isfinite(blurred)) s = float(sum_observed / blurred);
        }

        double residual = 0;
        if (method_used == 1 || method_used == 2) {
            residual = update_estimate(method_used, s, w, o, e, n, low, high, floor_value);
        } else {
            residual = enhanced_difference(s, w, o, n);
            if (int rc = filt3d(options, w, nx, ny, nz, tables.wiener.get(), tables.otf_step, p,
                                tables.otf_radial, 0, nullptr, nullptr, nullptr,
                                options.wrap_padding, "wiener filter"))
                return rc;
            enhanced_add(s, w, e, n, floor_value);
            // The switch happens after iteration index enhanced_iterations, so a setting of 2
            // gives three enhanced passes, 0 to 2. Method 3 continues with the additive update,
            // other values with the ratio.
            if (k == options.enhanced_iterations) options.method = method_used == 3 ? 1 : 2;
        }

        if (options.net_scaling != 0) residual /= options.net_scaling;
        // A nearly empty measurement would make the quotient meaningless, so a large fixed value
        // stands in.
        r = sum_observed > 0.001 ? residual / sum_observed : 1e8;
        if (k == 0) r0 = r;
        std::printf(" %5d     %16.8f    %10.2f       %10.3f\n", k + 1, r, residual / double(n),
                    r / r0);
        std::fflush(stdout);

        // Needs two rises in a row, since one may be chance: 0.30, 0.31, 0.32 stops at the third
        // value. The start values 1.0 and 2.0 rule out a stop on the first pass.
        const bool stop =
            options.termination_test && r > previous_r && previous_r > before_previous_r;
        const bool last = k == max_iterations - 1 || stop;
        bool smoothed = false;
        if (last) {
            // Final pass: smooth with statistics, autoscale, floor, taper, write.
            float smooth_min = 0, smooth_max = 0;
            // This pass asks for statistics, because the autoscale below needs the maximum after
            // smoothing.
            if (int rc = filt3d(options, w, nx, ny, nz, tables.smoothing.get(), tables.table_step,
                                p, tables.table_radial, 1, &smooth_min, &smooth_max, &smoothed_mean,
                                options.wrap_padding, "smoothing"))
                return rc;
            double mean_written = smoothed_mean;
            if (options.autoscale_in_force &&
                (options.output_mode == 6 || options.output_mode == 1)) {
                const float allowed = options.output_mode == 6 ? 65535.0f : 32767.0f;
                if (options.verbose >= 2)
                    std::printf("Autoscale check for WTP=%d,%d,%d, fmax=%f, fMaxAllowed=%f\n",
                                output_wave, output_time, panel, smooth_max, allowed);
                if (smooth_max > allowed) {
                    // The divisor is the smallest whole number above the overshoot ratio: a
                    // maximum of 100000 against 65535 gives trunc(1.53) + 1 = 2, so f = 0.5 and
                    // the new maximum is 50000.
                    const float f = float(1.0 / (std::trunc(double(smooth_max) / allowed) + 1.0));
                    options.net_scaling *= f;
                    std::printf("Intensity scaled by %f, net scaling=%f, WTP=%d,%d,%d...\n", f,
                                options.net_scaling, output_wave, output_time, panel);
                    for (std::size_t i = 0; i < n; ++i) w[i] *= f;
                    mean_written *= f;
                }
            }
            result_min = result_max = std::max(w[0], floor_value);
            for (std::size_t i = 0; i < n; ++i) {
                // Smoothing can push voxels below the floor again, so it is applied once more. The
                // extremes are collected in the same loop, after the floor and before the taper.
                if (w[i] < floor_value) w[i] = floor_value;
                result_min = std::min(result_min, w[i]);
                result_max = std::max(result_max, w[i]);
            }
            if (options.verbose >= 1) {
                char description[80] = "";
                IMRtDataTypeDesc(options.output_mode, description, int(sizeof description));
                std::printf("Saving deconvolved image at WTP %d,%d,%d (nz=%d,mode=%d \"%s\")...\n",
                            output_wave, output_time, panel, nz, options.output_mode, description);
            }
            for (int z = 0; z < nz; ++z) {
                float* section = w + std::size_t(z) * plane;
                if (options.rolloff > 0) vBorderTaper(section, nx, ny, options.rolloff);
                if (int rc = io.write_plane(z, section)) return rc;
            }
            // Filled in only after all planes were written, so a caller sees these values only for
            // a complete volume.
            result.iterations = k + 1;
            result.last_r = r;
            result.minimum = result_min;
            result.maximum = result_max;
            result.mean = mean_written;
            result.net_scaling = options.net_scaling;
            std::printf("velquor: finished iterations (%d/%d).\n", k + 1, max_iterations);
        } else {
            before_previous_r = previous_r;
            previous_r = r;
            if (options.smooth_interval >= 1 && (k + 1) % options.smooth_interval == 0) {
                if (int rc = filt3d(options, w, nx, ny, nz, tables.smoothing.get(),
                                    tables.table_step, p, tables.table_radial, 0, nullptr, nullptr,
                                    nullptr, options.wrap_padding, "smoothing"))
                    return rc;
                // The next residual belongs to a smoothed estimate and may jump, so the history
                // restarts and cannot trigger a stop on the following pass.
                previous_r = 1.0;
                before_previous_r = 2.0;
                smoothed = true;
            }
        }

        if (progress.iteration) {
            IterationInfo info;
            info.iteration = k + 1;
            info.method = method_used;
            info.residual = residual;
            info.r = r;
            info.r0 = r0;
            // Refers to the periodic smoothing alone; it stays false on the last iteration
            // although the final smoothing ran.
            info.smoothed = smoothed;
            info.scale = s;
            progress.iteration(info);
        }
        // The copy must wait until here, since the updates above still read the old estimate. `w`
        // stays as the input of the next blur.
        std::memcpy(e, w, n * sizeof(float));
        count_step(progress);
        if (options.save_images) {
            iWriteDebugStack(debug_image_path(options, "mid_section_blur").c_str(), k + 1,
                             w + std::size_t(nz / 2) * plane, nx, ny, 1, options.dx, options.dy,
                             options.dz, wavelength);
            iWriteDebugStack(debug_image_path(options, "mid_section_decon").c_str(), k + 1,
                             e + std::size_t(nz / 2) * plane, nx, ny, 1, options.dx, options.dy,
                             options.dz, wavelength);
        }
        if (last) break;
    }
    return 0;
}

}  // namespace velquor
