// Status poll tokens, the event queues and the reset.

#include <gtest/gtest.h>

#include <string>

#include "mc770/com.h"
#include "mc770/controller.h"

namespace {

// Drives the status poll inside the test process and compares the exact token text it returns. The
// helper clears the reply, polls as the network port and hands the text back, so a test sees just
// the tokens of that one poll. The fixture resets the events and the status records and uses up
// one poll on the position. Tests then queue events or set notices, check the tokens, and mostly
// poll again to show that nothing is sent twice.
std::string poll() {
    COM_vResetReply();
    COM_iStatusPoll(0, COM_PORT_NETWORK);
    EXPECT_EQ(COM_Reply.status, 0);
    return COM_Reply.text;
}

class StatusPoll : public ::testing::Test {
  protected:
    void SetUp() override {
        COM_iResetEvents(1, 0);
        for (auto& r : COM_Status) r = COM_StatusRecord{};
        poll();  // the first poll sends the position once
    }
};

TEST_F(StatusPoll, SecondPollWithNothingChangedIsEmpty) {
    EXPECT_EQ(poll(), "");
}

TEST_F(StatusPoll, ResetStartsWithNMAndPosition) {
    COM_iStatusPoll(1, COM_PORT_NETWORK);
    EXPECT_EQ(poll(), "N;M;C,0.00,0.00,0.00;F,0,0,0,0;m,-1;L;G;");
    EXPECT_EQ(poll(), "");
}

TEST_F(StatusPoll, EventsInQueueOrder) {
    // Both counts stay below the four events that bring the fatal token. For n = 3 the reply is
    // "E,500,0,text;E,501,1,text;E,502,2,text;".
    for (int n : {1, 3}) {
        for (int i = 0; i < n; ++i) COM_iQueueEvent(500 + i, i, "text", 0);
        std::string expected;
        for (int i = 0; i < n; ++i)
            expected += "E," + std::to_string(500 + i) + "," + std::to_string(i) + ",text;";
        EXPECT_EQ(poll(), expected) << n;
        EXPECT_EQ(poll(), "");
    }
}

// A full queue may have lost events: four or more give the one fatal token.
TEST_F(StatusPoll, FullQueueGivesTheFatalToken) {
    for (int n : {4, 5}) {
        for (int i = 0; i < n; ++i) COM_iQueueEvent(100 + i, 2, "x", 0);
        EXPECT_EQ(poll(), "E,401,0,Fatal Controller Software Error;") << n;
        EXPECT_EQ(COM_Events[COM_STATUS_CONSOLE].count, 0);  // every queue emptied
        EXPECT_EQ(poll(), "");
    }
}

TEST_F(StatusPoll, EventTextCutTo79) {
    // Of the 100 characters 79 are kept and 21 dropped, and the closing semicolon still follows.
    std::string text(100, 't');
    COM_iQueueEvent(7, 3, text.c_str(), 0);
    EXPECT_EQ(poll(), "E,7,3," + std::string(79, 't') + ";");
}

TEST_F(StatusPoll, NoticesBecomeTokensOnce) {
    COM_vRaiseNotice(&COM_StatusRecord::acquireRequest);
    COM_vRaiseNotice(&COM_StatusRecord::saveRequest);
    COM_vRaiseNotice(&COM_StatusRecord::blankRequest);
    // The reply has its own order: the point change is set after the three notices here, yet its
    // token I,+,4 comes first.
    COM_Status[COM_STATUS_NETWORK].pointChangeNumber = 4;
    COM_Status[COM_STATUS_NETWORK].pointChangeKind = '+';
    COM_Status[COM_STATUS_NETWORK].shutterToggle = 2;
    COM_Status[COM_STATUS_NETWORK].z1Pending = 1;
    COM_Status[COM_STATUS_NETWORK].z1Value = 12.5;
    testing::internal::CaptureStdout();
    EXPECT_EQ(poll(), "I,+,4;X,12.500;A;V;S;O,0;");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Z1 mark request from the keypad...\n"),
              std::string::npos);
    EXPECT_EQ(COM_Status[COM_STATUS_CONSOLE].acquireRequest, 0);  // cleared in all three
    EXPECT_EQ(COM_Status[COM_STATUS_CONSOLE].blankRequest, 1);    // cleared only here
    EXPECT_EQ(poll(), "");
}

TEST_F(StatusPoll, ConsolePollIgnoredWhenQuiet) {
    // The controller object is global, so the old verbosity is put back for later tests.
    int verbosity = g_controller.verbosity;
    g_controller.verbosity = 0;
    EXPECT_EQ(COM_iStatusPoll(0, COM_PORT_CONSOLE), 1);
    g_controller.verbosity = verbosity;
}

TEST(EventQueue, SendNowWithoutClientReportsFailure) {
    EXPECT_EQ(COM_iQueueEvent(400, 0, "x", 1), 1);
}

}  // namespace
