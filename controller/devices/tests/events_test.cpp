// The event sequencer's programs as the simulated board records them, and
// the program running on the board's own tick clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "board_env.hpp"
#include "ct_test/wait.hpp"
#include "mc770/lvio.h"

namespace {

using device_test::BoardTest;
using Commands = std::vector<std::string>;

// Checks LVIO_SetupEventSequence by comparing the exact command text that reaches a simulated
// board. A test opens the board, usually gives register 1 a known value, calls the set-up and
// passes the recorded commands through program(), which checks the fixed head and returns the
// rest. The first number of each wewr, wetl and weht is a time in ticks of 0.1 ms, and a block
// starts one tick after the weht that closes the block before it. The last test also starts the
// program and follows it in the simulator's log.
class EventProgram : public BoardTest {
  protected:
    // Sets register 1 and forgets the commands so far.
    void set_r1(int value) {
        // The set-up reads this value back with rreg(1) and builds it into its writes, so it must
        // be on the board before the set-up runs. The mark keeps this wreg out of the head that
        // program() compares.
        LVIO_SendCommand("wreg(1,%d)", value);
        mark();
    }
    // The program after the three register reads and the preamble.
    Commands program() {
        // The head is checked with EXPECT because ASSERT needs a function returning void. The
        // std::min keeps both iterator ranges valid when fewer than six commands were sent; the
        // caller then gets an empty program.
        Commands all = sent();
        Commands head = {"rreg(2)", "rreg(1)", "rreg(10)", "res(-1)", "stb(100)", "wecc(32767)"};
        EXPECT_GE(all.size(), head.size());
        EXPECT_EQ(Commands(all.begin(), all.begin() + std::min(all.size(), head.size())), head);
        return Commands(all.begin() + std::min(all.size(), head.size()), all.end());
    }
};

// Register 1 goes on as 0x1100 | 0x1CC0 = 7616 and back to 0x1100 = 4352. The sweep of 0.4 ms is 4
// ticks and the exposure of 0.1 s is 1000, so register 8 is 3 from tick 4 to tick 1004. The second
// block repeats this from tick 1005.
TEST_F(EventProgram, LaserExampleGivesTheListedProgram) {
    open_board();
    set_r1(0x1100);
    const double exposure[] = {0.1};
    const int sources[] = {104};
    EXPECT_EQ(LVIO_SetupEventSequence(1, exposure, nullptr, 2, 1, 1, nullptr, sources, 0.4), 0);
    EXPECT_EQ(program(),
              (Commands{"wewr(0,1,7616)", "wewr(4,8,3)", "wewr(1004,1,4352)", "wewr(1004,8,0)",
                        "weht(1004)", "wewr(1005,1,7616)", "wewr(1009,8,3)", "wewr(2009,1,4352)",
                        "wewr(2009,8,0)", "weht(2009)"}));
}

// One exposure in seconds and one sweep in milliseconds, with the single command whose tick shows
// how the two were converted.
struct TickCase {
    double exposure;
    double sweep;
    const char* off;  // the camera-trigger-off write of the one block
};

// googletest finds this overload by argument-dependent lookup and prints it for a failing case
// instead of the raw bytes of the struct.
void PrintTo(const TickCase& c, std::ostream* os) {
    *os << c.exposure << " s, sweep " << c.sweep;
}

class EventTicks : public EventProgram, public ::testing::WithParamInterface<TickCase> {};

TEST_P(EventTicks, ExposureRoundsToMillisecondsAndSweepTruncates) {
    open_board();
    const TickCase& c = GetParam();
    double exposure[] = {c.exposure};
    EXPECT_EQ(LVIO_SetupEventSequence(1, exposure, nullptr, 1, 0, 1, nullptr, nullptr, c.sweep), 0);
    Commands p = program();
    // With no light source a block is just three commands: trigger on, trigger off and weht. The
    // size is asserted before p[1] is read.
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[1], c.off);
}

// 0.49 ms rounds to 0 and 0.5 ms to 1 ms, which is 10 ticks; 1234.56 ms rounds to 1235 ms, 12350
// ticks. A sweep of 0.35 ms is 3.5 ticks and is cut to 3. The cases are named by index because a
// test name may not contain a decimal point.
INSTANTIATE_TEST_SUITE_P(Table, EventTicks,
                         ::testing::Values(TickCase{0.00049, 0.0, "wewr(0,1,0)"},
                                           TickCase{0.0005, 0.0, "wewr(10,1,0)"},
                                           TickCase{1.23456, 0.0, "wewr(12350,1,0)"},
                                           TickCase{0.0, 0.4, "wewr(4,1,0)"},
                                           TickCase{0.0, 0.35, "wewr(3,1,0)"}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(EventProgram, EntriesOutsideWithLeadingPulsesForPatternTwo) {
    open_board();
    set_r1(0);
    const double exposure[] = {0.001, 0.002};
    // Pattern 2 finishes all blocks of one entry before the next entry, and control 2 puts one
    // more pulse ahead of each entry's blocks.
    EXPECT_EQ(LVIO_SetupEventSequence(2, exposure, nullptr, 3, 2, 2, nullptr, nullptr, 0.0), 0);
    const char* on = "7360";  // 0x1CC0
    auto pulse = [&](int t, int e) {
        return Commands{"wewr(" + std::to_string(t) + ",1," + on + ")",
                        "wewr(" + std::to_string(t + e) + ",1,0)",
                        "weht(" + std::to_string(t + e) + ")"};
    };
    Commands expected;
    int t = 0;
    // Entry 0 has pulses of 10 ticks starting at 0, 11, 22 and 33. Entry 1 goes on at 44 with
    // pulses of 20 ticks, at 44, 65, 86 and 107.
    for (int entry = 0; entry < 2; ++entry) {
        int e = entry == 0 ? 10 : 20;
        for (int n = 0; n < 4; ++n) {  // the leading pulse, then three blocks
            auto p = pulse(t, e);
            expected.insert(expected.end(), p.begin(), p.end());
            t += e + 1;
        }
    }
    EXPECT_EQ(program(), expected);
}

TEST_F(EventProgram, PerEntryCountsForPatternThree) {
    open_board();
    set_r1(0);
    const double exposure[] = {0.001, 0.002};
    // The per-entry counts replace the block count of 1 passed in the call: entry 0 gets two
    // blocks and entry 1 none. A block lasts 10 + 4 = 14 ticks, so the second runs from 15 to 29.
    const int counts[] = {2, 0};
    EXPECT_EQ(LVIO_SetupEventSequence(2, exposure, nullptr, 1, 0, 3, counts, nullptr, 0.4), 0);
    EXPECT_EQ(program(), (Commands{"wewr(0,1,7360)", "wewr(14,1,0)", "weht(14)", "wewr(15,1,7360)",
                                   "wewr(29,1,0)", "weht(29)"}));
}

TEST_F(EventProgram, ControlThreeWithPatternFourIsOnlyTheInitialPulse) {
    open_board();
    set_r1(0);
    const double exposure[] = {0.001};
    // One block is requested, yet the program holds a single pulse: this pair of control and
    // pattern adds no block after the initial one.
    EXPECT_EQ(LVIO_SetupEventSequence(1, exposure, nullptr, 1, 3, 4, nullptr, nullptr, 0.0), 0);
    EXPECT_EQ(program(), (Commands{"wewr(0,1,7360)", "wewr(10,1,0)", "weht(10)"}));
}

TEST_F(EventProgram, LightEngineAndLedEntriesSwitchTheirLight) {
    open_board();
    // Registers 2 and 10 are given values other than zero so that the program can be seen to
    // restore them. set_r1 comes last because its mark drops these writes from the record.
    LVIO_SendCommand("wreg(2,%d)", 0x40);
    LVIO_SendCommand("wreg(10,%d)", 5);
    set_r1(0);
    const double exposure[] = {0.001, 0.001, 0.001};
    const int channels[] = {1, 0, 9};
    const int sources[] = {101, 102, 101};
    EXPECT_EQ(LVIO_SetupEventSequence(3, exposure, channels, 1, 1, 1, nullptr, sources, 0.0), 0);
    // Source 101 changes registers 2 and 10 for the exposure and puts them back in reverse order,
    // after the camera trigger is off. Source 102 uses a pair of wetl commands and touches neither
    // register.
    EXPECT_EQ(program(),
              (Commands{"wewr(0,1,7360)", "wewr(0,2,66)", "wewr(0,10,9)", "wewr(10,1,0)",
                        "wewr(10,10,5)", "wewr(10,2,64)", "weht(10)",  // channel 1
                        "wewr(11,1,7360)", "wetl(11,1)", "wewr(21,1,0)", "wetl(21,0)", "weht(21)",
                        // a channel of 7 or more leaves register 2 as read
                        "wewr(22,1,7360)", "wewr(22,2,64)", "wewr(22,10,9)", "wewr(32,1,0)",
                        "wewr(32,10,5)", "wewr(32,2,64)", "weht(32)"}));
}

TEST_F(EventProgram, LightEngineWithoutChannelsLeavesRegisterTwoAsRead) {
    open_board();
    set_r1(0);
    const double exposure[] = {0.001};
    const int sources[] = {101};
    EXPECT_EQ(LVIO_SetupEventSequence(1, exposure, nullptr, 1, 1, 1, nullptr, sources, 0.0), 0);
    Commands p = program();
    ASSERT_GE(p.size(), 2u);
    // Nothing wrote register 2 in this test, so the value read, and written back here, is 0.
    EXPECT_EQ(p[1], "wewr(0,2,0)");
}

TEST_F(EventProgram, MoreThanFiveEntriesSendNothing) {
    open_board();
    const double exposure[6] = {0.001, 0.001, 0.001, 0.001, 0.001, 0.001};
    testing::internal::CaptureStderr();
    EXPECT_EQ(LVIO_SetupEventSequence(6, exposure, nullptr, 1, 0, 1, nullptr, nullptr, 0.0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LVIO_SetupEventSequence: 6 entries requested (max 5).\n");
    // The entry count is checked before the board is contacted, so not even the register reads of
    // the head are sent.
    EXPECT_TRUE(sent().empty());
}

TEST_F(EventProgram, TimeThatIsNotANumberOrOutOfRangeSendsNothing) {
    open_board();
    const struct {
        double exposure, sweep;
        const char* message;
    } cases[] = {
        {std::nan(""), 0.0,
         "LVIO_SetupEventSequence: exposure time nan of entry 2 is out of range.\n"},
        {-0.001, 0.0,
         "LVIO_SetupEventSequence: exposure time -0.001 of entry 2 is out of range.\n"},
        {1e12, 0.0, "LVIO_SetupEventSequence: exposure time 1e+12 of entry 2 is out of range.\n"},
        {0.01, std::nan(""), "LVIO_SetupEventSequence: sweep time nan is out of range.\n"},
        {0.01, -0.4, "LVIO_SetupEventSequence: sweep time -0.4 is out of range.\n"},
        {0.01, 1e300, "LVIO_SetupEventSequence: sweep time 1e+300 is out of range.\n"},
    };
    for (const auto& c : cases) {
        // The bad exposure is the second entry, which the message counts from one as entry 2. A
        // valid first entry must not cause a partial program to be sent.
        const double exposure[] = {0.01, c.exposure};
        mark();
        testing::internal::CaptureStderr();
        EXPECT_EQ(LVIO_SetupEventSequence(2, exposure, nullptr, 1, 0, 1, nullptr, nullptr, c.sweep),
                  -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_TRUE(sent().empty()) << c.message;
    }
    // The longest allowed exposure still gives a whole program.
    const double longest[] = {2400.0};
    mark();
    EXPECT_EQ(LVIO_SetupEventSequence(1, longest, nullptr, 1, 0, 1, nullptr, nullptr, 0.0), 0);
    EXPECT_EQ(program(), (Commands{"wewr(0,1,7360)", "wewr(24000000,1,0)", "weht(24000000)"}));
}

TEST_F(EventProgram, RefusedEventFailsButTheWholeProgramIsSent) {
    // The simulator answers the last command of the head with "!". The set-up remembers the
    // failure for its result but carries on, so the three commands of the block still follow.
    open_board({"--reply", "wecc(32767)=!"});
    set_r1(0);
    const double exposure[] = {0.001};
    EXPECT_EQ(LVIO_SetupEventSequence(1, exposure, nullptr, 1, 0, 1, nullptr, nullptr, 0.0), -1);
    EXPECT_EQ(program().size(), 3u);
}

TEST_F(EventProgram, StartedProgramRunsOnTheBoardsClock) {
    open_board();
    set_r1(0x100);
    const double exposure[] = {0.05};
    const int sources[] = {104};
    ASSERT_EQ(LVIO_SetupEventSequence(1, exposure, nullptr, 1, 1, 1, nullptr, sources, 0.0), 0);
    EXPECT_EQ(sim_.log_text().find("# tick"), std::string::npos);  // nothing runs before start
    EXPECT_EQ(LVIO_StartEventSequence(), 0);
    // The program runs on the board's clock, not inside the start call, so the test waits for the
    // block's closing line. The earlier lines are in the log by then.
    const std::string last = "# tick 500 end of block";
    ASSERT_TRUE(
        ct_test::wait_until([&] { return sim_.log_text().find(last) != std::string::npos; }));
    std::string log = sim_.log_text();
    // Offsets in the log stand for order: at tick 0 register 1 is written before register 8, and
    // at tick 500 they are restored in the same order. 7616 is 0x100 | 0x1CC0, and 256 is the
    // register as set.
    size_t a = log.find("# tick 0 reg 1 = 7616");
    size_t b = log.find("# tick 0 reg 8 = 3");
    size_t c = log.find("# tick 500 reg 1 = 256");
    size_t d = log.find("# tick 500 reg 8 = 0");
    ASSERT_NE(a, std::string::npos) << log;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_LT(c, d);
    EXPECT_EQ(LVIO_SendCommand("rreg(%d)", 1), "~256");
    EXPECT_EQ(LVIO_StopEventSequence(), 0);
    Commands all = sent();
    ASSERT_GE(all.size(), 4u);
    // Starting sends res(0) and then eei(1). The set-up's own res(-1) is a different string, so
    // the search cannot stop at it.
    auto start = std::find(all.begin(), all.end(), "res(0)");
    ASSERT_NE(start, all.end());
    EXPECT_EQ(*(start + 1), "eei(1)");
    EXPECT_EQ(Commands(all.end() - 2, all.end()), (Commands{"stop()", "eei(0)"}));
}

}  // namespace
