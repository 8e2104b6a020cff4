// Widths at half maximum through the PSF peak and the profiles file.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "frame/output_file.hpp"
#include "otf/psf.hpp"

namespace otf {

namespace {

// Indexed by HalfMaxDirection, so the order must follow that enum and the directions table in
// measurehmax.
const char* const kProfileLabels[kHalfMaxDirections] = {"XY:   0 Degrees {", "XY:  45 Degrees {",
                                                        "XY:  90 Degrees {", "XY: 135 Degrees {",
                                                        "Z:              {"};
const char* const kConsoleLabels[4] = {"     XY   0: {", "     XY  45: {", "     XY  90: {",
                                       "     XY 135: {"};

// Profiles may run past the faces of the volume; the samples there count as 0.
double voxel(const double* volume, const PsfSizes& s, int x, int y, int z) {
    return s.inside(x, y, z) ? volume[s.index(x, y, z)] : 0.0;
}

std::string widths(const HalfMax& h, int width, int decimals, const char* between) {
    return fixed(h.neg, width, decimals) + between + fixed(h.pos, width, decimals) + between +
           fixed(h.full, width, decimals);
}

}  // namespace

// The half level lies midway between the peak and a background taken from the ends of the profile.
// Each side is then walked outward from the peak to its first sample below that level. A side that
// never drops below it keeps width 0, and full is then the other side alone.
HalfMax calculatehmax(const double* samples, int n) {
    HalfMax h;
    // Up to 8 samples from each end form the background. Fewer than 8 samples in all give k = 0,
    // and every width stays 0.
    const int k = std::min(n / 8, 8);
    if (k < 1) return h;  // no background samples
    auto s = [samples](int i) { return samples[i - 1]; };
    double background = 0;
    for (int i = 1; i <= k; ++i) background += s(i) + s(n + 1 - i);
    background /= 2 * k;
    int p = n / 2;
    double top = -1e38;
    for (int i = 1; i <= n; ++i) {
        // The strict comparison keeps the first of several equal maxima as the peak.
        if (s(i) > top) {
            top = s(i);
            p = i;
        }
    }
    const double half = top - (top - background) / 2;
    for (int i = p - 1; i >= 2; --i) {
        if (s(i) < half) {
            // Linear interpolation between the last sample at or above half and the first below
            // it; the divisor is positive because those two lie on different sides of half. With
            // half = 50, p = 10, s(9) = 80 and s(8) = 30, this is 30 / 50 + 1 = 1.6 samples.
            h.neg = (s(i + 1) - half) / (s(i + 1) - s(i)) + (p - i - 1);
            break;
        }
    }
    for (int i = p + 1; i <= n - 1; ++i) {
        if (s(i) < half) {
            h.pos = (s(i - 1) - half) / (s(i - 1) - s(i)) + (i - p - 1);
            break;
        }
    }
    h.full = h.neg + h.pos;
    return h;
}

void measurehmax(const double* volume, const PsfSizes& s, double px, double py, double z, int io,
                 double dx, double dy, double dz, std::FILE* profiles,
                 HalfMax result[kHalfMaxDirections]) {
    const int x_term = s.nxp / 2 >= 67 ? 64 : s.nxp / 2 - 2;
    // The smallest extent sets one length for all directions, at most 63 after the next step. An
    // extent of 32 gives 14, then 13. Any extent below 22 leaves fewer than 8 samples, so
    // calculatehmax returns zero widths.
    int length = std::min({x_term, s.ny / 2 - 2, s.nz / 2 - 2});
    // An odd length puts the centre voxel in the middle, with t running evenly to both sides: 13
    // samples give t = -6 to 6.
    if (length % 2 == 0) --length;
    length = std::max(length, 1);
    // A centre far outside any volume (or not a number) samples nothing.
    auto nearest = [](double c) { return std::fabs(c) < 1e9 ? int(c + 0.5) : -1000000000; };
    const int xc = nearest(px), yc = nearest(py), zc = nearest(z);
    // One step along a diagonal moves a voxel in both X and Y, so its length in um is the
    // hypotenuse of dx and dy.
    const double diagonal = std::sqrt(dx * dx + dy * dy);
    struct Direction {
        int sx, sy, sz;
        double spacing;
    };
    const Direction directions[kHalfMaxDirections] = {
        {1, 0, 0, dx}, {1, 1, 0, diagonal}, {0, 1, 0, dy}, {-1, 1, 0, diagonal}, {0, 0, 1, dz}};

    if (profiles) {
        std::fprintf(profiles, "\n%s\n", std::string(52, '=').c_str());
        std::fprintf(profiles, "Central Position (%s,%s,%s)\n", fixed(px, 8, 2).c_str(),
                     fixed(py, 8, 2).c_str(), fixed(io * dz, 8, 2).c_str());
    }
    std::vector<double> samples(length);
    for (int d = 0; d < kHalfMaxDirections; ++d) {
        // The result is cleared before the skip, so a caller reusing its array finds zeros for Z
        // when io is not 0.
        result[d] = HalfMax();
        if (d == kDirZ && io != 0) continue;
        const Direction& dir = directions[d];
        for (int i = 0; i < length; ++i) {
            const int t = i - length / 2;
            samples[i] = voxel(volume, s, xc + t * dir.sx, yc + t * dir.sy, zc + t * dir.sz);
        }
        HalfMax h = calculatehmax(samples.data(), length);
        // calculatehmax counts in samples; the direction's spacing turns the widths into um.
        h.neg *= dir.spacing;
        h.pos *= dir.spacing;
        h.full *= dir.spacing;
        result[d] = h;
        if (!profiles) continue;
        std::fprintf(profiles, "\n%s\n%s%s}\n\n", std::string(52, '-').c_str(), kProfileLabels[d],
                     widths(h, 6, 3, "  ").c_str());
        for (int i = 0; i < length; ++i) {
            const int t = i - length / 2;
            std::fprintf(profiles, " %s  %s  %s\n", fixed_int(i + 1, 3).c_str(),
                         fixed(t * dir.spacing, 8, 4).c_str(), fixed(samples[i], 8, 1).c_str());
        }
    }
}

std::string profiles_name(const std::string& psf_name) {
    // Trailing blanks and control characters are dropped. The cast matters where char is signed:
    // bytes above 127 would otherwise be negative and be trimmed as well.
    size_t end = psf_name.size();
    while (end > 0 && (unsigned char)psf_name[end - 1] <= 32) --end;
    return psf_name.substr(0, end) + "_psf_profiles.txt";
}

bool halfmax_measurements(const double* volume, const PsfSizes& s, double px, double py, double pz,
                          double dx, double dy, double dz, const std::string& psf_name,
                          std::FILE* out) {
    const std::string name = profiles_name(psf_name);
    // Cuts the suffix off again to get the trimmed name, so this literal must stay equal to the
    // one in profiles_name.
    const std::string trimmed = name.substr(0, name.size() - std::strlen("_psf_profiles.txt"));
    // Written under a temporary name beside the final one, then renamed.
    frame::TemporaryFile temporary;
    std::FILE* profiles = nullptr;
    int fd = -1;
    if (temporary.create(name, &fd)) {
        profiles = fdopen(fd, "w");
        // Once fdopen succeeds, fclose also closes the descriptor; when it fails, the descriptor
        // has to be closed here.
        if (!profiles) close(fd);
    }
    // The measurements go on without the file: measurehmax accepts a null stream, and the console
    // summary is still written.
    if (!profiles) {
        std::fprintf(out, "WARNING: unable to create the profiles file %s: %s\n", name.c_str(),
                     std::strerror(errno));
        temporary.discard();
    } else {
        std::fprintf(profiles, "%s\n", trimmed.c_str());
    }

    for (int w = -4; w <= 4; ++w) {
        // In single precision, as the spacing is stored: 0.5 / 0.2 is then 2.5.
        const float offset = float(w) * 0.25f / float(dz);
        // A spacing of 0 or one that is not a number leaves no offset to
        // measure (and no plane index to round it to).
        if (!(std::fabs(offset) < 1e9f)) continue;
        // lround takes halves away from zero, so 2.5 and -2.5 become planes 3 and -3. With dz =
        // 0.2 the heading then shows 0.60, the distance of the rounded plane, and not 0.50.
        const long io = std::lround(offset);
        // Offsets of half the plane count or more are skipped without a message.
        if (!(std::labs(io) < s.nz / 2)) continue;
        HalfMax h[kHalfMaxDirections];
        measurehmax(volume, s, px, py, pz + offset, int(io), dx, dy, dz, profiles, h);

        std::fprintf(out, " - Half-Max Measurements at Z=%s (um) {Neg, Pos, Full}:\n",
                     fixed(io * dz, 4, 2).c_str());
        HalfMax mean;
        for (int d = 0; d < 4; ++d) {
            std::fprintf(out, "%s%s} (um)\n", kConsoleLabels[d], widths(h[d], 7, 3, ",").c_str());
            mean.neg += h[d].neg / 4;
            mean.pos += h[d].pos / 4;
            mean.full += h[d].full / 4;
        }
        double var = 0;
        for (int d = 0; d < 4; ++d) var += (h[d].full - mean.full) * (h[d].full - mean.full);
        // Four widths leave three degrees of freedom, hence var / 3. Full widths 0.30, 0.32, 0.34
        // and 0.32 give sqrt(0.0008 / 3) = 0.0163.
        std::fprintf(out, "     XY AVG: {%s +/- %s} (um)\n", widths(mean, 7, 3, ",").c_str(),
                     fixed(std::sqrt(var / 3), 7, 4).c_str());
        if (io == 0) {
            std::fprintf(out, "     Z     : {%s} (um)\n", widths(h[kDirZ], 7, 3, ",").c_str());
        }
        std::fprintf(out, "\n");
    }

    if (!profiles) return false;
    bool ok = std::ferror(profiles) == 0;
    // fclose stands first in the condition so that it runs even after an earlier write error. Its
    // result counts because buffered text may reach the disk only here, and the rename must not
    // happen after a failure.
    ok = std::fclose(profiles) == 0 && ok;
    const std::string reason = ok ? temporary.commit() : std::string(std::strerror(errno));
    if (reason.empty()) return true;
    std::fprintf(out, "WARNING: unable to write the profiles file %s: %s\n", name.c_str(),
                 reason.c_str());
    return false;
}

}  // namespace otf
