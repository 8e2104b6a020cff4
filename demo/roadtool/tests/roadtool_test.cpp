// The demo's image tool run as a program: the bead stack, its summary, the
// PNG of its middle section (alone or beside another's), the measures of
// the resolution specimen, and the refusals.
#include <gtest/gtest.h>
#include <png.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "imwin/imwin.h"
#include "sim/scene.hpp"

namespace {

struct Png {
    uint32_t width = 0, height = 0;
    uint32_t format = ~0u;  // libpng's description of the file's pixels
    std::vector<std::vector<uint8_t>> rows;
};

// Reads a PNG with libpng, as 8-bit grey rows.
Png read_png(const std::string& path) {
    Png png;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << path << ": " << image.message;
        return png;
    }
    png.width = image.width;
    png.height = image.height;
    png.format = image.format;
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        ADD_FAILURE() << path << ": " << image.message;
        return png;
    }
    for (uint32_t y = 0; y < png.height; ++y) {
        const auto row = pixels.begin() + long(y) * png.width;
        png.rows.emplace_back(row, row + png.width);
    }
    return png;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class RoadToolTest : public ::testing::Test {
  protected:
    int run(std::vector<std::string> args) {
        args.insert(args.begin(), ROADTOOL);
        return ct_test::run_program(args, log);
    }
    ct_test::WorkDir work{"rt"};
    std::string log = work.file("roadtool.log");
    std::string bead = work.file("bead.dv");
};

TEST_F(RoadToolTest, BeadStackSummaryAndPng) {
    ASSERT_EQ(run({"beads", bead, "40", "30", "9", "0.1", "0.2", "525"}), 0) << read_text(log);
    ASSERT_EQ(run({"summary", bead}), 0);
    const std::string text = read_text(log);
    for (const char* line :
         {"40 x 30, Z 9, W 1, T 1", "pixel mode  2", "0.1000 x 0.1000 x 0.2000 um",
          "525 nm: min 20.0, max 10020.0", "last title  roadtool: synthetic widefield bead"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

    const std::string out = work.file("mid.png");
    ASSERT_EQ(run({"png", bead, out}), 0) << read_text(log);
    const Png png = read_png(out);
    EXPECT_EQ(png.width, 40u);
    EXPECT_EQ(png.height, 30u);
    EXPECT_EQ(png.format, uint32_t(PNG_FORMAT_GRAY));  // 8-bit grey
    ASSERT_EQ(png.rows.size(), 30u);
    EXPECT_EQ(png.rows[15][20], 255);  // the bead's centre is the section's maximum
    EXPECT_EQ(png.rows[0][0], 0);
    EXPECT_NE(access((out + ".tmp").c_str(), F_OK), 0);
}

// Two images: their middle sections side by side, scaled together; images
// of different sizes are refused without a file.
TEST_F(RoadToolTest, PngPutsImagesSideBySide) {
    ASSERT_EQ(run({"beads", bead, "40", "30", "9", "0.1", "0.2", "525"}), 0) << read_text(log);
    const std::string wide = work.file("wide.dv"), small = work.file("small.dv");
    ASSERT_EQ(run({"beads", wide, "40", "30", "9", "0.1", "0.2", "525", "0.5"}), 0)
        << read_text(log);
    ASSERT_EQ(run({"beads", small, "20", "30", "9", "0.1", "0.2", "525"}), 0) << read_text(log);
    const std::string out = work.file("pair.png");
    ASSERT_EQ(run({"png", bead, wide, out}), 0) << read_text(log);
    const Png png = read_png(out);
    EXPECT_EQ(png.width, 80u);
    EXPECT_EQ(png.height, 30u);
    ASSERT_EQ(png.rows.size(), 30u);
    EXPECT_EQ(png.rows[15][20], 255);
    // The low-aperture bead is wider: brighter than the sharp one beside its centre.
    EXPECT_GT(png.rows[15][40 + 23], png.rows[15][23]);

    const std::string refused = work.file("refused.png");
    EXPECT_EQ(run({"png", bead, small, refused}), 1);
    EXPECT_NE(read_text(log).find("is 20 x 30"), std::string::npos) << read_text(log);
    EXPECT_NE(access(refused.c_str(), F_OK), 0);
}

// Labels go in a black band above the pictures, each at its panel's left;
// the pictures below are unchanged.
TEST_F(RoadToolTest, PngLabelsEachPanelAboveIt) {
    ASSERT_EQ(run({"beads", bead, "40", "30", "9", "0.1", "0.2", "525"}), 0) << read_text(log);
    const std::string out = work.file("labelled.png");
    ASSERT_EQ(run({"png", "-l", "raw", "-l", "deconvolved", bead, bead, out}), 0) << read_text(log);
    const Png png = read_png(out);
    EXPECT_EQ(png.width, 80u);
    ASSERT_GT(png.height, 30u);
    const uint32_t band = png.height - 30;
    ASSERT_EQ(png.rows.size(), png.height);
    EXPECT_EQ(png.rows[band + 15][20], 255);
    EXPECT_EQ(png.rows[band + 15][60], 255);
    auto lit = [&](uint32_t from, uint32_t to) {
        int n = 0;
        for (uint32_t y = 0; y < band; ++y)
            for (uint32_t x = from; x < to; ++x) n += png.rows[y][x] == 255;
        return n;
    };
    EXPECT_GT(lit(0, 40), 20);
    EXPECT_GT(lit(40, 80), 20);
    EXPECT_EQ(png.rows[0][0], 0);

    const std::string refused = work.file("refused.png");
    EXPECT_EQ(run({"png", "-l", "raw", bead, bead, refused}), 2);
    EXPECT_EQ(run({"png", "-l", "Raw", "-l", "x", bead, bead, refused}), 2);
    EXPECT_NE(access(refused.c_str(), F_OK), 0);
}

TEST_F(RoadToolTest, Refusals) {
    const std::vector<std::vector<std::string>> usage = {
        {"beads", bead, "0", "30", "9", "0.1", "0.2", "525"},
        {"beads", bead, "40", "30", "9", "-0.1", "0.2", "525"},
        {"beads", bead, "40", "30"},
        {"summary"},
        {"measure", bead, bead, "525"},
        {"measure", bead, bead, "525", "0"},
        {"nothing"}};
    for (const auto& args : usage) EXPECT_EQ(run(args), 2) << args[0];
    EXPECT_NE(access(bead.c_str(), F_OK), 0);
    const std::string missing = work.file("missing.dv");
    EXPECT_EQ(run({"summary", missing}), 1);
    EXPECT_EQ(run({"png", missing, work.file("x.png")}), 1);
    EXPECT_NE(access(work.file("x.png").c_str(), F_OK), 0);
}

// A noise-free stack of the resolution specimen seen from the stage's
// origin through a Gaussian of `sigma` um, 512 x 512 pixels of 0.1075 um
// and 5 sections 0.2 um apart around the focal plane.
bool write_specimen(const std::string& path, double sigma) {
    constexpr int kStream = 7, n = 512, nz = 5;
    constexpr float dx = 0.1075f, dz = 0.2f, wave = 525.0f;
    sim::Scene scene;
    scene.specimen.kind = sim::SpecimenKind::Resolution;
    scene.specimen.brightness = 1000;
    scene.specimen.psfLateral = sigma;
    scene.specimen.psfAxial = 0.7;
    if (IMOpen(kStream, path.c_str(), "new")) return false;
    IMAlCon(kStream, 1);
    if (IMCrHdr2(kStream, n, n, nz, 1, 1, 0, 2)) return false;
    IMAlWav(kStream, 1, &wave);
    IMAlDel2(kStream, dx, dx, dz);
    std::vector<float> plane(size_t(n) * n);
    float hi = 0;
    for (int z = 0; z < nz; ++z) {
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const float v = float(sim::specimen_light(scene, (x + 0.5 - n / 2) * dx,
                                                          (y + 0.5 - n / 2) * dx, (z - 2) * dz));
                plane[size_t(y) * n + x] = v;
                hi = std::max(hi, v);
            }
        if (IMWrSec(kStream, plane.data())) return false;
    }
    if (IMWrHdr(kStream, "roadtool test: resolution specimen", 0, 0.0f, hi, 0.0f)) return false;
    return IMClose(kStream) == 0;
}

// The beads' FWHM and the close pair's contrast of two stacks, against the
// Gaussians they were made with: a wide one whose pair barely dips and a
// narrow one that separates it.
TEST_F(RoadToolTest, MeasureGivesTheSpecimensWidthsAndContrast) {
    const double wide = 0.1575, narrow = 0.1;
    const std::string raw = work.file("raw.dv"), sharp = work.file("sharp.dv");
    ASSERT_TRUE(write_specimen(raw, wide));
    ASSERT_TRUE(write_specimen(sharp, narrow));
    ASSERT_EQ(run({"measure", raw, sharp, "525", "0.1575"}), 0) << read_text(log);
    const std::string text = read_text(log);
    double fr = 0, fd = 0, psf = 0, gap = 0, cr = 0, cd = 0, cpsf = 0;
    ASSERT_EQ(std::sscanf(text.c_str(),
                          "beads: mean FWHM raw %lf um, deconvolved %lf um (%*[^)]); point "
                          "spread function %lf um\nfilaments %lf um apart: contrast raw %lf, "
                          "deconvolved %lf; point spread function %lf",
                          &fr, &fd, &psf, &gap, &cr, &cd, &cpsf),
              7)
        << text;
    const double to_fwhm = 2.0 * std::sqrt(2.0 * std::log(2.0));
    auto contrast = [](double sigma) {
        const double g2 = 0.43 * 0.43 / (sigma * sigma);
        const double peak = 1.0 + std::exp(-g2 / 2.0), dip = 2.0 * std::exp(-g2 / 8.0);
        return (peak - dip) / (peak + dip);
    };
    EXPECT_NEAR(psf, to_fwhm * wide, 0.001);
    EXPECT_NEAR(fr, to_fwhm * wide, 0.02 * to_fwhm * wide) << text;
    EXPECT_NEAR(fd, to_fwhm * narrow, 0.02 * to_fwhm * narrow) << text;
    EXPECT_NEAR(gap, 0.43, 0.001);
    EXPECT_NEAR(cpsf, contrast(wide), 0.01);
    EXPECT_NEAR(cr, contrast(wide), 0.02) << text;
    EXPECT_NEAR(cd, contrast(narrow), 0.02) << text;

    // A stack without the specimen's features is refused.
    ASSERT_EQ(run({"beads", bead, "40", "30", "9", "0.1", "0.2", "525"}), 0) << read_text(log);
    EXPECT_EQ(run({"measure", bead, bead, "525", "0.1575"}), 1);
    EXPECT_NE(read_text(log).find("not in the images"), std::string::npos) << read_text(log);
}

// A header claiming a 65536 x 32768 section of floats in an 18 KB file: the
// PNG is refused at once with the library's text, nothing allocated for it.
TEST_F(RoadToolTest, PngRefusesFileShorterThanItsHeaderClaims) {
    ASSERT_EQ(run({"beads", bead, "40", "30", "9", "0.1", "0.2", "525"}), 0) << read_text(log);
    std::string bytes;
    {
        std::ifstream in(bead, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    int32_t ext = 0;
    std::memcpy(&ext, bytes.data() + 92, sizeof ext);
    bytes.resize(1024 + size_t(ext) + 17408);
    const int32_t sizes[3] = {65536, 32768, 1};
    std::memcpy(bytes.data(), sizes, sizeof sizes);
    const std::string liar = work.file("liar.dv");
    std::ofstream(liar, std::ios::binary) << bytes;

    const std::string out = work.file("liar.png");
    EXPECT_EQ(run({"png", liar, out}), 1);
    EXPECT_NE(read_text(log).find(
                  "The header claims 8589934592 bytes of image data but the file holds 17408."),
              std::string::npos)
        << read_text(log);
    EXPECT_NE(access(out.c_str(), F_OK), 0);
}

}  // namespace
