// Reference images: the REF files, the images taken every n-th time step
// and the refusals.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "app/main_keywords.h"
#include "camera/reference_images.h"
#include "ct_test/arena_env.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/session_core.h"
#include "core/macro_run_state.h"
#include "runutils/ct_run_utils.h"

namespace {

using Strings = std::vector<std::string>;

// Drives the reference-image keywords through the same command interpreter the macros use, with
// the exposure, filter and focus keywords replaced by recorders. The fixture registers those
// recorders, opens the main image file and sets the time counter by hand; each REF_IMG or REF_IMG2
// then issues nested commands that land in command(). There an exposure becomes a flat 4 x 4 image
// whose value goes up by one each time, so a saved section can be traced back to the exposure it
// came from. The recorders and the tests share the global seen, which SetUp clears.
struct Seen {
    Strings errors, warnings, commands;
    std::vector<uint16_t> pixels;
    uint16_t next_value = 100;
    bool in_session = false;  // images go into a session buffer
};
Seen seen;

// CCD and AVG make a flat image of the next value; the others are recorded.
void command(const char* keyword, void* args) {
    std::string line = keyword;
    // Handlers may get a null or empty argument; the recorded line is then the bare keyword, with
    // no trailing blank for the comparisons to trip over.
    if (args && *static_cast<const char*>(args))
        line += " " + std::string(static_cast<const char*>(args));
    seen.commands.push_back(line);
    if ((line.rfind("CCD", 0) == 0 || line.rfind("AVG", 0) == 0) && seen.in_session) {
        // Allocated once per session and reused, which works only if gwLastPic is null when the
        // session begins; otherwise the pixels would go through a pointer left from elsewhere.
        // Sixteen is nx x ny of the fixture's record, 4 x 4.
        if (!gwLastPic) gwLastPic = static_cast<uint16_t*>(IWAlcSHM(16, sizeof(uint16_t)));
        for (int i = 0; i < 16; ++i) gwLastPic[i] = seen.next_value;
        *gfMin = *gfMax = *gfMean = seen.next_value++;
        iUnsavedImages = 1;
    } else if (line.rfind("CCD", 0) == 0 || line.rfind("AVG", 0) == 0) {
        seen.pixels.assign(16, seen.next_value++);
        // The global now points into seen.pixels, so it is good only until seen is reset.
        gwLastPic = seen.pixels.data();
        *gfMin = *gfMax = *gfMean = seen.pixels[0];
        iUnsavedImages = 1;
    }
}

class ReferenceImages : public ::testing::Test {
  protected:
    void SetUp() override {
        seen = Seen{};
        vResetKeywordRegistry();
        vSetKeywordErrorSink([](const char*) {});
        vResetImageFilesForTests();
        vResetMacroRunState();
        ImageFilesUi ui{};
        // The user prompts are answered at once, confirm with 1 and ask_name with 0, so that no
        // test waits for a person. Errors and warnings are kept for the tests to compare.
        ui.confirm = [](const char*) { return 1; };
        ui.error = [](const char* t) { seen.errors.push_back(t); };
        ui.warning = [](const char* t) { seen.warnings.push_back(t); };
        ui.info = [](const char*, int) {};
        ui.log = [](const char*) {};
        ui.ask_name = [](char*, char*) { return 0; };
        vSetImageFilesUi(&ui);
        vSetImageViewerProgram("");
        // Without a session the camera module cannot load a repeated image.
        K3DCamUi cam_ui{};
        cam_ui.error = cam_ui.warning = cam_ui.log = [](const char*) {};
        cam_ui.post_info = [](const char*, int) {};
        vK3DCamSetUi(&cam_ui);
        mkdir(data_.c_str(), 0755);
        // Both settings name the work directory, so the image files are created there; the path
        // check at the end of SetUp depends on it.
        IWSetConfig("LV_DATA", data_.c_str());
        IWSetConfig("K3D_DATA", data_.c_str());
        record_.nx = record_.ny = 4;
        record_.giCamNum = 1;
        record_.giActiveBinning = 1;
        record_.giNumTimes = 7;
        record_.nexfilter = 2;
        record_.nemfilter = 2;
        // The record holds pointers to the fixture's own arrays, whose two entries match the
        // filter counts set just above.
        record_.emwavelength = em_;
        record_.exwavelength = ex_;
        ASSERT_EQ(iPublishProgramRecord(&record_), 0);
        ASSERT_EQ(iMakeAcqModeTable(2), 0);
        std::snprintf(sAcqMode[0]->name, sizeof sAcqMode[0]->name, "UV");
        std::snprintf(sAcqMode[1]->name, sizeof sAcqMode[1]->name, "Blue");
        // Averaging is what turns the Blue exposure into "AVG 3,0.100000", while UV goes out as a
        // plain CCD command.
        sAcqMode[1]->framesToAverage = 3;
        ASSERT_EQ(K3DRegisterMainKeywords(), 1);
        static const char* const names[] = {
            "CCD", "AVG", "FILTERS", "FOCUS", "ACTSHUT", "UPDATEFILTERGUI", nullptr};
        // A handler receives only its argument text, not the keyword it was called by, so each
        // entry is a small lambda that supplies the name. The order must match names, and both
        // lists end in a null.
        static const KeywordHandler handlers[] = {[](void* a) { command("CCD", a); },
                                                  [](void* a) { command("AVG", a); },
                                                  [](void* a) { command("FILTERS", a); },
                                                  [](void* a) { command("FOCUS", a); },
                                                  [](void* a) { command("ACTSHUT", a); },
                                                  [](void* a) { command("UPDATEFILTERGUI", a); },
                                                  nullptr};
        ASSERT_EQ(K3DRegisterKeywords(&record_, names, handlers), 1);
        // Eight equals the sections the two-channel tests save: 4 counts x 2 channels.
        psMacroRunState()->num_ref_images = 8;
        // The reference file takes its name from this one: cells_K3D.lv leads to cells_K3D_REF.lv.
        ASSERT_EQ(run("OPF cells"), 1);
        ASSERT_STREQ(gcFileNameGlobal, (data_ + "/cells_K3D.lv").c_str());
    }
    void TearDown() override {
        vResetImageFilesForTests();
        iMakeAcqModeTable(0);
        vResetMacroRunState();
        // It may still point into seen.pixels, which the next SetUp releases when it resets seen.
        gwLastPic = nullptr;
        vSetImageFilesUi(nullptr);
        vK3DCamSetUi(nullptr);
        vResetKeywordRegistry();
        vUnpublishProgramRecord();  // record_ goes with the fixture
    }
    // A result of 1 does not prove that the command did its work: the syntax errors in the refusal
    // test return 1 as well. Tests therefore also look at the recorded messages, the commands or
    // the saved frames.
    static int run(const std::string& line) { return CCDSendCommand(line.c_str(), 1); }
    static void at_count(int count) { psMacroRunState()->time_point_counter = count; }
    // Looked up afresh on each call, because closing the file removes the entry and a kept pointer
    // would outlive it.
    static FileInfo* reference() { return psFindFileInfo(FILE_ID_REFERENCE); }

    // Must stay ahead of data_, whose initializer calls it; members are initialized in order of
    // declaration.
    ct_test::WorkDir dir_{"refi"};
    std::string data_ = dir_.file("data");
    CCDStruct record_{};
    int32_t em_[2] = {450, 525}, ex_[2] = {390, 475};
};

TEST_F(ReferenceImages, SingleChannelSavesEveryNthCount) {
    ASSERT_EQ(run("OPF_REF 3"), 1);
    ASSERT_NE(reference(), nullptr);
    EXPECT_STREQ(reference()->path, (data_ + "/cells_K3D_REF.lv").c_str());
    Strings saved_at;
    for (int count = 0; count <= 7; ++count) {
        at_count(count);
        const int before = reference()->framesSaved;
        // The call succeeds on skipped counts too, so only the change in framesSaved tells whether
        // an image was taken. With a backlash of 2 and a pre-move of 1.5 the focus first goes 1.5
        // + 2 = 3.5 and then back by 2, a net move of 1.5.
        ASSERT_EQ(run("REF_IMG 0.05,UV,DAPI,ND0,-1,2,1.5,0"), 1);
        if (reference()->framesSaved > before) saved_at.push_back(std::to_string(count));
    }
    EXPECT_EQ(saved_at, (Strings{"0", "3", "6"}));
    // Each taken image: filters, the focus moves with the backlash, one exposure.
    EXPECT_EQ(
        Strings(seen.commands.begin(), seen.commands.begin() + 4),
        (Strings{"FOCUS 3.500000", "FOCUS -2.000000", "FILTERS UV,DAPI,ND0", "CCD 0.050000"}));
    ASSERT_EQ(run("CLF_REF"), 1);
    EXPECT_EQ(reference(), nullptr);
    // A file that holds sections stays on disk after closing, unlike the empty one in
    // ChannelCountsAndRefusals.
    struct stat st {};
    EXPECT_EQ(stat((data_ + "/cells_K3D_REF.lv").c_str(), &st), 0);
}

TEST_F(ReferenceImages, DebugTracesNameTheAcquisition) {
    ASSERT_EQ(run("OPF_REF 1"), 1);
    at_count(0);
    record_.iDebugFlag = 1;
    testing::internal::CaptureStdout();
    // Results are kept and checked after the capture ends, since a failure message printed in
    // between would go into the captured text.
    const int single = run("REF_IMG 0.05,UV,DAPI,ND0,-1,0,0,0");
    const int both = run("REF_IMG2 1,0,0,0,0.05,UV,DAPI,ND0,-1,1");
    const std::string out = testing::internal::GetCapturedStdout();
    record_.iDebugFlag = 0;
    EXPECT_EQ(single, 1);
    EXPECT_EQ(both, 1);
    EXPECT_NE(out.find("Acquiring single frame REF_IMG: UV\n"), std::string::npos) << out;
    EXPECT_NE(out.find("REF_IMG2: Acquiring single frame: UV\n"), std::string::npos) << out;
    EXPECT_EQ(run("CLF_REF"), 1);
}

TEST_F(ReferenceImages, SecondChannelAtHalfTheRateRepeatsItsImage) {
    ASSERT_EQ(run("OPF_REF2 2"), 1);
    ASSERT_NE(reference(), nullptr);
    EXPECT_EQ(reference()->nw, 2);
    for (int count = 0; count < 4; ++count) {
        at_count(count);
        // Cleared on each pass so that exposures holds this count's commands alone.
        seen.commands.clear();
        ASSERT_EQ(run("REF_IMG2 2,0,0,0,0.05,UV,DAPI,ND0,-1,1,0.1,Blue,FITC,ND0,-1,2"), 1);
        Strings exposures;
        for (const std::string& c : seen.commands)
            if (c.rfind("CCD", 0) == 0 || c.rfind("AVG", 0) == 0) exposures.push_back(c);
        // The second channel averages three frames, on even counts only.
        if (count % 2 == 0)
            EXPECT_EQ(exposures, (Strings{"CCD 0.050000", "AVG 3,0.100000"})) << count;
        else
            EXPECT_EQ(exposures, (Strings{"CCD 0.050000"})) << count;
    }
    // The skipped channel still writes a section, giving 4 counts x 2 channels = 8. This keeps the
    // section number at 2 x count + channel.
    EXPECT_EQ(reference()->framesSaved, 8);
    // Channels are numbered from 0 here, so 1 is the Blue channel, whose group ends in the
    // frequency 2.
    EXPECT_EQ(iGetReferenceFrequency(1), 2);
}

// In a session the skipped channel's section is its previous reference
// image read back from the file.
TEST_F(ReferenceImages, SkippedChannelSavesItsPreviousImageAgain) {
    ct_test::ArenaEnv env("refs");
    // What earlier tests looked up belongs to their bases.
    CTAcctForgetPaths();
    imwin::forget_settings();
    ct_test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.running()) << xvfb.error();
    env.dir().setenv("CT_SIZE", "64");
    ASSERT_EQ(CTAcctCreateEnvironment(), 0) << CTAcctGetLastErrorMessage();
    ASSERT_EQ(env.session_launcher("start", env.file("launcher.log")), 0)
        << ct_test::read_file(env.file("launcher.log"));
    ASSERT_EQ(IWAttach(), 1);
    vK3DCamReset();
    // Null makes the first exposure allocate its buffer from the session, so this has to happen
    // after attaching and before any image is taken.
    gwLastPic = nullptr;
    seen.in_session = true;

    ASSERT_EQ(run("OPF_REF2 2"), 1);
    for (int count = 0; count < 4; ++count) {
        at_count(count);
        ASSERT_EQ(run("REF_IMG2 2,0,0,0,0.05,UV,DAPI,ND0,-1,1,0.1,Blue,FITC,ND0,-1,2"), 1);
    }
    // Copied as a string because the FileInfo is gone once CLF_REF2 has run.
    const std::string path = reference()->path;
    ASSERT_EQ(run("CLF_REF2"), 1);
    const int stream = 9003;
    ASSERT_EQ(IMOpen(stream, path.c_str(), "ro"), 0) << path;
    IMAlCon(stream, 0);
    std::vector<uint16_t> pixels(16);
    std::vector<int> firsts;
    for (int section = 0; section < 8; ++section) {
        ASSERT_EQ(IMPosn(stream, section, 0), 0) << section;
        ASSERT_EQ(IMRdSec(stream, pixels.data()), 0) << section;
        // Images are flat, so one pixel identifies the exposure. Values start at 100: count 0
        // takes 100 and 101, count 1 takes 102 and repeats 101, count 2 takes 103 and 104, count 3
        // takes 105 and repeats 104.
        firsts.push_back(pixels[0]);
    }
    IMClose(stream);
    // Channel 1 is taken on even counts and repeated on odd ones.
    EXPECT_EQ(firsts, (std::vector<int>{100, 101, 102, 101, 103, 104, 105, 104}));

    // Exposures go back to the local vector, and the pointer into session memory is dropped before
    // the detach.
    seen.in_session = false;
    vK3DCamReset();
    gwLastPic = nullptr;
    IWDetach();
    env.session_launcher("stop", env.file("launcher.log"));
    // The next test has an install base of its own.
    CTAcctForgetPaths();
    imwin::forget_settings();
}

TEST_F(ReferenceImages, ChannelCountsAndRefusals) {
    ASSERT_EQ(run("OPF_REF2 7"), 1);
    ASSERT_NE(reference(), nullptr);
    // A request for 7 channels is cut to 5 instead of being refused, whereas REF_IMG2 below
    // rejects 7 with an error.
    EXPECT_EQ(reference()->nw, 5);
    ASSERT_EQ(run("CLF_REF2"), 1);  // no section: the file goes

    ASSERT_EQ(run("CLF_REF"), 1);
    EXPECT_EQ(seen.errors, Strings{"An attempt has been made to close an invalid file"});

    // The first line has seven of the eight fields, the second announces two channels but
    // describes one. The third has no channel groups at all, yet the message is about the count,
    // so the limit is checked before the groups. Only that refusal returns 0.
    struct Case {
        const char* line;
        const char* message;
        int result;
    } cases[] = {
        {"REF_IMG 0.05,UV,DAPI,ND0,-1,0,0",
         "Syntax error, use: REF_IMG "
         "EXPOSURE,EXNAME,EMNAME,NDNAME,SHUTTERMASK,BACKLASH,PRE_Z_MOVE,POST_Z_MOVE",
         1},
        {"REF_IMG2 2,0,0,0,0.05,UV,DAPI,ND0,-1,1",
         "Syntax error, use: REF_IMG2 "
         "NUM_CHANNELS,BACKLASH,PRE_Z_MOVE,POST_Z_MOVE,[EXPOSURE,EXNAME,EMNAME,NDNAME,"
         "SHUTTERMASK,FREQ]",
         1},
        {"REF_IMG2 7,0,0,0", "REF_IMG2: at most 6 channels are supported.", 0},
    };
    for (const Case& c : cases) {
        seen.errors.clear();
        EXPECT_EQ(run(c.line), c.result) << c.line;
        EXPECT_EQ(seen.errors, Strings{c.message}) << c.line;
    }
    seen.commands.clear();
    ASSERT_EQ(run("REF_IMG 0.05,Green,DAPI,ND0,-1,0,0,0"), 1);
    // SetUp names just the modes UV and Blue, so Green matches neither. The warnings are never
    // cleared in this test, so the comparison also shows that the earlier commands gave none.
    EXPECT_EQ(seen.warnings, Strings{"REF_IMG: Unable to match Excitation filter/laser"});
    EXPECT_TRUE(seen.commands.empty());
}

}  // namespace
