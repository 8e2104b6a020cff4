// velquor's run: options, set-up, the wavelength loop, finish, and the
// status file and signal handling around them.
#include "run.hpp"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#ifndef VELQUOR_SERIAL
#include <omp.h>
#endif

#include "correction/correction.hpp"
#include "frame/status_file.hpp"
#include "imwin/imfile.h"
#include "imwin/output_file.hpp"
#include "imwin/session.h"
#include "options.hpp"
#include "velquor/decon_engine.hpp"

namespace velquor {

namespace {

// File-level state of the one run: run_velquor resets both objects, the parsers fill them, and the
// code below works on them by reference.
DeconOptions g_options;
correction::CorrectionOptions g_correction;

void write_text(const char* text) {
    // write may take just part of the text, so the loop goes on from where it stopped. It gives up
    // on an error, as the signal handler has nowhere to report one.
    size_t length = std::strlen(text);
    while (length > 0) {
        ssize_t n = ::write(2, text, length);
        if (n <= 0) return;
        text += n;
        length -= size_t(n);
    }
}

// The status file of the run's own naming in the temporary folder ("" when
// the caller named one), removed when the run ends: nobody else knows it.
char g_own_status[4096];

// Only write(2), unlink(2) and _exit here: the handler may interrupt
// anything. An unfinished output goes; the earlier file at its name stays.
extern "C" void vDeconSignalHandler(int signal_number) {
    // The clean-up comes before any message, so it is done even if stderr cannot take the text.
    // g_own_status is a plain array because a handler must not depend on a string object that may
    // be in the middle of a change.
    imwin::removePendingTemporaries();
    if (g_own_status[0]) unlink(g_own_status);
    // A quit signal counts as a cancel and ends with status 2; the other signals end with 1.
    if (signal_number == SIGQUIT) {
        write_text("velquor: process canceled.\n");
        write_text("Exiting...\n");
        _exit(2);
    }
    if (signal_number == SIGSEGV) {
        write_text("velquor: segmentation violation.\n");
        write_text("Exiting...\n");
        _exit(1);
    }
    // The number is formatted by hand because printf-like functions are not allowed in a signal
    // handler. The digits come out lowest first: 15 is stored as "5", "1" and copied back from the
    // end.
    char digits[16];
    int n = 0;
    unsigned value = unsigned(signal_number);
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value && n < 15);
    char text[96] = "velquor: stopping due to internal error (signal ";
    size_t at = std::strlen(text);
    while (n > 0) text[at++] = digits[--n];
    // strcat needs the end marked. The 48 characters of the opening, at most 15 digits and the
    // closing text stay well within the 96 bytes.
    text[at] = 0;
    std::strcat(text, ").\n");
    write_text(text);
    write_text("Exiting...\n");
    _exit(1);
}

void install_signal_handler() {
    // The braces zero the structure, so no flags are set. Since each path of the handler ends in
    // _exit, interrupted calls are not resumed.
    struct sigaction action {};
    action.sa_handler = vDeconSignalHandler;
    sigemptyset(&action.sa_mask);
    for (int s :
         {SIGQUIT, SIGSEGV, SIGBUS, SIGINT, SIGTRAP, SIGTERM, SIGHUP, SIGABRT, SIGFPE, SIGSYS})
        sigaction(s, &action, nullptr);
}

// The status file in velquor's form ("%f" percentage) and the step count
// (counted in doubles: a plan of volumes times iterations can pass 2^63).
class Status {
  public:
    // The path has to be set before the first write; run_velquor does so right after parsing.
    void set_path(const std::string& path) { path_ = path; }
    void plan(double steps) { planned_ = steps; }
    void step() { ++done_; }
    // Lets a volume count as a whole block of iterations, for work that does not report single
    // steps.
    void step(double n) { done_ += n; }
    void write(const std::string& message) {
        // Without a plan the percentage is 0, which also avoids a division by zero. The cap keeps
        // surplus steps from showing more than 100.
        double percent = planned_ > 0 ? std::min(100.0, 100.0 * done_ / planned_) : 0;
        write(message, percent);
    }
    void write(const std::string& message, double percent) {
        // Puts buffered console text out first, so that it does not lag behind the status file. A
        // status file that cannot be written brings a warning and the run goes on.
        std::fflush(stdout);
        if (!frame::updateStatus(path_.c_str(), message, percent, {.decimals = 6}))
            std::fprintf(stderr, "Unable to open deconvolution status file %s.\n", path_.c_str());
    }

  private:
    std::string path_;
    double planned_ = 0, done_ = 0;
};

Status g_status;

// Makes three letters from the current second by its remainders for 25, 24 and 23. Second 1000
// leaves 0, 16 and 11, which gives "AQL". As the three divisors share no factor, a tag comes round
// again after 13800 seconds. It becomes part of the corrected image's name.
void make_file_tag(DeconOptions& o) {
    for (int i = 0; i < 3; ++i) {
        timeval now{};
        gettimeofday(&now, nullptr);
        long s = long(double(now.tv_sec) + double(now.tv_usec) * 1e-6);
        int mod = 25 - i;
        o.file_tag[i] = char('A' + s % mod);
    }
    o.file_tag[3] = 0;
}

#ifndef VELQUOR_SERIAL
// The threads the Fourier loops run on.
int processor_count() {
    return omp_get_max_threads();
}
#endif

// Hands the status back, so that a caller can announce the end and return in one statement.
int quit_with(int status) {
    std::printf("Quitting...\n");
    std::fflush(stdout);
    return status;
}

// Pixels of an inclusive range, at least 1.
int range_size(const int range[2]) {
    // The subtraction is done in 64 bits, because a range of 0 to the largest int holds one more
    // pixel than an int can count. A reversed range such as 0 to -1 gives 0 and is raised to 1.
    return int(std::clamp((long long)range[1] - range[0] + 1, 1LL,
                          (long long)std::numeric_limits<int>::max()));
}

// Sections of the output: Z x wavelengths x time points x panels (exact up
// to 2^53, far past the int an image file counts them in).
double output_sections(const DeconOptions& o) {
    return double(o.nz) * o.output_waves * o.output_times * o.output_panels;
}

std::string mode_text(int mode) {
    // The zeroed buffer makes the result an empty string if the call writes nothing into it.
    char text[128] = {};
    IMRtDataTypeDesc(mode, text, int(sizeof text));
    return text;
}

// Opens the output and writes its header: the region's sizes, the output
// wavelengths and time points, sequence ZWTP, spacing and header of the
// input with the processed sections' extended header. The output is an
// atomic new file: it replaces the file at its name only when complete.
int create_output(DeconOptions& o, const float* output_waves) {
    int rc = IMOpen(o.output_stream, o.output_name.c_str(), "new_atomic");
    if (rc) {
        std::printf("velquor: unable to output file \"%s\" (err=%d, \"%s\")\n",
                    o.output_name.c_str(), rc, IMRtErrText(rc));
        // The stream did not open here, so there is nothing to close, unlike in the failure branch
        // at the end.
        return quit_with(1);
    }
    IMAlCon(o.output_stream, 1);
    // Each call runs only if the ones before it succeeded, so rc holds the first error and is
    // reported once. The input's header is copied first; the calls after it then put the output's
    // own sizes, pixel type and wavelengths in its place.
    if (!rc) rc = IMTrHdr(o.output_stream, o.input_stream);
    if (!rc) rc = IMAlXY(o.output_stream, o.nx, o.ny);
    if (!rc)
        rc = IMAlZWTP(o.output_stream, o.nz, o.output_waves, o.output_times, o.output_panels, 2);
    if (!rc) rc = IMAlMode(o.output_stream, o.output_mode);
    if (!rc) rc = IMAlWav(o.output_stream, o.output_waves, output_waves);
    if (!rc) rc = IMAlDel2(o.output_stream, o.dx, o.dy, o.dz);
    if (!rc) {
        // The product fits: the run refused more sections than an int holds.
        int size[3] = {o.nx, o.ny, int(output_sections(o))};
        int start[3] = {0, 0, 0};
        IMAlSiz(o.output_stream, size, start);
        // IMAlSiz is given just the total number of sections, so the separate counts are stated
        // once more after it: 10 Z, 2 wavelengths, 5 times and 1 panel make 100 sections.
        IMAlZWTP(o.output_stream, o.nz, o.output_waves, o.output_times, o.output_panels, 2);
        int flags[kMaxWaves] = {};
        // The flags are indexed by the input's wavelengths: a wave_list of 1, 2 in a file of three
        // gives 0, 1, 1. They cannot express an order, which fits the ascending list that
        // get_wtswitch builds.
        for (int w = 0; w < o.output_waves; ++w) flags[o.wave_list[w]] = 1;
        IMTrExHdr4(o.output_stream, o.input_stream, o.z_range[0], o.z_range[1], 1, flags,
                   o.input_waves, o.first_time, o.last_time, o.time_step, 0, o.output_panels - 1);
        rc = IMWrHdr2(o.output_stream, 1);
    }
    if (rc) {
        std::printf("velquor: unable to output file \"%s\" (err=%d, \"%s\")\n",
                    o.output_name.c_str(), rc, IMRtErrText(rc));
        // Run::execute marks the output as open only after this function succeeds, so its
        // destructor would not close the stream on this path.
        IMClose(o.output_stream);
        return quit_with(1);
    }
    return 0;
}

// Copies one wavelength unchanged; its statistics go into the header.
int pass_wavelength(DeconOptions& o, int output_wave, float wavelength) {
    std::printf("Passing wavelength %.1f...\n", double(wavelength));
    const int input_wave = o.wave_list[output_wave];
    // One plane of the selected region is reused for every section.
    std::vector<float> plane(size_t(o.nx) * size_t(o.ny));
    double sum = 0;
    long long count = 0;
    float low = 0, high = 0;
    for (int p = 0; p < o.output_panels; ++p) {
        int output_time = 0;
        // t is 64 bits wide so that adding the step to a last point near the int limit does not
        // overflow before the comparison ends the loop.
        for (long long t = o.first_time; t <= o.last_time; t += o.time_step, ++output_time) {
            for (int z = o.z_range[0]; z < o.z_range[0] + o.nz; ++z) {
                int rc = IMPosnZWTP(o.input_stream, z, input_wave, int(t), p);
                if (!rc)
                    rc = IMRdPas(o.input_stream, plane.data(), o.nx, o.ny, o.x_range[0],
                                 o.x_range[0] + o.nx - 1, o.y_range[0], o.y_range[0] + o.ny - 1);
                if (rc) {
                    std::fprintf(stderr,
                                 "velquor: error reading input image z=%d (err=%d, \"%s\").\n", z,
                                 rc, IMRtErrText(rc));
                    return -1;
                }
                // The first pixel of the whole wavelength, not of each plane, starts low and high;
                // otherwise the initial zeros would count as image values.
                for (float v : plane) {
                    if (count == 0 || v < low) low = v;
                    if (count == 0 || v > high) high = v;
                    sum += v;
                    ++count;
                }
                // The output is numbered from 0 in Z and time: with sections 5 to 9 and times 2
                // and 5 selected, input section 7 at time 5 goes to section 2 at time 1.
                rc = IMPosnZWTP(o.output_stream, z - o.z_range[0], output_wave, output_time, p);
                if (!rc) rc = IMWrSec(o.output_stream, plane.data());
                if (rc) {
                    std::fprintf(stderr,
                                 "velquor: error writing output image z=%d (err=%d, \"%s\").\n",
                                 z - o.z_range[0], rc, IMRtErrText(rc));
                    return -1;
                }
            }
            // A copied volume counts as many steps as a deconvolved one may take, because the plan
            // gives every volume max_iterations steps.
            g_status.step(o.max_iterations);
        }
        // Cross-checks the loop against the number of time points the output header was written
        // with; a difference is reported but does not end the run.
        if (output_time != o.output_times)
            std::fprintf(stderr,
                         "velquor.c code error: mismatched number of output time-points (%d/%d)\n",
                         output_time, o.output_times);
    }
    IMAlWavMMM(o.output_stream, output_wave, low, high, count ? float(sum / double(count)) : 0.0f);
    return 0;
}

// Recomputes the statistics of wavelengths whose stored maximum exceeds
// what the output's pixel type holds (values were clipped on writing); the
// output is still open on its stream.
void iValidateAndRecalcStats(DeconOptions& o) {
    // Has to run between the last pixel write and IMCommit, as it reads the finished sections back
    // through the output's own stream.
    IMAlCon(o.output_stream, 1);
    double smallest = 0, largest = 0;
    IMRtDataTypeMinMax(o.output_stream, &smallest, &largest);
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, np = 0;
    IMRtXY(o.output_stream, &nx, &ny);
    IMRtZWTP2(o.output_stream, &nz, &nw, &nt, &np);
    std::vector<float> plane;
    bool changed = false;
    for (int w = 0; w < nw; ++w) {
        float mn = 0, mx = 0, mean = 0;
        IMRtWavMMM(o.output_stream, w, &mn, &mx, &mean);
        // A wavelength within the type's limits keeps its statistics. For signed 16-bit output, a
        // stored maximum of 40000 lies above 32767, so the pixels are read again. The negated test
        // also skips a maximum that is NaN.
        if (!(double(mx) > largest)) continue;
        // The plane is allocated for the first wavelength that needs it and then kept, so output
        // without clipped values costs no memory.
        if (plane.empty()) {
            // Running out of memory here must not lose a finished result: the exception is caught,
            // the stored statistics stay and the output is still completed.
            try {
                plane.resize(size_t(nx) * size_t(ny));
            } catch (const std::bad_alloc&) {
                std::printf(
                    "iValidateAndRecalcStats: unable to allocate memory for image statistics "
                    "validation...\n");
                break;
            }
        }
        std::printf("Recalculating min/max/mean for channel %d...  ", w + 1);
        double sum_of_means = 0;
        long sections = 0;
        float low = 0, high = 0;
        for (int p = 0; p < np; ++p)
            for (int t = 0; t < nt; ++t)
                for (int z = 0; z < nz; ++z) {
                    // A section that cannot be read back is left out of the figures and of the
                    // section count.
                    if (IMPosnZWTP(o.output_stream, z, w, t, p) ||
                        IMRdSec(o.output_stream, plane.data()))
                        continue;
                    double sum = 0;
                    // low and high start from the first section that was read, which need not be
                    // the first in the file.
                    if (sections == 0) low = high = plane.front();
                    for (float v : plane) {
                        low = std::min(low, v);
                        high = std::max(high, v);
                        sum += v;
                    }
                    // All sections have the same number of pixels, so the mean of their means
                    // equals the mean of all pixels, without one huge running sum.
                    sum_of_means += sum / double(plane.size());
                    ++sections;
                }
        float mean_value = sections ? float(sum_of_means / double(sections)) : 0.0f;
        std::printf("   %.1f / %.1f / %.2f\n", double(low), double(high), double(mean_value));
        IMAlWavMMM(o.output_stream, w, low, high, mean_value);
        changed = true;
    }
    // The header was written before this function ran, so it is written again when a wavelength
    // has changed.
    if (changed) IMWrHdr2(o.output_stream, 0);
}

// Shows values in force, not just those typed: it must follow derive_filter_parameters and the
// steps that settle roll-off, Z padding and autoscaling.
void print_summary(const DeconOptions& o) {
    std::printf("velquor: 3D iterative constrained deconvolution\n");
    std::printf("  Input image file............................. %s\n", o.input_name.c_str());
    std::printf("  Output image file............................ %s\n", o.output_name.c_str());
    std::printf("  Method (1=add,2=ratio,3=enh add,4=enh ratio). %d\n", o.method_requested);
    std::printf("  Values subtracted from image.................");
    for (int w = 0; w < o.input_waves && w < kMaxWaves; ++w)
        std::printf(" %8.2f", double(o.background[w]));
    std::printf("\n");
    std::printf("  Intensity scaling factor..................... %12.4f\n",
                double(o.intensity_scale));
    std::printf("  Border roll-off size (pixels)................ %d\n", o.rolloff);
    std::printf("  Pre-filter cut-off values (microns).......... %10.4f,%10.4f\n",
                double(o.prefilter_low), double(o.prefilter_high));
    std::printf("  Sigma for smoothing.......................... %10.4f\n", double(o.smooth_sigma));
    std::printf("  Sigma for smoothing Wiener filter............ %10.4f\n",
                double(o.wiener_smooth_sigma));
    std::printf("  S:N value for Wiener filter.................. %10.4f\n", double(o.wiener_sn));
    std::printf("  Z padding.................................... %d\n", o.z_padding);
    std::printf("  Number of iterations before smoothing........ %d\n", o.smooth_interval);
    std::printf("  Maximum number of iterations................. %d\n", o.max_iterations);
    if (o.projected) std::printf("  2D deconvolution of projected image..........\n");
    std::printf("  Autoscaling.................................. %s\n",
                o.autoscale_in_force ? "enabled" : "disabled");
}

// The run after option parsing; the input is open on its stream.
class Run {
  public:
    explicit Run(DeconOptions& o) : o_(o) {}
    // Covers the early returns of execute and exceptions: whichever streams are open by then are
    // closed.
    ~Run() { close_streams(); }
    int execute();

  private:
    // Clearing the flags makes a second call harmless, which matters because execute calls this
    // itself before the destructor does.
    void close_streams() {
        if (input_open_) IMClose(o_.input_stream);
        if (output_open_) IMClose(o_.output_stream);
        if (otf_open_) IMClose(o_.otf_stream);
        input_open_ = output_open_ = otf_open_ = false;
    }
    int deconvolve_wavelength(int output_wave, float wavelength);
    int deconvolve_projections(int output_wave, float wavelength);

    DeconOptions& o_;
    // Each flag is set directly after its stream has opened, so that a stream which failed to open
    // is not closed.
    bool input_open_ = false, output_open_ = false, otf_open_ = false;
    // Indexed by the wavelength's place in the input file, whereas output_waves_ is indexed by its
    // place in the output; wave_list leads from the second to the first.
    float input_waves_[IM_MAX_WAVES] = {};
    float output_waves_[kMaxWaves] = {};
    // The tables and volumes are allocated once in execute and reused by each wavelength;
    // prepare_otf runs again at the start of each one that is deconvolved.
    FilterTables tables_;
    DeconVolumes volumes_;
    std::unique_ptr<float[]> spare_;
    // The result of the last volume or section processed; its iteration count and last_r go into
    // the title line of the output.
    VolumeResult last_;
};

int Run::deconvolve_wavelength(int output_wave, float wavelength) {
    // The OTF has to be prepared before the branch for 2D sections, because both ways of working
    // use it. The wavelength is looked up by its place in the input file.
    if (int rc = prepare_otf(o_, tables_, o_.otf_stream, input_waves_[o_.wave_list[output_wave]],
                             input_waves_[0]))
        return rc;
    if (o_.projected) return deconvolve_projections(output_wave, wavelength);
    // The two callbacks let deconvolve_volume report messages and single iterations without
    // knowing the status file.
    DeconProgress progress;
    progress.status = [](const std::string& message) { g_status.write(message); };
    progress.step = [] { g_status.step(); };
    WaveStatistics stats;
    for (int p = 0; p < o_.output_panels; ++p) {
        int output_time = 0;
        for (long long t = o_.first_time; t <= o_.last_time; t += o_.time_step, ++output_time) {
            // Joins the position to read in the input with the position to write in the output, so
            // the engine can work by section number alone.
            StreamVolumeIO io(o_, o_.wave_list[output_wave], int(t), p, output_wave, output_time);
            VolumeResult result;
            if (int rc =
                    deconvolve_volume(o_, tables_, volumes_, io, wavelength, int(t), output_wave,
                                      output_time, p, o_.background[output_wave], progress, result))
                return rc;
            // Statistics gather over all panels and time points, since the header holds one
            // minimum, maximum and mean per wavelength.
            stats.add(result);
            last_ = result;
        }
        if (output_time != o_.output_times)
            std::fprintf(stderr, "velquor code error: output time-point mismatch (%d/%d)\n",
                         output_time, o_.output_times);
    }
    store_wave_statistics(o_.output_stream, output_wave, stats);
    if (o_.verbose >= 1)
        std::printf("MMM iwo %d: %.1f %.1f %.2f\n", output_wave, double(stats.minimum),
                    double(stats.maximum), stats.mean());
    return 0;
}

// Every section deconvolved as a 2D image; the OTF is prepared already.
int Run::deconvolve_projections(int output_wave, float wavelength) {
    const int nx = o_.nx, ny = o_.ny;
    const std::size_t n = std::size_t(nx) * std::size_t(ny);
    // In this mode the three buffers hold a single plane each, and every section passes through
    // them in turn.
    float* observed = volumes_.observed.get();
    float* estimate = volumes_.estimate.get();
    float* work = volumes_.work.get();
    const float zstep = 1.0f / float(tables_.padding);
    WaveStatistics stats;
    for (int p = 0; p < o_.output_panels; ++p) {
        int output_time = 0;
        for (long long t = o_.first_time; t <= o_.last_time; t += o_.time_step, ++output_time) {
            std::printf("Deconvolving wavelength %.1f, time point %d (2D)...\n", double(wavelength),
                        int(t) + 1);
            StreamVolumeIO io(o_, o_.wave_list[output_wave], int(t), p, output_wave, output_time);
            for (int z = 0; z < o_.nz; ++z) {
                if (int rc = io.read_plane(z, observed)) return rc;
                // The taper is applied to the observed plane in memory after reading, before the
                // 2D deconvolution uses it.
                if (o_.rolloff > 0) vBorderRolloff(observed, nx, ny, o_.rolloff);
                int iterations = 0;
                double last_r = 0;
                if (int rc = iDeconvolveProjection2D(
                        o_, observed, estimate, work, tables_.otf.get(), tables_.wiener.get(),
                        zstep, tables_.otf_step, tables_.table_step, tables_.padding,
                        tables_.otf_radial, tables_.prefilter.get(), tables_.smoothing.get(),
                        tables_.table_radial, &iterations, &last_r))
                    return rc;
                if (int rc = io.write_plane(z, estimate)) return rc;
                VolumeResult result;
                result.iterations = iterations;
                result.last_r = last_r;
                // The statistics take the first nx * ny floats, the same packed plane that was
                // handed to write_plane; the buffer itself is longer.
                result.minimum = *std::min_element(estimate, estimate + n);
                result.maximum = *std::max_element(estimate, estimate + n);
                double sum = 0;
                for (std::size_t i = 0; i < n; ++i) sum += estimate[i];
                result.mean = sum / double(n);
                stats.add(result);
                last_ = result;
            }
            // A time point counts as max_iterations steps however many its sections needed, in
            // line with the plan made in execute.
            g_status.step(o_.max_iterations);
            char message[96];
            std::snprintf(message, sizeof message, "Deconvolving projections, wavelength %.1f...",
                          double(wavelength));
            g_status.write(message);
        }
        if (output_time != o_.output_times)
            std::fprintf(stderr, "velquor code error: output time-point mismatch (%d/%d)\n",
                         output_time, o_.output_times);
    }
    store_wave_statistics(o_.output_stream, output_wave, stats);
    if (o_.verbose >= 1)
        std::printf("MMM iwo %d: %.1f %.1f %.2f\n", output_wave, double(stats.minimum),
                    double(stats.maximum), stats.mean());
    return 0;
}

int Run::execute() {
    DeconOptions& o = o_;
    // A steady clock keeps the elapsed time right even if the system time is changed during the
    // run.
    auto started = std::chrono::steady_clock::now();
    derive_filter_parameters(o);

    // Step 7: the input, read-only, quietly.
    IMAlPrt(0);
    // The parser closed the input after reading its sizes, and a correction may have replaced
    // input_name since, so the file is opened and its header read afresh.
    int rc = IMOpen(o.input_stream, o.input_name.c_str(), "ro");
    if (rc) {
        std::printf("velquor: unable to open input file (B) \"%s\" (err=%d, \"%s\")\n",
                    o.input_name.c_str(), rc, IMRtErrText(rc));
        return quit_with(1);
    }
    input_open_ = true;
    IMAlCon(o.input_stream, 1);
    // Every size below comes from the header: it must describe the file.
    rc = IMCheckDataSize(o.input_stream);
    // Stops before the header's sizes are used to allocate memory or to place reads.
    if (rc) {
        std::printf("velquor: unable to read input file \"%s\" (err=%d, \"%s\")\n",
                    o.input_name.c_str(), rc, IMRtErrText(rc));
        return quit_with(1);
    }
    IMRtXY(o.input_stream, &o.file_nx, &o.file_ny);
    IMRtDel2(o.input_stream, &o.dx, &o.dy, &o.dz);
    IMRtZWTP2(o.input_stream, &o.file_nz, &o.input_waves, &o.input_times, &o.input_panels);
    if (o.input_waves < 1) {
        std::printf("velquor: the number of wavelengths must be at least 1 (%d)\n", o.input_waves);
        return 1;
    }
    for (int w = 0; w < o.input_waves && w < IM_MAX_WAVES; ++w)
        IMRtWav2(o.input_stream, w, &input_waves_[w]);

    // Step 8: working sizes.
    o.nx = range_size(o.x_range);
    o.ny = range_size(o.y_range);
    o.nz = range_size(o.z_range);
    // A step of 0 would divide by zero below and keep the time loops from ending.
    if (o.time_step < 1) o.time_step = 1;
    // A step past the range selects its first point only: it is kept at the
    // range's length, so that no time index past the last one is formed.
    if (o.time_step > o.last_time - o.first_time) o.time_step = o.last_time - o.first_time + 1;
    // Counts the points the time loops will visit: first 2, last 7 and step 3 give 5 / 3 + 1 = 2,
    // namely points 2 and 5.
    o.output_times = std::max(1, (o.last_time - o.first_time) / o.time_step + 1);
    o.output_panels = o.input_panels;
    for (int w = 0; w < o.output_waves; ++w) output_waves_[w] = input_waves_[o.wave_list[w]];
    // Checked before the sizes are rounded down to multiples of 4; a smaller size would be rounded
    // to 0.
    if (o.nx < 4 || o.ny < 4) {
        std::fflush(stdout);
        std::fprintf(stderr, "velquor: the X and Y sizes must be at least 4 pixels (%d x %d).\n",
                     o.nx, o.ny);
        return 1;
    }
    // Compared as a double, because the product could overflow an int before it was tested.
    // create_output relies on this when it converts the count.
    if (double sections = output_sections(o); sections > std::numeric_limits<int>::max()) {
        std::fflush(stdout);
        std::fprintf(stderr, "velquor: the output would hold %.0f sections; at most %d fit.\n",
                     sections, std::numeric_limits<int>::max());
        return 1;
    }
    // Up to three columns at the high end are dropped: 1022 pixels become 1020 and a range of 0 to
    // 1021 becomes 0 to 1019. The range has to follow, as reads take their limits from it.
    if (o.nx % 4) {
        o.nx -= o.nx % 4;
        o.x_range[1] = o.x_range[0] + o.nx - 1;
        std::printf("Changing the X-axis dimension to %d pixels (a multiple of 4)...\n", o.nx);
    }
    if (o.ny % 4) {
        o.ny -= o.ny % 4;
        o.y_range[1] = o.y_range[0] + o.ny - 1;
        std::printf("Changing the Y-axis dimension to %d pixels (a multiple of 4)...\n", o.ny);
    }
    // A border wider than half the plane would leave it.
    if (o.rolloff > 0) {
        // The test counts a roll-off outside 2 to 64 as 16. For a 40 x 40 image, 30 is reduced to
        // 20. With sides of at least 4, a reduced value stays between 2 and 64 and so is not
        // itself counted as 16.
        int used = o.rolloff >= 2 && o.rolloff <= 64 ? o.rolloff : 16;
        int smaller = std::min(o.nx, o.ny);
        if (2 * used > smaller) {
            o.rolloff = smaller / 2;
            std::printf("velquor: border roll-off reduced to %d pixels for a %d x %d image.\n",
                        o.rolloff, o.nx, o.ny);
        }
    }

    // Steps 9 and 10.
    if (long long padding = z_padding_for(o.z_padding, o.nz); padding <= kMaxZPadding) {
        // Replaces the requested padding with the one in force; the summary and the table sizes
        // below depend on it.
        o.z_padding = int(padding);
    } else {
        std::fflush(stdout);
        std::fprintf(stderr, "velquor: the Z padding must be at most %d (%lld).\n", kMaxZPadding,
                     padding);
        return 1;
    }
    // Scaling against saturation applies to 3D runs with 16-bit integer output (modes 1 and 6);
    // floating-point output has no such narrow limit.
    o.autoscale_in_force =
        !o.projected && o.autoscale && (o.output_mode == 1 || o.output_mode == 6);

    // Step 11.
    if (int status = create_output(o, output_waves_)) return status;
    // From here an early return closes the output without IMCommit, so an OTF that turns out to be
    // unusable does not replace an earlier result of the same name.
    output_open_ = true;
    if (o.verbose >= 2)
        std::printf("Intermediate and final pixel data types: %d %d\n", o.output_mode,
                    o.output_mode);

    // Step 12: the OTF.
    std::printf("Opening OTF file (%s)...\n", o.otf_name.c_str());
    rc = IMOpen(o.otf_stream, o.otf_name.c_str(), "ro");
    if (rc) {
        std::printf("velquor: unable to open OTF \"%s\" (err=%d, \"%s\")\n", o.otf_name.c_str(), rc,
                    IMRtErrText(rc));
        return quit_with(1);
    }
    // Marked open before the checks that follow, as each of them may return.
    otf_open_ = true;
    IMAlCon(o.otf_stream, 1);
    rc = IMCheckDataSize(o.otf_stream);
    if (rc) {
        std::printf("velquor: unable to read OTF \"%s\" (err=%d, \"%s\")\n", o.otf_name.c_str(), rc,
                    IMRtErrText(rc));
        return quit_with(1);
    }
    int otf_mode = 0, otf_kz = 0, otf_kr = 0, otf_waves = 0;
    IMRtMode(o.otf_stream, &otf_mode);
    // In an OTF file the X size is the number of kz samples and the Y size the number of kr
    // samples.
    IMRtXY(o.otf_stream, &otf_kz, &otf_kr);
    int otf_nz = 0, otf_nt = 0;
    IMRtZWT2(o.otf_stream, &otf_nz, &otf_waves, &otf_nt);
    if (otf_waves < 1) {
        std::printf("velquor: invalid number of wavelengths (%d) in OTF file (%s).", otf_waves,
                    o.otf_name.c_str());
        std::fflush(stdout);
        return 1;
    }
    if (otf_mode != 2) {
        std::printf(
            "velquor: OTF must have floating-point pixel data (type %d).\nActual data type is %s "
            "(type %d).\n",
            2, mode_text(otf_mode).c_str(), otf_mode);
        return 1;
    }
    if (otf_kz < 1 || otf_kr < 1) {
        std::printf("velquor: invalid OTF size (%d x %d) in OTF file (%s).\n", otf_kz, otf_kr,
                    o.otf_name.c_str());
        return 1;
    }
    // The radial size has to be in the options before build_filter_tables reads them.
    o.otf_radial = otf_kr;

    // Step 13.
    print_summary(o);

    // Step 14.
    std::printf("Allocating image memory (nx=%d,ny=%d,sOpt->nzo=%d,total=%.1f MP)...\n", o.nx, o.ny,
                o.nz, double(o.nx) * o.ny * o.nz / 1048576.0);
    std::fflush(stdout);
    // Needs the final Z padding and the OTF sizes, so it cannot move above the steps that settle
    // them.
    if (!tables_.allocate(o.z_padding, otf_kz, otf_kr)) {
        std::fprintf(stderr, "velquor: unable to allocate memory. Quitting...\n");
        return -1;
    }
    // Sections are deconvolved one by one in this mode, so single planes are enough whatever the
    // number of sections.
    if (o.projected) {
        if (!DeconVolumes::allocate_one(volumes_.work, o.nx, o.ny, 1) ||
            !DeconVolumes::allocate_one(volumes_.observed, o.nx, o.ny, 1) ||
            !DeconVolumes::allocate_one(volumes_.estimate, o.nx, o.ny, 1) ||
            !DeconVolumes::allocate_one(spare_, o.nx, o.ny, 1)) {
            std::fprintf(stderr, "velquor: unable to allocate memory. Quitting...\n");
            return -1;
        }
        // Each row is two floats longer than nx, the room for a real transform's nx / 2 + 1
        // complex values: 512 pixels take 514 floats, or 257 complex values.
        volumes_.floats = (size_t(o.nx) + 2) * size_t(o.ny);
    } else {
        if (!DeconVolumes::allocate_one(volumes_.work, o.nx, o.ny, o.nz)) {
            // Computed as a double, so a size too big for an integer is still reported properly:
            // 1024 x 1024 x 64 gives 1026 * 1024 * 64 * 4 = 268959744 bytes.
            double bytes = (double(o.nx) + 2) * o.ny * o.nz * double(sizeof(float));
            std::fprintf(
                stderr,
                "velquor: failed to allocate memory for the 3D image (%lldx%dx%d, %.0f bytes).\n",
                (long long)o.nx + 2, o.ny, o.nz, bytes);
            return quit_with(-1);
        }
        if (!DeconVolumes::allocate_one(volumes_.observed, o.nx, o.ny, o.nz) ||
            !DeconVolumes::allocate_one(volumes_.estimate, o.nx, o.ny, o.nz)) {
            std::fprintf(stderr, "velquor: unable to allocate memory. Quitting...\n");
            return -1;
        }
        // The first factor is widened before multiplying, as the count for a large volume passes
        // the int range.
        volumes_.floats = (size_t(o.nx) + 2) * size_t(o.ny) * size_t(o.nz);
    }

    // Step 15.
    build_filter_tables(o, tables_);

    // Three wavelengths, ten times and one panel are 30 volumes; at 15 iterations that plans 450
    // steps, or 480 with the prefilter's one step per volume.
    double volumes = double(o.output_waves) * o.output_times * o.output_panels;
    g_status.plan(volumes * o.max_iterations + (o.prefilter_on ? volumes : 0));

    // Step 16.
    for (int w = 0; w < o.output_waves; ++w) {
        float wavelength = output_waves_[w];
        // "-pass=" values are compared exactly with the wavelengths from the header, whereas "-w="
        // accepts a difference below 0.001.
        bool passed = false;
        for (int i = 0; i < o.pass_count; ++i)
            if (o.pass_waves[i] == wavelength) passed = true;
        rc = passed ? pass_wavelength(o, w, wavelength) : deconvolve_wavelength(w, wavelength);
        // The first failing wavelength ends the run; the output is left without its commit.
        if (rc) return rc;
    }

    // Step 17.
    g_status.write("Finishing...", 100.0);
    char title[IM_TITLE_BYTES] = {};
    // snprintf cuts the line to the title's size. last_ describes the last volume deconvolved and
    // keeps its initial values when every wavelength was passed through.
    std::snprintf(title, sizeof title, "velquor: %d,%.4f,%d,%.4f,%.4f,%d,%.4f", o.method_requested,
                  double(o.wiener_enhancement), o.smooth_interval, double(o.smooth_sigma),
                  double(o.intensity_scale), last_.iterations, last_.last_r);
    int titles = 0, capacity = 0;
    IMRtNumLab(o.output_stream, &titles);
    IMRtMaxNumLab(o.output_stream, &capacity);
    // The line is added behind the existing titles if there is room; a full list is left as it is.
    if (titles < capacity) IMAlLab2(o.output_stream, title, titles, 1);
    IMWrHdr2(o.output_stream, 1);

    // Step 18.
    iValidateAndRecalcStats(o);
    // Cleared before the commit, so that neither close_streams nor the destructor closes this
    // stream again, whether or not the commit succeeds.
    output_open_ = false;
    if (int rc = IMCommit(o.output_stream)) {
        std::printf("velquor: unable to output file \"%s\" (err=%d, \"%s\")\n",
                    o.output_name.c_str(), rc, IMRtErrText(rc));
        close_streams();
        return quit_with(1);
    }
    close_streams();
    long seconds = long(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count());
    // 3725 seconds print as 01:02:05.
    std::printf("Total deconvolution time: %02ld:%02ld:%02ld\n", seconds / 3600,
                (seconds / 60) % 60, seconds % 60);
    g_status.write("Deconvolution finished.", 0.0);
    return 0;
}

// With "-cor": corrects the input into the temporary folder and makes the
// corrected image the input, all of it selected. 0, or the exit status.
int run_correction(DeconOptions& o) {
    if (!o.correct_first) return 0;
    // Judged by the sizes from parsing: an image with one section and one time point has nothing
    // to be corrected against, so the run continues with the original input.
    if (o.file_nz < 2 && o.input_times < 2) {
        std::printf("Disabling image correction procedure.\n");
        std::printf(
            "Image correction is only necessary for images with more than one z section or "
            "time-point.\n");
        o.correct_first = 0;
        return 0;
    }
    g_status.write("Calculating image correction...", 0.0);
    if (correction::iCorrectImage(g_correction) != 0) return 1;
    std::printf("%s\n", std::string(52, '-').c_str());
    std::printf("Deconvolution Results:\n");
    // From here on the corrected image is the input; Run::execute opens whatever input_name holds.
    o.input_name = g_correction.output_name;
    int rc = IMOpen(o.input_stream, o.input_name.c_str(), "ro");
    if (rc) {
        std::printf("velquor: unable to open corrected image \"%s\" (err=%d, \"%s\")\n",
                    o.input_name.c_str(), rc, IMRtErrText(rc));
        return quit_with(1);
    }
    IMRtXY(o.input_stream, &o.file_nx, &o.file_ny);
    IMRtDel2(o.input_stream, &o.dx, &o.dy, &o.dz);
    IMRtZWTP2(o.input_stream, &o.file_nz, &o.input_waves, &o.input_times, &o.input_panels);
    IMClose(o.input_stream);
    // The ranges parsed earlier count sections, pixels and times of the first input. They are
    // replaced as a whole, since the corrected image has its own sizes.
    o.x_range[0] = o.y_range[0] = o.z_range[0] = 0;
    o.x_range[1] = o.file_nx - 1;
    o.y_range[1] = o.file_ny - 1;
    o.z_range[1] = o.file_nz - 1;
    o.first_time = 0;
    o.last_time = std::max(0, o.input_times - 1);
    o.time_step = 1;
    o.output_waves = std::clamp(o.input_waves, 1, kMaxWaves);
    // Entries beyond the selected wavelengths are set to 0, so the list holds no index left from
    // the first input.
    for (int w = 0; w < kMaxWaves; ++w) o.wave_list[w] = w < o.output_waves ? w : 0;
    return 0;
}

}  // namespace

int run_velquor(int argc, char** argv) {
    DeconOptions& o = g_options;
    vInitDeconOptions(o);
    correction::vInitCorrectionOptions(g_correction);

    // Step 2: fewer than three file names.
    if (argc < 4) {
        // With fewer than three names, help is recognised as the first argument only. Help or no
        // argument at all returns 0; "velquor a b" returns 1.
        bool help =
            argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "-help") == 0);
        if (argc > 1 && !help) std::printf("Invalid file names.\n");
        vPrintDeconUsage(o, argv[0]);
        correction::vPrintCorrectionUsage(g_correction, nullptr, 0);
        return argc > 1 && !help ? 1 : 0;
    }

    // Step 3.
    make_file_tag(o);
    // Set before parsing, because iParseDeconOptions builds the default status path from this
    // folder. An empty variable counts as unset.
    if (const char* folder = std::getenv("LV_TMP"); folder && *folder) o.temporary_folder = folder;
#ifndef VELQUOR_SERIAL
    int processors = processor_count();
    std::printf("Multiprocessor-enabled deconvolution (using %d processor%s)\n", processors,
                processors > 1 ? "s" : "");
#endif
    // Installed before any file is opened. Until g_own_status is filled below, the handler finds
    // it empty and removes no status file.
    install_signal_handler();
    std::printf("velquor: 3d deconvolution...\n");

    // Step 4.
    ParseOutcome parsed = iParseDeconOptions(o, argc, argv);
    if (parsed.stop) {
        // Status 0 together with a stop comes from help, so the correction's options are listed
        // after velquor's own.
        if (parsed.status == 0 && find_option(argc, argv, "-h"))
            correction::vPrintCorrectionUsage(g_correction, nullptr, 0);
        std::fflush(stdout);
        return parsed.status;
    }
    // Words of the correction step are accepted even without "-cor", so they are not reported as
    // unknown when they merely have no effect.
    report_unknown_options(argc, argv, correction::isCorrectionOption);
    g_status.set_path(o.status_file_name);
    // Equal names mean that the status file carries the generated name, and it may be deleted at
    // the end; one named differently by the user stays. A path too long for the buffer leaves
    // g_own_status empty, so that file is not removed.
    const std::string own_status =
        o.temporary_folder + "/decon_stat_" + std::to_string(long(getpid())) + ".txt";
    if (o.status_file_name == own_status && own_status.size() < sizeof g_own_status)
        std::memcpy(g_own_status, own_status.c_str(), own_status.size() + 1);
    // Gone however the run ends, a failure that throws included.
    struct OwnStatusRemoval {
        ~OwnStatusRemoval() {
            if (g_own_status[0]) unlink(g_own_status);
        }
    } own_status_removal;
    // The corrected image is named after the output plus the run's tag: with folder "/tmp", output
    // "out.dv" and tag "AQL" it is "/tmp/out.dv_cor_AQL".
    if (o.correct_first) {
        g_correction.input_name = o.input_name;
        g_correction.output_name =
            o.temporary_folder + "/" + o.output_base_name + "_cor_" + o.file_tag;
        g_correction.exclusive_output = true;
        correction::iParseCorrectionOptions(g_correction, argc, argv);
    }
    // The corrected image goes at the end unless kept; only one this run made.
    auto remove_corrected = [&] {
        // The lambda captures by reference, so created, output_name and keep_corrected are read
        // when it is called, after the correction has run.
        if (g_correction.created && !o.keep_corrected) unlink(g_correction.output_name.c_str());
    };
    if (int rc = run_correction(o)) {
        std::fflush(stdout);
        if (o.verbose >= 1) std::fprintf(stderr, "Cleaning up temporary files...\n");
        // A failed correction may already have created its image, so the removal is needed on this
        // path too.
        remove_corrected();
        return rc;
    }
    if (o.save_otf || o.save_images) {
        // The debug images never go to a fixed name in a shared folder.
        char folder[4096];
        // LV_TMP takes precedence; otherwise a private directory is asked for, and if that fails
        // debug_folder keeps its value.
        if (const char* tmp = std::getenv("LV_TMP"); tmp && *tmp)
            o.debug_folder = tmp;
        else if (IWGetPrivateDirectory(folder, sizeof folder))
            o.debug_folder = folder;
    }

    int status = 0;
    {
        // The inner block destroys the Run, and with it closes the streams and frees the volumes,
        // before the corrected image it was reading is deleted.
        Run run(o);
        status = run.execute();
    }
    std::fflush(stdout);
    // Step 19.
    if (o.verbose >= 1) std::fprintf(stderr, "Cleaning up temporary files...\n");
    remove_corrected();
    return status;
}

}  // namespace velquor
