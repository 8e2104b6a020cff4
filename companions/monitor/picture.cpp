// Composition of a window's picture: each tile shows its sections scaled to
// colour indices, turned into colours through the display table and placed
// where the window's data-to-window mapping puts each data pixel. Window y
// is counted from the bottom of a tile, so data row 0 is the tile's lowest.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "imwin/session.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "monitor.hpp"

namespace monitor {
namespace {

// The chunks of rows a large tile is drawn in.
constexpr int kRowChunks = 8;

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

// Adds `count` 0xRRGGBB pixels into `out`, each byte saturating at 255.
void add_row(uint32_t* out, const uint32_t* in, int count) {
    auto* o = reinterpret_cast<uint8_t*>(out);
    auto* i = reinterpret_cast<const uint8_t*>(in);
    for (size_t k = 0; k < size_t(count) * 4; ++k) {
        unsigned sum = unsigned(o[k]) + i[k];
        o[k] = uint8_t(sum > 255 ? 255 : sum);
    }
}

// Colour indices of the sections scaled for one picture, and whether all of
// a section's indices are one value; the buffers stay allocated from
// picture to picture.
struct ScaledSections {
    struct Entry {
        std::pair<int, int> key;  // (section, wave)
        std::vector<uint8_t> indices;
        bool uniform = false;
        bool filled = false;  // all indices written, not only the first of a uniform one
    };
    std::vector<Entry> entries;
    size_t used = 0;
    Entry* find(std::pair<int, int> key) {
        for (size_t i = 0; i < used; ++i)
            if (entries[i].key == key) return &entries[i];
        return nullptr;
    }
    Entry& add(std::pair<int, int> key, size_t size) {
        if (used == entries.size()) entries.emplace_back();
        Entry& entry = entries[used++];
        entry.key = key;
        entry.indices.resize(size);
        return entry;
    }
};

}  // namespace

bool compose_picture(int window, Picture& picture, const std::function<bool()>& stop) {
    const ImageWindowRecord& rec = IW_imwin_ptr->windows[window];
    picture.width = std::max(rec.areaWidth, 0);
    picture.height = std::max(rec.areaHeight, 0);
    const size_t size = size_t(picture.width) * picture.height;
    // The pixels of a picture of the same size are overwritten.
    if (picture.pixels.size() != size) picture.pixels.assign(size, 0);
    PictureView view{picture.width, picture.height, picture.pixels.data()};
    return compose_picture(window, view, stop);
}

bool compose_picture(int window, const PictureView& picture, const std::function<bool()>& stop) {
    SessionControlBlock* scb = IW_imwin_ptr;
    ImageWindowRecord& rec = scb->windows[window];
    const ImageWindowInfo* info = rec.info;
    const size_t size = size_t(picture.width) * picture.height;
    if (!rec.exists || !info || !rec.sections || info->header.nx <= 0 || info->header.ny <= 0) {
        std::fill_n(picture.pixels, size, 0u);
        return true;
    }
    // Every pixel is written: those no tile shows are blackened.
    auto blacken = [&](int x, int y, int w, int h) {
        for (int row = y; row < y + h; ++row)
            std::fill_n(picture.pixels + size_t(row) * picture.width + x, w, 0u);
    };
    Geometry g = geometry_of(*info);
    ColourTable table = display_table(window);

    // Index to pixel for each colour (bits 1 red, 2 green, 4 blue), made
    // when first used.
    uint32_t colours[8][256];
    bool made[8] = {};
    auto colour_lookup = [&](int colour) -> const uint32_t* {
        if (!made[colour]) {
            for (int i = 0; i < 256; ++i) {
                uint8_t r, gr, b;
                table.at(i, r, gr, b);
                colours[colour][i] = uint32_t(colour & 1 ? r : 0) << 16 |
                                     uint32_t(colour & 2 ? gr : 0) << 8 | (colour & 4 ? b : 0);
            }
            made[colour] = true;
        }
        return colours[colour];
    };

    int columns = std::max(rec.tileColumns, 1), rows = std::max(rec.tileRows, 1);
    int tile_width = picture.width / columns, tile_height = picture.height / rows;
    int tiles = columns * rows;
    blacken(columns * tile_width, 0, picture.width - columns * tile_width, picture.height);
    blacken(0, rows * tile_height, columns * tile_width, picture.height - rows * tile_height);
    bool overlay = rec.colorMode == 0;
    int current = std::clamp(rec.currentWave, 0, g.nw - 1);

    static ScaledSections scaled;
    scaled.used = 0;
    for (int tile = 0; tile < tiles; ++tile) {
        int column = rec.multiDisplayOrder == 1 ? tile / rows : tile % columns;
        int row = rec.multiDisplayOrder == 1 ? tile % rows : tile / columns;
        int z_step = 0, t_step = 0;
        std::vector<int> waves;
        if (tiles > 1 && rec.multiDisplayStyle == 3) {
            if (tile < g.nw) waves.push_back(tile);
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
        // The tile is black until its first wave is drawn, which is then
        // written rather than added.
        bool blank = true;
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
            ScaledSections::Entry* found = scaled.find(key);
            if (!found) {
                ScaledSections::Entry& entry = scaled.add(key, size_t(g.nx) * g.ny);
                std::vector<uint8_t>& indices = entry.indices;
                // A section never written, or one that cannot be had, is one
                // index throughout: only the first is written until needed.
                bool one = false;
                if (imwin::scale_window_section(window, section, w, indices.data(), indices.size(),
                                                &one) != 1) {
                    indices[0] = uint8_t(table.first);
                    one = true;
                }
                entry.uniform =
                    one || std::memcmp(indices.data(), indices.data() + 1, indices.size() - 1) == 0;
                entry.filled = !one;
                found = &entry;
                if (stop()) return false;
            }
            const uint32_t* lookup = colour_lookup(colour);
            // A section all of one black colour adds nothing.
            if (found->uniform && lookup[found->indices[0]] == 0) continue;
            if (!found->filled) {
                std::fill(found->indices.begin() + 1, found->indices.end(), found->indices[0]);
                found->filled = true;
            }
            const uint8_t* indices = found->indices.data();
            std::vector<int> xs = coverage(starts_along(window, w, 0, g.nx), tile_width);
            std::vector<int> ys = coverage(starts_along(window, w, 1, g.ny), tile_height);
            // Where the tile's pixels show consecutive data pixels (zoom 1),
            // the map is not needed.
            int first_dx = tile_width > 0 ? xs[0] : -1;
            bool consecutive = first_dx >= 0;
            for (int tx = 0; consecutive && tx < tile_width; ++tx)
                consecutive = xs[tx] == first_dx + tx;
            const int* x_map = xs.data();
            const bool write = blank;
            // Rows in chunks, on several threads for a large tile.
            const int chunks =
                size_t(tile_width) * tile_height >= (size_t(1) << 16) ? kRowChunks : 1;
            run_in_chunks(chunks, [&](int chunk) {
                std::vector<uint32_t> shown(write ? 0 : size_t(tile_width));
                const int from = int(int64_t(tile_height) * chunk / chunks);
                const int to = int(int64_t(tile_height) * (chunk + 1) / chunks);
                for (int ty = from; ty < to; ++ty) {
                    uint32_t* out =
                        picture.pixels +
                        size_t(row * tile_height + tile_height - 1 - ty) * picture.width +
                        size_t(column) * tile_width;
                    int dy = ys[ty];
                    if (dy < 0) {
                        if (write) std::fill_n(out, tile_width, 0u);
                        continue;
                    }
                    const uint8_t* data_row = indices + size_t(dy) * g.nx;
                    // Pixels no data pixel covers stay black (0) either way.
                    uint32_t* to_row = write ? out : shown.data();
                    if (consecutive) {
                        const uint8_t* from_data = data_row + first_dx;
                        for (int tx = 0; tx < tile_width; ++tx) to_row[tx] = lookup[from_data[tx]];
                    } else {
                        for (int tx = 0; tx < tile_width; ++tx) {
                            int dx = x_map[tx];
                            to_row[tx] = dx >= 0 ? lookup[data_row[dx]] : 0;
                        }
                    }
                    if (!write) add_row(out, to_row, tile_width);
                }
            });
            blank = false;
            if (stop()) return false;
        }
        if (blank) blacken(column * tile_width, row * tile_height, tile_width, tile_height);
    }
    return true;
}

}  // namespace monitor
