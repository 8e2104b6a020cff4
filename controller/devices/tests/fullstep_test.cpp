// Full-step motors: emulated moves and limits, and against the simulated
// stage-motor controller the LMC overshoot, soft limits with the LMC offset,
// encoder resets and homing onto a limit that never releases.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ct_test/sim_peer.hpp"
#include "mc770/controller.h"
#include "mc770/fullstep.h"
#include "qs32/qs32.h"

namespace {

using Lines = std::vector<std::string>;

// One unit per revolution at 200 steps makes a step of 0.005, the figure behind the expected
// positions in these tests. Motor number 0 gives an emulated motor; the tests on the simulated
// controller pass a real channel.
FullStepMotorConfig config(int motor, double min, double max) {
    FullStepMotorConfig c;
    c.motorNumber = motor;
    c.distancePerRevolution = 1.0;
    c.stepsPerRevolution = 200;
    c.minimumPosition = min;
    c.maximumPosition = max;
    c.homingMove = -1.0;
    c.encoderCountsPerRevolution = 0;
    return c;
}

TEST(EmulatedFullStepMotor, MovePastTheRangeEndsAtItsEnd) {
    g_controller.verbosity = 0;
    FullStepMotor m("emulated", config(0, -5, 5));
    EXPECT_NEAR(m.step_size(), 0.005, 1e-12);
    m.move_to(2.0);
    m.wait_for_move();
    EXPECT_DOUBLE_EQ(m.position(), 2.0);
    EXPECT_EQ(m.move_result(), 0);
    // 7.0 lies past the maximum of 5, so the move ends at 5 and its result is 1 instead of 0.
    m.move_to(7.0);
    m.wait_for_move();
    EXPECT_DOUBLE_EQ(m.position(), 5.0);
    EXPECT_EQ(m.move_result(), 1);
    EXPECT_EQ(m.status(), 2);
    EXPECT_EQ(m.reset_encoder(), 1);
}

// 0.0001 is 0.02 of a step and goes up to one step, 0.005. -0.0001 is -0.02 of a step and goes up
// to 0, so the rounding is towards plus and not away from zero.
TEST(EmulatedFullStepMotor, StepsRoundUp) {
    FullStepMotor m("emulated", config(0, -5, 5));
    m.set_position(0.0001);
    EXPECT_DOUBLE_EQ(m.position(), 0.005);
    m.set_position(-0.0001);
    EXPECT_DOUBLE_EQ(m.position(), 0.0);
}

TEST(EmulatedFullStepMotor, HomingNeedsEightStepsOfRange) {
    g_controller.verbosity = 0;
    // 0.03 / 0.005 = 6 steps, two short of the eight that homing needs.
    FullStepMotorConfig c = config(0, 0, 0.03);  // 6 steps
    FullStepMotor m("emulated", c);
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.home_to_hard_stop(c), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Move out of range.\n"), std::string::npos) << err;
}

TEST(MoveErrorTest, CarriesItsText) {
    // Copied because throwing and catching by value copy an exception, and the text has to survive
    // that.
    MoveError e;
    MoveError copy = e;
    EXPECT_STREQ(copy.what(), "Quietstep Move Error");
}

class SimFullStepMotor : public ::testing::Test {
  protected:
    void start(const std::vector<std::string>& options = {}) {
        ASSERT_TRUE(peer_.start(options)) << peer_.error();
        ASSERT_EQ(qs_init(), 0);
        g_controller.verbosity = 0;
        skip_ = peer_.texts().size();
    }
    // The motors are locals of the test body, so they are gone before the connection is closed
    // here.
    void TearDown() override { qs_exit(); }
    Lines since() {
        Lines out = peer_.texts(skip_);
        skip_ += out.size();
        return out;
    }
    // Only the lines of one kind ("MA", "WAL", …).
    Lines only(const std::string& word) {
        // since() moves past all new lines, also those of other kinds, so two calls cannot pick
        // two kinds from the same stretch.
        Lines out;
        for (const auto& l : since())
            if (l.rfind(word + ",", 0) == 0) out.push_back(l);
        return out;
    }
    ct_test::SimPeer peer_{"sim_stage_motor", true};
    size_t skip_ = 0;
};

TEST_F(SimFullStepMotor, LmcOvershootAndSoftLimits) {
    start();
    FullStepMotor m("field stop", config(3, -1000, 1000));
    // These four lines come from the constructor. The gain is 200 steps / 1.0 per revolution =
    // 200, so later positions appear on the wire in steps.
    EXPECT_EQ(since(), (Lines{"RS,3", "WSTP,3,200", "WGAIN,3,200.000000", "RP,3"}));
    // An offset of ten steps makes an upward move go to 110 first and then back to 100. The
    // downward move to -50 already arrives from above and needs one move only.
    m.set_lmc_offset(10 * m.step_size());
    m.move_to(100 * m.step_size());
    m.wait_for_move();
    EXPECT_EQ(only("MA"), (Lines{"MA,3,     110.000", "MA,3,     100.000"}));
    m.move_to(-50 * m.step_size());
    m.wait_for_move();
    EXPECT_EQ(only("MA"), (Lines{"MA,3,     -50.000"}));

    // With a negative offset the overshoot lies below the target, so the lower limit is written
    // ten steps further out, 1000 - 10 = 990, and the upper one stays at 2000.
    m.set_lmc_offset(-10 * m.step_size());
    EXPECT_EQ(m.set_min_position(1000 * m.step_size()), 0);
    EXPECT_EQ(m.set_max_position(2000 * m.step_size()), 0);
    EXPECT_EQ(since(), (Lines{"WAL,3,990.000000", "WAR,3,2000.000000"}));
}

TEST_F(SimFullStepMotor, LastingEncoderErrorGivesSixResets) {
    start({"--encoder-error", "4"});
    FullStepMotor m("cvf", config(4, -10, 10));
    since();
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.reset_encoder(), 1);
    std::string err = testing::internal::GetCapturedStderr();
    size_t retries = 0;
    const std::string retry = "FullStepMotor::reset_encoder: retry qs_reset_encoder";
    // Counts each occurrence by searching on from one character past the last. The retries are
    // numbered from 0, so six of them end with number 5.
    for (size_t at = err.find(retry); at != std::string::npos; at = err.find(retry, at + 1))
        ++retries;
    EXPECT_EQ(retries, 6u) << err;
    EXPECT_NE(err.find("retry qs_reset_encoder 5 status 0,0x400\n"), std::string::npos) << err;
    // Starts after the lines the constructor sent, which since() has already passed.
    Lines lines = peer_.texts(skip_);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "RSTENC,4"), 6);
}

TEST_F(SimFullStepMotor, LimitThatNeverReleasesStopsAfter300Steps) {
    start({"--stuck-limit", "5", "--travel", "5=-2:2"});
    FullStepMotorConfig c = config(5, -1, 1);
    // The homing move of -5 is longer than the simulated travel down to -2, so the motor is sure
    // to reach the limit.
    c.homingMove = -5.0;
    FullStepMotor m("tirf", c);
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.home_to_limit(c, 6), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Did not move out of limit switch after 300 steps during single-step moves "
                       "while homing tirf\n"),
              std::string::npos)
        << err;
    // The approach move and 300 single steps.
    EXPECT_EQ(only("MA").size(), 301u);
}

}  // namespace
