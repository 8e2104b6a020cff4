// PSF measurements: statistics, centroid, peak, interpolation, symmetry
// indices and the report block.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "otf/psf.hpp"

namespace otf {

namespace {

// Voxel (x, y, z), 0 outside the volume.
double voxel(const double* volume, const PsfSizes& s, int x, int y, int z) {
    return s.inside(x, y, z) ? volume[s.index(x, y, z)] : 0.0;
}

// Slope f and curvature g along one axis at (x, y, z).
struct Parabola {
    double f = 0, g = 0;
};

// Fits v(d) = vc + f*d + g*d*d through a voxel and its two neighbours on the axis (0 = x, 1 = y, 2
// = z). Values 6, 10, 12 give f = 3 and g = -1, so the vertex lies at -f / (2g) = 1.5.
Parabola parabola(const double* volume, const PsfSizes& s, int x, int y, int z, int axis) {
    const int dx = axis == 0, dy = axis == 1, dz = axis == 2;
    const double vc = voxel(volume, s, x, y, z);
    const double vm = voxel(volume, s, x - dx, y - dy, z - dz);
    const double vp = voxel(volume, s, x + dx, y + dy, z + dz);
    return {(vp - vm) / 2, (vp + vm) / 2 - vc};
}

// Integer halves plus one, in 1-based voxels: sizes 32, 24 and 16 give (17, 13, 9).
void centre_fallback(const PsfSizes& s, double& x, double& y, double& z) {
    x = s.nxp / 2 + 1;
    y = s.ny / 2 + 1;
    z = s.nz / 2 + 1;
}

}  // namespace

// Counts columns 1 to nxp - 2, as the last two are padding, and divides by that same count. If
// there is nothing to count, min and max keep their start values and the mean is 0.
void calcstats(const double* volume, const PsfSizes& s, double& min, double& max, double& mean) {
    double lo = 1e30, hi = -1e30, sum = 0;
    for (int z = 1; z <= s.nz; ++z) {
        for (int y = 1; y <= s.ny; ++y) {
            const double* row = volume + s.index(1, y, z);
            for (int x = 0; x < s.nxp - 2; ++x) {
                lo = std::min(lo, row[x]);
                hi = std::max(hi, row[x]);
                sum += row[x];
            }
        }
    }
    min = lo;
    max = hi;
    mean = sum / std::max<double>(double(s.nxp - 2) * s.ny * s.nz, 1.0);
}

// Weights each position by its intensity over all nxp columns, padding included. A centroid
// outside the middle half of any axis is replaced by the centre voxel, and ci is interpolated at
// whichever position is kept.
void calccent(const double* volume, const PsfSizes& s, double& cx, double& cy, double& cz,
              double& ci, std::FILE* out) {
    double w_sum = 0, x_sum = 0, y_sum = 0, z_sum = 0;
    for (int z = 1; z <= s.nz; ++z) {
        for (int y = 1; y <= s.ny; ++y) {
            const double* row = volume + s.index(1, y, z);
            for (int x = 1; x <= s.nxp; ++x) {
                const double w = std::max(row[x - 1], 0.0);
                w_sum += w;
                x_sum += x * w;
                y_sum += y * w;
                z_sum += z * w;
            }
        }
    }
    // As a sum of weights clamped at 0, w_sum fails this test only as NaN. The NaN then passes
    // through the divisor into cx, cy and cz, so the range check fails too and the fallback
    // replaces them.
    if (!(w_sum >= 0)) std::fprintf(out, "ERROR: invalid background subtraction.\n");
    const double divisor = std::max(w_sum, 1.0);
    cx = x_sum / divisor;
    cy = y_sum / divisor;
    cz = z_sum / divisor;
    const bool valid = cx >= s.nxp / 4 && cx <= 0.75 * s.nxp && cy >= s.ny / 4 &&
                       cy <= 0.75 * s.ny && cz >= s.nz / 4 && cz <= 0.75 * s.nz;
    if (!valid) {
        std::fprintf(out, "WARNING: unable to calculate the image centroid.\n");
        centre_fallback(s, cx, cy, cz);
    }
    ci = calci(volume, s, cx, cy, cz);
}

// Picks a start voxel by the largest 7-point sum, so a bead with bright neighbours can beat a
// brighter lone voxel, and leaves the sub-voxel position to findpeak2. The lateral box reaches nz
// / 4 either side of the middle: nxp 66, ny 64, nz 16 search x 29 to 37 and y 28 to 36.
void findpeak1(const double* volume, const PsfSizes& s, double& px, double& py, double& pz,
               double& pi) {
    const int q = s.nz / 4;
    // Staying one voxel off each face keeps the neighbours below inside the volume; they are
    // indexed without a check.
    const int y_lo = std::max(s.ny / 2 - q, 2), y_hi = std::min(s.ny / 2 + q, s.ny - 1);
    const int x_lo = std::max(s.nxp / 2 - q, 2), x_hi = std::min(s.nxp / 2 + q, s.nxp - 1);
    double best = 0.0;
    int ix = 0, iy = 0, iz = 0;
    for (int z = 2; z <= s.nz - 1; ++z) {
        for (int y = y_lo; y <= y_hi; ++y) {
            for (int x = x_lo; x <= x_hi; ++x) {
                const double sum = volume[s.index(x, y, z)] + volume[s.index(x - 1, y, z)] +
                                   volume[s.index(x + 1, y, z)] + volume[s.index(x, y - 1, z)] +
                                   volume[s.index(x, y + 1, z)] + volume[s.index(x, y, z - 1)] +
                                   volume[s.index(x, y, z + 1)];
                // Strictly greater, starting from 0: the first voxel wins a tie, and a box without
                // a positive sum leaves ix at 0, which marks failure.
                if (sum > best) {
                    best = sum;
                    ix = x;
                    iy = y;
                    iz = z;
                }
            }
        }
    }
    if (ix == 0) {
        // Nothing bright in the box (or too few planes for one).
        centre_fallback(s, px, py, pz);
        pi = voxel(volume, s, int(px), int(py), int(pz));
        return;
    }
    findpeak2(volume, s, ix, iy, iz, px, py, pz, pi);
}

// Climbs from the voxel in ix, iy, iz, which it overwrites, until the fitted maximum is less than
// one voxel away on each axis. A pass moves at most one voxel, and the next starts again at x
// because a move changes the fits on the other axes. The 20 passes thus also limit the distance
// walked.
void findpeak2(const double* volume, const PsfSizes& s, int& ix, int& iy, int& iz, double& px,
               double& py, double& pz, double& pi) {
    double h[3] = {0, 0, 0};
    int* pos[3] = {&ix, &iy, &iz};
    const int size[3] = {s.nxp, s.ny, s.nz};
    bool done = false;
    for (int pass = 0; pass < 20 && !done; ++pass) {
        bool moved = false;
        for (int axis = 0; axis < 3 && !moved && !done; ++axis) {
            const Parabola p = parabola(volume, s, ix, iy, iz, axis);
            const bool flat = p.f * p.g == 0;
            if (axis == 2 && flat) {
                h[2] = 0;
                done = true;
                break;
            }
            // With g negative the vertex is |f| / (2|g|) voxels away, so a ratio of -0.5 or more
            // means at least one voxel; with g positive there is no maximum here. Both step
            // uphill. Values 0, 10, 16 give f = 8, g = -2, ratio -0.25: the vertex is 2 voxels
            // off, so step +1.
            if (!flat && p.g / std::fabs(p.f) >= -0.5) {
                const int next = *pos[axis] + (p.f > 0 ? 1 : -1);
                if (next < 2 || next > size[axis] - 1) {
                    done = true;  // would leave the volume: keep what was found
                    break;
                }
                *pos[axis] = next;
                moved = true;
                break;
            }
            // Reached with a ratio below -0.5, so a finite offset stays under one voxel.
            h[axis] = flat ? 0.0 : -p.f / (2 * p.g);
            if (axis == 2) done = true;
        }
    }
    px = ix + h[0];
    py = iy + h[1];
    pz = iz + h[2];
    pi = voxel(volume, s, ix, iy, iz);
    for (int axis = 0; axis < 3; ++axis) {
        const Parabola p = parabola(volume, s, ix, iy, iz, axis);
        pi += p.f * h[axis] + p.g * h[axis] * h[axis];
    }
}

// Adds one parabola term per axis to the nearest voxel, without cross terms. Adding 0.5 and
// truncating rounds positive coordinates: 3.5 becomes voxel 4 with delta -0.5.
double calci(const double* volume, const PsfSizes& s, double x, double y, double z) {
    const int ix = int(x + 0.5), iy = int(y + 0.5), iz = int(z + 0.5);
    const double delta[3] = {x - ix, y - iy, z - iz};
    double value = voxel(volume, s, ix, iy, iz);
    for (int axis = 0; axis < 3; ++axis) {
        const Parabola p = parabola(volume, s, ix, iy, iz, axis);
        value += p.f * delta[axis] + p.g * delta[axis] * delta[axis];
    }
    return value;
}

// Compares planes k above and k below the peak plane, for k up to nz / 16, in a small lateral box
// around the peak. With nz below 16 there are no pairs and the result is 0.
double calcaxialsymm(const double* volume, const PsfSizes& s, double px, double py, double pz) {
    const int pairs = s.nz / 16;
    const int zc = int(pz + 0.5), yc = int(py + 0.5), xc = int(px + 0.5);
    const int hy = s.ny / 16, hx = s.nxp / 16;
    const int y_lo = std::max(yc - hy, 1), y_hi = std::min(yc + hy, s.ny);
    const int x_lo = std::max(xc - hx, 1), x_hi = std::min(xc + hx, s.nxp);
    const int k_hi = std::min(pairs + zc, s.nz - 1) - zc;
    double sum = 0;
    for (int k = 1; k <= k_hi; ++k) {
        const int upper = zc + k, lower = std::max(zc - k, 1);
        for (int y = y_lo; y <= y_hi; ++y) {
            for (int x = x_lo; x <= x_hi; ++x) {
                const double u = voxel(volume, s, x, y, upper);
                const double l = voxel(volume, s, x, y, lower);
                // Equal values score 1; u = 1000 and l = 300 score 1 - 700 * 1.414 / 1300, about
                // 0.24. The floor of 1 on the sum avoids dividing by 0 for dark pairs.
                sum +=
                    std::max(1.0 - std::fabs(u - l) * std::sqrt(2.0) / std::max(u + l, 1.0), 0.0);
            }
        }
    }
    // Counts the unclipped box, so pairs cut off at a face lower the index.
    const double nominal = double(pairs) * (2 * hx + 1) * (2 * hy + 1);
    return sum / std::max(nominal, 1.0);
}

// For each plane near the peak, builds the mean intensity per whole-voxel radius, then scores each
// radius by the scatter of its voxels around that mean. No scatter scores 1 where the mean is at
// least 1. The centre is truncated to a voxel, not rounded.
double calcradialsymm(const double* volume, const PsfSizes& s, double px, double py, double pz,
                      std::FILE* out) {
    const int bins = std::max({s.nxp, s.ny, s.nz}) + 1;
    std::vector<double> profile, weight, dev, radius, value;
    const int xc = int(px), yc = int(py), zc = int(pz);
    const int hx = s.nxp / 16, hy = s.ny / 16, hz = s.nz / 16;
    const int z_lo = std::max(zc - hz, 1), z_hi = std::min(zc + hz, s.nz);
    const int y_lo = std::max(yc - hy, 1), y_hi = std::min(yc + hy, s.ny);
    const int x_lo = std::max(xc - hx, 1), x_hi = std::min(xc + hx, s.nxp);
    const int cells = std::max(x_hi - x_lo + 1, 0) * std::max(y_hi - y_lo + 1, 0);
    try {
        profile.resize(bins + 1);
        weight.resize(bins + 1);
        dev.resize(bins + 1);
        radius.resize(cells);
        value.resize(cells);
    } catch (const std::bad_alloc&) {
        std::fprintf(out, "TRAMBLEX: Unable to allocate memory.  Returning...\n");
        return 0.0;
    }
    double index_sum = 0;
    long long counted = 0;
    for (int z = z_lo; z <= z_hi; ++z) {
        std::fill(profile.begin(), profile.end(), 0.0);
        std::fill(weight.begin(), weight.end(), 0.0);
        std::fill(dev.begin(), dev.end(), 0.0);
        int c = 0;
        for (int y = y_lo; y <= y_hi; ++y) {
            for (int x = x_lo; x <= x_hi; ++x, ++c) {
                const double r = std::hypot(double(x - xc), double(y - yc));
                const double v = voxel(volume, s, x, y, z);
                radius[c] = r;
                value[c] = v;
                const int i = int(r);
                // Shares a voxel between the two nearest radii: r = 1.414 puts weight 0.586 in bin
                // 1 and 0.414 in bin 2.
                const double f = r - i;
                if (i + 1 > bins) continue;
                profile[i] += (1 - f) * v;
                weight[i] += 1 - f;
                profile[i + 1] += f * v;
                weight[i + 1] += f;
            }
        }
        int k = 0;
        // Bin 0 stays out of the score: it holds just the centre voxel, which has nothing to
        // scatter against.
        for (int m = 1; m < bins; ++m) {
            if (weight[m] != 0) {
                profile[m] /= weight[m];
                ++k;
            }
        }
        if (k == 0) continue;
        for (int j = 0; j < cells; ++j) {
            // Needs the finished means, hence the stored radii and values. Scatter goes whole to
            // the nearest radius, unlike the shared weights.
            const int m = int(radius[j] + 0.5);
            if (m > bins) continue;
            const double d = profile[m] - value[j];
            dev[m] += d * d;
        }
        for (int m = 1; m <= k; ++m) {
            const double sd = std::sqrt(dev[m] / std::max(weight[m] - 1, 1.0));
            index_sum += std::max(profile[m] - sd, 0.0) / std::max(profile[m], 1.0);
        }
        counted += k;
    }
    return index_sum / std::max<double>(double(counted), 1.0);
}

// Run this before measure_symmetry, which reads the peak position from the same step.
void measure(const double* volume, const PsfSizes& s, PsfStep& step, std::FILE* out) {
    calcstats(volume, s, step.min, step.max, step.mean);
    step.total = double(s.voxels()) * step.mean;
    calccent(volume, s, step.cx, step.cy, step.cz, step.ci, out);
    findpeak1(volume, s, step.px, step.py, step.pz, step.pi);
}

void measure_symmetry(const double* volume, const PsfSizes& s, PsfStep& step, std::FILE* out) {
    step.radial_symmetry = calcaxialsymm(volume, s, step.px, step.py, step.pz);
    step.axial_symmetry = calcradialsymm(volume, s, step.px, step.py, step.pz, out);
}

void report(int step_number, const char* title, const PsfStep& step, std::FILE* out) {
    // Needs no blanks after the commas, since fixed pads each number to its width.
    auto triple = [](double a, double b, double c, int width, int decimals) {
        return fixed(a, width, decimals) + "," + fixed(b, width, decimals) + "," +
               fixed(c, width, decimals);
    };
    std::fprintf(out, "\n%s\n", title);
    std::fprintf(out, " ------------------------------------ step #%s\n",
                 fixed_int(step_number, 2).c_str());
    std::fprintf(out, "  - centroid coordinates: [%s]\n",
                 triple(step.cx, step.cy, step.cz, 7, 2).c_str());
    std::fprintf(out, "  - peak coordinates:     [%s]\n",
                 triple(step.px, step.py, step.pz, 7, 2).c_str());
    std::fprintf(out, "  - centroid intensity:    %s\n", fixed(step.ci, 8, 1).c_str());
    std::fprintf(out, "  - peak intensity:        %s\n", fixed(step.pi, 8, 1).c_str());
    std::fprintf(out, "  - min, max, & mean:      %s\n",
                 triple(step.min, step.max, step.mean, 8, 1).c_str());
    std::fprintf(out, "  - total I = %s\n", fixed(step.total, 16, 1).c_str());
    std::fprintf(out, "  - radial symmetry index (0-1): %s\n",
                 fixed(step.radial_symmetry, 6, 4).c_str());
    std::fprintf(out, "  - axial  symmetry index (0-1): %s\n",
                 fixed(step.axial_symmetry, 6, 4).c_str());
    std::fprintf(out, "\n");
}

}  // namespace otf
