// Raster files into matrices: grey, colour and 16-bit files, other shapes
// and a missing file.
#define cimg_display 0
#include <CImg.h>
#include <gtest/gtest.h>

#include <fstream>

#include "ct_test/work_dir.hpp"
#include "math/imread.hpp"

namespace {

// A binary PNM file: P5 (grey) or P6 (colour), 8 or 16 bits big-endian.
void pnm(const std::string& path, const char* magic, int width, int height, int maxval,
         const std::vector<int>& samples) {
    std::ofstream out(path, std::ios::binary);
    out << magic << "\n" << width << " " << height << "\n" << maxval << "\n";
    for (int v : samples) {
        if (maxval > 255) out.put(char(v >> 8));
        out.put(char(v & 255));
    }
}

}  // namespace

TEST(ImageRead, PnmFilesIntoEachForm) {
    ct_test::WorkDir dir("imr");
    std::vector<int> grey;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) grey.push_back(16 * r + 3 * c + 1);
    pnm(dir.file("g.pgm"), "P5", 4, 4, 255, grey);
    math::Matrix d;
    EXPECT_TRUE(math::imread(dir.file("g.pgm").c_str(), d));
    ASSERT_EQ(d.rows(), 4);
    ASSERT_EQ(d.cols(), 4);
    EXPECT_EQ(d.row(0), (math::Matrix(1, 4) << 1, 4, 7, 10).finished());
    EXPECT_EQ(d(3, 2), 16 * 3 + 6 + 1);

    // Colour: the first channel only.
    pnm(dir.file("c.ppm"), "P6", 2, 2, 255, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120});
    math::MatrixI rgb;
    EXPECT_TRUE(math::imread(dir.file("c.ppm").c_str(), rgb));
    EXPECT_EQ(rgb, (math::MatrixI(2, 2) << 10, 40, 70, 100).finished());

    // 16 bits into the unsigned 16-bit form.
    pnm(dir.file("w.pgm"), "P5", 2, 2, 65535, {1000, 65535, 300, 4097});
    math::MatrixU16 wide;
    EXPECT_TRUE(math::imread(dir.file("w.pgm").c_str(), wide));
    EXPECT_EQ(wide, (math::MatrixU16(2, 2) << 1000, 65535, 300, 4097).finished());

    // 3 wide, 5 high: 5 rows of 3.
    std::vector<int> tall;
    for (int i = 0; i < 15; ++i) tall.push_back(i);
    pnm(dir.file("t.pgm"), "P5", 3, 5, 255, tall);
    EXPECT_TRUE(math::imread(dir.file("t.pgm").c_str(), d));
    ASSERT_EQ(d.rows(), 5);
    ASSERT_EQ(d.cols(), 3);
    EXPECT_EQ(d(4, 0), 12);
    EXPECT_EQ(d(1, 2), 5);

    // A missing file raises CImg's exception; the matrix stays as it was.
    const math::Matrix before = d;
    EXPECT_THROW(math::imread(dir.file("none.pgm").c_str(), d), cimg_library::CImgIOException);
    EXPECT_EQ(d, before);
}
