// The controller link against a scripted loopback controller: framing, the
// reply classes and their fatal ends, reply length limits, the busy flag,
// the emulator, the start-up handshake, reconnection and the raw reads.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <atomic>
#include <ostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controller_client/pctalk.h"
#include "ct_test/work_dir.hpp"
#include "imwin/session.h"
#include "link_fixture.hpp"
#include "scripted_peer.hpp"

namespace {

using link_test::kDrop;
using link_test::ScriptedPeer;
using link_test::ui;

// Replies by command (the frame without ";"); "" for anything else.
link_test::Script replies(std::vector<std::pair<std::string, std::string>> table) {
    // The lambda keeps its own copy of the table, because the peer goes on calling the script
    // after replies() has returned.
    return [table](const std::string& frame) {
        std::string command = frame;
        // Removes a single closing semicolon, so the frame "SH,17;" is looked up as "SH,17". A
        // command without an entry gets an empty reply, which the link takes as a normal answer of
        // length 0.
        if (!command.empty() && command.back() == ';') command.pop_back();
        for (const auto& [c, r] : table)
            if (c == command) return r;
        return std::string();
    };
}

class ControllerLink : public link_test::LinkFixture {};

TEST_F(ControllerLink, FramesCommandsWithOneSemicolonAndABackslash) {
    ScriptedPeer peer(replies({{"C", "1.000,2.000,3.000"}}));
    connect_to(peer.port());
    char reply[PC_REPLY_SIZE];
    // The return value is the reply's length without its end mark: 5 + 1 + 5 + 1 + 5 = 17
    // characters.
    EXPECT_EQ(iPCCommand("C", reply, 1), 17);
    EXPECT_STREQ(reply, "1.000,2.000,3.000");
    // A command that already ends in a semicolon must not get a second one. It has no table entry,
    // so the empty reply also has to overwrite the text left from "C".
    EXPECT_EQ(iPCCommand("SH,17;", reply, 1), 0);
    EXPECT_STREQ(reply, "");
    EXPECT_EQ(iPCCommand("INIT", nullptr, 1), 0);
    // The peer records frames without the closing backslash, so only the semicolons show up here.
    EXPECT_EQ(peer.frames(), (std::vector<std::string>{"C;", "SH,17;", "INIT;"}));
}

// One error reply together with every place where its text has to appear or stay away. An empty
// expected string means that nothing of that kind was recorded.
struct ReplyCase {
    const char* name;
    const char* wire;     // the controller's reply text
    const char* kept;     // what the caller's buffer holds
    const char* warning;  // the warning shown, or ""
    const char* posted;   // the information posted, or ""
    const char* message;  // the error dialog with show-errors set
};
// GoogleTest finds this function through the argument's type and prints the case's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class ErrorReplies : public link_test::LinkFixture,
                     public ::testing::WithParamInterface<ReplyCase> {};

// Sends the same command twice, with and without show-errors. The result is -1 both times, so a
// caller that suppresses the dialog still learns that the command failed.
TEST_P(ErrorReplies, ReportTheirClassAndReturnMinusOne) {
    const ReplyCase& c = GetParam();
    ScriptedPeer peer(replies({{"GO", c.wire}}));
    connect_to(peer.port());
    char reply[PC_REPLY_SIZE];
    EXPECT_EQ(iPCCommand("GO", reply, 1), -1);
    // The exclamation marks are taken out wherever they stand: "!!7,4,Stage homed" is kept as
    // "7,4,Stage homed" and "abc!def" as "abcdef".
    EXPECT_STREQ(reply, c.kept);
    // joined() puts "|" between entries, so a report shown twice would fail the comparison just as
    // a wrong text would.
    EXPECT_EQ(ui().joined(ui().warnings), c.warning);
    EXPECT_EQ(ui().joined(ui().posts), c.posted);
    EXPECT_EQ(ui().joined(ui().errors), c.message);

    // Without show-errors only the class's own report remains.
    ui().clear();
    EXPECT_EQ(iPCCommand("GO", reply, 0), -1);
    EXPECT_TRUE(ui().errors.empty());
}

// The number after the first comma selects the report: 3 warns, while 4 and 5 post information.
// The 9 belongs to no class and, like a mark in the middle of the text, gives just the general
// error dialog. The closing lambda turns each case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Classes, ErrorReplies,
    ::testing::Values(
        ReplyCase{"Warning", "!!12,3,Lamp is warm", "12,3,Lamp is warm",
                  "Warning from the Instrument Controller:\n 12,3,Lamp is warm\n", "",
                  "Error reported from the LV Controller:\n  12,3,Lamp is warm\nCommand:  GO;\\"},
        ReplyCase{"Status", "!!7,4,Stage homed", "7,4,Stage homed", "",
                  "Information from the Instrument Controller:\n 7,4,Stage homed\n",
                  "Error reported from the LV Controller:\n  7,4,Stage homed\nCommand:  GO;\\"},
        ReplyCase{"Information", "!!9,5,Note", "9,5,Note", "",
                  "Information from the Instrument Controller:\n 9,5,Note\n",
                  "Error reported from the LV Controller:\n  9,5,Note\nCommand:  GO;\\"},
        ReplyCase{"MarkInTheMiddle", "abc!def", "abcdef", "", "",
                  "Error from Instrument Controller.\nCommand was: GO;\\\n\nResponse from "
                  "Instrument Controller was: abcdef\n"},
        ReplyCase{"UnknownClass", "!!3,9,odd", "3,9,odd", "", "",
                  "Error from Instrument Controller.\nCommand was: GO;\\\n\nResponse from "
                  "Instrument Controller was: 3,9,odd\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerLink, InformationWithTheVersionStoresIt) {
    ScriptedPeer peer(replies({{"V", "!!1,5,Lumenvale Instrument Controller Version 4.2.1"}}));
    connect_to(peer.port());
    // Even an information reply counts as an error reply and returns -1. The version has to be
    // stored although the caller passes no buffer and asks for no dialog.
    EXPECT_EQ(iPCCommand("V", nullptr, 0), -1);
    const char* version = IWGetConfig("CT_RECENT_IC_VERSION");
    ASSERT_NE(version, nullptr);
    // The text from its 31st character on.
    EXPECT_STREQ(
        version,
        std::string("1,5,Lumenvale Instrument Controller Version 4.2.1").substr(30).c_str());
}

// A reply that must end the program, with the first line of its dialog. The rest of the dialog is
// the same for all cases and is built in the test.
struct FatalCase {
    const char* name;
    const char* wire;
    const char* first_line;
};
void PrintTo(const FatalCase& c, std::ostream* os) {
    *os << c.name;
}

class FatalReplies : public link_test::LinkFixture,
                     public ::testing::WithParamInterface<FatalCase> {};

TEST_P(FatalReplies, EndTheProgramWith255) {
    const FatalCase& c = GetParam();
    // EXPECT_EXIT runs the block in a child process, so the peer and its connection are made
    // inside it. The dialogs go to standard error because that is the stream the pattern is
    // matched against. If iPCCommand returned, exit(0) would give the wrong status and fail the
    // test. The [0-2] in the pattern lets one text serve all three cases.
    EXPECT_EXIT(
        {
            ScriptedPeer peer(replies({{"GO", c.wire}}));
            connect_to(peer.port());
            errors_to_stderr();
            iPCCommand("GO", nullptr, 0);
            std::exit(0);
        },
        ::testing::ExitedWithCode(255),
        std::string(c.first_line) +
            "\nCommand was: GO;\\\\\n\nResponse from Instrument "
            "Controller was: 5,[0-2],broken\n\nYou will need to re-start "
            "the Instrument Controller\nand Scanora3D. Scanora3D will "
            "shut down now.\n\\[shutdown\\]");
}

// Number 0 is reported as a fatal error, 1 and 2 as severe ones. All three end the program in the
// same way.
INSTANTIATE_TEST_SUITE_P(Classes, FatalReplies,
                         ::testing::Values(FatalCase{"Fatal", "!!5,0,broken",
                                                     "Fatal error from Instrument Controller!"},
                                           FatalCase{"Severe1", "!!5,1,broken",
                                                     "Severe error from Instrument Controller!"},
                                           FatalCase{"Severe2", "!!5,2,broken",
                                                     "Severe error from Instrument Controller!"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerLink, Keeps2047CharactersAndRefuses2048) {
    // Exactly at the limit: 2047 characters must arrive whole.
    const std::string longest(2047, 'a');
    // One character over the limit. The last one differs from the rest, so the kept text shows
    // where the reply was cut.
    const std::string too_long = std::string(2047, 'b') + "c";
    ScriptedPeer peer(replies({{"A", longest}, {"B", too_long}, {"C", "next"}}));
    connect_to(peer.port());
    char reply[PC_REPLY_SIZE];
    EXPECT_EQ(iPCCommand("A", reply, 1), 2047);
    EXPECT_EQ(std::string(reply), longest);
    EXPECT_TRUE(ui().errors.empty());

    // An over-long reply fails with -1, yet the buffer still holds its first 2047 characters. The
    // final "c" is dropped.
    EXPECT_EQ(iPCCommand("B", reply, 1), -1);
    EXPECT_EQ(std::string(reply), std::string(2047, 'b'));
    EXPECT_EQ(ui().joined(ui().errors), "Unrecognized response from the LV Controller.");
    // The link goes on with the next exchange.
    EXPECT_EQ(iPCCommand("C", reply, 1), 4);
    // Had the "c" or the end mark of the long reply stayed unread, it would turn up here in place
    // of "next".
    EXPECT_STREQ(reply, "next");
}

TEST_F(ControllerLink, ABusyLinkRefusesANestedExchangeWithoutSending) {
    // kDrop at the end of a reply makes the peer close the connection once the text before it is
    // sent. It is no part of the reply, so FIRST returns 2 for "ok".
    ScriptedPeer peer(replies({{"FIRST", "ok" + kDrop}, {"SECOND", "fine"}}));
    connect_to(peer.port());
    ASSERT_EQ(iPCCommand("FIRST", nullptr, 0), 2);
    // SECOND must not start before the peer has closed its side. Otherwise it could still go out
    // on the old connection and the reconnection would not take place.
    ASSERT_TRUE(link_test::wait_for([&] { return peer.connections() == 1 && !peer.connected(); }));
    // The reconnection's information window comes up while SECOND is in
    // progress; an exchange tried from there must not go out.
    static int nested = 0;
    // The hook is stored in the shared ui() record and may outlive this test's body, so it writes
    // to a static variable and captures nothing.
    ui().on_show_info = [] { nested = iPCCommand("NESTED", nullptr, 0); };
    EXPECT_EQ(iPCCommand("SECOND", nullptr, 0), 4);
    // The variable starts at 0, so -1 proves both that the hook ran and that the nested call was
    // refused.
    EXPECT_EQ(nested, -1);
    EXPECT_EQ(peer.frames(), (std::vector<std::string>{"FIRST;", "SECOND;"}));
    // The flag has to be released after the outer exchange, or every later command would be
    // refused as well.
    EXPECT_EQ(iPCIsBusy(), 0);
}

TEST_F(ControllerLink, EmulatorSendsNothingAndAnswersOne) {
    ScriptedPeer peer(replies({}));
    // The record names a live peer's port even for the emulator, so that the check for 0
    // connections below has something to catch.
    set_transport("emulator", peer.port());
    EXPECT_EQ(iPCIsEmulator(), 1);
    ASSERT_EQ(iPCInit("emulator"), 0);
    EXPECT_EQ(ui().joined(ui().questions), "[Emulator Intialization]");
    // The preset text shows that the emulator really empties the buffer.
    char reply[PC_REPLY_SIZE] = "stale";
    // The 1 is the emulator's fixed answer and not a length, as the reply is empty. A null command
    // gets the same answer.
    EXPECT_EQ(iPCCommand("C", reply, 1), 1);
    EXPECT_STREQ(reply, "");
    EXPECT_EQ(iPCCommand(nullptr, reply, 1), 1);
    EXPECT_EQ(peer.connections(), 0);
    EXPECT_STREQ(IWGetConfig("CT_RECENT_IC_VERSION"), "Emulator");
}

// INIT comes first because its reply is the question put to the user. The other commands follow
// only after the fixture's preset answer of 1. INIT,XYZ and SYNC,1 have no table entries, so their
// empty replies count as success.
TEST_F(ControllerLink, HandshakeAsksAndSendsTheStartUpCommands) {
    ScriptedPeer peer(replies({{"INIT", "Lower the objective turret before continuing.\n"},
                               {"VERSION", "Lumenvale Instrument Controller Version 9.9"}}));
    set_transport("network", peer.port());
    ASSERT_EQ(iPCInit("network"), 0);
    EXPECT_EQ(peer.frames(),
              (std::vector<std::string>{"INIT;", "INIT,XYZ;", "SYNC,1;", "VERSION;"}));
    EXPECT_EQ(ui().joined(ui().questions), "Lower the objective turret before continuing.\n");
    EXPECT_EQ(iPCIsConnected(), 1);
    EXPECT_EQ(iPCGetTransportMode(), PC_MODE_NETWORK);
    // A successful start leaves the reply timeout at this value for the commands that follow.
    EXPECT_EQ(dPCTimeout, 180.0);
    EXPECT_STREQ(IWGetConfig("CT_RECENT_IC_VERSION"),
                 std::string("Lumenvale Instrument Controller Version 9.9").substr(30).c_str());
}

TEST_F(ControllerLink, HandshakeFailureReportsItsStep) {
    // The reply is of the warning class, number 3. During the handshake even a warning is enough
    // to make the start fail.
    ScriptedPeer peer(replies({{"SYNC,1", "!!4,3,no sync"}}));
    set_transport("network", peer.port());
    EXPECT_EQ(iPCInit("network"), -1);
    // SYNC,1 is the third command sent and is reported as step 2. The text is searched for, not
    // compared whole, because the list may hold other dialogs too.
    EXPECT_NE(ui().joined(ui().errors).find("Initialization of controller failed (2).\n"),
              std::string::npos);
    // The fixture only counts the shutdown sequence, so iPCInit returns here and the state after
    // the failure can be checked.
    EXPECT_EQ(ui().shutdowns, 1);
    EXPECT_EQ(iPCIsConnected(), 0);
}

TEST_F(ControllerLink, DecliningTheInitialisationEndsTheProgram) {
    // The answer 0 is set inside the child and so does not reach the other tests. The pattern also
    // fixes the order: the log entry comes before the shutdown.
    EXPECT_EXIT(
        {
            ScriptedPeer peer(replies({{"INIT", "Lower the objective turret."}}));
            set_transport("network", peer.port());
            ui().answer = 0;
            errors_to_stderr();
            iPCInit("network");
            std::exit(0);
        },
        ::testing::ExitedWithCode(255),
        "\\[log\\] Scanora3D initialization canceled by user\n\\[shutdown\\]");
}

TEST_F(ControllerLink, UnreachableControllerEndsTheProgram) {
    // The peer in the inner block exists only to obtain a port number. It is destroyed at the end
    // of the block, so nothing listens on that port when iPCInit tries to connect.
    EXPECT_EXIT(
        {
            int port;
            {
                ScriptedPeer gone(replies({}));
                port = gone.port();
            }
            set_transport("network", port);
            errors_to_stderr();
            iPCInit("network");
            std::exit(0);
        },
        ::testing::ExitedWithCode(255), "Unable to connect to the microscope controller");
}

// The peer closes the connection but keeps listening, so the link can connect again and deliver
// the pending command without the caller noticing.
TEST_F(ControllerLink, ReconnectsWhenTheControllerDroppedTheConnection) {
    ScriptedPeer peer(replies({{"FIRST", "one" + kDrop}, {"SECOND", "two"}}));
    connect_to(peer.port());
    char reply[PC_REPLY_SIZE];
    ASSERT_EQ(iPCCommand("FIRST", reply, 1), 3);
    ASSERT_TRUE(link_test::wait_for([&] { return peer.connections() == 1 && !peer.connected(); }));
    EXPECT_EQ(iPCCommand("SECOND", reply, 1), 3);
    EXPECT_STREQ(reply, "two");
    EXPECT_EQ(peer.connections(), 2);
    // SECOND is listed once, so the reconnection neither loses the command nor sends it twice.
    EXPECT_EQ(peer.frames(), (std::vector<std::string>{"FIRST;", "SECOND;"}));
    EXPECT_EQ(ui().joined(ui().logs), "pctalk: Got a broken pipe signal. Trying to reconnect");
    EXPECT_EQ(ui().joined(ui().infos),
              "Lost Connection to Instrument Controller.\nAttempting to Re-connect...");
}

TEST_F(ControllerLink, FailedReconnectionEndsTheProgram) {
    // The peer is made with new so that it can be destroyed between the two commands. This takes
    // away the listening port as well as the connection, unlike kDrop, after which a reconnection
    // succeeds.
    EXPECT_EXIT(
        {
            auto* peer = new ScriptedPeer(replies({{"FIRST", "one"}}));
            connect_to(peer->port());
            iPCCommand("FIRST", nullptr, 0);
            delete peer;
            errors_to_stderr();
            iPCCommand("SECOND", nullptr, 0);
            std::exit(0);
        },
        ::testing::ExitedWithCode(255), "Unable to reconnect to the\nInstrument Controller.");
}

TEST_F(ControllerLink, ConnectionClosedDuringTheReplyEndsTheProgram) {
    // A reply of kDrop alone closes the connection after the command has arrived but before any
    // byte of the answer. At that point the link does not reconnect and send again, it ends the
    // program.
    EXPECT_EXIT(
        {
            ScriptedPeer peer(replies({{"GO", kDrop}}));
            connect_to(peer.port());
            errors_to_stderr();
            iPCCommand("GO", nullptr, 0);
            std::exit(0);
        },
        ::testing::ExitedWithCode(255),
        "Scanora3D expected 1 bytes of information\nbut only received 0 bytes");
}

TEST_F(ControllerLink, PingWhilePausedGivesUpQuietly) {
    ScriptedPeer peer(replies({}));
    connect_to(peer.port());
    // A negative timeout makes the wait end with -1 instead of ending the program.
    dPCTimeout = -1.0;
    // A null command sends nothing and only waits for a message from the controller.
    EXPECT_EQ(iPCCommand(nullptr, nullptr, 0), -1);
    EXPECT_EQ(iPCIsBusy(), 0);
    // A message from the controller ends the wait.
    peer.push("P;\\");
    char reply[PC_REPLY_SIZE];
    // The length 2 counts "P;" without the backslash that ended the message.
    EXPECT_EQ(iPCCommand(nullptr, reply, 0), 2);
    EXPECT_STREQ(reply, "P;");
    EXPECT_TRUE(peer.frames().empty());
}

TEST_F(ControllerLink, HostAskPromptsWithTheLastHostUsed) {
    ScriptedPeer peer(replies({}));
    IWSetConfig("LV_CONTROLLER_HOST", "Ask");
    // With no host used so far, the prompt must fall back to the default host, here "scope-pc".
    IWSetConfig("LAST_USED_CONTROLLER_HOST", "");
    IWSetConfig("K3D_DEFAULT_CONTROLLER_HOST", "scope-pc");
    connect_to(peer.port());
    connect_to(peer.port());
    EXPECT_EQ(ui().host_prompts, (std::vector<std::string>{"scope-pc", "127.0.0.1"}));
    EXPECT_STREQ(IWGetConfig("LAST_USED_CONTROLLER_HOST"), "127.0.0.1");
}

struct OptionCase {
    const char* name;
    const char* rcvbuf;  // K3D_RCV_BUFFER_SIZE or NULL
    bool nagle_off;
    // A lower bound and not an exact size, because the kernel adjusts the buffer size it is asked
    // for.
    int expected_rcvbuf_at_least;
};
void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.name;
}

class SocketOptions : public link_test::LinkFixture,
                      public ::testing::WithParamInterface<OptionCase> {};

TEST_P(SocketOptions, FollowTheEnvironment) {
    const OptionCase& c = GetParam();
    // The environment has to be set before connect_to(), since the options are applied while the
    // socket is being set up.
    if (c.rcvbuf) work().setenv("K3D_RCV_BUFFER_SIZE", c.rcvbuf);
    // The variable's presence is what counts, so an empty value is enough to turn the delay off.
    if (c.nagle_off) work().setenv("K3D_NAGLE_OFF", "");
    ScriptedPeer peer(replies({}));
    connect_to(peer.port());
    int fd = iPCGetDescriptor();
    int value = 0;
    socklen_t length = sizeof value;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_DONTROUTE, &value, &length), 0);
    EXPECT_EQ(value, 1);
    // getsockopt writes the size of its result back into length, so it is set again before each
    // call.
    length = sizeof value;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
    EXPECT_EQ(value != 0, c.nagle_off);
    length = sizeof value;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, &length), 0);
    EXPECT_GE(value, c.expected_rcvbuf_at_least);
    // Linux reports twice the size that was requested. For 65536 the result may therefore be up to
    // 2 * 65536 + 4096 = 135168.
    if (c.rcvbuf) {
        EXPECT_LE(value, 2 * std::atoi(c.rcvbuf) + 4096);
    }
}

INSTANTIATE_TEST_SUITE_P(Environment, SocketOptions,
                         ::testing::Values(OptionCase{"Defaults", nullptr, false, 4096},
                                           OptionCase{"SmallBufferNagleOff", "65536", true, 65536}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerLink, RawReadsPeekDiscardAndReceiveFiles) {
    ScriptedPeer peer(replies({{"GETFILE", "11"}}));
    connect_to(peer.port());
    char reply[PC_REPLY_SIZE];
    ASSERT_EQ(iPCCommand("GETFILE", reply, 0), 2);
    peer.push("hello world\\");
    const std::string path = work().file("copy.ini");
    // The 11 is the length of "hello world". The backslash pushed after it is not part of the
    // file.
    ASSERT_EQ(iGetFile(path.c_str(), 11), 0);
    EXPECT_EQ(ct_test::read_file(path), "hello world");

    // Junk before an end pattern is discarded; what follows stays. A junk
    // byte that begins the pattern (the stray 0xFF) does not hide it.
    peer.push(std::string("junk\xFF\xFE\x02\x02") + "S");
    const unsigned char pattern[] = {0xFF, 0xFE, 0x02, 0x02};
    // The length is passed separately because the pattern is plain bytes without a terminator. The
    // result 1 means that the pattern was found.
    EXPECT_EQ(dwClear_RX_Net_Port(pattern, 4, 5.0), 1);
    char peeked[2] = {};
    // A count of -1 looks at one byte without taking it, which is why iPCExpectChar still finds
    // the same "S" afterwards.
    EXPECT_EQ(iPCRecvData(peeked, -1, 5.0), 1);
    EXPECT_EQ(peeked[0], 'S');
    EXPECT_EQ(iPCExpectChar('S'), 0);
    // Three 0xFF bytes precede 0x01 where the pattern has two. The third one breaks the match, but
    // together with the second it begins a new one, so the search must not start again from
    // nothing. "ES" is a separate literal because E is a hex digit and would otherwise be read as
    // part of \x02.
    peer.push(std::string("\x32\xFF\xFF\xFF\x01\x01\xFE\xFE\x02\x02") + "ES");
    const unsigned char sync[] = {0xFF, 0xFF, 0x01, 0x01, 0xFE, 0xFE, 0x02, 0x02, 'E'};
    EXPECT_EQ(dwClear_RX_Net_Port(sync, 9, 5.0), 1);
    EXPECT_EQ(iPCExpectChar('S'), 0);

    // A soft limit gives up without ending the program.
    char byte;
    // The negative limit marks the wait as soft: no byte arrives, and the call returns -1.
    EXPECT_EQ(iPCRecvData(&byte, 1, -0.2), -1);
}

// A link planted where the received file is put together is not written
// through; the file arrives whole and the link's target is kept.
TEST_F(ControllerLink, AReceivedFileIsNeverWrittenThroughAPlantedLink) {
    ScriptedPeer peer(replies({{"GETFILE", "5"}}));
    connect_to(peer.port());
    const std::string victim = work().file("victim");
    ct_test::write_file(victim, "keep");
    const std::string path = work().file("copy.ini");
    // Asserted because without the link in place the check that the victim is unchanged would
    // prove nothing.
    ASSERT_EQ(symlink(victim.c_str(), (path + ".partial").c_str()), 0);
    char reply[PC_REPLY_SIZE];
    ASSERT_EQ(iPCCommand("GETFILE", reply, 0), 1);
    peer.push("fresh\\");
    ASSERT_EQ(iGetFile(path.c_str(), 5), 0);
    EXPECT_EQ(ct_test::read_file(path), "fresh");
    EXPECT_EQ(ct_test::read_file(victim), "keep");
}

// A controller on the master side of a pseudo-terminal: frames up to "\\"
// are answered from the table.
class SerialPeer {
  public:
    // The thread starts last, when both descriptors are set. If openpty fails, path_ stays empty
    // for the test to notice, and poll ignores the descriptor -1.
    explicit SerialPeer(link_test::Script script) : script_(std::move(script)) {
        char name[256] = "";
        if (openpty(&master_, &slave_, name, nullptr, nullptr) == 0) path_ = name;
        thread_ = std::thread([this] { run(); });
    }
    // The thread is joined before the descriptors are closed, so run() cannot touch a closed one.
    ~SerialPeer() {
        stop_ = true;
        thread_.join();
        close(master_);
        close(slave_);
    }
    const std::string& path() const { return path_; }
    // Returns a copy made under the lock, because run() may be adding frames at the same time.
    std::vector<std::string> frames() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }

  private:
    void run() {
        std::string pending;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            // The 20 ms limit lets the loop notice stop_ even when no data comes in.
            if (poll(&p, 1, 20) <= 0) continue;
            char buffer[512];
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) continue;
            // A read may bring part of a frame or several at once, so the bytes are collected here
            // and cut at each backslash.
            pending.append(buffer, size_t(n));
            size_t at;
            while ((at = pending.find('\\')) != std::string::npos) {
                std::string frame = pending.substr(0, at);
                pending.erase(0, at + 1);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // Recorded before the reply is written, so a test that has received the reply
                    // also finds the command in frames().
                    frames_.push_back(frame);
                }
                std::string reply = script_(frame) + "\\";
                if (write(master_, reply.data(), reply.size()) < 0) return;
            }
        }
    }
    link_test::Script script_;
    // The slave side is held open too, so the master does not see a hang-up while the link has the
    // line closed.
    int master_ = -1, slave_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> frames_;
    std::thread thread_;
};

TEST_F(ControllerLink, SerialLineRunsTheHandshakeAtTheConfiguredSpeed) {
    SerialPeer peer(replies({{"INIT", ""}, {"C", "1.000,2.000,3.000"}}));
    ASSERT_FALSE(peer.path().empty());
    // The number in the setting's name is the port given to set_transport below, 7.
    IWSetConfig("K3D_TTYD7", peer.path().c_str());
    set_transport("serial", 7);
    set_speed(57600);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(iPCInit("serial"), 0);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("PCTalk: unrecognized speed (57600), using 9600...\n"), std::string::npos);
    EXPECT_NE(out.find("Port flushed.\n"), std::string::npos);
    EXPECT_EQ(iPCGetTransportMode(), PC_MODE_SERIAL);
    termios line{};
    // Reads the settings from the link's own descriptor, which proves that the fallback speed was
    // applied and not merely announced.
    ASSERT_EQ(tcgetattr(iPCGetDescriptor(), &line), 0);
    EXPECT_EQ(cfgetospeed(&line), speed_t(B9600));

    char reply[PC_REPLY_SIZE];
    EXPECT_EQ(iPCCommand("C", reply, 1), 17);
    EXPECT_STREQ(reply, "1.000,2.000,3.000");
    EXPECT_EQ(peer.frames(),
              (std::vector<std::string>{"INIT;", "INIT,XYZ;", "SYNC,1;", "VERSION;", "C;"}));
}

}  // namespace
