// The optical-axis scan descriptions of both formats.
#include <gtest/gtest.h>

#include <string>

#include "camera/scan_zxi.h"

namespace {

// Checks that one parser reads both forms of the optical-axis scan text, chosen by the keyword
// passed with it. parse() gathers the outputs in a Parsed that starts at zero apart from rc, and
// the tests compare its fields.
struct Parsed {
    int rc = -1, format = 0, numz = 0, numw = 0, numt = 0, ztype = 0, save = 0, tlapse = 0;
    float step = 0;
    int ex[SCANZXI_MAX_WAVES] = {}, em[SCANZXI_MAX_WAVES] = {}, nd[SCANZXI_MAX_WAVES] = {};
    float exposure[SCANZXI_MAX_WAVES] = {};
    int camera[SCANZXI_MAX_WAVES] = {}, readout[SCANZXI_MAX_WAVES] = {},
        shut[SCANZXI_MAX_WAVES] = {};
};

Parsed parse(const char* text, const char* keyword) {
    Parsed p;
    p.rc = iParseScanZXIArgs(text, keyword, &p.format, &p.numz, &p.numw, &p.numt, p.ex, p.em, p.nd,
                             p.exposure, p.camera, p.readout, p.shut, &p.step, &p.ztype, &p.save,
                             &p.tlapse);
    return p;
}

TEST(ScanZXIArgs, BothFormatsReadTheirFields) {
    // Seven fields describe each channel, and a blank separates as well as a comma. The trailing
    // 4,1.5 makes a time lapse of 4 points.
    Parsed p = parse("1,30,0.2,1,-1,2,0,2,0,0.2,1,3,1 3,5,1,0.5,2,3,17,4,1.5", "SCANZXI");
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.format, 1);
    EXPECT_EQ(p.numz, 30);
    EXPECT_FLOAT_EQ(p.step, 0.2f);
    EXPECT_EQ(p.ztype, 1);
    EXPECT_EQ(p.numw, 2);
    EXPECT_EQ(p.em[1], 5);
    EXPECT_FLOAT_EQ(p.exposure[1], 0.5f);
    EXPECT_EQ(p.camera[1], 2);
    EXPECT_EQ(p.shut[1], 17);
    EXPECT_EQ(p.numt, 4);
    EXPECT_EQ(p.tlapse, 1);

    // This form has no section count, so numz comes back as 1. Without trailing time fields numt
    // is 1 and tlapse 0.
    p = parse("1,6.0,1,-1,1,0,2,0,0.2,1,3,1", "^SCANZXI2");
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.format, 2);
    EXPECT_EQ(p.numz, 1);
    EXPECT_FLOAT_EQ(p.step, 6.0f);
    EXPECT_EQ(p.numw, 1);
    EXPECT_EQ(p.em[0], 2);
    EXPECT_EQ(p.readout[0], 3);
    EXPECT_EQ(p.numt, 1);
    EXPECT_EQ(p.tlapse, 0);
}

TEST(ScanZXIArgs, ShortOrWrongDescriptionsFail) {
    testing::internal::CaptureStderr();
    Parsed p = parse("1,30,0.2,1,-1,21,0,2,0,0.2,1,3,1", "SCANZXI");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "SCANZXI: 21 is an invalid number of wavelengths.\n");
    EXPECT_EQ(p.rc, 1);
    // The 30 stands ahead of the bad wavelength count, yet a failed parse does not hand it out.
    EXPECT_EQ(p.numz, 0);
    p = parse("1,30,0.2,1,-1,2,0,2,0,0.2,1,3,1", "SCANZXI");  // the second channel is missing
    EXPECT_EQ(p.rc, 1);
    EXPECT_EQ(p.numw, 0);
}

}  // namespace
