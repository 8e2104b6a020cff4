// The PostScript page from a window described in the test: geometry, image
// data against the display scaling (rendered by Ghostscript), tiles, the
// overlays and the title.

#include "ps_page.hpp"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"

namespace {

using psprint::Graphic;
using psprint::Page;

// A window as the page sees it: data made by a function of (x, y, z, w).
struct Window : psprint::PageSource {
    int area_w = 512, area_h = 512, columns = 1, rows = 1;
    float zoom_value = 1;
    int nx = 512, ny = 512, nz = 1, nw = 1, nt = 1;
    // z, w and t are zero-based; the page prints them plus one, so z = 4 is labelled Z=5. A mode
    // of 1 gives the grey image and 0 the colour one.
    int z = 0, w = 0, t = 0, step = 1, mode = 1;
    // One code per wavelength, a bit mask of the planes it feeds: 1 red, 2 green, 4 blue. A code
    // of 3 feeds red and green, 0 feeds nothing.
    int codes[5] = {1, 2, 4, 0, 0};
    // Per wavelength: minimum, maximum, gamma, and a flag that turns values above the maximum
    // black instead of full. With 0, 255, 1, 0 a data value is its own grey level, so tests can
    // state expected digits directly.
    float scale[5][4] = {
        {0, 255, 1, 0}, {0, 255, 1, 0}, {0, 255, 1, 0}, {0, 255, 1, 0}, {0, 255, 1, 0}};
    std::function<float(int, int, int, int)> value = [](int, int, int, int) { return 0.0f; };
    std::vector<Graphic> objects;
    psprint::ScaleBarInfo bar;
    // It grows over the life of the window and is never cleared here, so a test has to compare it
    // before asking for a second page.
    std::vector<int> reads;  // sections read, in order

    void display_area(int& width, int& height) override {
        width = area_w;
        height = area_h;
    }
    void tiling(int& c, int& r) override {
        c = columns;
        r = rows;
    }
    float zoom() override { return zoom_value; }
    void pan_offset(int, int& dx, int& dy) override { dx = dy = 0; }
    void displayed(int& oz, int& ow, int& ot) override {
        oz = z;
        ow = w;
        ot = t;
    }
    int section_step() override { return step; }
    int colour_mode() override { return mode; }
    void colour_codes(int out[5]) override {
        for (int i = 0; i < 5; ++i) out[i] = codes[i];
    }
    void image_size(int& x, int& y, int& oz, int& ow, int& ot) override {
        x = nx;
        y = ny;
        oz = nz;
        ow = nw;
        ot = nt;
    }
    float wave_value(int wave) override { return 500.0f + 100 * wave; }
    void scaling(int wave, float out[4]) override {
        for (int i = 0; i < 4; ++i) out[i] = scale[wave][i];
    }
    // The ranges include both ends and x runs fastest, so out must hold (x1 - x0 + 1) * (y1 - y0 +
    // 1) floats. The time argument is ignored: data made by value cannot differ between time
    // points.
    bool read(int oz, int wave, int, int x0, int x1, int y0, int y1, float* out) override {
        reads.push_back(oz);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) *out++ = value(x, y, oz, wave);
        return true;
    }
    // Only the first wavelength counts as shown. The colour test still expects digits from
    // wavelengths 1 and 2, so the colour planes must follow the colour codes and not this answer.
    bool wave_shown(int wave) override { return wave == 0; }
    std::vector<Graphic> graphics() override { return objects; }
    void graphics_colours(int r[12], int g[12], int b[12]) override {
        for (int i = 0; i < 12; ++i) {
            // Index 1 is pure red and index 2 is half green, which prints as 128 / 255 = 0.501961;
            // the other indices are black. The overlay tests tell objects apart by these two.
            r[i] = i == 1 ? 255 : 0;
            g[i] = i == 2 ? 128 : 0;
            b[i] = 0;
        }
    }
    psprint::ScaleBarInfo scale_bar() override { return bar; }
    void text_extents(const std::string& text, int& width, int& ascent) override {
        // Fixed metrics keep centred positions predictable without a real font: "10" is 12 wide,
        // which the scale bar test halves to 6.
        width = 6 * int(text.size());
        ascent = 10;
    }
};

// Matches are found inside longer text too, and the search resumes one character on, so
// overlapping ones count. "gsave\n" therefore also counts every indented "  gsave\n".
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Reads a binary PPM (P6) written by Ghostscript.
struct Ppm {
    int width = 0, height = 0;
    std::string rgb;
    // Row 0 is the top of the picture, unlike the window data, whose y grows upwards. There is no
    // bounds check, and the cast to unsigned keeps levels above 127 from reading as negative.
    const unsigned char* at(int x, int y) const {
        return reinterpret_cast<const unsigned char*>(rgb.data()) + (size_t(y) * width + x) * 3;
    }
};
// Any failure, such as a missing file, a wrong magic number or a pixel count that does not match
// the header, gives an empty Ppm, so callers test width before they use at().
Ppm read_ppm(const std::string& path) {
    Ppm ppm;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic;
    // Comment lines may follow the magic number.
    while ((in >> std::ws).peek() == '#') in.ignore(1 << 20, '\n');
    in >> ppm.width >> ppm.height >> maxval;
    // Exactly one whitespace byte ends the header. Skipping all whitespace here would also eat
    // leading pixel bytes that happen to be 10 or 32 and shift the rest of the image.
    in.get();
    ppm.rgb.assign(std::istreambuf_iterator<char>(in), {});
    if (magic != "P6" || ppm.rgb.size() != size_t(ppm.width) * ppm.height * 3) ppm = Ppm();
    return ppm;
}

// Looks for the same path that the rendering test runs, so that a machine without it skips the
// test instead of failing it.
bool have_gs() {
    struct stat st;
    return stat("/usr/bin/gs", &st) == 0;
}

TEST(PostScriptPage, FitsTheWindowOntoThePaper) {
    Window win;
    Page page(win);
    page.margin_update();
    // The paper is 612 x 792 points. Half an inch on either side leaves 612 - 72 = 540 for the
    // width, and a square window takes the same height.
    EXPECT_FLOAT_EQ(page.win_xy_size[0], 540);
    EXPECT_FLOAT_EQ(page.win_xy_size[1], 540);
    // The order is left, right, top, bottom, in inches. Centred vertically, the remaining 792 -
    // 540 = 252 points split into 126 above and below, which is 1.75 inches.
    const float centred[4] = {0.5f, 0.5f, 1.75f, 1.75f};
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(page.margin[i], centred[i]) << i;
    const std::string text = page.text();
    // The translation is the left and bottom margin in points: 0.5 * 72 = 36 and 1.75 * 72 = 126.
    // Many positions in the later tests start from this origin.
    EXPECT_NE(text.find("36 126 translate\n540 540 scale\n512 512 8\n[512 0 0 512 0 0]\n"),
              std::string::npos);
    EXPECT_EQ(text.rfind("%!\n%QEN PS Image Print-Out\n\n%Window Outline\n", 0), 0u);

    // With centring off, the left and bottom margins are the given ones and the others follow. The
    // height leaves 252 points, 3.5 inches, so the top becomes 3.5 - 0.5 = 3.
    page.center = 0;
    page.margin[0] = page.margin[3] = 0.5f;
    page.margin_update();
    EXPECT_FLOAT_EQ(page.margin[1], 0.5f);
    EXPECT_FLOAT_EQ(page.margin[2], 3.0f);

    // Editing the left margin narrows the picture and moves the top.
    page.margin[0] = 1.0f;
    // convert() has to work out which margin was edited, as it is not told. Here the left one
    // changed: the width becomes 612 - 108 = 504, the square window's height follows, and the top
    // becomes 288 / 72 - 0.5 = 3.5 inches.
    page.convert();
    EXPECT_FLOAT_EQ(page.win_xy_size[0], 612 - 72 * 1.5f);
    EXPECT_FLOAT_EQ(page.margin[2], (792 - page.win_xy_size[1]) / 72 - 0.5f);
    EXPECT_FLOAT_EQ(page.WinPixelToPaper, page.win_xy_size[0] / 512);
    // Editing the bottom keeps the left and derives the right.
    page.margin[3] = 2.0f;
    // This step builds on the margins left by the one before. With the top at 3.5 and the bottom
    // at 2 the height is 792 - 396 = 396, the width is the same, and the right margin becomes 216
    // / 72 - 1 = 2.
    page.convert();
    EXPECT_FLOAT_EQ(page.win_xy_size[1], 792 - 72 * (page.margin[2] + 2.0f));
    EXPECT_FLOAT_EQ(page.margin[1], (612 - page.win_xy_size[0]) / 72 - 1.0f);

    // A wide window is limited by the paper's width in landscape too.
    Window wide;
    wide.area_w = 800;
    wide.area_h = 200;
    Page landscape(wide);
    // Turned sideways, the long edge of 792 points carries the width: 792 - 72 = 720, and the
    // height is 720 * 200 / 800 = 180.
    landscape.rotate(1);
    EXPECT_FLOAT_EQ(landscape.win_xy_size[0], 720);
    EXPECT_FLOAT_EQ(landscape.win_xy_size[1], 180);
    EXPECT_EQ(landscape.text().rfind("%!\n%QEN PS Image Print-Out\n-90 rotate \n-792 0 translate "
                                     "%move origin to bottom left corner of a sideway paper\n",
                                     0),
              0u);
}

TEST(PostScriptPage, GreyPixelsRenderAsTheDisplayScalesThem) {
    if (!have_gs()) GTEST_SKIP() << "Ghostscript is not installed";
    ct_test::WorkDir dir("ps", false, false);
    Window win;
    // The range is 255 wide and starts at 100, so the scaled level is simply the ramp (x + 2y) /
    // 6. The offset makes the test fail if the minimum is not subtracted.
    win.scale[0][0] = 100;
    win.scale[0][1] = 355;
    win.value = [](int x, int y, int, int) { return 100.0f + float(x + 2 * y) / 6.0f; };
    Page page(win);
    const std::string ps = dir.file("page.ps"), ppm = dir.file("page.ppm");
    ASSERT_TRUE(page.write(ps));
    // One image pixel onto one device pixel: 512 pixels over 540 points.
    const double dpi = 72.0 * 512 / 540;
    char resolution[64];
    // At 72 * 512 / 540 = 68.266667 dots per inch the 540 points cover 512 device pixels, so a
    // rendered pixel can be compared with one data pixel without resampling in between.
    std::snprintf(resolution, sizeof resolution, "-r%.6f", dpi);
    ASSERT_EQ(ct_test::run_program({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                    "-sDEVICE=ppmraw", resolution, "-sOutputFile=" + ppm, ps},
                                   dir.file("gs.log")),
              0)
        << ct_test::read_file(dir.file("gs.log"));
    const Ppm image = read_ppm(ppm);
    ASSERT_GT(image.width, 0);
    // Position of the picture's left and upper edges in device pixels. PostScript measures from
    // the bottom of the paper and the PPM from its top, so 126 + 540 points are taken off the
    // image height.
    const double left = 36 * dpi / 72, top = image.height - (126 + 540) * dpi / 72;
    int checked = 0, worst = 0;
    for (int y = 16; y < 512 - 16; y += 7)
        for (int x = 16; x < 512 - 16; x += 7) {
            // The data's y = 0 is the bottom row of the picture, hence 511 - y. Adding 0.5 picks
            // the nearest device pixel, because the margins do not fall on whole pixels.
            const int column = int(left + x + 0.5), row = int(top + (511 - y) + 0.5);
            const float expected = std::min(255.0f, float(x + 2 * y) / 6.0f);
            const int diff = std::abs(int(image.at(column, row)[0]) - int(expected));
            worst = std::max(worst, diff);
            ++checked;
        }
    // Guards against a loop that checks nothing: 16 to 495 in steps of 7 gives 69 positions each
    // way, 4761 in all.
    EXPECT_GT(checked, 4000);
    // The ramp rises by 1/6 per column and 1/3 per row, so truncation or a sample taken one pixel
    // aside changes the level by at most 1.
    EXPECT_LE(worst, 1);
}

TEST(PostScriptPage, ScalingFollowsTheDisplayRule) {
    struct Case {
        float v, a, b, g, k, expected;
    };
    // Within the range the result is 255 * ((v - a) / (b - a)) ^ g: 55 in 5..105 gives 127.5, and
    // 500 in 0..1000 with gamma 2 gives 255 * 0.25 = 63.75. Above the maximum, gamma 2 expects 255
    // * (1023/1024)^2, about 254.5, and not a full 255.
    const std::vector<Case> cases = {
        {255, 0, 255, 1, 0, 255},
        {300, 0, 255, 1, 0, 255},
        {300, 0, 255, 1, 1, 0},
        {-5, 0, 255, 0, 0, 0},
        {55, 5, 105, 1, 0, 127.5f},
        {2000, 0, 1000, 2, 0, 255 * std::pow(1023 / 1024.0f, 2)},
        {2000, 0, 1000, 2, 1, 0},
        {500, 0, 1000, 2, 0, 63.75f},
        // Far above the maximum (beyond the int range once scaled) is still
        // above it; below the minimum and NaN are 0.
        {3e6f, 0, 1000, 2, 0, 255 * std::pow(1023 / 1024.0f, 2)},
        {1e30f, 0, 1000, 2, 0, 255 * std::pow(1023 / 1024.0f, 2)},
        {INFINITY, 0, 1000, 2, 0, 255 * std::pow(1023 / 1024.0f, 2)},
        {1e30f, 0, 1000, 2, 1, 0},
        {-1e30f, 0, 1000, 2, 0, 0},
        {NAN, 0, 1000, 2, 0, 0},
        {NAN, 0, 255, 1, 0, 0},
    };
    for (const Case& c : cases) {
        const float scale[4] = {c.a, c.b, c.g, c.k};
        // The table depends on gamma alone, so it is built once per gamma and handed in; it must
        // come from the same gamma as scale[2].
        const std::vector<float> table = Page::gamma_table(c.g);
        EXPECT_NEAR(Page::scale_value(c.v, scale, table), c.expected, 1e-3)
            << c.v << " " << c.g << " " << c.k;
    }
    // At the maximum ff; above it ff or 00 by the fourth value.
    Window win;
    win.area_w = win.area_h = win.nx = win.ny = 2;
    // One pixel sits exactly on the maximum and three lie just above it, so the flag may change
    // only the last three.
    win.value = [](int x, int y, int, int) { return x == 0 && y == 0 ? 255.0f : 256.0f; };
    Page page(win);
    EXPECT_NE(page.text().find("\nff ff ff ff \n grestore\n"), std::string::npos);
    // The page is not rebuilt: text() has to ask the window for its scaling again on each call for
    // this change to show.
    win.scale[0][3] = 1;
    EXPECT_NE(page.text().find("\nff 00 00 00 \n grestore\n"), std::string::npos);
}

// Every pixel of a page whose rows cross line and buffer ends, with values
// beyond the range, NaN and infinities: its hex digits are scale_value()'s.
TEST(PostScriptPage, ImageDigitsAreEachPixelsScaledValue) {
    const float specials[] = {NAN, INFINITY, -INFINITY, -1e-30f, 0,    254.999f,
                              255, 255.01f,  1e30f,     -7,      99.5f};
    auto value = [&](int x, int y, int, int wave) {
        // Every fifth index takes a special value, and the rest spread from -60 to about 377, past
        // both ends of the -20..300 range. Adding the wavelength makes the three colour planes
        // differ at the same pixel.
        const int i = x + 37 * y + wave;
        return i % 5 == 0 ? specials[(i / 5) % 11] : float((i * 37) % 600) * 0.73f - 60;
    };
    struct Case {
        int mode;
        float g, k;
    };
    for (const Case& c :
         std::vector<Case>{{1, 1, 0}, {1, 0, 1}, {1, 2, 0}, {0, 1, 0}, {0, 0.5f, 1}}) {
        Window win;
        win.mode = c.mode;
        win.nw = c.mode == 0 ? 3 : 1;
        // Neither 20 nor 11 divides the row length of 37 or the total of 37 * 61 = 2257, so text
        // lines break inside image rows and the last one is short: 17 pixels in grey, 2 in colour.
        win.nx = win.area_w = 37;
        win.ny = win.area_h = 61;
        win.value = value;
        for (auto& s : win.scale) {
            s[0] = -20;
            s[1] = 300;
            s[2] = c.g;
            s[3] = c.k;
        }
        std::string expected;
        const std::vector<float> table = Page::gamma_table(c.g);
        // Pixels per text line, counted straight through the image without restarting at a row. A
        // grey pixel takes two digits and a space, a colour pixel six digits and a space.
        const int per_line = c.mode == 1 ? 20 : 11;
        for (int p = 0; p < 37 * 61; ++p) {
            for (int wave = 0; wave < win.nw; ++wave) {
                const float v = value(p % 37, p / 37, 0, wave);
                const float scaled = Page::scale_value(v, win.scale[wave], table);
                char digits[3];
                // Converting NaN to int is undefined in C++, so it is turned into 0 before the
                // cast.
                std::snprintf(digits, sizeof digits, "%02x",
                              std::isnan(scaled) ? 0 : int(scaled) & 0xff);
                expected += digits;
            }
            expected += ' ';
            if ((p + 1) % per_line == 0) expected += '\n';
        }
        // The newline is added even after a short last line, so the closing grestore starts on a
        // line of its own.
        expected += "\n grestore\n";
        Page page(win);
        const std::string text = page.text();
        const std::string head = c.mode == 1 ? "image\n" : "false 3 colorimage\n";
        const size_t at = text.find(head);
        ASSERT_NE(at, std::string::npos);
        // The comparison starts right after the image operator and covers the whole block, so a
        // digit, space or line break out of place anywhere fails it.
        EXPECT_EQ(text.substr(at + head.size(), expected.size()), expected)
            << "mode " << c.mode << " gamma " << c.g << " k " << c.k;
    }
}

TEST(PostScriptPage, ColourPlanesFollowTheColourCodes) {
    Window win;
    win.mode = 0;
    win.nw = 3;
    win.area_w = win.area_h = win.nx = win.ny = 2;
    // Each plane is uniform, so all four pixels print alike and the test depends on the codes
    // alone. With the default scaling 255, 16 and 128 print as ff, 10 and 80.
    win.value = [](int, int, int, int wave) {
        return wave == 0 ? 255.0f : wave == 1 ? 16.0f : 128.0f;
    };
    struct Case {
        int codes[3];
        const char* pixel;
    };
    const std::vector<Case> cases = {
        {{1, 2, 4}, "ff1080 "},  // red, green, blue
        {{3, 0, 4}, "ffff80 "},  // red and green from the first
        {{1, 4, 0}, "ff0010 "},  // blue from the second; green never fed
        {{7, 2, 0}, "ff10ff "},  // the later wavelength replaces green
    };
    for (const Case& c : cases) {
        // The last two codes stay 0, which does not matter with three wavelengths.
        for (int i = 0; i < 3; ++i) win.codes[i] = c.codes[i];
        Page page(win);
        const std::string text = page.text();
        EXPECT_NE(text.find("%Color Image\n/picstr 2 string def\n"), std::string::npos);
        EXPECT_NE(text.find("false 3 colorimage\n" + std::string(c.pixel) + c.pixel + c.pixel +
                            c.pixel + "\n grestore\n"),
                  std::string::npos)
            << c.pixel << "\n"
            << text;
    }
}

// Section of each labelled tile, keyed by the label's position.
std::map<std::pair<double, double>, int> labels(const std::string& text) {
    std::map<std::pair<double, double>, int> out;
    // Only labels that begin with Z= match, and the moveto must stand on the line just before the
    // string. A second label at the same position would replace the first in the map, so the tests
    // rely on distinct positions.
    std::regex label("  ([-0-9.e]+) ([-0-9.e]+) moveto\n  \\( Z=([0-9]+)");
    for (std::sregex_iterator it(text.begin(), text.end(), label), end; it != end; ++it)
        out[{std::stod((*it)[1]), std::stod((*it)[2])}] = std::stoi((*it)[3]);
    return out;
}

TEST(PostScriptPage, TilesFollowTheMontageOrder) {
    Window win;
    win.columns = win.rows = 2;
    win.nx = win.ny = 256;
    win.nz = 10;
    // Section index 4 is the first tile, so four tiles show 4 to 7 and are labelled 5 to 8.
    win.z = 4;
    Page page(win);
    page.label_toggle = 1;
    // Tiles of 270 points; label at the tile's lower-left corner plus 2.
    const double left = 36, right = 306, bottom = 128, upper = 398;
    const std::map<std::pair<double, double>, int> rows = {
        {{left, upper}, 5}, {{right, upper}, 6}, {{left, bottom}, 7}, {{right, bottom}, 8}};
    EXPECT_EQ(labels(page.text()), rows);
    // Each section is read once and in tile order. This must come before the next text(), which
    // would append four more.
    EXPECT_EQ(win.reads, (std::vector<int>{4, 5, 6, 7}));
    // Row order fills the top row first, 5 and 6, then 7 and 8. Column order goes down the left
    // side first, so 6 and 7 change places.
    page.column_order = true;
    const std::map<std::pair<double, double>, int> columns = {
        {{left, upper}, 5}, {{left, bottom}, 6}, {{right, upper}, 7}, {{right, bottom}, 8}};
    EXPECT_EQ(labels(page.text()), columns);
    // One wavelength: the label names it; several time points add T.
    win.nt = 3;
    win.t = 1;
    EXPECT_NE(page.text().find("  ( Z=5 W=500 T=2) show\n"), std::string::npos);
}

TEST(PostScriptPage, TitleIsAnEscapedStringThatRenders) {
    ct_test::WorkDir dir("ps", false, false);
    Window win;
    win.area_w = win.area_h = win.nx = win.ny = 8;
    Page page(win);
    page.title = "Cells (day 2) \\ end";
    const std::string text = page.text();
    // The title is centred on 612 / 2 = 306 by the printer itself, which measures the string in
    // its own font. It stands 10 points above the picture, at 126 + 540 + 10 = 676. Unescaped, a
    // parenthesis or backslash in the title could end or alter the PostScript string.
    EXPECT_NE(text.find("  306 (Cells \\(day 2\\) \\\\ end) stringwidth pop 2 div sub\n" +
                        std::string("676 moveto\n  (Cells \\(day 2\\) \\\\ end) show\n")),
              std::string::npos)
        << text;
    // The length of 21 is that of the expected ending, so nothing may follow showpage. These text
    // checks stand before the skip and run without Ghostscript.
    EXPECT_EQ(text.substr(text.size() - 21), "  grestore\n\nshowpage\n");
    if (!have_gs()) GTEST_SKIP() << "Ghostscript is not installed";
    const std::string ps = dir.file("title.ps");
    ASSERT_TRUE(page.write(ps));
    const std::string log = dir.file("ascii.log");
    ASSERT_EQ(ct_test::run_program({"/usr/bin/ps2ascii", ps}, log), 0) << ct_test::read_file(log);
    EXPECT_NE(ct_test::read_file(log).find("Cells (day 2)"), std::string::npos)
        << ct_test::read_file(log);
}

TEST(PostScriptPage, UnwritablePageIsReported) {
    ct_test::WorkDir dir("ps", false, false);
    Window win;
    win.area_w = win.area_h = win.nx = win.ny = 4;
    Page page(win);
    // The folder does not exist, so opening the file fails.
    EXPECT_FALSE(page.write(dir.file("missing/page.ps")));
    struct stat st;
    // This device opens normally and fails on writing with "no space left". A small page can stay
    // buffered until the flush or close, so write() has to check those results as well.
    if (stat("/dev/full", &st) == 0) {
        EXPECT_FALSE(page.write("/dev/full"));
    }
}

// A page of an 8 x 8 window at zoom 1 over 540 points: s = d = 67.5.
struct OverlayPage {
    Window win;
    // win must be declared before page, because members are built in that order and page is
    // constructed from it.
    Page page{win};
    OverlayPage() { win.area_w = win.area_h = win.nx = win.ny = 8; }
    // Replaces the earlier objects, so each page holds just the ones given.
    std::string with(const std::vector<Graphic>& objects) {
        win.objects = objects;
        return page.text();
    }
};

// Placement 1 puts the object in window coordinates and 2 in data coordinates. Colour 1 is the red
// of Window's table.
Graphic object(int type, int placement = 1) {
    Graphic g;
    g.type = type;
    g.placement = placement;
    g.colour = 1;
    return g;
}

TEST(PostScriptOverlay, ObjectsAsGoldenSnippets) {
    OverlayPage p;
    const std::string red = "  1 0 0 setrgbcolor\n";
    Graphic filled = object(128);
    // Points come in threes; only the first two numbers of each appear in the output as x and y.
    filled.points = {1, 1, -1, 2, 1, -1, 2, 2, -1};
    // A negative width asks for a filled polygon; the stroked copy further down has width 2 and
    // gets setlinewidth and stroke instead.
    filled.line_width = -1;
    Graphic box = object(4, 2);
    box.x = 2;
    box.y = 3;
    // The box spans width - 1 by height - 1 pixels: 3 by 2 gives sides of 2 * 67.5 = 135 and 67.5
    // points.
    box.width = 3;
    box.height = 2;
    box.line_width = 2;
    Graphic line = object(2);
    line.x = 0;
    line.y = 0;
    line.x2 = 1;
    line.y2 = 2;
    line.line_width = 3;
    Graphic text = object(16);
    text.x = 1;
    text.y = 1;
    text.text = "a(b)";
    Graphic circle = object(8);
    circle.x = 2;
    circle.y = 2;
    circle.radius = 1;
    circle.line_width = 2;
    // The same centre and radius give different numbers by placement: the window circle expects
    // radius 33.75 and the data circle 67.5, so the two cases cannot share a snippet.
    Graphic data_circle = circle;
    data_circle.placement = 2;
    data_circle.line_width = 1;
    Graphic texts = object(2048);
    texts.points = {1, 1, -1, 2, 2, -1};
    texts.texts = {"one", "two"};
    texts.text_colours = {1, 2};
    // Size 3 gives an 18 point font, while the single string above, with no size set, gets 15.
    texts.font_size = 3;
    struct Case {
        Graphic g;
        std::string snippet;
    };
    const std::vector<Case> cases = {
        {filled,
         "\n%----------------------Polygon Draw--------------------------\n  newpath\n"
         "  %set color for graphic type\n  gsave\n" +
             red +
             "  67.5 67.5 moveto\n  67.5 67.5 lineto\n  135 67.5 lineto\n"
             "  135 135 lineto\n  closepath\n  fill\n  grestore\n"},
        {box,
         "\n%----------------------Box Draw--------------------------\n  2 setlinewidth\n"
         "  newpath\n  %set color for graphic type\n  gsave\n" +
             red +
             "  135 202.5 moveto\n  0 67.5 rlineto\n  135 0 rlineto\n  0 -67.5 rlineto\n"
             "  closepath\n  stroke\n  grestore\n"},
        {line,
         "\n%-------------------Single Line Draw-------------------------------\n"
         "  3 setlinewidth\n  newpath\n  %set color for graphic type\n  gsave\n" +
             red + "  0 0 moveto\n  67.5 135 lineto\n  stroke\n  grestore\n"},
        {text,
         "\n%----------------------Character String Draw--------------------------\n"
         "  %set color for graphic type\n  gsave\n" +
             red +
             "  67.5 67.5 moveto\n  /Helvetica findfont 15 scalefont setfont\n"
             "  (a\\(b\\)) show\n  grestore\n"},
        {circle,
         "\n%----------------------Circle Draw--------------------------\n"
         "  %set color for graphic type\n  gsave\n  newpath\n" +
             red + "  135 135 33.75 0 360 arc\n  135 setlinewidth\n  stroke\n  grestore\n"},
        {data_circle, "  135 135 67.5 0 360 arc\n  33.75 setlinewidth\n  stroke\n"},
        {texts,
         "\n%----------------------Character Multi-String Draw--------------------\n"
         "  gsave\n  %set color for graphic type\n" +
             red +
             "  67.5 67.5 moveto\n  /Helvetica findfont 18 scalefont setfont\n"
             "  (one) show\n  %set color for graphic type\n  0 0.501961 0 setrgbcolor\n"
             "  135 135 moveto\n  /Helvetica findfont 18 scalefont setfont\n"
             "  (two) show\n  grestore\n"},
    };
    for (const Case& c : cases) {
        const std::string page = p.with({c.g});
        EXPECT_NE(page.find(c.snippet), std::string::npos) << c.g.type << "\n" << page;
    }
    // The window overlay's frame; a data object's clip to the tile image.
    EXPECT_NE(
        p.with({line}).find("\n%-------------------Window graphic overlay-------------------\n"
                            "gsave\n36 126 translate\n"
                            "%----------------Begin Window graphic description"
                            "-------------------\n"),
        std::string::npos);
    // The clip path is the whole 540 point picture, as there is only one tile; it keeps data
    // objects from drawing over the margins.
    EXPECT_NE(p.with({box}).find("gsave\n36 126 translate\nnewpath\n0 0 moveto\n540 0 rlineto\n"
                                 "0 540 rlineto\n-540 0 rlineto\nclosepath\nclip\n"),
              std::string::npos);
    EXPECT_EQ(p.with({}).find("graphic overlay"), std::string::npos);
    Graphic stroked = filled;
    stroked.line_width = 2;
    EXPECT_NE(p.with({stroked}).find("  closepath\n  2 setlinewidth\n  stroke\n  grestore\n"),
              std::string::npos);
}

TEST(PostScriptOverlay, MarkerStylesInSetsAndAlone) {
    struct Case {
        int style;
        const char* set_comment;
        const char* comment;
        int path_lines;
    };
    const std::vector<Case> cases = {
        {0, "Dots Draw", "Dot Draw", 2},
        {1, "Multi-X Points Draw", "X Point Draw", 4},
        {2, "Multi-O Points Draw", "O Point Draw", 9},
        {3, "+ Point Draw", "+ Point Draw", 4},
        {4, "Multi-Square Points Draw", "Square Point Draw", 5},
        {5, "Triangle Points Draw", "Triangle Point Draw", 5},
        {6, "Diamond Points Draw", "Diamond Point Draw", 5},
    };
    for (const Case& c : cases) {
        OverlayPage p;
        Graphic set = object(32);
        set.marker = c.style;
        set.points = {2, 2, -1, 4, 4, -1, 6, 6, -1};
        const std::string comment = std::string("  %---------") + c.set_comment + "----------\n";
        // Three markers share one stroke, so the path is gathered over the whole set and drawn at
        // the end.
        const std::string page = p.with({set});
        EXPECT_EQ(count(page, comment), 3u) << c.style;
        EXPECT_EQ(count(page, "  stroke\n"), 1u) << c.style;
        const size_t first = page.find(comment), second = page.find(comment, first + 1);
        // The text between the first and second comment is the path of one marker, which is why
        // the set needs at least two points.
        const std::string one =
            page.substr(first + comment.size(), second - first - comment.size());
        EXPECT_EQ(count(one, "\n"), size_t(c.path_lines)) << c.style << "\n" << one;
        Graphic single = object(1);
        single.marker = c.style;
        single.x = single.y = 3;
        EXPECT_NE(p.with({single}).find(std::string("  %---------") + c.comment + "----------\n"),
                  std::string::npos)
            << c.style;
    }
    // The data form of a single plus names it as the X does.
    OverlayPage p;
    Graphic plus = object(1, 2);
    plus.marker = 3;
    plus.x = plus.y = 1;
    EXPECT_NE(p.with({plus}).find("  %---------X Point Draw----------\n  67.5 -67.5 moveto\n"),
              std::string::npos);
    Graphic square = object(32, 2);
    square.marker = 4;
    square.points = {1, 1, -1};
    // Square of half size 2 around (1, 1) in data pixels, 67.5 points each.
    EXPECT_NE(p.with({square}).find("  -67.5 -67.5 moveto\n  -67.5 202.5 lineto\n"
                                    "  202.5 202.5 lineto\n  202.5 -67.5 lineto\n  closepath\n"),
              std::string::npos);
}

TEST(PostScriptOverlay, DataObjectsBelongToTheirSectionAndEverySaveIsRestored) {
    Window win;
    win.area_w = win.area_h = win.nx = win.ny = 8;
    win.nz = 10;
    Graphic on_seven = object(4, 4);
    // Section 6 is the seventh, zero-based like the window's z. It is the only red object, so
    // counting red tells whether it was drawn.
    on_seven.z = 6;
    on_seven.x = on_seven.y = on_seven.width = on_seven.height = 2;
    Graphic everywhere = on_seven;
    // A z of -1 belongs to every section, so this box accounts for the one that remains on
    // sections 5 and 7.
    everywhere.z = -1;
    everywhere.colour = 2;
    Graphic hidden = everywhere;
    hidden.shown = false;
    Graphic other_time = everywhere;
    // The window shows time 0, so an object of time 3 must not appear.
    other_time.time = 3;
    win.objects = {on_seven, everywhere, hidden, other_time};
    Page page(win);
    for (int z : {5, 6, 7}) {
        win.z = z;
        const std::string text = page.text();
        EXPECT_EQ(count(text, "%----------------------Box Draw"), z == 6 ? 2u : 1u) << z;
        EXPECT_EQ(count(text, "  1 0 0 setrgbcolor\n"), z == 6 ? 1u : 0u) << z;
    }

    // Every object type at once: the saves and restores pair up.
    std::vector<Graphic> all;
    for (int type : {1, 2, 4, 8, 16, 32, 64, 128, 256, 2048})
        for (int placement : {1, 2}) {
            Graphic g = object(type, placement);
            g.points = {1, 1, -1, 2, 2, -1};
            g.texts = {"a", "b"};
            g.text = "t";
            all.push_back(g);
        }
    win.objects = all;
    win.z = 0;
    win.bar.shown = true;
    page.label_toggle = 1;
    const std::string text = page.text();
    // An unmatched save would carry a clip, shift or colour into whatever is drawn next. The
    // indented pairs are counted first, then all pairs, so a surplus at one level cannot hide
    // behind the other.
    EXPECT_EQ(count(text, "  gsave\n"), count(text, "  grestore\n"));
    EXPECT_EQ(count(text, "gsave\n"), count(text, "grestore\n"));
}

TEST(PostScriptOverlay, ScaleBarLabel) {
    // The length is rounded to one decimal and a zero decimal is dropped: 10.02 becomes 10.0 and
    // then 10, 9.96 also rounds to 10, and 2.5 stays.
    EXPECT_EQ(Page::scale_bar_text(10.02f), "10");
    EXPECT_EQ(Page::scale_bar_text(2.5f), "2.5");
    EXPECT_EQ(Page::scale_bar_text(9.96f), "10");
    // Lengths past the int range still round to a whole number.
    EXPECT_EQ(Page::scale_bar_text(3e9f), "3000000000");
    EXPECT_EQ(Page::scale_bar_text(-3e9f), "-3000000000");
    Window win;
    win.area_w = win.area_h = win.nx = win.ny = 8;
    // The values are given by position, so a field added to or moved within ScaleBarInfo changes
    // their meaning here without a compile error.
    win.bar = {true, 1, 0, 10.02f, 3, 1, 1, 4, 1};
    Page page(win);
    // Centred under a horizontal bar: x = 1 + 4 / 2 - 12 / 2 = -3, y = 3 + 1 + 2.
    const std::string snippet =
        "\n%-------------------Annotate Scale Bar-------------------\ngsave\n36 126 translate\n"
        "%----------------Begin Scale Bar Annotation description--\n\n"
        "%----------------------Character String Draw--------------------------\n"
        "  %set color for graphic type\n  gsave\n  1 0 0 setrgbcolor\n"
        "  -202.5 405 moveto\n  /Helvetica findfont 15 scalefont setfont\n  (10) show\n"
        "  grestore\ngrestore\n";
    EXPECT_NE(page.text().find(snippet), std::string::npos) << page.text();
    // The label is on unless this is cleared, as the check above passes without setting it.
    page.giLabelScaleBar = 0;
    EXPECT_EQ(page.text().find("Annotate Scale Bar"), std::string::npos);
}

}  // namespace
