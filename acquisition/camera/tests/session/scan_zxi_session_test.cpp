// SCANZXI and ^SCANZXI2 in-process against the real controller: the
// command each description sends, the image saved per channel and time
// point, the refusal without the network camera and the cancel paths.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "camera/scan_zwt.h"
#include "camera/scan_zxi.h"
#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "app/main_keywords.h"
#include "imwin/imfile.h"
#include "link_fixture.hpp"
#include "core/macro_run_state.h"
#include "scan_rig.hpp"
#include "scripted_peer.hpp"

namespace {

// Holds what the scan's callbacks report during one test. The callbacks capture nothing, so they
// reach it as a global; a test sets on_events to act in the middle of a running scan.
struct Seen {
    std::vector<std::string> warnings, logs, errors, statuses;
    std::function<void()> on_events;
};
Seen seen;

// The list carries no length: the closing nullptr marks its end, so new names go in front of it.
const char* const kRefreshNames[] = {"^UPDATESTAGEGUI",
                                     "^UPDATEFILTERGUI",
                                     "^UPDATEIMGSTATSGUI",
                                     "^UPDATESETTINGSGUI",
                                     "^BEEP",
                                     "^SHOW_RATIO",
                                     nullptr};

// Runs scans against the real controller process. start() must come first in a test, since it
// brings up the instrument and the image file that the helpers look at.
class ZxiSession : public scan_rig::ScanRig {
  protected:
    ZxiSession() : ScanRig("zxi") {}
    void SetUp() override {
        // Also drops the on_events hook of the preceding test, which captured a fixture that no
        // longer exists.
        seen = Seen{};
        ScanRig::SetUp();
        scan_rig::use_camera_ui({&seen.errors, &seen.warnings, &seen.logs});
        ScanZXIUi scan_ui{};
        scan_ui.warning = [](const char* t) { seen.warnings.emplace_back(t); };
        scan_ui.status = [](const char* t) { seen.statuses.emplace_back(t); };
        scan_ui.log = [](const char* t) { seen.logs.emplace_back(t); };
        // This is the way into a running scan: ScanZXI calls back here while it works, so a hook
        // can watch the saved count and raise the cancel flag.
        scan_ui.process_events = [] {
            if (seen.on_events) seen.on_events();
        };
        vScanZXISetUi(&scan_ui);
        scan_rig::use_image_files_ui({&seen.errors, &seen.warnings, &seen.logs});
    }
    void TearDown() override {
        vScanZXISetUi(nullptr);
        ScanRig::TearDown();
    }
    // A failed ASSERT returns only from this function, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void start() {
        ASSERT_NO_FATAL_FAILURE(start_instrument(kRefreshNames, 64));
        ASSERT_EQ(iOpenImageFile(FILE_ID_CURRENT, "zxi", "scan", 0), 0)
            << link_test::RecordingUi::joined(seen.errors);
        record_ = psFindFileInfo(FILE_ID_CURRENT);
        ASSERT_NE(record_, nullptr);
    }
    // Gives 0 while no file is open, so an on_events hook may call it at any time.
    int sections_saved() const { return record_ ? record_->framesSaved : 0; }
    // Searches all console text up to now. A hit is final, but a miss may only mean that the line
    // has not been printed yet; wait for it where the command was just sent.
    bool controller_got(const std::string& command) const {
        return controller_->console().find(command) != std::string::npos;
    }
    bool controller_saw_abort() const {
        return controller_got("Aborting current operation with code X");
    }
    // Borrowed from the image file table through psFindFileInfo; the fixture does not free it.
    FileInfo* record_ = nullptr;
};

// One image in the stream as the controller sends it: "1", the header, the
// pixels and the end byte "2".
std::string frame(int width, int height, uint16_t value) {
    return scan_rig::stream_image(width, height, value);
}

// A scripted controller: the camera, the stage position and one scan reply.
class ZxiScripted : public ZxiSession {
  protected:
    // Stands in for start() when the stream must hold exact bytes: a peer answers any scan command
    // with scan_reply, and the rest of the set-up is done here by hand.
    void start_with(const std::string& scan_reply) {
        reply_ = scan_reply;
        peer_ = std::make_unique<link_test::ScriptedPeer>([this](const std::string& f) {
            // An empty answer means the frame is not one that scripted_camera knows, and the scan
            // prefix is tried next.
            if (const std::string camera = scan_rig::scripted_camera(f); !camera.empty())
                return camera;
            // The prefix matches both CAM_SCANZXI and CAM_SCANZXI2.
            if (f.rfind("CAM_SCANZXI", 0) == 0) return reply_;
            return std::string();
        });
        connect_to(peer_->port());
        ASSERT_EQ(iPCRegisterKeywords(), 1);
        ASSERT_NO_FATAL_FAILURE(register_refresh(kRefreshNames));
        ccdstruct->gcCamNames = camera_names_;
        gcCamNames = camera_names_;
        ccdstruct->nx = ccdstruct->ny = 64;
        ccdstruct->giActiveBinning = 1;
        ccdstruct->giCamNum = 1;
        ccdstruct->nexfilter = 1;
        ccdstruct->iCalcStats = 1;
        vK3DCamReset();
        vLVCamReset();
        ASSERT_EQ(K3DCamInit(), 0) << link_test::RecordingUi::joined(link_test::ui().errors);
        ASSERT_EQ(K3DRegisterMainKeywords(), 1);
        data_ = env_.file("data");
        ::mkdir(data_.c_str(), 0755);
        IWSetConfig("LV_DATA", data_.c_str());
        IWSetConfig("K3D_DATA", data_.c_str());
        ASSERT_EQ(iOpenImageFile(FILE_ID_CURRENT, "zxi", "scan", 0), 0)
            << link_test::RecordingUi::joined(seen.errors);
        record_ = psFindFileInfo(FILE_ID_CURRENT);
        ASSERT_NE(record_, nullptr);
    }
    // Drops the set-up traffic: the first element is the scan command itself and the last is the
    // newest frame received. Empty when no scan command went out.
    std::vector<std::string> scan_frames() const {
        std::vector<std::string> out;
        bool after = false;
        for (const std::string& f : peer_->frames()) {
            if (f.rfind("CAM_SCANZXI", 0) == 0) after = true;
            if (after) out.push_back(f);
        }
        return out;
    }
    // Read by the peer's handler, so it is declared ahead of peer_ and therefore destroyed after
    // it.
    std::string reply_;
    std::unique_ptr<link_test::ScriptedPeer> peer_;
};

TEST_F(ZxiScripted, DepthFormSendsTheDepthAndSavesOneSection) {
    ASSERT_NO_FATAL_FAILURE(start_with("\\S" + frame(64, 64, 7) + "E\\"));
    EXPECT_EQ(CCDSendCommand("SCANZXI2 1,6.0,1,-1,1,0,2,0,0.2,1,3,1", 1), 1)
        << link_test::RecordingUi::joined(seen.warnings);
    EXPECT_EQ(*cmd_status, 1);
    ASSERT_FALSE(scan_frames().empty());
    // The leading 1 of the description is not sent, the depth 6.0 goes out with three decimals and
    // the remaining values follow unchanged.
    EXPECT_EQ(scan_frames().front(), "CAM_SCANZXI2,6.000,1,-1,1,0,2,0,0.2,1,3,1;");
    EXPECT_EQ(sections_saved(), 1);
    float spacing[3] = {};
    IMRtDel(record_->stream, spacing);
    // The single section stands for the whole depth, so its Z spacing is the 6.0 of the command.
    EXPECT_FLOAT_EQ(spacing[2], 6.0f);
    EXPECT_EQ(iGetScanProgressCount(), 1);
    EXPECT_EQ(giWaitingLock, 0);
}

// Several images in one stream: each is saved in order and the end marks
// after the last are read, so the scan ends with the link in step.
TEST_F(ZxiScripted, StreamOfSeveralImagesSavesEachAndReadsTheEndMarks) {
    // Two channels over two time points.
    std::string stream = "\\S";
    // Four different values, so that a swapped or repeated image shows up in the section check
    // below.
    for (uint16_t v : {11, 12, 13, 14}) stream += frame(64, 64, v);
    ASSERT_NO_FATAL_FAILURE(start_with(stream + "E\\"));
    // The sixth value gives 2 channels and the last but one 2 time points: 2 x 2 = 4 images, as
    // many as the stream holds.
    EXPECT_EQ(ScanZXI("1,4,0.5,1,-1,2,0,1,0,0.01,1,3,0,0,2,0,0.01,1,3,0,2,0", 1), 0)
        << link_test::RecordingUi::joined(seen.warnings);
    EXPECT_EQ(*cmd_status, 1);
    EXPECT_EQ(sections_saved(), 4);
    EXPECT_EQ(iGetScanProgressCount(), 4);
    EXPECT_EQ(giWaitingLock, 0);
    // Each section holds its own image.
    std::vector<uint16_t> pixels(64 * 64);
    for (int section = 0; section < 4; section++) {
        ASSERT_EQ(IMPosn(record_->stream, section, 0), 0) << section;
        ASSERT_EQ(IMRdSec(record_->stream, pixels.data()), 0) << section;
        // First and last pixel together catch a section that is shifted or only partly written.
        EXPECT_EQ(pixels[0], 11 + section) << section;
        EXPECT_EQ(pixels.back(), 11 + section) << section;
    }
    // The next exchange is answered in step.
    EXPECT_EQ(CCDSendCommand("IC C", 1), 1);
    EXPECT_STREQ(gcPCResponse, "1.000,2.000,3.000");
}

// A broken stream is cancelled and drained to its end before the scan
// fails, so the next exchange is in step.
TEST_F(ZxiScripted, FailedReadCancelsAndDrainsTheStream) {
    // The literal is split because "\x02E" would be read as one hex escape. The length is 8 mark
    // bytes plus "E" and the backslash, 10 in all.
    const std::string sync(
        "\xFF\xFF\x01\x01\xFE\xFE\x02\x02"
        "E\\",
        10);
    // "Z" stands where the "1" of the first image should be, so the read fails at once and the
    // good frame behind it has to be drained, not saved.
    ASSERT_NO_FATAL_FAILURE(start_with("\\S" + std::string("Z") + frame(64, 64, 8) + sync));
    testing::internal::CaptureStdout();
    EXPECT_EQ(ScanZXI("1,6.0,1,-1,1,0,2,0,0.2,1,3,2", 2), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(*cmd_status, -1);
    EXPECT_EQ(giWaitingLock, 0);
    EXPECT_EQ(sections_saved(), 0);
    // The cancel byte reached the controller ahead of the next command.
    EXPECT_TRUE(
        ct_test::wait_until([&] { return scan_frames().size() >= 2; }, std::chrono::seconds(10)));
    const std::vector<std::string> frames = scan_frames();
    // The cancel byte has no ";" of its own, so the peer sees it joined to the position query "C;"
    // that follows.
    EXPECT_EQ(frames.back(), "XC;") << link_test::RecordingUi::joined(frames);
}

TEST_F(ZxiSession, PlaneFormSendsThePlanesAndSavesEachChannelAndTimePoint) {
    ASSERT_NO_FATAL_FAILURE(start());
    CCDSendCommand("SCANZXI 1,30,0.2,1,-1,1,0,2,0,0.2,1,3,1", 1);
    EXPECT_EQ(*cmd_status, 1) << link_test::RecordingUi::joined(seen.warnings);
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return controller_got("CAM_SCANZXI,-1,-1,-1,30,0.2,1,-1,1,0,2,0,0.2,1,3,1"); },
        std::chrono::seconds(10)))
        << controller_->console();
    EXPECT_EQ(sections_saved(), 1);

    // Two channels over three time points: six sections, one plane each.
    ASSERT_EQ(ScanZXI("1,4,0.5,1,-1,2,0,1,0,0.01,1,3,0,1,2,0,0.01,1,3,0,3,0", 1), 0)
        << link_test::RecordingUi::joined(seen.warnings);
    // The count runs on in the same file: 1 from the first scan plus 2 x 3 = 6.
    EXPECT_EQ(sections_saved(), 7);
    // The 4 planes of the description make one image, so they do not count as sections in Z.
    EXPECT_EQ(record_->nz, 1);
    EXPECT_EQ(record_->nw, 2);
    EXPECT_FALSE(controller_saw_abort());
}

TEST_F(ZxiSession, RefusedWithoutTheNetworkCameraBeforeAnythingIsSent) {
    ASSERT_NO_FATAL_FAILURE(start());
    char other[] = "Quantix";
    char* names[6] = {other, nullptr, nullptr, nullptr, nullptr, nullptr};
    // Points into a local array until it is put back below. The checks in between are EXPECTs,
    // which cannot leave the test before that.
    gcCamNames = names;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ScanZXI("1,6.0,1,-1,1,0,2,0,0.2,1,3,1", 2), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    gcCamNames = camera_names_;
    EXPECT_NE(
        err.find("SCANZXI2: command available only with the LV network camera & controller.\n"),
        std::string::npos)
        << err;
    EXPECT_EQ(*cmd_status, -1);
    EXPECT_FALSE(controller_got("CAM_SCANZXI"));
    EXPECT_EQ(sections_saved(), 0);

    testing::internal::CaptureStderr();
    // The camera is valid again here, so this refusal comes from the short argument list alone.
    EXPECT_EQ(ScanZXI("1,6.0,1", 2), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("SCANZXI2: expected more arguments.\n"),
              std::string::npos);
}

TEST_F(ZxiSession, CancelAfterTheLastImageSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    seen.on_events = [this] {
        // Two time points of one channel make 2 images, so the cancel comes when no image is left
        // to stop.
        if (sections_saved() >= 2) psMacroRunState()->scan_cancel = 1;
    };
    ASSERT_EQ(ScanZXI("1,4,0.5,1,-1,1,0,1,0,0.01,1,3,0,2,0", 1), 0)
        << link_test::RecordingUi::joined(seen.logs);
    EXPECT_EQ(*cmd_status, 1);
    EXPECT_EQ(sections_saved(), 2);
    EXPECT_FALSE(controller_saw_abort()) << controller_->console();
    // The link is in step.
    EXPECT_EQ(CCDSendCommand("IC CAM_GETNUM", 1), 1);
    EXPECT_STREQ(gcPCResponse, "2");
}

TEST_F(ZxiSession, CancelDuringTheScanDrainsAndCutsTheTimeCount) {
    ASSERT_NO_FATAL_FAILURE(start());
    seen.on_events = [this] {
        if (sections_saved() >= 2) psMacroRunState()->scan_cancel = 1;
    };
    // With 40 time points 50 ms apart, 38 images are still to come when the cancel is raised.
    EXPECT_EQ(ScanZXI("1,2,0.5,1,-1,1,0,1,0,0.01,1,3,0,40,0.05", 1), 1)
        << link_test::RecordingUi::joined(seen.logs);
    // ScanZXI returns 1 for the cancelled scan, yet the command status stays 1; a broken stream
    // sets it to -1.
    EXPECT_EQ(*cmd_status, 1);
    EXPECT_EQ(giWaitingLock, 0);
    EXPECT_TRUE(controller_saw_abort()) << controller_->console();
    EXPECT_EQ(sections_saved(), 2);
    // The file's time count is cut from the planned 40 to the 2 points that were saved.
    EXPECT_EQ(record_->nt, 2);
    EXPECT_EQ(CCDSendCommand("IC CAM_GETNUM", 1), 1);
    EXPECT_STREQ(gcPCResponse, "2");
}

}  // namespace
