// The controller keywords and the "?" state poll against a scripted
// loopback controller.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <cstdlib>
#include <string>
#include <vector>

#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "ct_test/work_dir.hpp"
#include "imwin/session.h"
#include "link_fixture.hpp"
#include "link_internal.hpp"
#include "scripted_peer.hpp"

namespace {

using link_test::ScriptedPeer;
using link_test::ui;

// Replies by command (without its ";"), "" otherwise; `queue` answers "?"
// with its entries in turn, then with "".
struct Controller {
    // The first matching entry wins, and commands are listed without their ";".
    std::vector<std::pair<std::string, std::string>> table;
    // Polls need a queue instead of a table entry because the same "?" has to give a different
    // reply each time. Once the queue is used up the controller has nothing more to report.
    std::vector<std::string> polls;
    size_t next_poll = 0;
    std::string operator()(const std::string& frame) {
        std::string command = frame;
        if (!command.empty() && command.back() == ';') command.pop_back();
        // The poll is answered before the table is searched, so an entry for "?" in the table
        // would not be used.
        if (command == "?") return next_poll < polls.size() ? polls[next_poll++] : "";
        for (const auto& [c, r] : table)
            if (c == command) return r;
        return "";
    }
};

// Shortens the common case of a controller with fixed replies and no poll queue.
Controller answers(std::vector<std::pair<std::string, std::string>> table) {
    Controller c;
    c.table = std::move(table);
    return c;
}

// Only the controller keywords and the refresh recorder are registered here. The recorder stands
// in for the view keywords the controller code dispatches, so tests can compare which were called
// and in what order.
class ControllerKeywords : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        ASSERT_EQ(iPCRegisterKeywords(), 1);
        link_test::register_refresh_recorder();
    }
    // Connects to a controller answering with `controller`.
    ScriptedPeer& start(Controller controller) {
        // The Controller is held through a shared pointer because the responder may be copied: all
        // copies then advance the same poll queue. It also lets the call change next_poll from
        // inside a lambda that is itself constant.
        peer_ = std::make_unique<ScriptedPeer>(
            [c = std::make_shared<Controller>(std::move(controller))](const std::string& f) {
                return (*c)(f);
            });
        connect_to(peer_->port());
        return *peer_;
    }
    int status() const { return *cmd_status; }
    std::unique_ptr<ScriptedPeer> peer_;
};

TEST_F(ControllerKeywords, RegistersThirtyKeywordsInTableOrder) {
    // The refresh recorder puts its own keywords into the same list, so they are subtracted before
    // counting.
    EXPECT_EQ(iKeywordCount() - link_test::refresh_keyword_count(), 30);
    const KeywordNode* first = psKeywordListHead();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->keyword, "PD");
    const KeywordNode* ic = psFindKeywordNode("IC");
    const KeywordNode* pctalk = psFindKeywordNode("PCTALK");
    ASSERT_TRUE(ic && pctalk);
    EXPECT_EQ(pctalk->hidden, 1);
    EXPECT_EQ(ic->hidden, 0);
    // Positions count from 0, so IC comes directly after PCTALK and SOCKRBUF at 29 is the last of
    // the thirty.
    EXPECT_EQ(ic->table_position, pctalk->table_position + 1);
    EXPECT_EQ(psFindKeywordNode("SOCKRBUF")->table_position, 29);
    // A second registration adds nothing.
    EXPECT_EQ(iPCRegisterKeywords(), 1);
    EXPECT_EQ(iKeywordCount() - link_test::refresh_keyword_count(), 30);
}

TEST_F(ControllerKeywords, IcPassesTheCommandAndKeepsTheReply) {
    // The "!!" that marks a refusal is cut off before the text is kept, so "!!3,3,nope" is stored
    // as "3,3,nope". The status turns to -1 and the dispatch returns 0.
    ScriptedPeer& peer = start(answers({{"CAM_GETNUM", "2"}, {"BAD", "!!3,3,nope"}}));
    EXPECT_EQ(CCDSendCommand("IC CAM_GETNUM", 1), 1);
    EXPECT_STREQ(link_test::response(), "2");
    EXPECT_EQ(CCDSendCommand("^PCTALK CAM_GETNUM", 1), 0) << "hidden keywords keep their caret";
    EXPECT_EQ(CCDSendCommand("PCTALK CAM_GETNUM", 1), 1);
    EXPECT_EQ(CCDSendCommand("IC BAD", 1), 0);
    EXPECT_EQ(status(), -1);
    EXPECT_STREQ(link_test::response(), "3,3,nope");

    ui().clear();
    // Without a command IC only shows its syntax and sends nothing. Together with the ^PCTALK
    // line, which is not recognised, that leaves three frames for the whole test.
    EXPECT_EQ(CCDSendCommand("IC", 1), 1);
    EXPECT_EQ(ui().joined(ui().errors), "Syntax error, use: IC command");
    EXPECT_EQ(peer.frames(), (std::vector<std::string>{"CAM_GETNUM;", "CAM_GETNUM;", "BAD;"}));
}

TEST_F(ControllerKeywords, GetxyzStoresOnlyACompletePosition) {
    start(answers({{"C", "12.500,-3.250,7.000"}}));
    EXPECT_EQ(CCDSendCommand("GETXYZ", 1), 1);
    EXPECT_FLOAT_EQ(link_test::x(), 12.5f);
    EXPECT_FLOAT_EQ(link_test::y(), -3.25f);
    EXPECT_FLOAT_EQ(link_test::z(), 7.0f);
    EXPECT_TRUE(link_test::refreshes().empty()) << "GETXYZ does not refresh the stage view";

    // Too few values, a finite but refused -1e21, values that are not finite and an empty reply
    // all count as no position. Each round starts a new controller, and the 12.5 read at first
    // must survive all of them.
    for (const char* bad : {"1.0,2.0", "-1e21,0,0", "nan,0,0", "0,inf,0", ""}) {
        start(answers({{"C", bad}}));
        ui().clear();
        EXPECT_EQ(CCDSendCommand("GETXYZ", 1), 0) << bad;
        EXPECT_EQ(ui().joined(ui().errors), "Unable to get stage position from LV Controller");
        EXPECT_FLOAT_EQ(link_test::x(), 12.5f);
    }
}

// The mask is kept as text because the same characters go into the keyword line and into the
// expected frame.
struct ShutterCase {
    const char* name;
    const char* argument;
    int ex_shutters, cam_shutters;
    std::vector<int> ex_active, cam_active;
};
// GoogleTest finds this function through the namespace of the type and prints the case name
// instead of the raw bytes of the struct.
void PrintTo(const ShutterCase& c, std::ostream* os) {
    *os << c.name;
}

class ActshutMasks : public ControllerKeywords,
                     public ::testing::WithParamInterface<ShutterCase> {};

// One mask serves both shutter lists. 17 is 16 + 1 and sets the first flag in each; 255 with two
// illumination shutters and one camera shutter sets all three flags, and the bits without a
// shutter have no effect.
TEST_P(ActshutMasks, SetTheFlagsFromTheBits) {
    const ShutterCase& c = GetParam();
    link_test::set_shutters(c.ex_shutters, c.cam_shutters);
    ScriptedPeer& peer = start(Controller{});
    EXPECT_EQ(CCDSendCommand((std::string("ACTSHUT ") + c.argument).c_str(), 1), 1);
    EXPECT_EQ(link_test::illumination_active(), c.ex_active);
    EXPECT_EQ(link_test::camera_active(), c.cam_active);
    EXPECT_EQ(peer.frames(), (std::vector<std::string>{std::string("SH,") + c.argument + ";"}));
    EXPECT_EQ(link_test::refreshes(), (std::vector<std::string>{"UPDATEFILTERGUI"}));
}

INSTANTIATE_TEST_SUITE_P(Bits, ActshutMasks,
                         ::testing::Values(ShutterCase{"Seventeen", "17", 2, 2, {1, 0}, {1, 0}},
                                           ShutterCase{"AllOfTwoAndOne", "255", 2, 1, {1, 1}, {1}},
                                           ShutterCase{"None", "0", 3, 1, {0, 0, 0}, {0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerKeywords, ActshutRefusesBadMasksAndKeepsFlagsWhenRefused) {
    // The shutters start as {1, 0} and {0}. These are the values expected again after the refusal,
    // so a flag written before the reply was read would show up.
    link_test::set_shutters(2, 1);
    ScriptedPeer& peer = start(answers({{"SH,16", "!!40,3,shutter jammed"}}));
    // 256 and -1 lie just outside the range and abc is no number. The box is cleared in each round
    // because the comparison takes all errors together.
    for (const char* bad : {"256", "abc", "-1"}) {
        ui().clear();
        EXPECT_EQ(CCDSendCommand((std::string("ACTSHUT ") + bad).c_str(), 1), 1) << bad;
        EXPECT_EQ(ui().joined(ui().errors), "Syntax error, use: ACTSHUT,N\nwhere N is 0-255");
    }
    EXPECT_TRUE(peer.frames().empty());

    // The controller refuses the mask: the flags stay as they were.
    EXPECT_EQ(CCDSendCommand("ACTSHUT 16", 1), 0);
    EXPECT_EQ(status(), -1);
    EXPECT_EQ(link_test::illumination_active(), (std::vector<int>{1, 0}));
    EXPECT_EQ(link_test::camera_active(), (std::vector<int>{0}));
    EXPECT_TRUE(link_test::refreshes().empty());
}

TEST_F(ControllerKeywords, StageMovesSendTheirCommandsAndRefresh) {
    ScriptedPeer& peer = start(answers({{"C", "10.000,20.000,5.000"}}));
    link_test::z() = 1.0f;
    // A relative focus move is added to the known position, 1.0 + 0.25 = 1.25, and sends only RZ;
    // the controller is not asked where the stage stands.
    EXPECT_EQ(CCDSendCommand("MZSTAGE 0.25", 1), 1);
    EXPECT_FLOAT_EQ(link_test::z(), 1.25f);
    EXPECT_EQ(CCDSendCommand("MRSTAGE 1,2,3", 1), 1);
    // The absolute move is the one followed by WFS and then C, so the position comes from the
    // controller's reply. This needs the scripted C entry above.
    EXPECT_EQ(CCDSendCommand("MASTAGE 10,20,5", 1), 1);
    EXPECT_FLOAT_EQ(link_test::x(), 10.0f);
    EXPECT_FLOAT_EQ(link_test::z(), 5.0f);
    EXPECT_EQ(peer.frames(), (std::vector<std::string>{"RZ,0.250;", "RXYZ,1.00,2.00,3.00;",
                                                       "AXYZ,10.00,20.00,5.00;", "WFS;", "C;"}));
    EXPECT_EQ(link_test::refreshes(),
              (std::vector<std::string>{"UPDATESTAGEGUI", "UPDATESTAGEGUI", "UPDATESTAGEGUI"}));

    ui().clear();
    // A missing argument shows an error box and fails the dispatch, unlike ACTSHUT, where a bad
    // mask still returns 1.
    EXPECT_EQ(CCDSendCommand("MZSTAGE", 1), 0);  // the error fails the command
    EXPECT_EQ(ui().joined(ui().errors), "Syntax error, use: FOCUS dZ");
    EXPECT_EQ(CCDSendCommand("MASTAGE 1,2", 1), 0);
    // Values that are no numbers move nothing and leave the position.
    for (const char* line : {"MZSTAGE nan", "MRSTAGE 1,inf,0", "MASTAGE nan,20,5"}) {
        EXPECT_EQ(CCDSendCommand(line, 1), 0) << line;
    }
    // The five frames are those of the three good moves, RZ, RXYZ, AXYZ, WFS and C. None of the
    // bad lines adds one, not even where just one of three values is not finite.
    EXPECT_EQ(peer.frames().size(), 5u);
    EXPECT_FLOAT_EQ(link_test::x(), 10.0f);
    EXPECT_FLOAT_EQ(link_test::z(), 5.0f);
}

// After a move a position that is no number is garbled and not taken.
TEST_F(ControllerKeywords, AMoveKeepsThePositionWhenTheReadBackIsNoNumber) {
    start(answers({{"C", "nan,20.000,5.000"}}));
    link_test::x() = 1.0f;
    // The move itself was accepted, so the command succeeds although the read-back is dropped. The
    // position stays at 1.0 and, since nothing was stored, the stage view is not refreshed.
    EXPECT_EQ(CCDSendCommand("MASTAGE 10,20,5", 1), 1);
    EXPECT_FLOAT_EQ(link_test::x(), 1.0f);
    EXPECT_TRUE(link_test::refreshes().empty());
}

TEST_F(ControllerKeywords, ARefreshNobodyServesLeavesTheStatus) {
    // Only the controller keywords: UPDATESTAGEGUI is not registered.
    vResetKeywordRegistry();
    // This state is reset together with the registry so that the following registration counts as
    // a first one; a second registration adds nothing, and the list would stay empty.
    pclink::reset_keywords();
    ASSERT_EQ(iPCRegisterKeywords(), 1);
    start(Controller{});
    // The move dispatches a refresh that finds no keyword. That failure must not replace the
    // success of the move itself.
    EXPECT_EQ(CCDSendCommand("MZSTAGE 0.5", 1), 1);
    EXPECT_EQ(status(), 1);
}

// The status is compared, not the return value of the dispatch. Some lines that send nothing still
// expect 1, so frame and status have to be given separately.
struct LineCase {
    const char* line;
    const char* frame;  // sent, or "" for nothing
    int status;
};
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.line;
}

class ShortcutLines : public ControllerKeywords, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ShortcutLines, SendTheirControllerCommand) {
    const LineCase& c = GetParam();
    ScriptedPeer& peer = start(Controller{});
    // A microscope without a laser module.
    IWSetConfig("K3D_TEST_NO_LASER", "true");
    CCDSendCommand(c.line, 1);
    // The setting is put back right after the dispatch, so it applies to this one line and not to
    // the checks or to later tests.
    IWSetConfig("K3D_TEST_NO_LASER", "");
    EXPECT_EQ(status(), c.status);
    // An empty frame means the controller must have received nothing at all; otherwise exactly one
    // frame is expected.
    if (*c.frame)
        EXPECT_EQ(peer.frames(), (std::vector<std::string>{c.frame}));
    else
        EXPECT_TRUE(peer.frames().empty());
}

// Laser numbers count from 0 in the keyword and from 1 on the wire, so laser 0 at 42.5 becomes
// SET_LASER_POWER,1,42.50. TTL 3 fills in the values 1 and 50, PD sends its letter in upper case,
// and SETSYNC accepts on and off in any case. EXEM with one number fails with -1, while an unknown
// SETSYNC word sends nothing and leaves 1.
INSTANTIATE_TEST_SUITE_P(
    Lines, ShortcutLines,
    ::testing::Values(
        LineCase{"EM 3", "EM,3;", 1}, LineCase{"FILT 1,2,0,0", "FILT,1,2,0,0;", 1},
        LineCase{"EX", "", -1}, LineCase{"EXEM 1", "", -1}, LineCase{"EXEM 1,2", "EXEM,1,2;", 1},
        LineCase{"ROT 2", "ROT,2;", 1}, LineCase{"SETSYNC on", ">;", 1},
        LineCase{"SETSYNC OFF", "<;", 1}, LineCase{"SETSYNC maybe", "", 1},
        LineCase{"TTL 2,off,100", "TTL,2,0,100;", 1}, LineCase{"TTL 3", "TTL,3,1,50;", 1},
        LineCase{"PD", "", 1}, LineCase{"PD a", "PD,A;", 1}, LineCase{"NP", "NP;", 1},
        LineCase{"LOCAL", "LOCAL;", 1}, LineCase{"REMOTE", "REMOTE;", 1},
        LineCase{"SETLASERPOWER 0,42.5", "SET_LASER_POWER,1,42.50;", 1},
        LineCase{"SETLASERPOWER 1", "", -1}, LineCase{"ACTIVATELASER 1", "SET_ACTIVE_LASER,2;", 1},
        LineCase{"LASERSHUT 0", "", -1}, LineCase{"LASERSHUT 0.5", "", -1},
        LineCase{"LASER_ON_OFF 0,off", "", 1}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "TTL 3" becomes TTL_3. Two
        // lines that differ only in punctuation would get the same name, which GoogleTest refuses.
        std::string name;
        // The cast in the loop is needed because isalnum is defined only for values of an unsigned
        // char, and a plain char may be negative.
        for (const char* p = info.param.line; *p; p++)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST_F(ControllerKeywords, PhotosensorReadingsBelowOneKeepOne) {
    start(answers({{"PD,R", "0.5"}}));
    // The starting value 7 differs from both results, so the 1 can only come from the reading of
    // 0.5 being raised. The raised reading refreshes the view like any other.
    link_test::photosensor() = 7.0f;
    EXPECT_EQ(CCDSendCommand("PD R", 1), 1);
    EXPECT_FLOAT_EQ(link_test::photosensor(), 1.0f);
    start(answers({{"PD,R", "1234.5"}}));
    // Only the first letter of the argument counts: "read" sends PD,R just as "R" does.
    EXPECT_EQ(CCDSendCommand("PD read", 1), 1);
    EXPECT_FLOAT_EQ(link_test::photosensor(), 1234.5f);
    EXPECT_EQ(link_test::refreshes(),
              (std::vector<std::string>{"UPDATEIMGSTATSGUI", "UPDATEIMGSTATSGUI"}));
}

TEST_F(ControllerKeywords, PcexitArchivesTheConfigurationAndDisconnects) {
    const std::string ini = "[Microscope Configuration]\nNetwork Port=1\n";
    // The file and its "\" follow the size reply.
    ScriptedPeer& peer = start(answers({{"GETINI", std::to_string(ini.size()) + "\\" + ini}}));
    // start has already connected without any greeting. The link is closed and opened again
    // through iPCInit because only that way sends the INIT, SYNC and VERSION commands expected
    // below.
    vPCCloseLink();
    ASSERT_EQ(iPCInit("network"), 0);
    EXPECT_EQ(CCDSendCommand("PCEXIT", 1), 1);
    const char* folder = IWGetUserConfigDirectory();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(ct_test::read_file(std::string(folder) + "/mc770_lv.ini"), ini);
    // The focus-hold unit is asked for before its calibrations would be kept.
    EXPECT_TRUE(link_test::wait_for([&] { return peer.frames().size() == 7; }));
    EXPECT_EQ(peer.frames(), (std::vector<std::string>{"INIT;", "INIT,XYZ;", "SYNC,1;", "VERSION;",
                                                       "GETINI;", "SLIO_INFO;", "DISC;"}));
    EXPECT_EQ(iPCGetDescriptor(), 0);
    EXPECT_EQ(iPCIsConnected(), 0);
    // Nothing more is said once the link is closed.
    EXPECT_EQ(CCDSendCommand("PCEXIT", 1), 1);
    EXPECT_EQ(peer.frames().size(), 7u);
}

TEST_F(ControllerKeywords, ResetpcReconnectsAndStartsPolling) {
    ScriptedPeer& peer = start(Controller{});
    // The link is closed first, so RESETPC has to make its own connection. The peer therefore
    // counts two: one from start and one from the keyword.
    vPCCloseLink();
    EXPECT_EQ(CCDSendCommand("RESETPC", 1), 1);
    EXPECT_EQ(
        ui().joined(ui().posts),
        "Reconnecting to the Instrument Controller. \nThis may take a while.|Reconnected to the "
        "Instrument Controller.");
    EXPECT_TRUE(link_test::wait_for([&] { return peer.frames().size() == 2; }));
    // The poll comes after the reset, which shows that polling starts only on the renewed link.
    EXPECT_EQ(peer.frames(), (std::vector<std::string>{"RST;", "?;"}));
    EXPECT_EQ(peer.connections(), 2);
    EXPECT_EQ(iPCIsPolling(), 1);
    // Polling goes on after RESETPC returns, so it is stopped before the peer goes away with the
    // test.
    vPCStopPolling();
}

TEST_F(ControllerKeywords, GetzReadsTheFocusPosition) {
    start(answers({{"RP,Z", "Z,42.250"}}));
    EXPECT_EQ(CCDSendCommand("GETZ", 1), 1);
    EXPECT_FLOAT_EQ(link_test::z(), 42.25f);
    // The reply must name the axis that was asked for. A well-formed value for X is refused just
    // like a Z that is no number, and the 42.25 read first stays.
    start(answers({{"RP,Z", "X,1.0"}}));
    EXPECT_EQ(CCDSendCommand("GETZ", 1), 0);
    EXPECT_EQ(ui().joined(ui().errors), "Unable to get Z position from LV Controller");
    start(answers({{"RP,Z", "Z,nan"}}));
    ui().clear();
    EXPECT_EQ(CCDSendCommand("GETZ", 1), 0);
    EXPECT_EQ(ui().joined(ui().errors), "Unable to get Z position from LV Controller");
    EXPECT_FLOAT_EQ(link_test::z(), 42.25f);
}

// This adds nothing to its base; it only gathers the poll tests under a name of their own.
class StatePoll : public ControllerKeywords {};

TEST_F(StatePoll, CoordinatesAndAStatusLineRefreshTheStageOnce) {
    Controller c;
    // One reply can hold several tokens, each ended by ";". The first moves the stage and the
    // second is a status line whose last field is shown as a message.
    c.polls = {"C,1.500,2.500,3.500;E,12,4,Stage homed;", "C,1.500,2.500,3.500;"};
    start(c);
    EXPECT_EQ(iPCPollState(), 0);
    EXPECT_FLOAT_EQ(link_test::x(), 1.5f);
    EXPECT_FLOAT_EQ(link_test::y(), 2.5f);
    EXPECT_FLOAT_EQ(link_test::z(), 3.5f);
    EXPECT_EQ(link_test::refreshes(), (std::vector<std::string>{"UPDATESTAGEGUI"}));
    EXPECT_EQ(ui().joined(ui().posts), "Stage homed");
    // The same position again changes nothing.
    EXPECT_EQ(iPCPollState(), 0);
    EXPECT_EQ(link_test::refreshes().size(), 1u);
}

TEST_F(StatePoll, AnEmptyTokenEndsTheParse) {
    Controller c;
    // The empty token between the two semicolons stops the reading, so the later position 9 is not
    // taken and x stays at 1. The result is still 0, unlike with garbled tokens.
    c.polls = {"C,1,2,3;;C,9,9,9;"};
    start(c);
    EXPECT_EQ(iPCPollState(), 0);
    EXPECT_FLOAT_EQ(link_test::x(), 1.0f);
}

TEST_F(StatePoll, GarbledTokensAreSkipped) {
    Controller c;
    // The first three tokens have too few fields and are passed over, yet the position after them
    // is stored. The result 2 says that something was garbled; it is no count, as there are three
    // such tokens.
    c.polls = {"C,1;F,0,1;Z,1,2;C,4,5,6;"};
    start(c);
    EXPECT_EQ(iPCPollState(), 2);
    EXPECT_FLOAT_EQ(link_test::x(), 4.0f);
}

// A position that is no number is garbled: the stage keeps where it was.
TEST_F(StatePoll, CoordinatesThatAreNoNumbersAreGarbled) {
    Controller c;
    // The first reply sets 1, 2, 3. The others put the bad value on a different axis each time, so
    // that a parser storing the good axes one by one would be caught. The one refresh at the end
    // belongs to the first reply.
    c.polls = {"C,1,2,3;", "C,nan,5,6;", "C,4,inf,6;", "C,4,5,-inf;"};
    start(c);
    EXPECT_EQ(iPCPollState(), 0);
    for (int turn = 0; turn < 3; turn++) {
        SCOPED_TRACE(turn);
        EXPECT_EQ(iPCPollState(), 2);
        EXPECT_FLOAT_EQ(link_test::x(), 1.0f);
        EXPECT_FLOAT_EQ(link_test::y(), 2.0f);
        EXPECT_FLOAT_EQ(link_test::z(), 3.0f);
    }
    EXPECT_EQ(link_test::refreshes().size(), 1u);
}

// dispatched lists the recorded commands in their order, arguments included; an empty list means
// the token is accepted without any effect on the views.
struct TokenCase {
    const char* name;
    const char* reply;
    std::vector<std::string> dispatched;
};
void PrintTo(const TokenCase& c, std::ostream* os) {
    *os << c.name;
}

class PollTokens : public StatePoll, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(PollTokens, DispatchTheirCommands) {
    const TokenCase& c = GetParam();
    Controller controller;
    controller.polls = {c.reply};
    start(controller);
    EXPECT_EQ(iPCPollState(), 0);
    EXPECT_EQ(link_test::refreshes(), c.dispatched);
}

INSTANTIATE_TEST_SUITE_P(
    Letters, PollTokens,
    ::testing::Values(
        // The active shutters go out before the exposure (ACTSHUT refreshes the filters).
        TokenCase{"Acquire", "A;", {"USEWIN 21", "UPDATEFILTERGUI", "CCD 0.100000"}},
        TokenCase{"Lamps", "B,2,1,0;", {"UPDATESETTINGSGUI", "UPDATEFILTERGUI"}},
        TokenCase{"Refresh", "G;", {"UPDATESETTINGSGUI", "UPDATEFILTERGUI"}},
        TokenCase{"MarkPoint", "K;", {"RECORD"}}, TokenCase{"Snap", "S;", {"WRT 9999998"}},
        TokenCase{"BlankAndTrails", "V;W;", {"BLANKSCREEN", "CLEARSTAGETRAILS"}},
        TokenCase{"FocusMarks", "X;Y;", {"MARK_Z BOTTOM", "MARK_Z TOP"}},
        TokenCase{"LaserReady", "Z,2,2,0,0,0.0,2,1;", {"UPDATESETTINGSGUI", "UPDATEFILTERGUI"}},
        // I and L (the point list) are tested with the point table.
        TokenCase{"Ignored", "D;J;M,1;N;R;T;U;O,1;m,3;", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatePoll, LaserStatesShowOnTheStatusLine) {
    Controller c;
    // The sixth field is the waiting time: 2.5 gives "Ready in 2.50 secs" for laser 1, and 0.0
    // gives plain "Ready." for laser 2.
    c.polls = {"Z,1,1,0,0,2.5,1,1;Z,2,2,0,0,0.0,2,1;"};
    start(c);
    EXPECT_EQ(iPCPollState(), 0);
    EXPECT_EQ(ui().statuses,
              (std::vector<std::string>{"Laser 1, Ready in 2.50 secs", "Laser 2, Ready."}));
}

TEST_F(StatePoll, FilterSetChangeSavesDefaultsFirst) {
    // Quad, entry 0, is active, and the EM field of "H,0,1,0" is 1, so the change goes to Dual.
    // SAVEDEF must come before the refresh, while the defaults still belong to the old set.
    link_test::set_em_sets({"Quad", "Dual"}, 0);
    Controller c;
    c.polls = {"H,0,1,0;"};
    start(c);
    EXPECT_EQ(iPCPollState(), 0);
    EXPECT_EQ(link_test::refreshes(),
              (std::vector<std::string>{"SAVEDEF", "UPDATEFILTERGUI refresh"}));
    EXPECT_EQ(
        ui().joined(ui().logs),
        "Scanora3D: Detected filter wheel set change. \n    Old EM set name: Quad, New EM set "
        "name: Dual");
}

// The controller reports its sets at its start too, unchanged: the program
// keeps its filter tables, channels and the set's macro as they are. Only the
// EM wheel has sets here, so the reported EX and EP ids count for nothing.
TEST_F(StatePoll, AReportOfTheActiveSetsChangesNothing) {
    link_test::set_em_sets({"Quad", "Dual"}, 1);
    Controller c;
    // Both reports carry EM set 1, which is already active. The second has other numbers for EX
    // and EP, and neither may cause a SAVEDEF, a refresh or a log line.
    c.polls = {"H,0,1,0;H,3,1,2;"};
    start(c);
    EXPECT_EQ(iPCPollState(), 0);
    EXPECT_TRUE(link_test::refreshes().empty()) << ui().joined(link_test::refreshes());
    EXPECT_TRUE(ui().logs.empty()) << ui().joined(ui().logs);
}

// The time is kept outside the test so that a lambda without captures can read it.
double fake_now = 0.0;

TEST_F(StatePoll, ARepeatedWarningShowsOnceWithinElevenSeconds) {
    vPCSetClock([] { return fake_now; });
    struct Step {
        double at;
        const char* text;
        bool shown;
    };
    // The time counts from the last arrival, shown or not: at 15.9 the last one was at 5.0, only
    // 10.9 seconds before, so the warning stays hidden. Another text is shown at once, as at 16.0.
    // At 28.5 the last arrival was at 17.0, 11.5 seconds before, so the same text appears again.
    const Step steps[] = {{0.0, "Lamp hot", true},    {5.0, "Lamp hot", false},
                          {15.9, "Lamp hot", false},  {16.0, "Lamp cold", true},
                          {17.0, "Lamp cold", false}, {28.5, "Lamp cold", true}};
    for (const Step& s : steps) {
        fake_now = s.at;
        ui().clear();
        EXPECT_EQ(vParseControllerStatusLine((std::string("E,33,3,") + s.text).c_str(), 1), 1);
        EXPECT_EQ(ui().warnings.size(), s.shown ? 1u : 0u) << s.at << " " << s.text;
        if (s.shown) {
            EXPECT_EQ(
                ui().warnings[0],
                std::string("Warning code 33 reported from the instrument controller:\n") + s.text);
        }
    }
    // The clock is a global hook; it is handed back so that later tests do not run on the frozen
    // time.
    vPCSetClock(nullptr);
}

TEST_F(StatePoll, StatusLineClasses) {
    ScriptedPeer& peer = start(Controller{});
    // The second argument goes with the form of the line: 0 where it starts with the code, 1 where
    // the "E," is still in front. This line of class 5 becomes a message shown for three seconds.
    EXPECT_EQ(vParseControllerStatusLine("902,5,Saved", 0), 0);
    EXPECT_EQ(ui().post_seconds, (std::vector<int>{3}));
    EXPECT_EQ(vParseControllerStatusLine("E,8,2,Camera lost", 1), 1);
    EXPECT_EQ(ui().joined(ui().errors),
              "Error code 8 reported from the instrument controller:\nCamera lost");
    EXPECT_TRUE(peer.frames().empty());
    // The class in the third field decides what happens. Class 2 only shows an error, which is why
    // no frame was sent so far; class 1 also disconnects. An unknown class such as 7 returns 0.
    EXPECT_EQ(vParseControllerStatusLine("E,9,1,Gone", 1), 1);
    EXPECT_TRUE(link_test::wait_for([&] { return peer.frames().size() == 1; }));
    EXPECT_EQ(peer.frames()[0], "DISC");
    EXPECT_EQ(vParseControllerStatusLine("E,9,7,Odd", 1), 0);
}

TEST_F(StatePoll, FilterPositionsFollowTheController) {
    link_test::set_ep_filters(2);
    Controller c;
    // After the F come ND, EX, EM and EP. The second reply keeps EX 3 and EP 1, so that its ND 2
    // and EM 4 are seen to be taken over.
    c.polls = {"F,0,3,1,1;", "F,2,3,4,1;", "F,0,3,1,5;"};
    start(c);
    iPCPollState();
    EXPECT_EQ(link_test::active_ex(), 3);
    EXPECT_EQ(link_test::active_ep(), 1);
    iPCPollState();  // same EP and EX: ND and EM follow
    EXPECT_EQ(link_test::active_nd(), 2);
    EXPECT_EQ(link_test::active_em(), 4);
    iPCPollState();  // EP beyond the wheel
    // Only two EP filters are set up, but the reported 5 is stored as it is, so code that uses it
    // as an index has to check the range.
    EXPECT_EQ(link_test::active_ep(), 5);
    EXPECT_EQ(link_test::refreshes(),
              (std::vector<std::string>{"UPDATEFILTERGUI", "UPDATEFILTERGUI", "UPDATEFILTERGUI"}));
}

TEST_F(StatePoll, SkipsWhileBusyLockedOrRunningAMacro) {
    ScriptedPeer& peer = start(Controller{});
    // Starting to poll asks the controller at once, unless a wait or a macro is going on. Each
    // block is set and lifted alone, so that either one is shown to be enough.
    vSetWaitingLock(1);
    iPCStartPolling();
    vSetWaitingLock(0);
    link_test::set_macro_running(1);
    iPCStartPolling();
    link_test::set_macro_running(0);
    EXPECT_TRUE(peer.frames().empty());
    iPCStartPolling();
    // Exactly one frame proves that the two blocked starts did not leave a poll behind to be sent
    // later.
    EXPECT_TRUE(link_test::wait_for([&] { return peer.frames().size() == 1; }));
    EXPECT_EQ(peer.frames()[0], "?;");
    vPCStopPolling();
}

TEST_F(StatePoll, PauseTurnsPollsIntoWaits) {
    Controller c;
    c.polls = {"P;"};
    ScriptedPeer& peer = start(c);
    EXPECT_EQ(iPCPollState(), 0);
    // The negative timeout marks the pause. While it lasts a poll sends no "?" and only listens,
    // so the frame count stays at one for the rest of the test.
    EXPECT_EQ(dPCTimeout, -1.0);
    EXPECT_EQ(iPCPollState(), 0);  // a wait of one second that sees nothing
    EXPECT_EQ(peer.frames().size(), 1u);
    // The controller speaks unasked here, so the closing "\" is written out in the text. This
    // message ends the pause: its position is taken and the timeout returns to 180.
    peer.push("C,7,8,9;\\");
    EXPECT_EQ(iPCPollState(), 0);
    EXPECT_FLOAT_EQ(link_test::x(), 7.0f);
    EXPECT_EQ(dPCTimeout, 180.0);
    EXPECT_EQ(peer.frames().size(), 1u);
}

TEST_F(StatePoll, QuitEndsTheProgramWithTheStoppedText) {
    // The statement runs in a child process, since the program really ends there. If polling came
    // back, the exit with 0 at its end would fail the test. Errors are sent to stderr first
    // because the expected text is searched for only there.
    EXPECT_EXIT(
        {
            Controller c;
            c.polls = {"Q;"};
            start(c);
            errors_to_stderr();
            iPCStartPolling();
            std::exit(0);
        },
        ::testing::ExitedWithCode(255), "The program on the LV Controller has been stopped.");
}

}  // namespace
