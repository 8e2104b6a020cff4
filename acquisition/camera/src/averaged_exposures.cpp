// Averaged exposures (AVG), the read of the camera's current image (^CAM3)
// and the camera test report (CAMTEST).
#include "camera/averaged_exposures.h"

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "camera/lvcam.h"
#include "camera_internal.hpp"
#include "controller_client/filter_panel.h"
#include "controller_client/light_path.h"
#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/data_windows.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "core/status_area.h"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "core/macro_run_state.h"
#include "stage/pending_moves.h"

namespace {

// Seconds with the microseconds as the fraction, so two readings can be subtracted directly: 2 s
// and 500000 us read as 2.5.
double wall_clock() {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6;
}

// The clock that saturation_check reads; vSetAveragedExposureClock can replace it. The camera test
// times its reads with wall_clock directly, so a replaced clock does not change its report.
double (*g_clock)(void) = wall_clock;
// Each command's last saturation (seconds of g_clock).
double g_avg_saturation = 0.0;
double g_cam3_saturation = 0.0;

using k3dcam::camera_number;
using k3dcam::camera_record;
using k3dcam::current_exposure;
using k3dcam::debug_on;
using k3dcam::dispatch;
using k3dcam::saturation_level;
using k3dcam::set_status;
using k3dcam::verbose_on;

// A null nx counts as width zero. The pixel count then becomes zero as well, and the loops over
// the image do nothing.
int width() {
    return nx ? *nx : 0;
}
int height() {
    return ny ? *ny : 0;
}

bool display_on() {
    return giDisplayImagesFlag && *giDisplayImagesFlag;
}

bool statistics_on() {
    return iCalcStats && *iCalcStats > 0;
}

// Gives an empty string when the name table is missing, the active index is negative or not below
// the count, or the slot is null, so callers can pass the result straight to %s. A null count
// drops only the upper limit check.
const char* filter_name(char** names, const int32_t* active, const int32_t* count) {
    if (!names || !active || *active < 0 || (count && *active >= *count) || !names[*active])
        return "";
    return names[*active];
}

const char* emission_filter_name() {
    return filter_name(emfiltername, actemfilter, nemfilter);
}

// A laser channel's laser must be usable now.
bool laser_usable() {
    // Channels from lasers_from upward are lasers, numbered from zero again for the check: with 6
    // excitation filters, channel 8 asks about laser 2. Lower channels pass without asking, and so
    // does any channel while laser channels are not enabled.
    const int channel = iGetCurrentAcqMode();
    const int lasers_from = nexfilter ? *nexfilter : 0;
    if (channel < lasers_from || !iLaserChannelsEnabled()) return true;
    return iPKControlCheckLaserUsable(channel - lasers_from, 0) == 1;
}

// Draws with the current gfMin, gfMax and gfMean, so these have to describe gwLastPic before the
// call. Without a window, stream or image it returns early and the picture is not marked as shown.
void show_last_image() {
    if (!diswid || !disstream || !gwLastPic) return;
    if (actemfilter) iUpdateDisplayMode(&sAutoDisplayMode, *actemfilter);
    K3D_DisImage(*diswid, *disstream, gwLastPic, width(), height(), gfMin ? *gfMin : 0,
                 gfMax ? *gfMax : 0, gfMean ? *gfMean : 0);
    k3dcam::mark_last_pic_shown();
}

// The saturation report when the last image reached the camera's maximum.
// True when it did.
bool saturation_check(double* last_time) {
    // Compares the recorded maximum instead of scanning the pixels, so gfMax must be up to date by
    // now. With statistics off the answer is false whatever gfMax holds.
    const float level = saturation_level();
    if (!gfMax || *gfMax < level || !statistics_on()) return false;
    int interval = 60;
    IWGetConfigInt2("K3D_SATURATION_WARNING_TIME", &interval, 60);
    dispatch("BEEP");
    const bool calibrating = usecorf && *usecorf;
    const char* head = calibrating ? "Camera may have saturated." : "Camera saturated.";
    char text[160];
    std::snprintf(text, sizeof text, "%s\nEmission Filter: %s", head, emission_filter_name());
    const double now = g_clock();
    // The time is stored at every saturation, warned or not, so the interval runs from the last
    // saturation and not from the last warning. With 60 s and saturations at 100, 140 and 190 s,
    // only the first opens a warning, because the later gaps are 40 and 50 s. A negative interval
    // turns the warning off, while the beep and the status text remain.
    if (interval >= 0 && now - *last_time > double(interval)) k3dcam::warning(text);
    *last_time = now;
    vSetMainStatusText(head);
    vSetMainStatusf("Emission Filter: %s", emission_filter_name());
    return true;
}

// A null warning sets the failed status without showing a message. The result is -1 so that
// callers can return it directly.
int fail(const char* warning) {
    if (warning) k3dcam::warning(warning);
    set_status(-1);
    return -1;
}

// The exit for failures between vSetWaitingLock(1) and its release; plain fail would leave the
// lock set there. The lock is dropped before the warning is shown.
int fail_unlocking(const char* warning) {
    vSetWaitingLock(0);
    return fail(warning);
}

// These values hold when no arguments are given: eight frames, averaged. The zero exposure is only
// a placeholder, which parse_avg replaces with the current exposure.
struct AvgArgs {
    int count = 8;
    float exposure = 0.0f;
    bool sum = false;
};

// Reads "count,exposure,sum": "4,0.5,1" sums 4 frames of 0.5 s if the camera allows that exposure.
// Scanning stops at the first field that does not parse, so "4,,1" yields the count alone. A count
// below 1 keeps the default of 8, and a third field other than 1 means averaging.
AvgArgs parse_avg(const char* args) {
    AvgArgs a;
    a.exposure = current_exposure();
    int count = 0, sum = 0;
    float exposure = 0.0f;
    const int got = args ? std::sscanf(args, "%d,%f,%d", &count, &exposure, &sum) : 0;
    if (got >= 1 && count >= 1) a.count = count;
    if (got >= 2) {
        // An exposure outside the camera's limits is dropped without a message and the current one
        // stays. Without a camera record both limits are zero, so only an exposure of 0 is
        // accepted.
        const CamInfo* cam = camera_record();
        const float shortest = cam ? cam->min_exposure : 0.0f;
        const float longest = cam ? cam->max_exposure : 0.0f;
        if (exposure >= shortest && exposure <= longest) a.exposure = exposure;
    }
    a.sum = got >= 3 && sum == 1;
    return a;
}

// Minimum, maximum and mean of the last image.
void measure_last_image() {
    const long pixels = long(width()) * height();
    if (!gwLastPic || pixels <= 0) return;
    // The extremes start at the opposite ends of the 16-bit range, so the first pixel replaces
    // both.
    uint16_t lo = 65535, hi = 0;
    double total = 0.0;
    for (long p = 0; p < pixels; p++) {
        const uint16_t v = gwLastPic[p];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        total += v;
    }
    if (gfMin) *gfMin = lo;
    if (gfMax) *gfMax = hi;
    if (gfMean) *gfMean = float(total / double(pixels));
}

struct Moments {
    double mean = 0, sd = 0, minimum = 0, maximum = 0;
};

// Makes two passes, because the deviations need the finished mean. An empty input returns all
// zeros, which also keeps values[0] from being read.
template <typename T>
Moments moments(const T* values, long count) {
    Moments m;
    if (count <= 0) return m;
    double total = 0;
    m.minimum = m.maximum = double(values[0]);
    for (long i = 0; i < count; i++) {
        const double v = double(values[i]);
        total += v;
        m.minimum = std::min(m.minimum, v);
        m.maximum = std::max(m.maximum, v);
    }
    m.mean = total / double(count);
    // The sample deviation, divided by count - 1: the values 2 and 4 have mean 3 and squares
    // adding to 2, so sd is 1.414. A single value keeps sd at 0 instead of dividing by zero.
    if (count > 1) {
        double squares = 0;
        for (long i = 0; i < count; i++) {
            const double d = double(values[i]) - m.mean;
            squares += d * d;
        }
        m.sd = std::sqrt(squares / double(count - 1));
    }
    return m;
}

// The exposure time is taken out before the rates are formed. For 12 samples of 1000000 pixels in
// 14 s, with 2 s of exposure, the transfer takes 12 s, which gives 1000 KHz and 1 Hz.
void timing_lines(FILE* out, double seconds, double exposure_total, long pixels, int samples) {
    const double transfer = seconds - exposure_total;
    // A camera that returns before its exposure time leaves no transfer time
    // to rate.
    const bool timed = transfer > 0.0;
    std::fprintf(out, "  total transfer time = %f (sec, cam to mem).\n", transfer);
    std::fprintf(out, "  effective transfer rate=%7.1f (KHz)\n",
                 timed ? double(samples) * double(pixels) / (transfer * 1000.0) : 0.0);
    std::fprintf(out, "  image rate = %6.2f (Hz)\n", timed ? double(samples) / transfer : 0.0);
}

}  // namespace

extern "C" {

// Null restores wall_clock. Both saturation times are cleared because they were read from the
// previous clock, and a difference between two clocks would make the warning interval meaningless.
void vSetAveragedExposureClock(double (*now)(void)) {
    g_clock = now ? now : wall_clock;
    g_avg_saturation = g_cam3_saturation = 0.0;
}

// Returns 1 on success and -1 on failure, with the status set to -1 as well; iCameraTest tests for
// the 1. The result replaces gwLastPic, which also receives each single frame on the way.
int iAverageImages(const char* args) {
    const long pixels = long(width()) * height();
    if (k3dcam::ensure_last_pic(true, "Insufficient shared memory for averaging.",
                                "Insufficient shared memory for image buffers!\n") != 0) {
        set_status(-1);
        return -1;
    }
    // Frames are added in 32 bits because two bright 16-bit pixels already exceed 65535. The
    // accumulator holds 65537 frames of full-scale pixels before it would wrap.
    std::vector<uint32_t> sum;
    try {
        sum.assign(size_t(pixels > 0 ? pixels : 1), 0u);
    } catch (const std::bad_alloc&) {
        k3dcam::error("Insufficient memory for averaging.");
        std::fprintf(stderr, "Insufficient memory for image buffers!\n");
        set_status(-1);
        return -1;
    }

    const AvgArgs a = parse_avg(args);
    // The camera is programmed only when the wanted exposure differs from the one last sent or
    // from the current one. Both records are updated only after LVCamSetExp succeeds, so a failed
    // attempt is tried again next time.
    if (a.exposure != k3dcam::last_set_exposure() || a.exposure != current_exposure()) {
        if (LVCamSetExp(camera_number(), ppK3DCamBuffer(), 1, a.exposure) != 0)
            return fail("Failed to set Camera Exposure");
        k3dcam::set_last_set_exposure(a.exposure);
        if (gfExposure) *gfExposure = a.exposure;
    }

    if (!laser_usable()) return fail(nullptr);
    // Pending stage moves are flushed and waited for before the first exposure, so that the frames
    // are not taken while the stage is still travelling.
    iFlushPendingLMC();
    iWaitAndReadStageXYZ(0);
    vAutoSelectKohlerCritical();
    vSetWaitingLock(1);

    double sensor_sum = 0.0;
    for (int i = 1; i <= a.count; i++) {
        if (verbose_on()) vSetMainStatusf("Acquiring %d...\n", i);
        if (LVCamExpose(camera_number(), ppK3DCamBuffer(), 2) != 0)
            return fail_unlocking("Failed to expose camera");
        // Each read leaves its frame in gwLastPic, and the next one overwrites it, so the pixels
        // have to be added to the sum before the loop goes on. Per-frame statistics are not
        // requested, since the final image is measured afterwards.
        if (iReadCameraData(0, 0, 0) != 0) return fail_unlocking("Failed to read data from camera");
        for (long p = 0; p < pixels; p++) sum[size_t(p)] += gwLastPic[p];
        // Without a sensor value each frame counts as 1.0, so the average stays 1.0.
        sensor_sum += gfPhotoSensorValue ? double(*gfPhotoSensorValue) : 1.0;
    }
    vSetWaitingLock(0);

    const bool photosensor = iUsePhotoSensor && *iUsePhotoSensor == 3;
    // A single frame also takes this branch, since its sum is already the image. The sensor
    // reading follows the pixels: summed when *iUsePhotoSensor is 3, otherwise set to 1.
    if (a.sum || a.count < 2) {
        // A sum beyond the 16-bit range stays at its top, where the
        // saturation check finds it.
        for (long p = 0; p < pixels; p++)
            gwLastPic[p] = uint16_t(std::min<uint32_t>(sum[size_t(p)], 65535u));
        if (gfPhotoSensorValue) *gfPhotoSensorValue = photosensor ? float(sensor_sum) : 1.0f;
    } else {
        if (verbose_on()) vSetMainStatusf("Averaging... ");
        for (long p = 0; p < pixels; p++)
            gwLastPic[p] = uint16_t(sum[size_t(p)] / uint32_t(a.count));
        // The pixel average above is an integer division that drops the remainder: 10 and 11
        // average to 10. The sensor average keeps its fraction.
        if (gfPhotoSensorValue) *gfPhotoSensorValue = float(sensor_sum / a.count);
        if (verbose_on()) vSetMainStatusf("Done.\n");
    }

    // Must come before the display and the saturation check, because both use the minimum, maximum
    // and mean of the finished image and not those of a single frame.
    if (iCalcStats && *iCalcStats == 1) measure_last_image();
    if (display_on()) show_last_image();
    dispatch("UPDATEIMGSTATSGUI");
    if (saturation_check(&g_avg_saturation))
        std::printf("MAX CCD INTENSITY = %.2f\n", double(saturation_level()));
    return 1;
}

// Returns 1 after a failed read too; the failure shows only in the status of -1. The lock is
// released before the result is tested, so both paths leave it clear.
int iReadCameraImage(void) {
    vAutoSelectKohlerCritical();
    vSetWaitingLock(1);
    // False only when a macro is running with the display switched off.
    const bool fresh = display_on() || !iGetMacroRunning();
    const int read = iReadCameraData(statistics_on() ? *iCalcStats : 0, fresh ? 1 : 0, 0);
    vSetWaitingLock(0);
    if (read != 0) {
        set_status(-1);
        return 1;
    }
    saturation_check(&g_cam3_saturation);
    if (display_on()) show_last_image();
    if (verbose_on()) vSetMainStatusf("Done.\n");
    return 1;
}

// Averages 16 frames as a reference, then takes 12 samples, timing five reads of each and adding
// up their squared differences from the reference. The report goes to a .cam file, and the noise
// image finally replaces gwLastPic. Success returns 0, unlike the 1 of the other two commands.
int iCameraTest(const char* args) {
    constexpr int kFrames = 16;
    constexpr int kSamples = 12;
    constexpr int kBins = 4096;
    const int w = width(), h = height();
    const long pixels = long(w) * h;
    if (pixels <= 0) return fail(nullptr);

    std::vector<uint16_t> reference;
    std::vector<float> noise;
    std::vector<int> intensity_histogram, noise_histogram;
    try {
        reference.assign(size_t(pixels), 0);
        noise.assign(size_t(pixels), 0.0f);
        intensity_histogram.assign(kBins, 0);
        noise_histogram.assign(kBins, 0);
    } catch (const std::bad_alloc&) {
        k3dcam::error("Insufficient memory for camera test.");
        std::fprintf(stderr, "Unable to allocate memory for buffers. Quitting...\n");
        set_status(-1);
        return -1;
    }

    std::string name = "camtest";
    if (args) {
        char word[256] = "";
        // Only the first word of the arguments names the file, and the width of 255 leaves room
        // for the terminator. With no word the name stays "camtest".
        if (std::sscanf(args, "%255s", word) == 1) name = word;
    }
    const char* folder = cGetValidDataDirectory();
    // The folder falls back from the data directory to HOME and then to the current directory. An
    // existing report of the same name is overwritten.
    if (!folder || !*folder) folder = std::getenv("HOME");
    const std::string path = std::string(folder ? folder : ".") + "/" + name + ".cam";
    FILE* out = std::fopen(path.c_str(), "w");
    if (!out) {
        std::fprintf(stderr, "Camtest: unable to open results file. %s\n", path.c_str());
        set_status(-1);
        return -1;
    }
    if (debug_on()) {
        std::printf("Camtest: results will be saved in %s.\n", path.c_str());
        std::printf("CamTest: starting output file...\n");
    }

    const CamInfo* cam = camera_record();
    float gain = 1.0f;
    int speed = 0;
    // The gain and speed indexes count from 1, so index 1 reads gains[0]. An index out of range
    // keeps the defaults of 1.0 and 0.
    if (cam && cam->gain_index >= 1 && cam->gain_index <= cam->number_of_gains)
        gain = cam->gains[cam->gain_index - 1];
    if (cam && cam->speed_index >= 1 && cam->speed_index <= cam->number_of_speeds)
        speed = cam->speeds[cam->speed_index - 1];
    float density = 0.0f;
    if (ndindex && actndfilter && *actndfilter >= 0 && (!nndfilter || *actndfilter < *nndfilter))
        density = ndindex[*actndfilter];
    const double exposure = current_exposure();
    const time_t started = std::time(nullptr);
    std::fprintf(out, "Camera Test Results:             %s", std::ctime(&started));
    std::fprintf(out, "====================\n\n");
    std::fprintf(out, "Conditions:\n");
    std::fprintf(out, "  X,Y size  (%d,%d)\n", w, h);
    std::fprintf(out, "  X,Y start (%d,%d)\n", giSkipX ? *giSkipX : 0, giSkipY ? *giSkipY : 0);
    std::fprintf(out, "  binning = %d\n", giActiveBinning ? *giActiveBinning : 1);
    std::fprintf(out, "  camera speed = %d KHz\n", speed);
    std::fprintf(out, "  camera gain  = %.2f X\n", double(gain));
    std::fprintf(out, "  camera bits  = %d \n", cam ? cam->bits_per_pixel : 0);
    std::fprintf(out, "  camera temp  = %f C\n", double(gfCCD_Degrees ? *gfCCD_Degrees : 0.0f));
    std::fprintf(out, "  exposure time= %f seconds\n", exposure);
    std::fprintf(out, "  excitation filter is %s\n",
                 filter_name(exfiltername, actexfilter, nexfilter));
    std::fprintf(out, "  emission   filter is %s\n", emission_filter_name());
    std::fprintf(out, "  neutral density   is %5.3f\n", double(density));
    std::fprintf(out, "  serial baud rate = %d\n", giPCPortSpeed ? *giPCPortSpeed : 0);

    // For failures while the report is open but the waiting lock is not yet set. Inside the
    // sampling loop the file is closed by hand and fail_unlocking is used instead.
    auto give_up = [&] {
        std::fclose(out);
        set_status(-1);
        return -1;
    };

    // The reference: the average of 16 frames.
    if (verbose_on()) vSetMainStatusf("Acquiring average image... ");
    // Passing just the count leaves the exposure at its current value and selects averaging, not
    // summing.
    char avg_args[32];
    std::snprintf(avg_args, sizeof avg_args, "%d", kFrames);
    if (iAverageImages(avg_args) != 1 || !gwLastPic) return give_up();
    // The reference needs its own copy, because the sample reads below write into gwLastPic.
    std::copy(gwLastPic, gwLastPic + pixels, reference.begin());
    // Intensities of 4095 and above share the last bin, so brighter images cannot index past the
    // histogram.
    for (uint16_t v : reference) intensity_histogram[std::min<int>(v, kBins - 1)]++;
    if (verbose_on()) vSetMainStatusf("Finding stats... ");
    const Moments ref = moments(reference.data(), pixels);
    std::fprintf(out, "Average image results (%d frames averaged):\n", kFrames);
    std::fprintf(out, "  average = %f +/- %f\n", ref.mean, ref.sd);
    std::fprintf(out, "  min, max = %f, %f\n", ref.minimum, ref.maximum);

    if (k3dcam::ensure_last_pic(true, "Insufficient shared memory for camera test.",
                                "Insufficient shared memory for camera test!\n") != 0)
        return give_up();
    vAutoSelectKohlerCritical();
    vSetWaitingLock(1);
    const int codes[] = {0, 3, 1, 2, 2};
    const int statistics = statistics_on() ? 1 : 0;
    double raw_time = 0.0;
    double processed_time[4] = {};
    for (int s = 1; s <= kSamples; s++) {
        if (verbose_on()) vSetMainStatusf("Acquiring sample %d...\n", s);
        for (int r = 0; r < 5; r++) {
            const double start = wall_clock();
            // Only the first of the five reads is preceded by an exposure. Its time therefore
            // includes the exposure, while the other four measure a read alone.
            if (r == 0 && LVCamExpose(camera_number(), ppK3DCamBuffer(), 2) != 0) {
                std::fclose(out);
                return fail_unlocking("Failed to expose camera");
            }
            float maximum = 0, minimum = 0, mean = 0;
            double photosensor = 1.0;
            if (LVCamRead(camera_number(), ppK3DCamBuffer(), gwLastPic, &maximum, &minimum, &mean,
                          100.0f, &photosensor, &gdLastImageTimeStamp, nullptr, nullptr, 0, nullptr,
                          0, statistics, codes[r], nullptr) != 0) {
                std::fclose(out);
                return fail_unlocking("Failed to read data from camera");
            }
            const double elapsed = wall_clock() - start;
            if (r == 0)
                raw_time += elapsed;
            else
                processed_time[r - 1] += elapsed;
        }
        // Uses the image left by the last of the five reads. The squares add up over the 12
        // samples and become a deviation only after the loop.
        for (long p = 0; p < pixels; p++) {
            const double d = double(reference[size_t(p)]) - double(gwLastPic[p]);
            noise[size_t(p)] += float(d * d);
        }
    }
    vSetWaitingLock(0);

    const double exposures = kSamples * exposure;
    std::fprintf(out, "Raw image timing (sec, cam to mem).\n");
    timing_lines(out, raw_time, exposures, pixels, kSamples);
    const char* const headings[] = {
        "Processed image timing (no inversion, no rotation).\n",
        "Processed image timing (Y inversion, no rotation).\n",
        "Processed image timing (X inversion, rotation).\n",
        "Processed image timing (X inversion, no rotation).\n",
    };
    for (int k = 0; k < 4; k++) {
        std::fputs(headings[k], out);
        // The processed reads contain no exposure of their own, so the raw time is added before
        // timing_lines subtracts the exposure total.
        timing_lines(out, raw_time + processed_time[k], exposures, pixels, kSamples);
    }
    std::fputs(
        statistics ? "  image statistics calculated.\n" : "  image statistics not calculated.\n",
        out);
    std::fputs("  image not calibrated.\n", out);

    if (verbose_on()) vSetMainStatusf("Calculating noise image...\n");
    for (float& v : noise) {
        // Turns the summed squares into a deviation per pixel. If all 12 differences are 2, the
        // sum is 48, 48 / 11 is 4.36 and the root is 2.089. Times 32 this rounds to bin 67, which
        // the report prints as 67 * 0.03125 = 2.09375.
        v = std::sqrt(v / float(kSamples - 1));
        const long bin = std::lround(double(v) * 32.0);
        noise_histogram[size_t(std::clamp<long>(bin, 0, kBins - 1))]++;
    }
    if (verbose_on()) vSetMainStatusf("Finding noise image stats...\n");
    const Moments nm = moments(noise.data(), pixels);
    std::fprintf(out, "Noise image results (%d samples):\n", kSamples);
    std::fprintf(out, "  average = %f +/- %f\n", nm.mean, nm.sd);
    std::fprintf(out, "  min, max = %f, %f\n", nm.minimum, nm.maximum);
    vSetMainStatusf("Noise: mean %.2f +/- %.2f\n", nm.mean, nm.sd);
    vSetMainStatusf("       min %.2f, max %.2f\n", nm.minimum, nm.maximum);

    std::fprintf(out, "\nHistograms:\n");
    std::fprintf(out, "===========\n");
    // Finds the first and last filled bins, so the report leaves out the empty ends but keeps the
    // gaps between. Counts of 0, 0, 3, 0, 5 give 2 to 4. An empty histogram gives 0 to -1, and the
    // printing loop does not run.
    auto filled_range = [](const std::vector<int>& histogram, int* first, int* last) {
        *first = 0;
        *last = -1;
        for (int i = 0; i < int(histogram.size()); i++)
            if (histogram[size_t(i)]) {
                if (*last < 0) *first = i;
                *last = i;
            }
    };
    int first = 0, last = -1;
    std::fprintf(out, "I,Counts\n");
    filled_range(intensity_histogram, &first, &last);
    for (int i = first; i <= last; i++)
        std::fprintf(out, "%d,%d\n", i, intensity_histogram[size_t(i)]);
    std::fprintf(out, "Noise,Counts\n");
    filled_range(noise_histogram, &first, &last);
    for (int i = first; i <= last; i++)
        std::fprintf(out, "%f,%d\n", i * 0.03125, noise_histogram[size_t(i)]);

    // The noise image, 32 counts to one, becomes the last image.
    for (long p = 0; p < pixels; p++)
        gwLastPic[p] = uint16_t(std::min(65535.0f, std::round(noise[size_t(p)] * 32.0f)));
    // The limits are scaled by the same 32 as the pixels, so that show_last_image draws the noise
    // image with matching values.
    if (gfMin) *gfMin = float(nm.minimum * 32.0);
    if (gfMax) *gfMax = float(nm.maximum * 32.0);
    if (gfMean) *gfMean = float(nm.mean * 32.0);
    if (display_on()) show_last_image();
    std::fclose(out);
    return 0;
}

// The command wrappers drop the return value, so a failure reaches the command's caller through
// set_status.
void AVG_com(void* args) {
    iAverageImages(static_cast<const char*>(args));
}
void CAM3_com(void*) {
    iReadCameraImage();
}
void CAMTEST_com(void* args) {
    iCameraTest(static_cast<const char*>(args));
}

}  // extern "C"
