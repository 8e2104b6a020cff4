// Site finding on the first post-event ratio plane, site regions, the
// central-fraction measurement and the collection of a site's response.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include "imwin/imfile.h"
#include "pk_internal.hpp"
#include "pkengine/pk_image.h"

namespace {

// A box sum with the pixel at the centre of its box. Column and row -1 mark an entry that no
// scanned position has filled; its sum is the largest or lowest float, so that ordinary sums rank
// before it.
struct Candidate {
    double sum;
    int column, row;
};

// Keeps the `capacity` best box sums in order: `better(a, b)` when a ranks
// before b. A sum equal to one already kept goes after it.
template <typename Better>
void offer(std::vector<Candidate>& list, const Candidate& c, Better better) {
    // The list has a fixed length with its worst entry at the back, so a sum that does not beat
    // that one can be dropped without a search.
    if (list.empty() || !better(c.sum, list.back().sum)) return;
    // Finds the first entry that the new sum strictly beats. For lowest sums first, offering 5 to
    // the list 3, 5, 8 puts it after the old 5 and pushes out the 8.
    auto at = std::upper_bound(list.begin(), list.end(), c.sum,
                               [&](double s, const Candidate& e) { return better(s, e.sum); });
    std::move_backward(at, list.end() - 1, list.end());
    *at = c;
}

// Picks up to `wanted` entries at least `sep` pixels apart, in list order,
// into the front of the list; the number picked.
int separate(std::vector<Candidate>& list, int wanted, int sep) {
    if (wanted < 1 || list.empty()) return 0;
    // Squared distances are compared in long long, since the square of a large separation would
    // not fit an int.
    const long long sep2 = (long long)sep * sep;
    int found = 1;
    for (int k = 1; k < wanted && k < int(list.size()); ++k) {
        int pick = -1;
        // Entries 0 to k - 1 are the picks so far, and a candidate must be far enough from each of
        // them.
        for (int j = k; j < int(list.size()) && pick < 0; ++j) {
            bool apart = true;
            for (int i = 0; i < k && apart; ++i) {
                const long long cx = list[j].column - list[i].column;
                const long long cy = list[j].row - list[i].row;
                apart = cx * cx + cy * cy >= sep2;
            }
            if (apart) pick = j;
        }
        if (pick < 0) break;
        // The entry overwritten here is either the pick itself or one already found too close to
        // an earlier pick, so nothing usable is lost. The copy left at `pick` is at distance 0
        // from slot k and is passed over while sep is at least 1.
        list[k] = list[pick];
        found = k + 1;
    }
    return found;
}

// Out-of-range sites are moved to the nearest valid index instead of being refused; with
// totalSites = 0 the result is 0.
int clamp_site(const PKAnalysisOptions* o, int site) {
    return std::clamp(site, 0, std::clamp(o->totalSites - 1, 0, PK_MAX_SITES - 1));
}

// Takes dx and dy from the output image, and keeps the record's values when the read does not
// return 0. PK_SiteBox divides by them, so this runs before the box is worked out.
void output_spacing(PKAnalysisOptions* o) {
    float spacing[3] = {o->dx, o->dy, o->dz};
    if (IMRtDel(o->outputStream, spacing) == 0) {
        o->dx = spacing[0];
        o->dy = spacing[1];
    }
}

int find_sites(PKAnalysisOptions* o);

}  // namespace

extern "C" {

// The candidate lists and the running sums are what can run out of memory. By then the site kinds,
// the models and the spacing have already been changed in the record, so a result of 1 does not
// mean it is untouched.
int PK_FindSites(PKAnalysisOptions* o) {
    try {
        return find_sites(o);
    } catch (const std::bad_alloc&) {
        pkengine::message(o, PK_MSG_ERROR, "Unable to allocate memory for PK site search...\n");
        return 1;
    }
}

}  // extern "C"

namespace {

int find_sites(PKAnalysisOptions* o) {
    using pkengine::message;
    const int t0 = o->preCount;
    if (o->Verbose)
        message(o, PK_MSG_INFO, "Finding PK sites at t0 (site type=%d)...\n", o->siteKind[0]);
    // Both counts are held to the tables, and wanted never exceeds total, so the loops and lists
    // below can index by either.
    const int total = std::clamp(o->totalSites, 0, PK_MAX_SITES);
    const int wanted = std::clamp(o->NumSites, 0, total);
    for (int s = 0; s < wanted; ++s) {
        o->siteKind[s] = o->SiteType;
        o->siteModel[s] = o->siteModel[0];
    }
    // The slots after the wanted sites get kind 3 and model 7; PK_SetExtraSites gives the extra
    // sites their positions at the end.
    for (int s = wanted; s < total; ++s) {
        o->siteKind[s] = 3;
        o->siteModel[s] = 7;
    }
    if (o->Verbose) message(o, PK_MSG_INFO, "Reading section ZWT = %d %d %d...\n", 0, 1, t0);
    pkengine::read_plane(o->outputStream, PK_WAVE_RATIO, t0, o->planeB);
    output_spacing(o);
    int bw = 1, bh = 1, sep = 1;
    // Only sizes are asked for, and these do not depend on the site's position, which is not known
    // yet. The search box uses half the beam radius: radius 0.5 at spacing 0.2 gives 2.25, so bw =
    // 2 and the box is 5 columns wide.
    PK_SiteBox(o, 0, t0, nullptr, nullptr, nullptr, nullptr, &bw, &bh, &sep, nullptr);

    // Neighbours of the best box have similar sums but lie too close to it, so each site gets 200
    // entries to leave separate() some choice farther away.
    const size_t capacity = size_t(total) * 200;
    std::vector<Candidate> bleach(capacity, {double(std::numeric_limits<float>::max()), -1, -1});
    std::vector<Candidate> activation(capacity,
                                      {-double(std::numeric_limits<float>::max()), -1, -1});
    const int nx = o->nx, ny = o->ny;
    // The box stays 2 pixels clear of each edge, which also keeps the look-ups in box() inside the
    // table. With nx = 64 and bw = 2, x runs from 4 to 59.
    const int x_first = bw + 2, x_end = nx - bw - 2, y_first = bh + 2, y_end = ny - bh - 2;
    if (o->planeB && x_first < x_end && y_first < y_end && !bleach.empty()) {
        // Box sums from a table of running sums in double: the float
        // ratios add exactly there, so sums and ties are those of a direct
        // sum.
        const size_t stride = size_t(nx) + 1;
        std::vector<double> sums(stride * (size_t(ny) + 1), 0.0);
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                sums[(size_t(y) + 1) * stride + x + 1] =
                    sums[size_t(y) * stride + x + 1] + double(o->planeB[size_t(y) * nx + x]);
        // The first pass added down the columns; this one adds along the rows, so each entry
        // becomes the sum of all pixels above and to its left.
        for (int y = 1; y <= ny; ++y)
            for (int x = 1; x <= nx; ++x) sums[y * stride + x] += sums[y * stride + x - 1];
        auto box = [&](int x, int y) {
            const size_t x0 = size_t(x - bw), x1 = size_t(x + bw + 1);
            const size_t y0 = size_t(y - bh), y1 = size_t(y + bh + 1);
            return sums[y1 * stride + x1] - sums[y0 * stride + x1] - sums[y1 * stride + x0] +
                   sums[y0 * stride + x0];
        };
        for (int y = y_first; y < y_end; ++y) {
            for (int x = x_first; x < x_end; ++x) {
                const Candidate c{box(x, y), x, y};
                // Each box is offered to both lists, because a site of kind 2 is settled as
                // activation or bleach only after the scan.
                offer(bleach, c, [](double a, double b) { return a < b; });
                offer(activation, c, [](double a, double b) { return a > b; });
            }
        }
    }
    if (o->Verbose) {
        for (int k = 0; k < wanted; ++k) {
            std::printf("Blch Site %2dA:  %4d  %4d  %10.3f\n", k + 1, bleach[k].column,
                        bleach[k].row, bleach[k].sum);
            std::printf("Actv Site %2dA:  %4d  %4d  %10.3f\n", k + 1, activation[k].column,
                        activation[k].row, activation[k].sum);
        }
    }
    const int bleach_found = separate(bleach, wanted, sep);
    const int activation_found = separate(activation, wanted, sep);
    for (int s = 0; s < wanted; ++s) {
        if (o->Verbose)
            std::printf("Activate sums %lf, Bleach sums %lf\n", activation[s].sum, bleach[s].sum);
        // Kind 2 is replaced by 1 or 0 here, so later tests for kind 1 see a settled value.
        if (o->siteKind[s] == 2) o->siteKind[s] = activation[s].sum > 1.0 ? 1 : 0;
        const bool active = o->siteKind[s] == 1;
        const Candidate& c = active ? activation[s] : bleach[s];
        // Pixel times spacing, which PK_SiteBox turns back into a pixel: column 32 at 0.2 is
        // stored as 6.4.
        if (o->siteX[s] && t0 >= 0 && t0 < o->nt) o->siteX[s][t0] = c.column * double(o->dx);
        if (o->siteY[s] && t0 >= 0 && t0 < o->nt) o->siteY[s][t0] = c.row * double(o->dy);
        if (o->Verbose)
            std::printf(active ? "Actv Site %2dB:  %4d  %4d  %10.3f ---\n"
                               : "Blch Site %2dB:  %4d  %4d  %10.3f ---\n",
                        s + 1, c.column, c.row, c.sum);
    }
    const int found = wanted > 0 && o->siteKind[0] == 1 ? activation_found : bleach_found;
    if (found < o->NumSites) {
        message(o, PK_MSG_WARNING, "Unable to find all requested PK sites (%d/%d)\n", found,
                o->NumSites);
        // The counts must drop before PK_SetExtraSites runs, so that the extra sites follow the
        // last site found. With 3 asked for, 2 found and 1 extra, totalSites becomes 3 and the
        // extra site takes slot 2.
        o->NumSites = found;
        o->totalSites = found + o->NumExtraSites;
    }
    for (int s = 0; s < o->NumSites && s < PK_MAX_SITES; ++s) {
        if (!o->siteX[s] || !o->siteY[s] || t0 < 0 || t0 >= o->nt) continue;
        // The search looks at t0 alone, and the position found there holds for the whole series.
        for (int t = 0; t < o->nt; ++t) {
            o->siteX[s][t] = o->siteX[s][t0];
            o->siteY[s][t] = o->siteY[s][t0];
        }
    }
    PK_SetExtraSites(o);
    return 0;
}

}  // namespace

extern "C" {

int PK_UpdateSiteRegion(PKAnalysisOptions* o, int site, int t) {
    site = clamp_site(o, site);
    output_spacing(o);
    // The pixel list has to be rebuilt before the mean below, which reads it for region 2.
    if (o->siteRegion[site] == 2) PK_ThresholdRegion(o, site, t);
    if (t == 0 && o->averagePre)
        o->siteReference[site] = PK_SiteMean(o, site, 0, o->averagePre, o->nx, o->ny);
    return 0;
}

int PK_ThresholdRegion(PKAnalysisOptions* o, int site, int t) {
    site = clamp_site(o, site);
    // planeB is a shared work plane; its earlier contents are lost here.
    pkengine::read_plane(o->outputStream, PK_WAVE_RATIO, t, o->planeB);
    int cx = 0, cy = 0;
    PK_SiteBox(o, site, t, &cx, &cy, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // A spacing that is not a positive number, or a half-size that is not a
    // number of 0 or more, gives one pixel, as the sampling box does; the
    // limits are clamped before they become integers, so a tiny spacing
    // reaches the image's edges.
    auto half = [o](double spacing) {
        const double h = o->regionHalfSize / spacing;
        return spacing > 0 && std::isfinite(spacing) && h >= 0 && std::isfinite(h) ? h : 1.0;
    };
    const double hx = half(o->dx), hy = half(o->dy);
    auto limit = [](double v, int size) {
        if (std::isnan(v)) return 0;
        return int(std::clamp(std::trunc(v), 0.0, double(std::max(size - 1, 0))));
    };
    // The added 1.0 makes the upper limits exclusive: cx = 32 and hx = 2 give columns 30 to 34.
    const int x0 = limit(cx - hx, o->nx), x1 = limit(cx + hx + 1.0, o->nx);
    const int y0 = limit(cy - hy, o->ny), y1 = limit(cy + hy + 1.0, o->ny);
    // The record owns both arrays, so they must be null or come from malloc.
    std::free(o->regionX);
    std::free(o->regionY);
    // At least one entry, so the single fallback pixel fits.
    const size_t room = size_t(x1 - x0 + 1) * size_t(y1 - y0 + 1);
    o->regionX = static_cast<int*>(std::malloc(room * sizeof(int)));
    o->regionY = static_cast<int*>(std::malloc(room * sizeof(int)));
    // Set to 0 before the allocations are checked, so that a failure leaves an empty list and
    // for_region visits nothing.
    o->regionCount = 0;
    if (!o->regionX || !o->regionY) {
        std::free(o->regionX);
        std::free(o->regionY);
        o->regionX = o->regionY = nullptr;
        pkengine::message(o, PK_MSG_WARNING,
                          "Unable to allocate memory for bleach ROI threshold analysis.\n");
        return 0;
    }
    const bool active = o->siteKind[site] == 1;
    // A threshold of 0.2 keeps pixels above 1.2 for an activated site and below 0.8 for a bleached
    // one.
    const double above = 1.0 + o->regionThreshold, below = 1.0 - o->regionThreshold;
    for (int y = y0; y < y1 && o->planeB; ++y) {
        for (int x = x0; x < x1; ++x) {
            const double ratio = o->planeB[size_t(y) * size_t(o->nx) + size_t(x)];
            if (active ? ratio > above : ratio < below) {
                o->regionX[o->regionCount] = x;
                o->regionY[o->regionCount] = y;
                ++o->regionCount;
            }
        }
    }
    // With no pixel past the threshold, the middle of the searched area stands in, so that the
    // site mean has something to average.
    if (o->regionCount == 0) {
        o->regionX[0] = (x0 + x1) / 2;
        o->regionY[0] = (y0 + y1) / 2;
        o->regionCount = 1;
    }
    return 0;
}

int PK_CentralFraction(PKAnalysisOptions* o, int site, int t) {
    site = clamp_site(o, site);
    if (o->Verbose && t == o->preCount)
        pkengine::message(o, PK_MSG_INFO, "Determining central fraction (site type=%d)...\n",
                          o->siteKind[site]);
    if (t < 0 || t >= o->nt || !o->planeB || !o->profileBase) return 0;
    pkengine::read_plane(o->outputStream, PK_WAVE_RATIO, t, o->planeB);
    output_spacing(o);
    IMRtXY(o->outputStream, &o->nx, &o->ny);
    int hw = 1, hh = 1;
    PK_SiteBox(o, site, t, nullptr, nullptr, &hw, &hh, nullptr, nullptr, nullptr, nullptr);
    // The base is fixed at 1, so base plus depth is the site mean: a mean of 0.6 is stored as
    // depth -0.4, and PK_CollectResponse adds the two again.
    o->profileBase[t] = 1.0;
    o->profileDepth[t] = PK_SiteMean(o, site, t, o->planeB, o->nx, o->ny) - 1.0;
    o->profileRadiusX[t] = hw * double(o->dx);
    o->profileRadiusY[t] = hh * double(o->dy);
    o->profileAngle[t] = 0;
    // The ratio plane is finished with once its mean is taken, so planeB is reused. The painting
    // starts from the ROI section at preCount and is stored at t.
    pkengine::read_plane(o->outputStream, PK_WAVE_ROI, o->preCount, o->planeB);
    pkengine::paint_region(o, site, t, o->planeB, o->nx, o->ny,
                           float(o->profileBase[t] + o->profileDepth[t]));
    pkengine::write_plane(o->outputStream, PK_WAVE_ROI, t, o->planeB);
    // The response and statistics need the values of the whole series, so the last time point has
    // to be processed last.
    if (t == o->nt - 1) {
        PK_CollectResponse(o);
        PK_ProfileStats(o);
    }
    return 0;
}

int PK_CollectResponse(PKAnalysisOptions* o) {
    using pkengine::message;
    if (o->nt < 1) {
        message(o, PK_MSG_ERROR, "Invalid number of time-points.\n");
        return 1;
    }
    if (!pkengine::fresh_doubles(&o->times, o->nt, 0) ||
        !pkengine::fresh_doubles(&o->response, o->nt, 0) ||
        !pkengine::fresh_doubles(&o->responseSigma, o->nt, 0.001)) {
        message(o, PK_MSG_ERROR, "Unable to allocate memory\n");
        return 1;
    }
    for (int t = 0; t < o->nt; ++t) {
        if (IMRtExHdrValueZWT(o->outputStream, 0, PK_WAVE_INTENSITY, t, 1, &o->times[t])) {
            message(o, PK_MSG_ERROR, "Invalid time-stamp in output image file.\n");
            return 1;
        }
        // Pre-event points take the value stored with their ratio section; later ones take the
        // measured base plus depth.
        if (t < o->preCount) {
            IMRtExHdrValueZWT(o->outputStream, 0, PK_WAVE_RATIO, t, 7, &o->response[t]);
        } else if (o->profileBase && o->profileDepth) {
            o->response[t] = o->profileBase[t] + o->profileDepth[t];
        }
    }
    return 0;
}

}  // extern "C"
