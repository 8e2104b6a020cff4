// The normalised output image: time split at the event, normalisation
// factors, the average pre-event image, the intensity, ratio and
// region-of-interest wavelengths and the optional velocity maps.

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "frame/test_point.hpp"
#include "imwin/imfile.h"
#include "imwin/window_interface.h"
#include "imwin/window_pixels.h"
#include "pk_internal.hpp"
#include "pkengine/pk_image.h"
#include "pkengine/pk_options.h"
#include "pkengine/series_input.hpp"

namespace {

using pkengine::message;

#if defined(__x86_64__)
// The CPU is asked once, at the first call, and later calls read the stored answer. Calls to the
// functions marked target("avx2") must stay behind this test, because their instructions fault on
// a CPU without them.
bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2") != 0;
    return yes;
}

// The sum of a plane whose pixels are all whole numbers of at most 2^24 in
// size (camera counts), in sixteen running sums; false for any other plane.
// Every partial sum of such a plane is a whole number below 2^53, so each
// addition is exact and the sum is that of any order.
__attribute__((target("avx2"))) bool whole_plane_sum_avx2(const float* plane, int npix,
                                                          double* sum) {
    // With fewer than 2^29 pixels of at most 2^24 each, no sum reaches 2^53, the limit up to which
    // a double holds every whole number.
    if (npix >= (1 << 29)) return false;
    const __m256 largest = _mm256_set1_ps(16777216.0f);
    // Masks off the sign bit, which gives the absolute value.
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m256d sums[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                       _mm256_setzero_pd()};
    int p = 0;
    for (; p + 16 <= npix; p += 16) {
        const __m256 a = _mm256_loadu_ps(plane + p), b = _mm256_loadu_ps(plane + p + 8);
        // Whole and within range (NaN fails both).
        const __m256 fine = _mm256_and_ps(
            _mm256_and_ps(_mm256_cmp_ps(a, _mm256_round_ps(a, _MM_FROUND_TO_ZERO), _CMP_EQ_OQ),
                          _mm256_cmp_ps(b, _mm256_round_ps(b, _MM_FROUND_TO_ZERO), _CMP_EQ_OQ)),
            _mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(a, magnitude), largest, _CMP_LE_OQ),
                          _mm256_cmp_ps(_mm256_and_ps(b, magnitude), largest, _CMP_LE_OQ)));
        // The tests of a and b were combined lane by lane, so eight set bits stand for all sixteen
        // pixels. One unfit pixel rejects the plane, and *sum has not been written by then.
        if (_mm256_movemask_ps(fine) != 0xff) return false;
        sums[0] = _mm256_add_pd(sums[0], _mm256_cvtps_pd(_mm256_castps256_ps128(a)));
        sums[1] = _mm256_add_pd(sums[1], _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1)));
        sums[2] = _mm256_add_pd(sums[2], _mm256_cvtps_pd(_mm256_castps256_ps128(b)));
        sums[3] = _mm256_add_pd(sums[3], _mm256_cvtps_pd(_mm256_extractf128_ps(b, 1)));
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(
        lanes, _mm256_add_pd(_mm256_add_pd(sums[0], sums[1]), _mm256_add_pd(sums[2], sums[3])));
    double total = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; p < npix; ++p) {
        const float v = plane[p];
        // The same test as in the blocks. It is written as a negated condition so that NaN, for
        // which every comparison is false, is rejected as well.
        if (!(v == std::trunc(v) && std::fabs(v) <= 16777216.0f)) return false;
        total += v;
    }
    *sum = total;
    return true;
}
#endif

// Sum of a plane in double, in four running sums (the order of a long
// single sum would make it wait on every addition).
double plane_sum(const float* plane, int npix) {
#if defined(__x86_64__)
    double whole = 0;
    // Where this path accepts a plane, the loops below would give the same number, since none of
    // its additions rounds. The result therefore does not depend on the CPU.
    if (has_avx2() && whole_plane_sum_avx2(plane, npix, &whole)) return whole;
#endif
    double sums[4] = {0, 0, 0, 0};
    int p = 0;
    for (; p + 4 <= npix; p += 4)
        for (int k = 0; k < 4; ++k) sums[k] += plane[p + k];
    // Leftover pixels go into the first sum: of ten pixels, 0 to 7 fill two blocks and 8 and 9 are
    // added to sums[0]. normalise_plane_avx2() reproduces this order, so a change here has to be
    // made there too, or the two variants may differ in the last digits.
    for (; p < npix; ++p) sums[0] += plane[p];
    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

// Starts as an empty range, with the minimum above the maximum, so the first ordinary value
// replaces both. An accumulator into which nothing was merged keeps that state; extract_profiles()
// relies on knowing this when there is only one time point.
struct PlaneStats {
    float min = std::numeric_limits<float>::max();
    float max = -std::numeric_limits<float>::max();
    double sum = 0;
};

PlaneStats stats_of(const float* plane, int npix) {
    PlaneStats s;
    float min = s.min, max = s.max;
    for (int p = 0; p < npix; ++p) {
        // A NaN pixel never replaces the minimum or maximum, because the comparison with it is
        // false, but it does enter the sum.
        min = std::min(min, plane[p]);
        max = std::max(max, plane[p]);
    }
    s.min = min;
    s.max = max;
    s.sum = plane_sum(plane, npix);
    return s;
}

// The normalised intensity max(0, (read - bias) * factor - background) of a
// section, in double arithmetic, and its ratio to the pre-event average,
// each as floats; returns the ratio's statistics, those of stats_of().
PlaneStats normalise_plane_plain(const float* __restrict read, const float* __restrict average_pre,
                                 int npix, double bias, double factor, double background,
                                 float* __restrict normalised, float* __restrict ratio) {
    for (int p = 0; p < npix; ++p) {
        // For a reading of 150 with bias 50, factor 1.1 and background 10 this gives 100. The
        // order of the arguments matters: std::max(0.0, NaN) returns its first argument, so a NaN
        // reading becomes 0.
        const float n = float(std::max(0.0, (read[p] - bias) * factor - background));
        normalised[p] = n;
        // extract_profiles() keeps the average at 0.01 or more, so there is no division by zero
        // here. An intensity of 100 over an average of 200 gives 0.5.
        ratio[p] = n / average_pre[p];
    }
    return stats_of(ratio, npix);
}

#if defined(__x86_64__)
// normalise_plane_plain() eight pixels at a time in one pass, with the same
// operations (no fused multiply-add) and the sum's four running sums in the
// four lanes, so every value is the one it computes. The ratios are never
// -0 (the intensity is at least +0 and the average at least 0.01 or NaN),
// and NaN never wins a minimum or maximum, so the lanes' minima and maxima
// combine to the sequential ones in any order.
__attribute__((target("avx2"))) PlaneStats normalise_plane_avx2(
    const float* __restrict read, const float* __restrict average_pre, int npix, double bias,
    double factor, double background, float* __restrict normalised, float* __restrict ratio) {
    const __m256d offset = _mm256_set1_pd(bias), scale = _mm256_set1_pd(factor);
    const __m256d floor = _mm256_set1_pd(background), zero = _mm256_setzero_pd();
    PlaneStats s;
    __m256 low = _mm256_set1_ps(s.min), high = _mm256_set1_ps(s.max);
    __m256d sums = _mm256_setzero_pd();
    int p = 0;
    for (; p + 8 <= npix; p += 8) {
        // A register holds eight floats but only four doubles, so the eight pixels are computed in
        // two halves and joined again as floats.
        __m256d v[2];
        for (int h = 0; h < 2; ++h) {
            const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(read + p + 4 * h));
            const __m256d y = _mm256_sub_pd(_mm256_mul_pd(_mm256_sub_pd(x, offset), scale), floor);
            // max(y, 0) is y > 0 ? y : 0, that of std::max(0.0, y), NaN included.
            v[h] = _mm256_max_pd(y, zero);
        }
        const __m256 n = _mm256_set_m128(_mm256_cvtpd_ps(v[1]), _mm256_cvtpd_ps(v[0]));
        const __m256 r = _mm256_div_ps(n, _mm256_loadu_ps(average_pre + p));
        _mm256_storeu_ps(normalised + p, n);
        _mm256_storeu_ps(ratio + p, r);
        // min(r, m) is r < m ? r : m, that of std::min(m, r); max alike.
        low = _mm256_min_ps(r, low);
        high = _mm256_max_ps(r, high);
        // Both halves go into the same register, so pixel p + k lands in lane k % 4, exactly as in
        // the blocks of four of plane_sum().
        sums = _mm256_add_pd(sums, _mm256_cvtps_pd(_mm256_castps256_ps128(r)));
        sums = _mm256_add_pd(sums, _mm256_cvtps_pd(_mm256_extractf128_ps(r, 1)));
    }
    alignas(32) float lows[8], highs[8];
    alignas(32) double lanes[4];
    _mm256_store_ps(lows, low);
    _mm256_store_ps(highs, high);
    _mm256_store_pd(lanes, sums);
    float min = s.min, max = s.max;
    for (int k = 0; k < 8; ++k) {
        min = std::min(min, lows[k]);
        max = std::max(max, highs[k]);
    }
    // The tail is walked twice, first for the pixels and extremes, then for the sum. With 14
    // pixels the blocks end at 8; the first walk covers 8 to 13, and the second adds 8 to 11 as a
    // block of four and 12 and 13 to lane 0.
    const int tail = p;
    for (; p < npix; ++p) {
        const float n = float(std::max(0.0, (read[p] - bias) * factor - background));
        normalised[p] = n;
        ratio[p] = n / average_pre[p];
        min = std::min(min, ratio[p]);
        max = std::max(max, ratio[p]);
    }
    // The rest of plane_sum()'s order: blocks of four, then into the first.
    p = tail;
    for (; p + 4 <= npix; p += 4)
        for (int k = 0; k < 4; ++k) lanes[k] += ratio[p + k];
    for (; p < npix; ++p) lanes[0] += ratio[p];
    s.min = min;
    s.max = max;
    s.sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    return s;
}
#endif

// Both variants give the same values, so the output does not depend on the CPU. The four planes
// must not overlap, as the implementations declare them __restrict.
PlaneStats normalise_plane(const float* read, const float* average_pre, int npix, double bias,
                           double factor, double background, float* normalised, float* ratio) {
#if defined(__x86_64__)
    if (has_avx2())
        return normalise_plane_avx2(read, average_pre, npix, bias, factor, background, normalised,
                                    ratio);
#endif
    return normalise_plane_plain(read, average_pre, npix, bias, factor, background, normalised,
                                 ratio);
}

using pkengine::is_window;
using pkengine::names_window;
using pkengine::scale_window;
using pkengine::set_section_stats;

// Section (0, wave, t) of the output; false after the error when the write
// fails (a full disk).
bool write_output(const PKAnalysisOptions* o, int wave, int t, const float* plane) {
    // Time points are counted from 0 in the code and from 1 in the messages. Since the error is
    // reported here, callers just stop, without a message of their own.
    const int rc = pkengine::write_plane(o->outputStream, wave, t, plane);
    if (rc == 0) return true;
    message(o, PK_MSG_ERROR, "Unable to write output section (time num=%d, status=%d)\n", t + 1,
            rc);
    return false;
}

// Reads the section at time t of the chosen Z and wavelength; plane must have room for npix
// floats. Returns the first nonzero status and leaves the report to the caller.
int read_input(const PKAnalysisOptions* o, int t, float* plane) {
    if (int rc = IMPosnZWT(o->inputStream, o->Z, o->W, t)) return rc;
    return IMRdSec(o->inputStream, plane);
}

// Needs npix, nt and totalSites to be set already. The buffers belong to the record and stay there
// after a failure; the velocity planes belong to the caller and are sized only when the maps are
// wanted.
bool allocate_buffers(PKAnalysisOptions* o, std::vector<float>* velocity_planes) {
    using pkengine::fresh_doubles;
    using pkengine::fresh_floats;
    const long long npix = o->npix;
    // The three factor arrays start at 1.0, which set_factors() relies on: it leaves meanFactor
    // alone when normalisation to the mean is off, and for sections before its starting point.
    bool ok = fresh_floats(&o->averagePre, npix) && fresh_floats(&o->planeA, npix) &&
              fresh_floats(&o->planeB, npix) && fresh_floats(&o->planeRead, npix) &&
              fresh_doubles(&o->photosensorFactor, o->nt, 1.0) &&
              fresh_doubles(&o->meanFactor, o->nt, 1.0) &&
              fresh_doubles(&o->combinedFactor, o->nt, 1.0);
    if (ok && o->VelMap) {
        try {
            for (int i = 0; i < 3; ++i) velocity_planes[i].assign(size_t(npix), 0.0f);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (!ok) return false;
    double** per_time[] = {&o->profileDepth, &o->profileBase,    &o->profileAngle,
                           &o->profileMerit, &o->profileRadiusX, &o->profileRadiusY,
                           &o->shiftX,       &o->shiftY};
    for (double** field : per_time)
        if (!fresh_doubles(field, o->nt, 0)) return false;
    // totalSites is the sum of two counts that are limited separately, so it is bounded again by
    // the size of the site arrays.
    const int sites = std::clamp(o->totalSites, 0, PK_MAX_SITES);
    // The loop covers every slot, not just those in use, so arrays left by an earlier run with
    // more sites are freed and their pointers cleared.
    for (int s = 0; s < PK_MAX_SITES; ++s) {
        std::free(o->siteX[s]);
        std::free(o->siteY[s]);
        o->siteX[s] = o->siteY[s] = nullptr;
        if (s < sites &&
            (!fresh_doubles(&o->siteX[s], o->nt, 0) || !fresh_doubles(&o->siteY[s], o->nt, 0)))
            return false;
    }
    return true;
}

// Normalisation factors from the photosensor values and the section means.
int set_factors(PKAnalysisOptions* o, const std::vector<double>& photosensor) {
    // The result is combinedFactor, the product of the photosensor and mean factors, with
    // PostEventCorrFactor applied from preCount on. preCount must therefore be final before this
    // runs. planeRead serves as scratch space.
    const int nt = o->nt, npix = o->npix;
    if (o->NormToMean) {
        float header_min = 0, header_max = 0, header_mean = 0;
        IMRtWavMMM(o->inputStream, o->W, &header_min, &header_max, &header_mean);
        double reference = header_mean;
        std::vector<double> mean(size_t(nt), 1e-10);
        for (int t = 0; t < nt; ++t) {
            if (int rc = read_input(o, t, o->planeRead)) {
                message(o, PK_MSG_ERROR, "Unable to read input section (time num=%d, status=%d)\n",
                        t + 1, rc);
                return 1;
            }
            // The floor of 1e-10 keeps the division below away from zero and negative means where
            // a section is no brighter than the bias.
            mean[size_t(t)] = std::max(plane_sum(o->planeRead, npix) / npix - o->Bias, 1e-10);
        }
        int start = 0;
        // With kind 0 the first section is the reference, so means of 100 and 80 give factors of 1
        // and 1.25. With kind 1 it is the first section after the event, and the sections before
        // it keep their factor of 1.0. Otherwise the mean from the input header is used.
        if (o->siteKind[0] == 0) reference = mean[0];
        if (o->siteKind[0] == 1) {
            reference = mean[size_t(o->preCount)];
            start = o->preCount;
        }
        for (int t = start; t < nt; ++t) o->meanFactor[t] = reference / mean[size_t(t)];
    }
    double average = 0;
    for (double v : photosensor) average += v;
    average /= nt;
    // Scales each section by the average reading over its own: readings of 2 and 4 average 3 and
    // give factors of 1.5 and 0.75.
    for (int t = 0; t < nt; ++t) o->photosensorFactor[t] = average / photosensor[size_t(t)];
    if (nt >= 2) {
        int identical = 0;
        for (int i = 1; i < nt; ++i) {
            const double f = o->photosensorFactor[i];
            // Only neighbours are compared, so 1, 2, 1 counts as none identical. A single match or
            // zero factor is enough to turn the correction off, and the change to Photosensor
            // stays in the record.
            if (f == 0 || std::fabs(f - o->photosensorFactor[i - 1]) < 1e-20) ++identical;
        }
        if (identical >= 1) {
            message(o, PK_MSG_WARNING,
                    "%d out of %d photosensor values are identical. Disabling...\n", identical, nt);
            o->Photosensor = 0;
        }
    }
    // Setting the factors back to 1.0 lets the product below be formed without asking whether the
    // correction is on.
    if (!o->Photosensor)
        for (int t = 0; t < nt; ++t) o->photosensorFactor[t] = 1.0;
    for (int t = 0; t < nt; ++t) {
        o->combinedFactor[t] = o->photosensorFactor[t] * o->meanFactor[t];
        if (t >= o->preCount) o->combinedFactor[t] *= o->PostEventCorrFactor;
    }
    return 0;
}

// The output's name, stream, header, wavelengths and extended header.
int open_output(PKAnalysisOptions* o, int waves) {
    std::string name = o->Output ? o->Output : "";
    const char* extension = o->imageExtension ? o->imageExtension : "";
    // The extension is looked for anywhere in the name, not just at its end: "run1" becomes
    // "run1.lv" with the default extension, while "run1.lv" stays. Window names are left alone.
    if (!names_window(name.c_str()) && name.find(extension) == std::string::npos) name += extension;
    if (o->Verbose) message(o, PK_MSG_INFO, "Opening output: %s\n", name.c_str());
    const int out = o->outputStream, in = o->inputStream;
    // A file output is a private temporary until the run's close puts it in
    // place, so a run that stops early leaves an earlier file as it was.
    if (IMOpen(out, name.c_str(), "new_atomic") != 0) {
        message(o, PK_MSG_ERROR, "Unable to open output file (%s).\n", name.c_str());
        return 1;
    }
    // Set as soon as the stream is open, because the steps below can still fail and return with it
    // open. It is not closed here.
    o->outputOpen = 1;
    frame::reachPoint("output open");
    IMAlCon(out, 1);
    int ext_type = 0;
    IMRtExHdrType(in, &ext_type);
    float input_wave = 0;
    IMRtWav2(in, o->W, &input_wave);
    // The header copy gives the output the input's plane size.
    int rc = IMTrHdr(out, in);
    // From here each step runs only if the ones before it succeeded, and rc keeps the first
    // failure. The mode and dimensions have to follow the header copy, since they replace what it
    // brought over.
    if (!rc && o->DataType >= 0) rc = IMAlMode(out, o->DataType);
    if (!rc) rc = IMAlZWTP(out, 1, waves, o->nt, 1, o->sequence);
    if (!rc) rc = IMAlExHdrType(out, ext_type, 1, waves * o->nt);
    // The order must match the PK_WAVE_ indices used for writing. Only the first three entries are
    // used when waves is 3.
    float values[5] = {input_wave, float(IWRtSpecialWavelengthValue("ratio")),
                       float(IWRtSpecialWavelengthValue("region-of-interest")),
                       float(IWRtSpecialWavelengthValue("velocity")),
                       float(IWRtSpecialWavelengthValue("acceleration"))};
    if (values[3] < 1e-10) values[3] = -90;
    if (values[4] < 1e-10) values[4] = -91;
    if (!rc) rc = IMAlWav(out, waves, values);
    if (rc) {
        message(o, PK_MSG_ERROR, "Unable to open output file (%s).\n", name.c_str());
        return 1;
    }
    // Has to follow the dimension and extended header calls, because the copy asks the output for
    // its number of wavelengths and its record layout.
    if (PK_CopyExtendedHeader(o)) return 1;
    if (is_window(out)) IWSetSortedWindowColors(out);
    return 0;
}

// Velocity and acceleration of the smoothed intensity into wavelengths 3
// and 4; their statistics over t >= 1. 0, the status of a failed read, or -1
// after the error of a failed write.
int velocity_maps(PKAnalysisOptions* o, std::vector<float>* planes, PlaneStats* map_stats) {
    // The intensities are read back from the output, so all of them must have been written first.
    // planeA is used as scratch space, which overwrites the caller's last normalised section.
    const int out = o->outputStream, nt = o->nt, npix = o->npix;
    // Repeats the parser's rule, since the field can also be set without the parser: 4 becomes 5
    // and a negative size becomes 0.
    if (o->VelSmoothing < 0) o->VelSmoothing = 0;
    if (o->VelSmoothing > 0 && o->VelSmoothing % 2 == 0) ++o->VelSmoothing;
    float* previous = planes[0].data();
    float* current = planes[1].data();
    float* result = planes[2].data();
    // After a failed read the plane is still processed, but difference() returns on the status
    // before using it.
    auto smoothed = [&](int t, float* into) {
        int rc = pkengine::read_plane(out, PK_WAVE_INTENSITY, t, o->planeA);
        if (o->VelSmoothing > 0)
            PK_Smooth3x3(into, o->planeA, o->nx, o->ny, o->VelSmoothing);
        else
            std::memcpy(into, o->planeA, sizeof(float) * size_t(npix));
        return rc;
    };
    // Uses the time stamps PK_CopyExtendedHeader() stored as value 1; T0_Offset cancels out in the
    // difference. Equal stamps count as an interval of 1, which avoids dividing by zero. Stamps of
    // 2.0 and 2.5 give 0.5, so a change of 10 becomes a rate of 20.
    auto interval = [&](int t) {
        double now = 0, before = 0;
        IMRtExHdrValueZWT(out, 0, PK_WAVE_INTENSITY, t, 1, &now);
        IMRtExHdrValueZWT(out, 0, PK_WAVE_INTENSITY, t - 1, 1, &before);
        const double dt = now - before;
        return dt == 0 ? 1.0 : dt;
    };
    // Each map: difference of the plane source(t) and source(t - 1).
    auto difference = [&](int wave, PlaneStats& stats, auto&& source) {
        if (int rc = source(0, previous)) return rc;
        for (int t = 1; t < nt; ++t) {
            if (int rc = source(t, current)) return rc;
            const double dt = interval(t);
            for (int p = 0; p < npix; ++p) result[p] = float((current[p] - previous[p]) / dt);
            const PlaneStats plane = stats_of(result, npix);
            stats.min = std::min(stats.min, plane.min);
            stats.max = std::max(stats.max, plane.max);
            stats.sum += plane.sum;
            if (!write_output(o, wave, t, result)) return -1;
            // The first time point has no predecessor, so it gets a copy of the map for t = 1.
            // That copy is left out of the statistics.
            if (t == 1 && !write_output(o, wave, 0, result)) return -1;
            // Swapping the pointers makes the plane just read the predecessor for the next step,
            // without copying it or reading it again.
            std::swap(previous, current);
        }
        return 0;
    };
    // Velocity has to be complete before acceleration, which reads the velocity sections back from
    // the output. As velocity sections 0 and 1 are equal, the acceleration at t = 1, and its copy
    // at t = 0, is 0 wherever the velocity is finite.
    if (int rc = difference(PK_WAVE_VELOCITY, map_stats[0], smoothed)) return rc;
    auto velocity = [&](int t, float* into) {
        return pkengine::read_plane(out, PK_WAVE_VELOCITY, t, into);
    };
    return difference(PK_WAVE_ACCELERATION, map_stats[1], velocity);
}

// Declared ahead because PK_ExtractProfiles() calls it from the extern "C" block that stands
// before its definition.
int extract_profiles(PKAnalysisOptions* o);

}  // namespace

extern "C" {

// Copies one input record per time point, that of the chosen Z and wavelength, to every wavelength
// of the output. Running out of memory is its only failure; a record that cannot be read is
// written as zeros.
int PK_CopyExtendedHeader(PKAnalysisOptions* o) {
    const int in = o->inputStream, out = o->outputStream;
    // The records are read in the input's layout and written in the
    // output's, whose type may claim more values than the input's counts
    // hold: the buffers cover both, and what the input does not hold is 0.
    int in_ints = 0, in_floats = 0, out_ints = 0, out_floats = 0;
    IMRtExHdrInfo(in, nullptr, nullptr, &in_ints, &in_floats);
    IMRtExHdrInfo(out, nullptr, nullptr, &out_ints, &out_floats);
    // The 1 keeps the buffers from being empty when neither file holds values of that kind. With 0
    // integers in the input and 8 in the output, the buffer has 8.
    const size_t ints = size_t(std::max({in_ints, out_ints, 1}));
    const size_t floats = size_t(std::max({in_floats, out_floats, 1}));
    int nw = 0;
    IMRtZWT2(out, nullptr, &nw, nullptr);
    std::vector<int> int_values;
    std::vector<float> float_values;
    try {
        int_values.resize(ints);
        float_values.resize(floats);
    } catch (const std::bad_alloc&) {
        message(o, PK_MSG_ERROR, "Unable to allocate extended header memory.\n");
        return 1;
    }
    for (int t = 0; t < o->nt; ++t) {
        // Cleared for each time point, so that values from the previous section cannot remain
        // where the input fills only part of the buffers.
        std::fill(int_values.begin(), int_values.end(), 0);
        std::fill(float_values.begin(), float_values.end(), 0.0f);
        if (IMRtExHdrZWT(in, o->Z, o->W, t, int_values.data(), float_values.data()) != 0) {
            // Cleared again because a failed call may have filled part of the buffers.
            std::fill(int_values.begin(), int_values.end(), 0);
            std::fill(float_values.begin(), float_values.end(), 0.0f);
        }
        double stamp = 0;
        IMRtExHdrValueZWT(in, o->Z, o->W, t, 1, &stamp);
        for (int w = 0; w < nw; ++w) {
            IMAlExHdrZWT(out, 0, w, t, int_values.data(), float_values.data());
            // Comes after the whole record so that the shifted time is what remains: a stamp of
            // 12.0 with an offset of 2.0 is stored as 10.0.
            IMAlExHdrValueZWT(out, 0, w, t, 1, stamp - o->T0_Offset);
        }
    }
    return 0;
}

// Turns a failed allocation into an error status, so that std::bad_alloc does not reach a C
// caller. The local vectors of extract_profiles() are released on the way; buffers in the record
// stay there.
int PK_ExtractProfiles(PKAnalysisOptions* o) {
    try {
        return extract_profiles(o);
    } catch (const std::bad_alloc&) {
        message(o, PK_MSG_ERROR, "Unable to allocate memory\n");
        return 1;
    }
}

}  // extern "C"

namespace {

// Runs in a fixed order: open and check the input, split the series at the event, compute the
// factors, average the pre-event sections, then write each normalised section and its ratio, the
// maps and finally the header. Each step uses fields the earlier ones stored in the record.
// Returns 0, or 1 once an error has been reported.
int extract_profiles(PKAnalysisOptions* o) {
    if (o->Verbose) message(o, PK_MSG_INFO, "Extracting gaussian bleach profiles...\n");
    const int in = o->inputStream;
    auto say = [o](int level, const char* text) { PK_Message(o, text, level); };
    int panels = 1;
    if (!pkengine::open_series(o, o->Input ? o->Input : "", &panels, say)) return 1;
    if (panels > 1) {
        message(o, PK_MSG_ERROR, "This tool is not compatible with\nimages containing panels.");
        return 1;
    }
    pkengine::take_input_name(o, o->Input, say);
    // Must be set before allocate_buffers(), which sizes the planes by it.
    o->npix = o->nx * o->ny;  // open_series bounds the product
    std::vector<float> velocity_planes[3];
    if (!allocate_buffers(o, velocity_planes)) {
        message(o, PK_MSG_ERROR, "Unable to allocate memory\n");
        return 1;
    }
    if (!pkengine::check_series(o, say)) return 1;
    const int nt = o->nt, npix = o->npix;
    std::vector<double> photosensor(size_t(nt), 1.0);
    if (!pkengine::split_at_event(o, o->T0_Offset, nullptr, photosensor, say)) return 1;
    // Without a section before the event, the first one takes that role, so the average and the
    // ratios still have something to refer to.
    if (o->preCount == 0) {
        o->preCount = 1;
        o->postCount = nt - 1;
        message(o, PK_MSG_WARNING, "====================================================");
        message(o, PK_MSG_WARNING, "No pre-laser pulse images found. Continuing...\n");
    }
    // With 3 sections before the event and 17 after, last is 19. A lastIndex of 9 then cuts
    // postCount to 7, while one that is unset or too large becomes 19. Only the counts are
    // affected: the loop below still writes all nt sections.
    const int last = o->preCount + o->postCount - 1;
    if (o->lastIndex < 1 || o->lastIndex > last)
        o->lastIndex = last;
    else
        o->postCount = o->lastIndex + 1 - o->preCount;
    if (set_factors(o, photosensor)) return 1;
    if (o->Verbose) {
        message(o, PK_MSG_INFO, "Number pre / post bleach images = %d / %d\n", o->preCount,
                o->postCount);
        message(o, PK_MSG_INFO, "Determining average pre-laser image...\n");
    }
    // The sum in double, one pre-event section at a time.
    std::vector<double> average(size_t(npix), 0.0);
    for (int t = 0; t < o->preCount; ++t) {
        if (int rc = read_input(o, t, o->planeRead)) {
            message(o, PK_MSG_ERROR, "Unable to read input section (time num=%d, status=%d)\n",
                    t + 1, rc);
            return 1;
        }
        const double factor = o->combinedFactor[t];
        for (int p = 0; p < npix; ++p)
            average[size_t(p)] += (o->planeRead[p] - o->Bias) * factor - o->Bkg;
    }
    // A pixel whose average is zero or negative is raised to 0.01, so that it can serve as a
    // divisor in the ratio.
    for (int p = 0; p < npix; ++p)
        o->averagePre[p] = std::max(float(average[size_t(p)] / o->preCount), 0.01f);

    const int waves = o->VelMap ? 5 : 3;
    // The output is opened only now, so a failure in the steps above never creates one.
    if (open_output(o, waves)) return 1;
    const int out = o->outputStream;
    const bool window = is_window(out);
    if (o->Verbose) {
        message(o, PK_MSG_INFO, "Finding image shifts...\n");
        message(o, PK_MSG_INFO, "Normalizing pre-laser pulse images...\n");
    }
    float* normalised = o->planeA;
    float* ratio = o->planeB;
    // The starting range is only ever widened, and only by sections after the event, so the range
    // written for the ratio covers at least 0 to 1.2.
    float range_min = 0.0f, range_max = 1.2f;
    for (int t = 0; t < nt; ++t) {
        if (int rc = read_input(o, t, o->planeRead)) {
            message(o, PK_MSG_ERROR, "Unable to read input section (time num=%d, status=%d)\n",
                    t + 1, rc);
            return 1;
        }
        const PlaneStats rs = normalise_plane(o->planeRead, o->averagePre, npix, o->Bias,
                                              o->combinedFactor[t], o->Bkg, normalised, ratio);
        const double ratio_mean = rs.sum / npix;
        if (!write_output(o, PK_WAVE_INTENSITY, t, normalised) ||
            !write_output(o, PK_WAVE_RATIO, t, ratio))
            return 1;
        set_section_stats(out, PK_WAVE_RATIO, t, rs.min, rs.max, ratio_mean);
        if (t < o->preCount) {
            // The ratio plane can be reused here because it has already been written. It is
            // computed afresh for the next section.
            std::fill(ratio, ratio + npix, 1.0f);
            if (!write_output(o, PK_WAVE_ROI, t, ratio)) return 1;
            // A plane of ones has equal extremes; the lower limit of 0.99 gives it a range that is
            // not empty.
            set_section_stats(out, PK_WAVE_ROI, t, 0.99f, 1.0f, 1.0);
            if (window) {
                scale_window(out, PK_WAVE_RATIO, rs.min, rs.max);
                scale_window(out, PK_WAVE_ROI, 0.99f, 1.0f);
            }
            continue;
        }
        // Of the region-of-interest sections from the event on, this loop writes pixels for the
        // first only. The others get just their statistics, which are those of the ratio.
        if (t == o->preCount) {
            std::vector<float> ones(size_t(npix), 1.0f);
            if (!write_output(o, PK_WAVE_ROI, t, ones.data())) return 1;
        }
        set_section_stats(out, PK_WAVE_ROI, t, rs.min, rs.max, ratio_mean);
        range_min = std::min(range_min, rs.min);
        range_max = std::max(range_max, rs.max);
        if (window) {
            // The intensity's extremes are needed only to scale a window, so a file output is
            // spared this extra pass.
            const PlaneStats ns = stats_of(normalised, npix);
            scale_window(out, PK_WAVE_INTENSITY, ns.min, ns.max);
            scale_window(out, PK_WAVE_RATIO, rs.min, rs.max);
        }
    }
    PlaneStats map_stats[2];
    if (o->VelMap) {
        if (int rc = velocity_maps(o, velocity_planes, map_stats)) {
            // -1: the write has been reported.
            if (rc > 0) message(o, PK_MSG_ERROR, "Unable to read output section (status=%d)\n", rc);
            return 1;
        }
    }
    float header_min = 0, header_max = 0, header_mean = 0;
    IMRtWavMMM(in, o->W, &header_min, &header_max, &header_mean);
    const float offset = float(o->Bias + o->Bkg);
    // The intensity's statistics come from the input header, less bias and background and never
    // below 0; the factors do not enter. With a bias of 50 and no background, 60 to 1060 becomes
    // 10 to 1010.
    header_min = std::max(header_min - offset, 0.0f);
    header_max = std::max(header_max - offset, 0.0f);
    header_mean = std::max(header_mean - offset, 0.0f);
    IMAlWavMMM(out, PK_WAVE_INTENSITY, header_min, header_max, header_mean);
    // The middle of the range is stored as the mean of both the ratio and the region of interest;
    // it is not computed from their pixels.
    const float range_mid = (range_min + range_max) / 2;
    IMAlWavMMM(out, PK_WAVE_RATIO, range_min, range_max, range_mid);
    IMAlWavMMM(out, PK_WAVE_ROI, range_min, range_max, range_mid);
    if (o->VelMap) {
        for (int i = 0; i < 2; ++i) {
            const double mean = map_stats[i].sum / (double(nt) * npix);
            // With a single time point no difference was formed, so the extremes are still those
            // of an empty range and are replaced by 0.
            if (nt < 2) map_stats[i].min = map_stats[i].max = 0;
            IMAlWavMMM(out, PK_WAVE_VELOCITY + i, map_stats[i].min, map_stats[i].max, float(mean));
        }
    }
    if (window) {
        scale_window(out, PK_WAVE_INTENSITY, header_min, header_max);
        scale_window(out, PK_WAVE_RATIO, range_min, range_max);
        // The upper limit lies just above 1, so the planes of ones fall inside the range instead
        // of on its edge.
        scale_window(out, PK_WAVE_ROI, range_min, 1.0001f);
        if (o->VelMap)
            for (int i = 0; i < 2; ++i)
                scale_window(out, PK_WAVE_VELOCITY + i, map_stats[i].min, map_stats[i].max);
    }
    // The header goes last because the statistics above have to be in it.
    if (int rc = IMWrHdr2(out, 1)) {
        message(o, PK_MSG_ERROR, "Unable to write output header (%s, status=%d)\n",
                o->Output ? o->Output : "", rc);
        return 1;
    }
    // Reached only when every write, the header's included, has succeeded; each failure above
    // returns before it. Closing the output is left to the caller.
    o->outputComplete = 1;
    return 0;
}

}  // namespace
