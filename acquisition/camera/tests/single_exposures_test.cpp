// The single exposures against a scripted loopback controller whose camera
// answers each exposure with a uniform image of a level chosen by the
// exposure, with a session core in-process for the last-image buffers.
#include "camera/single_exposures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "camera/lvcam.h"
#include "camera_internal.hpp"
#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "ct_test/arena_env.hpp"
#include "formkit/dialog_hook.h"
#include "image_frames.hpp"
#include "imwin/imwin.h"
#include "imwin/session.h"
#include "imwin/session_core.h"
#include "link_fixture.hpp"
#include "core/macro_run_state.h"
#include "scripted_peer.hpp"
#include "tbkshmem/tbkshmem.h"

namespace {

using link_test::ScriptedPeer;

// A 12-bit 1024 x 1024 camera with exposures 0.01 .. 300 s, little-endian
// transfer.
const char* const kInfo =
    "3,1024,1024,4,4,2,12,2,6.45,6.45,0.01,300.0,-60.0,60.0,\"CoolCam\",\"ICX285\",2,1.0,"
    "2.0,2,20000,10000,-30.0,1";

// 8 is a multiple of 4, as the image size must be, and gives just 64 pixels to transfer.
constexpr int kSize = 8;

// The played camera: the image level of each exposure (by its "%.6f" text;
// others give `default_level`, or exposure x `per_second` when set).
struct Camera {
    // answer() holds this for a whole reply, so storing an exposure and looking up its level
    // cannot interleave.
    std::mutex mutex;
    std::map<std::string, int> levels;
    int default_level = 500;
    double per_second = 0;
    // Until the first exposure a read answers as if 0.1 s had been taken, the same value SetUp
    // expects in gfExposure.
    std::string exposure = "0.100000";
    std::string refusal;  // answers CAM_EXP2 with "!" and this text when set

    // The camera is a small state machine: CAM_EXP2 stores the exposure text, and the next
    // CAM_READ2 turns that text into an image. Commands it does not know get an empty reply.
    std::string answer(const std::string& raw) {
        std::lock_guard<std::mutex> lock(mutex);
        std::string command = raw;
        if (!command.empty() && command.back() == ';') command.pop_back();
        if (command == "CAM_GETNUM") return "1";
        if (command == "CAM_GETINFO,1,3") return kInfo;
        if (command == "CAM_GETOFFSET,1") return "100.0";
        if (command == "C") return "1.000,2.000,3.000";
        if (command.rfind("CAM_EXP2,1,", 0) == 0) {
            // A refused exposure returns before the text is stored, so the previous one stays in
            // force.
            if (!refusal.empty()) return "!" + refusal;
            // "CAM_EXP2,1," is 11 characters long. In "CAM_EXP2,1,0.500000,1" the last comma is at
            // position 19, so 8 characters, "0.500000", are kept and serve as the key into
            // `levels`.
            exposure = command.substr(11, command.rfind(',') - 11);
            return "AB";
        }
        if (command == "CAM_READ2,1") {
            // All pixels are equal, so the maximum equals the level and the first pixel is enough
            // to identify an image.
            const std::vector<uint16_t> pixels(kSize * kSize, uint16_t(level()));
            return "1" + camera_test::image_header(kSize, kSize, 1, 1, 100, 0, false) +
                   camera_test::pixel_bytes(pixels, false) + "2";
        }
        return std::string();
    }
    // An exact entry wins over the linear response, and that over the default. With 40000 per
    // second, 0.01 s gives 400 and 0.2 s would give 8000, cut to the 12-bit limit of 4095. The
    // caller already holds the mutex, which cannot be locked twice, so nothing is locked here.
    int level() const {
        if (auto it = levels.find(exposure); it != levels.end()) return it->second;
        if (per_second > 0)
            return int(std::min(4095.0, std::round(std::stod(exposure) * per_second)));
        return default_level;
    }
};

// The test clock and the beep list are globals because the clock lambda and the handler capture
// nothing. SetUp gives both a fresh start.
double g_now = 0;
std::vector<std::string> g_beeps;

void beep_recorder(void*) {
    g_beeps.emplace_back("BEEP");
}
// Names and handlers are parallel arrays, each ended by a null.
const char* const kBeepNames[] = {"BEEP", nullptr};
const KeywordHandler kBeepHandlers[] = {beep_recorder, nullptr};

// This fixture adds a session core to the scripted camera, since the last-image buffers live
// there. run() or mark() notes the current number of frames, dialogs and refreshes; the helpers
// below report only what came after that mark, so a test that calls a function directly has to
// call mark() first.
class SingleExposures : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        ASSERT_EQ(
            imwin::create_session_core(ct_test::ArenaEnv::kSessionHeap, nullptr, 0, 0, 1280, 1024),
            1);
        // Set only once the session exists, so that TearDown does not detach one that was never
        // created.
        session_ = true;
        vLVCamReset();
        vK3DCamReset();
        vK3DCamSetUi(nullptr);
        vResetMacroRunState();
        vResetImageFilesForTests();
        vResetSingleExposures();
        g_now = 1000;
        g_beeps.clear();
        vSetSingleExposureClock([] { return g_now; });
        ASSERT_EQ(iPCRegisterKeywords(), 1);
        ccdstruct->gcCamNames = camera_names_;
        gcCamNames = camera_names_;
        ccdstruct->nx = ccdstruct->ny = kSize;
        ccdstruct->giActiveBinning = 1;
        ccdstruct->giCamNum = 1;
        ccdstruct->giImageMultiple = 4;
        // Statistics are on because the maximum and the saturation check depend on them.
        ccdstruct->iCalcStats = 1;
        ccdstruct->giDisplayImagesFlag = 0;
        ccdstruct->giNumTimes = 10;
        sink_ = work().path() + "/dialogs";
        ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
        // The lambda uses camera_, which is declared before peer_ and so is destroyed after it.
        peer_ = std::make_unique<ScriptedPeer>(
            [this](const std::string& frame) { return camera_.answer(frame); });
        connect_to(peer_->port());
        ASSERT_EQ(K3DCamInit(), 0);
        link_test::register_refresh_recorder();
        // BEEP is registered with a recorder, so each saturation beep becomes an entry in g_beeps.
        ASSERT_EQ(K3DRegisterKeywords(ccdstruct, kBeepNames, kBeepHandlers), 1);
        // An experiment runs with image display off: nothing is shown.
        psMacroRunState()->running = 1;
        ASSERT_EQ(*gfExposure, 0.1f);
    }
    // Hooks and the replaced clock go first, then the module states, then the peer, whose lambda
    // refers to this fixture. The session is given up last.
    void TearDown() override {
        vSetImageFilesUi(nullptr);
        WMSetDialogHook(nullptr);
        vSetSingleExposureClock(nullptr);
        vResetImageFilesForTests();
        vResetMacroRunState();
        vK3DCamReset();
        vLVCamReset();
        vSetWaitingLock(0);
        peer_.reset();
        LinkFixture::TearDown();
        if (session_) {
            IWConfigRemoveSemaphore();
            SMExit(&IW_arena_ptr, 1);
            IWDetach();
        }
    }
    // Dispatches `line`; its status. The frames and dialogs it caused
    // follow from `sent()` and `dialogs()`.
    int run(const std::string& line) {
        mark();
        CCDSendCommand(line.c_str(), 1);
        return *cmd_status;
    }
    void mark() {
        frames_seen_ = peer_->frames().size();
        dialogs_seen_ = formkit::read_dialog_records(sink_).size();
        refreshes_seen_ = link_test::refreshes().size();
    }
    std::vector<std::string> sent() const {
        auto all = peer_->frames();
        return std::vector<std::string>(all.begin() + long(frames_seen_), all.end());
    }
    // Stage queries and image reads are left out, so a test can compare just the exposure times
    // and shutter flags.
    std::vector<std::string> exposures_sent() const {
        std::vector<std::string> out;
        for (const std::string& f : sent())
            if (f.rfind("CAM_EXP2,", 0) == 0) out.push_back(f);
        return out;
    }
    std::vector<std::pair<std::string, std::string>> dialogs() const {
        auto all = formkit::read_dialog_records(sink_);
        return {all.begin() + long(dialogs_seen_), all.end()};
    }
    std::vector<std::string> dialog_texts(const std::string& kind) const {
        std::vector<std::string> out;
        for (const auto& [k, text] : dialogs())
            if (k == kind) out.push_back(text);
        return out;
    }
    int refreshes_named(const std::string& name) const {
        int n = 0;
        const auto& all = link_test::refreshes();
        for (size_t i = refreshes_seen_; i < all.size(); i++) n += all[i] == name;
        return n;
    }
    std::string shown() const {
        std::string out;
        for (const auto& [kind, text] : dialogs()) out += kind + ": " + text + "\n";
        return out;
    }
    // -1 stands for "no image yet", a level the played camera never gives.
    int last_level() const { return gwLastPic ? gwLastPic[0] : -1; }

    ct_test::ArenaEnv env_{"sex"};
    Camera camera_;
    std::unique_ptr<ScriptedPeer> peer_;
    char network_[16] = "network";
    char* camera_names_[6] = {network_, nullptr, nullptr, nullptr, nullptr, nullptr};
    std::string sink_;
    size_t frames_seen_ = 0, dialogs_seen_ = 0, refreshes_seen_ = 0;
    bool session_ = false;
};

TEST_F(SingleExposures, CcdTakesItsExposureOnlyWithinTheCameraRange) {
    camera_.levels["0.500000"] = 1234;
    EXPECT_EQ(run("CCD 0.5"), 1) << shown();
    EXPECT_FLOAT_EQ(*gfExposure, 0.5f);
    EXPECT_EQ(exposures_sent(), std::vector<std::string>{"CAM_EXP2,1,0.500000,1;"});
    EXPECT_EQ(refreshes_named("UPDATEFILTERGUI"), 1);
    EXPECT_EQ(last_level(), 1234);
    EXPECT_FLOAT_EQ(*gfMax, 1234.0f);
    // The stage was read before the exposure.
    const auto frames = sent();
    ASSERT_FALSE(frames.empty());
    // The first frame is a stage command, and the z of 3 below comes from the camera script's
    // reply "1.000,2.000,3.000" to C.
    EXPECT_EQ(frames.front(), "WFS;");
    EXPECT_FLOAT_EQ(*zcoord, 3.0f);

    // Past the longest exposure (and below the shortest) the current one
    // is taken and nothing changes.
    for (const char* line : {"CCD 500", "CCD 0.001", "CCD"}) {
        EXPECT_EQ(run(line), 1) << line;
        EXPECT_FLOAT_EQ(*gfExposure, 0.5f) << line;
        EXPECT_EQ(exposures_sent(), std::vector<std::string>{"CAM_EXP2,1,0.500000,1;"}) << line;
        EXPECT_EQ(refreshes_named("UPDATEFILTERGUI"), 0) << line;
    }
    EXPECT_TRUE(dialogs().empty());
    EXPECT_EQ(giWaitingLock, 0);
}

// With image display off in a macro no read asks for a new buffer: the
// image before the last one still is the previous image, and the two
// buffers take turns instead of being allocated per image.
TEST_F(SingleExposures, ReadsWithDisplayOffKeepTheImageBefore) {
    // Each exposure has its own level, so the content of a buffer tells which image it holds.
    const char* exposures[] = {"0.021000", "0.022000", "0.023000", "0.024000"};
    std::vector<uint16_t*> blocks;
    for (int i = 0; i < 4; i++) {
        camera_.levels[exposures[i]] = 100 * (i + 1);
        ASSERT_EQ(run(std::string("CCD ") + exposures[i]), 1) << shown();
        EXPECT_EQ(last_level(), 100 * (i + 1));
        // The first image has no predecessor. From the second on, the previous buffer must still
        // hold the earlier level, for example 200 when the third image reads 300.
        if (i > 0) {
            ASSERT_NE(gwLastPic2, nullptr) << i;
            EXPECT_EQ(gwLastPic2[0], 100 * i) << i;
        }
        // The record and the globals have to name the same two buffers after every swap.
        EXPECT_EQ(ccdstruct->gwLastPic, gwLastPic);
        EXPECT_EQ(ccdstruct->gwLastPic2, gwLastPic2);
        blocks.push_back(gwLastPic);
    }
    // Four images use the blocks in the order A, B, A, B: the third overwrites the first, the
    // fourth the second.
    EXPECT_EQ(blocks[2], blocks[0]);
    EXPECT_EQ(blocks[3], blocks[1]);
    EXPECT_NE(blocks[2], blocks[3]);
}

TEST_F(SingleExposures, OtherExposureCommandsKeepOrSetTheCurrentExposure) {
    struct Case {
        const char* line;
        const char* frame;  // the exposure sent
        float exposure;     // gfExposure afterwards
        bool stage_read;
    } cases[] = {
        {"CCD2 0.03", "CAM_EXP2,1,0.030000,1;", 0.03f, false},
        {"DARK 0.05", "CAM_EXP2,1,0.050000,0;", 0.1f, false},
        {"CAM1 0.02", "CAM_EXP2,1,0.020000,1;", 0.1f, true},
        // ^CAM1 has no upper limit.
        {"CAM1 0.0625", "CAM_EXP2,1,0.062500,1;", 0.1f, true},
    };
    // The exposure is put back to 0.1 for each line, which shows who stores its argument: CCD2
    // leaves 0.03 behind, while DARK and CAM1 expose for their own time and leave 0.1. DARK also
    // differs in the last field of the frame, 0 and not 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        *gfExposure = 0.1f;
        EXPECT_EQ(run(c.line), 1);
        EXPECT_EQ(exposures_sent(), std::vector<std::string>{c.frame});
        EXPECT_FLOAT_EQ(*gfExposure, c.exposure);
        bool read = false;
        // "C;" is the query whose reply gives the stage coordinates, so it tells whether the
        // command read the stage.
        for (const std::string& f : sent()) read = read || f == "C;";
        EXPECT_EQ(read, c.stage_read);
        EXPECT_EQ(giWaitingLock, 0);
    }
    // ^CCD2 does not warn of saturation.
    camera_.default_level = 4095;
    // 4095 is the largest 12-bit value, the same level that makes CCD warn and beep in the
    // saturation test.
    EXPECT_EQ(run("CCD2"), 1);
    EXPECT_TRUE(g_beeps.empty());
    EXPECT_TRUE(dialogs().empty());
}

// All four commands have to return -1 with exactly one warning and give the waiting lock back on
// the failure path as well. DARK has a text of its own, picked out below by its first letter.
TEST_F(SingleExposures, ARefusedExposureFailsAndReleasesTheLock) {
    camera_.refusal = "CAM_EXP: camera 1 is busy.";
    for (const char* line : {"CCD 0.02", "CCD2 0.03", "DARK 0.04", "CAM1 0.05"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(run(line), -1);
        EXPECT_EQ(giWaitingLock, 0);
        const auto warnings = dialog_texts("WARNING");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], std::string(line[0] == 'D' ? "Failed to get Dark Image"
                                                          : "Failed to expose camera"));
    }
}

// The clock starts at 1000. The saturations at 1000, 1010 and 1020 beep three times, but just the
// first shows a warning.
TEST_F(SingleExposures, SaturationWarnsOncePerIntervalAndBeepsEveryTime) {
    camera_.default_level = 4095;
    EXPECT_EQ(run("CCD 0.05"), 1);
    g_now += 10;
    EXPECT_EQ(run("CCD 0.05"), 1);
    g_now += 10;
    ccdstruct->usecorf = 1;
    EXPECT_EQ(run("CCD 0.05"), 1);
    ccdstruct->usecorf = 0;
    EXPECT_EQ(g_beeps.size(), 3u);
    // Moving the mark back to 0 makes the next check cover the dialogs of all three exposures, not
    // just the last.
    dialogs_seen_ = 0;
    EXPECT_EQ(dialog_texts("WARNING"),
              std::vector<std::string>{"Camera saturated.\nEmission Filter: "});

    // The interval counts from the last saturation, warned or not.
    g_now += 55;
    // The time is now 1075: 75 s after the warning shown at 1000, but 55 s after the last
    // saturation at 1020. No dialog appears, so it is the later time that counts.
    EXPECT_EQ(run("CCD 0.05"), 1);
    EXPECT_TRUE(dialog_texts("WARNING").empty());
    // At 1136 the gap is 61 s and the warning is due again. With usecorf set the text says "may
    // have saturated".
    g_now += 61;
    ccdstruct->usecorf = 1;
    EXPECT_EQ(run("CCD 0.05"), 1);
    ccdstruct->usecorf = 0;
    EXPECT_EQ(dialog_texts("WARNING"),
              std::vector<std::string>{"Camera may have saturated.\nEmission Filter: "});

    // A negative interval never shows the dialog; without statistics there
    // is no saturation check.
    IWSetConfig("K3D_SATURATION_WARNING_TIME", "-1");
    g_now += 1000;
    EXPECT_EQ(run("CCD 0.05"), 1);
    EXPECT_TRUE(dialog_texts("WARNING").empty());
    // Six saturated exposures so far, six beeps: neither a suppressed nor a switched-off dialog
    // silences the beep.
    EXPECT_EQ(g_beeps.size(), 6u);
    ccdstruct->iCalcStats = 0;
    IWSetConfig("K3D_SATURATION_WARNING_TIME", "60");
    g_now += 1000;
    EXPECT_EQ(run("CCD 0.05"), 1);
    EXPECT_EQ(g_beeps.size(), 6u);
    EXPECT_TRUE(dialogs().empty());
}

TEST_F(SingleExposures, ConditionalCcdOutsideItsTimePointsReusesTheImageOneTimePointBack) {
    const std::string data = work().path() + "/data";
    ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
    IWSetConfig("LV_DATA", data.c_str());
    IWSetConfig("K3D_DATA", data.c_str());
    // The callbacks answer the file questions at once, so opening the file waits for nobody.
    ImageFilesUi files_ui{};
    files_ui.confirm = [](const char*) { return 1; };
    files_ui.ask_name = [](char*, char*) { return 0; };
    vSetImageFilesUi(&files_ui);
    ASSERT_EQ(iOpenImageFile(FILE_ID_CURRENT, "cells", "reuse", 0), 0);
    FileInfo* record = psFindFileInfo(FILE_ID_CURRENT);
    ASSERT_NE(record, nullptr);
    // One z and two channels make a time point two sections long, which is the distance the
    // command goes back.
    record->nz = 1;
    record->nw = 2;
    // Two time points of two channels: levels 100, 200 (t0), 300, 400 (t1).
    const char* exposures[] = {"0.011000", "0.012000", "0.013000", "0.014000"};
    for (int i = 0; i < 4; i++) {
        camera_.levels[exposures[i]] = 100 * (i + 1);
        ASSERT_EQ(run(std::string("CCD ") + exposures[i]), 1);
        ASSERT_EQ(iSaveImageToFile(record, 0), 0);
    }
    ASSERT_EQ(record->framesSaved, 4);

    // Time point 5 is outside 2-4, so nothing is exposed. Four sections are saved and the next
    // would be number 4; one time point back is 4 - 2 = 2, counted from 0, the image with level
    // 300. Its maximum and its exposure of 0.013 s come back from the section header.
    psMacroRunState()->t_counter = 5;
    EXPECT_EQ(run("CCD 0.02,ONLY IF T=2-4"), 1);
    EXPECT_TRUE(exposures_sent().empty());
    EXPECT_EQ(last_level(), 300);
    EXPECT_FLOAT_EQ(*gfMax, 300.0f);
    EXPECT_NEAR(*gfExposure, 0.013f, 1e-6);
    // "ONLY IF" without a range never acquires either.
    EXPECT_EQ(run("CCD 0.02,ONLY IF T="), 1);
    EXPECT_TRUE(exposures_sent().empty());

    // Header values that are no numbers, or an exposure the camera cannot
    // take, leave the current ones.
    int int_count = 0, float_count = 0;
    ASSERT_EQ(IMRtExHdrSize(record->stream, &int_count, &float_count), 0);
    // The test writes floats[6] and floats[8], so the header needs at least nine values.
    ASSERT_GE(float_count, 9);
    std::vector<int> ints(size_t(int_count) + 1);
    std::vector<float> floats(size_t(float_count) + 1);
    ASSERT_EQ(IMRtExHdr(record->stream, 2, ints.data(), floats.data()), 0);
    // Section 2 gets an infinite maximum in floats[6] and, in floats[8], first NaN and then 1e9 s,
    // far above the limit of 300. The image is still taken over, while gfExposure and gfMax keep
    // their values.
    for (float exposure : {NAN, 1e9f}) {
        floats[6] = INFINITY;
        floats[8] = exposure;
        ASSERT_EQ(IMAlExHdr(record->stream, 2, ints.data(), floats.data()), 0);
        const float exposure_before = *gfExposure, max_before = *gfMax;
        EXPECT_EQ(run("CCD 0.02,ONLY IF T=2-4"), 1);
        EXPECT_EQ(last_level(), 300);
        EXPECT_FLOAT_EQ(*gfExposure, exposure_before) << exposure;
        EXPECT_FLOAT_EQ(*gfMax, max_before);
    }

    // Within the range it exposes.
    EXPECT_EQ(run("CCD 0.02,ONLY IF T=2-6"), 1);
    EXPECT_EQ(exposures_sent(), std::vector<std::string>{"CAM_EXP2,1,0.020000,1;"});
    EXPECT_EQ(last_level(), camera_.default_level);
    EXPECT_EQ(record->framesSaved, 4);

    // A section of another size than the current image is not taken.
    ccdstruct->nx = kSize / 2;
    // The image is now 4 wide and the stored section 8, so the command fails and the last image
    // stays as it was.
    EXPECT_EQ(run("CCD 0.02,ONLY IF T=2-4"), -1);
    EXPECT_EQ(last_level(), camera_.default_level);
    // The width is restored so that the next failure comes from the closed file and not from the
    // size.
    ccdstruct->nx = kSize;

    // Without an open file there is nothing to reuse.
    vResetImageFilesForTests();
    EXPECT_EQ(run("CCD 0.02,ONLY IF T=2-4"), -1);
    EXPECT_TRUE(exposures_sent().empty());
}

TEST_F(SingleExposures, FindExposureFollowsTheLineThroughTwoTestImages) {
    camera_.levels["0.080000"] = 1000;
    camera_.levels["0.200000"] = 2000;
    camera_.levels["0.320000"] = 3000;
    // The line through (0.08, 1000) and (0.2, 2000) rises by 1000 in 0.12 s, about 8333 per
    // second. From 1000 to 3000 takes another 0.24 s, so the result is 0.32 s, and a third image
    // is taken with it.
    EXPECT_EQ(run("FINDEXP 3000"), 1);
    EXPECT_NEAR(*gfExposure, 0.32f, 1e-5);
    EXPECT_EQ(exposures_sent(),
              (std::vector<std::string>{"CAM_EXP2,1,0.080000,1;", "CAM_EXP2,1,0.200000,1;",
                                        "CAM_EXP2,1,0.320000,1;"}));
    EXPECT_EQ(last_level(), 3000);
    EXPECT_TRUE(dialogs().empty());

    // A target at or above the camera's largest value takes no image.
    for (const char* line : {"FINDEXP 4095", "FINDEXP 5000"}) {
        EXPECT_EQ(run(line), 1) << line;
        EXPECT_EQ(dialog_texts("ERROR"),
                  std::vector<std::string>{"The target intensity must be less than 4095.000000."})
            << line;
        EXPECT_TRUE(exposures_sent().empty()) << line;
    }
}

TEST_F(SingleExposures, FindBestExposureOutcomes) {
    // Results on the pair 0.08 and 0.2 s: 4095 is saturated (3). A maximum of 250, or a rise of 1
    // count, is too little response (1). 100 to 400 is 2500 per second, so 3900 needs 1.6 s, more
    // than the 0.5 allowed (2). 1000 to 1200 meets zero exposure at about 867, so 500 would need a
    // negative time (-1). A target of 4095 is turned down before an image is taken, which is why
    // the exposure stays 0.1.
    struct Case {
        const char* name;
        int m1, m2;
        float target, longest;
        int result;
        float exposure;  // gfExposure afterwards
    } cases[] = {
        {"saturated", 1000, 4095, 3000, 12, 3, 0.2f},
        {"weak maximum", 100, 250, 3000, 12, 1, 0.2f},
        {"flat response", 1000, 1001, 3000, 12, 1, 0.2f},
        {"too long", 100, 400, 3900, 0.5f, 2, 0.2f},
        {"target below the intercept", 1000, 1200, 500, 12, -1, 0.2f},
        {"target at saturation", 1000, 2000, 4095, 12, -1, 0.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *gfExposure = 0.1f;
        camera_.levels["0.080000"] = c.m1;
        camera_.levels["0.200000"] = c.m2;
        mark();
        // The longer exposure is passed before the shorter one, followed by the longest the search
        // may choose.
        EXPECT_EQ(iFindBestExp(c.target, 0.2f, 0.08f, c.longest), c.result);
        // Only a found exposure is applied; the test images leave theirs.
        EXPECT_FLOAT_EQ(*gfExposure, c.exposure);
        EXPECT_EQ(giWaitingLock, 0);
    }
}

// The dialog's OK: the first pair from the settings, then the longer pairs
// while the detector responds too little, and one warning per outcome.
TEST_F(SingleExposures, TargetDialogSearchesAndReportsTheOutcome) {
    IWSetConfig("K3D_FIND_EXP_FIRST_RANGE_LOW", "0.02");
    IWSetConfig("K3D_FIND_EXP_FIRST_RANGE_HIGH", "0.05");
    // The pair is 0.02 and 0.05 s. "found" rises by 1000 in 0.03 s, so 3000 needs 0.08 s and a
    // third image. Without any level set both images read 500, and the search goes through four
    // pairs, eight images. One count in 0.03 s is enough response to go on, but 3000 would then
    // take about 60 s, which is too long.
    struct Case {
        const char* name;
        float target;
        std::map<std::string, int> levels;
        int result;
        size_t exposures;  // images taken
        std::vector<std::string> warnings;
    } cases[] = {
        {"out of range", 10, {}, -2, 0, {"Value Out Of Range.\nValid Range is 25.0 to 4095.0"}},
        {"found", 3000, {{"0.020000", 1000}, {"0.050000", 2000}}, 0, 3, {}},
        {"no response at any pair",
         3000,
         {},
         1,
         8,
         {"Find exposure failed: insufficient detector response."}},
        {"too long",
         3000,
         {{"0.020000", 1000}, {"0.050000", 1001}},
         2,
         2,
         {"Find exposure failed: exposure too long."}},
        // The saturated test image warns as every exposure does.
        {"saturated",
         3000,
         {{"0.050000", 4095}},
         3,
         2,
         {"Camera saturated.\nEmission Filter: ",
          "Find exposure failed due to saturation.\nTry using more neutral density (lower %T)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera_.levels = c.levels;
        *gfExposure = 0.1f;
        // Statistics are off before the search and have to be off again after it. The "Camera
        // saturated" warning in the last case shows that they were on in between.
        ccdstruct->iCalcStats = 0;
        mark();
        EXPECT_EQ(k3dcam::find_exposure_from_dialog(c.target), c.result);
        EXPECT_EQ(exposures_sent().size(), c.exposures);
        EXPECT_EQ(dialog_texts("WARNING"), c.warnings);
        EXPECT_EQ(*iCalcStats, 0);
    }
    // The last case saturates at the second image of the pair, so its 0.05 s is what remains.
    EXPECT_FLOAT_EQ(*gfExposure, 0.05f) << "the last search's test image";
}

TEST_F(SingleExposures, BitTestListsTheCodesTheCameraNeverGave) {
    const std::string data = work().path() + "/data";
    ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
    IWSetConfig("LV_DATA", data.c_str());
    IWSetConfig("K3D_DATA", data.c_str());
    camera_.per_second = 40000;  // saturates from 0.102 s
    *gfExposure = 0.01f;
    // The report is written to the data directory, which the settings above place inside the work
    // directory of this test.
    EXPECT_EQ(run("BITTEST"), 1);
    std::ifstream in(data + "/bittst.cam");
    ASSERT_TRUE(in) << data;
    std::stringstream text;
    text << in.rdbuf();
    const std::string report = text.str();
    EXPECT_EQ(report.rfind("Camera Bit Test Results: ", 0), 0u);
    for (const char* line : {"========================\n\nConditions:\n", "  X,Y size  (8,8)\n",
                             "  binning = 1\n", "  camera gain  = 1.00 X\n"})
        EXPECT_NE(report.find(line), std::string::npos) << line;
    // 0.01 s gave 400 in every row; 401 and the codes below 60 never count.
    EXPECT_EQ(report.find("y=0,c=0,i=400\n"), std::string::npos);
    EXPECT_EQ(report.find("y=7,c=0,i=400\n"), std::string::npos);
    // Codes are listed per row. The image is uniform, so a code the camera gave is absent from row
    // 0 and row 7 alike, while 401 is listed because no exposure hit it.
    EXPECT_NE(report.find("y=7,c=0,i=401\n"), std::string::npos);
    EXPECT_EQ(report.find("i=59\n"), std::string::npos);
    // 60 is the lowest code that is reported. It would need 0.0015 s, below the shortest exposure,
    // so it is listed as never given.
    EXPECT_NE(report.find("y=0,c=0,i=60\n"), std::string::npos);
    // Statistics and calibration come back as they were.
    EXPECT_EQ(*iCalcStats, 1);
    EXPECT_EQ(*usecorf, 0);
}

}  // namespace
