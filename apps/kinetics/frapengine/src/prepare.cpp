// The image preparation before the first site: the time split at the
// bleach, the normalisation factors, the average pre-bleach image and the
// output's intensity, ratio and region wavelengths.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "frame/test_point.hpp"
#include "frap_internal.hpp"
#include "imwin/imfile.h"
#include "imwin/window_interface.h"
#include "imwin/window_pixels.h"
#include "pkengine/series_input.hpp"

namespace {

using frapengine::message;

// The limits start the wrong way round so that the first pixel replaces both. For an empty plane
// they stay that way, with a mean of 0.
struct PlaneStats {
    float min = std::numeric_limits<float>::max();
    float max = -std::numeric_limits<float>::max();
    double mean = 0;
};

// Sums in double, because a float total would lose small pixel values on a large plane. A
// not-a-number pixel leaves the limits alone but carries through to the mean.
PlaneStats stats_of(const float* plane, int npix) {
    PlaneStats s;
    double sum = 0;
    for (int p = 0; p < npix; ++p) {
        s.min = std::min(s.min, plane[p]);
        s.max = std::max(s.max, plane[p]);
        sum += plane[p];
    }
    s.mean = npix > 0 ? sum / npix : 0;
    return s;
}

using pkengine::fresh_doubles;
using pkengine::fresh_floats;
using pkengine::is_window;
using pkengine::names_window;
using pkengine::scale_window;
using pkengine::set_section_stats;

// Stops at the first allocation that fails and returns false. What was obtained by then stays in
// the record for the release functions to free.
bool allocate(FrapEngineOptions* o) {
    // Widened before the multiplication, so that a large image does not overflow int.
    const long long npix = static_cast<long long>(o->nx) * o->ny;
    bool ok = fresh_floats(&o->averagePre, npix) && fresh_floats(&o->planeA, npix) &&
              fresh_floats(&o->planeB, npix) && fresh_floats(&o->planeC, npix);
    double** zeroed[] = {&o->times,       &o->recovery,    &o->peak,    &o->base,
                         &o->centreX,     &o->centreY,     &o->radiusX, &o->radiusY,
                         &o->orientation, &o->profileChi2, &o->shiftX,  &o->shiftY};
    for (double** field : zeroed) ok = ok && fresh_doubles(field, o->nt, 0.0);
    // Factors start at 1.0, so a correction that is switched off multiplies by one and changes
    // nothing.
    ok = ok && fresh_doubles(&o->photosensorFactor, o->nt, 1.0) &&
         fresh_doubles(&o->meanFactor, o->nt, 1.0) && fresh_doubles(&o->combinedFactor, o->nt, 1.0);
    return ok;
}

// Section (Z, W, t) of the input; false after the error when it cannot be
// read.
bool read_input(FrapEngineOptions* o, int t, float* plane) {
    // Every read uses the one chosen Z section and wavelength, and only the time changes. The
    // message counts times from one.
    const int rc = frapengine::read_plane(o->inputStream, o->Z, o->W, t, plane);
    if (rc == 0) return true;
    message(o, FRAP_MSG_ERROR, "Unable to read input section (time num=%d, status=%d)\n", t + 1,
            rc);
    return false;
}

// Section (0, wave, t) of the output; false after the error when the write
// fails (a full disk).
bool write_output(FrapEngineOptions* o, int wave, int t, const float* plane) {
    const int rc = frapengine::write_plane(o->outputStream, wave, t, plane);
    if (rc == 0) return true;
    message(o, FRAP_MSG_ERROR, "Unable to write output section (time num=%d, status=%d)\n", t + 1,
            rc);
    return false;
}

int prepare(FrapEngineOptions* o);

}  // namespace

extern "C" {

// The work vectors in prepare report a lack of memory by throwing. The exception is turned into an
// error code here because it must not leave a function with C linkage.
int FRAP_iPrepareImages(FrapEngineOptions* o) {
    try {
        return prepare(o);
    } catch (const std::bad_alloc&) {
        message(o, FRAP_MSG_ERROR, "Unable to allocate memory\n");
        return 1;
    }
}

// Copies the first four extended header values of each input section to all three output
// wavelengths and shifts the first by the offset: 12.0 with an offset of 0.5 becomes 11.5. A value
// that is not read stays 0. The output's extended header must already have its size.
int FRAP_iApplyTimeOffset(FrapEngineOptions* o) {
    for (int t = 0; t < o->nt; ++t) {
        double values[4] = {0, 0, 0, 0};
        for (int k = 1; k <= 4; ++k)
            IMRtExHdrValueZWT(o->inputStream, o->Z, o->W, t, k, &values[k - 1]);
        values[0] -= o->t0Offset;
        for (int w = 0; w < 3; ++w)
            for (int k = 1; k <= 4; ++k)
                IMAlExHdrValueZWT(o->outputStream, 0, w, t, k, values[k - 1]);
    }
    return 0;
}

}  // extern "C"

namespace {

int prepare(FrapEngineOptions* o) {
    if (o->verbose) message(o, FRAP_MSG_INFO, "Extracting Gaussian bleach profiles...\n");
    const int in = o->inputStream;
    const char* input = o->input ? o->input : "";
    // The shared steps report with the PK_MSG_* levels, which are this
    // engine's.
    static_assert(int(PK_MSG_ERROR) == int(FRAP_MSG_ERROR) &&
                  int(PK_MSG_WARNING) == int(FRAP_MSG_WARNING) &&
                  int(PK_MSG_INFO) == int(FRAP_MSG_INFO));
    // Lets the shared steps report through FRAP_vMessage, with its rules for silence and for exit
    // on error.
    auto say = [o](int level, const char* text) { FRAP_vMessage(o, text, level); };
    int panels = 1;
    if (!pkengine::open_series(o, input, &panels, say)) return 1;
    pkengine::take_input_name(o, input, say);
    // The arrays are sized from nx, ny and nt, so this waits until the series has been opened.
    if (!allocate(o)) {
        message(o, FRAP_MSG_ERROR, "Unable to allocate memory\n");
        return 1;
    }
    if (!pkengine::check_series(o, say)) return 1;
    const int nt = o->nt, npix = o->nx * o->ny;
    // planeC serves as the read buffer throughout; each read replaces the section before it.
    float* raw = o->planeC;
    if (o->normToMean) {
        std::vector<double> mean(size_t(nt), 1e-10);
        for (int t = 0; t < nt; ++t) {
            if (!read_input(o, t, raw)) return 1;
            double sum = 0;
            for (int p = 0; p < npix; ++p) sum += raw[p];
            // The floor keeps a section at or below the bias from causing a division by zero or a
            // negative factor.
            mean[size_t(t)] = std::max(sum / npix - o->bias, 1e-10);
        }
        // Brings every image to the mean of the first. With a bias of 50, raw means of 250 and 150
        // leave 200 and 100, so the factors are 1 and 2.
        for (int t = 0; t < nt; ++t) o->meanFactor[t] = mean[0] / mean[size_t(t)];
    }
    std::vector<double> photo(size_t(nt), 1.0);
    if (!pkengine::split_at_event(o, o->t0Offset, o->times, photo, say)) return 1;
    // The average and the ratio need a reference, so with no pre-bleach image the first image
    // takes that part and the rest count as post-bleach.
    if (o->preCount == 0) {
        o->preCount = 1;
        o->postCount = nt - 1;
        message(o, FRAP_MSG_WARNING, "%s", std::string(52, '=').c_str());
        message(o, FRAP_MSG_WARNING, "No pre-bleach images found. Continuing...\n");
    }
    // Must come before the step below, which can shorten postCount on purpose so that the sum no
    // longer equals nt.
    if (o->preCount + o->postCount != nt) {
        message(o, FRAP_MSG_ERROR,
                "CT problem finding the number of pre and post bleach images.\n");
        return 1;
    }
    // A last index that is unset or out of range means the whole series. Otherwise the post-bleach
    // count ends there: 10 pre-bleach images and a last index of 59 leave 59 + 1 - 10 = 50.
    if (o->lastIndex < 1 || o->lastIndex > nt - 1)
        o->lastIndex = nt - 1;
    else
        o->postCount = o->lastIndex + 1 - o->preCount;

    double average = 0;
    for (double v : photo) average += v;
    average /= nt;
    // Scales each image to the average reading: readings of 1.0 and 0.8 average 0.9 and give
    // factors of 0.9 and 1.125.
    for (int t = 0; t < nt; ++t) o->photosensorFactor[t] = average / photo[size_t(t)];
    if (nt >= 2) {
        int identical = 0;
        for (int t = 1; t < nt; ++t) {
            // Two equal neighbours or a zero are taken as a sign that the readings are not real
            // measurements, and a single case turns the correction off for the whole series. If
            // all readings are still at the initial 1.0, ten images give nine matches.
            const double f = o->photosensorFactor[t];
            if (f == 0 || std::fabs(f - o->photosensorFactor[t - 1]) < 1e-20) ++identical;
        }
        if (identical > 0) {
            message(o, FRAP_MSG_WARNING,
                    "%d out of %d photosensor values are identical. Disabling...\n", identical, nt);
            o->photosensor = 0;
        }
    }
    // Also resets the factors when the user did not ask for the correction, so the product below
    // needs no further test.
    if (!o->photosensor)
        for (int t = 0; t < nt; ++t) o->photosensorFactor[t] = 1.0;
    for (int t = 0; t < nt; ++t) o->combinedFactor[t] = o->photosensorFactor[t] * o->meanFactor[t];

    if (o->verbose) {
        message(o, FRAP_MSG_INFO, "Number pre / post bleach images = %d / %d\n", o->preCount,
                o->postCount);
        message(o, FRAP_MSG_INFO, "Determining average pre-bleach image...\n");
    }
    std::vector<double> sum(size_t(npix), 0.0);
    for (int t = 0; t < o->preCount; ++t) {
        if (!read_input(o, t, raw)) return 1;
        const double f = o->combinedFactor[t];
        // The bias comes off before the scaling and the background after it. A raw value of 150
        // with bias 50, factor 1.5 and background 10 gives 140. The output loop below uses the
        // same order, so both sides of the ratio match.
        for (int p = 0; p < npix; ++p) sum[size_t(p)] += (raw[p] - o->bias) * f - o->background;
    }
    // The ratio divides by this image, so each pixel is held at 0.01 or more.
    for (int p = 0; p < npix; ++p)
        o->averagePre[p] = float(std::max(sum[size_t(p)] / o->preCount, 0.01));

    // The output.
    std::string name = o->output ? o->output : "";
    const std::string extension = o->outputExtension ? o->outputExtension : "";
    // The extension is added only to file names that do not contain it anywhere: "cell" becomes
    // "cell.lv" and "cell.lv" stays. A window name is left untouched.
    if (!names_window(name.c_str()) && name.find(extension) == std::string::npos) name += extension;
    if (o->verbose) message(o, FRAP_MSG_INFO, "Opening output: %s\n", name.c_str());
    const int out = o->outputStream;
    // A file output is a private temporary until the run's release puts it
    // in place, so a run that stops early leaves an earlier file as it was.
    if (IMOpen(out, name.c_str(), "new_atomic") != 0) {
        message(o, FRAP_MSG_ERROR, "Unable to open output file (%s).\n", name.c_str());
        return 1;
    }
    // Set straight after the open, so that each error return below leaves a stream the release
    // functions will close.
    o->outputOpen = 1;
    frame::reachPoint("output open");
    IMAlCon(out, 1);
    float input_wave = 0;
    IMRtWav2(in, o->W, &input_wave);
    // The input header is copied first and then adjusted. Each step runs only if those before it
    // succeeded, so a single test at the end covers them all.
    int rc = IMTrHdr(out, in);
    if (!rc) rc = IMAlExHdrSize(out, 8, 32, 3 * nt);
    // A type of -1 leaves the mode that came over with the input's header.
    if (!rc && o->dataType != -1) rc = IMAlMode(out, o->dataType);
    if (!rc) rc = IMAlZWTP(out, 1, 3, nt, 1, o->sequence);
    const float waves[3] = {input_wave, float(IWRtSpecialWavelengthValue("ratio")),
                            float(IWRtSpecialWavelengthValue("region-of-interest"))};
    if (!rc) rc = IMAlWav(out, 3, waves);
    if (rc) {
        message(o, FRAP_MSG_ERROR, "Unable to open output file (%s).\n", name.c_str());
        return 1;
    }
    // Comes after the sizing of the extended header, which has room for three wavelengths at every
    // time.
    FRAP_iApplyTimeOffset(o);
    const bool window = is_window(out);
    if (window) IWSetSortedWindowColors(out);
    if (o->verbose) {
        message(o, FRAP_MSG_INFO, "Finding image shifts...\n");
        message(o, FRAP_MSG_INFO, "Normalizing pre-bleach images...\n");
    }
    float* corrected = o->planeA;
    float* ratio = o->planeB;
    std::vector<float> ones(size_t(npix), 1.0f);
    // The range kept for the headers covers at least 0 to 1.2. Ratios are not negative, so the
    // lower end stays at 0, and the upper end grows only when a post-bleach ratio goes above 1.2.
    float running_min = 0.0f, running_max = 1.2f;
    for (int t = 0; t < nt; ++t) {
        if (!read_input(o, t, raw)) return 1;
        const double f = o->combinedFactor[t];
        for (int p = 0; p < npix; ++p) {
            // Negative results are cut to 0, so noise below the background cannot produce a
            // negative intensity or ratio.
            corrected[p] = float(std::max(0.0, (raw[p] - o->bias) * f - o->background));
            ratio[p] = corrected[p] / o->averagePre[p];
        }
        const PlaneStats rs = stats_of(ratio, npix);
        if (!write_output(o, FRAP_WAVE_INTENSITY, t, corrected) ||
            !write_output(o, FRAP_WAVE_RATIO, t, ratio))
            return 1;
        set_section_stats(out, FRAP_WAVE_RATIO, t, rs.min, rs.max, rs.mean);
        // Before the bleach the region image is all ones. These sections do not count towards the
        // running range.
        if (t < o->preCount) {
            if (!write_output(o, FRAP_WAVE_REGION, t, ones.data())) return 1;
            set_section_stats(out, FRAP_WAVE_REGION, t, 0.99, 1.0, 1.0);
            if (window) {
                scale_window(out, FRAP_WAVE_RATIO, rs.min, rs.max);
                scale_window(out, FRAP_WAVE_REGION, 0.99f, 1.0f);
            }
            continue;
        }
        // Of the post-bleach region sections only the first is written here. The later ones get
        // just their statistics, taken from the ratio image.
        if (t == o->preCount && !write_output(o, FRAP_WAVE_REGION, t, ones.data())) return 1;
        set_section_stats(out, FRAP_WAVE_REGION, t, rs.min, rs.max, rs.mean);
        running_min = std::min(running_min, rs.min);
        running_max = std::max(running_max, rs.max);
        if (window) {
            const PlaneStats cs = stats_of(corrected, npix);
            scale_window(out, FRAP_WAVE_INTENSITY, cs.min, cs.max);
            scale_window(out, FRAP_WAVE_RATIO, rs.min, rs.max);
        }
    }
    float header_min = 0, header_max = 0, header_mean = 0;
    IMRtWavMMM(in, o->W, &header_min, &header_max, &header_mean);
    // The input's own limits are reused, less bias and background and not below 0: with 60 to take
    // off, 40 to 1060 becomes 0 to 1000. The per-image factors are not applied to them.
    const float offset = float(o->bias + o->background);
    header_min = std::max(header_min - offset, 0.0f);
    header_max = std::max(header_max - offset, 0.0f);
    header_mean = std::max(header_mean - offset, 0.0f);
    IMAlWavMMM(out, FRAP_WAVE_INTENSITY, header_min, header_max, header_mean);
    // The mean entered here is the middle of the range, not an average over the pixels.
    IMAlWavMMM(out, FRAP_WAVE_RATIO, running_min, running_max, (running_min + running_max) / 2);
    IMAlWavMMM(out, FRAP_WAVE_REGION, running_min, 1.0001f, (running_min + 1.0f) / 2);
    if (window) {
        scale_window(out, FRAP_WAVE_INTENSITY, header_min, header_max);
        scale_window(out, FRAP_WAVE_RATIO, running_min, running_max);
        scale_window(out, FRAP_WAVE_REGION, running_min, 1.0001f);
    }
    // Written last, once all sections and their statistics are in place.
    if (int rc = IMWrHdr2(out, 1)) {
        message(o, FRAP_MSG_ERROR, "Unable to write output header (%s, status=%d)\n", name.c_str(),
                rc);
        return 1;
    }
    // Only this flag lets FRAP_iReleaseRun commit the image. Every earlier return leaves it unset,
    // so a partly written output is dropped.
    o->outputComplete = 1;
    return 0;
}

}  // namespace
