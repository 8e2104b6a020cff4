// Gauge slide point lists, their geometry and the gauge coordinate file.

#include "mc770/gauge.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "mc770/controller.h"
#include "mc770/coord.h"
#include "mc770/lens.h"
#include "mc770/motor.h"

namespace {

constexpr double kThreeHalvesPi = 4.712388981;
constexpr double kPi = 3.141592654;
constexpr double kTwoPi = 6.283185308;
// GAUGE_iReadCoordFile finds the count by this text, so it must match the line
// GAUGE_vWriteCoordFile prints, spaces included. The lines for active and discarded points have a
// word in the gap and therefore do not match.
constexpr const char* kCountLine = "Number of           Points";
// Must stay the exact beginning of the column line in GAUGE_vWriteCoordTableHeader, since the
// reader takes the rows to start right after it.
constexpr const char* kTableHead = "  Pnt       EX        MX";

// Text that does not fit is cut and still terminated; a null source gives an empty string.
void copy_text(char* to, std::size_t size, const char* from) {
    std::snprintf(to, size, "%s", from ? from : "");
}

// Clears the pointers after deleting, so a second call on the same list does nothing. The counts
// and the capacity are left for the caller to set.
void release_arrays(GaugePointList* list) {
    delete[] list->ids;
    delete[] list->include;
    delete[] list->positions;
    delete[] list->values;
    list->ids = nullptr;
    list->include = nullptr;
    list->positions = nullptr;
    list->values = nullptr;
}

double distance(const double* a, const double* b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The direction of (dx, dy) in [0, 2 pi).
double direction(double dx, double dy) {
    double angle;
    if (std::fabs(dx) < 1e-4)
        angle = kThreeHalvesPi;
    else if (std::fabs(dy) < 1e-4)
        angle = kPi;
    else
        angle = std::atan2(dy, dx);
    // atan2 gives negative angles below the x axis; for (1, -1) it returns -0.785, which becomes
    // 5.498 here.
    return angle < 0.0 ? angle + kTwoPi : angle;
}

// Opens a new coordinate file under the log folder; null when it cannot be
// made.
std::FILE* create_coord_file(char* path, std::size_t size) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{}, local{};
    gmtime_r(&now, &utc);
    localtime_r(&now, &local);
    // The name goes down to the minute only, so two files made within the same minute get the same
    // path. The caller receives this unmapped form; only the calls below use the mapped one.
    std::snprintf(path, size,
                  "c:\\%s\\log\\gauge_coords\\gauge_coords_%02d_%02d_%02d_%02d_%02d.log",
                  "mc770_lv", utc.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min);
    // mkdir makes one level at a time, so the log folder has to come first. The results are
    // ignored because a folder that already exists also counts as a failure; a folder that is
    // really absent shows when the file is opened.
    mkdir(UTL_sMapPath("c:\\mc770_lv\\log").c_str(), 0755);
    mkdir(UTL_sMapPath("c:\\mc770_lv\\log\\gauge_coords").c_str(), 0755);
    return UTL_pOpenAppend(UTL_sMapPath(path), true);
}

void write_objective(std::FILE* f) {
    const MotorInfo* lens = LENS_pGetLensMotor();
    const char* name = "none";
    double number = 0.0, third = 0.0;
    // currentStop may equal numStops, because the stop tables hold numStops + 1 entries. Without a
    // lens motor, a name table or a valid stop, the line reads "none" with zeros.
    if (lens && lens->stopNames && lens->currentStop >= 0 && lens->currentStop <= lens->numStops) {
        const int s = lens->currentStop;
        name = lens->stopNames[s];
        if (lens->stopValues1) number = lens->stopValues1[s];
        if (lens->stopValues3) third = lens->stopValues3[s];
    }
    std::fprintf(f, "Objective: %s, #%.0f, %.4f\n", name, number, third);
}

}  // namespace

extern "C" {

// Makes a new list when *list is null, otherwise empties and resizes the existing one, which keeps
// its open file and file name. Returns 1 for a null list pointer, a negative capacity or a failed
// allocation.
int GAUGE_iCreateList(GaugePointList** list, int capacity, const char* type, const char* short_name,
                      const char* role) {
    if (!list || capacity < 0) return 1;
    // A capacity of 0 still allocates one element, while the stored capacity stays 0, so
    // GAUGE_iAddPoint refuses every point.
    const std::size_t n = capacity > 0 ? static_cast<std::size_t>(capacity) : 1;
    int* ids = new (std::nothrow) int[n]();
    int* include = new (std::nothrow) int[n]();
    double(*positions)[3] = new (std::nothrow) double[n][3]();
    double* values = new (std::nothrow) double[n]();
    GaugePointList* made = *list ? nullptr : new (std::nothrow) GaugePointList{};
    // All allocations are checked before the old arrays are released, so a failure leaves an
    // existing list and its points as they were.
    if (!ids || !include || !positions || !values || (!*list && !made)) {
        delete[] ids;
        delete[] include;
        delete[] positions;
        delete[] values;
        delete made;
        return 1;
    }
    GaugePointList* l = *list ? *list : made;
    release_arrays(l);
    l->ids = ids;
    l->include = include;
    l->positions = positions;
    l->values = values;
    copy_text(l->type, sizeof l->type, type);
    copy_text(l->shortName, sizeof l->shortName, short_name);
    copy_text(l->role, sizeof l->role, role);
    l->capacity = capacity;
    l->count = l->activeCount = l->discardedCount = 0;
    *list = l;
    return 0;
}

// Returns 1 when there is nothing to free, which GAUGE_iReadCoordFile ignores on purpose. The
// caller's pointer is set to null, but other copies of it are left dangling.
int GAUGE_iFreeList(GaugePointList** list) {
    if (!list || !*list) return 1;
    GaugePointList* l = *list;
    // The measured list gets only the file's name, so each file has one owner.
    if (l->file) std::fclose(l->file);
    release_arrays(l);
    delete l;
    *list = nullptr;
    return 0;
}

// Returns 1 and changes nothing when the list is full. A new point starts out included, which is
// why both counts go up; a caller that clears the flag afterwards must lower activeCount itself.
int GAUGE_iAddPoint(GaugePointList* list, int id, double x, double y, double z, double value) {
    const int k = list->count;
    if (k >= list->capacity) return 1;
    list->ids[k] = id;
    list->include[k] = 1;
    list->positions[k][0] = x;
    list->positions[k][1] = y;
    list->positions[k][2] = z;
    list->values[k] = value;
    ++list->count;
    ++list->activeCount;
    return 0;
}

int GAUGE_iAddOffsetPoint(GaugePointList* out, const GaugePointList* a, int i,
                          const GaugePointList* b, int j) {
    // The id and value come from b; a contributes only its position as an offset. Neither index is
    // checked against its list.
    return GAUGE_iAddPoint(out, b->ids[j], a->positions[i][0] + b->positions[j][0],
                           a->positions[i][1] + b->positions[j][1],
                           a->positions[i][2] + b->positions[j][2], b->values[j]);
}

// Joins the lists on id: each point of a is paired with every point of b that has the same id.
// With ids 1, 2 in a and 1, 1, 2 in b, the result holds three points. When out is full the rest is
// dropped and the result is still 0. Since out is emptied first, it must not be a or b.
int GAUGE_iCombineLists(GaugePointList* out, const GaugePointList* a, const GaugePointList* b) {
    out->count = out->activeCount = out->discardedCount = 0;
    for (int i = 0; i < a->count; ++i)
        for (int j = 0; j < b->count && out->count < out->capacity; ++j)
            if (a->ids[i] == b->ids[j]) GAUGE_iAddOffsetPoint(out, a, i, b, j);
    return 0;
}

// Works in two steps: a coarse search for the brightest 4 by 4 block, then an intensity-weighted
// centre of the pixels above a threshold in a window around it. If no pixel exceeds the threshold,
// as in a uniform image, it returns 1 and gives back the start corner.
int GAUGE_iFindSpotCentroid(const unsigned short* image, int nx, int ny, int x_start, int x_end,
                            int y_start, int y_end, int window_width, int window_height, double* x,
                            double* y) {
    int bx = x_start, by = y_start;
    double best = -1.0, sum_top = 0.0, top_max = -1.0;
    int blocks = 0;
    // Blocks are four pixels wide but three apart, so neighbours share one row or column and a
    // spot on a border still falls into a block. The second condition keeps yy + 3 inside the
    // image.
    for (int yy = y_start; yy <= y_end - 3 && yy + 3 < ny; yy += 3)
        for (int xx = x_start; xx <= x_end - 3 && xx + 3 < nx; xx += 3) {
            if (xx < 0 || yy < 0) continue;
            double block = 0.0;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) block += image[(yy + j) * nx + xx + i];
            // The strict comparison keeps the first of equally bright blocks in row order.
            if (block > best) best = block, bx = xx, by = yy;
            const double top = image[yy * nx + xx];
            sum_top += top;
            if (top > top_max) top_max = top;
            ++blocks;
        }
    const double mean = blocks > 0 ? sum_top / blocks : 0.0;
    // Halfway between the mean and the maximum of the blocks' first pixels: a mean of 100 and a
    // maximum of 300 give 200. A pixel of 250 then weighs 50, and one of 200 or less is ignored.
    const double threshold = mean + (top_max - mean) * 0.5;
    // The window is centred on the block's first pixel and includes both ends: bx = 50 with a
    // width of 10 covers 45 to 55, eleven columns. It is clipped to the image, not to the search
    // range.
    const int x0 = std::max(bx - window_width / 2, 0), x1 = std::min(bx + window_width / 2, nx - 1);
    const int y0 = std::max(by - window_height / 2, 0),
              y1 = std::min(by + window_height / 2, ny - 1);
    double weight = 0.0, wx = 0.0, wy = 0.0;
    for (int yy = y0; yy <= y1; ++yy)
        for (int xx = x0; xx <= x1; ++xx) {
            const double excess = image[yy * nx + xx] - threshold;
            if (excess <= 0.0) continue;
            weight += excess;
            wx += excess * xx;
            wy += excess * yy;
        }
    if (weight <= 0.0) {
        *x = x_start;
        *y = y_start;
        return 1;
    }
    *x = wx / weight;
    *y = wy / weight;
    return 0;
}

// Rotates about the first point, then divides by the scales, so the first point stays where it is
// and z is untouched. Called with the negated angle and the scales from GAUGE_iFitRotationScale,
// it takes measured points back towards the expected pattern, as that method does inside its loop.
void GAUGE_vRotateScaleList(double (*positions)[3], int count, double angle, double x_scale,
                            double y_scale) {
    if (count < 1) return;
    // A scale of 0 gives a factor of 0 instead of a division by zero, which puts all points at the
    // first point's coordinate on that axis. A scale of 2 brings a point 10 away to 5.
    const double fx = x_scale != 0.0 ? 1.0 / x_scale : 0.0;
    const double fy = y_scale != 0.0 ? 1.0 / y_scale : 0.0;
    const double c = std::cos(angle), s = std::sin(angle);
    const double x0 = positions[0][0], y0 = positions[0][1];
    for (int i = 0; i < count; ++i) {
        const double dx = positions[i][0] - x0, dy = positions[i][1] - y0;
        positions[i][0] = x0 + (dx * c - dy * s) * fx;
        positions[i][1] = y0 + (dx * s + dy * c) * fy;
    }
}

// Finds the turn and scales that lead from expected to measured by repeated correction: each pass
// undoes the current estimate on the measured points and adds what is left over. Fewer than three
// points give angle 0 and scales 1. A final scale of 0.25 or less is replaced by 1. The result is
// 0 in every case.
int GAUGE_iFitRotationScale(const double (*expected)[3], const double (*measured)[3], int count,
                            double* angle, double* x_scale, double* y_scale) {
    double theta = 0.0, sx = 1.0, sy = 1.0;
    *angle = 0.0;
    *x_scale = *y_scale = 1.0;
    if (count < 3) return 0;
    for (int pass = 0; pass < 50; ++pass) {
        const double c = std::cos(-theta), s = std::sin(-theta);
        double ratio = 0.0, turn = 0.0, x_ratio = 0.0, y_ratio = 0.0;
        int pairs = 0, x_terms = 0, y_terms = 0;
        for (int i = 1; i < count; ++i) {
            // All offsets are taken from the first point of each list, so a plain shift between
            // the lists cancels out, while an error in either first point affects every pair.
            const double ax = expected[i][0] - expected[0][0];
            const double ay = expected[i][1] - expected[0][1];
            const double bx = measured[i][0] - measured[0][0];
            const double by = measured[i][1] - measured[0][1];
            // Undoes the estimate in reverse order of how it acts: first the turn, then the
            // scales. Once the estimate fits, rx and ry equal ax and ay, the ratios are 1 and the
            // turn is 0.
            const double rx = (bx * c - by * s) / sx, ry = (bx * s + by * c) / sy;
            const double la = std::hypot(ax, ay), lr = std::hypot(rx, ry);
            if (la > 1e-4 && lr > 1e-4) {
                ratio += lr / la;
                // The cross product over the two lengths is the sine of the angle from expected to
                // measured, positive for a counterclockwise turn. Since asin reaches only 90
                // degrees either way, a turn of 170 degrees would read as 10.
                double sine = (ry * ax - rx * ay) / (lr * la);
                // Rounding can push the quotient just past 1, for which asin would return NaN and
                // spoil the whole sum.
                sine = sine > 1.0 ? 1.0 : sine < -1.0 ? -1.0 : sine;
                turn += std::asin(sine);
                ++pairs;
            }
            // Only points beyond the first one in the positive direction feed the axis ratios. An
            // axis with no such point keeps the common scale from pass 0.
            if (ax > 1e-4) x_ratio += rx / ax, ++x_terms;
            if (ay > 1e-4) y_ratio += ry / ay, ++y_terms;
        }
        if (pass == 0) {
            // The first pass sets one common scale from the mean length ratio, for example 1.02
            // when offsets of 10 were measured as 10.2. Lengths do not depend on the turn, which
            // is still unknown here; the axes are separated only once a first angle exists.
            if (pairs > 0) sx = sy = ratio / pairs;
        } else {
            if (x_terms > 0) sx *= x_ratio / x_terms;
            if (y_terms > 0) sy *= y_ratio / y_terms;
        }
        if (pairs > 0) theta += turn / pairs;
    }
    *angle = theta;
    *x_scale = sx > 0.25 ? sx : 1.0;
    *y_scale = sy > 0.25 ? sy : 1.0;
    return 0;
}

// The list is a series of rows whose lengths alternate between first_row and second_row. With 5, 3
// and 13 points, rows start at 0, 5 and 8. The result is the mean angle difference, weighted by
// distance from the row start, so that far points count more.
int GAUGE_iSteppingAngle(const double (*expected)[3], const double (*measured)[3], int first_row,
                         int second_row, int count, double tolerance, double* angle) {
    double sum = 0.0, length = 0.0;
    *angle = 0.0;
    int start = 0;
    bool first = true;
    while (start < count) {
        const int row = first ? first_row : second_row;
        // A row length below 1 would not move start forward, and the loop would not end.
        if (row < 1) break;
        const double* p = expected[start];
        for (int k = start + 1; k < start + row && k < count; ++k) {
            // Both offsets start at the expected row's first point, so the measured points must
            // already be in the same frame as the expected ones.
            const double ax = expected[k][0] - p[0], ay = expected[k][1] - p[1];
            const double bx = measured[k][0] - p[0], by = measured[k][1] - p[1];
            const double weight = std::hypot(ax, ay);
            sum += (direction(bx, by) - direction(ax, ay)) * weight;
            length += weight;
        }
        const int next = start + row;
        // Every row has to begin at the same place, within the tolerance in x and y. If one does
        // not, the angle stays 0 and the return value is still 0, so only the printed message
        // tells the caller.
        if (next < count && (std::fabs(expected[next][0] - p[0]) > tolerance ||
                             std::fabs(expected[next][1] - p[1]) > tolerance)) {
            UTL_iPrintError("Invalid stepping coordinate list.\n");
            return 0;
        }
        start = next;
        first = !first;
    }
    if (length > 0.001) *angle = sum / length;
    return 0;
}

// Marks points whose distance from the converted expected position lies too far above the mean
// distance. Points are paired by index and both lists get the same marks. Returns 1 without
// marking any when there are fewer than two pairs or hardly any spread.
int GAUGE_iRejectOutliers(int table, GaugePointList* expected, GaugePointList* measured,
                          double threshold) {
    expected->discardedCount = measured->discardedCount = 0;
    const int n = expected->count < measured->count ? expected->count : measured->count;
    if (n < 2) return 1;
    std::vector<double> d(n);
    double mean = 0.0;
    for (int i = 0; i < n; ++i) {
        double e[3];
        const double* x = expected->positions[i];
        QS_iConvertStageToVirtual(table, x[0], x[1], x[2], &e[0], &e[1], &e[2], 1);
        d[i] = distance(measured->positions[i], e);
        mean += d[i];
    }
    mean /= n;
    double spread = 0.0;
    for (double v : d) spread += (mean - v) * (mean - v);
    spread = std::sqrt(spread / (n - 1));
    // Nearly equal distances would make the division below blow up tiny rounding differences into
    // outliers.
    if (spread < 1e-7) return 1;
    expected->activeCount = measured->activeCount = 0;
    for (int i = 0; i < n; ++i) {
        // The test is one-sided, so a point that fits unusually well is kept. With a mean of 2, a
        // spread of 0.5 and a threshold of 3, distances above 3.5 are dropped. For n points the
        // score cannot exceed (n - 1) / sqrt(n), about 2.85 for ten, so a threshold of 3 needs
        // more points to have an effect.
        if ((d[i] - mean) / spread > threshold) {
            expected->include[i] = measured->include[i] = 0;
            ++expected->discardedCount;
            ++measured->discardedCount;
        } else {
            ++expected->activeCount;
            ++measured->activeCount;
        }
    }
    return 0;
}

// Compares the lists by index. With convert set, expected points are first converted to virtual
// coordinates and each pair is also written as a row to the expected list's file. The summary goes
// to the console and the log; without a log neither gets it.
int GAUGE_iReportErrors(int convert, int table, GaugePointList* expected,
                        const GaugePointList* measured, std::FILE* log, int header,
                        const char* title) {
    CoordConversion* t = nullptr;
    // Here t only proves that the table has a conversion; the calls below pass the table number.
    // The check applies even when convert is 0.
    if (QS_iGetSetCoordConversion(table, &t, 1) != 0 || !t) {
        UTL_iPrintError("Unable to retrieve the best-fit coordinate conversion.\n");
        return 1;
    }
    const int count = std::min(expected->count, measured->count);
    std::vector<std::array<double, 4>> errors;  // |dx|, |dy|, |dz|, radial
    // The maxima start at -1 so that the first included point takes over the index even if its
    // error is exactly 0.
    double sum[4] = {}, largest[4] = {-1, -1, -1, -1}, pair_sum = 0.0, pair_max = 0.0;
    int at[4] = {};
    for (int k = 0; k < count; ++k) {
        const double* e0 = expected->positions[k];
        const double* m = measured->positions[k];
        double e[3] = {e0[0], e0[1], e0[2]}, back[3] = {m[0], m[1], m[2]};
        if (convert) {
            QS_iConvertStageToVirtual(table, e0[0], e0[1], e0[2], &e[0], &e[1], &e[2], 1);
            QS_iConvertVirtualToStage(table, m[0], m[1], m[2], &back[0], &back[1], &back[2], 1);
            if (expected->file)
                std::fprintf(expected->file,
                             "%5d   %+9.2f %+9.2f %+9.2f %+9.2f %+9.2f %+9.2f %2d %9.2f\n", k + 1,
                             e0[0], back[0], e0[1], back[1], e0[2], back[2], measured->include[k],
                             distance(e0, back));
        }
        // Rejected points still get their row above, with their flag, but do not enter the
        // averages, maxima or n.
        if (measured->include[k] != 1) continue;
        const double d[3] = {m[0] - e[0], m[1] - e[1], m[2] - e[2]};
        const std::array<double, 4> a = {std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2]),
                                         std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2])};
        for (int c = 0; c < 4; ++c) {
            sum[c] += a[c];
            if (a[c] > largest[c]) largest[c] = a[c], at[c] = k;
        }
        errors.push_back(a);
        if (convert) {
            double pair = 0.0;
            for (int c = 0; c < 3; ++c) pair += std::fabs(d[c] - (e0[c] - back[c]));
            pair_sum += pair;
            pair_max = std::max(pair_max, pair);
        }
    }
    if (expected->file) std::fflush(expected->file);
    const int n = static_cast<int>(errors.size());
    double mean[4] = {}, deviation[4] = {};
    for (int c = 0; c < 4 && n > 0; ++c) mean[c] = sum[c] / n;
    // The sample deviation divides by n - 1, so it stays 0 for a single point.
    if (n > 1)
        for (int c = 0; c < 4; ++c) {
            double s = 0.0;
            for (const auto& a : errors) s += (a[c] - mean[c]) * (a[c] - mean[c]);
            deviation[c] = std::sqrt(s / (n - 1));
        }
    if (!log) return 0;
    // Formats once so that console and log get identical text. Anything beyond 255 characters is
    // cut. The "%s" keeps a percent sign in the title from being read as a format.
    auto say = [log](const char* format, auto... values) {
        char text[256];
        std::snprintf(text, sizeof text, format, values...);
        UTL_iPrintMessage("%s", text);
        std::fputs(text, log);
    };
    if (header) {
        say("%s", "............................................................................\n");
        if (title && *title) say("%s\n", title);
    }
    say("%s", convert ? "\nAfter Coordinate Conversion:\n" : "\nBefore Coordinate Conversion:\n");
    say("Avg radial error: %8.6f +/- %8.6f um (n=%d)\n", mean[3], deviation[3], n);
    const char axes[3] = {'X', 'Y', 'Z'};
    for (int c = 0; c < 3; ++c)
        say("Avg %c error:      %8.6f +/- %8.6f um\n", axes[c], mean[c], deviation[c]);
    const double* r = count > 0 ? measured->positions[at[3]] : nullptr;
    // With no included point the maximum is still -1, so 0 is printed instead.
    say("Max radial error: %8.6f um at (%+.2f, %+.2f, %+.2f)\n", n ? largest[3] : 0.0,
        r ? r[0] : 0.0, r ? r[1] : 0.0, r ? r[2] : 0.0);
    for (int c = 0; c < 3; ++c)
        say("Max %c error:     %8.5f um at %c=%+8.3f\n", axes[c], n ? largest[c] : 0.0, axes[c],
            count > 0 ? measured->positions[at[c]][c] : 0.0);
    if (convert) {
        say("Avg transform pair error:  %.6f um\n", n ? pair_sum / n : 0.0);
        say("Max transform pair error:  %.6f um\n\n", pair_max);
    }
    std::fflush(log);
    return 0;
}

void GAUGE_vWriteCoordTableHeader(const GaugePointList* list) {
    if (!list || !list->file) return;
    std::fputs(
        "\n-------------------------------------------------------------------------------\n",
        list->file);
    std::fputs("\n  Pnt       EX        MX        EY        MY        EZ        MZ  INC  ERROR\n",
               list->file);
}

// Opens the file on the first call and keeps it in the list; later calls append a further block to
// it. GAUGE_iFreeList closes it. If it cannot be opened, the call returns without writing. A given
// measured list needs at least as many points as this one.
void GAUGE_vWriteCoordFile(GaugePointList* list, GaugePointList* measured, int head) {
    if (!list->file) {
        list->file = create_coord_file(list->fileName, sizeof list->fileName);
        if (!list->file) return;
    }
    if (measured) copy_text(measured->fileName, sizeof measured->fileName, list->fileName);
    std::FILE* f = list->file;
    const std::time_t now = std::time(nullptr);
    char date[64];
    std::tm local{};
    localtime_r(&now, &local);
    asctime_r(&local, date);
    std::fprintf(f, "Gauge Slide Coordinate File (%s, build %s)\n\n", "mc770_lv", GetBuildNumber());
    std::fprintf(f, "Type: %s\n", list->type);
    // asctime_r ends its text with a newline, so the format has none. It needs 26 bytes, well
    // within the buffer.
    std::fprintf(f, "Date: %s", date);
    std::fprintf(f, "File: %s\n", list->fileName);
    write_objective(f);
    std::fprintf(f, "X,Y LMC:   %.1f, %.1f\n", IN_Hardware.x.lmcValue, IN_Hardware.y.lmcValue);
    std::fprintf(f, "Number of           Points: %d\n", list->count);
    std::fprintf(f, "Number of Active    Points: %d\n", list->activeCount);
    std::fprintf(f, "Number of Discarded Points: %d\n", list->discardedCount);
    if (head) GAUGE_vWriteCoordTableHeader(list);
    for (int k = 0; k < list->count; ++k) {
        const double* e = list->positions[k];
        // Without a measured list the expected position fills both columns and the error is 0.
        const double* m = measured ? measured->positions[k] : e;
        const int include = measured ? measured->include[k] : list->include[k];
        // The first column is the row number, not the stored id, so lists read back from the file
        // carry ids 1, 2, 3 and so on.
        std::fprintf(f, "%5d   %+9.2f %+9.2f %+9.2f %+9.2f %+9.2f %+9.2f %2d %9.2f\n", k + 1, e[0],
                     m[0], e[1], m[1], e[2], m[2], include, distance(e, m));
    }
    // The file stays open after the call, so the block must be flushed to be visible to a reader.
    std::fflush(f);
}

// Replaces both lists with the first complete block of the given type. It returns 0 even on
// failure, so callers must look at the lists: they stay as they were if the file or table is not
// found, but one or both may be null if memory runs out.
int GAUGE_iReadCoordFile(GaugePointList** expected, GaugePointList** measured, const char* name,
                         const char* type, const char* short_name, double measured_value) {
    char path[512];
    std::snprintf(path, sizeof path, "c:\\%s\\log\\gauge_coords\\%s.log", "mc770_lv", name);
    std::ifstream in(UTL_sMapPath(path));
    if (!in) {
        UTL_iPrintError("Coord file not found.\n");
        return 0;
    }
    // The block whose type line names `type`: its count, then its rows after
    // the table head.
    std::string line;
    bool in_block = false;
    int count = -1;
    while (std::getline(in, line)) {
        if (line.rfind("Type:", 0) == 0) {
            // The type is matched as part of the line, so "A" would also accept a block of type
            // "AB". Resetting the count keeps one block's number from being used for the next.
            in_block = line.find(type) != std::string::npos;
            count = -1;
            continue;
        }
        if (!in_block) continue;
        if (line.find(kCountLine) != std::string::npos) {
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                const long v = std::strtol(line.c_str() + colon + 1, nullptr, 10);
                // Clamping before the cast keeps a huge number from overflowing int. The value is
                // only an upper limit for the rows read below.
                count = v < 0 ? 0 : v > 1000000000L ? 1000000000 : static_cast<int>(v);
            }
            continue;
        }
        if (count >= 0 && line.rfind(kTableHead, 0) == 0) break;
    }
    // The stream has failed only if the loop ran out of lines, which means no table head followed
    // a count in a matching block.
    if (!in || count < 0) {
        UTL_iPrintError("Coord file %s holds no table of type %s.\n", path, type);
        return 0;
    }
    // The rows first: the lists are made for the rows the file holds, not
    // for whatever count it claims.
    struct Row {
        int id, include;
        double e[3], m[3];
    };
    std::vector<Row> rows;
    // Reading ends at the stated count, at the end of the file, or at a short or unreadable line.
    // A block that claims 20 points but has 12 rows gives lists of 12.
    while (static_cast<int>(rows.size()) < count && std::getline(in, line) && line.size() >= 10) {
        Row r{};
        // Expected and measured values alternate in the row, x first. The ninth column, the error,
        // is not read.
        if (std::sscanf(line.c_str(), "%d %lf %lf %lf %lf %lf %lf %d", &r.id, &r.e[0], &r.m[0],
                        &r.e[1], &r.m[1], &r.e[2], &r.m[2], &r.include) != 8)
            break;
        rows.push_back(r);
    }
    // Freeing first also closes a file the old lists had open, and makes GAUGE_iCreateList build
    // new ones with no file attached.
    GAUGE_iFreeList(expected);
    GAUGE_iFreeList(measured);
    const int n = static_cast<int>(rows.size());
    if (GAUGE_iCreateList(expected, n, type, short_name, "Expected") != 0 ||
        GAUGE_iCreateList(measured, n, type, short_name, "Measured") != 0)
        return 0;
    GaugePointList* e = *expected;
    GaugePointList* m = *measured;
    for (const Row& r : rows) {
        GAUGE_iAddPoint(e, r.id, r.e[0], r.e[1], r.e[2], 0.0);
        GAUGE_iAddPoint(m, r.id, r.m[0], r.m[1], r.m[2], measured_value);
        // GAUGE_iAddPoint marks every point as included and counts it as active, so the flag from
        // the file is put in afterwards and the count is taken back for excluded points.
        e->include[e->count - 1] = r.include;
        m->include[m->count - 1] = r.include;
        if (!r.include) --e->activeCount, --m->activeCount;
    }
    e->capacity = e->count;
    m->capacity = m->count;
    return 0;
}

}  // extern "C"
