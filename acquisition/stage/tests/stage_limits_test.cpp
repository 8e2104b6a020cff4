// Whether the stage's travel, as GET_LIM reports it, holds a microtiter
// plate.
#include <gtest/gtest.h>

#include "stage/stage_limits.h"

namespace {

TEST(StageLimits, APlateNeedsTheFullTravelInXAndY) {
    struct Case {
        const char* reply;
        int holds;
    };
    const Case cases[] = {
        {"-60000.000,60000.000,-40000.000,40000.000,-300.000,300.000", 1},
        // Exactly the plate's size is enough.
        {"0,102208,0,68384,0,100", 1},
        {"0,102207.9,0,68384,0,100", 0},
        {"0,102208,0,68383.9,0,100", 0},
        // Limits given high to low count by their span.
        {"65000,-49600,45000,-45000,-500,500", 1},
        // The +-5 mm test stage.
        {"-5000.000,5000.000,-4000.000,4000.000,-300.000,300.000", 0},
        // Replies that are not six numbers.
        {"", 0},
        {"-60000,60000,-40000,40000", 0},
        {"Unrecognized command", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(iStageLimitsHoldPlate(c.reply), c.holds);
    }
    EXPECT_EQ(iStageLimitsHoldPlate(nullptr), 0);
}

}  // namespace
