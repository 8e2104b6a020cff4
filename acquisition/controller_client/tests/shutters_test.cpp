// Shutter lists, lamps and the polychroic turret against a scripted
// loopback controller.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controller_client/filters.h"
#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "controller_client/shutters.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "ct_test/work_dir.hpp"
#include "imwin/session.h"
#include "link_fixture.hpp"
#include "scripted_peer.hpp"

namespace {

using link_test::ScriptedPeer;
using link_test::ui;

// Checks how the link's shutter, mirror, turret and lamp code turns controller replies into its
// global tables, and which frames it sends back. Most tests give start() a table of commands and
// replies, load a list through the connected link, then compare the tables, the captured messages
// and the peer's frame log; the emulator tests load with a flag of 1 and need no peer. Because the
// tables are process-wide globals, TearDown() frees or resets them after each test.
class Shutters : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        ASSERT_EQ(iPCRegisterKeywords(), 1);
        link_test::register_refresh_recorder();
        ASSERT_EQ(iRegisterFilterKeywords(), 1);
        vResetLampSettings();
    }
    // Runs even when an ASSERT has ended the test early, so settings and lists don't leak into the
    // next one. The peer is a fixture member and is destroyed only after this, so it can still
    // answer while the base class tears down.
    void TearDown() override {
        IWSetConfig("K3D_BULB_WARN_AGE", "");
        link_test::free_shutter_lists();
        vFreeLamps();
        vFreeMTFilters();
        giExSourceTypes = nullptr;
        unsetenv("K3D_TEST_PK_ONLY");
        LinkFixture::TearDown();
    }
    // Keys are whole commands with their arguments but without the ";". A command that isn't in
    // the table gets an empty reply, not an error. Calling it again replaces the peer and
    // reconnects, so frames() starts over from an empty log.
    ScriptedPeer& start(std::map<std::string, std::string> replies = {}) {
        auto table = std::make_shared<std::map<std::string, std::string>>(std::move(replies));
        peer_ = std::make_unique<ScriptedPeer>([table](const std::string& frame) {
            std::string command = frame;
            if (!command.empty() && command.back() == ';') command.pop_back();
            auto it = table->find(command);
            return it == table->end() ? std::string() : it->second;
        });
        connect_to(peer_->port());
        return *peer_;
    }
    // Loads the shutter lists; what went to standard error.
    static std::string load(int emulator) {
        testing::internal::CaptureStderr();
        init_shutter_lists(emulator);
        return testing::internal::GetCapturedStderr();
    }
    // A null list gives an empty vector and a null entry gives "(null)", so a missing name shows
    // up as a failed comparison instead of a crash.
    static std::vector<std::string> names(char** list, int count) {
        std::vector<std::string> out;
        for (int i = 0; list && i < count; i++) out.emplace_back(list[i] ? list[i] : "(null)");
        return out;
    }
    static std::vector<int> types() {
        return std::vector<int>(giExSourceTypes, giExSourceTypes + *iNumExShutters);
    }
    // The result is what the command left in cmd_status, which the tests below expect to be 1 for
    // success and -1 for a refusal.
    static int run(const std::string& line) {
        CCDSendCommand(line.c_str(), 1);
        return *cmd_status;
    }
    std::vector<std::string> frames() const { return peer_->frames(); }
    std::unique_ptr<ScriptedPeer> peer_;
};

TEST_F(Shutters, UnrecognizedListCommandFallsBackToTheBuiltInList) {
    // The camera reply reads as format 1, two shutters, then a name and three numbers for each.
    // The third number is the active flag: 0 for Cam1 and 1 for Cam2, as checked below.
    start({{"GET_ILL_SHUTTERS,2", "!\nUnrecognized command: GET_ILL_SHUTTERS,2\n"},
           {"GET_CAM_SHUTTERS,1", "1,2,Cam1,0,1,0,Cam2,0,1,1;"}});
    // Falling back is silent: a controller that doesn't know the command isn't reported as an
    // error.
    EXPECT_EQ(load(0), "");
    EXPECT_EQ(names(cExSysNames, *iNumExShutters),
              (std::vector<std::string>{"SSI", "TRANS", "LASER", "PK"}));
    EXPECT_EQ(types(), (std::vector<int>{101, 102, 104, 104}));
    EXPECT_EQ(std::vector<int>(iExShutterActive, iExShutterActive + 4),
              (std::vector<int>{1, 0, 0, 0}));
    EXPECT_EQ(iGetPKShutterIndex(), 3);
    EXPECT_EQ(iHaveLaserSource(), 1);
    EXPECT_EQ(iGetEpiSourceType(), 101);
    EXPECT_EQ(names(cEmSysNames, *iNumEmShutters), (std::vector<std::string>{"Cam1", "Cam2"}));
    EXPECT_EQ(std::vector<int>(iEmShutterActive, iEmShutterActive + 2), (std::vector<int>{0, 1}));
    EXPECT_EQ(frames(), (std::vector<std::string>{"GET_ILL_SHUTTERS,2;", "GET_CAM_SHUTTERS,1;"}));

    // The shutter mask layout: 18 is illumination shutter 1 and camera shutter 0.
    EXPECT_EQ(run("ACTSHUT 18"), 1);
    EXPECT_EQ(std::vector<int>(iExShutterActive, iExShutterActive + 4),
              (std::vector<int>{0, 1, 0, 0}));
    EXPECT_EQ(std::vector<int>(iEmShutterActive, iEmShutterActive + 2), (std::vector<int>{1, 0}));
}

// Format 1 has three numbers after each name and its type comes from the name, such as 102 for
// TRANS. Format 2 adds the type as a fourth number. An entry cut short keeps its name with type 0,
// and a count of 0 yields the three default shutters together with a message.
TEST_F(Shutters, ListRepliesOfBothFormatsAndTheirFaults) {
    struct Case {
        const char* name;
        const char* reply;
        std::vector<std::string> names;
        std::vector<int> types;
        const char* stderr_text;
    } cases[] = {
        {"FormatOneTypesFromNames",
         "1,3,EX,0,0,1,TRANS,0,1,0,LASER,0,0,0",
         {"EX", "TRANS", "LASER"},
         {100, 102, 104},
         ""},
        {"FormatTwoTypesGiven",
         "2,2,Lamp,0,0,1,100,Led,0,1,0,102",
         {"Lamp", "Led"},
         {100, 102},
         ""},
        {"EntryCutShort",
         "2,2,A,0,0,1,100,B,0",
         {"A", "B"},
         {100, 0},
         "Failed to parse B/2 shutter type code\n"},
        {"NoShuttersTakesTheFormatOneDefault",
         "1,0",
         {"EX", "TRANS", "LASER"},
         {100, 102, 104},
         "init_shutter_lists: no shutters found (0).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The camera reply is the same valid one for each case, which shows that a faulty
        // illumination list doesn't spoil the camera list.
        start({{"GET_ILL_SHUTTERS,2", c.reply}, {"GET_CAM_SHUTTERS,1", "1,1,CCD1,0,1,1"}});
        EXPECT_EQ(load(0), c.stderr_text);
        EXPECT_EQ(names(cExSysNames, *iNumExShutters), c.names);
        EXPECT_EQ(types(), c.types);
        EXPECT_EQ(names(cEmSysNames, *iNumEmShutters), (std::vector<std::string>{"CCD1"}));
    }
    start({{"GET_ILL_SHUTTERS,2", "3,1,X,0,0,1"}});
    // Only the first 43 characters are compared, so the rest of the message, and anything printed
    // after it, is left open.
    EXPECT_EQ(load(0).substr(0, 43), "init_shutter_lists: 3 is an unsupported res");
}

TEST_F(Shutters, EmulatorUsesTheBuiltInListsWithoutThePkShutterWhenAsked) {
    setenv("K3D_TEST_PK_ONLY", "TRUE", 1);
    EXPECT_EQ(load(1), "");
    // The built-in list above had four types, ending in 104 twice. Here the last entry is gone, so
    // the PK index is -1 although a type 104 remains.
    EXPECT_EQ(types(), (std::vector<int>{101, 102, 104}));
    EXPECT_EQ(iGetPKShutterIndex(), -1);
    EXPECT_EQ(names(cEmSysNames, *iNumEmShutters), (std::vector<std::string>{"CCD1"}));
}

TEST_F(Shutters, MirrorTakesOneToSix) {
    start();
    for (const char* bad : {"MIRROR 0", "MIRROR 7", "MIRROR", "MIRROR two"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(run(bad), -1);
    }
    EXPECT_EQ(run("MIRROR 6"), 1);
    // The log holds this one frame, which also proves that the four refused lines above sent
    // nothing.
    EXPECT_EQ(frames(), (std::vector<std::string>{"MIRROR,6;"}));
}

TEST_F(Shutters, TurretListFollowsTheReportedPosition) {
    // After the count, each filter takes five fields; the first is its name, the fourth its
    // transmission bands and the last its ID. The position reply is such an ID, not an index: 9
    // belongs to the second filter, so the current index becomes 1.
    start({{"GET_MT",
            "2,Quad,410:504,381-392:475-495,420-460:510-531,7,"
            "CFP/YFP,440:520,415-432,449-483,9;"},
           {"MT_GET_POS", "9"}});
    ASSERT_EQ(iLoadMTFilters(0), 1);
    ASSERT_EQ(iGetNumMTFilters(), 2);
    EXPECT_STREQ(pGetMTFilterRecord(1)->name, "CFP/YFP");
    EXPECT_STREQ(pGetMTFilterRecord(0)->transmissionBands, "420-460:510-531");
    EXPECT_EQ(iGetCurrentMTFilter(), 1);
    EXPECT_EQ(iMTPositionKnown(), 1);
    EXPECT_EQ(iFindMTFilterById(7), 0);

    // The name matches regardless of case, and the frame carries the filter's ID 7, not its index
    // 0.
    EXPECT_EQ(run("SET_POLYCHROIC quad"), 1);
    EXPECT_EQ(iGetCurrentMTFilter(), 0);
    EXPECT_EQ(frames().back(), "MT_SET_POS,7;");
    EXPECT_EQ(link_test::refreshes(),
              (std::vector<std::string>{"UPDATEFILTERGUI", "UPDATESETTINGSGUI"}));

    struct Case {
        const char* reply;
        const char* message;
    } faults[] = {
        {"", "Failed to get MT filter info from Instrument Controller\n"},
        {"2,Quad,1:2,1-2,3-4,7", "Failed to parse MT filter name\n"},
        {"1,Quad,1:2", "Failed to parse MT filter value\n"},
        {"1,Quad,1:2,1-2,3-4,x", "Failed to parse MT filter ID\n"},
    };
    // Each reply breaks at a different point: nothing at all, a second filter that is announced
    // but absent, an entry that ends early, and an ID that isn't a number. Any of them makes the
    // whole load fail with 0.
    for (const Case& c : faults) {
        SCOPED_TRACE(c.reply);
        start({{"GET_MT", c.reply}});
        testing::internal::CaptureStderr();
        EXPECT_EQ(iLoadMTFilters(0), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
}

TEST_F(Shutters, PolychroicSelectionWithoutAKnownPositionSendsNothing) {
    start({{"GET_MT", "2,Quad,1,1-2,3-4,1,Dual,2,1-2,3-4,2"}, {"MT_GET_POS", "-1"}});
    ASSERT_EQ(iLoadMTFilters(0), 1);
    // The load succeeds although the position is -1; only the position counts as unknown.
    // Selecting a filter then changes the current index but sends no MT_SET_POS, as the two logged
    // frames show.
    EXPECT_EQ(iMTPositionKnown(), 0);
    EXPECT_EQ(run("SET_POLYCHROIC dual"), 1);
    EXPECT_EQ(iGetCurrentMTFilter(), 1);
    EXPECT_EQ(frames(), (std::vector<std::string>{"GET_MT;", "MT_GET_POS;"}));

    struct Case {
        const char* line;
        const char* error;
    } refusals[] = {
        {"SET_POLYCHROIC", "Syntax error, use: SET_POLYCHROIC POLYCHROIC_NAME"},
        {"SET_POLYCHROIC Triple", "SET_POLYCHROIC: Beamsplitter with name Triple not found."},
    };
    for (const Case& c : refusals) {
        ui().clear();
        EXPECT_EQ(run(c.line), -1);
        EXPECT_EQ(ui().joined(ui().errors), c.error);
    }
    // With the list freed, even a name that was valid before is refused, and with a different
    // message from that for an unknown name.
    vFreeMTFilters();
    ui().clear();
    EXPECT_EQ(run("SET_POLYCHROIC Quad"), -1);
    EXPECT_EQ(ui().joined(ui().errors),
              "SET_POLYCHROIC: There is no polychroic turret information available.");
    EXPECT_EQ(frames().size(), 2u);
}

TEST_F(Shutters, EmulatedTurretHasThreeKnownPositions) {
    ASSERT_EQ(iLoadMTFilters(1), 1);
    EXPECT_EQ(iGetNumMTFilters(), 3);
    EXPECT_EQ(iMTPositionKnown(), 1);
    EXPECT_EQ(iGetCurrentMTFilter(), 0);
    EXPECT_STREQ(pGetMTFilterRecord(2)->name, "GFP/mCherry");
    // The text is allocated for the caller, who must free it. An empty band list gives a single
    // space, not an empty string or null.
    char* text = cBandListToText(pGetMTFilterRecord(1)->reflectionBands);
    EXPECT_STREQ(text, "415-432, 493-511");
    std::free(text);
    text = cBandListToText("");
    EXPECT_STREQ(text, " ");
    std::free(text);
}

TEST_F(Shutters, LampsAreReadCheckedAndSwitched) {
    IWSetConfig("K3D_BULB_WARN_AGE", "300");
    // The second lamp's name is empty, so it is called "Lamp 2". LAMP_STATUS,2 has no entry, and
    // its empty reply reads as status 0.
    ScriptedPeer& peer = start({{"GET_LAMPS", "2,Arc,"},
                                {"LAMP_STATUS,1", "1"},
                                {"LAMP_GETAGE,1", "300.0"},
                                {"LAMP_WARMUPTIME,1", "12.5"},
                                {"LAMP_GETAGE,2", "299.5"},
                                {"LAMP_CHECK,1,0", "30"},
                                {"LAMP_CHECK,2,1", "0"}});
    ASSERT_EQ(iInitLamps(0), 1);
    ASSERT_EQ(iGetNumLamps(), 2);
    // The lamp at its age limit warns; the one below does not.
    EXPECT_EQ(ui().warnings,
              (std::vector<std::string>{"The bulb in lamp 1 has 300.00 hours of use which is\n"
                                        "over the recommended maximum of 300 hours."}));
    char* name = nullptr;
    int status = 0;
    float warmup = 0, age = 0;
    ui().clear();
    ASSERT_EQ(iGetLampInfo(2, &name, &status, &warmup, &age), 1);
    EXPECT_STREQ(name, "Lamp 2");
    std::free(name);
    EXPECT_EQ(status, 0);
    EXPECT_FLOAT_EQ(age, 299.5f);
    // Lamps are numbered from 1, so 3 is past the end of two and returns 0.
    EXPECT_EQ(iGetLampInfo(3, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(iGetLampStatus(1), 1);

    // Remembers the log's length so that the queries made while loading are left out of the
    // comparison below.
    const size_t before = peer.frames().size();
    // LAMP_CHECK answers with a wait in seconds. The 30 for lamp 1 produces a warning and no LAMP
    // frame; the 0 for lamp 2 lets LAMP,2,1 follow. Lamp 3 isn't even checked.
    vSwitchLamp(1, 0);  // the controller asks to wait
    vSwitchLamp(2, 1);
    vSwitchLamp(3, 1);  // no such lamp
    std::vector<std::string> all = peer.frames();
    EXPECT_EQ(std::vector<std::string>(all.begin() + long(before), all.end()),
              (std::vector<std::string>{"LAMP_CHECK,1,0;", "LAMP_CHECK,2,1;", "LAMP,2,1;"}));
    EXPECT_EQ(ui().warnings,
              (std::vector<std::string>{"The lamp can't be turned Off for 30 seconds"}));
}

// Administrator rights come from the desktop's root prompt running the
// install's probe; here a stand-in prompt and a probe that grants them.
TEST_F(Shutters, BulbAgeResetNeedsAdministratorRightsAndTheAnswerYes) {
    ScriptedPeer& peer = start({{"GET_LAMPS", "1,Arc"}});
    ASSERT_EQ(iInitLamps(0), 1);
    const std::string tools = work().file("tools"), bin = work().file("base/bin/x86_64");
    // mkdir() creates one level at a time, so each parent is listed before its child.
    for (const std::string& d : {tools, work().file("base"), work().file("base/bin"), bin})
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
    const auto script = [](const std::string& path, const std::string& body) {
        ct_test::write_file(path, "#!/bin/sh\n" + body);
        chmod(path.c_str(), 0755);
    };
    script(tools + "/kdesu", "exec /bin/sh -c \"$4\"\n");
    // Exit status 1 is the probe's way of granting rights here, not a failure; changing it to 0
    // would alter what the cases below exercise.
    script(bin + "/suprobe", "exit 1\n");
    work().setenv("CT_BASE", work().file("base"));
    const std::string question =
        "This assumes that you have just\nreplaced the bulb. Are you sure you\nwant to reset the "
        "bulb age?";
    struct Case {
        const char* path;  // PATH: without the prompt nobody is validated
        int lamp, answer;
        bool asked, sent;
    } cases[] = {
        {"/usr/bin:/bin", 1, 1, false, false},
        {nullptr, 1, 0, true, false},
        {nullptr, 2, 1, false, false},  // no such lamp
        {nullptr, 1, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lamp) + " " + std::to_string(c.answer));
        // The first case leaves the tools directory out of PATH, so the prompt isn't found and the
        // rights are refused with a warning. The others put it in front.
        work().setenv("PATH", c.path ? c.path : tools + ":/usr/bin:/bin");
        ui().clear();
        ui().answer = c.answer;
        const size_t before = peer.frames().size();
        vResetBulbAge(c.lamp);
        EXPECT_EQ(ui().questions,
                  c.asked ? std::vector<std::string>{question} : std::vector<std::string>{});
        // A missing lamp is passed over silently: with the rights granted, lamp 2 brings neither a
        // warning nor a question.
        EXPECT_EQ(ui().warnings,
                  c.path ? std::vector<std::string>{"You must have administrator \npermissions "
                                                    "to reset the bulb age."}
                         : std::vector<std::string>{});
        const std::vector<std::string> all = peer.frames();
        EXPECT_EQ(
            std::vector<std::string>(all.begin() + long(before), all.end()),
            c.sent ? std::vector<std::string>{"LAMP_NEWBULB,1;"} : std::vector<std::string>{});
    }
}

// The shutter reply announces 2147483647 entries but holds one. Parsing stops at the first missing
// name, and the count becomes 2 because the entry that failed is included; only the first name is
// compared.
TEST_F(Shutters, CountsBeyondTheReplyOrTheLampTableAreNotTrusted) {
    ScriptedPeer& peer = start({{"GET_ILL_SHUTTERS,2", "2,2147483647,Epi,0,0,1,100"},
                                {"GET_CAM_SHUTTERS,1", "1,1,CCD,0,1,1"},
                                {"GET_LAMPS", "9,Arc"}});
    EXPECT_EQ(load(0), "Failed to parse shutter name 2\n");
    EXPECT_EQ(*iNumExShutters, 2);
    EXPECT_EQ(names(cExSysNames, 1), (std::vector<std::string>{"Epi"}));

    testing::internal::CaptureStderr();
    // A lamp count above 8 still returns 1, but with no lamps. GET_LAMPS being the last frame
    // shows that no lamp was queried afterwards.
    ASSERT_EQ(iInitLamps(0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "iInitLamps: lamp count 9 is out of range (0,8).\n");
    EXPECT_EQ(iGetNumLamps(), 0);
    EXPECT_EQ(peer.frames().back(), "GET_LAMPS;");
}

TEST_F(Shutters, LampAgeIsNotCheckedWithoutALimitAndLampsOffNeedsNoLamps) {
    ScriptedPeer& peer = start({{"GET_LAMPS", "1,Arc"}, {"LAMP_GETAGE,1", "5000"}});
    ASSERT_EQ(iInitLamps(0), 1);
    // This test sets no warning age, so a bulb with 5000 hours raises no warning.
    EXPECT_TRUE(ui().warnings.empty());
    vFreeLamps();
    const size_t before = peer.frames().size();
    // With no lamps loaded the command still succeeds, and it sends nothing.
    EXPECT_EQ(run("LAMPS_OFF"), 1);
    EXPECT_EQ(peer.frames().size(), before);
    ASSERT_EQ(iInitLamps(1), 1);  // the emulator has no lamps
    EXPECT_EQ(iGetNumLamps(), 0);
}

}  // namespace

namespace {

TEST_F(Shutters, PollTokensSelectTheTurretWithoutMovingAndSetTheLamps) {
    ScriptedPeer& peer = start({{"GET_MT", "2,Quad,1,1-2,3-4,7,Dual,2,1-2,3-4,9;"},
                                {"MT_GET_POS", "9"},
                                {"GET_LAMPS", "2,A,B"},
                                {"?", "m,7;B,0,1;"}});
    ASSERT_EQ(iLoadMTFilters(0), 1);
    ASSERT_EQ(iInitLamps(0), 1);
    EXPECT_EQ(iGetCurrentMTFilter(), 1);
    // Lamp 1 is set on first, so that the 0 from the poll is a visible change. The turret likewise
    // starts at index 1 and ends at 0.
    vSetLampButton(1, 1);
    EXPECT_EQ(iPCPollState(), 0);
    EXPECT_EQ(iGetCurrentMTFilter(), 0);
    EXPECT_EQ(iGetLampStatus(1), 0);
    EXPECT_EQ(iGetLampStatus(2), 1);
    // The poll reports a position the turret already has. Answering it with MT_SET_POS would
    // command a move, so no such frame may appear in the log.
    for (const std::string& f : peer.frames())
        EXPECT_EQ(f.rfind("MT_SET_POS", 0), std::string::npos);
}

}  // namespace
