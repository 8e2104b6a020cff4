// Site boxes and means, extra sites, smoothing, the line fit and the
// profile summary.

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "pkengine/pk_image.h"

namespace {

// int(v) for a size or position in pixels from the record's beam radii,
// site sizes and positions (the command line, the window): NaN as 0 and
// held within +-2^29, so sums of two of them stay ints.
int pixels(double v) {
    // std::clamp hands a NaN back unchanged, and converting NaN to int is undefined, so it must be
    // caught before the cast.
    if (std::isnan(v)) return 0;
    return int(std::clamp(v, -536870912.0, 536870912.0));
}

// The stored position of a site, in the units of dx and dy. A site outside the tables or without a
// track gives 0, and t is held to the track's ends, so t = nt reads entry nt - 1. A track must
// hold at least one entry, because nt of 0 still reads entry 0.
double position(const double* const* track, int site, int t, int nt) {
    if (site < 0 || site >= PK_MAX_SITES || !track[site]) return 0;
    return track[site][std::clamp(t, 0, std::max(nt - 1, 0))];
}

// Calls visit(column, row) for each pixel of the site region inside the
// plane.
template <typename Visit>
void for_region(const PKAnalysisOptions* o, int site, int t, int width, int height, Visit visit) {
    if (site < 0 || site >= PK_MAX_SITES) return;
    // Region 2 is the pixel list that PK_ThresholdRegion fills. The record has one list, not one
    // per site, so it describes the site it was last built for.
    if (o->siteRegion[site] == 2) {
        for (int i = 0; i < o->regionCount; ++i) {
            const int x = o->regionX[i], y = o->regionY[i];
            if (x >= 0 && x < width && y >= 0 && y < height) visit(x, y);
        }
        return;
    }
    int cx, cy, hx, hy;
    double radius;
    PK_SiteBox(o, site, t, &cx, &cy, &hx, &hy, nullptr, nullptr, nullptr, &radius);
    const bool disc = o->siteRegion[site] == 1;
    const double r2 = radius * radius;
    // The box can reach past the plane when the image is narrower than the box, so the limits are
    // cut here. With nx = 4 and hx = 2, PK_SiteBox gives cx = 1 and columns 0 to 3 are visited.
    for (int y = std::max(cy - hy, 0); y <= std::min(cy + hy, height - 1); ++y) {
        for (int x = std::max(cx - hx, 0); x <= std::min(cx + hx, width - 1); ++x) {
            const double ddx = x - cx, ddy = y - cy;
            // The comparison is strict, so a radius of 1 keeps just the centre pixel.
            if (disc && !(ddx * ddx + ddy * ddy < r2)) continue;
            visit(x, y);
        }
    }
}

// Mean over the in-image part of each pixel's window (see PK_Smooth3x3).
void smooth(float* out, const float* in, int width, int height, int size) {
    if (size < 1 || width < 1 || height < 1) return;
    // Integer division gives an even size the window of the next odd one: size 4 has half = 2 and
    // spans 5 pixels.
    const int half = size / 2;
    // Column-then-row running sums; a window's sum is four look-ups.
    const size_t stride = size_t(width) + 1;
    // The extra row and column of zeros stand for the sums before the first pixel, so windows at
    // the top or left edge need no special case.
    std::vector<double> sums(stride * (size_t(height) + 1), 0.0);
    for (int y = 0; y < height; ++y) {
        double row = 0;
        for (int x = 0; x < width; ++x) {
            row += in[size_t(y) * size_t(width) + size_t(x)];
            sums[(size_t(y) + 1) * stride + size_t(x) + 1] =
                sums[size_t(y) * stride + size_t(x) + 1] + row;
        }
    }
    // The input has been read in full by now, so out and in may be the same plane.
    for (int y = 0; y < height; ++y) {
        const int y0 = std::max(y - half, 0), y1 = std::min(y + half, height - 1) + 1;
        for (int x = 0; x < width; ++x) {
            const int x0 = std::max(x - half, 0), x1 = std::min(x + half, width - 1) + 1;
            const double sum =
                sums[size_t(y1) * stride + size_t(x1)] - sums[size_t(y0) * stride + size_t(x1)] -
                sums[size_t(y1) * stride + size_t(x0)] + sums[size_t(y0) * stride + size_t(x0)];
            // Divides by the pixels really inside the window: with size 3 on a larger plane, a
            // corner averages 4 pixels, an edge 6 and the interior 9.
            out[size_t(y) * size_t(width) + size_t(x)] = float(sum / double((y1 - y0) * (x1 - x0)));
        }
    }
}

}  // namespace

namespace pkengine {

// Sets every pixel of the site region in the plane to v.
void paint_region(const PKAnalysisOptions* o, int site, int t, float* plane, int width, int height,
                  float v) {
    for_region(o, site, t, width, height,
               [&](int x, int y) { plane[size_t(y) * size_t(width) + size_t(x)] = v; });
}

}  // namespace pkengine

extern "C" {

// Puts the extra sites in the slots right after the measured ones: with NumSites = 2 and one extra
// site, slot 2 takes extraX[0] and extraY[0]. The slots follow from NumSites, so this must run
// after any change to it, as in find_sites.
int PK_SetExtraSites(PKAnalysisOptions* o) {
    const int total = o->NumSites + o->NumExtraSites;
    if (o->NumExtraSites < 1 || total <= o->NumSites) return 0;
    for (int s = std::max(o->NumSites, 0); s < total && s < PK_MAX_SITES; ++s) {
        o->siteModel[s] = 7;
        const int e = s - o->NumSites;
        if (e >= PK_MAX_EXTRA_SITES) break;
        for (int t = 0; t < o->nt; ++t) {
            if (o->siteX[s]) o->siteX[s][t] = o->extraX[e];
            if (o->siteY[s]) o->siteY[s][t] = o->extraY[e];
        }
    }
    return 0;
}

// Any output pointer may be null. A spacing that is not above 0 keeps that axis's half-size at 1
// and makes the result 1, while rx_out or ry_out is not written for it; callers therefore set
// those beforehand, as find_sites does.
int PK_SiteBox(const PKAnalysisOptions* o, int site, int t, int* column, int* row, int* hx_out,
               int* hy_out, int* rx_out, int* ry_out, int* n_out, double* radius_out) {
    const double dx = o->dx, dy = o->dy;
    int result = 0, hx = 1, hy = 1;
    if (dx > 0) {
        // The 1 is added before truncation: SiteROISize 1, BeamRadiusX 0.5 and dx 0.2 give 3.5, so
        // hx = 3 and the box is 7 columns wide.
        hx = pixels(o->SiteROISize * o->BeamRadiusX / dx + 1);
        if (rx_out) *rx_out = pixels(0.5 * o->BeamRadiusX / dx + 1);
    } else {
        result = 1;
    }
    if (dy > 0) {
        hy = pixels(o->SiteROISize * o->BeamRadiusY / dy + 1);
        if (ry_out) *ry_out = pixels(0.5 * o->BeamRadiusY / dy + 1);
    } else {
        result = 1;
    }
    // The least distance between two sites found by find_sites: hx = hy = 3 gives 7.2, cut to 7.
    if (n_out) *n_out = std::max(int(1.2 * (hx + hy)), 1);
    int cx = dx > 0 ? pixels(position(o->siteX, site, t, o->nt) / dx + 0.5) : 0;
    int cy = dy > 0 ? pixels(position(o->siteY, site, t, o->nt) / dy + 0.5) : 0;
    // Moves the box inward where it fits: hx = 3 and nx = 64 keep cx within 3 to 60. The upper
    // test comes last and wins for a box too wide for the image, so cx may even be negative and
    // users must clip.
    if (cx < hx) cx = hx;
    if (cx + hx >= o->nx) cx = o->nx - hx - 1;
    if (cy < hy) cy = hy;
    if (cy + hy >= o->ny) cy = o->ny - hy - 1;
    if (column) *column = cx;
    if (row) *row = cy;
    if (hx_out) *hx_out = hx;
    if (hy_out) *hy_out = hy;
    if (radius_out) {
        // One radius serves both axes, the larger of the two in pixels, and it is at least 1 so
        // that the disc keeps its centre.
        double radius = 1.0;
        if (dx > 0 && dy > 0)
            radius = std::max(o->BeamRadiusX / dx, o->BeamRadiusY / dy) * o->SiteROISize;
        *radius_out = radius < 1.0 ? 1.0 : radius;
    }
    return result;
}

double PK_SiteMean(const PKAnalysisOptions* o, int site, int t, const float* plane, int width,
                   int height) {
    double sum = 0;
    long long count = 0;
    for_region(o, site, t, width, height, [&](int x, int y) {
        sum += plane[size_t(y) * size_t(width) + size_t(x)];
        ++count;
    });
    // A region without pixels gives 0 instead of a division by zero.
    return count ? sum / double(count) : 0.0;
}

void PK_Smooth3x3(float* out, const float* in, int width, int height, int size) {
    try {
        smooth(out, in, width, height, size);
    } catch (const std::bad_alloc&) {
        // Without room for the running sums the plane is left as it was.
    }
}

int PK_LineFit(const double* x, const double* y, int count, double* slope, double* intercept,
               double* correlation) {
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int i = 0; i < count; ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        syy += y[i] * y[i];
        sxy += x[i] * y[i];
    }
    // Both are 0 for a single point, and dyy is 0 for a constant y. The fixed result then has
    // correlation 0, which PK_ProfileRadiusAtT0 rejects.
    const double dxx = count * sxx - sx * sx, dyy = count * syy - sy * sy;
    if (count < 1 || dxx == 0 || dyy == 0) {
        *slope = 0.0001;
        *intercept = 0;
        *correlation = 0;
        return 0;
    }
    *slope = (count * sxy - sx * sy) / dxx;
    *intercept = (sy * sxx - sx * sxy) / dxx;
    *correlation = (count * sxy - sx * sy) / std::sqrt(std::fabs(dxx * dyy));
    return 0;
}

int PK_ProfileRadiusAtT0(PKAnalysisOptions* o) {
    const int first = o->preCount;
    if (first < 0 || first >= o->nt || !o->profileRadiusX || !o->profileRadiusY || !o->times)
        return 0;
    // At most five points from the first post-event one, and at least one even if lastIndex lies
    // before it; the call below also stops at nt.
    const int count = std::min(5, std::max(o->lastIndex - first + 1, 1));
    const double* radii[2] = {o->profileRadiusX, o->profileRadiusY};
    for (int axis = 0; axis < 2; ++axis) {
        double& at_t0 = o->profileStats[6 + axis];
        at_t0 = radii[axis][first];
        double slope, intercept, correlation;
        PK_LineFit(o->times + first, radii[axis] + first, std::min(count, o->nt - first), &slope,
                   &intercept, &correlation);
        // The intercept is the radius at time 0. It replaces the first measured radius only where
        // the radius clearly grows with time.
        if (correlation > 0.8 && slope > 0) at_t0 = intercept;
    }
    return 0;
}

int PK_ProfileStats(PKAnalysisOptions* o) {
    PK_ProfileRadiusAtT0(o);
    double* stats = o->profileStats;
    // Slots 6 and 7 hold the radii just set by PK_ProfileRadiusAtT0 and must not be cleared.
    stats[0] = stats[2] = stats[4] = stats[8] = 0;
    const int first = std::max(o->preCount, 0), last = std::min(o->lastIndex, o->nt - 1);
    const int count = last - first + 1;
    if (count < 1 || !o->profileRadiusX || !o->profileRadiusY || !o->profileAngle) return 1;
    auto value = [o](int which, int t) {
        switch (which) {
            case 0:
                return (o->profileRadiusX[t] + o->profileRadiusY[t]) / 2;
            case 1:
                return o->profileRadiusX[t];
            case 2:
                return o->profileRadiusY[t];
            default:
                return o->profileAngle[t];
        }
    };
    // The slot of each mean; its standard deviation goes in the next slot. The angle uses 8
    // because 6 and 7 are taken.
    static const int kMean[4] = {0, 2, 4, 8};
    for (int which = 0; which < 4; ++which) {
        double sum = 0;
        for (int t = first; t <= last; ++t) sum += value(which, t);
        stats[kMean[which]] = sum / count;
    }
    // The sample deviation divides by count - 1, so it needs two points.
    if (count > 1) {
        for (int which = 0; which < 4; ++which) {
            double sum = 0;
            for (int t = first; t <= last; ++t) {
                const double d = value(which, t) - stats[kMean[which]];
                sum += d * d;
            }
            stats[kMean[which] + 1] = std::sqrt(sum / (count - 1));
        }
    }
    return 0;
}

}  // extern "C"
