// TIRF depths against a scripted loopback controller and with the emulated
// link: the step rule, per-laser stops, the All row, the window's depth
// actions and Done, the back-aperture focus, and the TIRF window's
// continuous acquisition with continuous illumination.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controller_client/filters.h"
#include "controller_client/laser_path.h"
#include "controller_client/light_path.h"
#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "controller_client/tirf.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "link_fixture.hpp"
#include "scripted_peer.hpp"

namespace {

using link_test::ScriptedPeer;
using link_test::ui;
using Strings = std::vector<std::string>;

// A light path with TIRF, the Flashtrace path and back-aperture focus; a
// two-laser module (405, 488; 488 active); TIRF motor Block 1400, marker
// 1800, Epifluorescence 4300, at 1500.
std::map<std::string, std::string> tirf_replies() {
    return {{"GET_TBKFI_INFO", "0,0,0,1,1,1,0"},
            {"GET_LASER_INFO,1",
             "1,2,2,405,1,405.00,10.000,100.00,10.00,100.00,0.00,0.00,Cube 405,"
             "488,1,488.00,4.000,50.00,10.00,100.00,0.00,0.00,Sapphire 488"},
            {"GET_LASER_STATUS,1", "1,2,2,2,1,0,0.00,2,1,1,0.00"},
            {"GET_LASER_OPTICS_INFO", "1,1"},
            {"FI_GET_WAVE_INFO", "60"},
            {"GET_TIRF_INFO", "1500.0,1400.0,1800.0,0.0,4300.0"},
            {"FI_GET_TIRF_Z_INFO", "5.0,-1750.0,2280.0"}};
}

class Tirf : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        ASSERT_EQ(iPCRegisterKeywords(), 1);
        link_test::register_refresh_recorder();
        ASSERT_EQ(iRegisterFilterKeywords(), 1);
        vResetLightPath();
    }
    void TearDown() override {
        for (const char* key : {"TIRF_DEPTH_405", "TIRF_DEPTH_488", "TIRF_LENS_10100_BACK_AP_FOCUS",
                                "K3D_LASER_EMULATION"})
            IWSetConfig(key, "");
        vResetLightPath();
        LinkFixture::TearDown();
    }
    // The controller answers from `replies`; SET_TIRF_DEPTH answers the
    // depth it reached (Block plus whole steps of 2.5).
    ScriptedPeer& start(std::map<std::string, std::string> replies = tirf_replies()) {
        auto table = std::make_shared<std::map<std::string, std::string>>(std::move(replies));
        peer_ = std::make_unique<ScriptedPeer>([table](const std::string& frame) {
            std::string command = frame;
            if (!command.empty() && command.back() == ';') command.pop_back();
            auto it = table->find(command);
            if (it != table->end()) return it->second;
            if (command.rfind("SET_TIRF_DEPTH,", 0) == 0) {
                const double asked = std::atof(command.c_str() + 15);
                char text[32];
                std::snprintf(text, sizeof text, "%.3f",
                              1400.0 + 2.5 * std::floor((asked - 1400.0) / 2.5));
                return std::string(text);
            }
            return std::string();
        });
        connect_to(peer_->port());
        return *peer_;
    }
    // Makes the tables; the frames sent from here on.
    void ready() {
        ASSERT_EQ(iInitTIRFDepths(), 0) << ui().joined(ui().warnings);
        base_ = peer_->frames().size();
    }
    Strings sent() const {
        Strings out;
        Strings all = peer_->frames();
        for (size_t i = base_; i < all.size(); i++) {
            std::string f = all[i];
            if (!f.empty() && f.back() == ';' && f.rfind("SET_CONT_ILL", 0) != 0) f.pop_back();
            out.push_back(f);
        }
        return out;
    }
    std::unique_ptr<ScriptedPeer> peer_;
    size_t base_ = 0;
};

TEST_F(Tirf, TablesStartAtTheCurrentDepth) {
    start();
    ready();
    EXPECT_EQ(iHaveTIRF(), 1);
    EXPECT_FLOAT_EQ(fGetTIRFDepth(0), 1500.0f);
    EXPECT_FLOAT_EQ(fGetTIRFDepth(1), 1500.0f);
    EXPECT_FLOAT_EQ(fGetTIRFDepth(2), 1500.0f);  // the All row
    EXPECT_FLOAT_EQ(fGetTIRFDepth(3), 0.0f);
    // Laser channels come with TIRF.
    EXPECT_EQ(iPKControlHasLasers(), 1);
}

TEST_F(Tirf, WithoutTirfOnTheLightPathThereIsNone) {
    auto replies = tirf_replies();
    replies["GET_TBKFI_INFO"] = "0,0,0,0,1,0,0";
    start(replies);
    EXPECT_EQ(iInitTIRFDepths(), -1);
    EXPECT_EQ(iHaveTIRF(), 0);
    EXPECT_FLOAT_EQ(fGetTIRFDepth(0), 0.0f);
    EXPECT_EQ(iShowTIRFSettingsWindow(), 1);
}

TEST_F(Tirf, ThreeInfoValuesPutTheMarkerMidway) {
    auto replies = tirf_replies();
    replies["GET_TIRF_INFO"] = "1500.0,1400.0,3000.0";
    start(replies);
    float current = 0, block = 0, marker = 0, fourth = -1, epi = 0;
    ASSERT_EQ(iGetTIRFZInfo(&current, &block, &marker, &fourth, &epi), 0);
    EXPECT_FLOAT_EQ(block, 1400.0f);
    EXPECT_FLOAT_EQ(epi, 3000.0f);
    EXPECT_FLOAT_EQ(marker, 2200.0f);
    EXPECT_FLOAT_EQ(fourth, 0.0f);
    // Asked without Block, the marker is the controller's.
    ASSERT_EQ(iGetTIRFZInfo(nullptr, nullptr, &marker, nullptr, &epi), 0);
    EXPECT_FLOAT_EQ(marker, 3000.0f);
    replies["GET_TIRF_INFO"] = "1500.0,1400.0";
    start(replies);
    EXPECT_EQ(iGetTIRFZInfo(&current, &block, &marker, nullptr, &epi), -1);
}

TEST_F(Tirf, ADepthIsTheControllersAndBecomesTheLasersStop) {
    start();
    ready();
    EXPECT_EQ(iSetTIRFDepthInRange(0, 1603.0f), 0);
    EXPECT_EQ(sent(), (Strings{"SET_TIRF_DEPTH,1603.00", "SET_TIRF_STOP,1,1602.50"}));
    EXPECT_FLOAT_EQ(fGetTIRFDepth(0), 1602.5f);
    EXPECT_FLOAT_EQ(fGetTIRFDepth(1), 1500.0f);
    // Outside Block..Epifluorescence nothing is sent.
    for (float depth : {-1.0f, 1399.0f, 4300.5f}) {
        EXPECT_EQ(iSetTIRFDepthInRange(1, depth), -1) << depth;
        EXPECT_EQ(iSetActiveTIRFDepth(depth), -1) << depth;
    }
    EXPECT_EQ(sent().size(), 2u);
}

// The macro keyword sets a laser's depth within the range, and fails
// without moving anything for a depth outside it or an incomplete argument.
TEST_F(Tirf, SetTirfDepthKeywordMovesTheLasersStop) {
    start();
    ready();
    EXPECT_EQ(CCDSendCommand("SET_TIRF_DEPTH 1,2003", 1), 1);
    EXPECT_EQ(sent(), (Strings{"SET_TIRF_DEPTH,2003.00", "SET_TIRF_STOP,2,2002.50"}));
    EXPECT_FLOAT_EQ(fGetTIRFDepth(1), 2002.5f);
    EXPECT_FLOAT_EQ(fGetTIRFDepth(0), 1500.0f);
    for (const char* line : {"SET_TIRF_DEPTH 0,1399", "SET_TIRF_DEPTH 0,4300.5", "SET_TIRF_DEPTH 0",
                             "SET_TIRF_DEPTH ,1600", "SET_TIRF_DEPTH", "SET_TIRF_DEPTH 5,1600"})
        EXPECT_EQ(CCDSendCommand(line, 1), 0) << line;
    EXPECT_EQ(sent().size(), 2u) << ::testing::PrintToString(sent());
    EXPECT_FLOAT_EQ(fGetTIRFDepth(0), 1500.0f);
}

TEST_F(Tirf, EpifluorescenceWithAllSendsOneDepthAndAStopPerLaser) {
    start();
    ready();
    ASSERT_EQ(iGetTIRFAll(), 1);
    vTIRFEpifluorescence_cb();
    EXPECT_EQ(sent(), (Strings{"SET_TIRF_DEPTH,4300.00", "SET_TIRF_STOP,1,4300.00",
                               "SET_TIRF_STOP,2,4300.00"}));
    for (int row = 0; row < 3; row++) EXPECT_FLOAT_EQ(fGetTIRFDepth(row), 4300.0f) << row;
    // Without All only the active laser (and the All row) move.
    vSetTIRFAll(0);
    vTIRFBlock_cb();
    EXPECT_FLOAT_EQ(fGetTIRFDepth(1), 1400.0f);
    EXPECT_FLOAT_EQ(fGetTIRFDepth(0), 4300.0f);
    EXPECT_FLOAT_EQ(fGetTIRFDepth(2), 1400.0f);
}

TEST_F(Tirf, AnEnteredDepthIsCutToTheStep) {
    start();
    ready();
    // The image after the entry needs a ready laser: this one is not.
    psPKControlModule()->lasers[0].state = 1;
    vTIRFDepthField_cb(0, 1601.9f);
    const Strings frames = sent();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0], "SET_TIRF_DEPTH,1600.00");
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "SET_TIRF_DEPTH,1600.00"), 1);
    EXPECT_EQ(frames[1], "SET_TIRF_STOP,1,1600.00");
    EXPECT_FLOAT_EQ(fGetTIRFDepth(1), 1600.0f);
    EXPECT_EQ(ui().warnings.back(), "The 405 Laser is not Ready");
}

// Slider steps count from Block, so its first step is Block itself even
// where Block is off the 2.5 grid; a drag applies the depth, and only the
// final change takes an image. A row that is none is left alone.
TEST_F(Tirf, ASliderAppliesStepsFromBlockAndTakesAnImageAtItsEnd) {
    auto replies = tirf_replies();
    replies["GET_TIRF_INFO"] = "1500.0,1401.0,1800.0,0.0,4300.0";
    start(replies);
    vSetTIRFAll(0);
    ready();
    psPKControlModule()->lasers[0].state = 1;
    ui().clear();
    vTIRFSlider_cb(0, 4, 0);
    Strings frames = sent();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0], "SET_TIRF_DEPTH,1411.00");
    EXPECT_TRUE(ui().warnings.empty()) << ui().joined(ui().warnings);
    base_ = peer_->frames().size();
    vTIRFSlider_cb(0, 0, 1);
    frames = sent();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0], "SET_TIRF_DEPTH,1401.00");
    EXPECT_EQ(ui().warnings, Strings{"The 405 Laser is not Ready"});
    base_ = peer_->frames().size();
    vTIRFSlider_cb(-1, 2, 1);
    vTIRFDepthField_cb(7, 1600.0f);
    EXPECT_EQ(sent(), Strings{});
}

TEST_F(Tirf, DoneKeepsEachLasersDepth) {
    start();
    ready();
    iSetTIRFDepthInRange(0, 1603.0f);
    vTIRFSettingsDone_cb();
    EXPECT_STREQ(IWGetConfig("TIRF_DEPTH_405"), "1602.500");
    EXPECT_STREQ(IWGetConfig("TIRF_DEPTH_488"), "1500.000");
}

TEST_F(Tirf, SavedDepthsApplyWithoutAll) {
    IWSetConfig("TIRF_DEPTH_488", "2000.0");
    start();
    vSetTIRFAll(0);
    ready();
    EXPECT_FLOAT_EQ(fGetTIRFDepth(0), 1500.0f);
    EXPECT_FLOAT_EQ(fGetTIRFDepth(1), 2000.0f);
}

TEST_F(Tirf, TheEmulatedLinkStepsItsOwnDepth) {
    set_transport("emulator", 0);
    iPCInit("emulator");
    IWSetConfig("K3D_LASER_EMULATION", "kbw");
    ASSERT_EQ(iInitTIRFDepths(), 0);
    EXPECT_EQ(iSetTIRFDepth(0, 0, 1, 1603.0f), 0);
    EXPECT_FLOAT_EQ(fGetTIRFDepth(0), 1602.5f);
    EXPECT_FLOAT_EQ(fGetTIRFZPosition(), 1602.5f);
}

TEST_F(Tirf, BackApertureFocusPerLens) {
    start();
    ready();
    ccdstruct->giNumLenses = 1;
    int32_t ids[1] = {10100};
    ccdstruct->giLensIDs = ids;
    ccdstruct->giActiveLens = 0;
    EXPECT_FLOAT_EQ(fGetBackApertureFocus(10100), 5.0f);
    EXPECT_FLOAT_EQ(fGetBackApertureFocus(10200), -99999.0f);
    base_ = peer_->frames().size();
    vTIRFBackApertureEntered(12.25f);
    Strings frames = sent();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), "FI_SET_TIRF_Z_POS,12.250");
    EXPECT_STREQ(IWGetConfig("TIRF_LENS_10100_BACK_AP_FOCUS"), "12.250");
    EXPECT_FLOAT_EQ(fGetBackApertureFocus(10100), 12.25f);
    // Outside the motor's limits nothing changes.
    vSetBackApertureFocus(10100, 1, 3000.0f);
    EXPECT_FLOAT_EQ(fGetBackApertureFocus(10100), 12.25f);
    frames = sent();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "FI_SET_TIRF_Z_POS,3000.000"), 0);
    // The lock only flips its flag.
    const size_t before = peer_->frames().size();
    EXPECT_EQ(iGetBackApertureLocked(), 1);
    vTIRFBackApertureLock_cb();
    EXPECT_EQ(iGetBackApertureLocked(), 0);
    EXPECT_EQ(peer_->frames().size(), before);
    ccdstruct->giNumLenses = 0;
    ccdstruct->giLensIDs = nullptr;
}

// Numbers from the controller or the settings that are not finite never
// become a range, a depth or a focus, and are never sent back.
TEST_F(Tirf, NumbersThatAreNotFiniteAreRefused) {
    for (const char* info :
         {"nan,1400.0,1800.0,0.0,4300.0", "1500.0,1400.0,1800.0,0.0,inf", "1500.0,-inf,1800.0"}) {
        auto replies = tirf_replies();
        replies["GET_TIRF_INFO"] = info;
        start(replies);
        float current = 0, block = 0, marker = 0, epi = 0;
        EXPECT_EQ(iGetTIRFZInfo(&current, &block, &marker, nullptr, &epi), -1) << info;
    }

    auto replies = tirf_replies();
    replies["SET_TIRF_DEPTH,1603.00"] = "nan";
    replies["FI_GET_TIRF_Z_INFO"] = "nan,-1750.0,2280.0";
    IWSetConfig("TIRF_DEPTH_488", "inf");
    IWSetConfig("TIRF_LENS_10100_BACK_AP_FOCUS", "nan");
    start(replies);
    vSetTIRFAll(0);
    ready();
    // A stored depth that is no number is the current one.
    EXPECT_FLOAT_EQ(fGetTIRFDepth(1), 1500.0f);
    // A reply that is no number leaves the depth, and its stop, as they were.
    EXPECT_EQ(iSetTIRFDepthInRange(0, 1603.0f), 0);
    EXPECT_FLOAT_EQ(fGetTIRFDepth(0), 1500.0f);
    EXPECT_EQ(sent(), (Strings{"SET_TIRF_DEPTH,1603.00", "SET_TIRF_STOP,1,1500.00"}));
    base_ = peer_->frames().size();
    EXPECT_EQ(iSetTIRFDepth(0, 0, 1, NAN), -1);
    vTIRFDepthField_cb(0, INFINITY);
    EXPECT_EQ(sent(), Strings{});
    EXPECT_FLOAT_EQ(fGetTIRFDepth(0), 1500.0f);

    // The motor's position is unread; a stored focus that is no number
    // takes it, and a focus that is no number is never sent.
    ccdstruct->giNumLenses = 1;
    int32_t ids[1] = {10100};
    ccdstruct->giLensIDs = ids;
    ccdstruct->giActiveLens = 0;
    EXPECT_FLOAT_EQ(fGetBackApertureFocus(10100), -99999.0f);
    peer_.reset();
    replies["FI_GET_TIRF_Z_INFO"] = "5.0,-1750.0,2280.0";
    start(replies);
    base_ = 0;
    vSetBackApertureFocus(10100, 1, NAN);
    for (const std::string& f : sent())
        EXPECT_EQ(f.rfind("FI_SET_TIRF_Z_POS", 0), std::string::npos) << f;
    EXPECT_FLOAT_EQ(fGetBackApertureFocus(10100), -99999.0f);
    ccdstruct->giNumLenses = 0;
    ccdstruct->giLensIDs = nullptr;
}

// ---- continuous acquisition and illumination ----

class ContinuousIllumination : public Tirf {};

TEST_F(ContinuousIllumination, TheToggleWhileStoppedSendsNothing) {
    start();
    ready();
    vSetContinuousIlluminationWanted(1);
    EXPECT_EQ(sent(), Strings{});
    EXPECT_EQ(iTIRFStartContinuous(1), 1);
    Strings frames = sent();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "SET_CONT_ILL,1;"), 1);
    // While running, each change goes out at once.
    vSetContinuousIlluminationWanted(0);
    frames = sent();
    EXPECT_EQ(frames.back(), "SET_CONT_ILL,0;");
    vStopContinuousIllumination();
}

TEST_F(ContinuousIllumination, AStopSwitchesItOffEvenWhenItWasNeverOn) {
    start();
    ready();
    EXPECT_EQ(iTIRFStartContinuous(1), 1);
    const Strings frames = sent();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "SET_CONT_ILL,1;"), 0);
    vStopContinuousIllumination();
    EXPECT_EQ(sent().back(), "SET_CONT_ILL,0;");
    // A second stop has no loop to end.
    const size_t count = sent().size();
    vStopContinuousIllumination();
    EXPECT_EQ(sent().size(), count);
    EXPECT_EQ(iTIRFContinuousRunning(), 0);
}

TEST_F(ContinuousIllumination, StartingWhileRunningStops) {
    start();
    ready();
    EXPECT_EQ(iTIRFStartContinuous(1), 1);
    EXPECT_EQ(iTIRFStartContinuous(1), 0);
    EXPECT_EQ(sent().back(), "SET_CONT_ILL,0;");
}

TEST_F(ContinuousIllumination, NoLaserChosenDoesNothing) {
    start();
    ready();
    vTIRFChooseLaser(-1);
    vTIRFContinuousAcquire_cb();
    EXPECT_EQ(sent(), Strings{});
    EXPECT_EQ(iTIRFContinuousRunning(), 0);
}

TEST_F(ContinuousIllumination, AnUnusableLaserIsRefusedWithItsMessage) {
    start();
    ready();
    EXPECT_EQ(iTIRFStartContinuous(0), -1);
    EXPECT_EQ(ui().warnings.back(), "Laser 405 is not the current active laser");
    EXPECT_EQ(sent(), Strings{});
}

TEST_F(ContinuousIllumination, ALaserSwitchedOffEndsTheLoopWithOneMessage) {
    start();
    ready();
    vSetContinuousIlluminationWanted(1);
    vTIRFChooseLaser(1);
    vTIRFContinuousAcquire_cb();
    ASSERT_EQ(iTIRFContinuousRunning(), 1);
    ui().clear();
    PKControlSetLaserState(1, 0);
    EXPECT_EQ(iContinuousIllumination_wp(), 0);
    EXPECT_EQ(ui().warnings, Strings{"Laser 488 is Off"});
    EXPECT_EQ(sent().back(), "SET_CONT_ILL,0;");
    EXPECT_EQ(iTIRFContinuousRunning(), 0);
}

}  // namespace
