/*
 * Fills one float per path point from a single image section, by one of two routes. If the stream
 * has a window, the section is pinned and the points are picked straight out of its memory. If
 * that route is refused, the path is read from the stream row by row. A refusal is therefore no
 * error: only a failed positioning or read in the second route makes the result false.
 */
#include "slice_read.hpp"

#include <algorithm>
#include <cstdint>

#include "imwin/imfile.h"
#include "imwin/window.h"

namespace sliceplot {

namespace {

template <class T>
void gather(const void* pixels, int nx, std::span<const PathPoint> path, float* out) {
    const T* p = static_cast<const T*>(pixels);
    for (size_t k = 0; k < path.size(); ++k) out[k] = float(p[size_t(path[k].y) * nx + path[k].x]);
}

// A window's resident section, sampled in place; false when the section
// cannot be pinned or its pixels are not of a plain mode.
bool window_samples(int window, int stream, int z, int w, int t, int p,
                    std::span<const PathPoint> path, float* out) {
    int size[3], sampling[3], start[3], mode = -1;
    if (IMRtSiz(stream, size, sampling, start) != 0 || IMRtMode(stream, &mode) != 0) return false;
    // gather checks no bounds, so a single point outside the section refuses the whole path.
    for (const PathPoint& q : path)
        if (q.x < 0 || q.y < 0 || q.x >= size[0] || q.y >= size[1]) return false;
    // Other modes are refused before the lock, so once the lock succeeds the unlock below is
    // reached on every way out.
    if (mode != 0 && mode != 1 && mode != 2 && mode != 6 && mode != 7 && mode != 8) return false;
    const void* pixels = IKLockSec_ZWTP(window, z, w, t, p);
    if (!pixels) return false;
    switch (mode) {
        case 0:
            gather<uint8_t>(pixels, size[0], path, out);
            break;
        case 1:
            gather<int16_t>(pixels, size[0], path, out);
            break;
        case 2:
            gather<float>(pixels, size[0], path, out);
            break;
        case 6:
            gather<uint16_t>(pixels, size[0], path, out);
            break;
        case 7:
            gather<int32_t>(pixels, size[0], path, out);
            break;
        default:
            gather<double>(pixels, size[0], path, out);
            break;
    }
    IKUnlockSec_ZWTP(window, z, w, t, p);
    return true;
}

}  // namespace

bool ReadPathSamples(int stream, int z, int w, int t, int p, std::span<const PathPoint> path,
                     std::vector<float>& samples) {
    // Sized up front because window_samples writes through data(); after a failed read the points
    // not yet reached stay 0.
    samples.assign(path.size(), 0.0f);
    if (path.empty()) return true;
    const int window = IMRtWID(stream);
    if (window > 0 && window_samples(window, stream, z, w, t, p, path, samples.data())) return true;
    // Runs of path points on one row: a Bresenham path visits each row in
    // one stretch, so a row is read once.
    std::vector<float> row;
    size_t k = 0;
    while (k < path.size()) {
        const int y = path[k].y;
        size_t end = k;
        int x0 = path[k].x, x1 = path[k].x;
        // The run may go either way: for (13, 11), (12, 11) the span is 12 to 13 and the first
        // sample is row[1].
        while (end < path.size() && path[end].y == y) {
            x0 = std::min(x0, path[end].x);
            x1 = std::max(x1, path[end].x);
            ++end;
        }
        const int columns = x1 - x0 + 1;
        row.resize(size_t(columns));
        if (IMPosnZWTP(stream, z, w, t, p) != 0) return false;
        if (IMRdPas(stream, row.data(), columns, 1, x0, x1, y, y) != 0) return false;
        for (size_t j = k; j < end; ++j) samples[j] = row[size_t(path[j].x - x0)];
        k = end;
    }
    return true;
}

}  // namespace sliceplot
