// The periodic state poll runs from the X event loop at the configured
// interval once PCPOLL has started it.
#include <gtest/gtest.h>

#include <X11/Intrinsic.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "core/keywords.h"
#include "ct_test/xvfb.hpp"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "link_fixture.hpp"
#include "scripted_peer.hpp"

namespace {

class PollTimer : public link_test::LinkFixture {};

TEST_F(PollTimer, PollsEveryIntervalFromTheEventLoop) {
    // The form library keeps its display for the rest of the process.
    ct_test::Xvfb& x = ct_test::process_xvfb();
    ASSERT_TRUE(x.running()) << x.error();
    ASSERT_NE(WMInit("polltimer"), nullptr);
    IWSetConfig("CONTROLLER_POLLING_INTERVAL", "20");
    link_test::ScriptedPeer peer([](const std::string&) { return std::string(); });
    set_transport("network", peer.port());
    ASSERT_EQ(iPCInit("network"), 0);
    EXPECT_EQ(lPCGetPollingInterval(), 20);

    auto polls = [&] {
        auto f = peer.frames();
        return std::count(f.begin(), f.end(), std::string("?;"));
    };
    EXPECT_EQ(CCDSendCommand("PCPOLL", 1), 1);
    EXPECT_EQ(polls(), 1) << "the first poll runs at once";
    EXPECT_EQ(iPCIsPolling(), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (polls() < 5 && std::chrono::steady_clock::now() < deadline)
        XtAppProcessEvent(WMRetAppContext(), XtIMAll);
    EXPECT_GE(polls(), 5);

    vPCStopPolling();
    EXPECT_EQ(iPCIsPolling(), 0);
}

// An interval that is no time from 1 ms to a day keeps the default: a
// negative one would stop the polling, 0 would poll without pause.
TEST_F(PollTimer, IntervalOutsideAMillisecondToADayKeepsTheDefault) {
    ct_test::Xvfb& x = ct_test::process_xvfb();
    ASSERT_TRUE(x.running()) << x.error();
    ASSERT_NE(WMInit("polltimer"), nullptr);
    const struct {
        const char* setting;
        long interval;
    } cases[] = {{"-5", 100}, {"0", 100}, {"86400001", 100},     {"99999999999999999999", 100},
                 {"x", 100},  {"1", 1},   {"86400000", 86400000}};
    for (const auto& c : cases) {
        IWSetConfig("CONTROLLER_POLLING_INTERVAL", c.setting);
        link_test::ScriptedPeer peer([](const std::string&) { return std::string(); });
        set_transport("network", peer.port());
        ASSERT_EQ(iPCInit("network"), 0) << c.setting;
        EXPECT_EQ(lPCGetPollingInterval(), c.interval) << c.setting;
        vPCCloseLink();
    }
}

}  // namespace
