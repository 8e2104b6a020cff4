// AVG, ^CAM3 and CAMTEST against a scripted loopback controller whose
// 16-bit camera answers each exposure with a uniform image of the next level
// of a list, with a session core in-process for the last-image buffers.
#include "camera/averaged_exposures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "camera/lvcam.h"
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

// A 16-bit 1024 x 1024 camera with exposures 0.01 .. 300 s at 20 MHz.
const char* const kInfo =
    "3,1024,1024,4,4,2,16,2,6.45,6.45,0.01,300.0,-60.0,60.0,\"CoolCam\",\"ICX285\",2,1.0,"
    "2.0,2,20000,10000,-30.0,1";

// Images are 8 x 8, so a flat one puts all 64 of its pixels in one histogram bin, the count
// CameraTestWritesItsReportInTheDataFolder looks for.
constexpr int kSize = 8;

// The camera's side of the script. Tests set default_level and refusal directly, so they do it
// before run() sends the command that reads them; levels goes through queue(), which takes the
// same mutex as answer().
struct Camera {
    std::mutex mutex;
    std::deque<int> levels;  // the next images' levels
    int default_level = 500;
    std::string refusal;  // answers CAM_EXP2 with "!" and this text when set

    // Maps one received frame to its reply; a command not listed gets an empty reply. A level is
    // consumed by CAM_READ2 and not by CAM_EXP2, so a refused exposure leaves the list as it was.
    std::string answer(const std::string& raw) {
        std::lock_guard<std::mutex> lock(mutex);
        std::string command = raw;
        // Frames arrive with their closing semicolon; dropping it lets the comparisons below be
        // exact.
        if (!command.empty() && command.back() == ';') command.pop_back();
        if (command == "CAM_GETNUM") return "1";
        if (command == "CAM_GETINFO,1,3") return kInfo;
        if (command == "CAM_GETOFFSET,1") return "100.0";
        if (command == "C") return "1.000,2.000,3.000";
        if (command.rfind("CAM_EXP2,1,", 0) == 0) return refusal.empty() ? "AB" : "!" + refusal;
        if (command == "CAM_READ2,1") {
            // Once the list has run out, further reads get default_level, so a read a test did not
            // plan for shows up as 500 unless the test changed it.
            int level = default_level;
            if (!levels.empty()) {
                level = levels.front();
                levels.pop_front();
            }
            const std::vector<uint16_t> pixels(kSize * kSize, uint16_t(level));
            return "1" + camera_test::image_header(kSize, kSize, 1, 1, 100, 0, false) +
                   camera_test::pixel_bytes(pixels, false) + "2";
        }
        return std::string();
    }
    void queue(const std::vector<int>& list) {
        std::lock_guard<std::mutex> lock(mutex);
        // Replaces whatever an earlier command left unread, so one case's levels cannot run into
        // the next.
        levels.assign(list.begin(), list.end());
    }
};

// Global because the keyword handler is a plain function with no way to reach the fixture; SetUp
// empties it, and within a test it adds up over several run() calls.
std::vector<std::string> g_beeps;

void beep_recorder(void*) {
    g_beeps.emplace_back("BEEP");
}
// The names and the handlers are matched by position and both end with a null entry, so a new
// keyword needs an entry at the same place in each.
const char* const kBeepNames[] = {"BEEP", nullptr};
const KeywordHandler kBeepHandlers[] = {beep_recorder, nullptr};

class AveragedExposures : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        ASSERT_EQ(
            imwin::create_session_core(ct_test::ArenaEnv::kSessionHeap, nullptr, 0, 0, 1280, 1024),
            1);
        // Set only once the core exists. A failed ASSERT leaves SetUp early but gtest still calls
        // TearDown, which must then not dismantle a session that was never made.
        session_ = true;
        vLVCamReset();
        vK3DCamReset();
        vK3DCamSetUi(nullptr);
        vResetMacroRunState();
        vResetImageFilesForTests();
        // The clock stands still, so the difference between two readings is 0 and no result
        // depends on the speed of the machine.
        vSetAveragedExposureClock([] { return 1000.0; });
        g_beeps.clear();
        ASSERT_EQ(iPCRegisterKeywords(), 1);
        // Both globals borrow the fixture's own array, which has one name followed by nulls; it
        // has to outlive their use.
        ccdstruct->gcCamNames = camera_names_;
        gcCamNames = camera_names_;
        ccdstruct->nx = ccdstruct->ny = kSize;
        ccdstruct->giActiveBinning = 1;
        ccdstruct->giCamNum = 1;
        ccdstruct->giImageMultiple = 4;
        ccdstruct->iCalcStats = 1;
        ccdstruct->giDisplayImagesFlag = 0;
        sink_ = work().path() + "/dialogs";
        ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
        // The peer must be listening before connect_to(), and the connection must stand before
        // K3DCamInit() asks the camera for its properties.
        peer_ = std::make_unique<ScriptedPeer>(
            [this](const std::string& frame) { return camera_.answer(frame); });
        connect_to(peer_->port());
        ASSERT_EQ(K3DCamInit(), 0);
        link_test::register_refresh_recorder();
        ASSERT_EQ(K3DRegisterKeywords(ccdstruct, kBeepNames, kBeepHandlers), 1);
        // An experiment runs with image display off: nothing is shown.
        psMacroRunState()->running = 1;
        // The tests that give no exposure time rely on this start value: it is the 0.100000 in the
        // frames of a bare AVG and in the camera test's report.
        ASSERT_EQ(*gfExposure, 0.1f);

        data_ = work().path() + "/data";
        ASSERT_EQ(::mkdir(data_.c_str(), 0755), 0);
        IWSetConfig("LV_DATA", data_.c_str());
        IWSetConfig("K3D_DATA", data_.c_str());
    }
    void TearDown() override {
        WMSetDialogHook(nullptr);
        vSetAveragedExposureClock(nullptr);
        vResetImageFilesForTests();
        vResetMacroRunState();
        vK3DCamReset();
        vLVCamReset();
        // Clears the lock even when a test failed while it was held, so that the next test does
        // not start with it set.
        vSetWaitingLock(0);
        // Ends the peer, whose callback uses camera_, while the fixture is still whole.
        peer_.reset();
        LinkFixture::TearDown();
        if (session_) {
            IWConfigRemoveSemaphore();
            SMExit(&IW_arena_ptr, 1);
            IWDetach();
        }
    }
    // Notes how many frames and dialogs exist, sends the command and returns its status.
    // exposures_sent(), frames_sent() and dialog_texts() start from these marks, so they cover the
    // latest run() and leave out the start-up traffic.
    int run(const std::string& line) {
        frames_seen_ = peer_->frames().size();
        dialogs_seen_ = formkit::read_dialog_records(sink_).size();
        CCDSendCommand(line.c_str(), 1);
        return *cmd_status;
    }
    std::vector<std::string> exposures_sent() const {
        std::vector<std::string> out;
        auto all = peer_->frames();
        for (size_t i = frames_seen_; i < all.size(); i++)
            if (all[i].rfind("CAM_EXP2,", 0) == 0) out.push_back(all[i]);
        return out;
    }
    size_t frames_sent() const { return peer_->frames().size() - frames_seen_; }
    std::vector<std::string> dialog_texts(const std::string& kind) const {
        std::vector<std::string> out;
        auto all = formkit::read_dialog_records(sink_);
        for (size_t i = dialogs_seen_; i < all.size(); i++)
            if (all[i].first == kind) out.push_back(all[i].second);
        return out;
    }
    // The last image's pixels when they are all one value, else -1.
    int flat_level() const {
        // Pixels are unsigned 16-bit values, so -1 cannot be mistaken for a level. The loop reads
        // 64 pixels and therefore needs an image of kSize x kSize.
        if (!gwLastPic) return -1;
        for (int p = 1; p < kSize * kSize; p++)
            if (gwLastPic[p] != gwLastPic[0]) return -1;
        return gwLastPic[0];
    }

    ct_test::ArenaEnv env_{"avg"};
    Camera camera_;
    // Declared after camera_, so it is destroyed first even if TearDown did not get to reset it.
    std::unique_ptr<ScriptedPeer> peer_;
    char network_[16] = "network";
    char* camera_names_[6] = {network_, nullptr, nullptr, nullptr, nullptr, nullptr};
    std::string sink_, data_;
    size_t frames_seen_ = 0, dialogs_seen_ = 0;
    bool session_ = false;
};

TEST_F(AveragedExposures, WithoutArgumentsEightExposuresAreAveraged) {
    camera_.queue({100, 200, 300, 400, 500, 600, 700, 801});
    EXPECT_EQ(run("AVG"), 1);
    EXPECT_EQ(exposures_sent(), std::vector<std::string>(8, "CAM_EXP2,1,0.100000,1;"));
    // 3601 / 8, by integer division; a flat image has min = max.
    EXPECT_EQ(flat_level(), 450);
    // The statistics describe the stored integer image: the mean is 450.0 and not 3601 / 8 =
    // 450.125.
    EXPECT_FLOAT_EQ(*gfMin, 450.0f);
    EXPECT_FLOAT_EQ(*gfMax, 450.0f);
    EXPECT_FLOAT_EQ(*gfMean, 450.0f);
    EXPECT_EQ(giWaitingLock, 0);
    EXPECT_TRUE(g_beeps.empty());
}

TEST_F(AveragedExposures, ArgumentsChooseCountExposureAndSum) {
    // The order of the cases matters, because an accepted exposure time stays in force. The 0.2 of
    // the first lines is what AVG 1 and AVG 0 send, and 500 and 0.001, outside the camera's 0.01
    // to 300 s, leave it unchanged. With 10, 20 and 31 the sum is 61 and the average 61 / 3 = 20.
    // A count of 0 falls back to eight exposures.
    struct Case {
        const char* line;
        std::vector<int> levels;
        size_t exposures;
        const char* exposure;  // as sent
        int level;             // of the result
    } cases[] = {
        {"AVG 3,0.2", {10, 20, 31}, 3, "0.200000", 20},
        {"AVG 3,0.2,2", {10, 20, 31}, 3, "0.200000", 20},  // sum above 1 averages
        {"AVG 3,0.2,1", {10, 20, 31}, 3, "0.200000", 61},
        {"AVG 1", {77}, 1, "0.200000", 77},  // one exposure is its own sum
        {"AVG 0", std::vector<int>(8, 5), 8, "0.200000", 5},
        {"AVG 2,500", {40, 60}, 2, "0.200000", 50},  // beyond the camera's longest
        {"AVG 2,0.001", {40, 60}, 2, "0.200000", 50},
        {"AVG 2,0.05", {40, 60}, 2, "0.050000", 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        camera_.queue(c.levels);
        EXPECT_EQ(run(c.line), 1);
        EXPECT_EQ(
            exposures_sent(),
            std::vector<std::string>(c.exposures, std::string("CAM_EXP2,1,") + c.exposure + ",1;"));
        EXPECT_EQ(flat_level(), c.level);
    }
    // The last accepted time outlives the command that set it.
    EXPECT_FLOAT_EQ(*gfExposure, 0.05f);
}

TEST_F(AveragedExposures, SumBeyondSixteenBitsSaturatesAndIsReported) {
    // Four times 20000 is 80000, above the 65535 a pixel can hold; the result must stop there and
    // not wrap round to 14464.
    camera_.queue({20000, 20000, 20000, 20000});
    testing::internal::CaptureStdout();
    EXPECT_EQ(run("AVG 4,0.1,1"), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(exposures_sent().size(), 4u);
    EXPECT_EQ(flat_level(), 65535);
    EXPECT_FLOAT_EQ(*gfMax, 65535.0f);
    EXPECT_EQ(g_beeps.size(), 1u);
    EXPECT_EQ(dialog_texts("WARNING"),
              std::vector<std::string>{"Camera saturated.\nEmission Filter: "});
    EXPECT_NE(out.find("MAX CCD INTENSITY = 65535.00\n"), std::string::npos) << out;

    // Below the top the sum is kept exactly.
    camera_.queue({16383, 16383, 16383, 16383});
    EXPECT_EQ(run("AVG 4,0.1,1"), 1);
    EXPECT_EQ(flat_level(), 65532);
    // Still the one beep of the first sum: 4 x 16383 = 65532 is just under the top and adds none.
    EXPECT_EQ(g_beeps.size(), 1u);
}

TEST_F(AveragedExposures, RefusedExposureFailsAndReleasesTheLock) {
    camera_.refusal = "CAM_EXP: camera 1 is busy.";
    EXPECT_EQ(run("AVG 4"), -1);
    // The first refusal ends the series, so one frame goes out instead of four.
    EXPECT_EQ(exposures_sent().size(), 1u);
    EXPECT_EQ(giWaitingLock, 0);
    EXPECT_EQ(dialog_texts("WARNING"), std::vector<std::string>{"Failed to expose camera"});
}

TEST_F(AveragedExposures, Cam3ReadsTheCamerasImageWithoutExposing) {
    camera_.queue({300});
    // Takes the only queued level. Had CAM3 read from the camera again, it would have got the
    // default 500 and not 300.
    ASSERT_EQ(run("CCD"), 1);
    uint16_t* before = gwLastPic;
    EXPECT_EQ(run("CAM3"), 1);
    EXPECT_EQ(frames_sent(), 0u);
    EXPECT_EQ(flat_level(), 300);
    EXPECT_FLOAT_EQ(*gfMax, 300.0f);
    // Outside a macro the read takes a fresh buffer and keeps the previous one.
    psMacroRunState()->running = 0;
    EXPECT_EQ(run("CAM3"), 1);
    EXPECT_NE(gwLastPic, before);
    EXPECT_EQ(flat_level(), 300);
}

TEST_F(AveragedExposures, CameraTestWritesItsReportInTheDataFolder) {
    // 16 reference frames at 1000, then 12 samples 10 counts off each way.
    std::vector<int> levels(16, 1000);
    // The samples alternate between 990 and 1010, so their mean is 1000 and each lies 10 from it.
    for (int s = 0; s < 12; s++) levels.push_back(s % 2 ? 1010 : 990);
    camera_.queue(levels);
    EXPECT_EQ(run("CAMTEST mytest"), 1);
    // 16 reference frames and 12 samples, one exposure each.
    EXPECT_EQ(exposures_sent().size(), 28u);
    EXPECT_EQ(giWaitingLock, 0);
    const std::string report = ct_test::read_file(data_ + "/mytest.cam");
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.rfind("Camera Test Results:             ", 0), 0u);
    // Each entry is searched for on its own, so the order of the entries is not checked; those of
    // several lines also fix which lines follow each other.
    for (const char* line : {
             "Conditions:\n",
             "  X,Y size  (8,8)\n",
             "  binning = 1\n",
             "  camera speed = 20000 KHz\n",
             "  camera bits  = 16 \n",
             "  exposure time= 0.100000 seconds\n",
             "Average image results (16 frames averaged):\n"
             "  average = 1000.000000 +/- 0.000000\n"
             "  min, max = 1000.000000, 1000.000000\n",
             "Raw image timing (sec, cam to mem).\n",
             "Processed image timing (X inversion, no rotation).\n",
             "  image statistics calculated.\n",
             // sqrt(12 x 100 / 11)
             "Noise image results (12 samples):\n"
             "  average = 10.444659 +/- 0.000000\n"
             "  min, max = 10.444659, 10.444659\n",
             "\nHistograms:\n",
             "I,Counts\n1000,64\nNoise,Counts\n10.437500,64\n",
         }) {
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n---\n" << report;
    }
    // The noise image, 32 counts to one, is the last image.
    EXPECT_EQ(flat_level(), 334);
    // The mean keeps the fraction the pixels lose: 10.444659 x 32 is about 334.229, while the
    // pixel holds 334. The report's noise bin agrees with the pixel, 334 / 32 = 10.4375.
    EXPECT_NEAR(*gfMean, 10.444659 * 32, 1e-3);
}

TEST_F(AveragedExposures, CameraTestNeedsAWritableReport) {
    camera_.default_level = 1000;
    // Without a name the report is called camtest.cam.
    EXPECT_EQ(run("CAMTEST"), 1);
    EXPECT_FALSE(ct_test::read_file(data_ + "/camtest.cam").empty());

    // A folder already bearing the report's name makes opening it for writing fail whatever the
    // user's rights, which permission bits would not do for root.
    ASSERT_EQ(::mkdir((data_ + "/taken.cam").c_str(), 0755), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run("CAMTEST taken"), -1);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Camtest: unable to open results file. " + data_ + "/taken.cam\n"),
              std::string::npos)
        << errors;
    // The report is opened before the camera is used, so a bad path costs no exposures.
    EXPECT_TRUE(exposures_sent().empty());
}

}  // namespace
