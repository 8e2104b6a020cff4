// Documents written by the facade, read by an independent Python reader,
// by Pillow, ImageMagick and exiftool, and read back by the library.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "psd_test_support.hpp"
#include "psdfile/psdfile.h"

namespace {

using psd_test::reader;

// The helper expects three planes of w * h bytes, one after the other in a single buffer, and
// passes a pointer to each. It sets the size after the open, which would otherwise reset it.
class Document : public ::testing::Test {
  protected:
    // Writes planar RGB through the facade; true when committed.
    bool write(const std::string& path, unsigned long w, unsigned long h,
               std::vector<char>& planes) {
        PhotoshopFile doc;
        std::string name = path;
        if (!doc.OpenWriteFile(name.data())) return false;
        doc.SetImageWidth(w);
        doc.SetImageHeight(h);
        if (!doc.SetPlanarImageData(planes.data(), planes.data() + w * h, planes.data() + 2 * w * h,
                                    w * h))
            return false;
        return doc.CommitWriteFile();
    }
    ct_test::WorkDir dir_{"psdd"};
};

TEST_F(Document, TwoByTwoImageHoldsItsSectionsInOrder) {
    // Four bytes for each channel: red 1 to 4, green 10 to 40, blue 100 to 130. The cast is needed
    // where char is signed, as 130 does not fit and a braced list refuses the narrowing.
    std::vector<char> planes = {1, 2, 3, 4, 10, 20, 30, 40, 100, 110, 120, (char)130};
    std::string path = dir_.file("small.psd");
    ASSERT_TRUE(write(path, 2, 2, planes));
    auto r = reader("summary " + path);
    ASSERT_EQ(r["__status"], "0") << r["__output"];
    EXPECT_EQ(r["version"], "1");
    EXPECT_EQ(r["channels"], "3");
    EXPECT_EQ(r["rows"], "2");
    EXPECT_EQ(r["columns"], "2");
    EXPECT_EQ(r["depth"], "8");
    EXPECT_EQ(r["mode"], "3");
    EXPECT_EQ(r["blocks"], "1005,1036,1039");
    EXPECT_EQ(r["signatures"], "8BIM,8BIM,8BIM");
    EXPECT_EQ(r["layer_length"], "0");
    EXPECT_EQ(r["compression"], "0");
    // The planes stay whole in the file instead of being interleaved: 01020304, then 0a141e28,
    // then 646e7882, where 0x82 is 130.
    EXPECT_EQ(r["data"], "010203040a141e28646e7882");
    // Each half is a 16.16 fixed-point number and two 16-bit units: 012c0000 is 300, followed by
    // 0001 and 0001. The second half says the same for the vertical direction.
    EXPECT_EQ(r["block1005.data"], "012c000000010001012c000000010001");
    EXPECT_EQ(r["block1039.size"], "7264");
    // A 2-pixel image is enlarged to 112 x 112 by repeating its pixels.
    EXPECT_EQ(r["block1036.fields"].rfind("1,112,112,336,37632,", 0), 0u) << r["block1036.fields"];
    // ffd8 is the marker that opens a JPEG stream.
    EXPECT_EQ(r["block1036.jpeg_starts"], "ffd8");
}

// Works on PSDFile directly, without the facade, so the two blocks added here are the ones at the
// fixed offsets checked below.
TEST_F(Document, ResolutionBlockDefaultsAndThreeHundred) {
    std::string path = dir_.file("res.psd");
    PSDFile file;
    ASSERT_TRUE(file.OpenFileForWrite(path.data()));
    file.header.SetRows(1);
    file.header.SetColumns(1);
    char pixels[3] = {1, 2, 3};
    // One pixel in three channels, so three bytes.
    ASSERT_TRUE(file.imageData.SetDataBuffer(pixels, 3));
    auto* plain = new PSDResolutionInfoRB;
    auto* three_hundred = new PSDResolutionInfoRB;
    three_hundred->SetHorizResolution(300);
    three_hundred->SetVertResolution(300);
    file.imageRes.AddResourceBlock(plain);
    file.imageRes.AddResourceBlock(three_hundred);
    ASSERT_TRUE(file.WriteFile());
    // Closed before the bytes are read back, so that nothing is left waiting in a buffer.
    file.CloseFile();
    std::vector<char> b = psd_test::file_bytes(path);
    // header 26, colour mode 4, resources length 4, then the blocks
    ASSERT_GE(b.size(), 34u + 2 * 28u);
    // An untouched block holds 72 (0x48) in both directions, again as 16.16 fixed point followed
    // by two units.
    const unsigned char expected_plain[16] = {0x00, 0x48, 0, 0, 0, 1, 0, 1,
                                              0x00, 0x48, 0, 0, 0, 1, 0, 1};
    // The first block starts at 34, and its 12-byte header is stepped over to reach the data.
    EXPECT_EQ(std::memcmp(b.data() + 34 + 12, expected_plain, 16), 0);
    // The second block starts 28 bytes later, at 62. Its horizontal value is at data offset 0 and
    // the vertical one at 8, which gives the 12 and 20 used here; 0x012C is 300.
    EXPECT_EQ((unsigned char)b[34 + 28 + 12], 0x01);
    EXPECT_EQ((unsigned char)b[34 + 28 + 13], 0x2C);
    EXPECT_EQ((unsigned char)b[34 + 28 + 20], 0x01);
    EXPECT_EQ((unsigned char)b[34 + 28 + 21], 0x2C);
}

TEST_F(Document, SrgbProfileMatchesThePublishedLayout) {
    std::vector<char> planes = psd_test::gradient(8, 8);
    std::string path = dir_.file("profile.psd");
    ASSERT_TRUE(write(path, 8, 8, planes));
    auto r = reader("profile " + path);
    ASSERT_EQ(r["__status"], "0") << r["__output"];
    EXPECT_EQ(r["profile_size"], "7264");
    EXPECT_EQ(r["version"], "0210");
    EXPECT_EQ(r["class"], "mntr");
    EXPECT_EQ(r["space"], "RGB ");
    EXPECT_EQ(r["pcs"], "XYZ ");
    EXPECT_EQ(r["date"], "1998,2,9,6,49,0");
    EXPECT_EQ(r["acsp"], "acsp");
    EXPECT_EQ(r["platform"], "MSFT");
    EXPECT_EQ(r["illuminant"], "0000f6d5000100000000d32c");
    EXPECT_EQ(r["tags"], "17");
    // The first tag's data follows the table directly: 128 bytes of header, 4 of count and 17
    // entries of 12 make 336. Its 51 bytes end at 387, and the next tag starts at 388, the next
    // multiple of four.
    EXPECT_EQ(r["tag.cprt"], "336,51");
    EXPECT_EQ(r["tag.desc"], "388,108");
    // Compares the size after the comma and leaves the offset open.
    EXPECT_EQ(r["tag.vued"].substr(r["tag.vued"].find(',') + 1), "134");
    // The curve is 12 bytes of header and 1024 values of two bytes, 2060 in all. It ends at 5204 +
    // 2060 = 7264, the end of the profile.
    EXPECT_EQ(r["tag.bTRC"], "5204,2060");
    EXPECT_EQ(r["wtpt"].substr(0, 8), "0000f351");
    EXPECT_EQ(r["curve_count"], "1024");
    EXPECT_EQ(r["curve_equal"], "1");
    // The three channels share one curve, so the green and blue ones must match the red.
    EXPECT_EQ(r["gTRC_same"], "1");
    EXPECT_EQ(r["bTRC_same"], "1");
    EXPECT_EQ(r["desc"], "sRGB IEC61966-2.1");
}

TEST_F(Document, OtherProgramsReadTheGradient) {
    if (system("/usr/bin/python3 -c 'import PIL, numpy' 2>/dev/null") != 0)
        GTEST_SKIP() << "Pillow or numpy is not installed";
    const unsigned long w = 640, h = 480;
    std::vector<char> planes = psd_test::gradient(w, h);
    std::string path = dir_.file("gradient.psd"), raw = dir_.file("gradient.raw");
    ASSERT_TRUE(write(path, w, h, planes));
    // The raw planes go to a file of their own, so the reader can compare the decoded pixels with
    // the source.
    psd_test::write_bytes(raw, planes);

    auto p = reader("pillow " + path + " " + raw);
    ASSERT_EQ(p["__status"], "0") << p["__output"];
    EXPECT_EQ(p["size"], "640x480");
    EXPECT_EQ(p["mode"], "RGB");
    EXPECT_EQ(p["pixels_equal"], "1");
    EXPECT_EQ(p["has_profile"], "1");
    EXPECT_EQ(p["description"], "sRGB IEC61966-2.1");
    // Converting through the embedded profile rounds, so a difference of up to 2 is accepted.
    EXPECT_LE(std::stoi(p["srgb_max_diff"]), 2);

    auto t = reader("thumbnail " + path + " " + raw + " 640 480");
    ASSERT_EQ(t["__status"], "0") << t["__output"];
    // 640 pixels shrink to 112, and 480 / (640 / 112) is 84.
    EXPECT_EQ(t["thumb"], "112x84");
    EXPECT_EQ(t["comment"], "Tenbrook LLC");
    // Scaling and JPEG compression both lose detail, so the thumbnail is compared with a tolerance
    // and not for equality.
    EXPECT_LE(std::stoi(t["thumb_max_diff"]), 6);

    // ImageMagick's decode of the merged image equals the planes.
    std::string ppm = dir_.file("gradient.ppm");
    // "[0]" picks the first image of the document, the merged one. The quotes keep the shell from
    // taking the brackets as a pattern.
    ASSERT_EQ(system(("convert '" + path + "[0]' " + ppm + " 2>/dev/null").c_str()), 0);
    std::vector<char> image = psd_test::file_bytes(ppm);
    ASSERT_GE(image.size(), 3 * w * h);
    // The PPM's text header varies in length, so the pixels are counted back from the end of the
    // file.
    const char* px = image.data() + image.size() - 3 * w * h;
    bool same = true;
    // PPM keeps the three samples of a pixel together, while the source keeps whole planes: sample
    // c of pixel i is at 3 * i + c in one and at c * w * h + i in the other.
    for (unsigned long i = 0; i < w * h && same; ++i)
        for (int c = 0; c < 3; ++c) same &= px[3 * i + c] == planes[c * w * h + i];
    EXPECT_TRUE(same);

    // exiftool is optional; without it the test still passes on the checks above.
    if (system("which exiftool >/dev/null 2>&1") == 0) {
        std::string out = dir_.file("exif.txt");
        ASSERT_EQ(system(("exiftool -s -XResolution -PhotoshopThumbnail -ProfileDescription "
                          "-DeviceModelDesc " +
                          path + " > " + out)
                             .c_str()),
                  0);
        std::string text;
        for (char c : psd_test::file_bytes(out)) text += c;
        // The run of spaces is part of the match, because the -s output pads tag names to a
        // column.
        EXPECT_NE(text.find("XResolution                     : 300"), std::string::npos) << text;
        EXPECT_NE(text.find("PhotoshopThumbnail"), std::string::npos) << text;
        EXPECT_NE(text.find("sRGB IEC61966-2.1"), std::string::npos) << text;
        EXPECT_NE(text.find("IEC 61966-2.1 Default RGB colour space - sRGB"), std::string::npos)
            << text;
    }
}

TEST_F(Document, FacadeReadsBackWhatItWrote) {
    // The odd sizes make the rows 33 bytes long, so row padding or swapped dimensions would show
    // in the comparison.
    std::vector<char> planes = psd_test::gradient(33, 17);
    std::string path = dir_.file("back.psd");
    ASSERT_TRUE(write(path, 33, 17, planes));
    PhotoshopFile doc;
    ASSERT_TRUE(doc.OpenReadFile(path.data()));
    EXPECT_EQ(doc.GetImageWidth(), 33u);
    EXPECT_EQ(doc.GetImageHeight(), 17u);
    // The channel count, depth and mode were never set by the helper, so these are the facade's
    // defaults after a trip through the file.
    EXPECT_EQ(doc.GetImageChannels(), 3);
    EXPECT_EQ(doc.GetImageDepth(), 8);
    EXPECT_EQ(doc.GetImageMode(), PSDHeader::MODE_RGB);
    EXPECT_STREQ(doc.GetImageModeAsName(), "RGB");
    EXPECT_EQ(doc.GetImageCompression(), 0);
    ASSERT_EQ(doc.GetImageDataLen(), planes.size());
    EXPECT_EQ(std::memcmp(doc.GetImageData(), planes.data(), planes.size()), 0);
    PSDImageRes& res = doc.GetFile()->imageRes;
    ASSERT_EQ(res.GetNumResourceBlocks(), 3u);
    // The casts check that reading builds the specific class for each block, in the order in which
    // the blocks were written.
    auto* resolution = dynamic_cast<PSDResolutionInfoRB*>(res.GetResourceBlock(0));
    ASSERT_NE(resolution, nullptr);
    EXPECT_EQ(resolution->GetHorizResolution(), 300);
    auto* thumbnail = dynamic_cast<PSDThumbnailRB*>(res.GetResourceBlock(1));
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_EQ(thumbnail->GetWidth(), 112u);
    EXPECT_EQ(thumbnail->GetHeight(), 58u);  // 17 / (33 / 112) rounded
    // GetData points at the JPEG itself and not at the fields before it, so the first byte is
    // 0xFF.
    EXPECT_EQ((unsigned char)thumbnail->GetData()[0], 0xFF);
    auto* profile = dynamic_cast<PSDICCProfileRB*>(res.GetResourceBlock(2));
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->GetNumTags(), 17u);
    EXPECT_STREQ(profile->GetHdrModelAsName(), "sRGB");
    // The version bytes are 02 10, and the second is printed as a decimal number: 0x10 gives 16.
    EXPECT_STREQ(profile->GetHdrProfileVersionAsString(), "2.16");
    ASSERT_NE(profile->FindTag(PSDICCTag::TAGID_TECHNOLOGY), nullptr);
    EXPECT_STREQ(profile->FindTag(PSDICCTag::TAGID_TECHNOLOGY)->GetAttributeAsName(),
                 "Signature:CRT ");
}

TEST_F(Document, FacadeRefusals) {
    std::vector<char> planes = psd_test::gradient(4, 4);
    // Each row sets what is done before the commit and what must come of it. In the first row the
    // data is accepted and the commit still fails, because the open has cleared the size.
    struct Case {
        const char* name;
        bool size_before_open, data, one_channel;
        bool committed, has_thumbnail;
    } cases[] = {
        {"size set before the open is reset", true, true, false, false, false},
        {"no image data", false, false, false, false, false},
        {"one channel has no thumbnail", false, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_.file("refused.psd");
        // The rows share one path, so a file left by an earlier row would spoil the check for
        // existence.
        std::remove(path.c_str());
        PhotoshopFile doc;
        if (c.size_before_open) {
            doc.SetImageWidth(4);
            doc.SetImageHeight(4);
        }
        ASSERT_TRUE(doc.OpenWriteFile(path.data()));
        if (!c.size_before_open) {
            doc.SetImageWidth(4);
            doc.SetImageHeight(4);
        }
        if (c.one_channel) {
            // Set after the open, like the size, and together: one channel goes with the grayscale
            // mode.
            doc.SetImageChannels(1);
            doc.SetImageMode(PSDHeader::MODE_GRAYSCALE);
        }
        if (c.data) {
            // A 4 x 4 image needs 16 bytes for one channel and 48 for three.
            ASSERT_TRUE(doc.SetImageData(planes.data(), c.one_channel ? 16 : 48));
        }
        EXPECT_EQ(doc.CommitWriteFile(), c.committed);
        struct stat st;
        // A refused commit must leave nothing under the target name.
        EXPECT_EQ(stat(path.c_str(), &st) == 0, c.committed);
        if (c.committed) {
            auto r = reader("summary " + path);
            EXPECT_EQ(r["blocks"], c.has_thumbnail ? "1005,1036,1039" : "1005,1039");
        }
    }
}

TEST(Thumbnail, SizesOfTheScaledJpeg) {
    // The width always becomes 112 and the height follows it: 1024 x 768 gives 768 / (1024 / 112)
    // = 84. Small images are enlarged, so 50 x 20 gives 44.8, rounded to 45.
    struct Case {
        unsigned long w, h, tw, th;
    } cases[] = {{512, 512, 112, 112}, {1024, 768, 112, 84}, {112, 40, 112, 40}, {50, 20, 112, 45}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        std::vector<char> planes = psd_test::gradient(c.w, c.h);
        PSDThumbnailRB block;
        ASSERT_TRUE(block.CreateThumbnailFromData(112, c.w, c.h, planes.data()));
        EXPECT_EQ(block.GetWidth(), c.tw);
        EXPECT_EQ(block.GetHeight(), c.th);
        // The row length counts three bytes per pixel plus padding, so a width of 112 gives 336.
        // The size on the next line is that of the unpacked image, not of the JPEG.
        EXPECT_EQ(block.GetWidthBytes(), CalculatePaddedWidth(c.tw));
        EXPECT_EQ(block.GetSize(), CalculatePaddedWidth(c.tw) * c.th);
        unsigned long cs = block.GetCompressedSize();
        // 28 bytes of fields come before the JPEG, and an odd total is rounded up to even: a JPEG
        // of 1001 bytes gives 1029, stored as 1030. The whole block adds its 12-byte header.
        EXPECT_EQ(block.GetDataBlockSize(), 28 + cs + ((28 + cs) & 1));
        EXPECT_EQ(block.GetResourceBlockSize(), block.GetDataBlockSize() + 12);
    }
    PSDThumbnailRB big;
    // The row length follows the width even when no thumbnail has been made: 0 at first, then 112
    // * 3 = 336.
    EXPECT_EQ(big.GetWidthBytes(), 0u);
    big.SetWidth(112);
    EXPECT_EQ(big.GetWidthBytes(), 336u);
}

TEST(Thumbnail, EncoderErrorsAreFailuresNotExits) {
    // 30000 x 100 scales to a height of 0; the block keeps its earlier JPEG.
    std::vector<char> small = psd_test::gradient(200, 100);
    PSDThumbnailRB block;
    ASSERT_TRUE(block.CreateThumbnailFromData(112, 200, 100, small.data()));
    // The pointer is kept to show that a failed call leaves the same buffer in place, not a new
    // one.
    char* before = block.GetData();
    // Scaling 30000 down to 112 divides by about 268, so a height of 100 becomes 0.37 and rounds
    // to 0, which the encoder rejects.
    std::vector<char> wide(3ul * 30000 * 100, 7);
    EXPECT_FALSE(block.CreateThumbnailFromData(112, 30000, 100, wide.data()));
    EXPECT_EQ(block.GetData(), before);
    // Still the height of the first thumbnail: 100 / (200 / 112) = 56.
    EXPECT_EQ(block.GetHeight(), 56u);
}

}  // namespace

namespace {

// The library names only the C library and the C++ runtime (and the
// sanitizers' runtimes in a sanitized build): libjpeg comes from the program.
TEST(Library, NeedsOnlyTheRuntime) {
    // readelf -d prints the dynamic section, with one line for each library needed. Its error
    // output is merged in and ignored below, as it lacks the text searched for.
    FILE* p = popen((std::string("readelf -d ") + PSDFILE_SO + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512];
    std::vector<std::string> needed;
    while (std::fgets(line, sizeof line, p)) {
        std::string s = line;
        // The text searched for is 17 characters long, so the name starts at + 17 and runs up to
        // the closing bracket: "[libc.so.6]" gives "libc.so.6".
        size_t at = s.find("Shared library: [");
        if (at != std::string::npos) needed.push_back(s.substr(at + 17, s.find(']') - at - 17));
    }
    pclose(p);
    // If readelf is absent or fails, the list stays empty and the loop would pass without checking
    // anything.
    ASSERT_FALSE(needed.empty());
    // The sanitizer runtimes are matched by prefix, because the number at the end of their names
    // differs between compilers.
    for (const std::string& lib : needed)
        EXPECT_TRUE(lib == "libc.so.6" || lib == "libstdc++.so.6" || lib == "libm.so.6" ||
                    lib == "libgcc_s.so.1" || lib.rfind("libasan.", 0) == 0 ||
                    lib.rfind("libubsan.", 0) == 0)
            << lib;
}

}  // namespace
