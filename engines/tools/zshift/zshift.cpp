// The Z-shift procedure. Output plane z of channel w is input plane
// z + n(w) - n_min, blended with its upper (r > 0) or lower (r < 0) input
// neighbour by the fraction |r|; the edge plane on the blend's far side is
// kept as it is. Each channel is streamed plane by plane through two buffers
// and every target plane is written once.
#include "zshift.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imwin/imfile.h"

namespace {

constexpr float kFractionEpsilon = 0.0001f;
constexpr int kChannels = 12;

struct ChannelStats {
    float min = 9999999.0f;
    float max = -9999999.0f;
    double mean_sum = 0;
};

// The input's extended-header layout, for copying one section's record.
struct Records {
    int ints = 0, floats = 0;
    std::vector<int> int_values;
    std::vector<float> float_values;
    bool present() const { return ints + floats > 0; }
};

bool read_plane(int stream, int z, int w, int t, int p, float* plane) {
    return IMPosnZWTP(stream, z, w, t, p) == 0 && IMRdSec(stream, plane) == 0;
}

// The title of the shifted image, at most 79 characters.
std::string shift_title(const ZShiftJob& job, int nw, const std::vector<float>& waves,
                        const std::vector<int>& integral) {
    std::string title = "Chromatic Aberration Shifts: ";
    char piece[64];
    for (int w = 0; w < nw; ++w) {
        if (job.integral_title) {
            std::snprintf(piece, sizeof piece, "%.0f:%d ", double(waves[size_t(w)]),
                          integral[size_t(w)]);
            if (title.size() + std::strlen(piece) <= 79) title += piece;
        } else {
            std::snprintf(piece, sizeof piece, "%.0f:%.4f ", double(waves[size_t(w)]),
                          double(job.shifts[w]));
            title += piece;
        }
    }
    return title.substr(0, 79);
}

}  // namespace

ZShiftResult iSaveZShiftedImage(const ZShiftJob& job) {
    const int in = job.source, out = job.target;
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, np = 0, sequence = 0;
    IMRtXY(in, &nx, &ny);
    IMRtZWTP(in, &nz, &nw, &nt, &np, &sequence);
    nw = std::min(nw, kChannels);

    bool all_equal = true;
    for (int w = 1; w < nw; ++w) all_equal = all_equal && job.shifts[w] == job.shifts[0];
    if (nz <= 1 || all_equal) return kZUnchanged;
    if (job.create_target && !job.create_target()) return kZFailed;

    if (job.status) job.status(99.0, "Saving Z-Shifted Image");
    float spacing[3] = {0, 0, 0};
    IMRtDel(in, spacing);
    const float dz = spacing[2];

    std::vector<int> integral(size_t(nw), 0);
    std::vector<float> fraction(size_t(nw), 0.0f);
    bool any_correction = false;
    for (int w = 0; w < nw; ++w) {
        const float f = job.shifts[w] / dz;
        integral[size_t(w)] = int(std::trunc(f));
        fraction[size_t(w)] = f - float(integral[size_t(w)]);
        const int magnitude = std::abs(integral[size_t(w)]);
        if (job.limit_shifts && (magnitude > nz / 2 || magnitude > 15)) {
            std::fprintf(stderr, "iSaveZShiftedImage: Invalid Z shift (%d pixels) requested.\n",
                         magnitude);
            return kZFailed;
        }
        any_correction = any_correction || integral[size_t(w)] != 0 ||
                         std::fabs(fraction[size_t(w)]) > kFractionEpsilon;
    }
    if (!any_correction) {
        std::fprintf(stderr, "iSaveZShiftedImage: No correction values have been specified\n");
        return kZFailed;
    }
    if (job.verbose) {
        std::printf("Shifts (integral plus fraction):");
        for (int w = 0; w < nw; ++w)
            std::printf(" %d %f |", integral[size_t(w)], double(fraction[size_t(w)]));
        std::printf("\n");
    }

    int n_min = 1000, n_max = -1000;
    float f_min = 1.0f, f_max = 0.0f;
    for (int w = 0; w < nw; ++w) {
        n_min = std::min(n_min, integral[size_t(w)]);
        n_max = std::max(n_max, integral[size_t(w)]);
        f_min = std::min(f_min, fraction[size_t(w)]);
        f_max = std::max(f_max, fraction[size_t(w)]);
    }
    if (n_min == n_max && f_max == f_min) {
        std::printf(
            "iSaveZShiftedImage: Z Shifts are identical for all channels. \n No save is "
            "necessary.\n");
        return kZUnchanged;
    }
    const int span = n_max - n_min;
    if (span >= nz) {
        std::fprintf(stderr,
                     "iSaveZShiftedImage: the Z shifts span %d planes, the image has %d; no "
                     "plane is left\n",
                     span, nz);
        return kZFailed;
    }
    const int nz_out = nz - span;

    Records records;
    if (IMRtExHdrSize(in, &records.ints, &records.floats) != 0) records.ints = records.floats = 0;
    records.int_values.assign(size_t(std::max(records.ints, 1)), 0);
    records.float_values.assign(size_t(std::max(records.floats, 1)), 0.0f);

    IMTrHdr(out, in);
    IMAlZWTP(out, nz_out, nw, nt, np, sequence);
    if (records.present() &&
        IMAlExHdrSize(out, records.ints, records.floats, nz_out * nw * nt * np) != 0) {
        std::fprintf(stderr, "iSaveZShiftedImage: extended header allocation failed\n");
        return kZFailed;
    }
    if (IMWrHdr2(out, 1) != 0) {
        std::fprintf(stderr, "iSaveZShiftedImage: the header could not be written\n");
        return kZFailed;
    }

    const size_t plane_size = size_t(nx) * size_t(ny);
    std::vector<float> first(plane_size), second(plane_size);
    std::vector<ChannelStats> stats(static_cast<size_t>(nw));

    for (int t = 0; t < nt; ++t) {
        for (int p = 0; p < np; ++p) {
            for (int w = 0; w < nw; ++w) {
                const int offset = integral[size_t(w)] - n_min;
                const float r = fraction[size_t(w)];
                const bool up = std::fabs(r) > kFractionEpsilon && r > 0;
                const bool down = std::fabs(r) > kFractionEpsilon && r < 0;
                const float keep = 1.0f - std::fabs(r), take = std::fabs(r);
                float* held = first.data();    // the previous input plane (down)
                float* plane = second.data();  // the plane being written
                for (int z = 0; z < nz_out; ++z) {
                    const int source_z = z + offset;
                    if (up) {
                        // The current plane comes in with the one above it.
                        if (z == 0 && !read_plane(in, source_z, w, t, p, held)) return kZFailed;
                        std::swap(held, plane);  // plane = input (source_z)
                        if (z + 1 < nz_out) {
                            if (!read_plane(in, source_z + 1, w, t, p, held)) return kZFailed;
                            for (size_t i = 0; i < plane_size; ++i)
                                plane[i] = keep * plane[i] + take * held[i];
                        }
                    } else {
                        if (!read_plane(in, source_z, w, t, p, plane)) return kZFailed;
                        if (down && z > 0) {
                            // held is input (source_z - 1); keep this plane for the next.
                            for (size_t i = 0; i < plane_size; ++i) {
                                const float current = plane[i];
                                plane[i] = keep * current + take * held[i];
                                held[i] = current;
                            }
                        } else if (down) {
                            std::copy(plane, plane + plane_size, held);
                        }
                    }
                    float mn = 0, mx = 0, mean = 0;
                    IMCalcDen(plane, nx, ny, 0, nx - 1, 0, ny - 1, &mn, &mx, &mean);
                    if (IMPosnZWTP(out, z, w, t, p) != 0 || IMWrSec(out, plane) != 0) {
                        std::fprintf(stderr, "iSaveZShiftedImage: writing section failed\n");
                        return kZFailed;
                    }
                    if (records.present() &&
                        IMRtExHdrZWTP(in, source_z, w, t, p, records.int_values.data(),
                                      records.float_values.data()) == 0)
                        IMAlExHdrZWTP(out, z, w, t, p, records.int_values.data(),
                                      records.float_values.data());
                    IMAlExHdrValueZWTP(out, z, w, t, p, 5, mn);
                    IMAlExHdrValueZWTP(out, z, w, t, p, 6, mx);
                    IMAlExHdrValueZWTP(out, z, w, t, p, 7, mean);
                    ChannelStats& s = stats[size_t(w)];
                    s.min = std::min(s.min, mn);
                    s.max = std::max(s.max, mx);
                    s.mean_sum += mean;
                }
            }
        }
    }

    for (int w = 0; w < nw; ++w) {
        ChannelStats& s = stats[size_t(w)];
        const float mean = float(s.mean_sum / (double(np) * nt * nz_out));
        IMAlWavMMM(out, w, s.min, s.max, mean);
        if (job.verbose)
            std::printf("Min: %f, Max: %f, Mean: %f\n", double(s.min), double(s.max), double(mean));
    }
    std::vector<float> waves(size_t(std::max(nw, 1)) + kChannels, 0.0f);
    int wave_count = 0;
    IMRtWav(in, &wave_count, waves.data());
    const std::string title = shift_title(job, nw, waves, integral);
    if (job.verbose && job.report_title) std::printf("Writing header, label = %s\n", title.c_str());
    float mn = 0, mx = 0, mean = 0;
    IMRtWavMMM(out, 0, &mn, &mx, &mean);
    if (IMWrHdr(out, title.c_str(), 1, mn, mx, mean) != 0) {
        std::fprintf(stderr, "iSaveZShiftedImage: the header could not be written\n");
        return kZFailed;
    }
    return kZShifted;
}
