// The controller link against the real mc770_lv on loopback: the start-up
// handshake, the "?" poll and the stage and shutter keywords.
#include <gtest/gtest.h>

#include <string>

#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "core/keywords.h"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/wait.hpp"
#include "imwin/session.h"
#include "link_fixture.hpp"

namespace {

// Adds nothing to the shared link fixture, which supplies the work folder, the recorded user
// interface and the transport settings; the test starts a separate controller program itself.
class RealController : public link_test::LinkFixture {};

TEST_F(RealController, HandshakePollPositionAndShutters) {
    ct_test::ControllerLauncher controller(work().file("mc770"));
    ct_test::ControllerOptions options;
    options.args = {"-v"};
    ASSERT_TRUE(controller.start(options)) << controller.error();
    link_test::set_shutters(2, 2);
    set_transport("network", controller.port());

    ASSERT_EQ(iPCInit("network"), 0);
    // Exactly one question is expected, and a wrong count stops the test here, before the first
    // entry is indexed.
    ASSERT_EQ(link_test::ui().questions.size(), 1u);
    EXPECT_EQ(link_test::ui().questions[0], "Lower the objective turret before continuing.\n");
    const char* version = IWGetConfig("CT_RECENT_IC_VERSION");
    // The null check stands apart because a null string also counts as different from an empty one
    // and would pass the next check.
    ASSERT_NE(version, nullptr);
    EXPECT_STRNE(version, "");

    // The controller's first replies carry its state; none is garbled.
    for (int i = 0; i < 5; i++) EXPECT_EQ(iPCPollState(), 0) << "poll " << i;

    EXPECT_EQ(CCDSendCommand("GETXYZ", 1), 1);
    EXPECT_EQ(CCDSendCommand("ACTSHUT 17", 1), 1)
        << link_test::RecordingUi::joined(link_test::ui().errors) << "/"
        << link_test::RecordingUi::joined(link_test::ui().warnings) << "/"
        << link_test::RecordingUi::joined(link_test::ui().posts);
    // The single argument 17 covers both lists: with two shutters in each, the first becomes
    // active and the second stays off.
    EXPECT_EQ(link_test::illumination_active(), (std::vector<int>{1, 0}));
    EXPECT_EQ(link_test::camera_active(), (std::vector<int>{1, 0}));
    EXPECT_TRUE(link_test::ui().errors.empty()) << link_test::ui().errors[0];

    // The console text comes from another process and can lag behind the replies, so the log is
    // read anew until both commands appear: C from GETXYZ and SH,17 from ACTSHUT.
    EXPECT_TRUE(ct_test::wait_until([&] {
        std::string log = controller.console();
        return log.find("Client command: C\n") != std::string::npos &&
               log.find("Client command: SH,17\n") != std::string::npos;
    })) << controller.console();
    EXPECT_NE(controller.console().find("Client command: INIT"), std::string::npos);
    EXPECT_NE(controller.console().find("Client command: SYNC,1"), std::string::npos);
}

}  // namespace
