// Composition of a window's picture: each tile shows its sections scaled to
// colour indices, turned into colours through the display table and placed
// where the window's data-to-window mapping puts each data pixel. Window y
// is counted from the bottom of a tile, so data row 0 is the tile's lowest.

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "imwin/session.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "monitor.hpp"

namespace monitor {
namespace {

struct Geometry {
    int nx, ny, nz, nw, nt, np;
};

Geometry geometry_of(const ImageWindowInfo& info) {
    const ImageFileHeader& h = info.header;
    Geometry g;
    g.nx = h.nx;
    g.ny = h.ny;
    g.nw = std::clamp(int(h.waveCount), 1, IW_MAX_WAVES);
    g.nt = std::max(int(h.timeCount16), 1);
    g.np = std::max(info.panels, 1);
    g.nz = std::max(h.sectionCount / g.nt / g.nw / g.np, 1);
    return g;
}

// For each of `length` window pixels along one axis of a tile, the data
// pixel shown there, or -1. `starts` holds the window position of data
// pixels 0..n (n + 1 entries); data pixel d covers [starts[d], starts[d+1]),
// which is empty for all but one of the data pixels sharing a window pixel
// below zoom 1.
std::vector<int> coverage(const std::vector<int>& starts, int length) {
    std::vector<int> map(size_t(std::max(length, 0)), -1);
    int n = int(starts.size()) - 1;
    for (int d = 0; d < n; ++d) {
        int from = std::max(starts[d], 0);
        int to = std::min(starts[d + 1], length);
        for (int x = from; x < to; ++x) map[x] = d;
    }
    return map;
}

// Window positions of data pixels 0..n along x (axis 0) or y (axis 1).
std::vector<int> starts_along(int window, int wave, int axis, int n) {
    std::vector<int> data(size_t(2 * (n + 1)), 0), win(data.size(), 0);
    for (int d = 0; d <= n; ++d) data[2 * d + axis] = d;
    IKDataToWin(window, wave, win.data(), data.data(), n + 1);
    std::vector<int> starts(size_t(n + 1));
    for (int d = 0; d <= n; ++d) starts[d] = win[2 * d + axis];
    return starts;
}

uint8_t add(uint8_t a, uint8_t b) {
    return uint8_t(std::min(int(a) + int(b), 255));
}

}  // namespace

bool compose_picture(int window, Picture& picture, const std::function<bool()>& stop) {
    SessionControlBlock* scb = IW_imwin_ptr;
    ImageWindowRecord& rec = scb->windows[window];
    picture.width = std::max(rec.areaWidth, 0);
    picture.height = std::max(rec.areaHeight, 0);
    std::vector<uint8_t> red(size_t(picture.width) * picture.height, 0);
    std::vector<uint8_t> green(red.size(), 0), blue(red.size(), 0);
    picture.pixels.assign(red.size(), 0);
    const ImageWindowInfo* info = rec.info;
    if (!rec.exists || !info || !rec.sections || info->header.nx <= 0 || info->header.ny <= 0)
        return true;
    Geometry g = geometry_of(*info);
    ColourTable table = display_table(window);

    int columns = std::max(rec.tileColumns, 1), rows = std::max(rec.tileRows, 1);
    int tile_width = picture.width / columns, tile_height = picture.height / rows;
    int tiles = columns * rows;
    bool overlay = rec.colorMode == 0;
    int current = std::clamp(rec.currentWave, 0, g.nw - 1);

    std::map<std::pair<int, int>, std::vector<uint8_t>> scaled;  // by (section, wave)
    for (int tile = 0; tile < tiles; ++tile) {
        int column = rec.multiDisplayOrder == 1 ? tile / rows : tile % columns;
        int row = rec.multiDisplayOrder == 1 ? tile % rows : tile / columns;
        int z_step = 0, t_step = 0;
        std::vector<int> waves;
        if (tiles > 1 && rec.multiDisplayStyle == 3) {
            if (tile >= g.nw) continue;
            waves.push_back(tile);
        } else {
            if (tiles > 1 && rec.multiDisplayStyle == 1)
                z_step = tile;
            else if (tiles > 1)
                t_step = tile;
            if (overlay) {
                for (int w = 0; w < g.nw; ++w)
                    if (rec.waveState[w] && rec.waveState[w]->mapped) waves.push_back(w);
            } else {
                waves.push_back(current);
            }
        }
        for (int w : waves) {
            const WaveDisplayState* state = rec.waveState[w];
            if (!state) continue;
            int colour = overlay ? rec.imageColor[w] : 7;
            if (colour <= 0 || colour >= 7) {
                if (overlay) continue;
                colour = 7;
            }
            int z = state->shownZ + z_step, t = state->shownT + t_step, p = state->shownP;
            if (z < 0 || z >= g.nz || t < 0 || t >= g.nt || p < 0 || p >= g.np) continue;
            int section = 0;
            if (IKRtSecNum(window, z, w, t, p, &section) != 1) continue;
            auto key = std::make_pair(section, w);
            auto found = scaled.find(key);
            if (found == scaled.end()) {
                std::vector<uint8_t> indices(size_t(g.nx) * g.ny, 0);
                if (imwin::scale_window_section(window, section, w, indices.data(),
                                                indices.size()) != 1)
                    std::fill(indices.begin(), indices.end(), uint8_t(table.first));
                found = scaled.emplace(key, std::move(indices)).first;
                if (stop()) return false;
            }
            const std::vector<uint8_t>& indices = found->second;
            std::vector<int> xs = coverage(starts_along(window, w, 0, g.nx), tile_width);
            std::vector<int> ys = coverage(starts_along(window, w, 1, g.ny), tile_height);
            for (int ty = 0; ty < tile_height; ++ty) {
                int dy = ys[ty];
                if (dy < 0) continue;
                size_t out_row = size_t(row * tile_height + tile_height - 1 - ty) * picture.width;
                const uint8_t* data_row = indices.data() + size_t(dy) * g.nx;
                for (int tx = 0; tx < tile_width; ++tx) {
                    int dx = xs[tx];
                    if (dx < 0) continue;
                    size_t at = out_row + column * tile_width + tx;
                    uint8_t r, gr, b;
                    table.at(data_row[dx], r, gr, b);
                    red[at] = add(red[at], colour & 1 ? r : 0);
                    green[at] = add(green[at], colour & 2 ? gr : 0);
                    blue[at] = add(blue[at], colour & 4 ? b : 0);
                }
            }
            if (stop()) return false;
        }
    }
    for (size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = uint32_t(red[i]) << 16 | uint32_t(green[i]) << 8 | blue[i];
    return true;
}

}  // namespace monitor
