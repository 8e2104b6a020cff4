// The demo's image tool run as a program: the bead stack, its summary and
// the PNG of its middle section, and the refusals.
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"

namespace {

struct Png {
    uint32_t width = 0, height = 0;
    int depth = 0, colour = -1;
    std::vector<std::vector<uint8_t>> rows;
};

uint32_t be32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
           uint32_t(uint8_t(s[at + 2])) << 8 | uint32_t(uint8_t(s[at + 3]));
}

// Reads an unfiltered 8-bit grey PNG, checking signature and chunk CRCs.
Png read_png(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), {});
    Png png;
    EXPECT_EQ(data.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::map<std::string, std::string> chunks;
    for (size_t pos = 8; pos + 12 <= data.size();) {
        const uint32_t length = be32(data, pos);
        const std::string kind = data.substr(pos + 4, 4), body = data.substr(pos + 8, length);
        const std::string typed = kind + body;
        EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size())),
                  be32(data, pos + 8 + length))
            << kind;
        chunks[kind] += body;
        pos += 12 + length;
    }
    const std::string& ihdr = chunks["IHDR"];
    if (ihdr.size() < 13) return png;
    png.width = be32(ihdr, 0);
    png.height = be32(ihdr, 4);
    png.depth = uint8_t(ihdr[8]);
    png.colour = uint8_t(ihdr[9]);
    std::vector<uint8_t> raw(size_t(png.height) * (png.width + 1));
    uLongf size = uLongf(raw.size());
    const std::string& idat = chunks["IDAT"];
    EXPECT_EQ(uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()),
                         uLong(idat.size())),
              Z_OK);
    for (uint32_t y = 0; y < png.height; ++y) {
        const auto row = raw.begin() + long(y) * (png.width + 1);
        EXPECT_EQ(*row, 0);  // no filter
        png.rows.emplace_back(row + 1, row + 1 + png.width);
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
    EXPECT_EQ(png.depth, 8);
    EXPECT_EQ(png.colour, 0);
    ASSERT_EQ(png.rows.size(), 30u);
    EXPECT_EQ(png.rows[15][20], 255);  // the bead's centre is the section's maximum
    EXPECT_EQ(png.rows[0][0], 0);
    EXPECT_NE(access((out + ".tmp").c_str(), F_OK), 0);
}

TEST_F(RoadToolTest, Refusals) {
    const std::vector<std::vector<std::string>> usage = {
        {"beads", bead, "0", "30", "9", "0.1", "0.2", "525"},
        {"beads", bead, "40", "30", "9", "-0.1", "0.2", "525"},
        {"beads", bead, "40", "30"},
        {"summary"},
        {"nothing"}};
    for (const auto& args : usage) EXPECT_EQ(run(args), 2) << args[0];
    EXPECT_NE(access(bead.c_str(), F_OK), 0);
    const std::string missing = work.file("missing.dv");
    EXPECT_EQ(run({"summary", missing}), 1);
    EXPECT_EQ(run({"png", missing, work.file("x.png")}), 1);
    EXPECT_NE(access(work.file("x.png").c_str(), F_OK), 0);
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
