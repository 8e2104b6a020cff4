// SCANPK in-process against the real controller: mc770_lv with its
// emulated cameras, the simulated stage, I/O board and laser module on the
// test clock, a session for the image buffers and the current image file
// receiving the sections; the designer's drawn points go up as the event
// list.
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
#include "controller_client/filter_tables.h"
#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "app/main_keywords.h"
#include "ct_test/arena_env.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"
#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "kinetics/pk_design.h"
#include "kinetics/pk_scan.h"
#include "laser_scan_env.hpp"
#include "link_fixture.hpp"
#include "core/macro_run_state.h"
#include "runutils/ct_run_utils.h"
#include "scan_rig.hpp"
#include "scripted_peer.hpp"

namespace {

using link_test::RecordingUi;
using link_test::ui;

std::function<void()> g_on_events;

// Exposure 0.01 s, the lamp shutter, EX 0, EM 1, ND 0, laser 1 for 0.125 s
// on event list `list`; 2 pre- and `post` post-event images 0.125 s apart
// (times the controller's test clock steps exactly).
std::string scan_request(int post, int list = 1) {
    char text[256];
    std::snprintf(
        text, sizeof text,
        "0.010000,2,0,3,0,1,0,0,1,-1.000,0.125000,%d,3,1,2,%d,1.000,%.3f,4,0,0.125,1,0.000", list,
        post, 0.125 * (post - 1));
    return text;
}

class PKScanSession : public scan_rig::ScanRig {
  protected:
    PKScanSession() : ScanRig("pks") { instrument_ = laser_scan_test::instrument(); }
    void SetUp() override {
        ScanRig::SetUp();
        g_on_events = nullptr;
        static bool forms = false;
        if (!forms) forms = WMInit("pkscan") != nullptr;
        vPKResetDesignForTesting();
        vPKScanSetEventHook([] {
            if (g_on_events) g_on_events();
        });
        scan_rig::Start start;
        start.refresh = scan_rig::kScanRefresh;
        start.lasers = true;
        start.warm_lasers = {1, 2};
        start.before_cameras = [this] {
            // One 0.645 um lens: drawn points get micron offsets.
            ccdstruct->giNumLenses = 1;
            ccdstruct->giActiveLens = 0;
            ccdstruct->gfPixSizes = pixel_sizes_;
            ccdstruct->gfScopeMag = 1.0f;
            ASSERT_NEAR(fGetPixelSizeUm(), 0.645f, 1e-6f);
            ccdstruct->iSaveLogFile = 1;
        };
        ASSERT_NO_FATAL_FAILURE(start_instrument(start));
        ASSERT_EQ(iPKControlLoadModuleInfo(), 0) << RecordingUi::joined(ui().warnings);
        scan_rig::use_image_files_ui({&ui().errors, &ui().warnings, nullptr});
        ASSERT_EQ(iOpenImageFile(FILE_ID_CURRENT, "bleach", "pk", 0), 0)
            << RecordingUi::joined(ui().errors);
        file_ = psFindFileInfo(FILE_ID_CURRENT);
        ASSERT_NE(file_, nullptr);
    }
    void TearDown() override {
        vPKScanSetEventHook(nullptr);
        g_on_events = nullptr;
        vPKResetDesignForTesting();
        vSetPKEventListSource(nullptr);
        ScanRig::TearDown();
    }
    std::vector<double> stage() {
        EXPECT_EQ(CCDSendCommand("IC C", 1), 1) << RecordingUi::joined(ui().errors);
        double x = 0, y = 0, z = 0;
        EXPECT_EQ(std::sscanf(gcPCResponse, "%lf,%lf,%lf", &x, &y, &z), 3) << gcPCResponse;
        return {x, y, z};
    }
    // Three spots drawn in set A.
    void draw_points() {
        psNewPKEvent(0);
        vPKSetDrawMode(kPKModePoint);
        for (auto [x, y] : {std::pair{10.0f, 12.0f}, {50.0f, 20.0f}, {1.0f, 62.0f}})
            vPKHandleImagePick(x, y, 0, 1);
        psPKDesign()->event->pattern = 1;
        ASSERT_EQ(iPKDefinedPoints(0), 3);
    }

    FileInfo* file_ = nullptr;
    float pixel_sizes_[6] = {0.645f, 0.645f, 0.645f, 0.645f, 0.645f, 0.645f};
};

// The mean of the 5 x 5 box around (column, row), clipped to the image.
double box_mean(const std::vector<float>& image, int size, int column, int row) {
    double sum = 0;
    int n = 0;
    for (int y = row - 2; y <= row + 2; y++)
        for (int x = column - 2; x <= column + 2; x++)
            if (x >= 0 && y >= 0 && x < size && y < size) sum += image[size_t(y * size + x)], n++;
    return sum / n;
}

TEST_F(PKScanSession, BleachPointsGoUpAndTheImagesFillTheFile) {
    ASSERT_NO_FATAL_FAILURE(draw_points());
    const std::vector<double> at = stage();
    const std::string request = scan_request(3);
    *cmd_status = 1;
    ASSERT_EQ(SCANPK_com(const_cast<char*>(request.c_str())), 0)
        << RecordingUi::joined(ui().warnings) << controller_->console();
    EXPECT_EQ(*cmd_status, 1);
    EXPECT_EQ(giWaitingLock, 0);

    // The event list, then the scan.
    const std::vector<std::string> commands = client_commands();
    size_t event = 0;
    while (event < commands.size() && commands[event].rfind("SET_PK_EVENT,", 0) != 0) event++;
    ASSERT_LT(event + 4, commands.size()) << controller_->console();
    EXPECT_EQ(commands[event], "SET_PK_EVENT,1,1,0,2,3");
    int slots = 0;
    const PKEventPoint* p = psPKGetSet(0, &slots);
    // Each point sits at its pixel offset from the centre times the pixel size.
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(p[i].xum, p[i].x * 0.645, 1e-3);
        EXPECT_NEAR(p[i].yum, p[i].y * 0.645, 1e-3);
        EXPECT_GT(std::fabs(p[i].xum) + std::fabs(p[i].yum), 1.0);
    }
    size_t next = event + 1;
    for (int i = 0; i < 3; i++) {
        while (next < commands.size() && commands[next].rfind("SET_PK_POINT,", 0) != 0) next++;
        ASSERT_LT(next, commands.size());
        char expected[128];
        std::snprintf(expected, sizeof expected, "SET_PK_POINT,1,1,%d,%.4f,%.4f,%.4f,1,0", i + 1,
                      at[0] - p[i].xum, at[1] - p[i].yum, at[2]);
        EXPECT_EQ(commands[next], expected);
        next++;
    }
    while (next < commands.size() && commands[next].rfind("CAM_SCANPK,", 0) != 0) next++;
    ASSERT_LT(next, commands.size());
    EXPECT_EQ(commands[next], "CAM_SCANPK,1," + request);

    // Pre and post sections in one time series.
    EXPECT_EQ(file_->framesSaved, 5);
    int nz = 0, nw = 0, nt = 0, sequence = 0;
    IMRtZWT(file_->stream, &nz, &nw, &nt, &sequence);
    EXPECT_EQ(nt, 5);
    EXPECT_EQ(iGetPKScanProgressCount(), 5);

    // The progress graph: one curve per spot, each point the box mean of
    // the saved section.
    // The sections as the file holds them (16-bit pixels).
    std::vector<std::vector<float>> sections;
    IMAlCon(file_->stream, 0);
    for (int t = 0; t < 5; t++) {
        std::vector<uint16_t> pixels(64 * 64);
        ASSERT_EQ(IMPosnZWT(file_->stream, 0, 0, t), 0);
        ASSERT_EQ(IMRdSec(file_->stream, pixels.data()), 0);
        sections.emplace_back(pixels.begin(), pixels.end());
    }
    ASSERT_GE(iPKGraphId(), 0);
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        const float* xy = nullptr;
        ASSERT_EQ(iPKGraphPoints(k, &xy), 5);
        const int column = int(p[k].x + 32), row = int(p[k].y + 32);
        for (int t = 0; t < 5; t++)
            EXPECT_NEAR(xy[2 * t + 1], box_mean(sections[t], 64, column, row), 1e-3);
        for (int t = 1; t < 5; t++) EXPECT_GE(xy[2 * t], xy[2 * t - 2]);
    }
    EXPECT_EQ(iPKGraphPoints(3, nullptr), 0);

    // The log names the bleach points in microns from the image corner.
    const double um = fGetPixelSizeUm();
    std::string spots = "Laser Bleach Event Points:";
    for (int i = 0; i < 3; i++) {
        char line[64];
        std::snprintf(line, sizeof line, "\n  SPOT %.2f %.2f", p[i].xum + 32 * um,
                      p[i].yum + 32 * um);
        spots += line;
    }
    const std::string log = ct_test::read_file(std::string(file_->path) + ".log");
    EXPECT_NE(log.find(spots + "\n\n"), std::string::npos) << log;

    // A second scan into the same file adds to its time count.
    ASSERT_EQ(SCANPK_com(const_cast<char*>(request.c_str())), 0);
    EXPECT_EQ(file_->framesSaved, 10);
    IMRtZWT(file_->stream, &nz, &nw, &nt, &sequence);
    EXPECT_EQ(nt, 10);
}

TEST_F(PKScanSession, CancelSendsXDrainsAndCutsTheTimeCount) {
    const std::vector<double> at = stage();
    g_on_events = [this] {
        if (file_->framesSaved >= 3) psMacroRunState()->scan_cancel = 1;
    };
    const std::string request = scan_request(40, 0);
    *cmd_status = 1;
    EXPECT_EQ(SCANPK_com(const_cast<char*>(request.c_str())), 0)
        << RecordingUi::joined(ui().warnings) << controller_->console();
    EXPECT_EQ(giWaitingLock, 0);
    EXPECT_TRUE(controller_->console().find("Aborting current operation with code X") !=
                std::string::npos)
        << controller_->console();
    EXPECT_EQ(file_->framesSaved, 3);
    int nz = 0, nw = 0, nt = 0, sequence = 0;
    IMRtZWT(file_->stream, &nz, &nw, &nt, &sequence);
    EXPECT_EQ(nt, 3);
    // The link is in step again.
    EXPECT_NEAR(stage()[2], at[2], 0.01);
}

}  // namespace

namespace {

// One image in the stream as the controller sends it, without its end byte.
std::string frame(int width, int height, uint16_t value) {
    std::string f = scan_rig::stream_image(width, height, value);
    f.pop_back();
    return f;
}

// A scripted controller with a two-laser module, one camera and one scan
// reply, in a session for the image buffers.
class PKScanScripted : public scan_rig::ScanRig {
  protected:
    PKScanScripted() : ScanRig("pkx") {}
    void SetUp() override {
        ScanRig::SetUp();
        vPKResetDesignForTesting();
        vPKScanSetEventHook([] {});
    }
    void TearDown() override {
        vPKScanSetEventHook(nullptr);
        vPKResetDesignForTesting();
        ScanRig::TearDown();
        peer_.reset();
    }
    void start_with(const std::string& scan_reply) {
        reply_ = scan_reply;
        peer_ = std::make_unique<link_test::ScriptedPeer>([this](const std::string& f) {
            if (const std::string camera = scan_rig::scripted_camera(f); !camera.empty())
                return camera;
            if (f == "GET_LASER_INFO,1;")
                return std::string(
                    "1,2,2,405,1,405.00,10.000,100.00,10.00,100.00,0.00,0.00,Cube 405,"
                    "488,1,488.00,4.000,50.00,10.00,100.00,0.00,0.00,Sapphire 488");
            if (f == "GET_LASER_STATUS,1;") return std::string("1,2,2,2,1,0,0.00,2,1,1,0.00");
            if (f == "GET_LASER_OPTICS_INFO;") return std::string("2,1");
            if (f == "FI_GET_WAVE_INFO;") return std::string("40");
            if (f.rfind("CAM_SCANPK", 0) == 0) return reply_;
            return std::string();
        });
        connect_to(peer_->port());
        ASSERT_EQ(iPCRegisterKeywords(), 1);
        ASSERT_NO_FATAL_FAILURE(register_refresh(scan_rig::kScanRefresh));
        ccdstruct->gcCamNames = camera_names_;
        gcCamNames = camera_names_;
        ccdstruct->nx = ccdstruct->ny = 64;
        ccdstruct->giActiveBinning = 1;
        ccdstruct->giCamNum = 1;
        ccdstruct->nexfilter = 1;
        ccdstruct->iCalcStats = 1;
        ASSERT_EQ(K3DCamInit(), 0) << RecordingUi::joined(ui().errors);
        ASSERT_EQ(K3DRegisterMainKeywords(), 1);
        ASSERT_EQ(iPKControlLoadModuleInfo(), 0) << RecordingUi::joined(ui().warnings);
        const std::string data = env_.file("data");
        ::mkdir(data.c_str(), 0755);
        IWSetConfig("LV_DATA", data.c_str());
        IWSetConfig("K3D_DATA", data.c_str());
        scan_rig::use_image_files_ui({&ui().errors, &ui().warnings, nullptr});
        ASSERT_EQ(iOpenImageFile(FILE_ID_CURRENT, "broken", "pk", 0), 0);
        file_ = psFindFileInfo(FILE_ID_CURRENT);
        ASSERT_NE(file_, nullptr);
    }
    std::vector<std::string> scan_frames() const {
        std::vector<std::string> out;
        bool after = false;
        for (const std::string& f : peer_->frames()) {
            if (f.rfind("CAM_SCANPK", 0) == 0) after = true;
            if (after) out.push_back(f);
        }
        return out;
    }

    std::string reply_;
    std::unique_ptr<link_test::ScriptedPeer> peer_;
    FileInfo* file_ = nullptr;
    float pixel_sizes_[6] = {0.645f, 0.645f, 0.645f, 0.645f, 0.645f, 0.645f};
};

// A broken stream is cancelled and drained to its end sequence before the
// scan fails, so the next exchange is in step.
TEST_F(PKScanScripted, AFailedReadCancelsAndDrainsTheStream) {
    const std::string sync(
        "\xFF\xFF\x01\x01\xFE\xFE\x02\x02"
        "E\\",
        10);
    ASSERT_NO_FATAL_FAILURE(start_with("\\S" + std::string("Z") + frame(64, 64, 8) + sync));
    // Laser 2, the module's active one.
    const std::string request =
        "0.010000,2,0,3,0,1,0,0,2,-1.000,0.125000,0,3,1,2,3,1.000,0.250,4,0,0.125,1,0.000";
    *cmd_status = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(SCANPK_com(const_cast<char*>(request.c_str())), -1);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(scan_frames().empty()) << RecordingUi::joined(ui().warnings);
    EXPECT_EQ(*cmd_status, -1);
    EXPECT_EQ(giWaitingLock, 0);
    EXPECT_EQ(file_->framesSaved, 0);
    // The cancel byte reached the controller ahead of the stage read.
    EXPECT_TRUE(
        ct_test::wait_until([&] { return scan_frames().size() >= 2; }, std::chrono::seconds(10)));
    const std::vector<std::string> frames = scan_frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[1], "XC;") << RecordingUi::joined(frames);
    // Nothing was left on the link: the next exchange gets its own reply.
    EXPECT_EQ(CCDSendCommand("IC C", 1), 1);
    EXPECT_STREQ(gcPCResponse, "1.000,2.000,3.000");
}

}  // namespace
