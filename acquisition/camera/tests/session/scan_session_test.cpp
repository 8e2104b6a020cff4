// SCANZWT in-process against the real controller: the acquisition
// libraries in this test drive mc770_lv (emulated cameras, simulated stage
// and wheels) over the controller link, with a session for the last-image
// buffers and an image file receiving the sections.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "camera/lvcam.h"
#include "camera/scan_zwt.h"
#include "controller_client/filter_tables.h"
#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/data_windows.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "ct_test/arena_env.hpp"
#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/file_size_limit.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/xvfb.hpp"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window_interface.h"
#include "link_fixture.hpp"
#include "scan_rig.hpp"
#include "core/macro_run_state.h"
#include "runutils/ct_run_utils.h"
#include "scripted_peer.hpp"
#include "tbkshmem/heap_check.h"

namespace {

struct Seen {
    std::vector<std::string> warnings, logs, errors;
    std::function<void()> on_events;
};
Seen seen;

class ScanSession : public scan_rig::ScanRig {
  protected:
    ScanSession() : ScanRig("scs") {}
    void SetUp() override {
        seen = Seen{};
        ScanRig::SetUp();
        scan_rig::use_camera_ui({&seen.errors, &seen.warnings, &seen.logs});
        ScanZWTUi scan_ui{};
        scan_ui.warning = [](const char* t) { seen.warnings.emplace_back(t); };
        scan_ui.status = [](const char*) {};
        scan_ui.log = [](const char* t) { seen.logs.emplace_back(t); };
        scan_ui.process_events = [] {
            if (seen.on_events) seen.on_events();
        };
        vScanZWTSetUi(&scan_ui);
        scan_rig::use_image_files_ui({&seen.errors, &seen.warnings, &seen.logs});
    }
    void TearDown() override {
        vScanZWTSetUi(nullptr);
        ScanRig::TearDown();
    }
    // The instrument at 64 x 64 and the current image file.
    void start(const std::vector<std::string>& stage_options = {}) {
        ASSERT_NO_FATAL_FAILURE(start_instrument(scan_rig::kScanRefresh, 64, stage_options));
        ASSERT_EQ(*nemfilter, 6);
        ASSERT_EQ(iOpenImageFile(FILE_ID_CURRENT, "cells", "scan", 0), 0)
            << link_test::RecordingUi::joined(seen.errors);
        record_ = psFindFileInfo(FILE_ID_CURRENT);
        ASSERT_NE(record_, nullptr);
    }
    std::vector<float> section_floats(int section) {
        int ints[8] = {};
        float floats[32] = {};
        EXPECT_EQ(IMRtExHdr(record_->stream, section, ints, floats), 0);
        return std::vector<float>(floats, floats + 32);
    }
    std::vector<int> section_ints(int section) {
        int ints[8] = {};
        float floats[32] = {};
        EXPECT_EQ(IMRtExHdr(record_->stream, section, ints, floats), 0);
        return std::vector<int>(ints, ints + 8);
    }
    int sections_saved() const { return record_ ? record_->framesSaved : 0; }
    bool controller_saw_abort() const {
        return controller_->console().find("Aborting current operation with code X") !=
               std::string::npos;
    }

    FileInfo* record_ = nullptr;
    std::unique_ptr<ct_test::FileSizeLimit> limit_;
};

// 20 planes of two channels: 40 sections, more than the 19 a fresh file's
// extended header holds.
const char* kFortyImages = "1,0,1,20,0.5,1,0,2,0,1,0,0.01,1,0,0,1,2,0,0.01,1,0,0,1,0";

TEST_F(ScanSession, FortyImageScanKeepsEveryExtendedValue) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(CCDSendCommand("IC AZ,100,1", 1), 1);
    const double z0 = stage_z();
    ASSERT_EQ(SCANZWT_com(kFortyImages), 0) << link_test::RecordingUi::joined(seen.warnings);
    EXPECT_EQ(*cmd_status, 1);
    EXPECT_EQ(giWaitingLock, 0);
    EXPECT_EQ(sections_saved(), 40);
    EXPECT_EQ(iGetScanProgressCount(), 40);
    EXPECT_EQ(record_->nz, 20);
    EXPECT_EQ(record_->nw, 2);
    EXPECT_EQ(record_->nt, 1);
    EXPECT_EQ(record_->sequence, 1);
    for (int section = 0; section < 40; section++) {
        SCOPED_TRACE(section);
        const int plane = section / 2, channel = section % 2;
        std::vector<float> f = section_floats(section);
        EXPECT_NEAR(f[4], z0 - 4.75 + 0.5 * plane, 1e-3);
        EXPECT_NEAR(f[8], 0.01, 1e-6);
        EXPECT_NEAR(f[11], channel == 0 ? 525 : 590, 1e-3);
        std::vector<int> i = section_ints(section);
        EXPECT_EQ(i[2], plane);
        EXPECT_EQ(i[3], channel);
    }
    EXPECT_FALSE(controller_saw_abort());
    EXPECT_NEAR(stage_z(), z0, 0.01);
}

// Every shown image's buffer goes to data window 21 as a no-copy section; the
// scan frees none of them, so the window's deletion leaves the heap whole.
TEST_F(ScanSession, ShownImagesStayWithTheWindowThatFreesThem) {
    ASSERT_NO_FATAL_FAILURE(start());
    ccdstruct->giDisplayImagesFlag = 1;
    ccdstruct->diswid = DIS_WINDOW_FIRST;
    ccdstruct->disstream = DIS_WINDOW_FIRST + DIS_STREAM_OFFSET;
    ASSERT_EQ(SCANZWT_com("0,0,1,4,0.5,1,0,1,0,1,0,0.01,1,0,0,1,0"), 0)
        << link_test::RecordingUi::joined(seen.warnings);
    EXPECT_EQ(*cmd_status, 1);
    EXPECT_EQ(IWRtTopImgLoc(DIS_WINDOW_FIRST + DIS_STREAM_OFFSET, 0), 4);
    vDeleteDisWindows();
    TbkHeapReport report;
    EXPECT_EQ(TbkCheckHeap(&report), 1) << report.problem;
}

TEST_F(ScanSession, CancelAfterTheThirdImageStopsAndCutsTheTimeCount) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(CCDSendCommand("IC AZ,50,1", 1), 1);
    seen.on_events = [this] {
        if (sections_saved() >= 3) psMacroRunState()->scan_cancel = 1;
    };
    // 40 time points of one image each, 50 ms apart: the controller is still
    // scanning when the cancel comes.
    ASSERT_EQ(SCANZWT_com("1,0,1,1,0,0,0,1,0,1,0,0.01,1,0,0,40,0.05"), 0)
        << link_test::RecordingUi::joined(seen.logs);
    EXPECT_EQ(*cmd_status, 1);
    EXPECT_EQ(giWaitingLock, 0);
    EXPECT_TRUE(controller_saw_abort()) << controller_->console();
    EXPECT_EQ(sections_saved(), 3);
    EXPECT_EQ(record_->nt, 3);
    int nz = 0, nw = 0, nt = 0, sequence = 0;
    IMRtZWT(record_->stream, &nz, &nw, &nt, &sequence);
    EXPECT_EQ(nt, 3);
    // The link is in step: the next exchange gets the stage position.
    EXPECT_NEAR(stage_z(), 50.0, 0.01);
}

TEST_F(ScanSession, FileThatTakesNoMoreImagesStopsTheScan) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(CCDSendCommand("IC AZ,50,1", 1), 1);
    seen.on_events = [this] {
        if (sections_saved() >= 2 && !limit_) {
            struct stat st {};
            ASSERT_EQ(stat(record_->path, &st), 0);
            limit_ = std::make_unique<ct_test::FileSizeLimit>(size_t(st.st_size));  // disk full
        }
    };
    // Time points 50 ms apart: the controller is still scanning when the
    // cancel comes.
    testing::internal::CaptureStderr();
    EXPECT_EQ(SCANZWT_com("1,0,1,1,0,0,0,1,0,1,0,0.01,1,0,0,40,0.05"), 1);
    testing::internal::GetCapturedStderr();
    limit_.reset();
    EXPECT_EQ(*cmd_status, -1);
    EXPECT_EQ(giWaitingLock, 0);
    EXPECT_EQ(sections_saved(), 2);
    ASSERT_FALSE(seen.errors.empty());
    EXPECT_EQ(seen.errors.back().rfind("Unable to save image #3 to ", 0), 0u) << seen.errors.back();
    EXPECT_TRUE(controller_saw_abort()) << controller_->console();
    // The link is in step: the next exchange gets the stage position.
    EXPECT_NEAR(stage_z(), 50.0, 0.01);
}

TEST_F(ScanSession, CancelAfterTheLastImageReadsTheEndAndTheReply) {
    ASSERT_NO_FATAL_FAILURE(start());
    seen.on_events = [this] {
        if (sections_saved() >= 5) psMacroRunState()->scan_cancel = 1;
    };
    // With debugging on, the end marks are traced as read after the cancel.
    ccdstruct->iDebugFlag = 1;
    testing::internal::CaptureStdout();
    const int ended = SCANZWT_com("1,0,1,5,0.5,0,0,1,0,1,0,0.01,1,0,0,1,0");
    const std::string trace = testing::internal::GetCapturedStdout();
    ccdstruct->iDebugFlag = 0;
    ASSERT_EQ(ended, 0) << link_test::RecordingUi::joined(seen.logs);
    const size_t e = trace.find("SCANZWT: Checking for E character (after cancel)\n");
    const size_t backslash =
        trace.find("SCANZWT: Checking for Backslash character (after cancel)\n");
    ASSERT_NE(e, std::string::npos) << trace;
    ASSERT_NE(backslash, std::string::npos) << trace;
    EXPECT_LT(e, backslash) << trace;
    EXPECT_EQ(trace.find("SCANZWT: Checking for Backslash character\n"), std::string::npos)
        << trace;
    EXPECT_EQ(*cmd_status, 1);
    EXPECT_EQ(sections_saved(), 5);
    EXPECT_EQ(giWaitingLock, 0);
    const double z = stage_z();
    EXPECT_TRUE(std::isfinite(z));
    EXPECT_EQ(CCDSendCommand("IC CAM_GETNUM", 1), 1);
    EXPECT_STREQ(gcPCResponse, "2");
}

TEST_F(ScanSession, RefusedFocusStepEndsTheScanWithoutCancel) {
    // The stage controller refuses the move to the fourth plane.
    ASSERT_NO_FATAL_FAILURE(start({"--inject", "MA,3,     100.500=!C"}));
    ASSERT_EQ(CCDSendCommand("IC AZ,100,1", 1), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SCANZWT_com("1,3,1,5,0.5,1,2,1,0,1,0,0.01,1,0,0,1,0"), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(*cmd_status, -1);
    EXPECT_EQ(giWaitingLock, 0);
    EXPECT_EQ(sections_saved(), 2);
    // The controller's error reply was read and no cancel byte was sent.
    EXPECT_NE(
        link_test::RecordingUi::joined(link_test::ui().errors).find("CAM_SCANZWT Z STEP ERROR."),
        std::string::npos)
        << link_test::RecordingUi::joined(link_test::ui().errors);
    EXPECT_FALSE(controller_saw_abort());
    EXPECT_EQ(controller_->console().find("Client command: X"), std::string::npos);
    EXPECT_TRUE(std::isfinite(stage_z()));
    EXPECT_EQ(controller_->console().find("Client command: XC"), std::string::npos);
}

// One image frame of the stream as the controller sends it (little-endian
// header, pixels of `value`).
std::string frame(int width, int height, uint16_t value) {
    return scan_rig::stream_image(width, height, value);
}

// A broken stream (an oversize frame, a byte where a frame should begin) is
// cancelled: "X" goes out, the stream is drained through the end sequence
// and the scan fails with the link in step.
TEST_F(ScanSession, BrokenStreamIsCancelledAndDrained) {
    const std::string sync(
        "\xFF\xFF\x01\x01\xFE\xFE\x02\x02"
        "E",
        9);
    struct Case {
        const char* name;
        std::string after_first;  // what follows the first good frame
        uint16_t last;            // the last image afterwards
    } cases[] = {
        // Whole frames behind the break are read and dropped.
        {"oversize frame", frame(128, 128, 7) + frame(64, 64, 8), 8},
        // Bytes that are no frame are discarded up to the end sequence.
        {"no frame mark", std::string("Z") + frame(64, 64, 8), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stream = "\\S" + frame(64, 64, 5) + c.after_first + sync;
        link_test::ScriptedPeer peer([&stream](const std::string& f) -> std::string {
            if (f == "CAM_GETNUM;") return "1";
            if (f == "CAM_GETINFO,1,3;")
                return "3,1392,1040,4,4,2,12,2,6.45,6.45,0.001,300.0,-60.0,60.0,\"Cam\",\"Chip\","
                       "1,1.0,1,10000,-30.0,1";
            if (f == "C;" || f == "XC;") return "1.000,2.000,3.000";
            if (f.rfind("CAM_SCANZWT,", 0) == 0) return stream;
            return "";
        });
        connect_to(peer.port());
        ASSERT_EQ(iPCRegisterKeywords(), 1);
        ccdstruct->gcCamNames = camera_names_;
        gcCamNames = camera_names_;
        ccdstruct->nx = ccdstruct->ny = 64;
        ccdstruct->giActiveBinning = 1;
        ccdstruct->giCamNum = 1;
        ccdstruct->nexfilter = 1;
        vK3DCamReset();
        vLVCamReset();
        ASSERT_EQ(K3DCamInit(), 0) << link_test::RecordingUi::joined(link_test::ui().errors);
        testing::internal::CaptureStdout();
        EXPECT_EQ(SCANZWT_com("0,0,1,3,0.5,0,0,1,0,0,0,0.01,1,0,0,1,0"), 1);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(*cmd_status, -1);
        EXPECT_EQ(giWaitingLock, 0);
        ASSERT_NE(gwLastPic, nullptr);
        EXPECT_EQ(gwLastPic[0], c.last);
        // The cancel byte reached the controller ahead of the next command,
        // and that command was answered.
        ASSERT_TRUE(peer.wait_frames(1));
        std::vector<std::string> frames = peer.frames();
        EXPECT_EQ(frames.back(), "XC;") << link_test::RecordingUi::joined(frames);
        EXPECT_FLOAT_EQ(ccdstruct->zcoord, 3.0f);
        vPCCloseLink();
    }
}

}  // namespace
