// The light path against a scripted loopback controller: what is read, the
// critical/Kohler rule before exposures and the setters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controller_client/filters.h"
#include "controller_client/light_path.h"
#include "controller_client/pc_keywords.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "imwin/session.h"
#include "link_fixture.hpp"
#include "scripted_peer.hpp"

namespace {

using link_test::ScriptedPeer;
using link_test::ui;

// Runs the light path against a peer that answers from a table of replies. A test calls start(),
// acts on the light path and compares sent() with the frames it expects; the frames of the first
// reading are left out.
class LightPath : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        ASSERT_EQ(iPCRegisterKeywords(), 1);
        link_test::register_refresh_recorder();
        ASSERT_EQ(iRegisterFilterKeywords(), 1);
        vResetLightPath();
    }
    void TearDown() override {
        for (const char* key : {"K3D_FSTOP", "K3D_CRITICAL_KOHLER_SWITCHING", "K3D_CVFILTER"})
            IWSetConfig(key, "");
        // The environment belongs to the whole process, so the variable would otherwise still be
        // set for the tests that follow.
        unsetenv("K3D_TEST_TIRF_ONLY");
        vResetLightPath();
        LinkFixture::TearDown();
    }
    // A controller with every part; the switch starts in `kc_state`.
    ScriptedPeer& start(int kc_state, std::map<std::string, std::string> extra = {}) {
        std::map<std::string, std::string> replies = {{"GET_TBKFI_INFO", "1,1,1,0,0,0,1"},
                                                      {"GET_FSTOP_INFO", "35.7,0,100"},
                                                      {"GET_KC_INFO", kc_state ? "1 K" : "0 C"},
                                                      {"GET_CVF_INFO", "1"},
                                                      {"FI_GET_LBC_POS", "2"}};
        // An extra entry replaces the default reply to the same command or adds a new one. A
        // command found in neither gets an empty reply.
        for (auto& [k, v] : extra) replies[k] = v;
        // The peer's handler outlives this call, so it shares ownership of the table instead of
        // referring to a local.
        auto table = std::make_shared<std::map<std::string, std::string>>(std::move(replies));
        peer_ = std::make_unique<ScriptedPeer>([table](const std::string& frame) {
            std::string command = frame;
            // Keys are written without the closing semicolon but keep their arguments, so
            // SET_KC_POS,0 and SET_KC_POS,1 can be answered differently.
            if (!command.empty() && command.back() == ';') command.pop_back();
            auto it = table->find(command);
            return it == table->end() ? std::string() : it->second;
        });
        connect_to(peer_->port());
        vInitLightPath(0);
        // Marks where the first reading ends. With the default replies and no saved settings that
        // is 5 frames, so sent() begins at the sixth.
        reads_ = peer_->frames().size();
        return *peer_;
    }
    // Frames sent after the light path was read.
    std::vector<std::string> sent() const {
        // Needs a peer, so start() must have run. A test that moves reads_ forward hides its own
        // preparation from the result.
        std::vector<std::string> all = peer_->frames();
        return std::vector<std::string>(all.begin() + long(reads_), all.end());
    }
    // Null until start() is called. As a member it is destroyed after TearDown, so the link is
    // reset while the peer still exists.
    std::unique_ptr<ScriptedPeer> peer_;
    size_t reads_ = 0;
};

TEST_F(LightPath, ReadsPresenceAndStatesOnce) {
    ScriptedPeer& peer = start(0);
    EXPECT_EQ(peer.frames(),
              (std::vector<std::string>{"GET_TBKFI_INFO;", "GET_FSTOP_INFO;", "GET_KC_INFO;",
                                        "GET_CVF_INFO;", "FI_GET_LBC_POS;"}));
    EXPECT_EQ(iHaveFieldStop(), 1);
    // The controller reports 35.7; the fraction is dropped, not rounded up to 36.
    EXPECT_EQ(iGetFieldStop(), 35);
    EXPECT_EQ(iHaveKCSwitch(), 1);
    EXPECT_EQ(iGetIlluminationMode(), 0);
    EXPECT_EQ(iGetKCSwitchingMode(), 2);
    EXPECT_EQ(iGetCVFilterInUse(), 1);
    EXPECT_EQ(iLightPathHasTIRF(), 0);
    EXPECT_EQ(iGetLBCPosition(), 2);
    vInitLightPath(0);
    // A second call sends nothing, since the path has already been read. Tests that start again
    // therefore call vResetLightPath() first.
    EXPECT_EQ(peer.frames().size(), 5u);
}

TEST_F(LightPath, ExposureChoosesByFieldOfView) {
    struct Case {
        const char* name;
        // mode is the switching rule (0 critical, 1 Kohler, 2 automatic) and state is where the
        // switch starts. The automatic rows turn on size times bin: 1024 x 1 and 512 x 2 both
        // cover 1024 and go critical, while 1024 x 2 covers 2048 and goes Kohler.
        int mode, state, size, bin;
        std::vector<std::string> sent;
        int after;
    } cases[] = {
        {"AutoSmallFieldGoesCritical", 2, 1, 1024, 1, {"SET_KC_POS,0;"}, 0},
        {"AutoLargeFieldGoesKohler", 2, 0, 1024, 2, {"SET_KC_POS,1;"}, 1},
        {"AutoLargeFieldStaysKohler", 2, 1, 1024, 2, {}, 1},
        {"AutoSmallFieldStaysCritical", 2, 0, 512, 2, {}, 0},
        {"AlwaysKohlerNeverSwitches", 1, 0, 1024, 2, {}, 0},
        {"AlwaysCriticalLeavesKohler", 0, 1, 512, 1, {"SET_KC_POS,0;"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vResetLightPath();
        start(c.state);
        if (c.mode != 2) {
            // Setting modes 0 and 1 moves the switch; put the state back.
            vSetKCSwitchingMode(c.mode, 0);
            // For the AlwaysKohler row, choosing mode 1 has already moved the switch to 1, so it
            // is sent back to 0. The test can then show that an exposure does not move it.
            if (iGetIlluminationMode() != c.state) iSetKCState(c.state);
            // Leaves the frames of this preparation out of the comparison below.
            reads_ = peer_->frames().size();
        }
        ccdstruct->nx = c.size;
        ccdstruct->ny = c.size;
        ccdstruct->giActiveBinning = c.bin;
        vAutoSelectKohlerCritical();
        EXPECT_EQ(sent(), c.sent);
        EXPECT_EQ(iGetIlluminationMode(), c.after);
    }
}

TEST_F(LightPath, KohlerRequestFollowsTheMode) {
    start(0);
    vSetKCSwitchingMode(2, 0);
    // In automatic mode the request moves a critical switch to Kohler without looking at the field
    // size.
    vRequestKohler();
    EXPECT_EQ(sent(), (std::vector<std::string>{"SET_KC_POS,1;"}));

    vResetLightPath();
    start(1);
    vSetKCSwitchingMode(0, 0);  // goes critical at once
    // Skips the move to critical, so an empty sent() speaks for the request alone.
    reads_ = peer_->frames().size();
    vRequestKohler();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(iGetIlluminationMode(), 0);
}

TEST_F(LightPath, RefusedSwitchWarnsAndKeepsTheState) {
    // Only the move to 0 is refused; the first reading still succeeds and reports Kohler.
    start(1, {{"SET_KC_POS,0", "!!40,3,jammed"}});
    EXPECT_EQ(iSetKCState(0), -1);
    EXPECT_EQ(iGetIlluminationMode(), 1);
    ASSERT_FALSE(ui().warnings.empty());
    EXPECT_EQ(ui().warnings.back(), "Unable to set Critical/Kohler state");
}

TEST_F(LightPath, BeamConditionerKeywordMovesTheFilterOut) {
    start(1, {{"SET_CVF_POS,0", ""}});
    // The argument is the reverse of the filter position: conditioner 1 puts the filter at 0, and
    // that 0 is what gets saved.
    EXPECT_EQ(CCDSendCommand("USE_BEAM_CONDITIONER 1", 1), 1);
    EXPECT_EQ(sent(), (std::vector<std::string>{"SET_CVF_POS,0;"}));
    EXPECT_EQ(iGetCVFilterInUse(), 0);
    int saved = -1;
    EXPECT_EQ(IWGetConfigBoolean("K3D_CVFILTER", &saved), 1);
    EXPECT_EQ(saved, 0);
    // Without an argument the command returns 0 and sends nothing, so the frame count stays at 1.
    EXPECT_EQ(CCDSendCommand("USE_BEAM_CONDITIONER", 1), 0);
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(LightPath, SavedSettingsAreAppliedWhenRead) {
    // Saved values are applied during the reading inside start(), so they have to be in place
    // before it.
    IWSetConfigInt("K3D_FSTOP", 80);
    IWSetConfigInt("K3D_CRITICAL_KOHLER_SWITCHING", 1);
    ScriptedPeer& peer = start(0);
    std::vector<std::string> frames = peer.frames();
    // sent() would be empty here, because reads_ is taken after the saved settings went out. The 5
    // query frames are skipped by hand instead.
    EXPECT_EQ(std::vector<std::string>(frames.begin() + 5, frames.end()),
              (std::vector<std::string>{"SET_FSTOP_APERTURE,80;", "SET_KC_POS,1;"}));
    EXPECT_EQ(iGetFieldStop(), 80);
    EXPECT_EQ(iGetKCSwitchingMode(), 1);
    EXPECT_EQ(iGetIlluminationMode(), 1);
}

TEST_F(LightPath, MissingInformationLeavesEveryPartAbsent) {
    start(1, {{"GET_TBKFI_INFO", "!!40,3,unknown"}});
    EXPECT_EQ(iHaveFieldStop() + iHaveKCSwitch() + iHaveCVFilter() + iHaveLBC(), 0);
    // A part that is not there is refused with -1 before any frame goes out, which the empty
    // sent() below confirms.
    EXPECT_EQ(iSetKCState(0), -1);
    EXPECT_EQ(iSetLBCPosition(1), -1);
    EXPECT_EQ(iSetCVFilter(0), -1);
    vAutoSelectKohlerCritical();
    EXPECT_TRUE(sent().empty());
}

TEST_F(LightPath, EmulatedPathWithTirfOnly) {
    // Set ahead of the emulated reading so that it can take effect. No peer is started, so sent()
    // must not be used in this test.
    setenv("K3D_TEST_TIRF_ONLY", "True", 1);
    vInitLightPath(1);
    EXPECT_EQ(iLightPathHasTIRF(), 1);
    EXPECT_EQ(iLightPathHasPK(), 0);
    EXPECT_EQ(iLightPathHasBackApertureFocus(), 1);
    EXPECT_EQ(iGetFieldStop(), 50);
    EXPECT_EQ(iGetLBCPosition(), 1);
}

}  // namespace

namespace {

TEST_F(LightPath, OpenedShutterReportRequestsKohler) {
    start(0, {{"?", "O,1;"}});
    EXPECT_EQ(iPCPollState(), 0);
    // The poll itself sends the request once the reply reports an open shutter; no exposure call
    // is involved. It goes through because the switching mode is the automatic default.
    EXPECT_EQ(sent(), (std::vector<std::string>{"?;", "SET_KC_POS,1;"}));
    EXPECT_EQ(iGetIlluminationMode(), 1);
}

}  // namespace
