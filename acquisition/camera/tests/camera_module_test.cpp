// The camera module against a scripted loopback controller: start-up of
// the cameras, the configuration cache, the gain and speed keywords and the
// scan's refusals before anything is sent.
#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camera/camera_module.h"
#include "camera/image_sizes.h"
#include "camera/lvcam.h"
#include "camera/scan_zwt.h"
#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "imwin/session.h"
#include "link_fixture.hpp"
#include "core/macro_run_state.h"
#include "scripted_peer.hpp"

namespace {

using link_test::ScriptedPeer;

// Text passed to the user-interface callbacks, kept apart by kind. The callbacks capture nothing,
// so they can reach only an object at namespace scope. SetUp replaces the whole object, so no
// message carries over from one test to the next.
struct Seen {
    std::vector<std::string> errors, warnings, logs;
};
Seen seen;

// A format-3 information reply: 1392 x 1040, 12 bits, two gains, three
// speeds.
std::string info_reply(const char* name) {
    // The tail holds counted lists: 2 gains (1.0, 2.5), then 3 speeds (20000, 10000, 5000).
    // Indexes into them start at 1, so speed 2 is 10000. The tests rely on these counts for the
    // first refused gain (3) and speed (4).
    return std::string("3,1392,1040,4,4,2,12,2,6.45,6.45,0.001,300.0,-60.0,60.0,\"") + name +
           "\",\"ICX285\",2,1.0,2.5,3,20000,10000,5000,-30.0,1";
}

// Installs recording callbacks and a known image geometry around the link fixture. A test then
// calls start, or builds its own peer and connects, before anything that talks to the controller.
// Until then peer_ is null and frames_beginning must not be called.
class CameraModule : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        seen = Seen{};
        // Both modules go back to their initial state before the callbacks are installed and the
        // keywords registered, so each test starts without cameras or cached settings from the one
        // before.
        vLVCamReset();
        vK3DCamReset();
        K3DCamUi ui{};
        ui.error = [](const char* t) { seen.errors.emplace_back(t); };
        ui.warning = [](const char* t) { seen.warnings.emplace_back(t); };
        ui.post_info = [](const char*, int) {};
        ui.log = [](const char* t) { seen.logs.emplace_back(t); };
        vK3DCamSetUi(&ui);
        ScanZWTUi scan_ui{};
        scan_ui.warning = [](const char* t) { seen.warnings.emplace_back(t); };
        scan_ui.status = [](const char*) {};
        scan_ui.log = [](const char* t) { seen.logs.emplace_back(t); };
        scan_ui.process_events = [] {};
        vScanZWTSetUi(&scan_ui);
        vResetMacroRunState();
        // Registration reports success as 1, while K3DCamInit reports it as 0. A failure here is
        // fatal, so the test body is skipped, but TearDown still runs.
        ASSERT_EQ(iPCRegisterKeywords(), 1);
        // The record and the global must point to the same name table. Its storage belongs to the
        // fixture, so it lasts as long as the test itself.
        ccdstruct->gcCamNames = camera_names_;
        gcCamNames = camera_names_;
        // The 512 x 512 size and binning 1 come back in the CAM_SETUP command that the start-up
        // test expects.
        ccdstruct->nx = ccdstruct->ny = 512;
        ccdstruct->giActiveBinning = 1;
        ccdstruct->giCamNum = 1;
    }
    // Undoes SetUp in reverse: the callbacks go first, then the module state, and the base
    // fixture's link last.
    void TearDown() override {
        vK3DCamSetUi(nullptr);
        vScanZWTSetUi(nullptr);
        vK3DCamReset();
        vLVCamReset();
        LinkFixture::TearDown();
    }
    // Runs a peer that answers from a table and connects to it. Keys carry no semicolon: the frame
    // "CAM_GETNUM;" is looked up as "CAM_GETNUM". The match is on the whole command, arguments
    // included, and a command without an entry gets an empty reply.
    void start(std::map<std::string, std::string> replies) {
        // The reply function outlives this call, so it holds the table through a shared pointer
        // rather than by reference to the argument.
        auto table = std::make_shared<std::map<std::string, std::string>>(std::move(replies));
        // A further call replaces the peer, and the frames recorded by the old one go with it. The
        // new connection must follow, because the port belongs to the new peer.
        peer_ = std::make_unique<ScriptedPeer>([table](const std::string& frame) {
            std::string command = frame;
            if (!command.empty() && command.back() == ';') command.pop_back();
            auto it = table->find(command);
            return it == table->end() ? std::string() : it->second;
        });
        connect_to(peer_->port());
    }
    // Returns the matching frames in the order received. They keep their closing semicolon, so
    // expected strings must include it.
    std::vector<std::string> frames_beginning(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& f : peer_->frames())
            if (f.rfind(prefix, 0) == 0) out.push_back(f);
        return out;
    }
    // Returned by value, so a test can change or add replies before passing the table to start.
    static std::map<std::string, std::string> one_camera(const char* name) {
        return {{"CAM_GETNUM", "1"},
                {"CAM_GETINFO,1,3", info_reply(name)},
                {"CAM_GETOFFSET,1", "100.0"}};
    }
    // Writable storage, because the name table holds plain char pointers. Only the first of the
    // six entries has a name.
    char network_[16] = "network";
    char* camera_names_[6] = {network_, nullptr, nullptr, nullptr, nullptr, nullptr};
    std::unique_ptr<ScriptedPeer> peer_;
};

TEST_F(CameraModule, StartUpPutsACoolSnapAtSecondSpeedAndGain) {
    start(one_camera("CoolSnap_HQ"));
    ASSERT_EQ(K3DCamInit(), 0);
    EXPECT_EQ(*giNumCams, 1);
    ASSERT_NE(gsCam[0], nullptr);
    EXPECT_EQ(gsCam[0]->speed_index, 2);
    EXPECT_EQ(gsCam[0]->gain_index, 2);
    // The largest value of a 12-bit pixel: 2^12 - 1 = 4095.
    EXPECT_FLOAT_EQ(gsCam[0]->saturation_value, 4095.0f);
    EXPECT_EQ(*giIntensityOffset, 100);
    // Comparing the whole list also proves that the command went out exactly once during start-up.
    EXPECT_EQ(frames_beginning("CAM_SETSPEED"), (std::vector<std::string>{"CAM_SETSPEED,1,2;"}));
    EXPECT_EQ(frames_beginning("CAM_SETGAIN"), (std::vector<std::string>{"CAM_SETGAIN,1,2;"}));
    EXPECT_EQ(frames_beginning("CAM_SETTEMP").size(),
              0u);  // a network camera's is the controller's
    // The 10KHz is speed entry 2 of the reply, 10000. The log spells the name without the
    // underscore that the controller's reply has.
    EXPECT_NE(
        std::find(seen.logs.begin(), seen.logs.end(), "Setting CoolSnapHQ (cam 1) to 10KHz.\n"),
        seen.logs.end());
    // The camera keywords follow the controller's as one table, in order.
    const char* order[] = {"CCD",         "^CCD2",          "AVG",
                           "^CAM1",       "^CAM3",          "DARK",
                           "CCDSETUP",    "CAMTEST",        "CAMMEASUREPERF",
                           "^GAIN2",      "^SPEED2",        "^DISPLAY_RATE_MPS",
                           "BITTEST",     "CCDSHUT",        "FINDEXP",
                           "SCANZWT",     "SCANPK",         "SCANZXI",
                           "^SCANZXI1",   "^SCANZXI2",      "DORVIN_MASR",
                           "DORVIN_SAMR", "^SCANZWT_HYPER", "^MEASURE_E_ADU"};
    // A leading caret in the list marks a hidden keyword and is not part of its name. The
    // comparison adds 1 to the pointer to step over it, so "^CCD2" is looked up as CCD2 and must
    // be hidden. Positions count from 0.
    for (int i = 0; i < 24; i++) {
        const char* keyword = order[i] + (order[i][0] == '^');
        const KeywordNode* node = psFindKeywordNode(keyword);
        ASSERT_NE(node, nullptr) << keyword;
        EXPECT_EQ(node->table_position, i) << keyword;
        EXPECT_EQ(node->hidden, order[i][0] == '^') << keyword;
    }

    // A second configuration with unchanged speed and gain sends neither.
    const size_t before = peer_->frames().size();
    EXPECT_EQ(CCDSendCommand("CCDSETUP", 1), 1);
    std::vector<std::string> frames = peer_->frames();
    // Drops what start-up had already sent, so the checks below see only the frames caused by
    // CCDSETUP.
    frames.erase(frames.begin(), frames.begin() + long(before));
    for (const std::string& f : frames) {
        EXPECT_EQ(f.rfind("CAM_SETSPEED", 0), std::string::npos) << f;
        EXPECT_EQ(f.rfind("CAM_SETGAIN", 0), std::string::npos) << f;
    }
    EXPECT_NE(std::find(frames.begin(), frames.end(), "CAM_SETUP,1,0.100000,512,512,1,1,0;"),
              frames.end())
        << link_test::RecordingUi::joined(frames);
}

// The pixel value offset is the reply's leading whole number; one no int
// holds is none.
TEST_F(CameraModule, ThePixelValueOffsetIsTheLeadingWholeNumber) {
    // Reading stops at the first character that cannot continue a whole number, so "100.0" gives
    // 100 and "-20,1" gives -20. The last value is 2^32 + 100: cut to 32 bits it would pass for
    // 100, so the expected 0 shows that the range is checked before narrowing.
    const struct {
        const char* reply;
        int offset;
    } cases[] = {{"100.0", 100}, {"-20,1", -20}, {"99999999999999999999", 0}, {"4294967396", 0}};
    for (const auto& c : cases) {
        auto replies = one_camera("CoolCam");
        replies["CAM_GETOFFSET,1"] = c.reply;
        start(replies);
        // The query is made straight after connecting, without K3DCamInit, so the result comes
        // from this case's reply and not from a start-up value.
        EXPECT_EQ(K3DCamGetCameraValueOffset(1), c.offset) << c.reply;
    }
}

// The size list: the chip's largest square, the standard sizes smaller
// than the chip both ways, and last the image multiple's square.
TEST_F(CameraModule, ImageSizesFitInsideTheChip) {
    // The multiple 8 produces the closing 8 x 8 entry. For the 64 x 48 chip the list begins with
    // the shorter side, 48 x 48, and 64 x 64 drops out because it does not fit the height.
    ccdstruct->giImageMultiple = 8;
    const struct {
        int w, h;
        std::vector<std::pair<int, int>> sizes;
    } cases[] = {
        {1392,
         1040,
         {{1040, 1040},
          {1024, 1024},
          {896, 896},
          {768, 768},
          {768, 512},
          {640, 640},
          {640, 480},
          {512, 512},
          {480, 480},
          {384, 384},
          {256, 256},
          {128, 128},
          {64, 64},
          {32, 32},
          {8, 8}}},
        {64, 48, {{48, 48}, {32, 32}, {8, 8}}},
    };
    for (const auto& c : cases) {
        // The count starts at -1, so a builder that never set it would yield an empty list and
        // fail the comparison.
        int count = -1, widths[K3D_MAX_IMAGE_SIZES], heights[K3D_MAX_IMAGE_SIZES];
        vBuildImageSizeList(c.w, c.h, &count, widths, heights);
        std::vector<std::pair<int, int>> got;
        for (int i = 0; i < count; i++) got.emplace_back(widths[i], heights[i]);
        EXPECT_EQ(got, c.sizes) << c.w << "x" << c.h;
    }
    // The largest chip fills the whole list.
    int count = 0, widths[K3D_MAX_IMAGE_SIZES], heights[K3D_MAX_IMAGE_SIZES];
    // The arrays hold exactly K3D_MAX_IMAGE_SIZES entries and this chip uses them all. Adding a
    // standard size means raising the constant too, or the builder would write past the callers'
    // arrays.
    vBuildImageSizeList(4096, 4096, &count, widths, heights);
    EXPECT_EQ(count, K3D_MAX_IMAGE_SIZES);
}

// A refreshed bit depth outside 1..16 bits is no answer: the camera keeps
// its depth and largest pixel value.
TEST_F(CameraModule, ARefreshedBitDepthOutsideSixteenBitsIsRefused) {
    // Zero selects the normal replies, a positive number the depth to report instead. It is atomic
    // so that the test can change it while the peer is answering, and shared because the reply
    // function keeps its own hold on it.
    auto bad = std::make_shared<std::atomic<int>>(0);
    const auto replies = one_camera("Cam");
    peer_ = std::make_unique<ScriptedPeer>([bad, replies](const std::string& frame) {
        std::string command = frame;
        if (!command.empty() && command.back() == ';') command.pop_back();
        if (command == "CAM_GETINFO,1,3" && bad->load() > 0)
            return std::string("3,1392,1040,4,4,2,") + std::to_string(bad->load()) +
                   ",2,6.45,6.45,0.001,300.0,-60.0,60.0,\"Cam\",\"ICX285\"";
        auto it = replies.find(command);
        return it == replies.end() ? std::string() : it->second;
    });
    connect_to(peer_->port());
    ASSERT_EQ(K3DCamInit(), 0);
    // A refresh with the normal reply succeeds first, so the zeros below can be put down to the
    // changed depth.
    ASSERT_EQ(K3DCamRefreshCameraBitDepth(), 1);
    // The camera is not set up again between the values, so its 12 bits and 4095 must survive
    // three refusals in a row.
    for (int bits : {40, 64, 100}) {
        SCOPED_TRACE(bits);
        bad->store(bits);
        testing::internal::CaptureStderr();
        EXPECT_EQ(K3DCamRefreshCameraBitDepth(), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "K3DCamRefreshCameraBitDepth: invalid response querying camera bit depth.\n");
        EXPECT_EQ(gsCam[0]->bits_per_pixel, 12);
        EXPECT_FLOAT_EQ(gsCam[0]->saturation_value, 4095.0f);
        // The refusal is reported on stderr alone; the warning callback stays silent.
        EXPECT_TRUE(seen.warnings.empty());
    }
}

// The start-up summary gives the current camera's chip and its binnings,
// the program's image size apart.
TEST_F(CameraModule, SystemSummaryDescribesTheCurrentCamerasChip) {
    start(one_camera("CoolSnap_HQ"));
    ASSERT_EQ(K3DCamInit(), 0);
    // A size different from the chip's 1392 x 1040, so that the summary cannot pass by printing
    // one in place of the other.
    ccdstruct->nx = 640;
    ccdstruct->ny = 480;
    ccdstruct->iDebugFlag = 1;
    testing::internal::CaptureStdout();
    vPrintSystemDescription(ccdstruct);
    const std::string out = testing::internal::GetCapturedStdout();
    ccdstruct->iDebugFlag = 0;
    EXPECT_NE(out.find(" - dimensions: (1392, 1040)\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" - 4 binning options: 1 2 3 4 \n"), std::string::npos) << out;
    EXPECT_NE(out.find(" - image size: (640, 480)\n"), std::string::npos) << out;
}

TEST_F(CameraModule, SevenCamerasAreCutToSix) {
    std::map<std::string, std::string> replies = {{"CAM_GETNUM", "7"}};
    // Camera 7 has a valid information reply as well, so it is left out because of the limit and
    // not for want of an answer.
    for (int n = 1; n <= 7; n++)
        replies["CAM_GETINFO," + std::to_string(n) + ",3"] = info_reply("Cam");
    start(replies);
    testing::internal::CaptureStdout();
    EXPECT_EQ(K3DCamInit(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Warning: too many cameras.  Using only 6 cameras.\n"), std::string::npos);
    EXPECT_EQ(*giNumCams, 6);
    // Slots count from 0, so index 5 is camera 6, the last one kept.
    EXPECT_NE(gsCam[5], nullptr);
    EXPECT_EQ(frames_beginning("CAM_SETUP,7").size(), 0u);
    EXPECT_EQ(*giCamNum, 1);
}

TEST_F(CameraModule, NoCameraStopsTheStartUp) {
    start({{"CAM_GETNUM", ""}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(K3DCamInit(), 1);
    // Ends the capture and drops the text; only the status and the camera count matter here.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(*cmd_status, -1);
    EXPECT_EQ(*giNumCams, 0);
}

// The numbers tried lie just outside the valid ranges: cameras 0 and 2 with one camera present,
// gain 3 of two, speed 4 of three. A missing or non-numeric argument gets the syntax message
// instead.
TEST_F(CameraModule, GainAndSpeedKeywordsCheckTheirNumbers) {
    start(one_camera("Cam"));
    ASSERT_EQ(K3DCamInit(), 0);
    struct Case {
        const char* line;
        int result;
        const char* error;  // "" none
        const char* sent;   // the command it sends, "" none
    } cases[] = {
        {"GAIN2", 0, "Syntax error, use: GAIN2 CAMNUM GAINNUM", ""},
        {"GAIN2 1", 0, "Syntax error, use: GAIN2 CAMNUM GAINNUM", ""},
        {"GAIN2 2 1", 0, "GAIN2: 2 is an invalid camera number.\n", ""},
        {"GAIN2 1 3", 0, "GAIN2: 3 is an invalid gain number.\n", ""},
        {"GAIN2 1 2", 1, "", "CAM_SETGAIN,1,2;"},
        {"SPEED2 x", 0, "Syntax error, use: SPEED2 CAMNUM SPEEDNUM", ""},
        {"SPEED2 0 1", 0, "SPEED2: 0 is an invalid camera number.\n", ""},
        {"SPEED2 1 4", 0, "SPEED2: 4 is an invalid speed number.\n", ""},
        {"SPEED2 1 3", 1, "", "CAM_SETSPEED,1,3;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        seen.errors.clear();
        // Marks where this line's frames begin, since the peer's record grows over the whole test.
        const size_t before = peer_->frames().size();
        EXPECT_EQ(CCDSendCommand(c.line, 1), c.result);
        if (*c.error) {
            ASSERT_EQ(seen.errors.size(), 1u);
            EXPECT_EQ(seen.errors[0], c.error);
            EXPECT_EQ(*cmd_status, -1);
        } else {
            EXPECT_TRUE(seen.errors.empty());
        }
        std::vector<std::string> frames = peer_->frames();
        frames.erase(frames.begin(), frames.begin() + long(before));
        const bool sent = std::find(frames.begin(), frames.end(), c.sent) != frames.end();
        EXPECT_EQ(sent, *c.sent != 0) << link_test::RecordingUi::joined(frames);
    }
    // The indexes left are those of the two accepted lines, GAIN2 1 2 and SPEED2 1 3.
    EXPECT_EQ(gsCam[0]->gain_index, 2);
    EXPECT_EQ(gsCam[0]->speed_index, 3);
}

// Parsing needs no controller, so no fixture is used. The text has 8 header fields, then 7 for
// each wavelength, then the optional number of time points and time lapse. Here that is 8 + 2 x 7
// + 2 = 24 fields.
TEST(ScanDescription, ParsesFieldsAndDefaults) {
    int numz, numw, numt, order, ex[20], em[20], nd[20], cam[20], readout[20], shut[20], ztype,
        save, given;
    float exposure[20], zstep, tlapse = -1;
    ASSERT_EQ(iParseScanZWTArgs("1,0,1,5,0.5,1,0,2,0,1,0,0.1,1,0,1,1,2,0,0.2,1,0,1,1,0", &numz,
                                &numw, &numt, &order, ex, em, nd, exposure, cam, readout, shut,
                                &zstep, &ztype, &save, &given, &tlapse),
              0);
    EXPECT_EQ(save, 1);
    EXPECT_EQ(order, 1);
    EXPECT_EQ(numz, 5);
    EXPECT_FLOAT_EQ(zstep, 0.5f);
    EXPECT_EQ(ztype, 1);
    EXPECT_EQ(numw, 2);
    EXPECT_EQ(em[1], 2);
    EXPECT_EQ(ex[1], 1);
    EXPECT_FLOAT_EQ(exposure[1], 0.2f);
    EXPECT_EQ(shut[1], 1);
    EXPECT_EQ(numt, 1);
    EXPECT_EQ(given, 1);
    EXPECT_FLOAT_EQ(tlapse, 0.0f);

    // Runs of separators count once; a missing NUMT leaves one time point
    // and no time lapse; non-numbers take their defaults.
    ASSERT_EQ(iParseScanZWTArgs("x, ,0  2,3,,y,1,z,1,a,b,c,d,e,7,9", &numz, &numw, &numt, &order,
                                ex, em, nd, exposure, cam, nullptr, nullptr, &zstep, &ztype, &save,
                                &given, nullptr),
              0);
    // Commas and blanks both separate, so the text yields 15 fields: 8 of header and 7 for one
    // wavelength. "x" leaves save at 0, "y" the step at 1.0, "a" the excitation at 0 and "e" the
    // camera at 1. The readout, shutter and time lapse outputs may be null.
    EXPECT_EQ(save, 0);
    EXPECT_EQ(order, 2);
    EXPECT_EQ(numz, 3);
    EXPECT_FLOAT_EQ(zstep, 1.0f);
    EXPECT_EQ(ztype, 1);
    EXPECT_EQ(numw, 1);
    EXPECT_EQ(ex[0], 0);
    EXPECT_EQ(cam[0], 1);
    EXPECT_EQ(numt, 1);
    EXPECT_EQ(given, 0);

    // Numbers their fields cannot hold (an int past its range, a float that
    // is not finite) count as no number: their defaults stand.
    ASSERT_EQ(iParseScanZWTArgs("1,0,1,4294967301,nan,1,0,1,0,1,0,inf,1,0,1,1,2", &numz, &numw,
                                &numt, &order, ex, em, nd, exposure, cam, nullptr, nullptr, &zstep,
                                &ztype, &save, &given, &tlapse),
              0);
    // 4294967301 is 2^32 + 5 and would become 5 if cut to 32 bits; the default 1 shows that it was
    // refused.
    EXPECT_EQ(numz, 1);
    EXPECT_FLOAT_EQ(zstep, 1.0f);
    EXPECT_FLOAT_EQ(exposure[0], 0.0f);
    // A field that takes its default still uses up its place, so the time lapse after the bad
    // fields is read correctly.
    EXPECT_FLOAT_EQ(tlapse, 2.0f);

    // The output arrays hold 20 wavelengths, so 21 must be refused before any is stored. A text
    // that ends too early is refused without a message.
    struct Refused {
        const char* text;
        const char* message;
    } refused[] = {
        {"1,0,1,5,0.5,1,0", ""},                        // header incomplete
        {"1,0,1,5,0.5,1,0,2,0,1,0,0.1,1,0,1,1,2", ""},  // short second channel
        {"1,0,1,1,0,1,0,21,0,0,0,0.1,1,0,1", "SCANZWT: 21 is an invalid number of wavelengths.\n"},
        {"1,0,1,1,0,1,0,0,0,0,0,0.1,1,0,1", "SCANZWT: 0 is an invalid number of wavelengths.\n"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(iParseScanZWTArgs(r.text, &numz, &numw, &numt, &order, ex, em, nd, exposure, cam,
                                    readout, shut, &zstep, &ztype, &save, &given, &tlapse),
                  1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message);
        // The variables still hold results of earlier parses, so a zero sum shows that a refusal
        // clears the counts and the save flag.
        EXPECT_EQ(numz + numw + numt + save, 0);
    }
}

// Refusals after the stage position was read: nothing reaches the
// controller and the waiting lock is free again.
TEST_F(CameraModule, RefusedScansSendNothing) {
    std::map<std::string, std::string> replies = one_camera("Cam");
    // The answer to the stage position query. Its third number, 30, is the z coordinate checked at
    // the end.
    replies["C"] = "10.000,20.000,30.000";
    start(replies);
    ASSERT_EQ(K3DCamInit(), 0);
    ccdstruct->nexfilter = 2;
    struct Case {
        const char* line;
        const char* warning;
        int status;
    } cases[] = {
        {"SCANZWT 1,0,1,5,0.2,1,-1,1,0,2,0,0", "", -1},  // 26 characters
        {"SCANZWT 0,0,1,1,0,1,0,21,0,0,0,0.1,1,0,1,1,0", "SCANZWT: invalid arguments.", -1},
        {"SCANZWT 0,0,3,1,0,1,0,1,0,0,0,0.1,1,0,1,1,0", "SCANZWT: invalid arguments.", -1},
        // Excitation 2 is past the two filters and there is no laser module.
        {"SCANZWT 0,0,1,1,0,1,0,1,2,0,0,0.1,1,0,1,1,0", "", -1},
        {"SCANZWT_HYPER 0,0,0,1,0,1,0,1,0,0,0,0.1,1,0,1", "SCANZWT_HYPER: invalid arguments.", -1},
        // 100000 planes of 100000 time points: more images than an int counts.
        {"SCANZWT 0,0,1,100000,0,1,0,1,0,0,0,0.1,1,0,1,100000,0", "SCANZWT: invalid arguments.",
         -1},
    };
    // All lines run on one connection, so a lock left held by one refusal would show up at once in
    // the check that closes its round.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        seen.warnings.clear();
        testing::internal::CaptureStderr();
        EXPECT_EQ(CCDSendCommand(c.line, 1), 0);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(*cmd_status, c.status);
        if (*c.warning) {
            EXPECT_EQ(link_test::RecordingUi::joined(seen.warnings), c.warning);
        } else {
            EXPECT_TRUE(seen.warnings.empty());
        }
        EXPECT_EQ(giWaitingLock, 0);
    }
    // Looks for the name anywhere in a frame and over the whole test, start-up included.
    for (const std::string& f : peer_->frames())
        EXPECT_EQ(f.find("CAM_SCANZWT"), std::string::npos);
    // The scan read the stage position before refusing its arguments.
    EXPECT_FLOAT_EQ(ccdstruct->zcoord, 30.0f);
}

}  // namespace

namespace {

TEST_F(CameraModule, ShutterTimeIsReadOnceAndTheNoiseFilterCanBeKeptOff) {
    start(one_camera("CoolCam"));
    ASSERT_EQ(K3DCamInit(), 0);
    IWSetConfig("K3D_SHUTTER_MIN_TIME", "0.05");
    EXPECT_FLOAT_EQ(fGetShutterMinTime(), 0.05f);
    IWSetConfig("K3D_SHUTTER_MIN_TIME", "0.2");
    // The first read is kept, so the new 0.2 has no effect until vK3DCamReset drops the kept
    // value.
    EXPECT_FLOAT_EQ(fGetShutterMinTime(), 0.05f);
    vK3DCamReset();
    IWSetConfig("K3D_SHUTTER_MIN_TIME", "");
    EXPECT_FLOAT_EQ(fGetShutterMinTime(), 0.035f);
    // A stored time that is no number, or negative, is the default.
    for (const char* stored : {"nan", "inf", "-0.5"}) {
        // Without this reset the 0.035 kept from the read before would be returned, and the stored
        // text would never be looked at.
        vK3DCamReset();
        IWSetConfig("K3D_SHUTTER_MIN_TIME", stored);
        EXPECT_FLOAT_EQ(fGetShutterMinTime(), 0.035f) << stored;
    }
    IWSetConfig("K3D_SHUTTER_MIN_TIME", "");

    vSetCameraNoiseFilterMode(1, 0);
    EXPECT_EQ(frames_beginning("CAM_SET_NOISEFILTERMODE"),
              std::vector<std::string>{"CAM_SET_NOISEFILTERMODE,1,0;"});
    ::setenv("K3D_IGNORE_CMOS_BLINK_CORRECTION", "1", 1);
    // While the environment variable is set, a request to turn the filter on is not sent. The
    // variable is removed right after the call so that it cannot affect later tests.
    vSetCameraNoiseFilterMode(1, 1);
    ::unsetenv("K3D_IGNORE_CMOS_BLINK_CORRECTION");
    // The one frame counted is the earlier command with mode 0.
    EXPECT_EQ(frames_beginning("CAM_SET_NOISEFILTERMODE").size(), 1u);
}

}  // namespace
