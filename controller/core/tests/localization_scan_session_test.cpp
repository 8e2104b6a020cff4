// CAM_SCANDORVIN and CAM_SCANSAMR over TCP on the real controller with the
// laser module's two lasers: the refusals (with and without the end mark),
// the depletion switch, pulses below the laser's minimum power, power and
// duration changes between events as the laser module sees them, lamp and
// laser reporter channels with the image slots cycling, channels without
// images, and aborts.

#include <gtest/gtest-spi.h>

#include <cstdlib>

#include "ct_test/dio_card_sim.hpp"
#include "ct_test/pvcam_sim.hpp"
#include "laser_scan_env.hpp"

namespace {

using namespace laser_scan_test;

// CAM_SCANDORVIN arguments 0-17 with these defaults: camera 1, no depletion
// (laser 1 at 50 % for 1 s when asked), one pre-sequence image, imaging at
// 50 %, no focus hold, laser 1 imaging (source 6) through the laser shutter,
// exposure 0.01, gated, two pulse sequences of the given events.
struct Dorvin {
    std::string camera = "1", depletion = "-1", depletionPower = "50", depletionTime = "1";
    std::string pre = "1", power = "50", focus = "0", depth = "0.5", threshold = "0.1";
    std::string iterations = "3", imaging = "6", em = "0", nd = "0", exposure = "0.01";
    std::string mask = "1", mode = "0", sequences = "2";
    // Event groups: source, power, duration, reporter images.
    std::vector<std::string> events = {"7,50,0.125,2"};
    std::string command() const {
        std::string out = "CAM_SCANDORVIN";
        for (const std::string* a :
             {&camera, &depletion, &depletionPower, &depletionTime, &pre, &power, &focus, &depth,
              &threshold, &iterations, &imaging, &em, &nd, &exposure, &mask, &mode, &sequences})
            out += "," + *a;
        out += "," + std::to_string(events.size());
        for (const auto& e : events) out += "," + e;
        return out;
    }
};

class DorvinSession : public LaserScanSession {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_EQ(ask("CAM_SETUP,1,0.01,64,48,1,1;\\"), "\\") << launcher_->errors();
    }
    bool said(const std::string& text) {
        return launcher_->console().find(text) != std::string::npos ||
               launcher_->errors().find(text) != std::string::npos;
    }
    // The laser module's second-shutter openings ("wss,...") since `mark`.
    size_t module_count(size_t mark, const std::string& prefix) {
        size_t n = 0;
        for (const auto& l : module_.texts(mark))
            if (l.rfind(prefix, 0) == 0) ++n;
        return n;
    }
};

// A peer that does not come up ends the set-up at once with one failure
// naming it; the controller is not started and nothing is sent.
class PeerStartFailure : public DorvinSession {
  protected:
    void SetUp() override {}
};

TEST_F(PeerStartFailure, SetUpStopsAtThePeerThatDidNotStart) {
    board_options_ = {"--no-such-option"};
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        DorvinSession::SetUp();
    }
    // The peer's failure, then the set-up's own stop at it.
    ASSERT_GE(failures.size(), 1);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("sim_usbio did not start"),
              std::string::npos)
        << failures.GetTestPartResult(0).message();
    for (int i = 0; i < failures.size(); ++i)
        EXPECT_TRUE(failures.GetTestPartResult(i).fatally_failed())
            << failures.GetTestPartResult(i).message();
    EXPECT_FALSE(launcher_);
    EXPECT_LT(fd_, 0);
}

TEST_F(DorvinSession, RefusalsEndWithTheEndMarkAndTheMessage) {
    struct Case {
        std::function<void(Dorvin&)> change;
        std::string message;
    } cases[] = {
        {[](Dorvin& d) { d.depletion = "0"; },
         "SCANDORVIN: Requested depletion laser ID 0 is invalid.\n"},
        {[](Dorvin& d) { d.depletion = "3"; },
         "SCANDORVIN: Requested depletion laser ID 3 is invalid.\n"},
        {[](Dorvin& d) { d.depletionPower = "101"; },
         "SCANDORVIN: Requested depletion laser power 101% is invalid.\n"},
        {[](Dorvin& d) {
             d.events = {"7,50,0,1", "7,50,0.125,1"};
         },
         "SCANDORVIN: Requested continuous activation is only valid for single event "
         "sequences.\n"},
        {[](Dorvin& d) { d.events = {"7,50,0,1"}; },
         "SCANDORVIN: Requested continuous activation is not supported without continuous "
         "imaging laser.\n"},
        {[](Dorvin& d) { d.events = {"2,50,0.125,1"}; },
         "SCANDORVIN: Requested activation event 0 laser -4 is invalid.\n"},
        {[](Dorvin& d) { d.events.assign(6, "7,50,0.125,1"); },
         "SCANDORVIN: The requested number of activation events 6 exceeds the maximum 5.\n"},
        {[](Dorvin& d) { d.imaging = "0"; },
         "SCANDORVIN: requested imaging laser -5 is invalid.\n"},
        {[](Dorvin& d) { d.mask = "2"; },
         "SCANDORVIN: requested imaging shutter mask mismatched for laser imaging (2).\n"},
        {[](Dorvin& d) { d.em = "6"; },
         "SCANDORVIN: Requested report image EM filter 6 is invalid.\n"},
        {[](Dorvin& d) { d.camera = "x"; },
         "SCANDORVIN: Unable to determine the requested camera ID.\n"},
        // numbers that would sleep or arm without bound
        {[](Dorvin& d) { d.events = {"7,50,inf,2"}; },
         "SCANDORVIN: Unable to determine activation event 0 duration.\n"},
        {[](Dorvin& d) { d.events = {"7,50,100000,2"}; },
         "SCANDORVIN: Requested activation event 0 duration 100000 s exceeds the maximum 86400 "
         "s.\n"},
        {[](Dorvin& d) { d.sequences = "2000000000"; },
         "SCANDORVIN: The requested number of images 4000000000 exceeds the maximum "
         "2147483647.\n"},
    };
    for (const auto& c : cases) {
        Dorvin d;
        c.change(d);
        Stream s = scan(d.command());
        EXPECT_FALSE(s.started) << d.command();
        EXPECT_TRUE(s.endMark) << d.command();
        EXPECT_TRUE(s.images.empty());
        EXPECT_EQ(s.reply, "!" + c.message + "\\") << d.command();
    }
    Stream s = scan("CAM_SCANDORVIN,1,-1,50,1,1,50,0,0.5,0.1,3,6,0,0,0.01,1,0,2,1,7,50,0.125");
    EXPECT_EQ(s.reply, "!SCANDORVIN: Syntax error, not enough arguments (21,22).\n\\");
}

TEST_F(DorvinSession, PulseSequencesStreamTheirReporterImages) {
    // The second event lies below its laser's 10 % minimum: no pulse.
    Dorvin d;
    d.events = {"7,50,0.125,2", "7,5,0.5,1"};
    size_t mark = module_.texts().size();
    Stream s = scan(d.command());
    EXPECT_TRUE(s.problem.empty()) << s.problem << launcher_->errors();
    EXPECT_TRUE(s.started);
    EXPECT_EQ(s.images.size(), 1u + 2 * 3);
    EXPECT_FALSE(s.abortMark);
    EXPECT_TRUE(s.endMark);
    EXPECT_EQ(s.reply, "\\");
    EXPECT_EQ(module_count(mark, "wss,"), 2u) << ::testing::PrintToString(module_.texts(mark));
    EXPECT_TRUE(said(" - Fluorophore depletion was not requested.\n"));
    EXPECT_TRUE(said("SCANDORVIN: total number of requested images is 6.\n"));
    // The command's closing "\" is not read as a stray byte between events.
    EXPECT_FALSE(said("Warning: unrecognized character")) << launcher_->errors();

    // No pulse sequences: the pre-sequence image, the end mark, an empty reply
    // (once laser 2 has warmed up at its new power).
    set_clock(200000);
    d.sequences = "0";
    ASSERT_TRUE(ct_test::wait_until([&] {
        s = scan(d.command());
        return s.reply.find("is not ready") == std::string::npos;
    })) << s.reply;
    EXPECT_TRUE(s.started);
    EXPECT_EQ(s.images.size(), 1u);
    EXPECT_TRUE(s.endMark);
    EXPECT_EQ(s.reply, "\\");
}

TEST_F(DorvinSession, AnEventBelowTheMinimumLeavesItsLaserWarmingUpAtTheMinimum) {
    // Laser 2 (module channel 3, 20 mW, 10 % minimum, 2 s power change
    // delay) asked for 5 %: set to its minimum, then warming up.
    Dorvin d;
    d.events = {"7,5,0.5,1"};
    size_t mark = module_.texts().size();
    Stream s = scan(d.command());
    EXPECT_EQ(s.images.size(), 1u + 2);
    EXPECT_EQ(s.reply, "\\");
    EXPECT_TRUE(module_sent(mark, "wlep,3,2.00")) << ::testing::PrintToString(module_.texts(mark));
    EXPECT_EQ(module_count(mark, "wss,"), 0u);
    // Status, powered, active and remaining seconds of each laser.
    std::string status = ask("GET_LASER_STATUS,1;\\");
    EXPECT_EQ(status.substr(0, 23), "1,1,2,2,1,1,0.00,3,1,0,") << status;
    EXPECT_GT(std::atof(status.c_str() + 23), 1.5) << status;
    d.events = {"7,50,0.125,2"};
    EXPECT_EQ(scan(d.command()).reply,
              "!SCANDORVIN: Requested activation laser 2 is not ready.\n\\");

    // Once the delay has passed the laser is ready and the next scan pulses
    // it at the power it asks for.
    set_clock(113000);
    EXPECT_EQ(ask("GET_LASER_STATUS,1;\\"), "1,1,2,2,1,1,0.00,2,1,0,0.00\\");
    mark = module_.texts().size();
    s = scan(d.command());
    EXPECT_TRUE(s.problem.empty()) << s.problem;
    EXPECT_EQ(s.images.size(), 1u + 2 * 2);
    EXPECT_EQ(s.reply, "\\");
    EXPECT_TRUE(module_sent(mark, "wlep,3,10.00"));
    EXPECT_EQ(module_count(mark, "wss,"), 2u);
}

TEST_F(DorvinSession, DepletionPulsesTheImagingLaser) {
    Dorvin d;
    d.depletion = "1";
    d.sequences = "1";
    size_t mark = board_mark();
    Stream s = scan(d.command());
    EXPECT_TRUE(s.problem.empty()) << s.problem;
    EXPECT_EQ(s.images.size(), 3u);
    EXPECT_EQ(s.reply, "\\");
    EXPECT_GE(board_count(mark, kLaserOpen), 1u);
    EXPECT_TRUE(said(" - Starting fluorophore depletion.\n"));
    EXPECT_TRUE(said(" - Fluorophore depletion finished.\n"));
}

TEST_F(DorvinSession, PowerChangeAppliesBeforeTheEventsNextPulse) {
    Dorvin d;
    d.events = {"7,20,0.125,2"};
    d.sequences = "6";
    size_t mark = module_.texts().size();
    // The request is on its way before the first event ends.
    gate_.hold_after(1);
    Stream s = scan(d.command(), [&](size_t n) {
        if (n == 1) {
            EXPECT_TRUE(send_all(fd_, "A0050"));
            gate_.release();
        }
    });
    EXPECT_TRUE(s.problem.empty()) << s.problem;
    EXPECT_EQ(s.images.size(), 13u);
    EXPECT_EQ(s.reply, "\\");
    EXPECT_TRUE(said(" - adjusting activation channel 0 to new 50 percent power.\n"));
    // Laser 2 (module channel 3, 20 mW) at 50 %: set between the first two
    // pulses, as soon as the request was read after the first event.
    std::vector<std::string> lines = module_.texts(mark);
    size_t power = lines.size(), pulses = 0, before = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == "wlep,3,10.00" && power == lines.size()) {
            power = i;
            before = pulses;
        }
        if (lines[i].rfind("wss,", 0) == 0) ++pulses;
    }
    ASSERT_LT(power, lines.size()) << ::testing::PrintToString(lines);
    EXPECT_EQ(before, 1u);
    EXPECT_EQ(pulses, 6u);
}

TEST_F(DorvinSession, InvalidChangeRequestsAbort) {
    struct Case {
        const char* request;
        std::string message;
    } cases[] = {
        {"A1050", " - power change request event index 1 is invalid.\n"},
        {"A0101", " - power change request 101 is invalid.\n"},
        // The console shows the micro sign's byte 0xB5 as its code.
        {"D0-001", " - duration change request -1 \\xb5sec is invalid.\n"},
        {"X", "Aborting current operation with code X...\n"},
    };
    for (const auto& c : cases) {
        Dorvin d;
        d.sequences = "50";
        Stream s = scan(d.command(), [&](size_t n) {
            if (n == 1) {
                EXPECT_TRUE(send_all(fd_, c.request));
            }
        });
        EXPECT_TRUE(s.problem.empty()) << s.problem;
        EXPECT_TRUE(s.abortMark) << c.request;
        EXPECT_TRUE(s.abortBeforeEnd) << c.request;
        EXPECT_TRUE(s.endMark) << c.request;
        EXPECT_EQ(s.reply, "\\") << c.request;
        EXPECT_LT(s.images.size(), 1u + 100) << c.request;
        EXPECT_TRUE(said(c.message)) << c.request;
    }
}

TEST_F(DorvinSession, ZeroDurationInGatedModeGivesAnEmptyPulse) {
    Dorvin d;
    d.sequences = "3";
    Stream s = scan(d.command(), [&](size_t n) {
        if (n == 1) {
            EXPECT_TRUE(send_all(fd_, "D00000"));
        }
    });
    EXPECT_EQ(s.images.size(), 7u);
    EXPECT_EQ(s.reply, "\\");
    EXPECT_TRUE(said(" - adjusting activation channel 0 to new 0.0000 sec duration.\n"));
}

// Frames of 2 MB from the simulated PVCAM camera, each with its own noise,
// and a buffer that holds two pulse sequences, read by a client that lags
// behind: the scan rewrites no image slot before its image has gone.
class DorvinLargeFrameSession : public DorvinSession {
  protected:
    void SetUp() override {
        ASSERT_TRUE(card_.start({"--listen-line", "dio_irq"}))
            << "sim_dio_card did not start: " << card_.error();
        ASSERT_TRUE(
            camera_.start_with("camera CoolSNAP HQ2\nchip HQ2-ICX285\nsensor 1024 1024\n"
                               "scene bias=100 read=1 rate=1000\n",
                               {"--instant"}))
            << "sim_pvcam did not start: " << camera_.error();
        ASSERT_NO_FATAL_FAILURE(start("", "", "[Camera]\nCamera Type = 12\nBuffer Size Mb = 64\n"));
        ASSERT_EQ(ask("CAM_SETUP,1,0.01,1024,1024,1,1;\\"), "\\") << launcher_->errors();
    }
    ct_test::DioCardSim card_;
    ct_test::PvcamSim camera_;
};

TEST_F(DorvinLargeFrameSession, SlowClientGetsEveryImageOnce) {
    Dorvin d;
    d.events = {"7,5,0.125,3"};  // below the laser's minimum: no pulse
    d.sequences = "8";
    // The client stops reading after the pre-sequence image until the
    // camera has made the first image of the second sequence, the first
    // that takes a slot of the first sequence, whose images it still holds.
    const size_t before = camera_.requests("frame ").size();
    Stream s = scan(d.command(), [&](size_t n) {
        if (n != 1) return;
        EXPECT_TRUE(ct_test::wait_until(
            [&] { return camera_.requests("frame ").size() >= before + 1 + 3 + 1; },
            std::chrono::seconds(60)))
            << camera_.log_text();
    });
    EXPECT_TRUE(s.problem.empty()) << s.problem << launcher_->errors();
    ASSERT_EQ(s.images.size(), 1u + 8 * 3);
    EXPECT_EQ(s.reply, "\\");
    // A slot rewritten before its send would show as a repeated frame.
    for (size_t a = 0; a < s.images.size(); ++a)
        for (size_t b = a + 1; b < s.images.size(); ++b)
            EXPECT_FALSE(s.images[a].pixels == s.images[b].pixels)
                << "images " << a << " and " << b << " are the same";
}

// ---- activation and reporter scan ----

// CAM_SCANSAMR arguments 0-10 with these defaults: camera 1, no focus hold,
// two sequences, a lamp activation through EX filter 3 and the lamp shutter
// for 0.125 s, then the given channels (source, EM, ND, exposure, mask,
// images).
struct Samr {
    std::string camera = "1", focus = "0", depth = "0.5", threshold = "0.1", iterations = "3";
    std::string sequences = "2", source = "3", nd = "0", duration = "0.125", mask = "2";
    std::vector<std::string> channels = {"6,1,0,0.01,1,2", "2,2,0,0.01,2,1"};
    std::string command() const {
        std::string out = "CAM_SCANSAMR";
        for (const std::string* a : {&camera, &focus, &depth, &threshold, &iterations, &sequences,
                                     &source, &nd, &duration, &mask})
            out += "," + *a;
        out += "," + std::to_string(channels.size());
        for (const auto& c : channels) out += "," + c;
        return out;
    }
};

using SamrSession = DorvinSession;

TEST_F(SamrSession, LaserAndLampChannelsStreamInOrder) {
    ASSERT_EQ(ask("CAM_SETUP,1,0.001,512,512,1,1;\\"), "\\");
    // 512 x 512 frames, three per sequence: five sequences fill the 8 MB
    // buffer, so the slots cycle once in six sequences.
    Samr r;
    r.sequences = "6";
    r.channels = {"6,1,0,0.001,1,2", "2,2,0,0.001,2,1"};
    size_t mark = board_mark();
    Stream s = scan(r.command());
    EXPECT_TRUE(s.problem.empty()) << s.problem << launcher_->errors();
    EXPECT_TRUE(s.started);
    EXPECT_EQ(s.images.size(), 18u);
    EXPECT_FALSE(s.abortMark);
    EXPECT_TRUE(s.endMark);
    EXPECT_EQ(s.reply, "\\");
    EXPECT_TRUE(said("SAMR: Cleared buffers.\n")) << launcher_->console();
    // The lamp shutter opens for each activation and each lamp channel.
    EXPECT_EQ(board_count(mark, "wrb(5,0,1)"), 12u);
    EXPECT_EQ(last_state("wrb(4,0,"), '0');
    EXPECT_EQ(last_state("wrb(5,0,"), '0');
}

TEST_F(SamrSession, ChannelsWithoutImagesRunTheActivationsOnly) {
    Samr r;
    r.channels = {"2,2,0,0.01,2,0"};
    size_t mark = board_mark();
    Stream s = scan(r.command());
    EXPECT_TRUE(s.started);
    EXPECT_TRUE(s.images.empty());
    EXPECT_TRUE(s.endMark);
    EXPECT_EQ(s.reply, "\\");
    EXPECT_EQ(board_count(mark, "wrb(5,0,1)"), 4u);
}

TEST_F(SamrSession, RefusalsSendNothingButTheReply) {
    struct Case {
        std::function<void(Samr&)> change;
        std::string message;
    } cases[] = {
        {[](Samr& r) { r.source = "-1"; },
         "SCANSAMR: requested activation EX source is invalid (-1).\n"},
        {[](Samr& r) { r.source = "8"; },
         "SCANSAMR: requested activation EX source is invalid (8).\n"},
        {[](Samr& r) { r.channels = {"-1,1,0,0.01,2,1"}; },
         "SCANSAMR: requested reporter 0 EX source is invalid (-1).\n"},
        {[](Samr& r) { r.channels = {"6,1,0,0.01,2,1"}; },
         "SCANSAMR: requested reporter 0 shutter mask mismatched for laser imaging (2).\n"},
        {[](Samr& r) { r.channels = {"2,6,0,0.01,2,1"}; },
         "SCANSAMR: Requested reporter channel 0 EM filter 6 is invalid.\n"},
        {[](Samr& r) { r.channels.assign(6, "2,2,0,0.01,2,1"); },
         "SCANSAMR: The requested number of reporter channels 6 exceeds the maximum 5.\n"},
        {[](Samr& r) { r.channels = {"2,2,0,0.01,2,20"}; },
         "SCANSAMR: the camera buffer (8Mb) is too small to support at least one sequence of "
         "images (10Mb).\n"},
        // numbers that would sleep or arm without bound
        {[](Samr& r) { r.duration = "100000"; },
         "SCANSAMR: Requested activation pulse duration 100000 s exceeds the maximum 86400 s.\n"},
        {[](Samr& r) { r.sequences = "1000000000"; },
         "SCANSAMR: The requested number of images 3000000000 exceeds the maximum "
         "2147483647.\n"},
    };
    ASSERT_EQ(ask("CAM_SETUP,1,0.001,512,512,1,1;\\"), "\\");
    for (const auto& c : cases) {
        Samr r;
        c.change(r);
        Stream s = scan(r.command());
        EXPECT_FALSE(s.started) << r.command();
        EXPECT_FALSE(s.endMark) << r.command();
        EXPECT_EQ(s.reply, "!" + c.message + "\\") << r.command();
    }
}

TEST_F(SamrSession, AbortAfterAChannelEndsWithTheMark) {
    Samr r;
    r.sequences = "50";
    Stream s = scan(r.command(), [&](size_t n) {
        if (n == 1) {
            EXPECT_TRUE(send_all(fd_, "X"));
        }
    });
    EXPECT_TRUE(s.problem.empty()) << s.problem;
    // The abort is seen after a channel: after the laser channel's two
    // images or the lamp channel's one, never inside a channel.
    EXPECT_LT(s.images.size(), 100u);
    EXPECT_NE(s.images.size() % 3, 1u) << s.images.size();
    EXPECT_TRUE(s.abortMark);
    EXPECT_TRUE(s.abortBeforeEnd);
    EXPECT_EQ(s.imagesAfterAbort, 0u);
    EXPECT_TRUE(s.endMark);
    EXPECT_EQ(s.reply, "\\");
    EXPECT_EQ(last_state("wrb(4,0,"), '0');
    EXPECT_EQ(last_state("wrb(5,0,"), '0');
}

}  // namespace

namespace {

using namespace laser_scan_test;

class BoardLaserSession : public LaserScanSession {
  protected:
    void SetUp() override {
        board_options_ = {"--chassis-power", "1"};
        ASSERT_NO_FATAL_FAILURE(start("", "", ct_test::ini::emulated_cameras(), kBoardLasers));
        ASSERT_EQ(ask("CAM_SETUP,1,0.01,64,48,1,1;\\"), "\\") << launcher_->errors();
        // The chassis powers laser 1, the active one, ready after its delay.
        set_clock(100000);
        ASSERT_TRUE(ct_test::wait_until([&] {
            return ask("GET_LASER_STATUS,1;\\").substr(0, 9) == "1,1,2,2,1";
        })) << launcher_->console();
    }
};

// Every laser source counts, the same laser twice as well; a refused
// activation laser gives way to the concurrency message. One laser with a
// lamp activation runs.
TEST_F(BoardLaserSession, ScansOfTwoLaserSourcesAreRefused) {
    const std::string refused =
        "!SCANSAMR: configured laser model does not support concurrent lasers.\n\\";
    Samr r;
    r.channels = {"6,1,0,0.01,1,1", "6,1,0,0.01,1,1"};
    Stream s = scan(r.command());
    EXPECT_FALSE(s.started);
    EXPECT_FALSE(s.endMark);
    EXPECT_EQ(s.reply, refused) << launcher_->console();
    // Laser 2 is not ready on this chassis while laser 1 is the active one.
    r.channels = {"6,1,0,0.01,1,1"};
    r.source = "7";
    r.mask = "1";
    s = scan(r.command());
    EXPECT_EQ(s.reply, refused);
    r.source = "3";
    r.mask = "2";
    s = scan(r.command());
    EXPECT_TRUE(s.started) << s.reply << launcher_->console();
    EXPECT_EQ(s.images.size(), 2u);
    EXPECT_EQ(s.reply, "\\");

    Dorvin d;
    s = scan(d.command());
    EXPECT_FALSE(s.started);
    EXPECT_TRUE(s.endMark);
    EXPECT_EQ(s.reply,
              "!SCANDORVIN: configured laser model does not support concurrent lasers.\n\\");
}

}  // namespace

namespace {

using namespace laser_scan_test;

// The controller's simulated focus-hold board, which answers from the focus
// curve at the stage's Z; verbose, so that every maintenance is named.
class FocusHoldSession : public DorvinSession {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start("[Steadyline Auto Focus]\nType = -1\n"));
        ASSERT_EQ(ask("CAM_SETUP,1,0.01,64,48,1,1;\\"), "\\") << launcher_->errors();
        ASSERT_EQ(ask("VERBOSE,1;\\"), "\\");
    }
    size_t maintenances() {
        const std::string console = launcher_->console();
        const std::string line = "SLIO_maintainCommand: Point 0\n";
        size_t n = 0;
        for (size_t at = console.find(line); at != std::string::npos;
             at = console.find(line, at + 1))
            ++n;
        return n;
    }
};

// Focus frequency F: the focus is brought back before sequences F, 2F, ...,
// never before the first sequence nor after the last.
TEST_F(FocusHoldSession, MaintenanceBeforeEveryFthSequence) {
    struct Case {
        const char* sequences;
        const char* frequency;
        size_t maintained;
    } cases[] = {{"5", "2", 2}, {"4", "2", 1}, {"3", "1", 2}};
    for (const auto& c : cases) {
        for (bool samr : {false, true}) {
            std::string command;
            size_t images;
            if (samr) {
                Samr r;
                r.sequences = c.sequences;
                r.focus = c.frequency;
                r.channels = {"2,2,0,0.01,2,1"};
                command = r.command();
                images = static_cast<size_t>(std::atoi(c.sequences));
            } else {
                Dorvin d;
                d.sequences = c.sequences;
                d.focus = c.frequency;
                d.events = {"7,50,0.01,1"};
                command = d.command();
                images = 1 + static_cast<size_t>(std::atoi(c.sequences));
            }
            const size_t before = maintenances();
            Stream s = scan(command);
            EXPECT_TRUE(s.problem.empty()) << s.problem;
            EXPECT_EQ(s.images.size(), images) << command;
            EXPECT_EQ(s.reply, "\\") << command << launcher_->errors();
            // The console follows the stream: wait for the last line.
            EXPECT_TRUE(ct_test::wait_until([&] {
                return maintenances() >= before + c.maintained;
            })) << command;
            EXPECT_EQ(maintenances() - before, c.maintained) << command << launcher_->console();
        }
    }
}

// The simulated focus-hold board on its USB socket, its focus signal taken
// at the stage sim's Z; the specimen's focus drifts 2 um after the 30
// traces of the scan's set point.
class FocusBoardSession : public FocusHoldSession {
  protected:
    void SetUp() override {
        focus_board_ = true;
        focus_options_ = {"--drift", "2:30"};
        ASSERT_NO_FATAL_FAILURE(start("[Steadyline Auto Focus]\nType = 1\n"));
        ASSERT_EQ(ask("CAM_SETUP,1,0.01,64,48,1,1;\\"), "\\") << launcher_->errors();
        ASSERT_EQ(ask("VERBOSE,1;\\"), "\\");
    }
};

// With focus frequency 2 the board is asked before sequence 2 only, and Z
// follows the drifted focus back to the set point's signal.
TEST_F(FocusBoardSession, MaintenanceBringsADriftedFocusBack) {
    const double z0 = stage_z();
    ASSERT_FALSE(std::isnan(z0));
    Dorvin d;
    d.sequences = "3";
    d.focus = "2";
    d.iterations = "5";
    d.events = {"7,50,0.01,1"};
    const size_t mark = focus_.texts().size();
    Stream s = scan(d.command());
    EXPECT_TRUE(s.problem.empty()) << s.problem;
    EXPECT_EQ(s.images.size(), 4u);
    EXPECT_EQ(s.reply, "\\") << launcher_->errors() << launcher_->console();
    const auto sent = focus_.texts(mark);
    const size_t traces = static_cast<size_t>(std::count(sent.begin(), sent.end(), "SEND_TRACE"));
    EXPECT_GT(traces, 30u) << ::testing::PrintToString(sent);
    EXPECT_TRUE(ct_test::wait_until([&] { return maintenances() >= 1; }));
    EXPECT_EQ(maintenances(), 1u) << launcher_->console();
    EXPECT_NEAR(stage_z(), z0 + 2.0, 0.3) << launcher_->console();
}

}  // namespace
