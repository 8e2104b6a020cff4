// The digital I/O card in process against the simulated card: opening with
// and without port directions, the missing card, trigger pulses and the
// interrupt flag raised from the card library's thread.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ct_test/dio_card_sim.hpp"
#include "ct_test/wait.hpp"
#include "mc770/pcidio.h"

namespace {

using Lines = std::vector<std::string>;

// Returns just the printed text. An action that also has a status stores it in a variable captured
// by reference, as the callers below do.
template <typename Action>
std::string stdout_of(Action action) {
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

class DioCard : public ::testing::Test {
  protected:
    void open(const std::vector<std::string>& options = {}) {
        ASSERT_TRUE(card_.start(options)) << card_.error();
        // Preset to a failure, so a 0 can only have come from PCIDIO_Initialize().
        int result = -1;
        out_ = stdout_of([&] { result = PCIDIO_Initialize(); });
        ASSERT_EQ(result, 0) << out_;
    }
    void TearDown() override {
        PCIDIO_Close();
        // The flag belongs to the module and not to the fixture, so a value left by one test would
        // be seen by the next.
        PCIDIO_SetIrqFlag(0);
    }
    ct_test::DioCardSim card_;
    std::string out_;
};

TEST_F(DioCard, OpeningSetsThePortsAndRegistersBothCallbacks) {
    open({"--model", "DIO-96"});
    EXPECT_EQ(out_, "Initializing PCI-DIO....(DIO-96)\n");
    // Port 3 is made the output and port 2 is set the other way before the callbacks are
    // registered. The list is compared whole, so a changed order fails as well.
    EXPECT_EQ(card_.texts(), (Lines{"init", "info 0", "mode 0 3 1", "mode 0 2 0",
                                    "callback 0 5 1 0", "callback 0 9 2 0"}));
}

TEST_F(DioCard, FixedDirectionCardIsNotSetUp) {
    open({"--config-value", "0"});
    // Only the two mode calls are missing; the callbacks are registered on such a card too.
    EXPECT_EQ(card_.texts(), (Lines{"init", "info 0", "callback 0 5 1 0", "callback 0 9 2 0"}));
}

// A card call that is made to fail, the message expected for it, and the calls up to and including
// the failing one.
struct FailureCase {
    const char* verb;
    const char* message;
    Lines calls;
};

TEST(DioCardFailure, EachStepReturnsTheCardsStatus) {
    const FailureCase cases[] = {
        {"mode",
         "PCIDIO_Initialize: failed to set DIO port 3 mode to output.",
         {"init", "info 0", "mode 0 3 1"}},
        {"callback",
         "PCIDIO_InstallIRQ: Failed to set event callback (status=7)!\n",
         {"init", "info 0", "mode 0 3 1", "mode 0 2 0", "callback 0 5 1 0"}},
    };
    for (const FailureCase& c : cases) {
        ct_test::DioCardSim card;
        // The card answers the chosen call with 7, a value that must come back unchanged from
        // PCIDIO_Initialize(). The expected calls end with the failing one, so nothing further is
        // tried after it.
        ASSERT_TRUE(card.start({"--fail", std::string(c.verb) + "=7"})) << card.error();
        int result = 0;
        std::string out = stdout_of([&] { result = PCIDIO_Initialize(); });
        EXPECT_EQ(result, 7) << c.verb;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(card.texts(), c.calls) << c.verb;
        PCIDIO_Close();
    }
}

TEST(DioCardMissing, NoCardIsAnInitialisationErrorAndNothingElse) {
    ct_test::WorkDir empty("nodio", false, false);
    // Points the card library at an empty directory, where it finds no card.
    empty.setenv("MC770_DIO_DIR", empty.path());
    int result = 0;
    std::string out = stdout_of([&] { result = PCIDIO_Initialize(); });
    EXPECT_NE(result, 0);
    // Compared whole, so no other text may follow the error. A trigger afterwards must fail too.
    EXPECT_EQ(out, "Driver Initialization Error !!! PIO Card Error: " + std::to_string(result));
    EXPECT_NE(PCIDIO_Trigger(0), 0);
}

TEST_F(DioCard, TriggerDrivesTheOutputHighThenLowEvenForZeroMilliseconds) {
    open();
    for (int ms : {0, 120}) {
        // The edges of the earlier pass stay in the log, so the new pair is found by its offset.
        size_t before = card_.edges().size();
        ASSERT_EQ(PCIDIO_Trigger(ms), 0);
        ASSERT_TRUE(card_.wait_count(card_.texts().size()));
        auto edges = card_.edges();
        ASSERT_EQ(edges.size(), before + 2);
        EXPECT_EQ(edges[before].text, "# out high");
        EXPECT_EQ(edges[before + 1].text, "# out low");
        // The duration is a lower bound: a pulse may last longer than asked, but not shorter. For
        // 0 the two edges must still both appear.
        EXPECT_GE(edges[before + 1].ms - edges[before].ms, ms);
    }
}

TEST_F(DioCard, LoopbackRaisesTheFlagOnlyWhileTheInterruptIsInstalled) {
    open({"--loopback"});
    PCIDIO_SetIrqFlag(0);
    ASSERT_EQ(PCIDIO_Trigger(0), 0);
    EXPECT_EQ(PCIDIO_IrqReceived(), 0);
    // Both arguments of PCIDIO_InstallIRQ() must lead to a raised flag.
    for (int on : {1, 0}) {
        ASSERT_EQ(PCIDIO_InstallIRQ(on), 0);
        ASSERT_EQ(PCIDIO_Trigger(0), 0);
        // The flag is set from another thread, so it may come a little after PCIDIO_Trigger() has
        // returned.
        EXPECT_TRUE(ct_test::wait_until([] { return PCIDIO_IrqReceived() == 1; })) << on;
        EXPECT_EQ(PCIDIO_RemoveIRQ(), 0);
        // Without this the second pass would find the flag of the first and succeed without an
        // interrupt.
        EXPECT_EQ(PCIDIO_SetIrqFlag(0), 0);
    }
    EXPECT_TRUE(card_.wait_for_prefix("# irq 2"));
}

}  // namespace
