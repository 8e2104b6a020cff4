// Panel flattening: a gain image (2D) or column gains (1D, TDI strips)
// learnt from the panels' background, the panel background offsets, and
// the dark-border test.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "imwin/imwin.h"
#include "internal.hpp"

namespace stitch {

namespace {

const char* const kStars = "*****************************************************";

// Reports a failed background search on stdout and in the log, then clears flatteningActive. That
// flag belongs to the whole record, not to one wave, so makePanelFlattener returns 0 at once from
// then on until something sets it again. A wave index outside the table prints as 0 nm.
void failure_box(STC_StitchOptions* o, int status, int wave, FILE* log) {
    float value = wave >= 0 && wave < STC_MAX_WAVES ? o->inWaves[wave] : 0.0f;
    auto box = [&](FILE* f) {
        std::fprintf(f, "\n%s\n", kStars);
        std::fprintf(f, "Warning: Unable to identify a background pattern (%d).\n", status);
        std::fprintf(f, "Panel flattening disabled for channel %d (%.0fnm).\n", wave,
                     double(value));
        std::fprintf(f, "%s\n\n", kStars);
    };
    std::printf("\n%s", kStars);
    std::printf("\nWarning: Unable to identify a background pattern (%d).\n", status);
    std::printf("Panel flattening disabled for channel %d (%.0fnm).\n", wave, double(value));
    std::printf("%s\n", kStars);
    box(log ? log : stdout);
    o->flatteningActive = 0;
}

// The panels used: all, but the first and last of 112 or more TDI strips.
void used_panels(STC_StitchOptions* o, int& first, int& last) {
    first = 0;
    last = o->inSize[5] - 1;
    // With 112 strips the range is 1 to 110, with 111 it is 0 to 110. No panels at all gives last
    // = -1, which makePanelFlattener tests for.
    if (o->tdi && o->inSize[5] >= 112) {
        first = 1;
        last = o->inSize[5] - 2;
    }
}

// Writes the 2D flattener and its count image as a two-wavelength image.
void write_background_image(STC_StitchOptions* o, int wave, const std::vector<float>& flattener,
                            const std::vector<float>& counts, int nx, int ny, int used) {
    char name[32];
    std::snprintf(name, sizeof name, "avg_bkg_%d", wave + 1);
    std::string path = sideFilePath(name);
    // Written whole beside the name, then put in its place; a link or
    // another's file at the name is left alone.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()))
        return;
    int s = 0;
    if (IMOpen2(&s, path.c_str(), "new_atomic") != 0 || s <= 0) return;
    IMAlMode(s, 2);
    IMAlCon(s, 1);
    IMAlXY(s, nx, ny);
    IMAlZWTP(s, 1, 2, 1, 1, 0);
    const float waves[2] = {500, 600};
    IMAlWav(s, 2, waves);
    IMAlDel2(s, o->inPixelSize[0], o->inPixelSize[1], o->inPixelSize[2]);
    // The header gets preset ranges instead of measured ones: gains lie around 1, and no count can
    // exceed the number of panels used, since a panel adds at most 1 to a pixel.
    IMAlWavMMM(s, 0, 0, 2, 1);
    IMAlWavMMM(s, 1, 0, float(used), 1);
    // The chain stops at the first call that fails. Only a complete image reaches IMCommit, and
    // anything less is closed without it. The caller learns nothing of a failure, because the
    // flattener does not depend on this image.
    if (IMWrHdr2(s, 0) == 0 && IMPosnZWTP(s, 0, 0, 0, 0) == 0 &&
        IMWrSec(s, flattener.data()) == 0 && IMPosnZWTP(s, 0, 1, 0, 0) == 0 &&
        IMWrSec(s, counts.data()) == 0 && IMWrHdr2(s, 1) == 0) {
        IMCommit(s);
        return;
    }
    IMClose(s);
}

// Averages, pixel by pixel over all used panels, the values that fall below each panel's
// background threshold, and widens the threshold until few pixels lack data. The averages are then
// turned into gains. Returns 0 when a flattener was found, 2 without memory, and 10 when no
// background could be identified, in which case failure_box has switched flattening off.
int flatten_2d(STC_StitchOptions* o, std::vector<float>& flattener, std::vector<double>& offsets,
               int nx, int ny, int wave, const std::vector<float>& photosensor, FILE* log,
               FlattenerResult& result, float& progress, float total, float reference) {
    const size_t pixels = size_t(nx) * ny;
    int first = 0, last = 0;
    used_panels(o, first, last);
    std::vector<float> counts, buffer;
    std::vector<double> sums, offset_sums, panel_counts;
    try {
        counts.resize(pixels);
        buffer.resize(pixels);
        sums.resize(pixels);
        offset_sums.assign(size_t(o->inSize[5]), 0.0);
        panel_counts.assign(size_t(o->inSize[5]), 0.0);
        flattener.resize(pixels);
    } catch (...) {
        std::fputs("Unable to allocate memory for panel processing.\n", stderr);
        return 2;
    }
    STC_iReportStatus(o, "Evaluating background...", total > 0 ? progress / total : 0);
    std::vector<unsigned> histogram(16000);
    int status = 0, longest = 0, holes = 0, pass = 0;
    double mean = 0;
    for (;; ++pass) {
        if (o->verbose > 2) std::printf("Bkg Gen Loop %d:\n", pass);
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(counts.begin(), counts.end(), 0.0f);
        std::fill(offset_sums.begin(), offset_sums.end(), 0.0);
        std::fill(panel_counts.begin(), panel_counts.end(), 0.0);
        for (int i = first; i <= last; ++i) {
            if (!readPanel(o, 0, wave, 0, i, buffer.data())) continue;
            // Brings the panel to the reference light level: with a reference of 1000 and a
            // photosensor reading of 800 its values count 1.25 times. A reading of 0 means no
            // correction. The photosensor vector needs an entry for each used panel.
            double scale = photosensor[size_t(i)] != 0 ? reference / photosensor[size_t(i)] : 1.0;
            double smallest = kFloatMax, total_v = 0;
            for (float& v : buffer) {
                // The floor of 1 keeps the values positive, so the square root below and the later
                // division by the averages have usable input.
                v = std::max(v - o->offset, 1.0f);
                smallest = std::min(smallest, double(v));
                total_v += v;
            }
            std::fill(histogram.begin(), histogram.end(), 0u);
            for (float v : buffer) {
                // Clamped before the conversion: a pixel that is no number
                // (or infinite) has no index of its own.
                const double pos = (v - smallest) * 0.25;
                // Bins are 4 units wide and start at the panel's smallest value, so a pixel 400
                // above it goes to bin 100. The last bin collects whatever lies beyond the range.
                histogram[pos >= 15999 ? 15999 : pos > 0 ? size_t(pos) : 0]++;
            }
            // Looks for the most common value as the background level. Bin 0 is left out because
            // it also takes the pixels that are no number, and the search ends at bin 7799, about
            // 31200 above the smallest value. On a tie the lower bin wins.
            int fullest = 1, last_bin = 1, previous_fullest = 1;
            for (int b = 1; b < 7800; ++b) {
                if (histogram[size_t(b)] > histogram[size_t(fullest)]) {
                    previous_fullest = fullest;
                    fullest = b;
                }
                if (histogram[size_t(b)]) last_bin = b;
            }
            // A peak in the highest occupied bin has nothing brighter above it, so the fullest bin
            // before it is taken instead.
            if (fullest == last_bin) fullest = previous_fullest;
            double level = fullest * 4.0 + smallest;
            if (level < 0) level = 1.0;
            // With a smallest value of 100 and the peak in bin 50 the level is 300. A window of 20
            // then gives 300 + 2 * 17.3 + 20, or about 354.6.
            double threshold = level + 2 * std::sqrt(level) + o->bkgWindowWork;
            if (threshold < 0.001) threshold = 1.0;
            if (o->verbose > 2) {
                std::printf("  %3d/%3d/%3d: ps=%.3f, mm=%.0f/%.0f\n", pass, i, last, scale,
                            smallest, total_v / double(pixels));
                std::printf("    bkg thresh=%.2f\n", threshold);
            }
            for (size_t k = 0; k < pixels; ++k) {
                double v = buffer[k];
                // The threshold was derived from this panel's unscaled values, so the test must
                // use v before scaling. Only the sums take the scaled value. A pixel that is no
                // number fails the comparison and is left out.
                if (v < threshold) {
                    sums[k] += v * scale;
                    offset_sums[size_t(i)] += v * scale;
                    panel_counts[size_t(i)] += 1;
                    counts[k] += 1;
                }
            }
            // Further passes read the same panels again. Counting just the first pass keeps the
            // progress at one step per readable panel, however often the loop repeats.
            if (pass == 0) {
                progress += 1;
                STC_iReportStatus(o, "Evaluating background...", total > 0 ? progress / total : 0);
            }
        }
        mean = 0;
        double counted = 0;
        int run = 0;
        longest = 0;
        holes = 0;
        for (size_t k = 0; k < pixels; ++k) {
            // A pixel needs background in at least two panels. With a single one it is treated as
            // a hole, as object light in that panel could not be averaged out.
            if (counts[k] > 1) {
                flattener[k] = float(sums[k] / counts[k]);
                mean += flattener[k];
                counted += 1;
                run = 0;
            } else {
                flattener[k] = 0;
                ++holes;
                // The run follows storage order, so holes at the end of one row and the start of
                // the next count as one run.
                longest = std::max(longest, ++run);
            }
        }
        mean = counted > 0 ? mean / counted : 0;
        bool done = longest < 21 && holes < 31;
        if (!done) {
            // Too many holes: the next pass accepts values 10 higher. The first pass uses
            // bkgWindow itself and the sixtieth, the last one, uses 590 more.
            o->bkgWindowWork += 10;
            if (o->bkgWindowWork > o->bkgWindow + 1000) {
                status = 5;
                done = true;
            } else if (pass + 1 >= 60) {
                std::printf("Unable to find bkg level within %d loops.\n", 60);
                status = 4;
                done = true;
            }
        }
        if (o->verbose)
            std::printf(
                "Average background info: status=%d, mean=%7.2f, bkg window=%5.0f, consec "
                "holes=%2d, remaining pix=%5d\n",
                status, mean, double(o->bkgWindowWork), longest, holes);
        if (done) break;
    }
    verbose(o, "Background determination loops for wave %d completed: %d\n", wave, pass + 1);
    verbose(o, "Number of bkg gen loops=%d, bkg fraction = %f\n", pass + 1,
            double(o->bkgFractionWork));
    if (status == 0 && longest >= 21) status = 1;
    if (status == 0 && holes >= 31) status = 2;
    if (mean > 0) {
        verbose(o, "Filling holes...");
        // A measured average this close to 0 would give an enormous gain in the division below, so
        // it is set to 1 first.
        for (size_t k = 0; k < pixels; ++k)
            if (flattener[k] < 0.000001f && counts[k] > 1) flattener[k] = 1.0f;
        std::vector<float> filled = flattener;
        for (size_t k = 0; k < pixels; ++k) {
            if (counts[k] >= 1 && counts[k] > 1) continue;
            double left = 1.0, right = 1.0;
            // The hole gets the mean of the nearest measured pixels before and after it in storage
            // order, which may lie in neighbouring rows: 300 and 320 give 310. Other holes are
            // passed over, so filled values never feed further filling.
            for (size_t j = k; j-- > 0;)
                if (counts[j] > 1) {
                    left = flattener[j] > 0 ? flattener[j] : 1.0;
                    break;
                }
            for (size_t j = k + 1; j < pixels; ++j)
                if (counts[j] > 1) {
                    right = flattener[j] > 0 ? flattener[j] : 1.0;
                    break;
                }
            double m = (left + right) / 2;
            filled[k] = float(m > 0.001 ? m : 1.0);
        }
        // Turns the averages into gains. With an overall mean of 250, a pixel that averages 200
        // gets 1.25 and one that averages 500 gets 0.5.
        for (size_t k = 0; k < pixels; ++k) flattener[k] = float(mean / filled[k]);
        verbose(o, "Done.");
    } else {
        std::fputs("Stitch: Error generating average background image.\n", stderr);
        if (status == 0) status = 3;
    }
    // Written for a failed search too, so that the pattern and the counts can be looked at
    // afterwards.
    write_background_image(o, wave, flattener, counts, nx, ny, last - first + 1);

    offsets.assign(size_t(o->inSize[5]), 0.0);
    result.smallestOffset = kFloatMax;
    result.largestOffset = -kFloatMax;
    for (int i = first; i <= last; ++i) {
        // A panel's offset is the mean of its own background pixels, already scaled to the
        // reference level.
        double v =
            panel_counts[size_t(i)] > 0 ? offset_sums[size_t(i)] / panel_counts[size_t(i)] : 0;
        offsets[size_t(i)] = v;
        result.smallestOffset = std::min(result.smallestOffset, v);
        result.largestOffset = std::max(result.largestOffset, v);
    }
    // Offsets from 95 to 118 differ by 23, so none of them is used. The result still holds the
    // smallest and largest values found, which tells the caller how far apart they were.
    if (result.largestOffset - result.smallestOffset > 20) {
        if (o->bkgOffsetWarning) std::fputs("Background offsets are too high.\n", stderr);
        std::fill(offsets.begin(), offsets.end(), 0.0);
    }
    verbose(o, "Mean of bkg adjustment image=%f\n", mean);
    if (status != 0) {
        failure_box(o, status, wave, log);
        return 10;
    }
    verbose(o, "Panel flattener found.");
    return 0;
}

// The five brightness groups of the k-means search in flatten_1d. The means start in rising order
// and nearest-mean grouping keeps them so, which the comparisons of neighbouring classes rely on.
// The spread is the mean absolute deviation, not the standard deviation.
struct Classes {
    double mean[5], spread[5], count[5];
};

// Learns one gain per column for TDI strips. The pixels are sorted into five brightness classes,
// the class or classes holding the background are chosen, and limits around that peak select
// panels, then rows, then pixels for the column averages. The offsets stay 0 and no photosensor
// scaling takes place. The return values are those of flatten_2d.
int flatten_1d(STC_StitchOptions* o, std::vector<float>& flattener, std::vector<double>& offsets,
               int nx, int ny, int wave, FILE* log) {
    int first = 0, last = 0;
    used_panels(o, first, last);
    const size_t pixels = size_t(nx) * ny;
    std::vector<double> sum, average, smooth, count;
    std::vector<float> buffer;
    try {
        sum.assign(size_t(nx), 0.0);
        average.assign(size_t(nx), 0.0);
        smooth.assign(size_t(nx), 0.0);
        count.assign(size_t(nx), 0.0);
        buffer.resize(pixels);
        flattener.assign(size_t(nx), 1.0f);
    } catch (...) {
        std::fputs("Unable to allocate memory for panel flattener generation.\n", stderr);
        return 2;
    }
    offsets.assign(size_t(o->inSize[5]), 0.0);
    double mn = kFloatMax, mx = -kFloatMax, mean = 0, n = 0;
    for (int p = first; p <= last; ++p) {
        if (!readPanel(o, 0, wave, 0, p, buffer.data())) continue;
        for (float v : buffer) {
            mn = std::min(mn, double(v));
            mx = std::max(mx, double(v));
            mean += v;
            n += 1;
        }
    }
    mean = n > 0 ? mean / n : 0;
    verbose(o, "Finding Means for Channel %d(MMM=%.0f/%.0f/%.0f)\n", wave, mn, mx, mean);
    Classes c{};
    // Starting means spread over the data range: a minimum of 100, a mean of 300 and a maximum of
    // 1100 give 100, 200, 300, 700 and 1100.
    double m0[5] = {mn, (mn + mean) / 2, mean, (mean + mx) / 2, mx};
    for (int k = 0; k < 5; ++k) c.mean[k] = m0[k];
    std::vector<double> rows(size_t(ny), 0.0), columns;
    double previous_d = -1;
    int passes = 0;
    // Reads c by reference, so it always works with the means of the latest pass. A value halfway
    // between two classes goes to the lower one.
    auto nearest = [&](double v) {
        int best = 0;
        for (int k = 1; k < 5; ++k)
            if (std::fabs(v - c.mean[k]) < std::fabs(v - c.mean[best])) best = k;
        return best;
    };
    for (int pass = 1; pass <= 41; ++pass) {
        passes = pass;
        double s[5] = {}, cnt[5] = {};
        for (int p = first; p <= last; ++p) {
            if (!readPanel(o, 0, wave, 0, p, buffer.data())) continue;
            for (size_t k = 0; k < pixels; ++k) {
                int cls = nearest(buffer[k]);
                s[cls] += buffer[k];
                cnt[cls] += 1;
                // The border profiles are gathered once, in the first pass. The rows add all
                // panels into ny sums, while the columns are appended panel after panel, so that
                // profile runs across the whole set.
                if (pass == 1 && o->darkBorder == 2) {
                    rows[k / size_t(nx)] += buffer[k];
                }
            }
            if (pass == 1 && o->darkBorder == 2) {
                for (int x = 0; x < nx; ++x) {
                    double colsum = 0;
                    for (int y = 0; y < ny; ++y) colsum += buffer[size_t(y) * nx + x];
                    columns.push_back(colsum);
                }
            }
        }
        if (pass == 1 && o->darkBorder == 2) {
            int score = darkBorderScore(o, rows) + darkBorderScore(o, columns);
            // At least three of the four ends must be dark. The answer replaces the automatic
            // setting in the record, so later waves use it without testing again.
            o->darkBorder = score > 2 ? 1 : 0;
            if (o->darkBorder) verbose(o, "Enabling dark border processing...");
        }
        double d = 0;
        for (int k = 0; k < 5; ++k) {
            // An empty class keeps its old mean, which avoids a division by zero and lets it gain
            // pixels in a later pass.
            double updated = cnt[k] > 0 ? s[k] / cnt[k] : c.mean[k];
            d += std::fabs(updated - c.mean[k]);
            c.mean[k] = updated;
            c.count[k] = cnt[k];
        }
        if (o->verbose) {
            std::printf("Iter %3d (d=%8.0f", pass, d);
            for (int k = 0; k < 5; ++k)
                std::printf(", m%d=%6.0f/%8.0f", k + 1, c.mean[k], c.count[k]);
            std::printf(")...");
        }
        // Stops when the total movement of the means hardly changes from pass to pass: movements
        // of 900, 420 and 390 end the loop at the third. The starting value of -1 rules out an end
        // after the first pass.
        if (previous_d >= 0 && std::fabs(d - previous_d) < 50) break;
        previous_d = d;
    }
    {
        // The deviations need the final means, so the panels are read once more. The counts are
        // taken again to match the same grouping.
        double dev[5] = {}, cnt[5] = {};
        for (int p = first; p <= last; ++p) {
            if (!readPanel(o, 0, wave, 0, p, buffer.data())) continue;
            for (float v : buffer) {
                int cls = nearest(v);
                dev[cls] += std::fabs(v - c.mean[cls]);
                cnt[cls] += 1;
            }
        }
        for (int k = 0; k < 5; ++k) {
            c.spread[k] = cnt[k] > 0 ? dev[k] / cnt[k] : 0;
            c.count[k] = cnt[k];
            // The peak tests below divide by the means.
            if (c.mean[k] == 0) c.mean[k] = 0.001;
        }
    }
    double total_count = 0;
    for (int k = 0; k < 5; ++k) total_count += c.count[k];
    if (o->verbose) {
        std::printf("%d-Mean Analysis of Channel %d (%d means, %d iterations):\n", 5, wave, 5,
                    passes);
        for (int k = 0; k < 5; ++k)
            std::printf("Mean %2d: %9.1f +/- %9.1f (n=%8.0f, %6.2f%%)\n", k + 1, c.mean[k],
                        c.spread[k], c.count[k],
                        total_count > 0 ? 100.0 * c.count[k] / total_count : 0.0);
    }
    // The best peak.
    auto f = [&](int k) { return total_count > 0 ? c.count[k] / total_count : 0.0; };
    auto m = [&](int k) { return c.mean[k]; };
    auto s = [&](int k) { return c.spread[k]; };
    // Two classes belong together when their means differ by less than 20% and their ranges of two
    // spreads overlap: 500 +/- 20 and 560 +/- 15 differ by 11%, and 540 lies above 530.
    auto close = [&](int a, int b) {
        return std::fabs(1 - m(a) / m(b)) < 0.2 && m(a) + 2 * s(a) > m(b) - 2 * s(b);
    };
    auto clear = [&](int k) { return s(k) / m(k) < 0.5 && m(k) - s(k) > m(0) + s(0); };
    // With a dark border, class 0 is taken to be the border and cannot be the starting choice.
    // Otherwise the fullest class wins, the lower one on a tie.
    int b = o->darkBorder == 1 ? 1 : 0;
    for (int k = b + 1; k < 5; ++k)
        if (c.count[k] > c.count[b]) b = k;
    int lo = b, hi = b;  // classes of the peak
    if (b > 0) {
        // A background split over two classes: the fullest holds under 30% of the pixels, its
        // upper neighbour over 10%, both are narrow and they lie close together.
        if (b < 4 && f(b) < 0.3 && f(b + 1) > 0.1 && s(b) / m(b) < 0.25 &&
            s(b + 1) / m(b + 1) < 0.25 && close(b, b + 1))
            hi = b + 1;
    } else {
        if (f(0) >= 0.2) {
            lo = hi = 0;
        } else if (f(1) > 0.25 && clear(1)) {
            lo = hi = 1;
        } else if (f(2) > 0.25 && clear(2)) {
            lo = hi = 2;
        } else if (f(1) > 0.15 && f(2) > 0.15 && clear(1) && clear(2) && close(1, 2)) {
            lo = 1;
            hi = 2;
        } else if (f(3) > 0.25 && clear(3)) {
            lo = hi = 3;
        } else if (f(2) > 0.15 && f(3) > 0.15 && clear(2) && clear(3) && close(2, 3)) {
            lo = 2;
            hi = 3;
        } else {
            lo = hi = 0;
        }
    }
    double peak = 0, spread = 0;
    // Merges classes a to z into one peak. 3000 pixels at 500 +/- 20 and 1000 at 560 +/- 15 give a
    // peak of 515 and a spread of 30 + 20 = 50, half the distance of the means plus the widest
    // spread.
    auto weighted = [&](int a, int z) {
        double sw = 0, sv = 0, lowest = kFloatMax, highest = -kFloatMax, widest = 0;
        for (int k = a; k <= z; ++k) {
            sw += c.count[k];
            sv += c.count[k] * m(k);
            lowest = std::min(lowest, m(k));
            highest = std::max(highest, m(k));
            widest = std::max(widest, s(k));
        }
        peak = sw > 0 ? sv / sw : m(a);
        spread = (highest - lowest) / 2 + widest;
    };
    // Takes class 0 back in when it looks like part of the same background: both classes hold more
    // than a sixth of the pixels, are narrow, and overlap with means less than a third apart.
    if (lo == 1 && (hi == 1 || hi == 2) && f(0) > 0.167 && f(1) > 0.167 && s(0) / m(0) < 0.3 &&
        s(1) / m(1) < 0.3 && std::fabs(1 - m(0) / m(1)) < 0.33 &&
        m(0) + 2 * s(0) > m(1) - 2 * s(1)) {
        weighted(0, hi);
    } else if (hi > lo) {
        weighted(lo, hi);
    } else {
        peak = m(lo);
        spread = s(lo);
    }
    verbose(o, "Best peak:  %.1f +/- %.1f\n", peak, spread);
    const double P = peak, S = spread;
    // The limits are in raw units, with the offset still included. A peak of 400 +/- 20 gives
    // columns 100 to 3200, rows 370 to 430 and pixels 330 to 500. The wide column limits only
    // reject unusual panels, while the narrow row limits pick out background rows.
    double col_lo = std::max({0.25 * P, P - 40 * S, 0.0}), col_hi = std::min(P + 200 * S, 8 * P);
    double row_lo = std::max(0.0, P - 1.5 * S), row_hi = P + 1.5 * S;
    // For a broad peak the upper limit follows the spread: 400 +/- 120 gives 520 instead of 500.
    // Testing P first avoids dividing by zero.
    double pix_lo = std::max(0.0, P - 3.5 * S), pix_hi = (P > 0 && S / P > 0.25) ? P + S : 1.25 * P;
    verbose(o, "Thresh: Col %10.3f %10.3f-> Row %10.3f %10.3f-> Pix %10.3f %10.3f\n", col_lo,
            col_hi, row_lo, row_hi, pix_lo, pix_hi);
    int kept_panels = 0, kept_rows = 0, all_rows = 0;
    double kept_pixels = 0;
    std::vector<double> column_mean(static_cast<size_t>(nx));
    for (int p = first; p <= last; ++p) {
        if (!readPanel(o, 0, wave, 0, p, buffer.data())) continue;
        double mean_of_columns = 0;
        for (int x = 0; x < nx; ++x) {
            double sum_c = 0;
            for (int y = 0; y < ny; ++y) sum_c += buffer[size_t(y) * nx + x];
            column_mean[size_t(x)] = sum_c / ny;
            mean_of_columns += column_mean[size_t(x)];
        }
        mean_of_columns /= nx;
        bool low_i = false, high_i = false;
        double min_r = kFloatMax, max_r = 0;
        for (int x = 0; x < nx; ++x) {
            double v = column_mean[size_t(x)];
            low_i |= v < col_lo;
            high_i |= v > col_hi;
            double r = mean_of_columns < 1e-10 ? 1.0 : v / mean_of_columns;
            min_r = std::min(min_r, r);
            max_r = std::max(max_r, r);
        }
        // A single column is enough to drop the whole panel, either by its mean or by its ratio to
        // the panel's average column.
        bool excluded = low_i || high_i || min_r < 0.71 || max_r > 1.8;
        if (o->verbose)
            std::printf("Panel %3d col status: LoI=%d, HiI=%d, LoR=%d (%.2f), HiR=%d (%.2f)%s\n", p,
                        int(low_i), int(high_i), int(min_r < 0.71), min_r, int(max_r > 1.8), max_r,
                        excluded ? " *** excluded ***" : "");
        all_rows += ny;
        if (excluded) continue;
        ++kept_panels;
        for (int y = 0; y < ny; ++y) {
            const float* row = buffer.data() + size_t(y) * nx;
            double row_mean = 0;
            for (int x = 0; x < nx; ++x) row_mean += row[x];
            row_mean /= nx;
            // The negated form also skips a row whose mean is no number.
            if (!(row_mean > row_lo && row_mean < row_hi)) continue;
            ++kept_rows;
            for (int x = 0; x < nx; ++x)
                if (row[x] > pix_lo && row[x] < pix_hi) {
                    // The offset comes off only here, after the raw limits were applied.
                    // applyFlattener likewise subtracts it before multiplying, so gains and pixels
                    // refer to the same zero.
                    sum[size_t(x)] += row[x] - o->offset;
                    count[size_t(x)] += 1;
                    kept_pixels += 1;
                }
        }
    }
    int status = 0, holes = 0;
    for (int x = 0; x < nx; ++x)
        average[size_t(x)] = count[size_t(x)] > 0 ? sum[size_t(x)] / count[size_t(x)] : 0;
    std::vector<double> filled = average;
    for (int x = 0; x < nx; ++x) {
        if (count[size_t(x)] > 0) continue;
        int l = x - 1, r = x + 1;
        while (l >= 0 && count[size_t(l)] <= 0) --l;
        while (r < nx && count[size_t(r)] <= 0) ++r;
        // The nearest measured column on the left is copied, or the one on the right when there is
        // none. A hole stays open only if no column has any pixel.
        if (l >= 0)
            filled[size_t(x)] = average[size_t(l)];
        else if (r < nx)
            filled[size_t(x)] = average[size_t(r)];
        else {
            if (holes < 4) std::printf("Unable to fill hole in panel flattener at column %d\n", x);
            ++holes;
        }
    }
    average = filled;
    if (holes > 5) {
        std::printf("Too many panel flattener holes (%d)...\n", holes);
        status = 6;
    }
    if (status == 0) {
        for (int i = 0; i < nx; ++i) {
            // Clamping both ends keeps the window inside the array even for very narrow images.
            auto mean_of = [&](int a, int z) {
                a = std::max(a, 0);
                z = std::min(z, nx - 1);
                double t = 0;
                for (int k = a; k <= z; ++k) t += average[size_t(k)];
                return z >= a ? t / (z - a + 1) : 0.0;
            };
            // The usual window is four columns, i - 2 to i + 1, so column 10 averages 8 to 11. The
            // two columns at each edge use shorter or shifted windows.
            if (i == 0)
                smooth[0] = mean_of(0, 2);
            else if (i == 1)
                smooth[1] = mean_of(0, 3);
            else if (i == nx - 1)
                smooth[size_t(i)] = mean_of(nx - 3, nx - 1);
            else if (i == nx - 2)
                smooth[size_t(i)] = mean_of(nx - 4, nx - 1);
            else
                smooth[size_t(i)] = mean_of(i - 2, i + 1);
        }
        const std::vector<double>& base = o->smoothenFlattener ? smooth : average;
        double base_mean = 0;
        for (double v : base) base_mean += v;
        base_mean /= nx;
        double factor_mean = 0;
        for (int i = 0; i < nx; ++i) {
            double v = base[size_t(i)];
            flattener[size_t(i)] = float(v != 0 ? base_mean / v : 1.0);
            factor_mean += flattener[size_t(i)];
        }
        // Averaged reciprocals do not come out at 1. Columns of 100 and 300 give gains of 2 and
        // 0.667 with a mean of 1.333, and dividing by that leaves 1.5 and 0.5, so the gains
        // average 1.
        factor_mean /= nx;
        if (factor_mean != 0)
            for (float& v : flattener) v = float(v / factor_mean);
        verbose(o, "Mean of bkg adjustment image=%f\n", base_mean);
        verbose(
            o,
            "Flattener discrimination:  %d/%d panels (%.0f%%), %d/%d rows (%.0f%%), %d/%d pixels "
            "(%.0f%%)\n",
            kept_panels, last - first + 1, 100.0 * kept_panels / std::max(1, last - first + 1),
            kept_rows, all_rows, 100.0 * kept_rows / std::max(1, all_rows), int(kept_pixels),
            int(double(pixels) * (last - first + 1)),
            100.0 * kept_pixels / std::max(1.0, double(pixels) * (last - first + 1)));
        char name[32];
        std::snprintf(name, sizeof name, "avg_bkg_%d.txt", wave + 1);
        // Written before the check for thin columns, so the table is there to explain a status of
        // 7.
        writeSideFile(name, [&](FILE* t) {
            std::fprintf(
                t, "Averaging conditions:  row thresholds=%.2f/%.2f, pix thresholds=%.2f/%.2f\n\n",
                row_lo, row_hi, pix_lo, pix_hi);
            std::fprintf(t, "  Col    Factor     ConditionalAvg   SmoothedAvg    WeightedCounts\n");
            for (int i = 0; i < nx; ++i)
                std::fprintf(t, "%5d  %10.7f  %8.2f  %8.2f  %12.2f\n", i + 1,
                             double(flattener[size_t(i)]), average[size_t(i)], smooth[size_t(i)],
                             count[size_t(i)]);
            return true;
        });
        // Fewer than 40 pixels make an average too uncertain. Columns with none were filled from a
        // neighbour and are not tested.
        for (int i = 0; i < nx; ++i)
            if (count[size_t(i)] > 0 && count[size_t(i)] < 40) {
                std::printf("Not enough pixels in column %d (%.0f/%d, %.2f%%)\n", i,
                            count[size_t(i)], ny, 100.0 * count[size_t(i)] / ny);
                status = 7;
                break;
            }
    }
    if (status != 0) {
        failure_box(o, status, wave, log);
        return 10;
    }
    verbose(o, "Panel flattener found.");
    return 0;
}

}  // namespace

// Makes the gains for one wave. A return of 0 means that a flattener was made or that flattening
// is off, and flatteningActive tells which. 1 means no pixels or panels to work on, and 2 and 10
// come from the two methods. Only the 2D method advances progress and uses photosensor and
// reference.
int makePanelFlattener(STC_StitchOptions* o, std::vector<float>& flattener,
                       std::vector<double>& offsets, int nx, int ny, int wave,
                       const std::vector<float>& photosensor, FILE* log, FlattenerResult& result,
                       float& progress, float total, float reference) {
    if (!o->flatteningActive) return 0;
    int first = 0, last = 0;
    used_panels(o, first, last);
    if (nx < 1 || ny < 1 || last < first) return 1;
    verbose(o, "Generating panel flattening image (%s)...\n", o->tdi ? "1D" : "2D");
    result.smallestOffset = result.largestOffset = 0;
    o->bkgFractionWork = std::clamp(o->bkgFraction, 0.0f, 1.0f);
    // flatten_2d widens the working copy, so each wave has to start again from the option's own
    // value.
    o->bkgWindowWork = o->bkgWindow;
    if (o->tdi) return flatten_1d(o, flattener, offsets, nx, ny, wave, log);
    return flatten_2d(o, flattener, offsets, nx, ny, wave, photosensor, log, result, progress,
                      total, reference);
}

// Corrects a panel in place: the offset comes off, the gain is applied and a base level is added
// back. With an offset of 50 and a gain of 1.25, 250 becomes 300. When bkgOffsetWarning is set,
// the caller's add takes the place of the offset.
void applyFlattener(STC_StitchOptions* o, float* panel, const std::vector<float>& flattener, int nx,
                    int ny, float add) {
    // Leaves the panel as it is when no flattener was made, and keeps the modulo below from
    // dividing by zero.
    if (flattener.empty()) return;
    const float value = o->bkgOffsetWarning ? add : o->offset;
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            size_t i = size_t(y) * nx + x;
            float factor =
                o->tdi ? flattener[size_t(x) % flattener.size()] : flattener[i % flattener.size()];
            panel[i] = (panel[i] - o->offset) * factor + value;
        }
}

// Counts the dark ends of a brightness profile, 0 to 2. An end is dark when the centre is more
// than three times as bright. For 1000 entries each end is 20 wide and the centre runs from 375 to
// 625. An empty profile scores 0.
int darkBorderScore(STC_StitchOptions* o, const std::vector<double>& profile) {
    const int n = int(profile.size());
    if (n < 1) return 0;
    int e = std::max(1, int(0.02 * n)), c = std::max(1, int(0.125 * n));
    auto mean = [&](int a, int z) {
        a = std::max(a, 0);
        z = std::min(z, n - 1);
        double t = 0;
        for (int k = a; k <= z; ++k) t += profile[size_t(k)];
        return z >= a ? t / (z - a + 1) : 0.0;
    };
    double start = mean(0, e - 1), end = mean(n - e, n - 1), centre = mean(n / 2 - c, n / 2 + c);
    // The small floor avoids a division by zero, so a completely black end in front of a bright
    // centre gives a huge ratio and counts as dark.
    double a = centre / std::max(0.00001, start), b = centre / std::max(0.00001, end);
    int score = (a > 3) + (b > 3);
    verbose(o, "Dk Border Info: a=%.1f, b=%.1f, ne=%d, nc=%d (result %d)\n", a, b, e, c, score);
    return score;
}

}  // namespace stitch
