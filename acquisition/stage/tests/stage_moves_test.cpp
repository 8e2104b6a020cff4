// Manual stage steps and their deferred compensation against a controller
// whose stage follows the moves, with a test timer in place of Xt's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "stage/pending_moves.h"
#include "stage/stage_keywords.h"
#include "stage/stage_limits.h"
#include "stage_fixture.hpp"

namespace {

using stage_test::StageFixture;
using Strings = std::vector<std::string>;

// Time-outs held until the test runs them.
struct Pending {
    unsigned long id;
    unsigned long ms;
    void (*fn)(void*);
    void* data;
};
// The timer takes plain function pointers without a context argument, so the held time-outs have
// to be global. SetUp empties the list for each test.
std::vector<Pending> g_pending;
unsigned long g_next_id = 1;

unsigned long add_timeout(unsigned long ms, void (*fn)(void*), void* data) {
    g_pending.push_back({g_next_id, ms, fn, data});
    return g_next_id++;
}
void remove_timeout(unsigned long id) {
    for (auto p = g_pending.begin(); p != g_pending.end(); ++p)
        if (p->id == id) {
            // Erasing invalidates the iterator, so the loop must end here. An unknown id falls
            // through and changes nothing.
            g_pending.erase(p);
            return;
        }
}
const StageTimer kTestTimer = {add_timeout, remove_timeout};

class StageMoves : public StageFixture {
  protected:
    void SetUp() override {
        StageFixture::SetUp();
        g_pending.clear();
        vSetStageTimer(&kTestTimer);
        record_keywords({"CCD", "AVG"});
        ccdstruct->gfGUI_XStep = 10;
        ccdstruct->gfGUI_YStep = 20;
        ccdstruct->gfGUI_ZStep = 1;
        link_test::PointListScript& c = start_moving_peer();
        // The reply must be in place before the limits are read. The clearing afterwards keeps
        // this exchange out of the lines that the tests compare.
        c.reply_for("GET_LIM", "-100,100,-100,100,-500,500");
        ASSERT_EQ(iReadStageLimits(), 1);
        c.clear_lines();
    }
    void TearDown() override {
        // The test timer is taken out before the base class tears the link down, so nothing can be
        // queued in it during that time.
        vSetStageTimer(nullptr);
        StageFixture::TearDown();
    }
    // The controller's move lines, in order.
    Strings moves() {
        // The comma belongs to each word, so "RX," does not also match an RXY line and no line is
        // listed twice.
        Strings out;
        for (const std::string& line : peer().lines())
            for (const char* word : {"RX,", "RY,", "RZ,", "RXY,", "AXY,", "AZ,"})
                if (line.rfind(word, 0) == 0) out.push_back(line);
        return out;
    }
    void run_pending() {
        std::vector<Pending> due;
        // The list is swapped out first, so a callback may add or remove time-outs without
        // disturbing the loop.
        due.swap(g_pending);
        for (const Pending& p : due) p.fn(p.data);
    }
};

TEST_F(StageMoves, ABurstOfFocusStepsCompensatesAndExposesOnce) {
    vMoveStageZUp();
    vMoveStageZUp();
    vMoveStageZUp();
    EXPECT_EQ(moves(), (Strings{"RZ,-1.000,0", "RZ,-1.000,0", "RZ,-1.000,0"}));
    ASSERT_EQ(g_pending.size(), 1u) << "each step replaces the pending compensation";
    EXPECT_EQ(g_pending[0].ms, 350u);
    EXPECT_TRUE(recorded().empty());
    EXPECT_FLOAT_EQ(link_test::z(), -3);
    run_pending();
    EXPECT_EQ(moves().back(), "RZ,0.0,1");
    // Three steps and one compensation make four moves, and the exposure comes with the
    // compensation.
    EXPECT_EQ(moves().size(), 4u);
    EXPECT_EQ(recorded(), Strings{"CCD"});
}

TEST_F(StageMoves, WithoutCompensationEachStepExposes) {
    K3DSetCurrentLMCState(0, 0);
    vMoveStageZDown();
    vMoveStageXYStep(3);
    EXPECT_TRUE(g_pending.empty());
    EXPECT_EQ(moves(), (Strings{"RZ,1.000,0", "RX,10.000,0"}));
    EXPECT_EQ(recorded(), (Strings{"CCD", "CCD"}));
}

TEST_F(StageMoves, StepsFollowTheirDirectionsWithinTheTravel) {
    K3DSetCurrentLMCState(0, 0);
    // The directions 0 to 3 are -Y, +Y, -X and +X, with the steps of 20 in Y and 10 in X from
    // SetUp.
    for (int direction : {0, 1, 2, 3}) vMoveStageXYStep(direction);
    EXPECT_EQ(moves(), (Strings{"RY,-20.000,0", "RY,20.000,0", "RX,-10.000,0", "RX,10.000,0"}));
    clear_records();
    // 95 + 10 passes the limit of 100. The step is refused whole, not shortened to fit, and takes
    // no exposure.
    link_test::x() = 95;
    vMoveStageXYStep(3);
    EXPECT_TRUE(moves().empty());
    EXPECT_EQ(dialog_texts("WARNING"),
              Strings{"Requested location is outside of the stage boundaries."});
    EXPECT_TRUE(recorded().empty());
}

TEST_F(StageMoves, AnExposureFlushesThePendingCompensation) {
    EXPECT_EQ(iFlushPendingLMC(), 0);
    vMoveStageXYStep(1);
    vMoveStageZUp();
    // XY and Z wait under separate time-outs, and a single flush must remove both.
    EXPECT_EQ(g_pending.size(), 2u);
    peer().clear_lines();
    EXPECT_EQ(iFlushPendingLMC(), 1);
    EXPECT_EQ(moves(), Strings{"RXY,0.0,0.0,1"}) << "the XY move compensates Z too";
    EXPECT_TRUE(g_pending.empty());
    EXPECT_TRUE(recorded().empty()) << "the caller exposes";
    EXPECT_EQ(iFlushPendingLMC(), 0);
}

TEST_F(StageMoves, AcquireAveragesFromTwoFrames) {
    vTakeStageImage();
    // Above one frame the keyword changes to AVG, with the frame count and the exposure as its
    // arguments.
    ccdstruct->iFramesToAvg = 3;
    ccdstruct->gfExposure = 0.25f;
    vTakeStageImage();
    EXPECT_EQ(recorded(), (Strings{"CCD", "AVG 3,0.250000"}));
}

}  // namespace
