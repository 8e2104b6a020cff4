/*
 * Lays the slices cut along each chosen object into output volumes, and works out the size and
 * position of those volumes. For the band methods, method_size fixes the dimensions and
 * run_band_wave then fills buffers of that size, one band per object along Y, so both need the
 * same table, spacing and method. The cookie method writes into sections of the input's size
 * instead; cookie_box then finds the part in use over all waves, and crop_to_box and cookie_origin
 * cut out that part and move the origin to match.
 */
#include "straight/straight_run.h"

#include <algorithm>
#include <cstdio>

namespace straight {

namespace {

std::string printf_string(const char* fmt, int a, int b = 0) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, fmt, a, b);
    return buffer;
}

}  // namespace

Size3 method_size(int method, const std::vector<ObjectEntry>& table, int spacing,
                  const Size3& input) {
    if (method == kCookie) return input;
    int longest = 0, widest = 0, bands = 0, chosen = 0;
    for (const ObjectEntry& e : table) {
        if (!e.chosen) continue;
        longest = std::max(longest, e.slice_count);
        widest = std::max(widest, e.width);
        bands += e.width;
        ++chosen;
    }
    // Gaps lie only between bands: widths 13 and 7 with spacing 3 give 13 + 7 + 3 = 23 rows.
    if (chosen > 1) bands += spacing * (chosen - 1);
    switch (method) {
        case kStraight:
            return {longest, bands, widest};
        case kStraight2D:
            return {longest, bands, 1};
        default:
            return {widest, bands, longest};
    }
}

void run_band_wave(int method, const std::vector<ObjectEntry>& table, int spacing,
                   const PointSource& points, const Volume& vol, const WorldMap& map, float s,
                   const Size3& size, std::vector<std::vector<float>>& out, RunStats& stats,
                   const SliceDataOptions& opts, std::string* slice_data, const StatusFn& status,
                   const ProgressFn& progress, int wave) {
    const bool is2d = method == kStraight2D;
    const bool tunnel = method == kTunnel;
    // The axis that slices advance along is Z for the tunnel layout and X for the others. Passed
    // on as the slice limit, X keeps the writes below inside the output.
    const int X = tunnel ? size.nz : size.nx;
    int y = 0;
    for (size_t index = 0; index < table.size(); ++index) {
        const ObjectEntry& e = table[index];
        if (!e.chosen) {
            if (progress) progress();
            continue;
        }
        const int w = e.width;
        if (status && !tunnel) status(printf_string("Calculating Object %d", int(index) + 1));
        const bool writing = slice_data && opts.action != 0;
        if (writing) *slice_data += printf_string("object %d\n\n", e.number);
        std::vector<float> pts = points(e);
        // In 3D the sampled grid is wider than the band, 19 for a width of 13, so that
        // match_slices can turn a slice and still fill the w by w crop. A 2D line is not turned
        // and needs no margin.
        const int N = is2d ? w : grid_size_for_width(w);
        if (status)
            status(printf_string(
                tunnel ? "Calculating Object %d Wave %d" : "Calculating object %d wave %d",
                e.number, wave + 1));
        ObjectSlices os = object_slices(is2d ? SliceMode::Line2D : SliceMode::Plane3D, N, X, w,
                                        std::move(pts), vol, map, s, &stats);
        std::vector<std::vector<float>> cropped;
        if (!is2d) {
            auto matching = [](void* ctx, int done, int total) {
                (*static_cast<const StatusFn*>(ctx))(
                    printf_string("Calculating %d of %d slices", done, total));
            };
            // The unary plus makes the lambda a plain function pointer, which the conditional
            // needs to pair with nullptr. The const_cast only gets status through the void*
            // context; the callback casts it back to const.
            cropped = match_slices(os.slices, os.taken, N, w, status ? +matching : nullptr,
                                   const_cast<StatusFn*>(&status));
        }
        if (writing) {
            std::vector<double> values(size_t(os.taken), 0.0);
            for (int i = 0; i < os.taken; ++i) {
                double v = 0;
                if (is2d)
                    for (int r = 0; r < w; ++r) v += os.strip[size_t(r) * size_t(X) + size_t(i)];
                else
                    for (float c : cropped[size_t(i)]) v += c;
                values[size_t(i)] = v;
            }
            double G = opts.group_every;
            // With units 1 the group length is a distance, so dividing by the step gives slices:
            // 0.5 at a step of 0.1 is 5 slices.
            if (opts.units == 1) G /= s;
            *slice_data +=
                slice_data_lines(values, G, opts.action == 2, is2d ? double(w) : double(w) * w);
        }
        const size_t nx = size_t(size.nx);
        if (is2d) {
            for (int r = 0; r < w; ++r)
                for (int x = 0; x < X; ++x)
                    out[0][size_t(y + r) * nx + size_t(x)] =
                        os.strip[size_t(r) * size_t(X) + size_t(x)];
        } else {
            for (int k = 0; k < os.taken; ++k)
                for (int r = 0; r < w; ++r)
                    for (int c = 0; c < w; ++c) {
                        const float v = cropped[size_t(k)][size_t(r) * size_t(w) + size_t(c)];
                        if (tunnel)
                            out[size_t(k)][size_t(y + r) * nx + size_t(c)] = v;
                        else
                            out[size_t(w - 1 - c)][size_t(y + r) * nx + size_t(k)] = v;
                    }
        }
        // Only chosen objects reach this line, so skipped ones leave no empty band, just as
        // method_size counts them.
        y += w + spacing;
        if (progress) progress();
    }
}

void run_cookie_wave(const std::vector<ObjectEntry>& table, const PointSource& points,
                     const Volume& vol, const WorldMap& map, float s,
                     std::vector<std::vector<float>>& out, const StatusFn& status,
                     const ProgressFn& progress, int wave) {
    // These point into out, so its sections must not be resized while the loop runs.
    std::vector<float*> sections;
    for (auto& o : out) sections.push_back(o.data());
    for (const ObjectEntry& e : table) {
        if (e.chosen) {
            std::vector<float> pts = points(e);
            if (status) status(printf_string("Calculating object %d wave %d", e.number, wave + 1));
            // Six floats are two points, the least that makes a segment to walk.
            if (pts.size() >= 6)
                object_slices(SliceMode::Cookie, 0, -1, e.width, std::move(pts), vol, map, s,
                              nullptr, &sections);
        }
        if (progress) progress();
    }
}

// Bounds are inclusive voxel indices shared by all waves, so every wave can be cropped to the same
// size.
Box cookie_box(const std::vector<std::vector<std::vector<float>>>& waves, int nx, int ny) {
    Box b;
    b.min[0] = nx;
    b.min[1] = ny;
    b.min[2] = 1 << 30;
    for (const auto& wave : waves)
        for (size_t z = 0; z < wave.size(); ++z)
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x) {
                    // Written as a negated test so that NaN is skipped along with zero and
                    // negative values.
                    if (!(wave[z][size_t(y) * size_t(nx) + size_t(x)] > 0)) continue;
                    const int p[3] = {x, y, int(z)};
                    for (int a = 0; a < 3; ++a) {
                        b.min[a] = std::min(b.min[a], p[a]);
                        b.max[a] = std::max(b.max[a], p[a]);
                    }
                }
    // No voxel was positive, so the oversized starting minimums are replaced by the default box.
    if (b.max[0] < 0) b = Box{};
    return b;
}

std::vector<float> crop_to_box(const std::vector<float>& section, int nx, const Box& box) {
    std::vector<float> out(size_t(box.size(0)) * size_t(box.size(1)));
    for (int y = 0; y < box.size(1); ++y)
        std::copy_n(&section[size_t(y + box.min[1]) * size_t(nx) + size_t(box.min[0])], box.size(0),
                    &out[size_t(y) * size_t(box.size(0))]);
    return out;
}

// Voxel box.min becomes voxel 0 of the crop: origin 5, spacing 0.1 and min 20 give 5 + 20 * 0.1 =
// 7.
void cookie_origin(const float* origin, const float* spacing, const Box& box, float* out) {
    for (int a = 0; a < 3; ++a) out[a] = origin[a] + float(box.min[a]) * spacing[a];
}

}  // namespace straight
