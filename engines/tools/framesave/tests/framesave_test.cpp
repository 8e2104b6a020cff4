// The frame writers in process: TIFF tags and samples for every type and
// compression, the shift of negative values, the JPEG comment, sizes and
// colour map, refusals and a failed working buffer. Files are read back by
// tiffdump, tifffile and PIL.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "framesave/colours.hpp"
#include "framesave/framesave.h"
#include "framesave/samples.hpp"
#include "framesave/testing.hpp"

namespace {

using ct_test::read_file;

// Tells whether the file can be opened for reading, so a file that is there but unreadable also
// counts as absent.
bool exists(const std::string& path) {
    return std::ifstream(path).good();
}

// A plane with a different value in every row and column; three planes for
// colour.
std::vector<float> planes(int w, int h, int count, float low, float high) {
    // The planes lie one after another, each row by row: pixel x of row y in plane k is at (k * h
    // + y) * w + x. The remainder divides by w + 3h, which is more than x + 3y can reach, so plane
    // 0 starts at `low`, never wraps and stays below `high`. For 37 x 23 from -20 to 1000 its
    // largest value is -20 + 1020 * 102 / 106, about 961.5. Each further plane is offset by 7
    // steps and may wrap.
    std::vector<float> v(size_t(w) * size_t(h) * size_t(count));
    for (int k = 0; k < count; ++k)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                v[(size_t(k) * h + y) * w + x] =
                    low +
                    (high - low) * float((x + 3 * y + 7 * k) % (w + 3 * h)) / float(w + 3 * h);
    return v;
}

// Each test gets a fresh fixture and so its own `dir_`. Within one test the helpers reuse fixed
// file names there, so a later call replaces the log or raw file of an earlier one.
class FrameSave : public ::testing::Test {
  protected:
    // The value of one tag in tiffdump's listing ("" when absent).
    std::string tag(const std::string& dump, const std::string& name) {
        // Callers pass the name with its tag number, as in "MinSampleValue (280)". Without the
        // number the search could stop inside "SMinSampleValue (340)", whose name contains the
        // shorter one.
        const size_t at = dump.find(name);
        if (at == std::string::npos) return "";
        // The value is the text between the first angle brackets after the name; a tag with
        // several values gives them all, separated by spaces.
        const size_t open = dump.find('<', at), close = dump.find('>', open);
        return dump.substr(open + 1, close - open - 1);
    }
    std::string tiffdump(const std::string& file) {
        const std::string log = dir_.file("dump.log");
        // The log name is the same for each call, so the old one goes first: a dump that fails to
        // start cannot hand back the listing of an earlier file.
        std::remove(log.c_str());
        EXPECT_EQ(ct_test::run_program({"/usr/bin/tiffdump", file}, log), 0);
        return read_file(log);
    }
    // Runs the checker; its output line.
    std::string check(const std::vector<std::string>& args, int expect_status = 0) {
        // The checker's output goes to a log of its own, apart from tiffdump's. A status other
        // than the expected one fails the test and prints that log, but the text is still returned
        // to the caller.
        const std::string log = dir_.file("check.log");
        std::remove(log.c_str());
        std::vector<std::string> argv{"/usr/bin/python3", FRAME_CHECK};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(ct_test::run_program(argv, log), expect_status) << read_file(log);
        return read_file(log);
    }
    // Writes the floats as bare bytes in the machine's order, with no header, so the checker has
    // to be given width and height as arguments. The stream is a temporary that closes at the end
    // of its statement, which puts the data on disk before the path is returned.
    std::string raw(const std::vector<float>& v) {
        const std::string path = dir_.file("planes.raw");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * 4));
        return path;
    }

    ct_test::WorkDir dir_{"framesave", false, false};
};

// Five cases by four compressions make 20 runs. JPEG refuses the three cases of types 1 and 3, so
// 17 files have their tags checked; the two JPEG files that remain are lossy, which leaves 15
// whose samples are compared.
TEST_F(FrameSave, TiffTagsAndSamplesForEveryTypeAndCompression) {
    const int w = 37, h = 23;
    // The map sends all three channels to record 0, and the checker is told 10 and 900 to match.
    // The other records hold different ranges, so a writer that picked one of them would give
    // wrong samples.
    const ScaleSpec records[3] = {{10, 900, 1}, {0, 500, 0}, {-50, 50, 1}};
    const int map[3] = {0, 0, 0};
    struct Case {
        int type, scale;
        const char *bits, *samples, *photometric, *format;
    };
    // Type 1 is listed both scaled and unscaled because its range tags differ between the two. The
    // strings are the values as tiffdump prints them: photometric 1 is black at zero and 2 is RGB,
    // format 1 is unsigned integer and 3 is floating point.
    const std::vector<Case> cases = {{0, 1, "8", "3", "1", "1"},
                                     {1, 1, "16", "3", "1", "1"},
                                     {1, 0, "16", "3", "1", "1"},
                                     {2, 1, "8", "3", "2", "1"},
                                     {3, 0, "32", "3", "1", "3"}};
    // TIFF's own codes for none, LZW, PackBits and JPEG; the position in this list is the number
    // passed to the writer.
    const char* compressions[] = {"1", "5", "32773", "7"};
    for (const Case& c : cases)
        for (int compression = 0; compression < 4; ++compression) {
            SCOPED_TRACE("type " + std::to_string(c.type) + " scale " + std::to_string(c.scale) +
                         " compression " + std::to_string(compression));
            const std::string file = dir_.file("t.tif");
            // All runs share one name. Without the removal, the refused 16-bit JPEG run would find
            // the file of the PackBits run before it, and the check that nothing was written would
            // fail.
            std::remove(file.c_str());
            // The values reach past both ends of the record's 10 to 900, so scaled runs also meet
            // samples outside the range.
            const std::vector<float> data = planes(w, h, 3, -20, 1000);
            // The flag just before the records, called scale_all in RefusalsLeaveNoFile, is on for
            // compressions 1 and 3 and off for 0 and 2. Every channel uses the same record, so the
            // expected samples do not depend on it.
            const int written = TBKTiffSaveFile(file.c_str(), data.data(), 0, map, w, h, -20, 1000,
                                                c.scale, 0, 1, c.type, compression, 75, 0,
                                                compression % 2, records, nullptr, 0, 100);
            if (compression == 3 && (c.type == 1 || c.type == 3)) {
                // libtiff's JPEG coding takes 8-bit samples only.
                EXPECT_EQ(written, 0);
                EXPECT_FALSE(exists(file));
                continue;
            }
            ASSERT_EQ(written, 1);
            const std::string dump = tiffdump(file);
            // 0x4949 is the mark "II" of a little-endian TIFF.
            EXPECT_NE(dump.find("0x4949"), std::string::npos);
            // tiffdump cuts long texts; the count is that of the text and its NUL.
            EXPECT_NE(dump.find("Software (305) ASCII (2) 26<Source: Celestor, Marevo"),
                      std::string::npos);
            EXPECT_EQ(tag(dump, "ImageWidth (256)"), "37");
            EXPECT_EQ(tag(dump, "ImageLength (257)"), "23");
            const std::string bits = tag(dump, "BitsPerSample (258)");
            // Three channels give "8 8 8", one gives "8"; only the first value is compared.
            EXPECT_EQ(bits.substr(0, bits.find(' ')), c.bits);
            EXPECT_EQ(tag(dump, "SamplesPerPixel (277)"), c.type == 2 ? "3" : "1");
            EXPECT_EQ(tag(dump, "Compression (259)"), compressions[compression]);
            EXPECT_EQ(tag(dump, "Photometric (262)"), c.photometric);
            EXPECT_EQ(tag(dump, "Orientation (274)"), "1");
            EXPECT_EQ(tag(dump, "PlanarConfig (284)"), "1");
            const std::string format = tag(dump, "SampleFormat (339)");
            EXPECT_EQ(format.substr(0, format.find(' ')), c.format);
            EXPECT_EQ(tag(dump, "RowsPerStrip (278)"), "23");
            // Samples of 8 bits, and scaled ones of any type, are tagged with the full range of
            // the stored type and carry no tag 340. Unscaled 16-bit and float files must carry
            // tags 340 and 341, whose values are not compared here.
            if (c.type == 0 || c.type == 2 || c.scale) {
                EXPECT_EQ(tag(dump, "MinSampleValue (280)").substr(0, 1), "0");
                // The prefix is as long as the expected number, so the repeated values of a
                // three-channel file compare equal too.
                EXPECT_EQ(tag(dump, "MaxSampleValue (281)").substr(0, c.type == 1 ? 5 : 3),
                          c.type == 1 ? "65535" : "255");
                EXPECT_EQ(tag(dump, "SMinSampleValue (340)"), "");
            } else {
                EXPECT_NE(tag(dump, "SMinSampleValue (340)"), "");
                EXPECT_NE(tag(dump, "SMaxSampleValue (341)"), "");
            }
            if (compression == 3) continue;  // lossy
            // After the sizes come type, scale, the record's low and high, and the amount added to
            // each sample, here 0. Colour files need the channel map as well, appended below.
            std::vector<std::string> args{"tiff",
                                          file,
                                          raw(data),
                                          "37",
                                          "23",
                                          std::to_string(c.type),
                                          std::to_string(c.scale),
                                          "10",
                                          "900",
                                          "0"};
            if (c.type == 2) args.insert(args.end(), {"0", "0", "0"});
            check(args);
        }
}

// Runs once with interleaved channels and once with separate planes, which PlanarConfig reports as
// 1 and 2. The samples expected are the same for both.
TEST_F(FrameSave, ColourTiffTakesEachChannelsRecordAndBlanksUnusedOnes) {
    const int w = 16, h = 12;
    const ScaleSpec records[2] = {{0, 1000, 1}, {0, 1000, 1}};
    const std::vector<float> data = planes(w, h, 3, 0, 1000);
    for (int planar : {0, 1}) {
        // Red takes record 0, green record 1, and -1 leaves blue without a record. The checker
        // receives the same three numbers at the end of its arguments.
        const int map[3] = {0, 1, -1};
        const std::string file = dir_.file("rgb.tif");
        ASSERT_EQ(TBKTiffSaveFile(file.c_str(), data.data(), 0, map, w, h, 0, 1000, 1, 0, 0, 2, 0,
                                  0, planar, 1, records, nullptr, 0, 100),
                  1);
        EXPECT_NE(tiffdump(file).find("0x4d4d"), std::string::npos);  // big-endian
        EXPECT_EQ(tag(tiffdump(file), "PlanarConfig (284)"), planar ? "2" : "1");
        check({"tiff", file, raw(data), "16", "12", "2", "1", "0", "1000", "0", "0", "1", "-1"});
    }
}

// With scaling off, a minimum of -100 raises every sample by 100, for 16-bit and float files
// alike. The checker gets that 100 as its last argument.
TEST_F(FrameSave, UnscaledNegativePlaneIsRaisedToZero) {
    const int w = 20, h = 10;
    const std::vector<float> data = planes(w, h, 1, -100, 3000);
    const ScaleSpec record{-100, 3000, 1};
    for (int type : {1, 3}) {
        const std::string file = dir_.file("shift.tif");
        ASSERT_EQ(TBKTiffSaveFile(file.c_str(), data.data(), 0, nullptr, w, h, -100, 3000, 0, 1, 0,
                                  type, 0, 0, 0, 0, &record, nullptr, 0, 100),
                  1);
        const std::string dump = tiffdump(file);
        if (type == 1) {
            EXPECT_EQ(tag(dump, "MinSampleValue (280)"), "0");
            // The tag follows the maximum passed in, 3000 + 100, not the data: the largest sample
            // of this plane is 2752, or 2852 once raised.
            EXPECT_EQ(tag(dump, "MaxSampleValue (281)"), "3100");
        }
        EXPECT_EQ(tag(dump, "SMinSampleValue (340)").substr(0, 1), "0");
        check({"tiff", file, raw(data), "20", "10", std::to_string(type), "0", "0", "0", "100"});
    }
}

TEST_F(FrameSave, MinimumBeyondAnIntIsRaisedByItsWholePart) {
    // A header minimum of -3e9 has no int: the raise is its whole part.
    const int w = 4, h = 1;
    // Floats of this size are 256 apart, so all four values are exact. They lie below the smallest
    // 32-bit int, -2147483648, yet raised by 3e9 they become 0, 1024, 2048 and 4096, which fit 16
    // bits.
    const std::vector<float> data = {-3e9f, -3e9f + 1024, -3e9f + 2048, -3e9f + 4096};
    const ScaleSpec record{-3e9f, -3e9f + 4096, 1};
    const std::string file = dir_.file("far.tif");
    ASSERT_EQ(TBKTiffSaveFile(file.c_str(), data.data(), 0, nullptr, w, h, -3e9f, -3e9f + 4096, 0,
                              1, 0, 1, 0, 0, 0, 0, &record, nullptr, 0, 100),
              1);
    const std::string dump = tiffdump(file);
    EXPECT_EQ(tag(dump, "MinSampleValue (280)"), "0");
    EXPECT_EQ(tag(dump, "MaxSampleValue (281)"), "4096");
}

// The two files must match byte for byte, tags included, in both byte orders. Both writers
// therefore get the same sizes and the same range of 12 to 65000.
TEST_F(FrameSave, StoredSamplesGiveTheFileOfTheirFloats) {
    const int w = 33, h = 17;
    std::vector<uint16_t> samples(size_t(w) * h);
    std::vector<float> floats(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        // The multiplier is odd, so its products keep distinct low 16 bits and all 561 samples
        // differ: 0, 31153, 62306, 27923 and so on. They spread over both bytes, which makes a
        // wrong byte order show.
        samples[i] = uint16_t((i * 2654435761u) % 65536);
        floats[i] = float(samples[i]);
    }
    const ScaleSpec record{0, 65535, 1};
    for (int little : {1, 0}) {
        const std::string a = dir_.file("floats.tif"), b = dir_.file("samples.tif");
        ASSERT_EQ(TBKTiffSaveFile(a.c_str(), floats.data(), 0, nullptr, w, h, 12, 65000, 0, 1,
                                  little, 1, 0, 0, 0, 1, &record, nullptr, 0, 100),
                  1);
        ASSERT_EQ(framesave::saveTiffSamples16(b.c_str(), samples.data(), w, h, 12, 65000, little),
                  1);
        EXPECT_EQ(read_file(a), read_file(b)) << little;
    }
    framesave::failAllocations(1);
    // A name not used before, so the check below cannot meet a file from the loop.
    const std::string c = dir_.file("none.tif");
    EXPECT_EQ(framesave::saveTiffSamples16(c.c_str(), samples.data(), w, h, 0, 1, 1), 0);
    EXPECT_FALSE(exists(c));
}

TEST_F(FrameSave, JpegCarriesCommentSizesAndRowOrder) {
    const int w = 64, h = 48;
    // Rows grow brighter downwards; the file's first row is the plane's last.
    std::vector<float> data(size_t(w) * h * 3);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) data[(size_t(k) * h + y) * w + x] = float(y * 5);
    const ScaleSpec records[1] = {{0, 255, 1}};
    // The 5 leaves blue unused, as -1 does in the colour TIFF test; red and green share the single
    // record.
    const int map[3] = {0, 0, 5};
    const std::string file = dir_.file("f.jpg");
    std::vector<int> progress;
    // The callback is a lambda without captures, so it can reach the local vector only through a
    // static pointer. The pointer has to be set before the writer is called.
    static std::vector<int>* seen;
    seen = &progress;
    ASSERT_EQ(TBKJPEGSaveFile(
                  file.c_str(), data.data(), 0, map, w, h, 0, 1, 2, 90, records,
                  [](int p) { seen->push_back(p); }, 10, 60),
              1);
    // The 0 and 100 come whatever range is passed. The four between agree with 10 + 50 * rows /
    // 48, cut to whole numbers, after 10, 20, 30 and 40 rows: 20.4, 30.8, 41.2 and 51.7.
    EXPECT_EQ(progress, (std::vector<int>{0, 20, 30, 41, 51, 100}));
    const std::string facts = check({"jpeg", file});
    EXPECT_NE(facts.find("\"size\": [64, 48]"), std::string::npos) << facts;
    EXPECT_NE(facts.find("\"mode\": \"RGB\""), std::string::npos) << facts;
    EXPECT_NE(facts.find("\"comment\": \"Source: Celestor, Marevon.\""), std::string::npos);
    // The blue channel is unused: near black everywhere.
    const size_t blue = facts.find("\"channel_max\": [");
    ASSERT_NE(blue, std::string::npos);
    // The starting values fail the checks on red and blue below, so a line that cannot be parsed
    // does not pass. Green is read only to get to the third number.
    double r = 0, g = 0, b = 255;
    std::sscanf(facts.c_str() + blue, "\"channel_max\": [%lf, %lf, %lf]", &r, &g, &b);
    EXPECT_GT(r, 200);
    EXPECT_LT(b, 8);
    double first = 0, last = 0;
    std::sscanf(facts.c_str() + facts.find("\"first_row_mean\""), "\"first_row_mean\": %lf",
                &first);
    std::sscanf(facts.c_str() + facts.find("\"last_row_mean\""), "\"last_row_mean\": %lf", &last);
    // The plane's rows run from 0 to 235, so the flipped file starts bright and ends dark. The
    // margin of 100 leaves room for JPEG's losses.
    EXPECT_GT(first, last + 100);

    const std::string grey = dir_.file("g.jpg");
    ASSERT_EQ(TBKJPEGSaveFile(grey.c_str(), data.data(), 0, map, w, h, 1, 1, 0, 75, records,
                              nullptr, 0, 100),
              1);
    // "L" is PIL's name for a single 8-bit grey channel.
    EXPECT_NE(check({"jpeg", grey}).find("\"mode\": \"L\""), std::string::npos);
}

TEST_F(FrameSave, RefusalsLeaveNoFile) {
    const int w = 8, h = 8;
    const std::vector<float> data = planes(w, h, 3, 0, 10);
    const ScaleSpec records[1] = {{0, 10, 1}};
    const int map[3] = {0, 0, 0};
    const std::string jpg = dir_.file("r.jpg"), tif = dir_.file("r.tif");
    // One capture spans both calls, so the two messages must come in full and with nothing between
    // them. A capture has to be ended by GetCapturedStderr before the next can start, hence the
    // strict pairing in this test.
    testing::internal::CaptureStderr();
    EXPECT_EQ(TBKJPEGSaveFile(jpg.c_str(), data.data(), 0, map, w, h, 1, 1, 1, 90, records, nullptr,
                              0, 100),
              0);
    EXPECT_EQ(TBKJPEGSaveFile(jpg.c_str(), data.data(), 0, map, w, h, 1, 1, 3, 90, records, nullptr,
                              0, 100),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Can only make a jpeg file with 8 bits per channel\n"
              "Can only make a jpeg file with 8 bits per channel\n");
    EXPECT_FALSE(exists(jpg));

    for (int scale_all : {0, 1}) {
        // Set again before each call, so every writer meets the failure on its own first buffer.
        framesave::failAllocations(1);
        EXPECT_EQ(TBKJPEGSaveFile(jpg.c_str(), data.data(), 0, map, w, h, scale_all, 1, 2, 90,
                                  records, nullptr, 0, 100),
                  0);
        EXPECT_FALSE(exists(jpg));
        for (int type = 0; type < 4; ++type) {
            framesave::failAllocations(1);
            EXPECT_EQ(TBKTiffSaveFile(tif.c_str(), data.data(), 0, map, w, h, 0, 10, 1, 1, 1, type,
                                      0, 0, 0, scale_all, records, nullptr, 0, 100),
                      0);
            EXPECT_FALSE(exists(tif));
        }
    }
    // Back to normal, so that the refusals below come from the missing folder and not from a
    // buffer.
    framesave::failAllocations(0);

    const std::string missing = dir_.file("no/such/folder/f.jpg");
    testing::internal::CaptureStderr();
    EXPECT_EQ(TBKJPEGSaveFile(missing.c_str(), data.data(), 0, map, w, h, 1, 1, 0, 90, records,
                              nullptr, 0, 100),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "TBKJPEGSaveFile: ERROR: Couldn't create file:\n\t" + missing + "\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(TBKTiffSaveFile(missing.c_str(), data.data(), 0, map, w, h, 0, 10, 1, 1, 1, 0, 0, 0,
                              0, 0, records, nullptr, 0, 100),
              0);
    // Searches for the message where the JPEG check above compares the whole text, so other lines
    // on stderr are allowed here.
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "TBKTiffSaveFile: ERROR: Couldn't create file:\n\t" + missing + "\n"),
              std::string::npos);
}

}  // namespace

namespace {

// Each row is run under both orders of preference. The two results differ only where a negative
// value is given a free colour: in {525, -1} green is taken, so the second entry becomes red under
// red first and blue under green first.
TEST(WavelengthColours, RulesOfTheFirstThreeWavelengths) {
    using framesave::Colour;
    constexpr Colour R = framesave::kRed, G = framesave::kGreen, B = framesave::kBlue,
                     N = framesave::kNone;
    struct Case {
        std::vector<float> waves;
        // Entry j is the colour of wavelength j as given, not sorted, and kNone where there is no
        // such wavelength.
        std::array<Colour, 3> red_first, green_first;
    };
    const std::vector<Case> cases = {
        {{0, 1, 0}, {R, G, B}, {R, G, B}},  // no values: in order
        {{1}, {R, N, N}, {R, N, N}},
        {{617, 488, 525}, {R, B, G}, {R, B, G}},  // three: by length
        {{525, 617}, {G, R, N}, {G, R, N}},
        {{488, 525}, {B, G, N}, {B, G, N}},
        {{450, 480}, {B, G, N}, {B, G, N}},  // blue taken: green
        {{560, 580}, {G, R, N}, {G, R, N}},  // green taken: red
        {{600, 700}, {G, R, N}, {G, R, N}},
        {{420}, {B, N, N}, {B, N, N}},
        {{560}, {G, N, N}, {G, N, N}},
        {{650}, {R, N, N}, {R, N, N}},
        {{525, -1}, {G, R, N}, {G, B, N}},  // negative values, last and ascending,
                                            // take the free ones
        {{-1, 650, -2}, {B, R, G}, {B, R, G}},
        {{-1, 450, -2}, {G, B, R}, {R, B, G}},
        {{525, 617, 488, 700}, {G, R, B}, {G, R, B}}  // a fourth is not considered
    };
    for (const Case& c : cases) {
        // Names the wavelengths of the row in any failure, since all rows share the same two
        // checks.
        SCOPED_TRACE(::testing::PrintToString(c.waves));
        EXPECT_EQ(
            framesave::wavelengthColours(c.waves.data(), int(c.waves.size()), framesave::kRedFirst),
            c.red_first);
        EXPECT_EQ(framesave::wavelengthColours(c.waves.data(), int(c.waves.size()),
                                               framesave::kGreenFirst),
                  c.green_first);
    }
}

}  // namespace
