// The light engine's byte commands as the simulated light engine decodes
// them, its command words, and closing and reopening its port.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ct_test/sim_peer.hpp"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/lcle.h"
#include "mc770/tty.h"

namespace {

using Lines = std::vector<std::string>;

// The hexadecimal bytes of a decoded line ("4F 7B 50 enable ..." -> "4F 7B 50").
std::string bytes_of(const std::string& line) {
    // Hex digits are uppercase in the decoded lines, so the first lowercase letter marks the start
    // of the description. In "4F 7B 50 enable" the scan stops at index 9, and the next loop steps
    // back over the blank to 8. A line without lowercase letters comes back whole, less trailing
    // blanks.
    size_t i = 0;
    while (i < line.size() && !std::islower(static_cast<unsigned char>(line[i]))) ++i;
    while (i > 0 && line[i - 1] == ' ') --i;
    return line.substr(0, i);
}

// Clears the previous reply first, so that a status or text found afterwards belongs to this
// command. The parse result is dropped; the callers judge the outcome by COM_Reply, not by the
// value returned here.
int run(const char* line) {
    COM_vResetReply();
    COM_iParseCommand(line);
    return COM_iDispatchCommand(&COM_Command, COM_PORT_CONSOLE);
}

class LightEngine : public ::testing::Test {
  protected:
    // Brings the engine up on a fresh peer. The peer must be running and bound before LCLE_iOpen,
    // which already sends to it. Port index 0 here is the port bound as COM port 1.
    void open_engine(int type) {
        ASSERT_TRUE(peer_.start()) << peer_.error();
        peer_.bind_com_port(1);
        TTY_iInitPortTable();
        LCLE_Settings = LCLE_State();
        LCLE_vSetType(type, 0);
        // Must follow the reset of LCLE_Settings above, which would overwrite it.
        LCLE_Settings.openDelay = 0.0;
        testing::internal::CaptureStdout();
        ASSERT_EQ(LCLE_iOpen(), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(" - Completed Lumencor Solid State Illumination (0).\n"),
                  std::string::npos);
        // Opening sends three commands. Waiting for all of them before the mark keeps a late one
        // from being counted as the test's own output.
        ASSERT_TRUE(peer_.wait_count(3));
        mark();
    }
    void TearDown() override {
        // A descriptor of -1 means the port is already closed, as after a test that closed it
        // itself. The settings are global, so they are reset for the next test either way.
        if (TTY_iPortDescriptor(0) >= 0) LCLE_iClose();
        LCLE_Settings = LCLE_State();
    }
    void mark() { skip_ = peer_.lines().size(); }
    // The byte commands decoded since the last mark, once `n` have arrived.
    Lines sent(size_t n) {
        // wait_count takes a total since the peer started, hence the added skip_. Surplus commands
        // that have already arrived are returned too, so they fail the caller's comparison. The
        // mark does not move.
        EXPECT_TRUE(peer_.wait_count(skip_ + n));
        Lines out;
        for (const auto& t : peer_.texts(skip_)) out.push_back(bytes_of(t));
        return out;
    }
    ct_test::SimPeer peer_{"sim_light_engine"};
    size_t skip_ = 0;
};

// The action returns 0 on success. The name becomes part of the test name, so it must be unique
// and made of letters, digits or underscores.
struct ByteCase {
    const char* name;
    int type;
    std::function<int()> action;
    Lines bytes;
};

// GoogleTest finds this overload by argument type and prints the name instead of the raw bytes of
// the struct.
void PrintTo(const ByteCase& c, std::ostream* os) {
    *os << c.name;
}

class LightEngineBytes : public LightEngine, public ::testing::WithParamInterface<ByteCase> {};

TEST_P(LightEngineBytes, DecodedAsSent) {
    const ByteCase& c = GetParam();
    open_engine(c.type);
    EXPECT_EQ(c.action(), 0);
    EXPECT_EQ(sent(c.bytes.size()), c.bytes);
}

// In the enable commands a cleared bit switches a channel on: channel 2 of seven turns 7F into 7B,
// and type 6 clears bits 4 and 1 for channel 4, giving 6D. Intensity is inverted and split over
// two bytes: F0 00 is full, F7 F0 half, FF F0 off. Seven channels need two intensity commands, one
// with mask 0F and one with mask 03.
INSTANTIATE_TEST_SUITE_P(
    Cases, LightEngineBytes,
    ::testing::Values(
        ByteCase{"SevenChannelsEnableTwo", 4, [] { return LCLE_iEnableChannel(2); }, {"4F 7B 50"}},
        ByteCase{"SevenChannelsAllOff", 4, [] { return LCLE_iDisableAllChannels(); }, {"4F 7F 50"}},
        ByteCase{"FourChannelsEnableZero", 1, [] { return LCLE_iEnableChannel(0); }, {"4F 5E 50"}},
        ByteCase{"FourChannelsAllOff", 1, [] { return LCLE_iDisableAllChannels(); }, {"4F 5F 50"}},
        ByteCase{"TypeSixChannelFourTakesOneToo",
                 6,
                 [] { return LCLE_iEnableChannel(4); },
                 {"4F 6D 50"}},
        ByteCase{"HalfOnChannelOne",
                 1,
                 [] { return LCLE_iSetChannelIntensity(1, 0.5); },
                 {"53 18 03 04 F7 F0 50"}},
        ByteCase{"NearlyOffOnAllOfFour",
                 1,
                 [] { return LCLE_iSetChannelIntensity(-1, 0.005); },
                 {"53 18 03 0F FF F0 50"}},
        ByteCase{"NearlyOffOnAllOfSeven",
                 4,
                 [] { return LCLE_iSetChannelIntensity(-1, 0.005); },
                 {"53 18 03 0F FF F0 50", "53 1A 03 03 FF F0 50"}},
        ByteCase{"ChannelFiveFull",
                 4,
                 [] { return LCLE_iSetChannelIntensity(5, 1.0); },
                 {"53 1A 03 02 F0 00 50"}},
        ByteCase{"MoreThanFullIsFull",
                 1,
                 [] { return LCLE_iSetChannelIntensity(1, 100.0); },
                 {"53 18 03 04 F0 00 50"}},
        ByteCase{"NotANumberIsOff",
                 1,
                 [] { return LCLE_iSetChannelIntensity(1, std::nan("")); },
                 {"53 18 03 04 FF F0 50"}},
        ByteCase{"TriggerOffSwitchesAllOff",
                 4,
                 [] {
                     // This call sends the first of the two expected lines; the trigger with flag
                     // 0 then gives the same bytes as the all-off call.
                     LCLE_iEnableChannel(2);
                     run("LLE_TRIGGER,2,0;\\");
                     return COM_Reply.status;
                 },
                 {"4F 7B 50", "4F 7F 50"}},
        ByteCase{"TriggerOnSwitchesTheChannel",
                 1,
                 [] {
                     // Clearing bit 3 for channel 3 turns the all-off byte 5F into 57.
                     run("LLE_TRIGGER,3,1;\\");
                     return COM_Reply.status;
                 },
                 {"4F 57 50"}},
        ByteCase{"PowerCommandSetsOneChannel",
                 4,
                 [] {
                     // The command takes percent where the function takes a fraction: 50 gives the
                     // same F7 F0 as 0.5.
                     run("LLE_PWR,0,50;\\");
                     return COM_Reply.status;
                 },
                 {"53 18 03 08 F7 F0 50"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LightEngine, ResetClosesAndReopensThePort) {
    open_engine(4);
    // Counts the opening commands as well: three from open_engine, then seven from the reset, the
    // last three of which repeat the opening.
    skip_ = 0;
    testing::internal::CaptureStdout();
    run("LLE_RSTCOMM;\\");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(COM_Reply.status, 0) << COM_Reply.text;
    EXPECT_EQ(sent(10),
              (Lines{"57 02 FF 50", "57 03 AB 50", "4F 7F 50", "4F 7F 50", "4F 7F 50",
                     "57 02 55 50", "57 03 55 50", "57 02 FF 50", "57 03 AB 50", "4F 7F 50"}));
}

TEST_F(LightEngine, CloseAfterAFailedSendStillFreesThePort) {
    open_engine(1);
    // The engine goes away: the close command cannot be sent.
    peer_.stop();
    testing::internal::CaptureStderr();
    // The failed send shows in the result, yet the descriptor must still end up as -1, or the port
    // could not be told from an open one.
    EXPECT_EQ(LCLE_iClose(), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("TTY_iSend: write failure error "), std::string::npos) << err;
    EXPECT_EQ(TTY_iPortDescriptor(0), -1);
}

struct ReplyCase {
    const char* name;
    const char* line;
    const char* text;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class LightEngineReplies : public LightEngine, public ::testing::WithParamInterface<ReplyCase> {};

// A refusal must leave status -1 and the exact text, newline included, in the reply, and the same
// text on stderr. Type 1 is used because its channels run from 0 to 3, which makes 4 the first
// invalid one.
TEST_P(LightEngineReplies, RefusesWithItsText) {
    const ReplyCase& c = GetParam();
    open_engine(1);
    testing::internal::CaptureStderr();
    run(c.line);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(COM_Reply.status, -1);
    EXPECT_STREQ(COM_Reply.text, c.text);
    EXPECT_NE(err.find(c.text), std::string::npos) << err;
}

// Mask 16 is the first value beyond four channel bits (15). The time cases use mask 5, which has
// to pass the mask check for the time errors to be reached.
INSTANTIATE_TEST_SUITE_P(
    Cases, LightEngineReplies,
    ::testing::Values(ReplyCase{"TriggerChannelAboveThree", "LLE_TRIGGER,4,1;\\",
                                "LLE_TRIGGER: requested channel is not valid (4).\n"},
                      ReplyCase{"TriggerWithoutFlag", "LLE_TRIGGER,1;\\",
                                "SYNTAX ERROR: use \"LLE_TRIGGER,channel,enable_flag\"\n"},
                      ReplyCase{"PowerWithoutPercent", "LLE_PWR,1;\\",
                                "SYNTAX ERROR: use \"LLE_PWR,channel, percent pwr\"\n"},
                      ReplyCase{"DemoMaskOutOfRange", "SSIDEMO,16,100;\\",
                                "SSIDEMO: invalid channel mask requested.\n"},
                      ReplyCase{"DemoTimeOutOfRange", "SSIDEMO,5,2001;\\",
                                "SSIDEMO: invalid display time requested.\n"},
                      ReplyCase{"DemoTimeUnreadable", "SSIDEMO,5,x;\\",
                                "SSIDEMO: unable to retrieve requested display time.\"\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs without the fixture, so there is no peer and no port behind it.
TEST(LightEngineUnconfigured, CommandsRefuseAndStartUpSkipsIt) {
    LCLE_Settings = LCLE_State();
    testing::internal::CaptureStderr();
    run("LLE_RSTCOMM;\\");
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(COM_Reply.text,
                 "LLE_RSTCOMM: The Lumencor Light Engine has not been configured on this "
                 "system.\n");
    // Without a configured engine, opening and closing count as success, so start-up and shutdown
    // can call them unconditionally.
    EXPECT_EQ(LCLE_iOpen(), 0);
    EXPECT_EQ(LCLE_iClose(), 0);
    EXPECT_EQ(LCLE_iIsInUse(), 0);
}

}  // namespace
