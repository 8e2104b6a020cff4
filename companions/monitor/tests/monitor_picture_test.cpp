// The composed picture of a window against a plain per-pixel composition
// (colour table looked up pixel by pixel, channels added with saturation), on
// a table of colour modes, tilings, zooms, scalings and display tables.

#include "monitor_session.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "../monitor.hpp"
#include "imwin/window.h"
#include "imwin/window_coords.h"

namespace {

using monitor_test::MonitorSession;

// The plain composition the fast one must equal, pixel for pixel.
monitor::Picture reference_picture(int window) {
    SessionControlBlock* scb = IW_imwin_ptr;
    ImageWindowRecord& rec = scb->windows[window];
    monitor::Picture picture;
    picture.width = std::max(rec.areaWidth, 0);
    picture.height = std::max(rec.areaHeight, 0);
    const size_t size = size_t(picture.width) * picture.height;
    // Channels are summed in separate ints instead of packed bytes, so saturation is a plain
    // minimum with 255. Everything starts at zero, so margins, empty tiles and uncovered pixels
    // come out black with no step of their own.
    std::vector<int> red(size, 0), green(size, 0), blue(size, 0);
    picture.pixels.assign(size, 0);
    const ImageWindowInfo* info = rec.info;
    // The info pointer is tested before its header is read. A window failing these tests yields an
    // all-black picture of the area's size, the same answer compose_picture gives.
    if (!rec.exists || !info || !rec.sections || info->header.nx <= 0 || info->header.ny <= 0)
        return picture;
    const ImageFileHeader& h = info->header;
    const int nx = h.nx, ny = h.ny;
    // The lower bound of 1 keeps the divisions below from dividing by zero, and the upper one
    // keeps wave numbers inside the per-wave arrays. With 12 sections, 2 times, 3 waves and 1
    // panel, nz is 12 / 2 / 3 / 1 = 2; a quotient of 0 becomes 1.
    const int nw = std::clamp(int(h.waveCount), 1, IW_MAX_WAVES);
    const int nt = std::max(int(h.timeCount16), 1), np = std::max(info->panels, 1);
    const int nz = std::max(h.sectionCount / nt / nw / np, 1);
    monitor::ColourTable table = monitor::display_table(window);

    // Window position of data pixels 0..n along one axis.
    auto starts = [&](int wave, int axis, int n) {
        // Points are (x, y) pairs, so entry 2 * d + axis is the coordinate that varies and its
        // partner stays 0. There is one point more than data pixels, because the last pixel needs
        // an end as well as a start.
        std::vector<int> data(size_t(2 * (n + 1)), 0), win(data.size(), 0);
        for (int d = 0; d <= n; ++d) data[2 * d + axis] = d;
        IKDataToWin(window, wave, win.data(), data.data(), n + 1);
        std::vector<int> s(size_t(n + 1));
        for (int d = 0; d <= n; ++d) s[d] = win[2 * d + axis];
        return s;
    };
    // The data pixel shown at window position `at`, or -1.
    auto shown_at = [](const std::vector<int>& s, int at) {
        // Each data pixel covers a half-open interval, so one whose start equals the next start
        // covers nothing. With starts 0, 0, 1, position 0 belongs to data pixel 1, since [0, 0) is
        // empty. Positions before the first start or from the last one on give -1.
        int found = -1;
        for (int d = 0; d + 1 < int(s.size()); ++d)
            if (at >= s[d] && at < s[d + 1]) found = d;
        return found;
    };

    int columns = std::max(rec.tileColumns, 1), rows = std::max(rec.tileRows, 1);
    // Division rounds down, so an area 49 wide with 2 columns has tiles of 24 and leaves one black
    // column at the right; spare rows are left at the bottom.
    int tile_width = picture.width / columns, tile_height = picture.height / rows;
    int tiles = columns * rows;
    bool overlay = rec.colorMode == 0;
    int current = std::clamp(rec.currentWave, 0, nw - 1);
    for (int tile = 0; tile < tiles; ++tile) {
        // Order 1 fills column by column, any other value row by row. With 3 columns and 2 rows,
        // tile 4 is at column 2, row 0 in the first case and at column 1, row 1 in the second.
        int column = rec.multiDisplayOrder == 1 ? tile / rows : tile % columns;
        int row = rec.multiDisplayOrder == 1 ? tile % rows : tile / columns;
        int z_step = 0, t_step = 0;
        std::vector<int> waves;
        // Style 3 gives each tile the wave of its own number, whether mapped or not, and tiles
        // past the last wave stay black. Otherwise the tile number is added to the plane for style
        // 1 and to the time for other styles. A single tile adds nothing, whatever the style.
        if (tiles > 1 && rec.multiDisplayStyle == 3) {
            if (tile >= nw) continue;
            waves.push_back(tile);
        } else {
            if (tiles > 1 && rec.multiDisplayStyle == 1)
                z_step = tile;
            else if (tiles > 1)
                t_step = tile;
            for (int w = 0; w < nw; ++w)
                if (overlay ? rec.waveState[w] && rec.waveState[w]->mapped : w == current)
                    waves.push_back(w);
        }
        for (int w : waves) {
            const WaveDisplayState* state = rec.waveState[w];
            if (!state) continue;
            // The colour is a mask of channels: 1 red, 2 green, 4 blue. An overlay leaves out
            // waves whose colour is outside 1 to 6, so 7 hides a wave there, while without an
            // overlay 7 means all three channels, which shows the table's own colours.
            int colour = overlay ? rec.imageColor[w] : 7;
            if (colour <= 0 || colour >= 7) {
                if (overlay) continue;
                colour = 7;
            }
            int z = state->shownZ + z_step, t = state->shownT + t_step, p = state->shownP;
            // A tile stepping past the last plane or time stays black: with 3 planes in a 2 x 2
            // layout, tile 3 asks for plane 3 or beyond.
            if (z < 0 || z >= nz || t < 0 || t >= nt || p < 0 || p >= np) continue;
            int section = 0;
            if (IKRtSecNum(window, z, w, t, p, &section) != 1) continue;
            // Every tile and wave scales its section afresh, with none of the entry reuse or
            // one-colour shortcut of compose_picture, so a mistake in either shows as a
            // difference.
            std::vector<uint8_t> indices(size_t(nx) * ny, 0);
            if (imwin::scale_window_section(window, section, w, indices.data(), indices.size()) !=
                1)
                std::fill(indices.begin(), indices.end(), uint8_t(table.first));
            std::vector<int> xs = starts(w, 0, nx), ys = starts(w, 1, ny);
            for (int ty = 0; ty < tile_height; ++ty) {
                int dy = shown_at(ys, ty);
                if (dy < 0) continue;
                for (int tx = 0; tx < tile_width; ++tx) {
                    int dx = shown_at(xs, tx);
                    if (dx < 0) continue;
                    // Window y counts up from the tile's bottom while picture rows count down from
                    // the top. With tiles 16 high, ty 0 in tile row 1 lands on picture row 16 + 16
                    // - 1 - 0 = 31.
                    size_t at = size_t(row * tile_height + tile_height - 1 - ty) * picture.width +
                                column * tile_width + tx;
                    uint8_t r, g, b;
                    table.at(indices[size_t(dy) * nx + dx], r, g, b);
                    // Limiting after each wave equals limiting the final sum, because no
                    // contribution is negative: 200 + 100 stops at 255, and adding 50 more leaves
                    // it there. The order of waves therefore does not matter.
                    red[at] = std::min(red[at] + (colour & 1 ? r : 0), 255);
                    green[at] = std::min(green[at] + (colour & 2 ? g : 0), 255);
                    blue[at] = std::min(blue[at] + (colour & 4 ? b : 0), 255);
                }
            }
        }
    }
    // Packs to the same 0xRRGGBB layout with a zero top byte, so whole pixel vectors can be
    // compared directly.
    for (size_t i = 0; i < size; ++i)
        picture.pixels[i] = uint32_t(red[i]) << 16 | uint32_t(green[i]) << 8 | uint32_t(blue[i]);
    return picture;
}

struct Case {
    const char* name;
    int nx, ny, z, waves, times;
    int columns, rows, style, order;
    int colour_mode;  // 0 overlay of the mapped waves, 1 the current wave
    int colours[3];   // overlay colour of waves 0..2 (7: not shown)
    float zoom;       // data pixels per window pixel
    int extra;        // window pixels beyond the tiles, each way
    float min, max, exponent, saturate;
    int current_wave;
    bool own_table;                      // the window's own display table
    float wave1_min = 0, wave1_max = 0;  // scaling of wave 1 when max > 0
};

// Different values in every plane, spanning more than every scaling.
uint16_t value(int x, int y, int plane) {
    // Steps of 37 along x and 101 along y make shifted or flipped rows visible. The remainder
    // keeps values in 0 to 3999: (10, 20) in plane 2 gives 370 + 2020 + 1994 = 4384, hence 384.
    return uint16_t((x * 37 + y * 101 + plane * 997) % 4000);
}

class MonitorPicture : public MonitorSession {};

TEST_F(MonitorPicture, ComposesAsThePlainPerPixelPath) {
    // clang-format off
    const Case cases[] = {
        // name                          nx  ny  z  w  t  cols rows style order mode colours   zoom  extra min  max   exp   sat cur own
        {"grey, zoom 1, black margin",    40, 30, 1, 1, 1, 1, 1, 0, 0, 1, {7, 7, 7}, 1,     9, 0,   1000, 1,    0, 0, false},
        {"grey, zoom 0.5, gamma",         64, 48, 1, 1, 1, 1, 1, 0, 0, 1, {7, 7, 7}, 0.5f,  0, 100, 3000, 0.6f, 0, 0, false},
        {"grey, zoom 1.5, saturated",     30, 20, 1, 1, 1, 1, 1, 0, 0, 1, {7, 7, 7}, 1.5f,  3, 50,  900,  1,    1, 0, false},
        {"large overlay, row chunks",    320,240, 1, 2, 1, 1, 1, 0, 0, 0, {1, 6, 7}, 1,     5, 0,   3000, 1,    0, 0, false},
        {"large grey, zoom 2, chunks",   180,150, 1, 1, 1, 1, 1, 0, 0, 1, {7, 7, 7}, 2,     3, 0,   3000, 1,    0, 0, false},
        {"overlay, three waves adding",   32, 24, 1, 3, 1, 1, 1, 0, 0, 0, {1, 3, 6}, 1,     0, 0,   2500, 1,    0, 0, false},
        {"overlay, hidden wave",          32, 24, 1, 3, 1, 1, 1, 0, 0, 0, {4, 7, 2}, 0.75f, 2, 0,   3000, 1.4f, 0, 0, false},
        {"overlay, one wave all black",   32, 24, 1, 2, 1, 1, 1, 0, 0, 0, {2, 1, 7}, 1,     0, 0,   2000, 1,    0, 0, false, 5000, 6000},
        {"overlay, one wave all white",   32, 24, 1, 2, 1, 1, 1, 0, 0, 0, {4, 3, 7}, 1,     2, 0,   2500, 1,    0, 0, false, 1, 2},
        {"tiles by plane, one empty",     24, 16, 3, 1, 1, 2, 2, 1, 0, 1, {7, 7, 7}, 1,     0, 0,   3999, 1,    0, 0, false},
        {"tiles by wave, column order",   20, 16, 1, 2, 1, 3, 1, 3, 1, 1, {7, 7, 7}, 1,     0, 0,   2000, 1,    0, 0, false},
        {"tiles by time, overlay",        20, 16, 1, 2, 2, 2, 1, 0, 0, 0, {5, 2, 7}, 1,     0, 0,   1500, 1,    0, 0, false},
        {"second wave, own table",        36, 28, 1, 2, 1, 1, 1, 0, 0, 1, {7, 7, 7}, 1,     4, 0,   3000, 1,    0, 1, true},
    };
    // clang-format on
    int window = 2;
    // Each case opens a window of its own, numbered from 2 upwards, so settings of one case do not
    // carry into the next. A differing picture is reported and the loop goes on, but a failed
    // setup step ends the whole test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageWindowRecord* rec = open_window(window, c.nx, c.ny, c.z, c.waves, c.times);
        ASSERT_NE(rec, nullptr);
        for (int t = 0; t < c.times; ++t)
            for (int w = 0; w < c.waves; ++w)
                for (int z = 0; z < c.z; ++z) {
                    std::vector<uint16_t> data(size_t(c.nx) * c.ny);
                    // Planes vary fastest, then waves, then times, so no two sections of a case
                    // share a number. With 2 waves and 1 plane, wave 1 at time 1 is (1 * 2 + 1) *
                    // 1 + 0 = 3.
                    int plane = (t * c.waves + w) * c.z + z;
                    for (int y = 0; y < c.ny; ++y)
                        for (int x = 0; x < c.nx; ++x)
                            data[size_t(y) * c.nx + x] = value(x, y, plane);
                    ASSERT_TRUE(write_plane(window, c.nx, c.ny, z, w, t, data));
                }
        for (int w = 0; w < c.waves; ++w) {
            // The limits shift with the wave, so scaling a section with another wave's limits
            // changes the result: limits 0 and 2500 become 20 and 2460 for wave 2.
            rec->info->scaleMin[w] = c.min + 10 * w;
            rec->info->scaleMax[w] = c.max - 20 * w;
            rec->info->scaleExponent[w] = c.exponent;
            rec->info->scaleSaturate[w] = c.saturate;
            // Limits of 5000 to 6000 lie above every value, and 1 to 2 below nearly all of them,
            // which gives a section of practically one colour and tries the shortcut for such
            // sections.
            if (w == 1 && c.wave1_max > 0) {
                rec->info->scaleMin[w] = c.wave1_min;
                rec->info->scaleMax[w] = c.wave1_max;
            }
            rec->imageColor[w] = c.colours[w];
            // All waves are mapped, so the hidden wave of an overlay case is hidden by its colour
            // 7 alone.
            rec->waveState[w]->mapped = 1;
        }
        // The three channel blocks carry the window's number in their names and have to exist
        // before the picture is composed, since display_table is asked for the window's table at
        // that point.
        if (c.own_table) {
            int size = scb_->lutMaxIndex - scb_->lutMinIndex + 1;
            ASSERT_GT(size, 0);
            const char* channels[3] = {"RED", "GREEN", "BLUE"};
            for (int k = 0; k < 3; ++k) {
                std::string name =
                    "IW_MON_" + std::to_string(window) + "_LUT_" + std::string(channels[k]);
                auto* block =
                    static_cast<int32_t*>(IWAlcNamedSHM(size, sizeof(int32_t), name.c_str()));
                ASSERT_NE(block, nullptr);
                // Entries lie between -20 and 279, beyond a byte at both ends, and each channel
                // steps differently, so swapped channels would show. For RED, entry 5 is 530 % 300
                // - 20 = 210.
                for (int i = 0; i < size; ++i) block[i] = (i * (k + 2) * 53) % 300 - 20;
            }
        }
        rec->colorMode = c.colour_mode;
        rec->currentWave = c.current_wave;
        rec->multiDisplayStyle = c.style;
        rec->multiDisplayOrder = c.order;
        // A single tile needs no layout call, as both compositions read tile counts below 1 as 1.
        if (c.columns * c.rows > 1) {
            ASSERT_EQ(IKAlMulDis(window, c.columns, c.rows), 1);
        }
        // The zoom multiplies the data size: 30 pixels at 1.5 make a tile 45 wide. The drawing
        // area is 14 smaller than the placed size, so an extra of 3 leaves an area of 48 whose
        // last 3 columns no data pixel covers.
        int tile_width = int(c.nx * c.zoom), tile_height = int(c.ny * c.zoom);
        place(window, c.columns * tile_width + 14 + c.extra, c.rows * tile_height + 14 + c.extra,
              c.zoom);
        ASSERT_GT(rec->areaWidth, 0);

        // The first call finds a buffer of the wrong size and reassigns it with zeros. The two
        // later calls keep the buffer, so old pixels vanish only if every pixel is written or
        // blackened.
        monitor::Picture fast;
        // A previous, larger picture in the buffer must not show through.
        fast.pixels.assign(size_t(1000) * 1000, 0xabcdef);
        ASSERT_TRUE(monitor::compose_picture(window, fast, [] { return false; }));
        monitor::Picture plain = reference_picture(window);
        ASSERT_EQ(fast.width, plain.width);
        ASSERT_EQ(fast.height, plain.height);
        ASSERT_EQ(fast.pixels.size(), size_t(plain.width) * plain.height);
        EXPECT_TRUE(fast.pixels == plain.pixels);
        // Two all-black pictures would also compare equal, so a minimum number of distinct colours
        // is required.
        std::set<uint32_t> colours(plain.pixels.begin(), plain.pixels.end());
        EXPECT_GT(colours.size(), 20u);  // the case shows a real picture
        // Composed again (buffers reused) it is the same.
        ASSERT_TRUE(monitor::compose_picture(window, fast, [] { return false; }));
        EXPECT_TRUE(fast.pixels == plain.pixels);
        // Into a picture of the same size holding other pixels: none remain.
        std::fill(fast.pixels.begin(), fast.pixels.end(), 0xabcdefu);
        ASSERT_TRUE(monitor::compose_picture(window, fast, [] { return false; }));
        EXPECT_TRUE(fast.pixels == plain.pixels);
        ++window;
    }
}

// A section never written shows as one written with zeros, whatever the
// scaling makes of zero.
TEST_F(MonitorPicture, ANeverWrittenSectionScalesAsZeros) {
    const int window = 4, nx = 24, ny = 10;
    ImageWindowRecord* rec = open_window(window, nx, ny, 1, 2);
    ASSERT_NE(rec, nullptr);
    // Only wave 0 is written, with zeros; wave 1 is left untouched, which gives one section of
    // each kind to compare.
    ASSERT_TRUE(write_plane(window, nx, ny, 0, 0, 0, std::vector<uint16_t>(size_t(nx) * ny, 0)));
    int written = -1, unwritten = -1;
    ASSERT_EQ(IKRtSecNum(window, 0, 0, 0, 0, &written), 1);
    ASSERT_EQ(IKRtSecNum(window, 0, 1, 0, 0, &unwritten), 1);
    // Zero falls on the minimum, then a third of the way up (500 of 1500), then above the maximum,
    // the last without and with saturation.
    const struct {
        float min, max, saturate;
    } scalings[] = {{0, 1000, 0}, {-500, 1000, 0}, {-2000, -100, 0}, {-2000, -100, 1}};
    for (const auto& scaling : scalings) {
        SCOPED_TRACE(scaling.min);
        for (int w = 0; w < 2; ++w) {
            rec->info->scaleMin[w] = scaling.min;
            rec->info->scaleMax[w] = scaling.max;
            rec->info->scaleSaturate[w] = scaling.saturate;
        }
        // The buffers start with different fillers, so they cannot match merely because neither
        // was written.
        std::vector<uint8_t> expected(size_t(nx) * ny, 1), got(expected.size(), 2);
        ASSERT_EQ(imwin::scale_window_section(window, written, 0, expected.data(), expected.size()),
                  1);
        // Without the final flag argument the whole buffer must be filled. compose_picture passes
        // the flag and spreads the first index itself when it needs the rest.
        ASSERT_EQ(imwin::scale_window_section(window, unwritten, 1, got.data(), got.size()), 1);
        EXPECT_EQ(got, expected);
    }
}

// A never-written wavelength over a written one, composed while its
// scaling makes zero black (skipped), then a colour (drawn throughout), then
// black again: each picture is the plain one.
TEST_F(MonitorPicture, ANeverWrittenWavelengthShowsWhenItsScalingGivesZeroAColour) {
    const int window = 5, nx = 40, ny = 30;
    ImageWindowRecord* rec = open_window(window, nx, ny, 1, 2);
    ASSERT_NE(rec, nullptr);
    std::vector<uint16_t> data(size_t(nx) * ny);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) data[size_t(y) * nx + x] = value(x, y, 0);
    ASSERT_TRUE(write_plane(window, nx, ny, 0, 0, 0, data));
    for (int w = 0; w < 2; ++w) {
        rec->info->scaleMin[w] = 0;
        rec->info->scaleMax[w] = 3000;
        // The written wave is red and the unwritten one green, so any green in the picture can
        // come only from the unwritten section.
        rec->imageColor[w] = w == 0 ? 1 : 2;
        rec->waveState[w]->mapped = 1;
    }
    rec->colorMode = 0;
    place(window, nx + 14, ny + 14);
    // One picture serves all three rounds, so green left over from the second would show in the
    // third.
    monitor::Picture picture;
    for (float min : {0.0f, -2000.0f, 0.0f}) {
        SCOPED_TRACE(min);
        // With a minimum of -2000 and a maximum of 3000, zero lies 2000 / 5000 = 40% up the range
        // and gets a colour; with a minimum of 0 it sits at the bottom and is black.
        rec->info->scaleMin[1] = min;
        ASSERT_TRUE(monitor::compose_picture(window, picture, [] { return false; }));
        monitor::Picture plain = reference_picture(window);
        EXPECT_TRUE(picture.pixels == plain.pixels);
        const bool green = std::any_of(plain.pixels.begin(), plain.pixels.end(),
                                       [](uint32_t p) { return (p >> 8 & 255) != 0; });
        EXPECT_EQ(green, min < 0);
    }
}

TEST_F(MonitorPicture, GivesUpWhenAskedToStop) {
    ImageWindowRecord* rec = open_window(3, 16, 16);
    ASSERT_NE(rec, nullptr);
    place(3, 30, 30);
    monitor::Picture picture;
    // The stop function is asked right after a section is scaled, before the shortcut for black
    // sections, so even this never-written image makes the call return false.
    EXPECT_FALSE(monitor::compose_picture(3, picture, [] { return true; }));
}

}  // namespace
