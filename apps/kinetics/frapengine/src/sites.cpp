// Bleach sites on the ratio plane, their measurement over time, the
// per-time Gaussian profile fit, the recovery curve and the profile
// statistics.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "frap_internal.hpp"
#include "imwin/imfile.h"
#include "pkengine/pk_image.h"
#include "pkengine/pk_lmfit.h"
#include "pkengine/pk_models.h"
#include "pkengine/pk_results.h"

namespace {

using frapengine::message;

// Pixel sizes derived from the beam radii, the pixel spacing and regionFactor. A half-size h
// covers 2h + 1 pixels, centre included.
struct Geometry {
    int hx, hy;  // search half-sizes
    int wx, wy;  // region half-sizes
    double r2;   // circle radius squared (pixels)
    int q;       // minimum site separation
};

// int(v) for a size in pixels, NaN as 0 and held within +-2^30: no image is
// wider, and sums of two such sizes stay ints.
int extent(double v) {
    // NaN has to be caught first: clamp would let it through, and converting NaN to int is
    // undefined.
    if (std::isnan(v)) return 0;
    return int(std::clamp(v, -1073741824.0, 1073741824.0));
}

// Indices centre - half .. centre + half, clipped to 0 .. size - 1.
void clipped(int centre, int half, int size, int& lo, int& hi) {
    // The sums are made in long long so that a half-size near 2^30 cannot overflow. Centre 2 with
    // half-size 5 in 64 pixels gives 0 to 7; a range wholly outside the image gives lo above hi,
    // which makes the callers' loops empty.
    lo = int(std::max<long long>(static_cast<long long>(centre) - half, 0));
    hi = int(std::min<long long>(static_cast<long long>(centre) + half, size - 1));
}

Geometry geometry(const FrapEngineOptions* o) {
    Geometry g;
    const double rx = o->beamRadiusX / o->dx, ry = o->beamRadiusY / o->dy;
    // Example with a beam radius of 4, a spacing of 0.5 and regionFactor 1: the radius is 8
    // pixels, so hx is 5, wx is 9, r2 is 64 and q is int(18 * 1.2) = 21.
    g.hx = extent(rx * 0.5 + 1);
    g.hy = extent(ry * 0.5 + 1);
    g.wx = extent(rx * o->regionFactor + 1);
    g.wy = extent(ry * o->regionFactor + 1);
    g.r2 = std::max(std::max(rx, ry) * o->regionFactor, 0.0);
    // The circle test is strict, so a squared radius of at least 1 always lets the centre pixel,
    // at distance 0, take part.
    g.r2 = std::max(g.r2 * g.r2, 1.0);
    g.q = std::max(extent((double(g.wx) + g.wy) * 1.2), 1);
    return g;
}

// A search box's ratio sum with its centre pixel. A negative x marks a list entry that no box has
// filled yet.
struct Candidate {
    double sum;
    int x, y;
};

// Pixels of the site region around (cx, cy), clipped to the image.
template <typename Visit>
void for_region(const FrapEngineOptions* o, const Geometry& g, int cx, int cy, Visit visit) {
    // The listed pixels are visited whatever centre is passed, so percent_bleach_list must have
    // built the list for the current site.
    if (o->regionType == 2) {
        for (int i = 0; i < o->bleachCount; ++i) visit(o->bleachX[i], o->bleachY[i]);
        return;
    }
    int c0, c1, r0, r1;
    clipped(cx, g.wx, o->nx, c0, c1);
    clipped(cy, g.wy, o->ny, r0, r1);
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) {
            const double dc = c - cx, dr = r - cy;
            if (o->regionType == 1 && dc * dc + dr * dr >= g.r2) continue;
            visit(c, r);
        }
}

// Box or circle mean of `plane` (the percent-bleach list is not used here).
double box_mean(const FrapEngineOptions* o, const Geometry& g, int cx, int cy, const float* plane) {
    double sum = 0;
    long count = 0;
    int c0, c1, r0, r1;
    clipped(cx, g.wx, o->nx, c0, c1);
    clipped(cy, g.wy, o->ny, r0, r1);
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) {
            const double dc = c - cx, dr = r - cy;
            if (o->regionType == 1 && dc * dc + dr * dr >= g.r2) continue;
            sum += plane[size_t(r) * size_t(o->nx) + size_t(c)];
            ++count;
        }
    // An empty region gives 0 instead of a division by zero.
    return count ? sum / count : 0;
}

// Rebuilds the list of bleached pixels, those whose ratio lies below 1 - bleachThreshold, from a
// box around the centre. The old arrays are freed first, since each searched site makes its own
// list.
bool percent_bleach_list(FrapEngineOptions* o, int cx, int cy, const float* ratio) {
    const int ax = extent(o->bleachHalfWidth / o->dx), ay = extent(o->bleachHalfWidth / o->dy);
    int c0, c1, r0, r1;
    clipped(cx, ax, o->nx, c0, c1);
    clipped(cy, ay, o->ny, r0, r1);
    std::free(o->bleachX);
    std::free(o->bleachY);
    o->bleachCount = 0;
    // Room for the whole box, and for one entry at least, because the fallback below writes entry
    // 0 even when nothing qualified.
    const size_t room = size_t(std::max(c1 - c0 + 1, 1)) * size_t(std::max(r1 - r0 + 1, 1));
    o->bleachX = static_cast<int*>(std::malloc(room * sizeof(int)));
    o->bleachY = static_cast<int*>(std::malloc(room * sizeof(int)));
    if (!o->bleachX || !o->bleachY) {
        std::free(o->bleachX);
        std::free(o->bleachY);
        // Null pointers with a count of 0 leave a consistent empty list: for_region then visits
        // nothing, and the next call can free the pointers again.
        o->bleachX = o->bleachY = nullptr;
        return false;
    }
    // A threshold of 0.3 sets the limit at 0.7: a ratio of 0.65 is listed, one of 0.9 is not.
    const double limit = 1.0 - o->bleachThreshold;
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c)
            if (ratio[size_t(r) * size_t(o->nx) + size_t(c)] < limit) {
                o->bleachX[o->bleachCount] = c;
                o->bleachY[o->bleachCount] = r;
                ++o->bleachCount;
            }
    // With no pixel below the limit, the middle of the box stands in, so the region mean still has
    // one pixel to work on.
    if (o->bleachCount == 0) {
        o->bleachX[0] = (c0 + c1) / 2;
        o->bleachY[0] = (r0 + r1) / 2;
        o->bleachCount = 1;
    }
    return true;
}

// The chosen centre (pixels) of `site` at the first post-bleach point;
// false when the candidate list cannot be had.
bool search_sites(FrapEngineOptions* o, const Geometry& g, const float* ratio, int site, int* cx,
                  int* cy) {
    // Entries past the number of search centres would stay empty.
    const long long centres =
        std::max(o->nx - 2LL * g.hx - 4, 0LL) * std::max(o->ny - 2LL * g.hy - 4, 0LL);
    // Two hundred candidates per site, but no more than there are centres: two sites ask for 400,
    // and a 64 by 64 image with half-sizes of 5 offers 50 * 50 = 2500. The product is made in long
    // long so that a huge site count does not overflow.
    const int room = int(std::clamp<long long>(static_cast<long long>(o->numSites) * 200, 1,
                                               std::max(centres, 1LL)));
    std::vector<Candidate> list;
    try {
        // The huge sum makes unfilled entries sort behind real ones, and x = -1 lets the selection
        // below recognise them.
        list.assign(size_t(room), Candidate{3.4028234663852886e38, -1, -1});
    } catch (const std::bad_alloc&) {
        return false;
    }
    const int nx = o->nx;
    // The box stays inside the image with two pixels to spare on each side, so the sum below needs
    // no clipping.
    for (int y = g.hy + 2; y <= o->ny - g.hy - 3; ++y)
        for (int x = g.hx + 2; x <= nx - g.hx - 3; ++x) {
            double sum = 0;
            for (int r = y - g.hy; r <= y + g.hy; ++r)
                for (int c = x - g.hx; c <= x + g.hx; ++c)
                    sum += ratio[size_t(r) * size_t(nx) + size_t(c)];
            // The list keeps its length and its ascending order, so the last entry is the worst
            // one held. A NaN sum passes this test, but is then inserted at the very end and
            // removed at once by pop_back.
            if (sum >= list.back().sum) continue;
            // upper_bound places a sum behind equal ones, so among ties the centre met first in
            // row order stays ahead.
            auto at = std::upper_bound(list.begin(), list.end(), sum,
                                       [](double v, const Candidate& e) { return v < e.sum; });
            list.insert(at, Candidate{sum, x, y});
            list.pop_back();
        }
    for (int i = 0; i + 1 < room; ++i)
        if (list[size_t(i)].sum > list[size_t(i) + 1].sum)
            message(o, FRAP_MSG_WARNING, "Sort error at search site %d/%d\n", i + 1, room);
    if (o->verbose)
        for (int i = 0; i < o->numSites && i < room; ++i)
            std::printf("Site %2dA:  %4d  %4d  %10.3f\n", i + 1, list[size_t(i)].x,
                        list[size_t(i)].y, list[size_t(i)].sum);
    std::vector<Candidate> chosen;
    const long q2 = long(g.q) * long(g.q);
    // Greedy choice from the lowest sum upwards: a candidate is taken only if it lies at least q
    // from each one already chosen. With q = 21 the squared limit is 441, so an offset of (15,
    // 15), 450, is far enough and one of (14, 15), 421, is not. This keeps neighbouring boxes over
    // one spot from counting as several sites.
    for (const Candidate& e : list) {
        if (int(chosen.size()) == o->numSites) break;
        // Unfilled entries sit at the end of the list, so the first one ends the choice.
        if (e.x < 0) break;
        bool apart = true;
        for (const Candidate& c : chosen) {
            const long ddx = e.x - c.x, ddy = e.y - c.y;
            if (ddx * ddx + ddy * ddy < q2) apart = false;
        }
        if (apart) chosen.push_back(e);
    }
    if (int(chosen.size()) < o->numSites) {
        message(o, FRAP_MSG_WARNING, "Unable to find all requested bleach sites (%d/%d)\n",
                int(chosen.size()), o->numSites);
        // The lowered count goes back into the record, where a caller looping up to numSites sees
        // it. It stays at least 1 because the image middle serves as a site when none was found.
        o->numSites = std::max(int(chosen.size()), 1);
    }
    if (chosen.empty()) chosen.push_back(Candidate{0, nx / 2, o->ny / 2});
    if (o->verbose) {
        for (size_t i = 0; i < chosen.size(); ++i)
            std::printf("Site %2dB:  %4d  %4d  %10.3f ---\n", int(i) + 1, chosen[i].x, chosen[i].y,
                        chosen[i].sum);
        std::fflush(stdout);
    }
    // The site asked for may lie beyond the number just found; the last chosen one is then used.
    site = std::clamp(site, 0, int(chosen.size()) - 1);
    *cx = chosen[size_t(site)].x;
    *cy = chosen[size_t(site)].y;
    return true;
}

// Exponent of the Gaussian spot at the offset (X, Y), after turning the offset onto the spot's
// axes. At a distance of one radius along an axis it is 2, so the profile there has fallen to
// exp(-2) of its peak.
double spot_q(double X, double Y, double angle, double rx, double ry) {
    const double c = std::cos(angle), s = std::sin(angle);
    const double u = c * X - s * Y, v = s * X + c * Y;
    return u * u * 2 / (rx * rx) + v * v * 2 / (ry * ry);
}

// Column (or row) range of the profile fit's sub-region.
void sub_range(int size, double fraction, int& lo, int& hi) {
    // The range is central and excludes hi: size 64 with fraction 0.5 gives 16 to 48. A very small
    // fraction such as 0.01 would give 31 to 31, so it is widened to 31 to 47 to leave the fit
    // enough points.
    lo = std::max(0, int((size - size * fraction) / 2));
    hi = lo + int(size * fraction);
    if (hi <= lo + 4) hi = lo + 16;
    hi = std::min(hi, size);
}

double mean_of(const double* v, int from, int to) {
    double s = 0;
    for (int i = from; i < to; ++i) s += v[i];
    return to > from ? s / (to - from) : 0;
}

double sd_of(const double* v, int from, int to, double mean) {
    // The divisor below is n - 1, which needs at least two values.
    if (to - from < 2) return 0;
    double s = 0;
    for (int i = from; i < to; ++i) s += (v[i] - mean) * (v[i] - mean);
    return std::sqrt(s / (to - from - 1));
}

}  // namespace

extern "C" {

// Measures one site at one time: the mean ratio over the site's region goes into base and peak.
// The call with search set has to come first, at t = preCount, because later times copy the centre
// stored there. The last time point gathers the curve, so it must be the last one run.
int FRAP_iFindBleachSite(FrapEngineOptions* o, int t, int site, int search) {
    if (!o->planeB || t < 0 || t >= o->nt) return 0;
    if (o->verbose && t == o->preCount)
        message(o, FRAP_MSG_INFO, "Determining central fraction...\n");
    site = std::clamp(site, 0, std::max(o->numSites - 1, 0));
    const Geometry g = geometry(o);
    float* ratio = o->planeB;
    frapengine::read_plane(o->outputStream, 0, FRAP_WAVE_RATIO, t, ratio);
    const int first = o->preCount;
    int cx, cy;
    if (search) {
        if (!search_sites(o, g, ratio, site, &cx, &cy)) {
            message(o, FRAP_MSG_ERROR, "Unable to allocate memory for bleach spot search...\n");
            return 1;
        }
        // box_mean runs before the bleach list for this site exists, so percent-bleach sites too
        // take their pre-bleach level from the whole box.
        o->preIntensity = box_mean(o, g, cx, cy, o->averagePre);
        o->centreX[t] = cx * double(o->dx);
        o->centreY[t] = cy * double(o->dy);
        if (o->regionType == 2 && !percent_bleach_list(o, cx, cy, ratio))
            message(o, FRAP_MSG_WARNING,
                    "Unable to allocate memory for bleach ROI threshold analysis.\n");
    } else {
        o->centreX[t] = o->centreX[first];
        o->centreY[t] = o->centreY[first];
    }
    // The stored centres are in length units, not pixels. Rounding, not truncation, brings back
    // the pixel when the division lands just below a whole number.
    cx = int(std::lround(o->centreX[t] / o->dx));
    cy = int(std::lround(o->centreY[t] / o->dy));
    cx = std::clamp(cx, std::min(g.wx, o->nx - 1), std::max(o->nx - 1 - g.wx, 0));
    cy = std::clamp(cy, std::min(g.wy, o->ny - 1), std::max(o->ny - 1 - g.wy, 0));
    double sum = 0;
    long count = 0;
    for_region(o, g, cx, cy, [&](int c, int r) {
        sum += ratio[size_t(r) * size_t(o->nx) + size_t(c)];
        ++count;
    });
    const double mean = count ? sum / count : 0;
    o->base[t] = 1.0;
    // Base and peak add up to the mean, the form FRAP_iGatherRecovery expects from both data
    // sources: a mean of 0.3 is stored as 1 and -0.7.
    o->peak[t] = mean - 1.0;
    o->radiusX[t] = g.wx * double(o->dx);
    o->radiusY[t] = g.wy * double(o->dy);
    o->orientation[t] = 0;
    float* region = o->planeA;
    // Starts from the region plane of the first post-bleach time, so pixels outside this site keep
    // what that plane holds; the site's own pixels get this time's mean.
    frapengine::read_plane(o->outputStream, 0, FRAP_WAVE_REGION, first, region);
    for_region(o, g, cx, cy,
               [&](int c, int r) { region[size_t(r) * size_t(o->nx) + size_t(c)] = float(mean); });
    frapengine::write_plane(o->outputStream, FRAP_WAVE_REGION, t, region);
    if (t == o->nt - 1) {
        if (FRAP_iGatherRecovery(o)) return 1;
        FRAP_iProfileStatistics(o);
    }
    return 0;
}

// Fits one Gaussian spot to the ratio plane of time t. An accepted fit sets the record's base,
// peak, centre, radii and orientation for t; one that is not accepted leaves them as they were,
// yet the region plane and chi-squared are still written.
int FRAP_iFitProfile(FrapEngineOptions* o, int t) {
    if (!o->planeB || t < 0 || t >= o->nt) return 0;
    const bool elliptic = o->elliptic != 0;
    if (o->verbose && t == o->preCount)
        message(o, FRAP_MSG_INFO, "Concentration profile curve-fitting (%s)...\n",
                elliptic ? "elliptic" : "symmetric");
    frapengine::SolverStyle style;
    const int nx = o->nx, ny = o->ny;
    const double dx = o->dx, dy = o->dy;
    float* ratio = o->planeB;
    frapengine::read_plane(o->outputStream, 0, FRAP_WAVE_RATIO, t, ratio);
    // Turns the search size into a fraction of the mean image side: 64 by 64 pixels of 0.1 with a
    // spotROI of 3.2 give 0.5. A negative or NaN result becomes 0.01, which sub_range widens to 16
    // pixels.
    double s = o->spotROI / (double((static_cast<long long>(nx) + ny) / 2) * (dx + dy) / 2);
    if (!(s >= 0)) s = 0.01;
    if (s >= 1) s = 0.99999;
    int x0, x1, y0, y1;
    sub_range(nx, s, x0, x1);
    sub_range(ny, s, y0, y1);
    const int step = o->roiSampling < 2 ? 1 : o->roiSampling;
    std::vector<double> px, py, pv, ps;
    try {
        const size_t room = size_t((x1 - x0) / step + 1) * size_t((y1 - y0) / step + 1);
        px.reserve(room);
        py.reserve(room);
        pv.reserve(room);
        ps.reserve(room);
    } catch (const std::bad_alloc&) {
        message(o, FRAP_MSG_INFO, "Unable to allocate memory for curve-fitting.\n");
        return 1;
    }
    for (int r = y0; r < y1; r += step)
        for (int c = x0; c < x1; c += step) {
            const double v = ratio[size_t(r) * size_t(nx) + size_t(c)];
            // The deeper the bleach, the smaller this value: a ratio of 0.4 gives about 0.28 and
            // one of 0.9 gives 10, while ratios of 1 and above get 1. It takes the place that
            // sigma has in the recovery fits.
            double w = v < 1.0 ? 0.1 / ((1 - v) * (1 - v)) : 1.0;
            if (!(w > 0)) w = 0.001;
            px.push_back(c * dx);
            py.push_back(r * dy);
            pv.push_back(v);
            ps.push_back(w);
        }
    const int n = int(px.size());
    // Order of the parameters: base, peak, centre x and y, 2 / rx^2, 2 / ry^2 and angle. The radii
    // come back as sqrt(2 / |a|), so a beam radius of 1 starts at 2 and reads back as 1.
    double a[9] = {1.0,
                   -0.4,
                   (nx / 2) * dx,
                   (ny / 2) * dy,
                   2 / (o->beamRadiusX * o->beamRadiusX),
                   2 / (o->beamRadiusY * o->beamRadiusY),
                   0};
    const int mfit = elliptic ? 7 : 5;
    const int steps = elliptic ? 50 : 40;
    double covar[9][9] = {}, alpha[9][9] = {};
    double lambda = -1, chi2 = 0;
    bool accepted = false;
    for (int pass = 0, failed = 0; failed < 10 && !accepted; ++pass) {
        lambda = -1;
        for (int k = 0; k < steps; ++k) {
            GN_LMStep(px.data(), py.data(), pv.data(), ps.data(), n, a, 7, mfit, elliptic, covar,
                      alpha, &chi2, &lambda);
            // A symmetric fit frees only the first five parameters, so the second width is copied
            // and the angle zeroed after each step to keep the spot round for the next.
            if (!elliptic) {
                a[5] = a[4];
                a[6] = 0;
            }
            if (o->verbose)
                std::printf(
                    "%2d %3d L=%8.4e: Base=%7.3f Peak=%7.3f x0=%7.4f y0=%7.4f wx=%7.4f wy=%7.4f "
                    "0=%5.2f X2=%12.3f\n",
                    pass + 1, k, lambda, a[0], a[1], a[2], a[3], std::sqrt(2 / std::fabs(a[4])),
                    std::sqrt(2 / std::fabs(a[5])), -a[6] * 180 / 3.141592654, chi2);
        }
        if (a[1] >= -10000 && a[1] <= 1000)
            accepted = true;
        else
            ++failed;
    }
    if (accepted) {
        o->fitValid = 1;
        o->base[t] = a[0];
        o->peak[t] = a[1];
        o->centreX[t] = a[2];
        o->centreY[t] = a[3];
        o->radiusX[t] = o->radiusY[t] = std::sqrt(2 / std::fabs(a[4]));
        o->orientation[t] = 0;
        if (elliptic) {
            o->radiusY[t] = std::sqrt(2 / std::fabs(a[5]));
            double angle = PK_NormalizeAngle(a[6]);
            // radiusX is kept as the longer axis. Swapping the axes turns the spot by a quarter,
            // taken towards the other sign: an angle of 0.3 becomes about -1.271.
            if (o->radiusX[t] < o->radiusY[t]) {
                std::swap(o->radiusX[t], o->radiusY[t]);
                angle += angle > 0 ? -1.570796327 : 1.570796327;
                angle = PK_NormalizeAngle(angle);
            }
            o->orientation[t] = angle;
        }
    }
    lambda = 0;
    GN_LMStep(px.data(), py.data(), pv.data(), ps.data(), n, a, 7, mfit, elliptic, covar, alpha,
              &chi2, &lambda);
    o->profileChi2[t] = chi2;
    float* region = o->planeA;
    const double cx = o->centreX[t], cy = o->centreY[t];
    const double rx = o->radiusX[t], ry = o->radiusY[t], th = o->orientation[t];
    double pre_sum = 0;
    long pre_count = 0;
    for (int r = 0; r < ny; ++r)
        for (int c = 0; c < nx; ++c) {
            const double q = spot_q(c * dx - cx, r * dy - cy, th, rx, ry);
            const size_t p = size_t(r) * size_t(nx) + size_t(c);
            // Beyond q = 50 the exponential is below 1e-21 and would not change the float, so it
            // is left out.
            region[p] = float(q < 50 ? o->base[t] + o->peak[t] * std::exp(-q) : o->base[t]);
            // q below 2 is the inside of the ellipse drawn by the two radii; the pre-bleach level
            // is averaged over it and kept from the first post-bleach time only.
            if (q < 2) {
                pre_sum += o->averagePre[p];
                ++pre_count;
            }
        }
    frapengine::write_plane(o->outputStream, FRAP_WAVE_REGION, t, region);
    if (t == o->preCount) o->preIntensity = pre_count ? pre_sum / pre_count : 0;
    if (t == o->nt - 1) {
        if (FRAP_iGatherRecovery(o)) return 1;
        FRAP_iProfileStatistics(o);
        FRAP_iReportProfile(o);
    }
    std::fflush(stdout);
    return 0;
}

// Builds the curve in the record: pre-bleach points take the mean from the ratio plane's header,
// later ones base + peak. Each post-bleach time must have been measured by then.
int FRAP_iGatherRecovery(FrapEngineOptions* o) {
    if (o->nt < 1 || !o->times || !o->recovery) {
        message(o, FRAP_MSG_ERROR, "Invalid number of time-points.\n");
        return 1;
    }
    for (int t = 0; t < o->nt; ++t) {
        double stamp = 0;
        if (IMRtExHdrValueZWT(o->outputStream, 0, FRAP_WAVE_INTENSITY, t, 1, &stamp)) {
            message(o, FRAP_MSG_ERROR, "Invalid time-stamp in output image file.\n");
            return 1;
        }
        o->times[t] = stamp;
        if (t < o->preCount) {
            double mean = 0;
            IMRtExHdrValueZWT(o->outputStream, 0, FRAP_WAVE_RATIO, t, 7, &mean);
            o->recovery[t] = mean;
        } else {
            o->recovery[t] = o->base[t] + o->peak[t];
        }
    }
    return 0;
}

int FRAP_iProfileStatistics(FrapEngineOptions* o) {
    const int from = o->preCount, to = std::min(o->preCount + o->postCount, o->nt);
    double* st = o->profileStats;
    for (int i = 0; i < 10; ++i) st[i] = 0;
    if (to <= from) return 1;
    // At most the first five points go into the line. When the radius clearly grows with time, the
    // intercept at time 0 replaces the first radius: radii 1.0 to 1.4 at times 1 to 5 give 0.9.
    const int n = std::min(5, to - from);
    const double* radii[2] = {o->radiusX, o->radiusY};
    for (int k = 0; k < 2; ++k) {
        st[k] = radii[k][from];
        double slope = 0, intercept = 0, corr = 0;
        PK_LineFit(o->times + from, radii[k] + from, n, &slope, &intercept, &corr);
        if (corr > 0.8 && slope > 0) st[k] = intercept;
    }
    // Sized nt so that it shares the time index of the other arrays, although only the post-bleach
    // entries are filled and read.
    std::vector<double> average(size_t(o->nt), 0.0);
    for (int t = from; t < to; ++t) average[size_t(t)] = (o->radiusX[t] + o->radiusY[t]) / 2;
    st[2] = mean_of(average.data(), from, to);
    st[3] = sd_of(average.data(), from, to, st[2]);
    st[4] = mean_of(o->radiusX, from, to);
    st[5] = sd_of(o->radiusX, from, to, st[4]);
    st[6] = mean_of(o->radiusY, from, to);
    st[7] = sd_of(o->radiusY, from, to, st[6]);
    st[8] = mean_of(o->orientation, from, to);
    st[9] = sd_of(o->orientation, from, to, st[8]);
    return 0;
}

}  // extern "C"
