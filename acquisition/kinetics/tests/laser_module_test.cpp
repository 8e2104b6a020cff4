// The laser module against a scripted loopback controller and in its
// emulations: loading, the usability checks, power, expander, the event
// list, bleach events and measurements, the laser keywords and the poll's
// laser token, and the spot sizes file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "controller_client/filters.h"
#include "controller_client/light_path.h"
#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "controller_client/tirf.h"
#include "camera/acq_commands.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "app/main_keywords.h"
#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "kinetics/pk_spot_preview.h"
#include "kinetics/pk_scan.h"
#include "link_fixture.hpp"
#include "scripted_peer.hpp"

namespace {

using link_test::ScriptedPeer;
using link_test::ui;
using Strings = std::vector<std::string>;

// Questions put through kRecordingUi, in the order asked. The callbacks are plain function
// pointers and can hold no state, so the text collects here and SetUp empties it before each test.
std::vector<std::string> g_questions;
// The reply given to every question. A test that wants a refusal sets it to 0 before the call;
// SetUp puts it back to 1.
int g_answer = 1;

// The entries are positional and must keep the order of the members of PKControlUi. The first
// three append to the lists of ui(), the fourth records the question and returns g_answer, and the
// last drops its argument.
const PKControlUi kRecordingUi = {
    [](const char* text) { ui().warnings.emplace_back(text); },
    [](const char* text) { ui().errors.emplace_back(text); },
    [](const char* text, int) { ui().posts.emplace_back(text); },
    [](const char* text) {
        g_questions.emplace_back(text);
        return g_answer;
    },
    [](int) {},
};

// A two-laser module: 405 nm and 488 nm, laser 2 active, two expander
// positions (the first in use), blender 40.
std::map<std::string, std::string> kbw_replies() {
    // In the info reply each laser has nine fields after the three leading ones; the fifth is the
    // maximum in mW and the next two the power limits in percent. Laser 2 therefore has 50 mW and
    // accepts 10 to 100 %. In the status reply the second field is the active laser, counted from
    // 1, and each laser then has four fields beginning with its state, 2 being ready.
    return {{"GET_LASER_INFO,1",
             "1,2,2,405,1,405.00,10.000,100.00,10.00,100.00,0.00,0.00,Cube 405,"
             "488,1,488.00,4.000,50.00,10.00,100.00,0.00,0.00,Sapphire 488"},
            {"GET_LASER_STATUS,1", "1,2,2,2,1,0,0.00,2,1,1,0.00"},
            {"GET_LASER_OPTICS_INFO", "2,1"},
            {"FI_GET_WAVE_INFO", "40"},
            {"SET_LASER_POWER", ""},
            {"SET_ACTIVE_LASER", ""}};
}

// The same chassis as a four-laser module (type 3), all four ready.
std::map<std::string, std::string> q6_replies() {
    // Starts from the two-laser table and replaces just the replies that differ, so blender and
    // set commands answer alike on both. The status line makes laser 1 the active one, where the
    // two-laser table has laser 2.
    std::map<std::string, std::string> r = kbw_replies();
    r["GET_LASER_INFO,1"] =
        "1,3,4,405,1,405.0,10.0,100.0,1.0,100.0,0.0,0.0,A,488,1,488.0,4.0,50.0,10.0,100.0,0.0,"
        "0.0,B,568,1,568.0,4.0,50.0,10.0,100.0,0.0,0.0,C,640,1,640.0,9.0,50.0,10.0,100.0,0.0,0.0,D";
    r["GET_LASER_STATUS,1"] = "1,1,4,2,1,1,0.0,2,1,0,0.0,2,1,0,0.0,2,1,0,0.0";
    r["GET_LASER_OPTICS_INFO"] = "3,2";
    return r;
}

// The usual order in a test is start() for the controller, load() for the module, then the call
// under test and sent(base) for the frames it caused. load() and sent() read peer_, so a peer must
// exist before either is called.
class LaserModule : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        // Keywords are registered before a test sends any, since many tests go through
        // CCDSendCommand. An ASSERT here ends SetUp early and fails the test.
        ASSERT_EQ(iPCRegisterKeywords(), 1);
        link_test::register_refresh_recorder();
        // The module and TIRF state live outside the fixture and a load is not repeated once
        // tried, so without this reset a test would inherit the lasers of the one before it.
        vPKControlResetForTesting();
        vResetTIRFForTesting();
        vSetPKControlUi(&kRecordingUi);
        g_questions.clear();
        g_answer = 1;
        // The base directory is given both as an environment variable and as a session setting.
        // The config directory made below it is where the spot size tests put the lens table and
        // the beam sizes.
        work().setenv("CT_BASE", work().path());
        IWSetConfig("CT_BASE", work().path().c_str());
        ::mkdir(work().file("config").c_str(), 0755);
    }
    void TearDown() override {
        // Session settings outlive a test, so every key that a test here may have written is
        // overwritten; otherwise emulation or a disabled laser would carry over into the next one.
        for (const char* key : {"K3D_EMULATE_KBW", "K3D_LASER_EMULATION", "K3D_TEST_NO_LASER",
                                "K3D_LASER_488_POWER", "K3D_LASER_488_DURATION"})
            IWSetConfig(key, "");
        vPKControlResetForTesting();
        vResetTIRFForTesting();
        // The recording callbacks and any event list are detached before the base fixture is torn
        // down.
        vSetPKControlUi(nullptr);
        vSetPKEventListSource(nullptr);
        LinkFixture::TearDown();
    }
    // A controller answering from `replies` by command (the arguments
    // after the first comma are tried second); "" otherwise.
    ScriptedPeer& start(std::map<std::string, std::string> replies) {
        // The table is held by a shared pointer that the handler captures, so it lives as long as
        // the handler, after start() has returned. When a test calls start() again, the new peer
        // with its own table replaces the old one and its frame count begins afresh.
        auto table = std::make_shared<std::map<std::string, std::string>>(std::move(replies));
        peer_ = std::make_unique<ScriptedPeer>([table](const std::string& frame) {
            std::string command = frame;
            if (!command.empty() && command.back() == ';') command.pop_back();
            auto it = table->find(command);
            // The whole frame is looked up first, then the part before the first comma.
            // "GET_LASER_INFO,1" matches as it stands, while "SET_LASER_POWER,2,30.00" is found as
            // "SET_LASER_POWER". A frame without a comma is simply looked up twice.
            if (it == table->end()) it = table->find(command.substr(0, command.find(',')));
            return it == table->end() ? std::string() : it->second;
        });
        connect_to(peer_->port());
        // The light path is read first, as at start-up.
        vResetLightPath();
        vInitLightPath(0);
        // Reading the light path sends frames of its own. Their number is kept so that sent() can
        // leave them out of each comparison.
        light_frames_ = peer_->frames().size();
        return *peer_;
    }
    // Frames after the first `skip` (and the light path's), without ";".
    Strings sent(size_t skip = 0) const {
        Strings out;
        Strings all = peer_->frames();
        // `skip` counts from the first frame of the peer, light path included, which is also how
        // load() counts. The larger of the two limits applies, so sent() without an argument still
        // begins after the light path.
        for (size_t i = std::max(skip, light_frames_); i < all.size(); i++) {
            std::string f = all[i];
            if (!f.empty() && f.back() == ';') f.pop_back();
            out.push_back(f);
        }
        return out;
    }
    // Loads the module and returns how many frames that took.
    size_t load() {
        // An EXPECT, because an ASSERT can't be used in a function that returns a value; a failed
        // load is reported and the test goes on. The warnings are printed to show the reason.
        EXPECT_EQ(iPKControlLoadModuleInfo(), 0) << ui().joined(ui().warnings);
        return peer_->frames().size();
    }
    // Call this before the module is loaded: the load decides between the controller and the
    // emulation, and a loaded module is not read again. SetUp's reset, or another one, must come
    // first.
    void emulate(const char* model) {
        IWSetConfig("K3D_EMULATE_KBW", "yes");
        IWSetConfig("K3D_LASER_EMULATION", model);
    }
    // Replaced by each start(); a frame count taken from an earlier peer means nothing for the
    // next.
    std::unique_ptr<ScriptedPeer> peer_;
    // Stays 0 in a test that builds its peer without start(), as the poll test does; there sent()
    // relies on the count it is given.
    size_t light_frames_ = 0;
};

// Illumination entry i sets bit i and camera entry i sets bit i + 4. For {1,0,1} and {0,1} that is
// 1 + 4 + 0x20 = 0x25. The sign bit stays clear: 40 illumination entries fill bits 0 to 30, 40
// camera entries bits 4 to 30. Negative counts are read as no entries, even with an array present.
TEST(LaserShutterMask, IlluminationBitsFromZeroCameraBitsFromFourWithinTheInt) {
    const std::vector<int> on(40, 1);
    const int some_ex[] = {1, 0, 1}, some_em[] = {0, 1};
    struct Case {
        int ex_count;
        const int* ex;
        int em_count;
        const int* em;
        int mask;
    } cases[] = {
        {3, some_ex, 2, some_em, 0x25},
        {0, nullptr, 0, nullptr, 0},
        // Counts past the mask's bits set no bit beyond them.
        {40, on.data(), 0, nullptr, 0x7fffffff},
        {0, nullptr, 40, on.data(), 0x7ffffff0},
        {-3, on.data(), -1, on.data(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(iPKShutterMaskFromArrays(c.ex_count, c.ex, c.em_count, c.em), c.mask)
            << c.ex_count << " " << c.em_count;
}

TEST_F(LaserModule, EmulatedModelsParseWithTheirStatesAndSendNothing) {
    struct Case {
        const char* model;
        unsigned type;
        int lasers;
        // Laser 3 of the emulated q6 is in state 0, off, so the emulation also offers a laser that
        // can't be used.
        std::vector<int> states;
        int active;
        const char* notice;
    } cases[] = {{"q6", 3, 4, {2, 2, 0, 2}, 1, "Q6 is being emulated"},
                 {"KBW", 2, 2, {2, 2}, 1, "KBW is being emulated"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // The peer answers everything with an empty reply and is there to catch frames: an
        // emulated module must leave the link alone.
        start({});
        const size_t base = 0;
        // Without the reset the second model would not be loaded, since the first load already
        // counts as done.
        vPKControlResetForTesting();
        ui().clear();
        emulate(c.model);
        ASSERT_EQ(iPKControlLoadModuleInfo(), 0);
        EXPECT_EQ(sent(base), Strings{});
        EXPECT_EQ(iPKControlIsEmulated(), 1);
        EXPECT_EQ(PKControlGetModuleType(), int(c.type));
        ASSERT_EQ(iPKControlGetNumLasers(), c.lasers);
        std::vector<int> states;
        for (int j = 0; j < c.lasers; j++) {
            // Starting from -1 makes a call that writes no state show up in the comparison with
            // the expected list.
            int s = -1;
            PKControlGetLaserState(j, &s);
            states.push_back(s);
        }
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(iPKControlGetActiveLaser(), c.active);
        EXPECT_EQ(iPKControlIsModuleOn(), 1);
        EXPECT_EQ(PKControlGetBlenderPosition(), 50);
        // The two models announce themselves differently: q6 through a posted message, KBW through
        // a warning.
        const Strings& shown = std::string(c.model) == "q6" ? ui().posts : ui().warnings;
        EXPECT_EQ(shown, Strings{c.notice});
        // An emulated bleach event of a ready laser succeeds without the link.
        EXPECT_EQ(PKControlDoPKEvent(1, 0, 0, 0.1f), 0);
        EXPECT_EQ(sent(base), Strings{});
    }
}

TEST_F(LaserModule, LoadsFromTheControllerOnce) {
    start(kbw_replies());
    ASSERT_EQ(iPKControlLoadModuleInfo(), 0) << ui().joined(ui().warnings);
    // The order matters as well as the set: the info reply comes first, then the status, the
    // expander and the blender.
    EXPECT_EQ(sent(), (Strings{"GET_LASER_INFO,1", "GET_LASER_STATUS,1", "GET_LASER_OPTICS_INFO",
                               "FI_GET_WAVE_INFO"}));
    EXPECT_EQ(iPKControlGetNumLasers(), 2);
    // Indices in the program start at 0 and numbers on the wire at 1. The status reply names laser
    // 2, which is index 1; expander position 1 likewise becomes 0 below.
    EXPECT_EQ(iPKControlGetActiveLaser(), 1);
    EXPECT_EQ(iPKControlIsModuleOn(), 1);
    EXPECT_EQ(PKControlHasBeamExpander(), 1);
    EXPECT_EQ(iPKControlGetBeamExpander(), 0);
    EXPECT_EQ(PKControlGetBlenderPosition(), 40);
    char* name = nullptr;
    char* description = nullptr;
    float max_mw = 0;
    // Values that aren't wanted may be passed as null. Name and description come back as allocated
    // copies that the caller must free, unlike the result of PKLaserShortName.
    ASSERT_EQ(PKControlGetLaserInfo(1, &name, &description, nullptr, nullptr, &max_mw, nullptr,
                                    nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_STREQ(name, "488");
    EXPECT_STREQ(description, "Sapphire 488");
    EXPECT_FLOAT_EQ(max_mw, 50.0f);
    std::free(name);
    std::free(description);
    EXPECT_STREQ(PKLaserShortName(0), "405");
    float percent = 0, mw = 0;
    ASSERT_EQ(PKControlGetLaserPower(1, &percent, &mw), 0);
    // With no stored power the laser gets the default of 50 %. In mW that is 50 % of laser 2's
    // maximum of 50, so 25.
    EXPECT_FLOAT_EQ(percent, 50.0f);
    EXPECT_FLOAT_EQ(mw, 25.0f);
    // The second load succeeds without asking the controller again, so the count of four frames
    // stands.
    EXPECT_EQ(iPKControlLoadModuleInfo(), 0);
    EXPECT_EQ(sent().size(), 4u);
    // Invalid indices name the operation and the 1-based number.
    EXPECT_EQ(PKControlGetLaserState(2, nullptr), -1);
    EXPECT_STREQ(PKLaserShortName(-1), "");
    EXPECT_EQ(ui().warnings, (Strings{"PKControlGetLaserState: Invalid laser number 3",
                                      "PKLaserShortName: Invalid laser number 0"}));
}

TEST_F(LaserModule, AFailedFirstLoadIsNotRepeated) {
    // A reply that begins with "!" is an error report from the controller and is not parsed for
    // fields.
    ScriptedPeer& peer = start({{"GET_LASER_INFO,1", "!10,3,no laser module"}});
    EXPECT_EQ(iPKControlLoadModuleInfo(), -1);
    EXPECT_EQ(ui().warnings.back(), "Unable to get information about\nthe Flashtrace Module");
    const size_t frames = peer.frames().size();
    // The first call reports the failure, the second returns 0 without sending a frame. A result
    // of 0 thus doesn't prove that there are lasers; a caller has to look at the laser count or
    // iPKControlHasLasers.
    EXPECT_EQ(iPKControlLoadModuleInfo(), 0);
    EXPECT_EQ(iPKControlGetNumLasers(), 0);
    EXPECT_EQ(iPKControlHasLasers(), 0);
    EXPECT_EQ(peer.frames().size(), frames);
}

TEST_F(LaserModule, ReplyFieldsMissingAreNamed) {
    // The reply is read from left to right and the first field that can't be used gives the one
    // warning. "1,2,1,405,1,405" stops after the wavelength, so the bandpass is named, and with
    // the laser's number counted from 1.
    struct Case {
        const char* info;
        const char* message;
    } cases[] = {
        {"1", "Failed to get Module Type information about\nthe Flashtrace Module"},
        {"1,2", "Failed to get Number Of Lasers information about\nthe Flashtrace Module"},
        {"1,2,1,405,1,405", "Failed to get Bandpass information about\nLaser 1"},
        {"1,2,1,405,1,405,10,100,10,100,0,0",
         "Failed to get laser description information about\nLaser 1"},
        // Numbers that are no numbers count as missing.
        {"1,2,1,405,1,nan,10,100,10,100,0,0,\"Cube\"",
         "Failed to get Wavelength information about\nLaser 1"},
        {"1,2,1,405,1,405,10,100,10,inf,0,0,\"Cube\"",
         "Failed to get Maximum Power information about\nLaser 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        start({{"GET_LASER_INFO,1", c.info}});
        // A failed load is not repeated, so each row needs a reset; without it the second row
        // would return 0 and give no warning.
        vPKControlResetForTesting();
        ui().clear();
        EXPECT_EQ(iPKControlLoadModuleInfo(), -1);
        EXPECT_EQ(ui().warnings, Strings{c.message});
    }
    // A module reporting no lasers is a module without lasers, not an error.
    start({{"GET_LASER_INFO,1", "1,2,0"}});
    vPKControlResetForTesting();
    ui().clear();
    EXPECT_EQ(iPKControlLoadModuleInfo(), 0);
    EXPECT_EQ(iPKControlHasLasers(), 0);
    EXPECT_TRUE(ui().warnings.empty());
}

// A motorized expander needs more than one position and a module that isn't type 3. "3,2" on the
// four-laser chassis therefore gives neither an expander nor an active position other than 0. With
// "2,2" the active position is index 1. "2,0" names no position: the load still succeeds, warns,
// and takes index 0.
TEST_F(LaserModule, OneExpanderOrTheFourLaserChassisHasNoMotorizedExpander) {
    struct Case {
        bool q6;
        const char* optics;
        int motorized, active;
        const char* warning;
    } cases[] = {{false, "1,1", 0, 0, nullptr},
                 {true, "3,2", 0, 0, nullptr},
                 {false, "2,2", 1, 1, nullptr},
                 {false, "2,0", 1, 0, "Flashtrace module Beam Expander is in an unknown state"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.optics);
        auto replies = c.q6 ? q6_replies() : kbw_replies();
        replies["GET_LASER_OPTICS_INFO"] = c.optics;
        start(replies);
        vPKControlResetForTesting();
        ui().clear();
        ASSERT_EQ(iPKControlLoadModuleInfo(), 0);
        EXPECT_EQ(PKControlHasBeamExpander(), c.motorized);
        EXPECT_EQ(iPKControlGetBeamExpander(), c.active);
        EXPECT_EQ(ui().warnings, c.warning ? Strings{c.warning} : Strings{});
    }
}

TEST_F(LaserModule, BeamExpanderPositions) {
    start(kbw_replies());
    load();
    EXPECT_EQ(iPKControlSetBeamExpander(1), 0);
    EXPECT_EQ(iPKControlGetBeamExpander(), 1);
    // Position 6 is accepted without a warning, after which no regular position is in use and the
    // getter returns -1. Position 7 is refused, and its message prints the number as passed, not
    // raised by one as laser messages do.
    EXPECT_EQ(iPKControlSetBeamExpander(6), 0);
    EXPECT_EQ(iPKControlGetBeamExpander(), -1);
    EXPECT_TRUE(ui().warnings.empty());
    EXPECT_EQ(iPKControlSetBeamExpander(7), -1);
    EXPECT_EQ(ui().warnings, Strings{"Beam expander position 7 is invalid"});
}

TEST_F(LaserModule, PowerIsSentOnceAndOnlyWhereItApplies) {
    start(kbw_replies());
    const size_t base = load();
    // The two-laser module powers only its active laser.
    EXPECT_EQ(PKControlSetLaserPower(0, 30.0f), 0);
    float percent = 0;
    PKControlGetLaserPower(0, &percent, nullptr);
    EXPECT_FLOAT_EQ(percent, 50.0f);
    EXPECT_EQ(sent(base), Strings{});
    EXPECT_EQ(PKControlSetLaserPower(1, 30.0f), 0);
    // Repeating the value already set sends no second frame. On the wire index 1 becomes laser 2
    // and the power has two decimals.
    EXPECT_EQ(PKControlSetLaserPower(1, 30.0f), 0);
    EXPECT_EQ(sent(base), Strings{"SET_LASER_POWER,2,30.00"});
    EXPECT_EQ(PKControlSetLaserPower(1, 101.0f), -1);
    // The limits of 10 and 100 % come from the laser's info reply. NaN compares false with both of
    // them, so a test for "below the minimum or above the maximum" would let it pass; it has to be
    // caught separately.
    EXPECT_EQ(PKControlSetLaserPower(1, 9.5f), -1);
    EXPECT_EQ(PKControlSetLaserPower(1, NAN), -1);
    EXPECT_EQ(ui().warnings, (Strings{"Laser power 101.00 is out-of-range for the current laser",
                                      "Laser power 9.50 is out-of-range for the current laser",
                                      "Laser power nan is out-of-range for the current laser"}));
    EXPECT_EQ(sent(base).size(), 1u);
    // A duration that is no number is not stored.
    EXPECT_EQ(PKControlSetLaserDuration(1, NAN), -1);
    EXPECT_EQ(PKControlSetLaserDuration(1, -0.5f), -1);
    float seconds = 0;
    ASSERT_EQ(PKControlGetLaserDuration(1, &seconds), 0);
    // Both refused durations leave the default of 0.05 s in place.
    EXPECT_FLOAT_EQ(seconds, 0.05f);

    // The four-laser chassis powers any ready laser.
    start(q6_replies());
    // The module must be read again from the new controller; otherwise it would still be the
    // two-laser one and the call below would do nothing.
    vPKControlResetForTesting();
    const size_t q6_base = load();
    // Laser 3 is not the active one here, yet its power is sent, in contrast to the two-laser
    // module above.
    EXPECT_EQ(PKControlSetLaserPower(2, 20.0f), 0);
    EXPECT_EQ(sent(q6_base), Strings{"SET_LASER_POWER,3,20.00"});
}

TEST_F(LaserModule, StoredPowerAndDurationThatAreNoNumbersTakeTheDefaults) {
    // The settings are keyed by the laser's name and written before the load that picks them up.
    // The usual number parsers accept "nan" and "inf", so a successful parse isn't enough to take
    // the value.
    IWSetConfig("K3D_LASER_488_POWER", "nan");
    IWSetConfig("K3D_LASER_488_DURATION", "inf");
    start(kbw_replies());
    load();
    float percent = 0, seconds = 0;
    ASSERT_EQ(PKControlGetLaserPower(1, &percent, nullptr), 0);
    ASSERT_EQ(PKControlGetLaserDuration(1, &seconds), 0);
    EXPECT_FLOAT_EQ(percent, 50.0f);
    EXPECT_FLOAT_EQ(seconds, 0.05f);
}

TEST_F(LaserModule, ActivatingSendsTheLaserAndItsPower) {
    start(kbw_replies());
    const size_t base = load();
    // The switch goes out before the power, because the two-laser module powers just its active
    // laser. The power is the stored one, here the default of 50 %.
    EXPECT_EQ(PKControlActivateLaser(0, 1, 0), 0);
    EXPECT_EQ(iPKControlGetActiveLaser(), 0);
    EXPECT_EQ(sent(base), (Strings{"SET_ACTIVE_LASER,1", "SET_LASER_POWER,1,50.00"}));
    // A negative index means that no laser is active and is stored as -1, whatever its value. An
    // index past the last laser is an error instead.
    EXPECT_EQ(PKControlActivateLaser(-2, 0, 0), 0);
    EXPECT_EQ(iPKControlGetActiveLaser(), -1);
    EXPECT_EQ(PKControlActivateLaser(2, 0, 0), -1);
    EXPECT_EQ(ui().warnings, Strings{"PKControlActivateLaser: Invalid laser number 3"});
}

TEST_F(LaserModule, UsabilityMessagesComeInTheirOrder) {
    start(kbw_replies());
    load();
    LaserModuleInfo* m = psPKControlModule();
    ASSERT_NE(m, nullptr);
    // Each row removes the fault that the row before it reported, which proves the order: the
    // first row has several faults at once and only the first is named. `accept` lets a laser in
    // state 1 pass, but not one in state 0 or 3. The active laser is index 1, so index 0 gets as
    // far as the last check and fails there.
    struct Case {
        int laser, on, locked, state, accept;
        const char* message;
    } cases[] = {
        {-1, 0, 1, 0, 0, "A valid laser has not been specified"},
        {1, 0, 1, 0, 0, "Laser Module is not On"},
        {1, 1, 1, 0, 0, "Laser Module is currently locked"},
        {1, 1, 0, 0, 0, "Laser 488 is Off"},
        {1, 1, 0, 3, 1, "Laser 488 is Stabilizing"},
        {1, 1, 0, 1, 0, "Laser 488 is not ready"},
        {0, 1, 0, 1, 1, "Laser 405 is not the current active laser"},
        {1, 1, 0, 1, 1, nullptr},
        {1, 1, 0, 2, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message ? c.message : "usable");
        ui().clear();
        // Written straight into the live module, so that each combination can be set up without a
        // status reply for it.
        m->moduleOn = c.on;
        m->locked = c.locked;
        // Index -1 has no entry; its state goes to laser 0 instead so that nothing is written
        // before the array.
        m->lasers[c.laser < 0 ? 0 : c.laser].state = c.state;
        EXPECT_EQ(iPKControlCheckLaserUsable(c.laser, c.accept), c.message ? 0 : 1);
        EXPECT_EQ(ui().warnings, c.message ? Strings{c.message} : Strings{});
    }
    // The four-laser chassis uses any laser, active or not.
    m->moduleType = 3;
    // The module is still on and unlocked from the last row. Laser 0 was left in state 1 and must
    // be ready here for the chassis type to be the one thing that decides.
    m->lasers[0].state = 2;
    ui().clear();
    EXPECT_EQ(iPKControlCheckLaserUsable(0, 0), 1);
}

// A point of an event list at micron offsets from the image centre.
PKEventPoint spot(float x, float y, float z, int kind) {
    // All members not set here start at zero. A kind of -1 marks a deleted point.
    PKEventPoint p{};
    p.xum = x, p.yum = y, p.zum = z, p.kind = kind;
    return p;
}

// Installs itself as the program's event list source for as long as it is in scope. One can exist
// at a time, because the callbacks find it through a single static pointer. It offers its points
// as list 1; another list number gives null and zero slots.
class EventList {
  public:
    explicit EventList(std::vector<PKEventPoint> points, int motion = 0)
        : points_(std::move(points)), motion_(motion) {
        // Set before the source is installed, because the callbacks reach the points through it
        // and can't capture `this` as plain function pointers.
        self_ = this;
        PKEventListSource s{};
        s.entries = [](int list, int* slots) -> const PKEventPoint* {
            *slots = list == 1 ? int(self_->points_.size()) : 0;
            return list == 1 ? self_->points_.data() : nullptr;
        };
        s.motion = [] { return self_->motion_; };
        vSetPKEventListSource(&s);
    }
    // The source is removed before the points are destroyed, so no later call reads them through
    // self_.
    ~EventList() { vSetPKEventListSource(nullptr); }

  private:
    static inline EventList* self_ = nullptr;
    // Deleted points are included: the program is given the number of slots and has to skip the
    // deleted ones itself.
    std::vector<PKEventPoint> points_;
    int motion_;
};

TEST_F(LaserModule, EventListsGoUpRelativeToTheStage) {
    auto replies = kbw_replies();
    replies["C"] = "100.0,200.0,10.0";
    start(replies);
    const size_t base = load();
    // Each offset is subtracted from the stage position "100.0,200.0,10.0": x is 100 - 1.5 = 98.5,
    // y is 200 + 2 = 202, and the last point's z is 10 - 0.25 = 9.75. The deleted middle point
    // leaves no gap, the points go up as 1 and 2, and the header ends with that count of 2, not
    // the 3 slots.
    EventList list({spot(1.5f, -2.0f, 0.0f, 1), spot(9, 9, 9, -1), spot(0.0f, 0.0f, 0.25f, 1)}, 1);
    // List 0 is accepted as nothing to send: no header, no stage request and no question.
    EXPECT_EQ(iPKSendEventList(0), 0);
    EXPECT_EQ(sent(base), Strings{});
    EXPECT_EQ(iPKSendEventList(1), 0);
    EXPECT_EQ(sent(base), (Strings{"SET_PK_EVENT,1,1,0,3,2", "C",
                                   "SET_PK_POINT,1,1,1,98.5000,202.0000,10.0000,1,0",
                                   "SET_PK_POINT,1,1,2,100.0000,200.0000,9.7500,1,0"}));
    EXPECT_TRUE(g_questions.empty());
}

TEST_F(LaserModule, AnEventListWithEveryPointDeletedAsksAboutTheCentre) {
    start(kbw_replies());
    const size_t base = load();
    // The slot count is 2 although no point is left, so the question depends on the points that
    // remain and not on the size of the list.
    EventList list({spot(1, 1, 0, -1), spot(2, 2, 0, -1)});
    g_answer = 0;
    EXPECT_EQ(iPKSendEventList(1), -1);
    EXPECT_EQ(sent(base), Strings{});
    g_answer = 1;
    // With a yes, one point at 0,0,0 goes up in place of the list. The stage isn't read, so there
    // is no "C" frame between header and point.
    EXPECT_EQ(iPKSendEventList(1), 0);
    // The question was put twice, once for each call, with the same text. The earlier answer is
    // not remembered.
    EXPECT_EQ(g_questions, Strings(2,
                                   "No Flashtrace Events have been defined.\nDo you want to "
                                   "revert to a single bleach\npoint in the center?"));
    EXPECT_EQ(sent(base),
              (Strings{"SET_PK_EVENT,1,1,0,0,1", "SET_PK_POINT,1,1,1,0.0000,0.0000,0.0000,1,1"}));
}

TEST_F(LaserModule, ABleachEventIsOneScanWithoutImages) {
    auto replies = kbw_replies();
    // The reply, then the start mark, the end mark and its backslash.
    replies["CAM_SCANPK"] = "\\SE";
    start(replies);
    const size_t base = load();
    link_test::set_shutters(1, 0);
    ccdstruct->giCamNum = 1;
    // After the camera number the ninth field is the laser counted from 1, here 2, followed two
    // fields later by the duration. Exposure and the counts of images before and after the event
    // are all 0, which makes the scan a bare bleach event.
    EXPECT_EQ(PKControlDoPKEvent(1, 0, 2, 0.25f), 0);
    EXPECT_EQ(sent(base), Strings{"CAM_SCANPK,1,0.000,0,0,0,0,0,0,0,2,-1.000,0.250000,0,0,2,0,0,"
                                  "0.000,0.000,0,0,0.000,1,0.000"});
    // The duration of the event also becomes the laser's stored duration, replacing the default.
    float duration = 0;
    PKControlGetLaserDuration(1, &duration);
    EXPECT_FLOAT_EQ(duration, 0.25f);
    // The lock on the controller must be given up once the end mark has been read, or later
    // commands would find it held.
    EXPECT_EQ(giWaitingLock, 0);
    // A laser that is not ready fires nothing.
    psPKControlModule()->lasers[0].state = 1;
    EXPECT_EQ(PKControlDoPKEvent(0, 0, 0, 0.1f), -1);
    EXPECT_EQ(sent(base).size(), 1u);
}

TEST_F(LaserModule, ABleachEventWithoutItsStartMarkFails) {
    auto replies = kbw_replies();
    // The backslash arrives but is followed by another character than the start mark, so the event
    // counts as not begun. The lock has to be released on this path as well.
    replies["CAM_SCANPK"] = "\\X";
    start(replies);
    load();
    EXPECT_EQ(PKControlDoPKEvent(1, 0, 0, 0.1f), -1);
    EXPECT_EQ(ui().warnings.back(),
              "PKControlDoPKEvent: Error initiating the CAM_SCANPK command for laser event.");
    EXPECT_EQ(giWaitingLock, 0);
}

TEST_F(LaserModule, BleachMeasurementCarriesTheActiveLaser) {
    auto replies = kbw_replies();
    replies["CAM_MEASURE_BLEACH"] = "0.375,1,2,3,4";
    start(replies);
    const size_t base = load();
    link_test::set_shutters(2, 1);
    CCDStruct* r = ccdstruct;
    r->giCamNum = 1;
    r->gfExposure = 0.1f;
    // Three different values, so that filters sent in the wrong order would change the frame.
    r->actexfilter = 1, r->actemfilter = 2, r->actndfilter = 0;
    PKControlSetLaserDuration(1, 0.05f);
    float bleach = 0, v4 = 0;
    // Four of the five results can be left out by passing null, or any other selection. The first
    // value of the reply is the bleach as a fraction, and the fourth pointer receives the fourth
    // value, 3.
    ASSERT_EQ(iPKControlMeasureBleach(&bleach, nullptr, nullptr, &v4, nullptr), 0);
    EXPECT_FLOAT_EQ(bleach, 0.375f);
    EXPECT_FLOAT_EQ(v4, 3.0f);
    // The frame ends with the active laser's power of 50 % and the duration of 0.05 s stored just
    // above. This check stands before the second measurement, which adds a frame of its own.
    EXPECT_EQ(sent(base), Strings{"CAM_MEASURE_BLEACH,1,0.100000,1,1,2,0,2,2,50.000,0.050000"});
    float percent = 0, value = 0;
    // The same reply seen through the other call: the fraction 0.375 comes back as 37.5 %. The
    // duration passed in is stored for the laser, as with a bleach event.
    ASSERT_EQ(iPKMeasureLaserBleach(1, &percent, &value, 0.1f), 0);
    EXPECT_FLOAT_EQ(percent, 37.5f);
    EXPECT_FLOAT_EQ(value, 3.0f);
    float duration = 0;
    PKControlGetLaserDuration(1, &duration);
    EXPECT_FLOAT_EQ(duration, 0.1f);
}

TEST_F(LaserModule, BleachMeasurementFailures) {
    struct Case {
        const char* reply;
        // The first reply has three of the five values and is refused as a whole; the second is an
        // error report.
        const char* message;
    } cases[] = {{"0.5,1,2", "Unrecognized response from CAM_MEASURE_BLEACH"},
                 {"!10,3,camera busy", "CAM_MEASURE_BLEACH command failed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        auto replies = kbw_replies();
        replies["CAM_MEASURE_BLEACH"] = c.reply;
        start(replies);
        vPKControlResetForTesting();
        load();
        ui().clear();
        EXPECT_EQ(iPKControlMeasureBleach(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
        EXPECT_EQ(ui().warnings.back(), c.message);
    }
    // Uses the module loaded by the last row. Having no active laser is a failure of its own, with
    // its own message.
    psPKControlModule()->activeLaser = -1;
    EXPECT_EQ(iPKControlMeasureBleach(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(ui().warnings.back(), "There is currently no active laser");
}

TEST_F(LaserModule, EventTimeReplies) {
    // The first field must be 1 and the second the event asked for, here 2; the time follows. A
    // wrong format is reported before a wrong event number, and a time that is absent or not a
    // number gives the general message.
    struct Case {
        const char* reply;
        int result;
        const char* message;
    } cases[] = {
        {"1,2,12.5", 0, nullptr},
        {"", -1, "Couldn't get information about PK Event Time"},
        {"2,2,12.5", -1, "Unknown Response Format when inquiring about PK Event Time"},
        {"1,3,12.5", -1, "Error inquiring about PK Event Time.\nEvent numbers don't match."},
        {"1,2", -1, "Error inquiring about PK Event Time"},
        {"1,2,nan", -1, "Error inquiring about PK Event Time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        auto replies = kbw_replies();
        replies["GET_PK_EVENT"] = c.reply;
        start(replies);
        vPKControlResetForTesting();
        load();
        ui().clear();
        double seconds = -1;
        EXPECT_EQ(iPKControlGetEventTime(2, &seconds), c.result);
        EXPECT_EQ(ui().warnings, c.message ? Strings{c.message} : Strings{});
    }
}

TEST_F(LaserModule, LaserKeywordsSendTheOneBasedLaser) {
    auto replies = kbw_replies();
    replies["CAM_SCANPK"] = "\\SE";
    start(replies);
    const size_t base = load();
    // Keywords return 1 for success and 0 for failure, unlike the functions behind them. The laser
    // is given as an index, so "1" goes out as laser 2.
    EXPECT_EQ(CCDSendCommand("SETLASERPOWER 1,30", 1), 1);
    EXPECT_EQ(CCDSendCommand("ACTIVATELASER 0", 1), 1);
    EXPECT_EQ(CCDSendCommand("LASERSHUT 0.2", 1), 1);
    const Strings frames = sent(base);
    ASSERT_EQ(frames.size(), 3u);
    // Exactly three frames for three keywords: ACTIVATELASER sends no power after the switch,
    // while PKControlActivateLaser does.
    EXPECT_EQ(frames[0], "SET_LASER_POWER,2,30.00");
    EXPECT_EQ(frames[1], "SET_ACTIVE_LASER,1");
    // The keyword leaves the module's active laser (laser 2) as it was.
    EXPECT_EQ(frames[2].rfind("CAM_SCANPK,", 0), 0u);
    EXPECT_NE(frames[2].find(",2,-1.000,0.200000,0,"), std::string::npos) << frames[2];

    EXPECT_EQ(CCDSendCommand("SETLASERPOWER 1", 1), 0);
    EXPECT_EQ(ui().warnings.back(),
              "Incomplete arguments to SETLASERPOWER command.\nUse SETLASERPOWER "
              "laser_number,power");
    EXPECT_EQ(CCDSendCommand("LASERSHUT 0", 1), 0);
    EXPECT_EQ(ui().warnings.back(), "LASERSHUT: Laser Shutter duration must be > 0.0");
    // Neither the missing power nor the zero duration reached the controller.
    EXPECT_EQ(sent(base).size(), 3u);
}

TEST_F(LaserModule, LaserOnOffOnTheFourLaserChassis) {
    start(q6_replies());
    const size_t base = load();
    // Storing a power sends nothing. Switching a laser on sends its stored value, 42 %, and
    // switching it off sends 0, so on and off are power settings on this chassis.
    iPKControlStoreLaserPower(1, 42.0f);
    EXPECT_EQ(iPKControlLaserOnOff(1, 1), 0);
    EXPECT_EQ(iPKControlLaserOnOff(2, 0), 0);
    EXPECT_EQ(sent(base), (Strings{"SET_LASER_POWER,2,42.00", "SET_LASER_POWER,3,0.00"}));
    EXPECT_EQ(CCDSendCommand("LASER_ON_OFF 9", 1), 0);
    EXPECT_EQ(ui().warnings.back(), "LASER_ON_OFF: Invalid laser number (10)");

    // The emulated chassis checks its laser count the same way.
    vPKControlResetForTesting();
    emulate("q6");
    ui().clear();
    EXPECT_EQ(CCDSendCommand("LASER_ON_OFF 9", 1), 0);
    EXPECT_EQ(ui().warnings.back(), "LASER_ON_OFF: Invalid laser number (10)");
}

TEST_F(LaserModule, EmulatedModuleKeywordsSendNothing) {
    start({});
    emulate("kbw");
    ASSERT_EQ(iPKControlLoadModuleInfo(), 0);
    // The keywords report success as they would with real hardware, and the frame list stays
    // empty.
    for (const char* line : {"SETLASERPOWER 1,30", "ACTIVATELASER 0", "LASERSHUT 0.2"})
        EXPECT_EQ(CCDSendCommand(line, 1), 1) << line;
    EXPECT_EQ(sent(), Strings{});
}

TEST_F(LaserModule, PollTokenFollowsTheModule) {
    auto replies = kbw_replies();
    // Laser 2 is loaded in state 1 with 5 s to go, so the second poll can show it becoming ready.
    replies["GET_LASER_STATUS,1"] = "1,2,2,2,1,0,0.00,1,1,1,5.00";
    // The fields used here are the active laser and its state first, then the time left in
    // seconds, the on and lock value, and the expander position counted from 1. The replies are
    // handed out one per poll.
    std::vector<std::string> polls = {"Z,2,1,0,0,5.00,2,1;", "Z,2,2,0,0,0.00,2,2;",
                                      "Z,0,0,0,0,0.00,-2,1;"};
    // The position is shared because the handler is a const closure that may be copied; a plain
    // counter couldn't be advanced in it.
    auto next = std::make_shared<size_t>(0);
    auto table = std::make_shared<std::map<std::string, std::string>>(replies);
    // This test builds its own peer, since start() has no way to answer "?" differently each time.
    // The light path is reset but not read, which leaves light_frames_ at 0; load() supplies the
    // starting point for sent().
    vResetLightPath();
    peer_ = std::make_unique<ScriptedPeer>([table, polls, next](const std::string& frame) {
        std::string command = frame;
        if (!command.empty() && command.back() == ';') command.pop_back();
        if (command == "?") return *next < polls.size() ? polls[(*next)++] : std::string();
        auto it = table->find(command);
        if (it == table->end()) it = table->find(command.substr(0, command.find(',')));
        return it == table->end() ? std::string() : it->second;
    });
    connect_to(peer_->port());
    const size_t base = load();
    EXPECT_EQ(iPKControlIsLaserReady(1), 0);
    EXPECT_EQ(iPCPollState(), 0);
    EXPECT_EQ(ui().statuses.back(), "Laser 2, Ready in 5.00 secs");
    EXPECT_EQ(iPCPollState(), 0);
    EXPECT_EQ(ui().statuses.back(), "Laser 2, Ready.");
    EXPECT_EQ(iPKControlIsLaserReady(1), 1);
    // The second poll ends in position 2, which is index 1.
    EXPECT_EQ(iPKControlGetBeamExpander(), 1);
    // The laser that became ready gets its stored power.
    const Strings frames = sent(base);
    // The count must be exactly one: the power goes out when the laser changes to ready, not on
    // each poll.
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "SET_LASER_POWER,2,50.00"), 1);
    // -2: the module is on and locked.
    EXPECT_EQ(iPCPollState(), 0);
    EXPECT_EQ(iPKControlIsLocked(), 1);
    EXPECT_EQ(iPKControlIsModuleOn(), 1);
}

TEST_F(LaserModule, EmulationWithoutAModelHasNoLasers) {
    start({});
    // Emulation is on but no model is named. That is a module without lasers, without a warning
    // and without falling back to the controller.
    IWSetConfig("K3D_EMULATE_KBW", "yes");
    EXPECT_EQ(iPKControlLoadModuleInfo(), 0);
    EXPECT_EQ(iPKControlGetNumLasers(), 0);
    EXPECT_EQ(iPKControlHasLasers(), 0);
    EXPECT_TRUE(ui().warnings.empty()) << ui().joined(ui().warnings);
    EXPECT_EQ(sent(), Strings{});
}

TEST_F(LaserModule, NoLaserSettingLeavesTheModuleUnasked) {
    start(kbw_replies());
    IWSetConfig("K3D_TEST_NO_LASER", "yes");
    EXPECT_EQ(iPKControlLoadModuleInfo(), 0);
    EXPECT_EQ(iPKControlHasLasers(), 0);
    EXPECT_EQ(iPKControlGetNumLasers(), 0);
    // With no lasers index 0 is out of range too, so the check reports an invalid laser rather
    // than an unready one.
    EXPECT_EQ(iPKControlCheckLaserUsable(0, 0), 0);
    EXPECT_EQ(ui().warnings, Strings{"A valid laser has not been specified"});
    EXPECT_EQ(sent(), Strings{});
}

// ---- spot sizes ----

class SpotSizes : public LaserModule {
  protected:
    // The lens table has to exist and the lens list has to be in place before a test loads the
    // module, as the spot radii are worked out per lens. A lens's place in the list is its index
    // in `spots`: 10100 is 0 and 10200 is 1.
    void SetUp() override {
        LaserModule::SetUp();
        // Lens 10100: NA 1.4, focal length 3 mm; lens 10200: NA 0.3, 9 mm.
        ct_test::write_file(work().file("config/lvlenses.tab"),
                            "id=10100\nname=Oil 60X\nna=1.4\nfl=3\n"
                            "id=10200\nname=Air 20X\nna=0.3\nfl=9\n");
        ccdstruct->giNumLenses = 2;
        ccdstruct->giLensIDs = lens_ids_;
    }
    // Computed independently of the program, in µm. For 1.25 mm at 488 nm and lens 10100 the beam
    // radius of 1250 is below the aperture limit 1.4 x 3000 = 4200, so the result is 5.76 x 0.488
    // x 3000 / (3.14159 x 1250), about 2.147. Lens 10200 gives about 6.442.
    static double expected(double radius_mm, double lambda, double na, double focal_um) {
        const double r = 1000 * radius_mm;
        return 4 * 1.2 * 1.2 * (lambda * 0.001 * focal_um) / (3.14159 * std::min(r, na * focal_um));
    }
    // The table that is read when the module loads and written by iSaveLaserSpotSizes.
    std::string file() { return work().file("config/KBWBeamSizes.cfg"); }
    // The record holds a pointer to this array, so it must stay a member and not become a local of
    // SetUp.
    int32_t lens_ids_[2] = {10100, 10200};
};

TEST_F(SpotSizes, FileLinesOutOfRangeAreIgnored) {
    ct_test::write_file(file(),
                        "# comment\n! also a comment\n\n488 3 1.25\n488 2 1.25\n405 1 0.5\n"
                        "532 1 9.0\n");
    start(kbw_replies());
    load();
    // Positions count from 1 in the file and from 0 in beamRadius. "488 3" is past the two
    // positions and 532 matches no laser, so both are dropped; the valid lines apply in whatever
    // order they stand.
    const PKLaserInfo* l = psPKControlModule()->lasers;
    EXPECT_FLOAT_EQ(l[0].beamRadius[0], 0.5f);
    EXPECT_FLOAT_EQ(l[0].beamRadius[1], 0.0f);
    EXPECT_FLOAT_EQ(l[1].beamRadius[0], 0.0f);
    EXPECT_FLOAT_EQ(l[1].beamRadius[1], 1.25f);
    // Radius 0 gives no spot; the others follow the objective.
    EXPECT_FLOAT_EQ(fPKControlCalcSpotRadius(1, 1, 10100), 0.0f);
    EXPECT_NEAR(fPKControlCalcSpotRadius(1, 2, 10100), expected(1.25, 488, 1.4, 3000), 1e-4);
    EXPECT_NEAR(fPKControlCalcSpotRadius(1, 2, 10200), expected(1.25, 488, 0.3, 9000), 1e-4);
    // The stored table, indexed by lens and then position, must agree with what the function
    // calculates. Below, a position past the expander's range and a lens missing from the table
    // give 0 rather than an error.
    EXPECT_NEAR(l[1].spots[1].spotRadius[1], expected(1.25, 488, 0.3, 9000), 1e-4);
    EXPECT_FLOAT_EQ(fPKControlCalcSpotRadius(1, 3, 10100), 0.0f);
    EXPECT_FLOAT_EQ(fPKControlCalcSpotRadius(1, 2, 99999), 0.0f);
}

TEST_F(SpotSizes, SavingWritesTheTableAndKeepsADatedBackup) {
    ct_test::write_file(file(), "405 1 0.5\n");
    start(kbw_replies());
    load();
    // The laser is an index from 0 but the position counts from 1, so this is the 488 laser's
    // second position. The spot radii follow at once, before anything is saved.
    ASSERT_EQ(iPKSetBeamRadius(1, 2, 1.5f), 0);
    EXPECT_NEAR(psPKControlModule()->lasers[1].spots[0].spotRadius[1],
                expected(1.5, 488, 1.4, 3000), 1e-4);
    // This one returns 1 on success and 0 on failure, not 0 and -1.
    ASSERT_EQ(iSaveLaserSpotSizes(), 1);
    std::ifstream in(file());
    std::string line;
    Strings lines;
    while (std::getline(in, line)) lines.push_back(line);
    // Three header lines and one line for each pair of two lasers and two positions.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "# KBW Measured Laser Spot Sizes");
    EXPECT_EQ(lines[1].rfind("# Generated by Scanora3D on ", 0), 0u);
    // The date has the 24 characters of the C library's ctime form without its newline, such as
    // "Thu Jan  1 00:00:00 1970".
    EXPECT_EQ(lines[1].size(), std::string("# Generated by Scanora3D on ").size() + 24);
    EXPECT_EQ(lines[2], "#");
    // Pairs that were never set are written as 0.00, so the saved table is complete even where the
    // old file had one line.
    EXPECT_EQ(Strings(lines.begin() + 3, lines.end()),
              (Strings{"405 1 0.50", "405 2 0.00", "488 1 0.00", "488 2 1.50"}));
    int backups = 0;
    std::string backup;
    for (const auto& entry : std::filesystem::directory_iterator(work().file("config"))) {
        const std::string name = entry.path().filename();
        // The trailing underscore keeps the table itself from matching. The backup must hold the
        // file as it was before the save.
        if (name.rfind("KBWBeamSizes.cfg_", 0) == 0) {
            backups++;
            backup = entry.path();
            EXPECT_EQ(ct_test::read_file(entry.path()), "405 1 0.5\n");
        }
    }
    EXPECT_EQ(backups, 1);
    EXPECT_EQ(ui().posts.back(), "Laser Spot Sizes saved");

    // An outside reader takes both files, and its spot radii from the lens
    // table are the program's.
    const std::string report = work().file("spot_sizes.out");
    // The checker is a separate Python program with a time limit of 60 s. Its output goes to the
    // report file, which is also printed if it doesn't exit with 0.
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", SPOT_SIZES_CHECKER, file(), backup,
                                    work().file("config/lvlenses.tab")},
                                   report, std::chrono::seconds(60)),
              0)
        << ct_test::read_file(report);
    std::istringstream out(ct_test::read_file(report));
    Strings rows;
    int spots = 0;
    for (std::string line; std::getline(out, line);) {
        std::istringstream words(line);
        std::string kind, radius;
        int wavelength = 0, position = 0, lens = 0;
        words >> kind;
        // Lines other than "spot" lines are kept whole and compared afterwards.
        if (kind != "spot") {
            rows.push_back(line);
            continue;
        }
        words >> wavelength >> position >> lens >> radius;
        const int laser = wavelength == 405 ? 0 : 1;
        const float shown = fPKControlCalcSpotRadius(laser, position, lens);
        // "none" stands for a position without a beam radius, for which the program returns
        // exactly 0. The looser tolerance elsewhere allows for the radius having been printed and
        // read back as text.
        if (radius == "none")
            EXPECT_EQ(shown, 0.0f) << line;
        else
            EXPECT_NEAR(shown, std::stod(radius), 1e-3) << line;
        spots++;
    }
    EXPECT_EQ(rows, (Strings{"table 405 1 0.50", "table 405 2 0.00", "table 488 1 0.00",
                             "table 488 2 1.50", "backup 405 1 0.50"}));
    // Two lasers, two positions and two lenses; the count proves that no combination was left out
    // of the loop.
    EXPECT_EQ(spots, 8);
}

// The table is never written through a link: a save over one is reported
// and leaves the link and its target as they were.
TEST_F(SpotSizes, ASaveOverALinkIsReportedAndItsTargetKept) {
    const std::string target = work().file("elsewhere.cfg");
    ct_test::write_file(target, "405 1 0.5\n");
    ASSERT_EQ(::symlink(target.c_str(), file().c_str()), 0);
    start(kbw_replies());
    load();
    // Reading through the link is allowed; the refusal concerns the save alone.
    EXPECT_FLOAT_EQ(psPKControlModule()->lasers[0].beamRadius[0], 0.5f);
    EXPECT_EQ(iSaveLaserSpotSizes(), 0);
    // Guards the back() below, which is undefined on an empty list.
    ASSERT_FALSE(ui().errors.empty());
    EXPECT_EQ(ui().errors.back(), "Could not create configuration file\n" + file() +
                                      "\nThis file should have read/write\npermissions for "
                                      "everyone.");
    EXPECT_EQ(ct_test::read_file(target), "405 1 0.5\n");
    struct stat st {};
    // lstat looks at the link itself. stat would follow it and describe the target, and a link
    // replaced by a regular file could go unnoticed.
    ASSERT_EQ(::lstat(file().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Nothing of the attempt is left beside it.
    for (const auto& entry : std::filesystem::directory_iterator(work().file("config")))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos)
            << entry.path();
}

// A saved table keeps the file's mode; a radius that is no number is not
// taken from the file.
TEST_F(SpotSizes, ASavedTableKeepsItsModeAndRadiiThatAreNoNumbersAreSkipped) {
    ct_test::write_file(file(), "405 1 nan\n405 2 inf\n488 1 0.75\n");
    // 0640 differs from the 0644 that a newly created file gets under the common umask of 022, so
    // a save that doesn't carry the mode over fails here.
    ASSERT_EQ(::chmod(file().c_str(), 0640), 0);
    start(kbw_replies());
    load();
    const PKLaserInfo* l = psPKControlModule()->lasers;
    // Both lines are skipped and leave the radius at 0, while the good line after them is still
    // read.
    EXPECT_FLOAT_EQ(l[0].beamRadius[0], 0.0f);
    EXPECT_FLOAT_EQ(l[0].beamRadius[1], 0.0f);
    EXPECT_FLOAT_EQ(l[1].beamRadius[0], 0.75f);
    ASSERT_EQ(iSaveLaserSpotSizes(), 1);
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The leading newline ties the match to the start of a line. The skipped radii come out as
    // 0.00, so no "nan" or "inf" gets back into the file.
    EXPECT_NE(ct_test::read_file(file()).find("\n405 1 0.00\n405 2 0.00\n488 1 0.75\n"),
              std::string::npos);
}

TEST_F(LaserModule, ShortNamesOfLongWavelengthsAreCut) {
    start({});
    emulate("kbw");
    ASSERT_EQ(iPKControlLoadModuleInfo(), 0);
    // The short name is made from the wavelength and not from the laser's name, and is cut after
    // four characters.
    psPKControlModule()->lasers[0].wavelength = 12345.0f;
    EXPECT_STREQ(PKLaserShortName(0), "1234");
    // Callers that need two names copy the first.
    const std::string first = PKLaserShortName(0);
    // This call may overwrite the text returned by the one before, which is why `first` was copied
    // into a string.
    EXPECT_STREQ(PKLaserShortName(1), "488");
    EXPECT_EQ(first, "1234");
}

}  // namespace

namespace {

// ---- laser spot preview, spot image, bleach test and target ----

std::vector<std::string> g_setups;

// Adds what the spot preview needs from the camera side: a CCDSETUP keyword that just counts its
// calls, a silent camera UI, four shutters and their source types.
class SpotPreview : public LaserModule {
  protected:
    void SetUp() override {
        LaserModule::SetUp();
        // The name list ends with null and each handler belongs to the name at the same index.
        // Static storage keeps both arrays in existence after SetUp returns.
        static const char* const names[] = {"CCDSETUP", nullptr};
        static const KeywordHandler handlers[] = {[](void*) { g_setups.push_back("CCDSETUP"); }};
        K3DRegisterKeywords(ccdstruct, names, handlers);
        g_setups.clear();
        // The camera's own messages are not these tests' subject.
        static const K3DCamUi camera_ui = {[](const char*) {}, [](const char*) {},
                                           [](const char*, int) {}, [](const char*) {}};
        vK3DCamSetUi(&camera_ui);
        link_test::set_shutters(4, 0);
        // Points at a member of the fixture, so TearDown must clear it before the object is
        // destroyed.
        giExSourceTypes = source_types_;
    }
    void TearDown() override {
        giExSourceTypes = nullptr;
        vK3DCamSetUi(nullptr);
        LaserModule::TearDown();
    }
    Strings active() const {
        Strings out;
        for (int i = 0; i < 4; i++) out.push_back(std::to_string(ccdstruct->iExShutterActive[i]));
        return out;
    }
    // Shutter 0 has another source type than the other three, and so must stay inactive in each
    // selection below.
    int source_types_[4] = {100, 104, 104, 104};
};

TEST_F(SpotPreview, TheFlashtraceShutterIndexPicksTheLaserShutters) {
    start(kbw_replies());
    load();
    struct Case {
        // Index n picks shutters n - 1 and n, counted from 0: 2 gives 1 and 2, and 3 gives 2 and
        // 3. Index 0 makes no choice and activates all three laser shutters. The rows run without
        // a reset, so the last one also shows that shutter 1 is switched off again.
        int index;
        Strings active;
    } cases[] = {{2, {"0", "1", "1", "0"}}, {0, {"0", "1", "1", "1"}}, {3, {"0", "0", "1", "1"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        PKControlSetPKShutterIndex(c.index);
        vPKSelectLaserShutter();
        EXPECT_EQ(active(), c.active);
    }
}

TEST_F(SpotPreview, AStartWhileRunningStopsAndRestores) {
    start(kbw_replies());
    const size_t base = load();
    ccdstruct->gfExposure = 0.1f;
    // Different from the filter asked for below, so that a filter move has to be sent.
    ccdstruct->actemfilter = 1;
    // Returns 1 when the preview starts, 0 when the call stopped a running one and -1 when it was
    // refused.
    EXPECT_EQ(iPKStartLiveSpotPreview(1, 2, 0.25f), 1);
    EXPECT_EQ(iPKLiveSpotPreviewActive(), 1);
    EXPECT_FLOAT_EQ(ccdstruct->gfExposure, 0.25f);
    EXPECT_EQ(ccdstruct->actemfilter, 2);
    float duration = 0;
    PKControlGetLaserDuration(1, &duration);
    EXPECT_FLOAT_EQ(duration, 0.25f);
    // The laser shutters, the emission filter, then the wait for the wheels.
    EXPECT_EQ(sent(base), (Strings{"SH,14", "EM,2", "WFS"}));
    EXPECT_EQ(iPKStartLiveSpotPreview(1, 2, 0.25f), 0);
    EXPECT_EQ(iPKLiveSpotPreviewActive(), 0);
    EXPECT_FLOAT_EQ(ccdstruct->gfExposure, 0.1f);
    // Once for the exposure of the preview and once for the one restored; leaving either out would
    // keep the camera on the wrong setup.
    EXPECT_EQ(std::count(g_setups.begin(), g_setups.end(), "CCDSETUP"), 2);
    // A laser that is not ready starts nothing.
    psPKControlModule()->lasers[0].state = 1;
    // The refusal comes before any setting is changed, so there is nothing to restore.
    EXPECT_EQ(iPKStartLiveSpotPreview(0, 2, 0.25f), -1);
    EXPECT_EQ(ui().warnings.back(), "The 405 Laser is not ready");
    EXPECT_EQ(iPKLiveSpotPreviewActive(), 0);
}

TEST_F(SpotPreview, ALaserGoingOffEndsThePreview) {
    start(kbw_replies());
    load();
    ccdstruct->gfExposure = 0.1f;
    ASSERT_EQ(iPKStartLiveSpotPreview(1, 0, 0.3f), 1);
    ui().clear();
    // The step checks the laser again each time. When the laser is off it ends the preview itself,
    // puts the exposure back and asks the settings window to refresh.
    PKControlSetLaserState(1, 0);
    EXPECT_EQ(iPKLiveSpotPreviewStep(), 0);
    EXPECT_EQ(ui().warnings, Strings{"Laser 488 is Off"});
    EXPECT_EQ(iPKLiveSpotPreviewActive(), 0);
    EXPECT_FLOAT_EQ(ccdstruct->gfExposure, 0.1f);
    EXPECT_EQ(link_test::refreshes().back(), "UPDATESETTINGSGUI");
}

TEST_F(SpotPreview, ASpotImageWithItsFilterActiveSendsNoFilterCommand) {
    start(kbw_replies());
    const size_t base = load();
    ccdstruct->gfExposure = 0.1f;
    ccdstruct->actemfilter = 2;
    // The result isn't checked here; the test is about the frames sent and the exposure restored
    // afterwards.
    PKCalibrateSingleImageSpot(1, 2, 0.2f);
    for (const std::string& frame : sent(base)) {
        EXPECT_NE(frame.rfind("EM,", 0), 0u) << frame;
        EXPECT_NE(frame, "WFS");
    }
    EXPECT_FLOAT_EQ(ccdstruct->gfExposure, 0.1f);
    psPKControlModule()->lasers[1].state = 3;
    EXPECT_EQ(PKCalibrateSingleImageSpot(1, 2, 0.2f), -1);
    EXPECT_EQ(ui().warnings.back(), "The 488 Laser is not ready");
}

TEST_F(SpotPreview, TheTargetKeywordsRemoveAndRedrawTheCross) {
    start(kbw_replies());
    load();
    EXPECT_EQ(PKCalibrateShowTarget(1), 1);
    int h = 0, v = 0, shown = 0;
    vPKTargetIds(&h, &v, &shown);
    EXPECT_EQ(shown, 1);
    // With GraphicsOnly the drawn lines go, and their ids become -1, but the cross is still marked
    // as shown. That mark is what lets CHECKREDRAWKBWTARGET bring it back.
    CCDSendCommand("REMOVEKBWTARGET GraphicsOnly", 1);
    vPKTargetIds(&h, &v, &shown);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(shown, 1);
    CCDSendCommand("CHECKREDRAWKBWTARGET", 1);
    vPKTargetIds(nullptr, nullptr, &shown);
    EXPECT_EQ(shown, 1);
    // Without GraphicsOnly the cross stays away.
    CCDSendCommand("REMOVEKBWTARGET", 1);
    vPKTargetIds(&h, &v, &shown);
    EXPECT_EQ(shown, 0);
    // The cross is no longer marked as shown, so the redraw request has nothing to do and the ids
    // stay at -1.
    CCDSendCommand("CHECKREDRAWKBWTARGET", 1);
    vPKTargetIds(&h, &v, &shown);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(h, -1);
}

}  // namespace

namespace {

// ---- the photo-kinetic event keyword ----

struct FocusMove {
    // Focus moves and controller frames are recorded in separate lists. This count is what places
    // a move before or after a given frame.
    size_t frames_before;  // controller frames sent when the move ran
    std::string line;
};
std::vector<FocusMove> g_moves;
// The FOCUS handler is a plain function and can't reach the fixture, so a test sets this after
// start(). While it is null, moves are recorded with a count of 0.
link_test::ScriptedPeer* g_peer = nullptr;

class PhotoKineticEvent : public LaserModule {
  protected:
    void SetUp() override {
        LaserModule::SetUp();
        // The main keywords supply KBW_EVENT. FOCUS is registered after them with a handler that
        // writes the move down instead of making it.
        ASSERT_EQ(K3DRegisterMainKeywords(), 1);
        static const char* const names[] = {"FOCUS", nullptr};
        static const KeywordHandler handlers[] = {[](void* args) {
            g_moves.push_back({g_peer ? g_peer->frames().size() : 0,
                               std::string("FOCUS ") + static_cast<const char*>(args)});
        }};
        K3DRegisterKeywords(ccdstruct, names, handlers);
        g_moves.clear();
    }
    void TearDown() override {
        // Cleared first, because the peer it points to belongs to the fixture and is about to go.
        g_peer = nullptr;
        LaserModule::TearDown();
    }
};

TEST_F(PhotoKineticEvent, FocusMovesSurroundTheEventInOrder) {
    auto replies = kbw_replies();
    replies["CAM_SCANPK"] = "\\SE";
    start(replies);
    g_peer = peer_.get();
    const size_t base = load();
    // The last three values are the backlash of 2, the move of 3 before the event and the move of
    // 1 after it. The first command is 3 + 2 = 5 and the second -2, so the event happens at +3,
    // approached from above.
    EXPECT_EQ(CCDSendCommand("KBW_EVENT 1,0.1,0,0,1,2.0,3.0,1.0", 1), 1)
        << ui().joined(ui().errors) << ui().joined(ui().warnings);
    const Strings frames = sent(base);
    ASSERT_EQ(frames.size(), 1u) << ::testing::PrintToString(frames);
    EXPECT_EQ(frames[0].rfind("CAM_SCANPK,", 0), 0u);
    // The laser number reaches the frame as typed, 1, whereas SETLASERPOWER and ACTIVATELASER add
    // one to theirs.
    EXPECT_NE(frames[0].find(",1,-1.000,0.100000,0,0,1,"), std::string::npos) << frames[0];
    ASSERT_EQ(g_moves.size(), 3u);
    // Up by the move and the backlash, back by the backlash, the event, then
    // the move after it.
    EXPECT_EQ(g_moves[0].line.rfind("FOCUS 5.0", 0), 0u) << g_moves[0].line;
    EXPECT_EQ(g_moves[1].line.rfind("FOCUS -2.0", 0), 0u) << g_moves[1].line;
    EXPECT_EQ(g_moves[2].line.rfind("FOCUS 1.0", 0), 0u) << g_moves[2].line;
    // Both moves ran while no frame beyond the load had been sent, so the focus is in place before
    // the scan; the third finds one frame more, the scan itself.
    EXPECT_EQ(g_moves[1].frames_before, base);
    EXPECT_EQ(g_moves[2].frames_before, base + 1);
}

// Reals that are no numbers are refused before anything moves or fires.
TEST_F(PhotoKineticEvent, ValuesThatAreNoNumbersAreRefusedBeforeAnythingMoves) {
    auto replies = kbw_replies();
    replies["CAM_SCANPK"] = "\\SE";
    start(replies);
    g_peer = peer_.get();
    const size_t base = load();
    const std::string sink = work().file("dialogs");
    // Sends the dialogs to a file instead of the screen, where they can be read back. The hook is
    // removed before reading.
    ASSERT_EQ(WMSetDialogHook(sink.c_str()), 1);
    const char* const lines[] = {
        "KBW_EVENT 1,nan,0,0,1,2.0,3.0,1.0", "KBW_EVENT 1,inf,0,0,1,2.0,3.0,1.0",
        "KBW_EVENT 1,0.1,0,0,1,nan,3.0,1.0", "KBW_EVENT 1,0.1,0,0,1,2.0,3.0,inf"};
    for (const char* line : lines) {
        CCDSendCommand(line, 1);
        EXPECT_EQ(*cmd_status, -1) << line;
    }
    WMSetDialogHook(nullptr);
    const auto shown = formkit::read_dialog_records(sink);
    // One dialog for each refused line, so none of the four was turned down silently or reported
    // twice.
    ASSERT_EQ(shown.size(), 4u);
    for (const auto& dialog : shown)
        EXPECT_EQ(dialog.second.rfind("Invalid Command arguments. Syntax:\n  KBW_EVENT ", 0), 0u)
            << dialog.second;
    EXPECT_TRUE(sent(base).empty()) << ::testing::PrintToString(sent(base));
    EXPECT_TRUE(g_moves.empty());
}

}  // namespace

namespace {

// A scan request: exposure 0.1 s, shutter mask 1, laser 2 (field 9), event
// 0.25 s of list 0, 3 pre- and 4 post-event images.
constexpr const char* kScanPK =
    "0.100000,1,0,3,0,1,0,0,2,-1.000,0.250000,0,3,1,3,4,1.000,120.000,4,0,1.000,1,0.000";

TEST_F(LaserModule, ScanPKArgumentsGiveCountsAndTheExpectedRunTime) {
    // `keyword` tells the parser that the text still begins with the command's name. The second
    // row's groups add up to its 15 post-event images and 6 + 12 + 15 = 33 s. In the third, one
    // pass takes 3.3 + 1 + 120 = 124.3 s, and two passes with the 10 s gap 258.6 s.
    struct Case {
        const char* text;
        int keyword;
        int result;
        float run_time;
    } cases[] = {
        // Shutter control 3: 10 x 0.1 + 0.5 + 20 x 0.1 + 1.
        {"0.1,0,3,3,0,1,0,0,1,-1,0.5,0,3,1,10,20,1.0,120,4,0,1.0,1,0", 0, 0, 4.5f},
        // Grouped post-event times: 6 x 1 + 6 x 2 + 3 x 5.
        {"0.1,0,0,3,0,1,0,0,1,-1,0,0,3,0,0,15,6.0,120,3,1,1.0,1,0", 0, 0, 33.0f},
        // Equal spacing over 120 s, two repeats 10 s apart.
        {"SCANPK 0.1,0,0,3,0,1,0,0,1,-1,0.5,0,3,2,3,32,1.0,120,4,0,1.0,2,10", 1, 0,
         (3 * 1.1f + 2 * 0.5f + 120) * 2 + 10},
        // 22 fields.
        {"0.1,0,0,3,0,1,0,0,1,-1,0.5,0,3,2,3,32,1.0,120,4,0,1.0,2", 0, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Started at a value no row expects, so a parser that leaves the laser alone is noticed.
        // Laser 1 in the text comes back as index 0.
        int laser = -9, pre = 0, post = 0, images = 0, repeats = 0;
        float run_time = 0;
        EXPECT_EQ(
            iParseScanPKArgs(c.text, c.keyword, &laser, nullptr, &pre, &post, &images, &repeats,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &run_time),
            c.result);
        // After a refusal the results are not looked at; no promise about them is tested.
        if (c.result != 0) continue;
        EXPECT_EQ(laser, 0);
        EXPECT_EQ(images, pre + post);
        EXPECT_NEAR(run_time, c.run_time, 1e-3);
    }
}

TEST_F(LaserModule, ScanPKRefusesBeforeSendingAnything) {
    // No laser module.
    start({{"GET_LASER_INFO,1", "0"}});
    size_t base = peer_->frames().size();
    *cmd_status = 1;
    EXPECT_EQ(SCANPK_com(const_cast<char*>(kScanPK)), -1);
    // The status was set to 1 just before, so -1 here must have been written by the command
    // itself. The same holds for the cases below.
    EXPECT_EQ(*cmd_status, -1);
    EXPECT_EQ(ui().warnings.back(),
              "The SCANPK macro command is only available\non Flashtrace equipped Lumenvale "
              "systems");

    peer_.reset();
    // The first part left behind a module without lasers, and that would be kept; the reset lets
    // load() ask the new controller.
    vPKControlResetForTesting();
    start(kbw_replies());
    base = load();
    // 22 fields.
    const std::string short_text = std::string(kScanPK).substr(0, std::strlen(kScanPK) - 6);
    *cmd_status = 1;
    // The text lacks its last six characters, ",0.000", which leaves 22 of the 23 fields. The
    // message repeats the command as it was received.
    EXPECT_EQ(SCANPK_com(const_cast<char*>(short_text.c_str())), -1);
    EXPECT_EQ(*cmd_status, -1);
    EXPECT_EQ(ui().warnings.back(), "Error parsing SCANPK arguments. Command was:\n" + short_text);
    // The event laser is warming up.
    psPKControlModule()->lasers[1].state = 1;
    ui().clear();
    *cmd_status = 1;
    EXPECT_EQ(SCANPK_com(const_cast<char*>(kScanPK)), -1);
    EXPECT_EQ(*cmd_status, -1);
    EXPECT_FALSE(ui().warnings.empty());
    // Covers both refusals since the load: parsing and the laser check come before the first
    // frame, so there is nothing to undo on the controller.
    EXPECT_EQ(sent(base), Strings{});
    EXPECT_EQ(giWaitingLock, 0);
}

TEST_F(LaserModule, ARefusedScanPKCleansUpWithoutCancelling) {
    auto replies = kbw_replies();
    replies["CAM_SCANPK"] = "!CAM_SCANPK ERROR: camera busy";
    replies["C"] = "1.0,2.0,3.0";
    start(replies);
    const size_t base = load();
    ccdstruct->giCamNum = 1;
    ccdstruct->nexfilter = 2;
    *cmd_status = 1;
    EXPECT_EQ(SCANPK_com(const_cast<char*>(kScanPK)), -1);
    EXPECT_EQ(*cmd_status, -1);
    EXPECT_EQ(giWaitingLock, 0);
    const Strings frames = sent(base);
    ASSERT_FALSE(frames.empty());
    // The request text is passed on unchanged behind the command name and the camera number.
    EXPECT_NE(std::find(frames.begin(), frames.end(), std::string("CAM_SCANPK,1,") + kScanPK),
              frames.end());
    // The controller turned the scan down, so none is running and the cleanup must not send "X".
    EXPECT_EQ(std::find(frames.begin(), frames.end(), "X"), frames.end());
    // The stage is read after the refusal, and the link stays usable.
    EXPECT_EQ(frames.back(), "C");
    EXPECT_EQ(CCDSendCommand("IC C", 1), 1);
}

}  // namespace
