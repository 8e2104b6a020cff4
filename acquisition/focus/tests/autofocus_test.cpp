// The autofocus settings, the AUTOFOCUS keywords and the bright-field stack
// autofocus against a scripted controller and the emulator.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "focus/focus.h"
#include "focus/focus_testing.h"
#include "focus_fixture.hpp"
#include "focus_stacks.hpp"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "lvlens/lvlens.h"

namespace focus_test {
namespace {

// Runs the autofocus settings, the keywords, the bright-field stack method and the display rate,
// and compares the command lines, messages, return codes and final Z with fixed expectations.
// SetUp gives each test an oil lens with ID 2002 and three channels whose excitation and emission
// indices match, the third holding the polarizer and analyzer that the bright-field method looks
// for. Tests then start a scripted controller or the emulator where they need one, run a keyword
// or call a function, and read back what was recorded. The mode table is made after the base
// fixture is up and freed before it goes down.
class Autofocus : public FocusFixture {
  protected:
    void SetUp() override {
        FocusFixture::SetUp();
        set_lens(2002, "oil", 1.3);
        set_ex_filters({"DAPI", "FITC", "POL"}, 0);
        set_em_filters({"DAPI", "FITC", "ANALYZER"}, {460, 520, -50});
        ASSERT_EQ(iMakeAcqModeTable(3), 0);
        for (int i = 0; i < 3; ++i) {
            sAcqMode[i]->exIndex = i;
            sAcqMode[i]->emIndex = i;
            sAcqMode[i]->exposure = 0.1f;
        }
        ccdstruct->gfExposure = 0.1f;
    }
    void TearDown() override {
        vFreeAcqModeTable();
        FocusFixture::TearDown();
    }
    // The lines from the AUTOFOCUS command on.
    Strings from(const std::string& word) {
        Strings all = points_->lines(), out;
        bool on = false;
        for (const std::string& l : all) {
            // The flag stays set after the first line that begins with the word, so later lines
            // are kept whatever they say. This lets a test check what follows a command.
            on = on || l.rfind(word, 0) == 0;
            if (on) out.push_back(l);
        }
        return out;
    }
};

TEST_F(Autofocus, SettingsOfAnotherLensAreIgnored) {
    const double dof = LVL_dCalcDepthOfField_um(2002, 500.0);
    ASSERT_GT(dof, 0);
    // The active lens is 2002, so the step of 0.75 and method 2 stored under 999 must not come
    // back.
    IWSetConfigInt("K3D_AF_LENS", 999);
    IWSetConfigFloat("K3D_AF_ZSTEP", 2, 0.75f);
    IWSetConfigInt("K3D_AF_CALC_METHOD", 2);
    // The start values differ from the expected defaults, so an output that is never written fails
    // the test.
    int ex = -1, method = -1;
    float step = 0, range = 0, offset = -1;
    vGetAutofocusSettings(&ex, &step, &range, &method, &offset);
    EXPECT_EQ(ex, 0);
    EXPECT_FLOAT_EQ(step, float(dof));
    EXPECT_FLOAT_EQ(range, float(16 * dof));
    EXPECT_EQ(method, 0);
    EXPECT_FLOAT_EQ(offset, 0);

    // Stored for the active lens they are read, missing keys defaulting.
    vResetFocusState();
    // The reset above lets the settings be read afresh. No range was stored, so it still comes out
    // as 16 depths of field beside the stored step and method.
    IWSetConfigInt("K3D_AF_LENS", 2002);
    vGetAutofocusSettings(&ex, &step, &range, &method, &offset);
    EXPECT_FLOAT_EQ(step, 0.75f);
    EXPECT_EQ(method, 2);
    EXPECT_FLOAT_EQ(range, float(16 * dof));

    // The setter takes filter, method, step, range and offset, while the getter gives the method
    // after the range. Range and offset are stored as text with two decimals, so 6 becomes "6.00".
    vSetAutofocusSettings(1, 3, 0.5f, 6.0f, 1.25f);
    EXPECT_STREQ(IWGetConfig("K3D_AF_ZRANGE_MAX"), "6.00");
    EXPECT_STREQ(IWGetConfig("K3D_AF_POST_OFFSET_Z"), "1.25");
    EXPECT_STREQ(IWGetConfig("K3D_AF_EX_FILTER"), "1");
}

// Stored values that are no numbers take their lens defaults.
TEST_F(Autofocus, StoredValuesThatAreNoNumbersTakeTheDefaults) {
    const double dof = LVL_dCalcDepthOfField_um(2002, 500.0);
    // The lens matches here, so the defaults can come only from the bad values themselves and not
    // from a lens mismatch.
    IWSetConfigInt("K3D_AF_LENS", 2002);
    IWSetConfig("K3D_AF_ZSTEP", "nan");
    IWSetConfig("K3D_AF_ZRANGE_MAX", "inf");
    IWSetConfig("K3D_AF_POST_OFFSET_Z", "-inf");
    float step = 0, range = 0, offset = -1;
    // Filter and method are passed as null, which the getter must accept for outputs the caller
    // does not want.
    vGetAutofocusSettings(nullptr, &step, &range, nullptr, &offset);
    EXPECT_FLOAT_EQ(step, float(dof));
    EXPECT_FLOAT_EQ(range, float(16 * dof));
    EXPECT_FLOAT_EQ(offset, 0);
}

TEST_F(Autofocus, KeywordSendsTheHardwareCommandThenReadsThePosition) {
    start_peer();
    EXPECT_EQ(run("AUTOFOCUS 1,1.0,8.0,0,0"), 1);
    const Strings lines = from("AUTOFOCUS");
    ASSERT_GE(lines.size(), 2u);
    // The fields are filter, step, range, method and offset, and the three lengths are sent with
    // three decimals.
    EXPECT_EQ(lines[0], "AUTOFOCUS,1,1.000,8.000,0,0.000");
    EXPECT_EQ(lines[1], "C");
}

TEST_F(Autofocus, RefusedAutofocusReturnsToTheStartZ) {
    link_test::PointListScript& c = start_peer();
    c.set_position(0, 0, 42.5);
    // The program's own Z is set to the same 42.5 as the controller's, so the expected return move
    // is the same whichever of the two is used.
    link_test::z() = 42.5f;
    c.fail("AUTOFOCUS");
    EXPECT_EQ(run("AUTOFOCUS 0,0.5,4,1,0"), -1);
    EXPECT_EQ(messages("error"), Strings{"Autofocus failed. Reverting to last known Z coordinate"});
    const Strings lines = from("AUTOFOCUS");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "AZ,42.500,1");
    EXPECT_EQ(lines[2], "WFS");
}

TEST_F(Autofocus, LaserChannelFallsBackAfterTheWarning) {
    link_test::PointListScript& c = start_peer();
    // Index 5 is beyond the three filters set up, so the command has to warn and choose another
    // channel. The test asks that some AUTOFOCUS line is sent, not which filter it names.
    ccdstruct->actexfilter = 1;
    EXPECT_EQ(run("AUTOFOCUS 5"), 1);
    ASSERT_EQ(messages("warning").size(), 1u);
    EXPECT_EQ(messages("warning")[0],
              "Autofocus with TIRF illumination is not\nsupported. Most recent Epifluorescence "
              "or\nTransmitted light channel will be used.");
    EXPECT_FALSE(c.lines_of("AUTOFOCUS").empty());
}

TEST_F(Autofocus, UnreadableArgumentsGiveTheUsage) {
    link_test::PointListScript& c = start_peer();
    EXPECT_EQ(run("AUTOFOCUS one"), -1);
    EXPECT_EQ(run("AUTOFOCUS 1,0.5,x"), -1);
    EXPECT_EQ(run("AUTOFOCUS_EXP 1,fast"), -1);
    // Numbers that are none, or no whole number an index holds.
    for (const char* line : {"AUTOFOCUS 1,nan", "AUTOFOCUS 1,0.5,inf", "AUTOFOCUS 1,0.5,8,0,1e39",
                             "AUTOFOCUS 99999999999", "AUTOFOCUS_EXP 1,nan"})
        EXPECT_EQ(run(line), -1) << line;
    const Strings errors = messages("error");
    // Three single calls and five in the loop give one message each. Among them, 1e39 is above the
    // largest float, about 3.4e38, and 99999999999 does not fit a 32-bit index.
    ASSERT_EQ(errors.size(), 8u);
    EXPECT_EQ(errors[0],
              "Syntax error, use: AUTOFOCUS "
              "EX_FILTER_NUMBER[,Z_TEST_STEP,MAX_Z_RANGE,CONTRAST_CALC_METHOD,POST_AF_ZOFFSET]");
    EXPECT_EQ(errors[2].rfind("Syntax error, use: AUTOFOCUS_EXP EX_FILTER_NUMBER,EXPOSURE,", 0),
              0u);
    EXPECT_TRUE(c.lines_of("AUTOFOCUS").empty());
}

TEST_F(Autofocus, RefusedExposureRestoresTheFiltersAndFails) {
    link_test::PointListScript& c = start_peer();
    // No EXP handler is registered here: the exposure is refused.
    EXPECT_EQ(run("AUTOFOCUS_EXP 1,-3"), -1);
    // The exposure is set before focusing starts, so its refusal must leave no AUTOFOCUS line.
    EXPECT_TRUE(c.lines_of("AUTOFOCUS").empty());
}

TEST_F(Autofocus, MissingDICPathsAreNamed) {
    start_peer();
    set_ex_filters({"DAPI", "FITC"}, 0);
    EXPECT_EQ(BrightFieldAF(), 0);
    // The polarizer is put back so that the second call gets past the excitation check and reaches
    // the missing analyzer.
    set_ex_filters({"DAPI", "FITC", "POL"}, 0);
    set_em_filters({"DAPI"}, {460});
    EXPECT_EQ(BrightFieldAF(), 0);
    EXPECT_EQ(messages("error"), (Strings{"No DIC Polarizer excitation path found",
                                          "No DIC Analyzer emission path found"}));
    int pol = -1, ana = -1;
    EXPECT_EQ(iFindDICPaths(2, &pol, &ana), 0) << "only the stack method looks";
}

TEST_F(Autofocus, StackOfEightSectionsStartsAboveTheCurrentZ) {
    link_test::PointListScript& c = start_peer();
    const std::string tmp = work().file("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    work().setenv("LV_TMP", tmp);
    // A range of 8 with a step of 1 gives the 8 sections expected below. The step is sent as
    // -1.0000, so the scan runs downwards from its start above the current Z.
    vSetAutofocusSettings(2, 3, 1.0f, 8.0f, 0.0f);
    // Refusing the scan ends the run right after the command, so no images are needed and the
    // clean-up on failure can be checked.
    c.fail("CAM_SCANZWT");
    EXPECT_EQ(BrightFieldAF(), 0);
    const Strings scans = c.lines_of("CAM_SCANZWT");
    ASSERT_EQ(scans.size(), 1u);
    // CAM_SCANZWT,1,<shutter type>,2,<sections>,<step>,...
    EXPECT_EQ(scans[0].rfind("CAM_SCANZWT,1,0,2,8,-1.0000,", 0), 0u) << scans[0];
    DIR* d = opendir(tmp.c_str());
    ASSERT_NE(d, nullptr);
    // Names that begin with a dot are skipped, which leaves out the "." and ".." entries that
    // readdir also returns.
    int entries = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++entries;
    closedir(d);
    EXPECT_EQ(entries, 0) << "the private stack folder is removed";
}

TEST_F(Autofocus, EmulatorFocusesOnTheConfiguredStack) {
    start_emulator();
    link_test::z() = 100.0f;
    EXPECT_EQ(BrightFieldAF(), 1) << "a missing stack gives up without moving";
    EXPECT_FLOAT_EQ(link_test::z(), 100.0f);

    // 15 sections 0.5 um apart centred on Z 100: the first lies at 103.5.
    const GeneratedStack g = write_focus_stack(work().path(), "plane=5", 24, 24, 15, 0.5f,
                                               base() + "/config/BFAutofocusEmulator.lv");
    ASSERT_EQ(g.best, 5);
    // The step of 1 and range of 8 differ from the file's 15 sections at 0.5, and the Z expected
    // below follows the file.
    vSetAutofocusSettings(2, 3, 1.0f, 8.0f, 0.25f);
    EXPECT_EQ(BrightFieldAF(), 1);
    // Section 5 lies 5 * 0.5 = 2.5 below the first, at 101.0, and the offset of 0.25 makes it
    // 101.25. That is 1.25 above the start, the adjustment shown in the status line.
    EXPECT_FLOAT_EQ(link_test::z(), 103.5f - 2.5f + 0.25f);
    ASSERT_FALSE(messages("status").empty());
    EXPECT_EQ(messages("status").back(), "Brightfield Stack AF adjustment: 1.250");
    EXPECT_TRUE(messages("warning").empty());
    struct stat st {};
    EXPECT_EQ(stat((base() + "/config/BFAutofocusEmulator.lv").c_str(), &st), 0)
        << "the emulator's stack is kept";

    // A stack whose section spacing is no number gives no place: Z stays.
    write_focus_stack(work().path(), "plane=5", 24, 24, 15, NAN,
                      base() + "/config/BFAutofocusEmulator.lv");
    // The run before left Z at 101.25, so it is put back to 100 to show that the failed run does
    // not move it.
    link_test::z() = 100.0f;
    EXPECT_EQ(BrightFieldAF(), 1);
    EXPECT_FLOAT_EQ(link_test::z(), 100.0f);
    EXPECT_EQ(messages("warning"), Strings{"BrightField Stack Autofocus failed."});
}

// A step and range that give more sections than a file holds make no stack.
TEST_F(Autofocus, AStackOfMoreSectionsThanAFileHoldsIsRefused) {
    link_test::PointListScript& c = start_peer();
    const std::string tmp = work().file("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    work().setenv("LV_TMP", tmp);
    // 8 / 1e-30 asks for about 8e30 sections. The run must stop at the file header, before any
    // scan command goes out.
    vSetAutofocusSettings(2, 3, 1e-30f, 8.0f, 0.0f);
    EXPECT_EQ(BrightFieldAF(), 0);
    const Strings errors = messages("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Failed to create header for file ", 0), 0u) << errors[0];
    EXPECT_TRUE(c.lines_of("CAM_SCANZWT").empty());
}

TEST_F(Autofocus, MatrixFormUsesTheChannelAndTheLensDefaults) {
    link_test::PointListScript& c = start_peer();
    static const char* const names[] = {"EXP", nullptr};
    // The handler reports success, so the exposure is accepted here. Both static arrays end with a
    // null entry that marks the end of the list.
    static const KeywordHandler handlers[] = {[](void*) { *cmd_status = 1; }, nullptr};
    ASSERT_EQ(K3DRegisterKeywords(ccdstruct, names, handlers), 1);
    sAcqMode[1]->illuminationShutters[1] = 1;
    sAcqMode[1]->cameraShutters[0] = 1;
    const double dof = LVL_dCalcDepthOfField_um(2002, 500.0);
    c.set_position(0, 0, 21.5);
    float z = 0;
    // Of the last two arguments, 20 is the Z moved to before focusing and 12 is the range. The
    // step comes from the lens's depth of field, and method and offset are 0.
    EXPECT_EQ(K3DAutofocusDoMatrixSoftwareAF(1, 1, 2, &z, 0.25f, 20.0f, 12.0f), 0);
    char autofocus[96];
    std::snprintf(autofocus, sizeof autofocus, "AUTOFOCUS,1,%.3f,12.000,0,0.000,2,2", dof);
    const Strings lines = from("SH");
    ASSERT_GE(lines.size(), 5u);
    // 18 is 2 + 16, so two bits are set for the two shutters switched on above.
    EXPECT_EQ(lines[0], "SH,18") << "illumination shutter 1 and camera shutter 0";
    const auto move = std::find(lines.begin(), lines.end(), "AZ,20.000,1");
    ASSERT_NE(move, lines.end());
    ASSERT_NE(move + 1, lines.end());
    EXPECT_EQ(*(move + 1), "WFS");
    EXPECT_EQ(c.lines_of("AUTOFOCUS"), Strings{autofocus});
    // The result is the position the controller reports, 21.5, and not the 20 that was asked for.
    EXPECT_FLOAT_EQ(z, 21.5f);

    c.fail("AUTOFOCUS");
    // This function returns 0 on success and 1 on failure, the reverse of BrightFieldAF and
    // iDoHardwareAutofocus.
    EXPECT_EQ(K3DAutofocusDoMatrixSoftwareAF(1, 0, 1, &z, 0.25f, 0.0f, 12.0f), 1);
}

TEST_F(Autofocus, SettingsDialogAutofocusTakesAnImageAfterwards) {
    link_test::PointListScript& c = start_peer();
    // Registered before the autofocus runs, so that the refresh it triggers is recorded.
    link_test::register_refresh_recorder();
    vSetAutofocusSettings(1, 2, 0.5f, 10.0f, 1.0f);
    EXPECT_EQ(iDoHardwareAutofocus(), 1);
    EXPECT_EQ(c.lines_of("AUTOFOCUS"), Strings{"AUTOFOCUS,1,0.500,10.000,2,1.000"});
    const std::vector<std::string>& r = link_test::refreshes();
    ASSERT_FALSE(r.empty());
    EXPECT_NE(std::find(r.begin(), r.end(), "CCD"), r.end());
    ASSERT_FALSE(notes().empty());
    EXPECT_EQ(notes().back(), "UPDATESETTINGSGUI");
}

TEST_F(Autofocus, DisplayRateIsKeptInBytesPerSecond) {
    EXPECT_DOUBLE_EQ(dGetMaxDisplayRate(), 2.0 * 1048576);
    EXPECT_DOUBLE_EQ(dSetMaxDisplayRate(3.5), 3.5 * 1048576);
    char args[] = "1.5";
    vDisplayRateMps_com(args);
    EXPECT_DOUBLE_EQ(dGetMaxDisplayRate(), 1.5 * 1048576);
    vDisplayRateMps_com(nullptr);
    EXPECT_DOUBLE_EQ(dGetMaxDisplayRate(), 1.5 * 1048576) << "without a number nothing changes";
    // Words that are no positive finite rate are refused and change nothing.
    for (const char* given : {"nan", "inf", "-2", "0", "abc", "1e999", "2x"}) {
        // The handler takes a plain void pointer, so the literal is copied into a string that
        // offers a writable buffer.
        std::string text = given;
        testing::internal::CaptureStderr();
        vDisplayRateMps_com(text.data());
        EXPECT_NE(testing::internal::GetCapturedStderr().find(
                      "^DISPLAY_RATE_MPS: " + text + " is not a rate in megabytes per second.\n"),
                  std::string::npos)
            << given;
        EXPECT_EQ(*cmd_status, -1) << given;
        EXPECT_DOUBLE_EQ(dGetMaxDisplayRate(), 1.5 * 1048576) << given;
    }
    // The setter returns the rate in use, so a refused value gives back the earlier 1.5 megabytes
    // in bytes.
    EXPECT_DOUBLE_EQ(dSetMaxDisplayRate(std::nan("")), 1.5 * 1048576);
    // A setting that is no usable rate gives the default, with a line.
    IWSetConfig("K3D_MAX_DISPLAY_RATE_MPS", "nan");
    // The reset marks the rate as unset, so the next read consults the configuration. Without it
    // the rate already held would hide the bad setting.
    vResetFocusState();
    testing::internal::CaptureStderr();
    EXPECT_DOUBLE_EQ(dGetMaxDisplayRate(), 2.0 * 1048576);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "K3D_MAX_DISPLAY_RATE_MPS nan is not a rate in megabytes per second: 2 is "
                  "used.\n"),
              std::string::npos);
    IWSetConfig("K3D_MAX_DISPLAY_RATE_MPS", "");
    // The blank in front and the blank and newline behind are trimmed before the number is parsed,
    // since it must fill the whole word.
    char spaced[] = " 4 \n";
    vDisplayRateMps_com(spaced);
    EXPECT_EQ(*cmd_status, 1);
    EXPECT_DOUBLE_EQ(dGetMaxDisplayRate(), 4.0 * 1048576);
    vSetScanExWavelength(561);
    vSetScanEvaluatingFlag(1);
    EXPECT_EQ(iGetScanExWavelength(), 561);
    EXPECT_EQ(iGetScanEvaluatingFlag(), 1);
}

}  // namespace
}  // namespace focus_test
