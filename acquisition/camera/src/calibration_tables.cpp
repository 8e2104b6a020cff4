// Calibration tables: the series and fit that measure one, replacement
// pairs, the table list (loading, writing, the automatic choice, USECAL,
// UPDATECAL, applying, toggling and unloading).

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "camera_internal.hpp"
#include "camera/acq_commands.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/window_hooks.h"
#include "camera/run_support.h"

namespace {

using k3dcam::debug_on;

// Measures camera calibration tables and keeps the list of them that hangs off ccdstruct. The
// series helpers choose exposures, frame counts and histogram bins, the fit turns the images into
// an inverse slope and offset for each pixel, and finished tables enter the list from a file or
// from memory. The entry points below then move actcorf, the index in use, by matching, by name or
// by request, and usecorf says whether correction is on. An index of CCD_MAX_CORF means that no
// table is chosen. Whatever changes the index reloads the bad-element list afterwards, so that
// list follows the table.
CorrectionTable* tables() {
    if (!ccdstruct) return nullptr;
    if (!ccdstruct->corf) ccdstruct->corf = psCorrectionTableList();
    corf = ccdstruct->corf;
    return corf;
}
int loaded() {
    return ccdstruct ? ccdstruct->ncorf : 0;
}
int capacity() {
    return ccdstruct ? ccdstruct->maxncorf : CCD_MAX_CORF;
}
void set_active_index(int index) {
    if (ccdstruct) ccdstruct->actcorf = index;
}
int active_index() {
    return ccdstruct ? ccdstruct->actcorf : CCD_MAX_CORF;
}
void set_correction(int on) {
    if (ccdstruct) ccdstruct->usecorf = on;
}
int correction_on() {
    return ccdstruct && ccdstruct->usecorf;
}
// Run once the active index and the list have settled. It passes the current iRmBadPix setting on
// again, so the user's choice about bad pixels survives a change of table.
void reload_bad_elements() {
    iSetBadImageElements(ccdstruct ? ccdstruct->iRmBadPix : 0);
}
// The format must hold exactly one %s. A command longer than 159 characters is cut off there and
// still dispatched.
void dispatch_format(const char* format, const char* text) {
    char line[160];
    std::snprintf(line, sizeof line, format, text);
    k3dcam::dispatch(line);
}

// ---- the current set-up ----

int current_exwave() {
    // Falls back to 500 when there is no filter wheel, no wavelength list or an index outside it.
    // The fallback takes part in matching like a real wavelength, so on such a set-up only tables
    // with exwave 500 match.
    const CCDStruct* r = ccdstruct;
    if (!r || !r->haveexfilter || !r->exwavelength || r->actexfilter < 0 ||
        r->actexfilter >= r->nexfilter)
        return 500;
    return r->exwavelength[r->actexfilter];
}
int current_emwave() {
    const CCDStruct* r = ccdstruct;
    if (r && r->haveemfilter && r->emwavelength && r->actemfilter >= 0 &&
        r->actemfilter < r->nemfilter)
        return r->emwavelength[r->actemfilter];
    // Without a usable emission filter the wavelength field of the set-up record stands in, unlike
    // the fixed fallback for excitation.
    return r ? r->wavelength : 0;
}
int current_lens_id() {
    const CCDStruct* r = ccdstruct;
    // An active lens outside the ID list reads as ID 0, so matching compares the table's lens with
    // 0 then.
    if (!r || !r->giLensIDs || r->giActiveLens < 0 || r->giActiveLens >= r->giNumLenses) return 0;
    return r->giLensIDs[r->giActiveLens];
}
int current_gain() {
    const CamInfo* cam = k3dcam::camera_record();
    // With no camera record, gain and speed both read as index 1. Table indices count from 1 too,
    // as the description code shows when it looks up gains[t.gain - 1].
    return cam ? cam->gain_index : 1;
}
int current_speed() {
    const CamInfo* cam = k3dcam::camera_record();
    return cam ? cam->speed_index : 1;
}

// What UPDATECAL compares (no region type); the automatic choice adds it.
bool matches_setup(const CorrectionTable& t, bool with_roi) {
    const CCDStruct* r = ccdstruct;
    // Every listed field has to be equal, and the magnification is compared as an exact float, so
    // a table measured at 1.0 does not match a set-up of 1.01. Without a set-up record nothing
    // matches.
    return r && t.nx == r->nx && t.ny == r->ny && t.exwave == current_exwave() &&
           t.emwave == current_emwave() && t.scopemag == r->gfScopeMag && t.camera == r->giCamNum &&
           t.binning == r->giActiveBinning && (!with_roi || t.roi_type == r->giCCD_ROI_Type) &&
           t.gain == current_gain() && t.speed == current_speed() && t.lens == current_lens_id();
}

// The filter index whose wavelength is `nm`, or -1.
int filter_with(const int32_t* waves, int count, int nm) {
    if (!waves) return -1;
    for (int i = 0; i < count; i++)
        if (waves[i] == nm) return i;
    return -1;
}

// Brings camera, gain, speed, binning, region type and size to the table's.
void match_camera(const CorrectionTable& t, bool with_roi) {
    // Callers must have checked ccdstruct, since it is used here without a test.
    CCDStruct* r = ccdstruct;
    if (t.camera != r->giCamNum) iUseCamera(t.camera);
    // Gain and speed are compared only after the camera switch, because current_gain() and
    // current_speed() fetch the camera record anew on each call and would otherwise describe the
    // camera being left.
    if (t.gain != current_gain()) iSetCameraGain(t.camera, t.gain);
    if (t.speed != current_speed()) iSetCameraSpeed(t.camera, t.speed);
    if (with_roi) r->giCCD_ROI_Type = t.roi_type;
    // Region type and binning are stored before SIZE is dispatched, so the command runs with the
    // new values already in the record.
    r->giActiveBinning = t.binning;
    char line[64];
    std::snprintf(line, sizeof line, "SIZE %d %d", t.nx, t.ny);
    k3dcam::dispatch(line);
}

// Does no range check on the index, so the caller has to. An entry without a name gives an empty
// string, which can be printed directly.
const char* table_name(int index) {
    const CorrectionTable* list = tables();
    return list && list[index].name ? list[index].name : "";
}

}  // namespace

extern "C" {

// ---- the series ----

int iCalibrationExposureList(float shortest, float longest, int n, float* list) {
    // The count is held to 5 to 19, which also keeps the divisor n - 3 at 2 or more. The list
    // receives n + 1 values, indices 0 to n, so it needs room for 20 at most.
    if (n < 5) n = 5;
    if (n > 19) n = 19;
    // A null list asks only for the clamped count, which lets a caller learn the size before
    // providing the array.
    if (!list) return n;
    // With shortest 10, longest 50 and n 7 the step is 40 / 4 = 10, and the list becomes 0, 10,
    // 10, 20, 20, 30, 40, 50. The last entry lands on the longest exposure.
    const double d = (double(longest) - shortest) / (n - 3);
    list[0] = 0.0f;
    list[1] = list[2] = shortest;
    list[3] = float(shortest + d);
    for (int k = 4; k <= n; k++) list[k] = float(shortest + (k - 3) * d);
    return n;
}

// Shorter exposures get more frames, so that their total time comes near that of the last
// exposure. For last 100, t 30 gives 3 frames (3.33 rounded), t 80 gives 1 and t 5 gives 16, the
// cap.
int iCalibrationFrames(float last, float t) {
    // Written as a negated comparison so that NaN, as well as zero and negative times, ends in a
    // single frame and never reaches the division.
    if (!(t > 0)) return 1;
    int frames = int(double(last) / t + 0.5);
    if (frames < 2) return 1;
    return frames > 16 ? 16 : frames;
}

// Cuts the bin count when it exceeds the number of grey levels. With minimum 100 and maximum 150
// the range is 50: a current count of 100 gives 52 bins, while a count of 52 or less gives 240.
int iCalibrationDarkBins(int current, float minimum, float maximum) {
    const double range = double(maximum) - minimum;
    if (double(current) > range + 2) {
        int bins = int(range) + 2;
        // A maximum below the minimum makes the range negative, and the count must still be at
        // least one.
        if (bins < 1) bins = 1;
        return bins > 240 ? 240 : bins;
    }
    return 240;
}

// Fits, for each pixel, value = slope * signal + offset by least squares over the series, where
// signal is an image's mean less dark_mean. Returns the number of pixels that could not be fitted,
// or -1 when the series itself is unusable. Any output array may be null and is then skipped, but
// each of the count image pointers must hold nx * ny values.
int iFitCalibrationSeries(int nx, int ny, int count, const uint16_t* const* images, float dark_mean,
                          float* inv_slope, float* offset, float* correlation, uint8_t* unfit) {
    // Widened to long before multiplying, so that a large image does not overflow an int where
    // long is 64 bits.
    const long pixels = long(nx) * ny;
    if (pixels < 1 || count < 2 || !images) return -1;
    std::vector<double> signal(size_t(count), 0.0);
    double c = 0, e = 0;
    for (int k = 0; k < count; k++) {
        double sum = 0;
        const uint16_t* image = images[k];
        for (long i = 0; i < pixels; i++) sum += image[i];
        signal[k] = sum / double(pixels) - dark_mean;
        if (debug_on()) std::printf(k + 1 < count ? "%f   " : "%f\n", signal[k]);
        // c is the sum of the signals and e the sum of their squares. They are the same for every
        // pixel, so they are worked out once, before the row loop.
        c += signal[k];
        e += signal[k] * signal[k];
    }
    // D = (N + 1) e - c^2, taken as (N + 1) times the spread of the signals
    // about their mean so that a series without change gives 0.
    const double n1 = count;
    double spread = 0;
    for (int k = 0; k < count; k++) spread += (signal[k] - c / n1) * (signal[k] - c / n1);
    // The threshold is relative to e, so rounding noise in a series of equal signals is not taken
    // for a change. The negated test also rejects NaN. Past this point d is positive and can be
    // divided by.
    if (!(spread > 1e-12 * e) || !std::isfinite(spread)) return -1;
    if (!(e > 0)) e = 1;
    const double d = n1 * spread;

    int failed = 0;
    const size_t width = static_cast<size_t>(nx);
    // Sums are kept for one row at a time, so the working memory grows with nx and not with the
    // whole image. They have to be zeroed at the start of each row.
    std::vector<double> p(width), q(width), rsum(width);
    for (int y = 0; y < ny; y++) {
        const long row = long(y) * nx;
        std::fill(p.begin(), p.end(), 0.0);
        std::fill(q.begin(), q.end(), 0.0);
        std::fill(rsum.begin(), rsum.end(), 0.0);
        double* __restrict pp = p.data();
        double* __restrict qq = q.data();
        double* __restrict rr = rsum.data();
        for (int k = 0; k < count; k++) {
            const uint16_t* __restrict v = images[k] + row;
            const double s = signal[k];
#pragma GCC ivdep
            for (int x = 0; x < nx; x++) {
                const double value = v[x];
                pp[x] += value * s;
                qq[x] += value * value;
                rr[x] += value;
            }
        }
        for (int x = 0; x < nx; x++) {
            // denominator / d is the slope, so d / denominator is already its inverse. Signals 0,
            // 100, 200 with pixel values 10, 210, 410 give c 300, e 50000, d 60000, p 103000 and
            // rsum 630. The denominator is 309000 - 189000 = 120000, hence an inverse slope of 0.5
            // and an offset of 10.
            const double denominator = n1 * p[x] - c * rsum[x];
            double slope = d / denominator;
            double base = (e * rsum[x] - c * p[x]) / d;
            // This correlation is taken about zero, not about the means, so a constant offset in
            // the pixel lowers it even when the points lie on a straight line.
            double corr = p[x] / std::sqrt(e * q[x]);
            bool bad = false;
            // A pixel that does not change with the signal gives a zero denominator. The results
            // are tested again as float because a finite double can still overflow when it is
            // narrowed for the output arrays.
            if (denominator == 0 || !std::isfinite(slope) || !std::isfinite(base) ||
                !std::isfinite(corr) || !std::isfinite(float(slope)) ||
                !std::isfinite(float(base))) {
                // An unfit pixel gets slope 1, its own mean as offset and correlation 0, so the
                // output arrays hold finite numbers throughout. The unfit mask is what tells such
                // a pixel from a fitted one.
                slope = 1.0;
                base = rsum[x] / n1;
                corr = 0.0;
                bad = true;
                failed++;
            }
            if (inv_slope) inv_slope[row + x] = float(slope);
            if (offset) offset[row + x] = float(base);
            if (correlation) correlation[row + x] = float(corr);
            if (unfit) unfit[row + x] = bad ? 1 : 0;
        }
    }
    return failed;
}

// Finds two good elements on opposite sides of each bad one and writes the triple bad, first,
// second. Returns the number of triples, so triples needs room for 3 * count ints. Successes are
// packed together, which means that entry n of the result need not belong to entry n of bad.
int iFindReplacementPairs(int nx, int ny, const int* bad, int count, int* triples) {
    // Each row is an offset and its mirror image. The order is the preference: along the row,
    // along the column, then the two diagonals, at distance 1 before 2, 3 and 4.
    static const int kPairs[16][4] = {{1, 0, -1, 0}, {0, 1, 0, -1}, {1, 1, -1, -1}, {1, -1, -1, 1},
                                      {2, 0, -2, 0}, {0, 2, 0, -2}, {2, 2, -2, -2}, {2, -2, -2, 2},
                                      {3, 0, -3, 0}, {0, 3, 0, -3}, {3, 3, -3, -3}, {3, -3, -3, 3},
                                      {4, 0, -4, 0}, {0, 4, 0, -4}, {4, 4, -4, -4}, {4, -4, -4, 4}};
    const long pixels = long(nx) * ny;
    if (pixels < 1 || !bad || count < 1 || !triples) return 0;
    // The whole list is marked before the search starts, so a bad element that comes later in the
    // list is not picked as a replacement for an earlier one.
    std::vector<uint8_t> is_bad(size_t(pixels), 0);
    for (int i = 0; i < count; i++)
        if (bad[i] >= 0 && bad[i] < pixels) is_bad[size_t(bad[i])] = 1;
    // The bounds have to be tested before the index is formed, since x = -1 would otherwise wrap
    // to the end of the row above.
    auto usable = [&](int x, int y) {
        return x >= 0 && x < nx && y >= 0 && y < ny && !is_bad[size_t(long(y) * nx + x)];
    };
    int found = 0, missing = 0;
    for (int i = 0; i < count; i++) {
        // Indices outside the image are dropped silently and are not counted as missing.
        if (bad[i] < 0 || bad[i] >= pixels) continue;
        const int x = bad[i] % nx, y = bad[i] / nx;
        bool done = false;
        for (const auto& pair : kPairs) {
            // With nx 100, element 505 lies at (5,5) and gets 506 and 504. If 506 is bad too, the
            // next row gives 605 and 405. An element in a corner finds no pair, because one of the
            // two mirrored positions is always off the image.
            const int x1 = x + pair[0], y1 = y + pair[1], x2 = x + pair[2], y2 = y + pair[3];
            if (!usable(x1, y1) || !usable(x2, y2)) continue;
            triples[3 * found] = bad[i];
            triples[3 * found + 1] = x1 + nx * y1;
            triples[3 * found + 2] = x2 + nx * y2;
            found++;
            done = true;
            break;
        }
        if (!done) {
            std::fprintf(stderr,
                         "calibrate: failed to find replacement for defective CCD element "
                         "(%d,%d).\n",
                         x, y);
            missing++;
        }
    }
    if (missing > 0) std::fprintf(stderr, "calibrate: failed to replace %d elements.\n", missing);
    return found;
}

// ---- the table list ----

int iWriteCalibrationFile(const char* path, int index) {
    CorrectionTable* list = tables();
    if (!list || !path || index < 0 || index >= loaded()) return -1;
    if (debug_on()) std::printf("Saving the calibration table...\n");
    if (iWriteCalibrationTableFiles(path, &list[index]) != 0) {
        std::fprintf(stderr, "Unable to write calibration file %s\n", path);
        return -1;
    }
    char text[512];
    std::snprintf(text, sizeof text, "Saved calibration file as:\n   %s", path);
    if (debug_on()) std::printf("%s\n", text);
    k3dcam::post_info(text, 3);
    return 0;
}

// Returns 1 when the table was added and 0 for anything else. A full list gives 0 with no error
// message.
int iLoadCalibrationFile(const char* path) {
    CorrectionTable* list = tables();
    if (!list || !path) return 0;
    if (debug_on()) std::printf("Loading Calibration file: %s\n", path);
    if (loaded() >= capacity()) return 0;
    CorrectionTable t{};
    const int rc = iReadCalibrationTableFiles(path, &t);
    if (rc == 0) {
        char text[512];
        std::snprintf(text, sizeof text, "Unable to open calibration file %s", path);
        k3dcam::error(text);
        return 0;
    }
    if (rc == -2) {
        k3dcam::error("The calibration file has no internal name!");
        return 0;
    }
    if (rc != 1) return 0;
    if (debug_on())
        std::printf(
            "Calibration file:\n   nx: %d\n   ny: %d\n   exwave: %d\n   emwave: %d\n   scopemag: "
            "%f\n   iCamNum:  %d\n   bin:      %d\n   gain:     %d\n   speed:    %d\n   lens:     "
            "%d\n",
            t.nx, t.ny, t.exwave, t.emwave, double(t.scopemag), t.camera, t.binning, t.gain,
            t.speed, t.lens);
    const int index = loaded();
    // Older tables of the same nx, excitation, magnification, camera, gain and speed are made
    // inactive. The searches take the first active match from index 0, so without this step an
    // older table would hide the one just loaded.
    for (int i = 0; i < index; i++) {
        CorrectionTable& other = list[i];
        if (other.nx == t.nx && other.exwave == t.exwave && other.scopemag == t.scopemag &&
            other.camera == t.camera && other.gain == t.gain && other.speed == t.speed)
            other.active = 0;
    }
    list[index] = t;
    // The slot is filled before the count goes up, so loaded() does not cover an unfilled entry.
    ccdstruct->ncorf++;
    return 1;
}

// Appends a table already in memory and returns its index, or -1 if the list is full. Unlike
// loading from a file, this leaves the active flags of the other entries alone and does not select
// the new table.
int iAddCalibrationTable(const CorrectionTable* table) {
    CorrectionTable* list = tables();
    if (!list || !table || loaded() >= capacity()) return -1;
    const int index = loaded();
    list[index] = *table;
    ccdstruct->ncorf++;
    return index;
}

// The automatic choice: the first active table that matches the set-up, region type included. The
// index is reset first, so a set-up without a match ends with no table chosen and does not keep
// the former one.
void vSelectCalibrationTable(void) {
    CorrectionTable* list = tables();
    if (!list) return;
    set_active_index(CCD_MAX_CORF);
    for (int i = 0; i < loaded(); i++) {
        if (list[i].active && matches_setup(list[i], true)) {
            set_active_index(i);
            break;
        }
    }
    reload_bad_elements();
}

void USECAL_com(void* args) {
    const char* text = static_cast<const char*>(args);
    char wanted[256] = "";
    // The name ends at the first space, comma, tab or newline and is cut at 255 characters, so a
    // table whose name contains one of these cannot be given in full.
    if (!text || std::sscanf(text, " %255[^ ,\t\n]", wanted) != 1) {
        k3dcam::error("Syntax error, use: USECAL TABLENAME");
        k3dcam::set_status(-1);
        return;
    }
    CorrectionTable* list = tables();
    if (!list || loaded() < 1) {
        k3dcam::error("No calibration tables are available.");
        k3dcam::set_status(-1);
        return;
    }
    // A table of exactly that name wins over one whose name begins it.
    int found = -1;
    for (int i = 0; i < loaded() && found < 0; i++)
        if (list[i].name && !strcasecmp(list[i].name, wanted)) found = i;
    // Here the length compared is that of the table's name, so the request may be longer: a table
    // named FURA is found by "fura_340", but a table named FURA_340 is not found by "fura".
    for (int i = 0; i < loaded() && found < 0; i++)
        if (list[i].name && !strncasecmp(list[i].name, wanted, std::strlen(list[i].name)))
            found = i;
    if (found < 0) {
        char message[320];
        std::snprintf(message, sizeof message, "%s is an invalid calibration name", wanted);
        k3dcam::error(message);
        k3dcam::set_status(-1);
        return;
    }
    // Only the image size is checked. Filters, gain, lens and the active flag are not, so a table
    // can be chosen by name where the automatic search would pass it over.
    if (list[found].nx != ccdstruct->nx || list[found].ny != ccdstruct->ny) {
        k3dcam::error(
            "The requested calibration file is \nincompatible with the current image size");
        k3dcam::set_status(-1);
        return;
    }
    set_active_index(found);
    reload_bad_elements();
}

void UPDATECAL_com(void*) {
    CorrectionTable* list = tables();
    if (!list) return;
    if (debug_on())
        std::printf("UPDATECAL: usecal=%d, number of cal tables=%d.\n", correction_on(), loaded());
    // Gives up only when correction is off and the list is empty. With tables loaded the search
    // runs even while correction is off, so the index is ready when it is switched on.
    if (!correction_on() && loaded() == 0) return;
    if (debug_on()) std::printf("Searching for calibration file match...\n");
    set_active_index(CCD_MAX_CORF);
    for (int i = 0; i < loaded(); i++) {
        if (list[i].active && matches_setup(list[i], false)) {
            if (debug_on())
                std::printf("Found:  Ex=%d, Em=%d.\n        Calibration file #%d.\n",
                            list[i].exwave, list[i].emwave, i);
            set_active_index(i);
            break;
        }
    }
    if (active_index() == CCD_MAX_CORF && debug_on())
        std::printf("No matching calibration table found\n");
    reload_bad_elements();
    K3DCommandUpdateScreen(0, 0);
}

void vApplyCalibrationTableSettings(int index) {
    CorrectionTable* list = tables();
    CCDStruct* r = ccdstruct;
    if (!list || !r || index < 0 || index >= loaded()) return;
    // Works from a copy, so the values stay the same while the dispatched commands below run.
    const CorrectionTable t = list[index];
    // Both filters and the lens are looked up before anything is changed, so each of the early
    // returns leaves the set-up as it was. An index of -1 past the checks means that there is no
    // such filter wheel.
    int ex = -1, em = -1;
    if (r->haveexfilter) {
        ex = filter_with(r->exwavelength, r->nexfilter, t.exwave);
        if (ex < 0) {
            k3dcam::error("Unable to locate appropriate excitation filter.");
            return;
        }
    }
    if (r->haveemfilter) {
        em = filter_with(r->emwavelength, r->nemfilter, t.emwave);
        if (em < 0) {
            k3dcam::error("Unable to locate appropriate emission filter.");
            return;
        }
    }
    int lens = -1;
    for (int i = 0; r->giLensIDs && i < r->giNumLenses; i++)
        if (r->giLensIDs[i] == t.lens) {
            lens = i;
            break;
        }
    if (lens < 0) {
        k3dcam::error("Unable to determine appropriate lens.");
        return;
    }
    // The lens cannot be changed from here, so the user is asked to do it, and the rest of the
    // settings are applied regardless.
    if (lens != r->giActiveLens) {
        char text[160];
        std::snprintf(text, sizeof text, "Use the %s lens with this calibration table",
                      r->gcLensNames && r->gcLensNames[lens] ? r->gcLensNames[lens] : "");
        k3dcam::error(text);
    }
    // Correction stays off while size, camera and filters change, and comes back on only after the
    // index points to the requested table.
    set_correction(0);
    if (t.nx != r->nx || t.ny != r->ny || t.camera != r->giCamNum ||
        t.binning != r->giActiveBinning || t.gain != current_gain() || t.speed != current_speed()) {
        r->giActiveLens = lens;
        match_camera(t, false);
    }
    if (ex >= 0 && ex != r->actexfilter && r->exfiltername && r->exfiltername[ex])
        dispatch_format("EXFILTER %s", r->exfiltername[ex]);
    if (em >= 0 && em != r->actemfilter && r->emfiltername && r->emfiltername[em])
        dispatch_format("EMFILTER %s", r->emfiltername[em]);
    // Runs after the set-up has been changed, so it clears the flag on tables that compete with
    // this one for the same settings. The requested table can be among them, which is why its own
    // flag is set afterwards.
    for (int i = 0; i < loaded(); i++)
        if (matches_setup(list[i], false)) list[i].active = 0;
    list[index].active = 1;
    set_active_index(index);
    set_correction(1);
    reload_bad_elements();
}

// Switches correction over and returns the new state. Switching on also brings the camera and the
// filters to the table's settings, whereas switching off leaves them where they are.
int iToggleCorrectionTable(void) {
    CorrectionTable* list = tables();
    CCDStruct* r = ccdstruct;
    if (!list || !r) return 0;
    if (correction_on()) {
        set_correction(0);
    } else if (loaded() > 0) {
        // This also catches CCD_MAX_CORF, the value for no table, so switching on without a choice
        // falls back to the first table in the list.
        if (r->actcorf < 0 || r->actcorf >= loaded()) {
            std::fprintf(stderr, "Invalid correction table number.\n");
            r->actcorf = 0;
        }
        set_correction(1);
        const CorrectionTable t = list[r->actcorf];
        if (t.nx != r->nx || t.ny != r->ny || t.camera != r->giCamNum ||
            t.binning != r->giActiveBinning || t.roi_type != r->giCCD_ROI_Type ||
            t.gain != current_gain() || t.speed != current_speed())
            match_camera(t, true);
        if (r->haveexfilter && current_exwave() != t.exwave) {
            // Unlike vApplyCalibrationTableSettings, a wavelength that no filter has is passed
            // over without a message, and correction stays on.
            const int ex = filter_with(r->exwavelength, r->nexfilter, t.exwave);
            if (ex >= 0 && r->exfiltername && r->exfiltername[ex])
                dispatch_format("EXFILTER %s", r->exfiltername[ex]);
        }
        if (r->haveemfilter && current_emwave() != t.emwave) {
            const int em = filter_with(r->emwavelength, r->nemfilter, t.emwave);
            if (em >= 0 && r->emfiltername && r->emfiltername[em])
                dispatch_format("EMFILTER %s", r->emfiltername[em]);
        }
    }
    reload_bad_elements();
    k3dcam::dispatch("UPDATEFILTERGUI");
    return correction_on();
}

void vUpdatePixelSizeAndCalibration(void) {
    vUiSetPixelSizeLabel(fGetPixelSizeUm());
    // With correction off UPDATECAL is not dispatched, so a table picked earlier by name remains
    // the chosen one.
    if (correction_on()) k3dcam::dispatch("UPDATECAL");
}

void vUnloadCalibrationTable(int index) {
    CorrectionTable* list = tables();
    if (!list || index < 0 || index >= loaded()) return;
    if (debug_on()) std::printf("Deleting calibration table %s\n", table_name(index));
    // Noted before the list is shifted, because afterwards the same index refers to the next
    // table.
    const bool was_active = index == active_index();
    if (was_active) set_correction(0);
    // Equal pointers mean that the bad-element list in use belongs to this table. Both references
    // to it are dropped before the table is cleared, or they would go on pointing into it.
    if (ccdstruct->iBadImgElems && ccdstruct->iBadImgElems == list[index].bad) {
        ccdstruct->iBadImgElems = nullptr;
        ccdstruct->iNumBadImgElems = 0;
        iBadImgElems = nullptr;
    }
    vClearCorrectionTable(&list[index]);
    for (int i = index; i + 1 < loaded(); i++) list[i] = list[i + 1];
    // After the shift the last slot still holds the same pointers as the entry moved down from it.
    // It is blanked by assignment and not through vClearCorrectionTable, which would act on data
    // the moved entry now uses.
    list[loaded() - 1] = CorrectionTable{};
    ccdstruct->ncorf--;
    // With table 3 active, unloading table 1 moves the active one to index 2. The value for no
    // table must not be counted down, since it would then look like an ordinary index.
    if (was_active)
        set_active_index(CCD_MAX_CORF);
    else if (active_index() > index && active_index() < CCD_MAX_CORF)
        set_active_index(active_index() - 1);
    // The bad-element list may have been the unloaded table's.
    reload_bad_elements();
    k3dcam::dispatch("UPDATELENSCAMGUI");
}

void vFormatCalibrationDescription(int index, char* text, int size) {
    if (!text || size < 1) return;
    // Set empty first, so an invalid index leaves the caller with an empty string and not with old
    // contents.
    text[0] = '\0';
    CorrectionTable* list = tables();
    if (!list || index < 0 || index >= loaded()) return;
    const CorrectionTable& t = list[index];
    const CCDStruct* r = ccdstruct;
    std::string out;
    char part[256];
    std::snprintf(part, sizeof part, "Size: %dx%d, Bin %d\n", t.nx, t.ny, t.binning);
    out += part;
    for (int i = 0; r->giLensIDs && i < r->giNumLenses; i++)
        if (r->giLensIDs[i] == t.lens) {
            out += "Lens: ";
            out += r->gcLensNames && r->gcLensNames[i] ? r->gcLensNames[i] : "";
            out += ", ";
            break;
        }
    const CamInfo* cam = k3dcam::camera_record();
    // Gain numbers start at 1, so gain 2 reads gains[1]. The index is held to both the camera's
    // own count and the array limit, and a number outside them is shown as 0. Speed is handled the
    // same way.
    const float gain =
        cam && t.gain >= 1 && t.gain <= cam->number_of_gains && t.gain <= LVCAM_MAX_GAINS
            ? cam->gains[t.gain - 1]
            : 0.0f;
    const int speed =
        cam && t.speed >= 1 && t.speed <= cam->number_of_speeds && t.speed <= LVCAM_MAX_SPEEDS
            ? cam->speeds[t.speed - 1]
            : 0;
    std::snprintf(part, sizeof part,
                  "Gain: %.2f, Mag: %.1f\nExcitation: %d, Emission: %d\nCamera Number %d, "
                  "Speed: %d\n",
                  double(gain), double(t.scopemag), t.exwave, t.emwave, t.camera, speed);
    out += part;
    std::snprintf(text, size_t(size), "%s", out.c_str());
}

// Clears every slot up to CCD_MAX_CORF and not just the loaded ones. It also works before a set-up
// record exists, by taking the list straight from psCorrectionTableList().
void vResetCalibrationTables(void) {
    CorrectionTable* list =
        ccdstruct && ccdstruct->corf ? ccdstruct->corf : psCorrectionTableList();
    for (int i = 0; i < CCD_MAX_CORF; i++) {
        // As when unloading a single table, the shared bad-element list is let go before its owner
        // is cleared.
        if (ccdstruct && ccdstruct->iBadImgElems && ccdstruct->iBadImgElems == list[i].bad) {
            ccdstruct->iBadImgElems = nullptr;
            ccdstruct->iNumBadImgElems = 0;
            iBadImgElems = nullptr;
        }
        vClearCorrectionTable(&list[i]);
    }
    if (ccdstruct) {
        ccdstruct->ncorf = 0;
        ccdstruct->actcorf = CCD_MAX_CORF;
    }
}

}  // extern "C"
