// The calibration procedure behind the "K3DCalibration" dialog: the dark
// and exposure series, the fit, the histograms and their bars, the bad
// elements and saving the table.

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calibration_internal.hpp"
#include "camera/calibration.h"
#include "camera_internal.hpp"
#include "camera/acq_commands.h"
#include "core/ccd_record.h"
#include "core/data_windows.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "camera/run_support.h"
#include "formkit/formkit.h"
#include "imwin/imwin.h"

namespace calibration {

namespace {

using k3dcam::debug_on;

// Works on planes in any state: std::free accepts null, and the pointers are reset so that a
// second call cannot free them twice. After a successful save they are already null, so the planes
// held by the table stay untouched.
void free_planes(State& s) {
    std::free(s.inv_slope);
    std::free(s.offset);
    s.inv_slope = s.offset = nullptr;
    s.dark.clear();
    s.dark.shrink_to_fit();
    s.correlation.clear();
    s.correlation.shrink_to_fit();
    s.unfit.clear();
}

void reopen_window(const State& s) {
    if (diswid && disstream && *diswid > 0 && *disstream > 0 && s.nx > 0 && s.ny > 0)
        iOpenDisWindow(*diswid, *disstream, s.nx, s.ny);
}

// 0 stands for no image window; the graphics calls below are made only for a value above 0.
int stream() {
    return disstream ? *disstream : 0;
}

// A saved value of -1 means nothing is held, so a repeated call changes nothing.
void restore_replacement(State& s) {
    if (s.saved_replacement >= 0 && iRmBadPix) {
        *iRmBadPix = s.saved_replacement;
        iSetBadImageElements(s.saved_replacement);
    }
    s.saved_replacement = -1;
}

// The current last image added into `sum`.
void add_last_image(std::vector<float>& sum) {
    // The last image must hold at least sum.size() pixels; without one the sum stays as it was.
    if (!gwLastPic) return;
    for (size_t i = 0; i < sum.size(); i++) sum[i] += gwLastPic[i];
}

// The handler may set `cancel`, so collect_data tests the flag right after each call.
void run_events(State& s) {
    if (s.process_events) s.process_events();
}

}  // namespace

// One instance serves the whole process, built on the first call. Everything in it outlives the
// dialog, which is why prepare_dialog has to reset it on each opening.
State& state() {
    static State s;
    return s;
}

// ---- histograms ----

void Histogram::clear() {
    // Sized from `bins`, with at least one entry, so `bins` must have its final value before this
    // runs.
    counts.assign(size_t(bins > 0 ? bins : 1), 0);
    pixels.assign(counts.size(), {});
    low = high = 0;
    excluded = 0;
}

int Histogram::bin_of(float value) const {
    const double scale = high_value > low_value ? bins / (double(high_value) - low_value) : 1.0;
    int bin = int((double(value) - low_value) * scale + 0.5);
    if (!(bin >= 0)) bin = 0;
    if (bin > bins - 1) bin = bins - 1;
    return bin;
}

// The step is the range divided by bins - 1, not by bins as in bin_of, so that bin 0 yields the
// minimum and the last bin the maximum. With 4 bins over 0..8, bin 3 gives 8.
float Histogram::value_of_bin(int bin) const {
    if (bins < 2) return low_value;
    return float(low_value + (double(high_value) - low_value) * bin / (bins - 1));
}

bool Histogram::build(const float* plane, int nx, int ny) {
    // Refused before anything is touched, so the panel keeps its former contents.
    if (bins > 254) {
        std::printf("Critical memory problem!\n");
        return false;
    }
    if (bins < 1) bins = 1;
    const long count = long(nx) * ny;
    // The range has to be complete before the counting loop below, because bin_of scales by it. An
    // empty plane gets the range 0..0.
    low_value = high_value = count > 0 ? plane[0] : 0.0f;
    for (long i = 1; i < count; i++) {
        low_value = std::min(low_value, plane[i]);
        high_value = std::max(high_value, plane[i]);
    }
    if (debug_on())
        std::printf("name=%s,ndiv=%d,min=%f,max=%f\n", name, bins, double(low_value),
                    double(high_value));
    clear();
    for (long i = 0; i < count; i++) {
        const int bin = bin_of(plane[i]);
        counts[size_t(bin)]++;
        // Splits the row-major index into column and row: with nx = 1024, pixel 2050 becomes x =
        // 2, y = 2. gather_bad_pixels reverses this with the same nx. The 16-bit pair limits each
        // side to 65536 pixels.
        pixels[size_t(bin)].emplace_back(uint16_t(i % nx), uint16_t(i / nx));
    }
    // Bars at both ends exclude nothing, in line with the zero count left by clear().
    low = 0;
    high = bins - 1;
    low_bar = low_value;
    high_bar = high_value;
    return true;
}

// The drawing area has a margin of 10 on either side, so the bins span width - 20. With width 260
// and 240 bins, pointer x = 130 gives p = 120 and bin 120. From bars at 0 and 239 the distances
// are 120 and 119, so the high bar moves there. At the right edge d can equal `bins`, one past the
// last bin, hence the clamping.
void Histogram::move_bar(int x, int width) {
    if (bins < 2) return;
    const int span = std::max(width - 20, 1);
    int p = x <= 9 ? 0 : x - 10;
    if (p > span) p = span;
    const int d = int(long(p) * bins / span);
    if (std::abs(d - low) < std::abs(d - high)) {
        low = std::max(d, 0);
        if (high > 0 && high < low)
            low = high - 1;
        else if (low >= bins)
            low = bins - 1;
        low_bar = value_of_bin(low);
    } else {
        high = std::min(d, bins - 1);
        // Keeps the high bar at least one bin above the low one; the next line lets the last bin
        // win when there is no room for that.
        if (high < low + 1) high = low + 1;
        if (high > bins - 1) high = bins - 1;
        high_bar = value_of_bin(high);
    }
    set_bars(low, high);
}

// The count is taken afresh from the bins, so it does not depend on earlier moves. Counts of 5,
// 10, 20 and 3 with the bars at 1 and 2 give 5 + 3 = 8. The bins under the bars themselves are
// kept. Bars out of order or range, or counts already emptied, give 0.
void Histogram::set_bars(int low_bin, int high_bin) {
    low = low_bin;
    high = high_bin;
    low_bar = value_of_bin(low);
    high_bar = value_of_bin(high);
    excluded = 0;
    if (low >= 0 && low <= high && high <= bins - 1 && int(counts.size()) >= bins) {
        for (int b = 0; b < low; b++) excluded += counts[size_t(b)];
        for (int b = high + 1; b < bins; b++) excluded += counts[size_t(b)];
    }
}

std::vector<std::pair<uint16_t, uint16_t>> Histogram::excluded_pixels() const {
    std::vector<std::pair<uint16_t, uint16_t>> out;
    if (pixels.empty()) return out;
    // The second bound covers pixel lists that were emptied or are shorter than `bins`.
    for (int b = high + 1; b < bins && b < int(pixels.size()); b++)
        out.insert(out.end(), pixels[size_t(b)].begin(), pixels[size_t(b)].end());
    for (int b = 0; b < low && b < int(pixels.size()); b++)
        out.insert(out.end(), pixels[size_t(b)].begin(), pixels[size_t(b)].end());
    return out;
}

// A null or empty plane yields all zeros. The sums run in double, because a float sum over a large
// plane would lose the small terms. The values 1, 2, 3 give the mean 2 and the deviation sqrt(2 /
// 2) = 1; a single pixel gets 0 instead of a division by zero.
PlaneStats plane_stats(const float* plane, long count) {
    PlaneStats st;
    if (!plane || count < 1) return st;
    double sum = 0, squares = 0;
    st.minimum = st.maximum = plane[0];
    for (long i = 0; i < count; i++) {
        st.minimum = std::min(st.minimum, plane[i]);
        st.maximum = std::max(st.maximum, plane[i]);
        sum += plane[i];
    }
    const double mean = sum / double(count);
    for (long i = 0; i < count; i++) squares += (plane[i] - mean) * (plane[i] - mean);
    st.mean = float(mean);
    st.deviation = count > 1 ? float(std::sqrt(squares / double(count - 1))) : 0.0f;
    return st;
}

// ---- the dialog state ----

void rebuild_list(bool length_too) {
    // The first call, without an output array, settles the number of exposures; the second passes
    // that number along with the list. collect_data reads up to list[exposures], so the number
    // must not exceed 19 with the 20 entries of `list`.
    State& s = state();
    s.exposures = iCalibrationExposureList(s.shortest, s.longest, s.exposures, nullptr);
    iCalibrationExposureList(s.shortest, s.longest, s.exposures, s.list);
    if (length_too) s.list_length = s.exposures + 1;
}

bool prepare_dialog() {
    State& s = state();
    // Tested first, so a refusal leaves the state of the previous opening unchanged.
    if (ncorf && maxncorf && *ncorf >= *maxncorf) {
        WMConfirmError("No space for additional calibration tables.");
        return false;
    }
    s.nx = nx ? *nx : 0;
    s.ny = ny ? *ny : 0;
    reopen_window(s);
    s.calibrated = s.saved = false;
    if (usecorf && *usecorf) iToggleCorrectionTable();
    s.cancel = false;

    const int depth = giScrWinDepth ? *giScrWinDepth : 10;
    // Must be read before `built` is set below; later openings skip some of the defaults.
    const bool first = !s.built;
    s.exposures = 12;
    // Fits the list to the window depth, with no fewer than 5 exposures. On a first opening, depth
    // 10 gives 9 exposures and a list of 10, while depth 13 keeps the 12. Later openings compare
    // the depth with the length of the list last in use.
    if ((first && depth <= 12) || (!first && s.list_length >= depth))
        s.exposures = std::max(depth - 1, 5);
    const float exposure = k3dcam::current_exposure();
    s.dark_exposure = s.longest = exposure;
    // Exposures below 0.2 start the series at a tenth of their value, others at 0.1: 0.15 gives
    // 0.015 and 1.0 gives 0.1. The camera's minimum may then raise it, which can leave no range up
    // to `longest`; the first opening doubles the shortest exposure in that case.
    s.shortest = exposure * 0.5f < 0.1f ? exposure * 0.1f : 0.1f;
    if (const CamInfo* cam = k3dcam::camera_record())
        if (s.shortest < cam->min_exposure) s.shortest = cam->min_exposure;
    if (first && !(s.shortest < s.longest)) s.longest = 2 * s.shortest;
    if (first) s.dark_images = 4;
    s.built = true;
    // Comes after all changes to the limits and the number of exposures, since the list is derived
    // from them.
    rebuild_list(true);
    free_planes(s);
    for (Histogram& h : s.panels) {
        h.counts.clear();
        h.pixels.clear();
        h.excluded = 0;
    }
    s.total_excluded = 0;
    s.active = false;
    return true;
}

// ---- Calibrate ----

int collect_data() {
    State& s = state();
    s.saved_replacement = iRmBadPix ? *iRmBadPix : 0;
    if (iRmBadPix) *iRmBadPix = 0;
    iSetBadImageElements(0);
    s.saved = false;
    s.triples.clear();
    // Saved only when nothing is held yet. A second calibration in the same dialog would otherwise
    // save the 0 written by the first, and leave() would restore that.
    if (s.saved_photosensor < 0 && iUsePhotoSensor) {
        s.saved_photosensor = *iUsePhotoSensor;
        *iUsePhotoSensor = 0;
    }
    const float exposure = k3dcam::current_exposure();
    s.nx = nx ? *nx : 0;
    s.ny = ny ? *ny : 0;
    const long pixels = long(s.nx) * s.ny;
    // Shared exit of the runs that fail or are cancelled: puts back the exposure time read above,
    // the replacement setting and the running flag. The successful path does the same steps itself
    // at the end.
    auto stop = [&](int result) {
        if (gfExposure) *gfExposure = exposure;
        restore_replacement(s);
        s.running = false;
        return result;
    };
    if (pixels < 2) {
        std::fprintf(stderr, "Invalid image size for calibration (%ld).\n", pixels);
        return stop(1);
    }
    s.running = true;
    s.active = false;
    s.calibrated = false;
    // The old planes go before the first image is taken, so after a cancelled or failed series
    // find_bad_pixels finds none and refuses to save.
    free_planes(s);

    // The dark average.
    std::vector<float> dark(size_t(pixels), 0.0f);
    if (gfExposure) *gfExposure = s.dark_exposure;
    for (int i = 0; i < s.dark_images; i++) {
        k3dcam::dispatch("DARK");
        add_last_image(dark);
        run_events(s);
        if (s.cancel) return stop(1);
    }
    // Without dark images the plane stays zero and the division is skipped.
    if (s.dark_images > 0)
        for (float& v : dark) v /= float(s.dark_images);
    // Needed this early because the extremes choose the bin count and the mean goes into the fit.
    s.stats[kDark] = plane_stats(dark.data(), pixels);
    Histogram& dark_panel = s.panels[kDark];
    // Has to precede the build of the dark panel, which sizes its bins from this. The previous
    // count is an input, so it carries over from one calibration to the next.
    dark_panel.bins =
        iCalibrationDarkBins(dark_panel.bins, s.stats[kDark].minimum, s.stats[kDark].maximum);

    // The exposure series; image 0 is the rounded dark plane.
    std::vector<std::vector<uint16_t>> images;
    images.emplace_back(size_t(pixels));
    for (long i = 0; i < pixels; i++) images[0][size_t(i)] = uint16_t(dark[size_t(i)] + 0.5f);
    // Image k belongs to list[k]; entry 0 is not exposed, as the dark plane takes its place.
    const float last = s.list[s.exposures];
    for (int k = 1; k <= s.exposures; k++) {
        if (gfExposure) *gfExposure = s.list[k];
        const int frames = iCalibrationFrames(last, s.list[k]);
        if (frames < 2) {
            k3dcam::dispatch("CCD");
        } else {
            char line[32];
            std::snprintf(line, sizeof line, "AVG %d", frames);
            k3dcam::dispatch(line);
        }
        // Each image is copied out because the next command replaces the last picture. The planes
        // stay in memory until the fit: 12 exposures of 1024 x 1024 pixels plus the dark make 13 x
        // 2 MiB = 26 MiB. Without a last picture the plane stays zero.
        images.emplace_back(size_t(pixels), uint16_t(0));
        if (gwLastPic)
            std::memcpy(images.back().data(), gwLastPic, size_t(pixels) * sizeof(uint16_t));
        run_events(s);
        if (s.cancel) return stop(1);
    }

    std::vector<const uint16_t*> pointers;
    for (const auto& image : images) pointers.push_back(image.data());
    // Allocated with malloc because the pointers are later handed to the correction table, and
    // free_planes releases them with std::free. A failed allocation is treated as a failed fit.
    auto* inv = static_cast<float*>(std::malloc(size_t(pixels) * sizeof(float)));
    auto* off = static_cast<float*>(std::malloc(size_t(pixels) * sizeof(float)));
    std::vector<float> corr(static_cast<size_t>(pixels));
    std::vector<uint8_t> unfit(size_t(pixels), 0);
    const int fit =
        inv && off ? iFitCalibrationSeries(s.nx, s.ny, int(images.size()), pointers.data(),
                                           s.stats[kDark].mean, inv, off, corr.data(), unfit.data())
                   : -1;
    // Releases the series before the histograms allocate their pixel lists; `pointers` must not be
    // used from here on.
    images.clear();
    // The two planes are still local here, so free_planes would not reach them.
    if (fit < 0) {
        std::free(inv);
        std::free(off);
        WMConfirmError(
            "The exposure series shows no change in signal; no calibration table was "
            "computed.");
        return stop(1);
    }
    s.inv_slope = inv;
    s.offset = off;
    s.unfit = std::move(unfit);
    s.dark = std::move(dark);
    s.correlation = std::move(corr);
    s.stats[kSlope] = plane_stats(s.inv_slope, pixels);
    s.stats[kOffset] = plane_stats(s.offset, pixels);
    s.stats[kCorr] = plane_stats(s.correlation.data(), pixels);
    // Each build returns the bars to the ends, so after a new calibration only the pixels the fit
    // rejected count as bad until a bar is moved.
    s.panels[kDark].build(s.dark.data(), s.nx, s.ny);
    s.panels[kSlope].build(s.inv_slope, s.nx, s.ny);
    s.panels[kOffset].build(s.offset, s.nx, s.ny);
    s.panels[kCorr].build(s.correlation.data(), s.nx, s.ny);
    // The fit is all the dark and correlation planes were kept for.
    s.calibrated = true;

    if (gfExposure) *gfExposure = exposure;
    reopen_window(s);
    K3DCommandUpdateScreen(1, 1);
    s.active = true;
    if (stream() > 0) {
        // Removes the box of an earlier calibration first, since only one ID is remembered.
        if (s.box >= 0) IWGrRmGrID(stream(), s.box);
        s.box = IWGrAddBox2D(stream(), 1, 0, 3, 0.0f, 0.0f, float(s.nx), float(s.ny));
    }
    vDisplayWindow(stream(), "vCollectData");
    restore_replacement(s);
    s.running = false;
    return 0;
}

// ---- Save ----

std::vector<int> gather_bad_pixels() {
    State& s = state();
    std::vector<int> out;
    const long pixels = long(s.nx) * s.ny;
    if (pixels < 1) return out;
    // One mark per pixel drops repeats while keeping the order of first appearance. A pixel
    // excluded in two panels is listed once, so the list can be shorter than the sum of the
    // panels' `excluded`.
    std::vector<uint8_t> seen(size_t(pixels), 0);
    auto take = [&](long index) {
        if (index < 0 || index >= pixels || seen[size_t(index)]) return;
        seen[size_t(index)] = 1;
        out.push_back(int(index));
    };
    for (const Histogram& h : s.panels) {
        if (debug_on()) std::printf("fillmap: low=%d, high=%d...\n", h.low, h.high);
        for (const auto& [x, y] : h.excluded_pixels()) take(long(x) + long(s.nx) * y);
    }
    if (debug_on()) std::printf("Finished with fillmap...\n");
    // Pixels the fit could not fit are always bad.
    for (long i = 0; i < long(s.unfit.size()) && i < pixels; i++)
        if (s.unfit[size_t(i)]) take(i);
    return out;
}

int find_bad_pixels() {
    State& s = state();
    // Also the end of a second Save without a new calibration, as saving hands the planes away and
    // clears both pointers.
    if (!s.inv_slope || !s.offset) {
        WMConfirmError(
            "The calibration table has not yet been generated.\nPress the 'Calibrate' button "
            "first.");
        return 1;
    }
    s.triples.clear();
    int excluded = 0;
    // May count a pixel several times; it only decides whether there is anything to gather.
    for (const Histogram& h : s.panels) excluded += h.excluded;
    const bool unfit = std::any_of(s.unfit.begin(), s.unfit.end(), [](uint8_t v) { return v; });
    if (s.calibrated && (excluded > 0 || unfit)) {
        const std::vector<int> bad = gather_bad_pixels();
        // Room for three integers per bad pixel, cut afterwards to the number found: 10 bad pixels
        // with 8 found shrink from 30 to 24 integers, and total_excluded becomes 8.
        s.triples.assign(bad.size() * 3, 0);
        const int found =
            iFindReplacementPairs(s.nx, s.ny, bad.data(), int(bad.size()), s.triples.data());
        s.triples.resize(size_t(found) * 3);
        if (debug_on())
            std::printf("findbadpix: iTotNumBad=%d,diff=%d\n", found, int(bad.size()) - found);
    }
    s.total_excluded = int(s.triples.size() / 3);

    char name[256] = "";
    std::string path;
    for (;;) {
        // Cancelling keeps the planes and the bars, so Save can be pressed again.
        if (WMPromptString("Enter Calibration Table Name:", name, name) != 1) return 1;
        std::string entered = name;
        // The comparison is case-sensitive: "run1" becomes "run1.cal", "run1.cal" stays, and
        // "run1.CAL" becomes "run1.CAL.cal". The character check below looks at the name as typed.
        if (entered.size() < 4 || entered.compare(entered.size() - 4, 4, ".cal") != 0)
            entered += ".cal";
        const int check = iCheckFileNameChars(name);
        if (check == 2) {
            WMConfirmError(
                "The file name may not contain any strange characters.\nPlease try again.");
            continue;
        }
        if (check == 3) {
            WMConfirmError("The name must have at least one character.\nPlease try again.");
            continue;
        }
        if (check == 1) {
            WMConfirmError("The file name may not contain spaces.\nPlease try again.");
            continue;
        }
        const char* folder = cGetValidDataDirectory();
        path = std::string(folder ? folder : ".") + "/" + entered;
        struct stat st;
        if (stat(path.c_str(), &st) == 0 &&
            WMConfirm("Overwrite existing file (%s)?", path.c_str()) != 1)
            continue;
        break;
    }
    // Checked again because the number of tables may have changed since prepare_dialog. The planes
    // are kept, so Save works once there is room.
    if (ncorf && maxncorf && *ncorf >= *maxncorf) {
        WMConfirmError(
            "No more room for calibration tables.\nDelete a calibration table and try again.");
        return 0;
    }

    CCDStruct* r = ccdstruct;
    CorrectionTable t{};
    t.nx = s.nx;
    t.ny = s.ny;
    const CamInfo* cam = k3dcam::camera_record();
    t.gain = cam ? cam->gain_index : 1;
    t.speed = cam ? cam->speed_index : 1;
    t.emwave = r->wavelength;
    t.exwave =
        r->haveexfilter && r->exwavelength && r->actexfilter >= 0 && r->actexfilter < r->nexfilter
            ? r->exwavelength[r->actexfilter]
            : 500;
    t.scopemag = r->gfScopeMag;
    t.pixel_size = fGetPixelSizeUm();
    t.camera = r->giCamNum;
    t.binning = r->giActiveBinning;
    t.roi_type = r->giCCD_ROI_Type;
    t.lens = r->giLensIDs && r->giActiveLens >= 0 && r->giActiveLens < r->giNumLenses
                 ? r->giLensIDs[r->giActiveLens]
                 : 0;
    // Only lent at this point: State remains the owner until the table has been added.
    t.inv_slope = s.inv_slope;
    t.offset = s.offset;
    // Bad elements of this calibration take precedence; without them the camera's own list is
    // mapped instead. Either way the table gets its own heap block, as `triples` stays with State.
    if (!s.triples.empty()) {
        t.num_bad = int(s.triples.size() / 3);
        t.bad = static_cast<int32_t*>(std::malloc(s.triples.size() * sizeof(int32_t)));
        if (t.bad) std::copy(s.triples.begin(), s.triples.end(), t.bad);
    } else if (r->iNumBadCCDCoords > 0 && r->iBadCCDCoords) {
        t.bad =
            static_cast<int32_t*>(std::calloc(size_t(r->iNumBadCCDCoords) * 3, sizeof(int32_t)));
        if (t.bad)
            iMapBadPixelsToCCD(r->giCamNum > 0 ? r->giCamNum : 1, &t.num_bad, r->iNumBadCCDCoords,
                               t.bad, r->iBadCCDCoords);
        // Nothing was mapped, so the block is dropped and the table carries a null list with the
        // count 0.
        if (t.num_bad <= 0) {
            std::free(t.bad);
            t.bad = nullptr;
            t.num_bad = 0;
        }
    }
    std::string base = path.substr(path.rfind('/') + 1);
    // The last four characters are the ".cal" ensured above, so "run1.cal" yields the table name
    // "run1".
    base.resize(base.size() - 4);
    t.name = strdup(base.c_str());
    t.active = 1;
    const int index = iAddCalibrationTable(&t);
    // Only the list and the name made here are freed. The planes still belong to State, so another
    // Save or leave() can deal with them.
    if (index < 0) {
        std::free(t.bad);
        std::free(t.name);
        return 0;
    }
    // The table owns the planes now.
    s.inv_slope = s.offset = nullptr;
    vApplyCalibrationTableSettings(index);
    iWriteCalibrationFile(path.c_str(), index);
    s.saved = true;
    s.calibrated = false;
    k3dcam::dispatch("UPDATEFILTERGUI");
    return 0;
}

void leave() {
    State& s = state();
    for (Histogram& h : s.panels) {
        h.pixels.clear();
        h.pixels.shrink_to_fit();
        h.counts.clear();
    }
    // Frees only planes that were not saved, as a save has nulled the pointers.
    free_planes(s);
    s.active = false;
    reopen_window(s);
    for (Histogram& h : s.panels) {
        if (h.graphics >= 0 && stream() > 0) IWGrRmGrID(stream(), h.graphics);
        h.graphics = -1;
        h.excluded = 0;
    }
    if (s.box >= 0 && stream() > 0) IWGrRmGrID(stream(), s.box);
    s.box = -1;
    vDisplayWindow(stream(), "leavefunc");
    // Stops a collect_data that is waiting in process_events at its next test of the flag. Its
    // planes are local until the fit is done, so freeing those in State does not pull them away.
    // prepare_dialog clears the flag again.
    s.cancel = true;
    // -1 means no calibration took the setting over, and it is left alone.
    if (s.saved_photosensor >= 0 && iUsePhotoSensor) *iUsePhotoSensor = s.saved_photosensor;
    s.saved_photosensor = -1;
    if (stream() > 0) IWMapWin(stream());
}

}  // namespace calibration
