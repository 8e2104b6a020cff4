// Without a laser module no laser can be used and nothing is a Flashtrace
// design.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kinetics/pk_control.h"

namespace {

std::vector<std::string> messages;

TEST(PKControlAbsent, NoLaserIsUsableAndTheReasonIsShown) {
    vSetPKControlMessageSink([](const char* text) { messages.emplace_back(text); });
    EXPECT_EQ(iPKControlHasLasers(), 0);
    EXPECT_EQ(iPKControlCheckLaserUsable(0, 0), 0);
    EXPECT_EQ(messages, std::vector<std::string>{"A valid laser has not been specified"});
    EXPECT_EQ(iPKReadExperimentMacro("/nonexistent/design.mac"), 0);
    vSetPKControlMessageSink(nullptr);
}

}  // namespace
