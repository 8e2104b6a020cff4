// SectionStats on generated acquisitions: the report's header block, group
// statistics against a Python computation from the extended-header values,
// listings, histograms, the bias fix and the recomputed statistics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "imwin/imfile.h"
#include "tool_test.hpp"

namespace {

using ct_test::read_file;

// One channel, `nz` planes by `nt` time points, taken 0.1 s apart.
tool_test::Image acquisition(int nz, int nt) {
    // The size is fixed at 6 by 4 and repeated as text in header_block, so the two must agree.
    tool_test::Image im;
    im.nx = 6;
    im.ny = 4;
    im.nz = nz;
    im.nt = nt;
    im.mode = 6;
    im.sequence = 2;
    im.ext_type = 3;
    // At x from 0 to 5 and y from 0 to 3 a section runs from 400 + z + t to 408 + z + t with mean
    // 404 + z + t. The header values below differ from these on purpose of the tests: the output
    // shows which source was used.
    im.pixel = [](int x, int y, int z, int, int t, int) { return 400 + x + y + z + t; };
    // `nz` is captured by value, since the function outlives this call inside the returned image.
    im.ext_value = [nz](int code, int z, int, int t, int) {
        switch (code) {
            case 0:
                // Rises by 10 per plane, which fixes the photosensor histogram, and by the square
                // of t, so that its steps differ between time points.
                return 1000.0 + 10 * z + 25 * t * t;
            case 1:
                // Sections follow each other with z fastest, so one plane comes round again after
                // 0.1 * nz seconds: every 0.2 s with two planes.
                return 0.1 * (z + nz * t);
            case 2:
                return 10.0 + z;
            case 3:
                return 20.0;
            case 4:
                return 5.0 * z;
            case 5:
                return 400.0 + z;
            case 6:
                return 450.0 + z;
            case 7:
                // Grows by 3 per plane, less than the smallest histogram width of 4, so all
                // differences fall into one bin.
                return 500.0 + 3 * z + 7 * t;
            case 8:
                return 0.05;
            case 12:
                return 2.0;
            case 14:
                return 90.0;
            case 15:
                return 3.0;
            default:
                return 0.0;
        }
    };
    return im;
}

class SectionStats : public ::testing::Test {
  protected:
    tool_test::Run stats(const std::vector<std::string>& args) {
        return tool_test::run(dir_.path(), "SectionStats", args);
    }
    // Runs the Python model on the same image file, so it must be called after the image is
    // written, and after any change to it that the report should show.
    std::string model(const std::string& bias = "0") {
        // A number per call keeps the logs of one test apart; the bias test asks for the model
        // twice.
        const std::string log = dir_.file("model" + std::to_string(models_++) + ".log");
        ct_test::run_program({"/usr/bin/python3", STATS_MODEL, image_, bias}, log);
        return read_file(log);
    }
    // Exposure, gain, offset and background are the constants of acquisition(), fields 8, 12, 14
    // and 15. A test that alters one of them has to patch this text or search for single lines.
    std::string header_block(int nz, int nt, const std::string& bias, int ext_bytes) const {
        return "-----------------------------------\nImage File:      " + image_ +
               "\nImage XY:        6 4\nImage ZWTP:      " + std::to_string(nz) + " 1 " +
               std::to_string(nt) +
               " 1 (Sequence: ZWTP)\nPixel Size:      0.100 0.100 0.200 um\nBkg Subtraction: " +
               bias + "\nExposure Time:   0.050\n\nExtended Header (" + std::to_string(ext_bytes) +
               " bytes):\nChannel 1 Gain/Offset/Bkg: 2.000, 90.000, 3.000\n\n";
    }
    // Asks the image itself for the size of its extended header, so the expected text does not
    // hard-code it.
    int ext_bytes() const {
        int type = 0, bytes = 0, ints = 0, floats = 0;
        IMOpen(9311, image_.c_str(), "ro");
        IMRtExHdrInfo(9311, &type, &bytes, &ints, &floats);
        IMClose(9311);
        return bytes;
    }

    // Must stay ahead of image_: members are initialised in declaration order, and image_ asks
    // this directory for its path.
    ct_test::WorkDir dir_{"sstats", false, false};
    std::string image_ = dir_.file("acq.img");
    int models_ = 0;
};

// Ten planes and one time point make a single z group, so the report has neither an overall block
// nor a Z0,W0 block.
TEST_F(SectionStats, TenPlanesTakenATenthOfASecondApart) {
    tool_test::write_image(image_, acquisition(10, 1));
    tool_test::Run r = stats({"-dhist", image_});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string groups = model();
    // Checks the model's text by itself first, so that the exact comparison below cannot pass on
    // empty or wrong model output.
    ASSERT_NE(groups.find("ZWTP  10,  0,  0,  0 Stats:\n"), std::string::npos) << groups;
    // Ten planes give nine equal intervals of 0.1 s: no variation and 10 frames per second.
    EXPECT_NE(groups.find("(CV=  0.00%, n=9, fps= 10.000)"), std::string::npos) << groups;
    // The mean differs by 3 between planes, which falls in the bin from 0 to 4; the photosensor
    // differs by 10, which falls in the bin that starts at 10 with width 2. Both bins hold all
    // nine differences.
    EXPECT_EQ(r.out, header_block(10, 1, "0.000", ext_bytes()) + groups +
                         "Calculating intensity histograms (nz=10)...\n"
                         "\nIntensity Difference Histogram (4.0)\n    1      0.0      9\n"
                         "\nPhotosensor Difference Histogram (2.0)\n    1     10.0      9\n\n");
}

// Two planes are too few for z groups, so each plane becomes a time series of five points.
TEST_F(SectionStats, TwoPlanesFiveTimePointsGroupByTime) {
    tool_test::Image im = acquisition(2, 5);
    // Time points 1 and 2 of plane 0 carry the same time.
    auto values = im.ext_value;
    // Wraps the original function through the copy taken above; calling im.ext_value here would
    // not reach it, as it is being replaced. Plane 0 gets the times 0, 0.2, 0.2, 0.6 and 0.8, so
    // one interval is 0 and must be left out of the rates.
    im.ext_value = [values](int code, int z, int w, int t, int p) {
        if (code == 1 && z == 0 && t == 2) return values(code, z, w, 1, p);
        return values(code, z, w, t, p);
    };
    tool_test::write_image(image_, im);
    tool_test::Run r = stats({image_});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string groups = model();
    EXPECT_NE(groups.find("ZWTP   0,  0,  5,  0 Stats:\n"), std::string::npos);
    EXPECT_NE(groups.find("ZWTP   1,  0,  5,  0 Stats:\n"), std::string::npos);
    // Present because there is more than one plane; five time points give four intervals.
    EXPECT_NE(groups.find("Z0,W0 Timing Statistics (n=4):\n"), std::string::npos);
    EXPECT_NE(groups.find("Overall Timing Statistics (n=2):\n"), std::string::npos);
    EXPECT_EQ(r.out, header_block(2, 5, "0.000", ext_bytes()) + groups + "\n");
}

// Both options given here need header values, and the expected text shows that neither adds
// anything.
TEST_F(SectionStats, WithoutExtendedHeaderOnlyPixelStatistics) {
    tool_test::Image im = acquisition(3, 1);
    im.ext_type = 0;
    tool_test::write_image(image_, im);
    tool_test::Run r = stats({"-i", "-dhist", image_});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected = header_block(3, 1, "0.000", ext_bytes());
    // The lengths 22 and 20 are those of the texts being replaced. Values missing from the header
    // are reported as 0.
    expected.replace(expected.find("Exposure Time:   0.050"), 22, "Exposure Time:   0.000");
    expected.replace(expected.find("2.000, 90.000, 3.000"), 20, "0.000, 0.000, 0.000");
    expected += "No extended header. Calculating intensity statistics for each section...\n";
    for (int z = 0; z < 3; ++z) {
        char line[64];
        // With x up to 5 and y up to 3 the maximum lies 8 above the minimum, and the mean lies 2.5
        // + 1.5 = 4 above it.
        std::snprintf(line, sizeof line, "MMM: %10.1f %10.1f %10.1f\n", 400.0 + z, 408.0 + z,
                      404.0 + z);
        expected += line;
    }
    EXPECT_EQ(r.out, expected + "\n");
}

// The image starts with 90 in field 14, so 100 can only come from the tool.
TEST_F(SectionStats, BiasFixIsWrittenIntoEverySection) {
    tool_test::write_image(image_, acquisition(5, 2));
    tool_test::Run r = stats({"-B", "100", image_});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int t = 0; t < 2; ++t)
        for (int z = 0; z < 5; ++z) EXPECT_EQ(tool_test::ext_value(image_, 14, z, 0, t), 100.0);
    EXPECT_NE(r.out.find("Bkg Subtraction: 100.000\n"), std::string::npos);
    // Compared without the header block, whose offset of 90 no longer holds after the fix.
    EXPECT_NE(r.out.find(model("100")), std::string::npos) << r.out;
    // Lower case subtracts without touching the file.
    r = stats({"-b", "40", image_});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(model("40")), std::string::npos);
    // Still the value from the run before, not 40.
    EXPECT_EQ(tool_test::ext_value(image_, 14, 0, 0, 0), 100.0);
    // A bias that is not a finite number writes nothing.
    for (const char* bad : {"nan", "inf", "12abc", "1e999"}) {
        r = stats({"-B", bad, image_});
        EXPECT_EQ(r.status, 255) << bad;
        EXPECT_EQ(r.out, std::string("The bias \"") + bad + "\" is not a number\n");
        // Every section is checked again, since the refusal has to come before the file is opened
        // for writing.
        for (int t = 0; t < 2; ++t)
            for (int z = 0; z < 5; ++z)
                EXPECT_EQ(tool_test::ext_value(image_, 14, z, 0, t), 100.0) << bad;
    }
}

// Two planes and one time point form no groups, which leaves the listing as the body of the
// report.
TEST_F(SectionStats, ListingPiecesAndRecomputedStatistics) {
    tool_test::Image im = acquisition(2, 1);
    // The first plane runs from 64100 to 64100 + 50 + 3 = 64153, with mean 64100 + 25 + 1.5 =
    // 64126.5.
    im.pixel = [](int x, int y, int z, int, int, int) { return 64100 + 10 * x + y + z; };
    tool_test::write_image(image_, im);
    // The options are given in another order than the columns, whose order in the output is fixed.
    tool_test::Run r = stats({"-t", "-a", "-m", "-i", "-xyz", image_});
    ASSERT_EQ(r.status, 0) << r.err;
    char line[512];
    // The second plane's line. Its time is expected as 0.1f widened to double, and with a bias of
    // 0 AVG equals the header mean of 503.
    std::snprintf(line, sizeof line,
                  "ZWTP:   1 0    0    0, XYZ: %9.2f %9.2f %9.2f, AVG: %10.1f, PS: %10.7e, DT: "
                  "%8.4f secs, Min: %10.2f, Max: %10.2f, Mean: %10.2f counts, AVG/PS: %10.4e, "
                  "AVG/DT: %10.4e, PS/DT: %10.4e, T: %10.4f secs, DT: %8.4f secs\n",
                  11.0, 20.0, 5.0, 503.0, 1010.0, double(0.1f), 401.0, 451.0, 503.0, 503.0 / 1010.0,
                  503.0 / double(0.1f), 1010.0 / double(0.1f), double(0.1f), double(0.1f));
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    // Recomputed from pixels: the true minimum, also above 64000.
    r = stats({"-m", "-r", image_});
    ASSERT_EQ(r.status, 0);
    // The header holds 400, 450 and 500 for this section, so the line can only match if the pixels
    // were read.
    std::snprintf(line, sizeof line, "Min: %10.2f, Max: %10.2f, Mean: %10.2f counts", 64100.0,
                  64153.0, 64126.5);
    EXPECT_NE(r.out.find(std::string("ZWTP:   0 0    0    0, ") + line), std::string::npos)
        << r.out;
}

TEST_F(SectionStats, SyntaxAndRefusals) {
    // An empty command line and -h must give the same text. The image is not written in this test,
    // as the help ends the run before any file is opened.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"-h", image_}}) {
        tool_test::Run r = stats(args);
        const std::string program = tool_test::program("SectionStats");
        EXPECT_EQ(r.status, 255);
        // rfind with position 0 matches only at the very start, so nothing may be printed ahead of
        // the syntax line.
        EXPECT_EQ(r.out.rfind(program + " syntax:  \n% " + program + " [options] filename\n" +
                                  "Options:\n  -i     Report intensity values for each section "
                                  "[default=0].\n",
                              0),
                  0u)
            << r.out;
        EXPECT_NE(r.out.find("      header values rather than actual pixel data.\n"),
                  std::string::npos);
    }
    EXPECT_EQ(stats({dir_.file("absent.img")}).status, 255);
    // The 600 characters exceed the limit even without the directory, and the length is checked
    // before opening, so no such file is needed.
    tool_test::Run r = stats({dir_.file(std::string(600, 'n'))});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "The file name is longer than 511 characters\n");
}

}  // namespace
