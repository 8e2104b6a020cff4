// CAM_SCANPK and CAM_FASTPK over TCP on the real controller: the single laser
// event without images, the equal and progressive time courses seen in the
// image time stamps, image slots cycling through a short buffer, an event
// list walked by the stage with its pulses and shutter moves, aborts during
// a stage move and during a pulse, repeated cycles, and the fast scan's
// discarded frame, buffer limit, abort and camera time-outs.

#include <cmath>
#include <cstdlib>

#include "ct_test/process.hpp"
#include "ct_test/pvcam_sim.hpp"
#include "laser_scan_env.hpp"

namespace {

using namespace laser_scan_test;

// CAM_SCANPK arguments 0-23 with these defaults: camera 1, exposure 0.01,
// the lamp shutter (mask 2), shutter control 0, camera mode -1, filters 0,
// laser 1, pulses of 0.125 s at the current position, mark 0, one repeat, no
// images, style 0, one cycle.
struct Pk {
    std::string camera = "1", exposure = "0.01", mask = "2", control = "0", mode = "-1";
    std::string ex = "0", em = "0", nd = "0", between = "0", laser = "1", power = "50";
    std::string duration = "0.125", pattern = "0", mark = "0", repeats = "1";
    std::string pre = "0", post = "0", half = "0", total = "0", segments = "1", style = "0";
    std::string preInterval = "0", cycles = "1", lapse = "0";
    std::string command(const char* word = "CAM_SCANPK") const {
        std::string out = word;
        for (const std::string* a :
             {&camera,  &exposure, &mask,  &control,  &mode,    &ex,          &em,      &nd,
              &between, &laser,    &power, &duration, &pattern, &mark,        &repeats, &pre,
              &post,    &half,     &total, &segments, &style,   &preInterval, &cycles,  &lapse})
            out += "," + *a;
        return out;
    }
};

class PkSession : public LaserScanSession {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_EQ(ask("CAM_SETUP,1,0.01,64,48,1,1;\\"), "\\") << launcher_->errors();
    }
    void expect_orderly(const Stream& s, size_t images) {
        EXPECT_TRUE(s.problem.empty()) << s.problem << launcher_->errors();
        EXPECT_TRUE(s.started);
        EXPECT_TRUE(s.endMark);
        EXPECT_EQ(s.reply, "\\") << launcher_->errors();
        EXPECT_EQ(s.images.size(), images);
    }
    bool console_has(const std::string& text) {
        return launcher_->console().find(text) != std::string::npos;
    }
};

TEST_F(PkSession, LaserEventWithoutImagesPulsesAndEnds) {
    Pk p;
    p.repeats = "2";
    size_t mark = board_mark();
    Stream s = scan(p.command());
    expect_orderly(s, 0);
    EXPECT_FALSE(s.abortMark);
    EXPECT_EQ(board_count(mark, kLaserOpen), 2u) << ::testing::PrintToString(board_.texts(mark));
    EXPECT_EQ(last_state("wrb(4,0,"), '0');
    EXPECT_TRUE(console_has("CAM_SCANPK: 0 images acquired\n")) << launcher_->console();
    // The event time was recorded at the end of the pulses.
    std::string event = ask("GET_PK_EVENT,0,7;\\");
    EXPECT_NE(event.substr(0, 4), "7,0,-") << event;
    EXPECT_GT(std::atof(event.c_str() + 4), 110.0) << event;
}

TEST_F(PkSession, OutOfRangePatternFiresAtTheCurrentPosition) {
    for (const char* pattern : {"9", "-1"}) {
        Pk p;
        p.pattern = pattern;
        size_t mark = board_mark();
        size_t moves = stage_.texts().size();
        Stream s = scan(p.command());
        expect_orderly(s, 0);
        EXPECT_EQ(board_count(mark, kLaserOpen), 1u) << pattern;
        for (const auto& l : stage_.texts(moves)) EXPECT_NE(l.rfind("MA,1,", 0), 0u) << l;
    }
}

// The exposure starts of the post-event images lie at least their segment's
// interval apart.
TEST_F(PkSession, TimeCoursesSpaceTheImages) {
    struct Case {
        const char* post;
        const char* half;
        const char* total;
        const char* style;
        std::vector<double> gaps;  // lower bounds between consecutive post-event images
    } cases[] = {
        {"5", "0", "0.8", "0", {0.2, 0.2, 0.2, 0.2}},
        {"15",
         "0.6",
         "0",
         "1",
         {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.5, 0.5}},
    };
    for (const auto& c : cases) {
        Pk p;
        p.pre = "2";
        p.post = c.post;
        p.half = c.half;
        p.total = c.total;
        p.style = c.style;
        p.segments = "5";
        Stream s = scan(p.command());
        expect_orderly(s, 2 + c.gaps.size() + 1);
        if (s.images.size() != 2 + c.gaps.size() + 1) continue;
        for (size_t i = 0; i < c.gaps.size(); ++i) {
            double gap = s.images[3 + i].stamp - s.images[2 + i].stamp;
            EXPECT_GE(gap, c.gaps[i] - 0.0005) << c.style << " image " << i;
        }
    }
    EXPECT_TRUE(console_has("CAM_SCANPK: 17 images acquired\n")) << launcher_->console();
}

TEST_F(PkSession, OnePostEventImageHasNoWaitAfterIt) {
    Pk p;
    p.post = "1";
    p.total = "1000";  // an interval that would stall the scan
    p.cycles = "2";
    Stream s = scan(p.command());
    expect_orderly(s, 2);
}

// 512 x 512 frames with an 8 MB buffer: 200 post-event images do not fit, so
// they cycle through the two pre-event slots; without pre-event images the
// scan is refused.
TEST_F(PkSession, PostEventImagesCycleThroughAShortBuffer) {
    ASSERT_EQ(ask("CAM_SETUP,1,0.001,512,512,1,1;\\"), "\\") << launcher_->errors();
    Pk p;
    p.exposure = "0.001";
    p.pre = "2";
    p.post = "200";
    Stream s = scan(p.command());
    expect_orderly(s, 202);
    EXPECT_TRUE(console_has("PK Buffer Size:   1048576, Max num frames:   2...\n"))
        << launcher_->console();
    EXPECT_TRUE(console_has("Buffer cycling required for current PK scan...\n"));
    bool whole = true;
    for (const Image& im : s.images) whole = whole && im.width == 512 && im.height == 512;
    EXPECT_TRUE(whole);
    p.pre = "0";
    s = scan(p.command());
    EXPECT_FALSE(s.started);
    EXPECT_EQ(s.reply,
              "!CAM_SCANPK ERROR: the camera memory buffer (8Mb) is too small for the requested PK "
              "scan.\n\\");
}

TEST_F(PkSession, RepeatedCyclesSendEveryImageWhole) {
    Pk p;
    p.pre = "3";
    p.post = "4";
    p.cycles = "3";
    p.lapse = "0.05";
    p.preInterval = "0.01";
    Stream s = scan(p.command());
    expect_orderly(s, 21);
    for (const Image& im : s.images) {
        EXPECT_EQ(im.width, 64u);
        EXPECT_EQ(im.height, 48u);
    }
    EXPECT_TRUE(console_has("CAM_SCANPK: 21 images acquired\n"));
}

// Four points: pulse, move with the shutter open, pulse, move only.
TEST_F(PkSession, EventListVisitsItsPointsInOrder) {
    ASSERT_EQ(ask("SET_PK_EVENT,1,1,0,0,4,100,200,10,1,0,300,200,10,2,0,300,400,10,1,0,"
                  "100,400,10,0,0;\\"),
              "\\")
        << launcher_->console();
    std::string start = ask("GET_PK_EVENT,1,1;\\");
    Pk p;
    p.pattern = "1";
    p.mark = "2";
    size_t mark = board_mark();
    size_t moves = stage_.texts().size();
    Stream s = scan(p.command());
    expect_orderly(s, 0);
    std::vector<std::string> xs;
    for (const auto& l : stage_.texts(moves))
        if (l.rfind("MA,1,", 0) == 0) xs.push_back(l);
    ASSERT_GE(xs.size(), 5u) << ::testing::PrintToString(stage_.texts(moves));
    auto x_of = [](const std::string& l) { return std::atof(l.c_str() + 5); };
    EXPECT_DOUBLE_EQ(x_of(xs[0]), x_of(xs[3]));
    EXPECT_NE(x_of(xs[0]), x_of(xs[1]));
    EXPECT_EQ(x_of(xs.back()), 0.0);  // back at the start
    // Two pulses and the shutter open for the move to the second point.
    EXPECT_EQ(board_count(mark, kLaserOpen), 3u) << ::testing::PrintToString(board_.texts(mark));
    EXPECT_EQ(last_state("wrb(4,0,"), '0');
    std::string event = ask("GET_PK_EVENT,1,1;\\");
    EXPECT_NE(event, start);
    EXPECT_GT(std::atof(event.c_str() + 4), 110.0) << event;
}

// Event Time Mark 2 takes the time after the second of four points: after
// the pulses of the first two, before the third one's.
TEST_F(PkSession, MarkTwoRecordsTheTimeAfterTheSecondPoint) {
    ASSERT_EQ(ask("SET_PK_EVENT,1,1,0,0,4,10,0,0,1,0,20,0,0,1,0,30,0,0,1,0,40,0,0,0,0;\\"), "\\");
    Pk p;
    p.pattern = "1";
    p.mark = "2";
    p.duration = "1";
    p.pre = "1";
    p.post = "1";
    Stream s = scan(p.command());
    expect_orderly(s, 2);
    if (s.images.size() != 2) return;
    std::string event = ask("GET_PK_EVENT,1,1;\\");
    ASSERT_EQ(event.rfind("1,1,", 0), 0u) << event;
    const double marked = std::atof(event.c_str() + 4) + 0.002;
    EXPECT_GE(marked, s.images[0].stamp + 2.0) << event;
    EXPECT_GE(s.images[1].stamp, marked + 1.0 - 0.0005) << event;
}

TEST_F(PkSession, AbortWhileTheStageMovesClosesTheShutterAndReturns) {
    // Far points, so that the stage is still on its way when the abort comes.
    ASSERT_EQ(ask("SET_PK_EVENT,1,1,0,0,3,4000,3000,0,0,0,-4000,-3000,0,2,0,4000,3000,0,0,0;\\"),
              "\\");
    Pk p;
    p.pattern = "1";
    size_t moves = stage_.texts().size();
    ASSERT_TRUE(send_all(fd_, p.command() + ";\\"));
    ASSERT_TRUE(ct_test::wait_until([&] {
        for (const auto& l : stage_.texts(moves))
            if (l.rfind("MA,1,", 0) == 0) return true;
        return false;
    }));
    ASSERT_TRUE(send_all(fd_, "X"));
    std::string rest;
    while (rest.size() < 3 || rest.substr(rest.size() - 2) != "E\\") {
        std::string b = read_bytes(fd_, 1, std::chrono::seconds(60));
        if (b.empty()) break;
        rest += b;
    }
    EXPECT_EQ(rest.substr(0, 2), "\\S");
    EXPECT_NE(rest.find(kAbortMark), std::string::npos);
    EXPECT_EQ(rest.substr(rest.size() - 2), "E\\");
    EXPECT_EQ(last_state("wrb(4,0,"), '0');
    std::vector<std::string> xs;
    for (const auto& l : stage_.texts(moves))
        if (l.rfind("MA,1,", 0) == 0) xs.push_back(l);
    ASSERT_FALSE(xs.empty());
    EXPECT_EQ(std::atof(xs.back().c_str() + 5), 0.0) << ::testing::PrintToString(xs);
    EXPECT_EQ(ask("CAM_GETNUM;\\"), "2\\");
}

// An abort inside a long pulse ends the scan: no image follows the mark.
TEST_F(PkSession, AbortDuringThePauseAfterAPreEventImageEndsTheScan) {
    Pk p;
    p.pre = "2";
    p.preInterval = "100000";
    Stream s = scan(p.command(), [&](size_t n) {
        if (n == 1) {
            EXPECT_TRUE(send_all(fd_, "X"));
        }
    });
    EXPECT_TRUE(s.problem.empty()) << s.problem;
    EXPECT_EQ(s.images.size(), 1u);
    EXPECT_TRUE(s.abortMark);
    EXPECT_TRUE(s.abortBeforeEnd);
    EXPECT_TRUE(s.endMark);
    EXPECT_EQ(s.reply, "\\");
}

TEST_F(PkSession, AbortDuringAPulseEndsTheScan) {
    Pk p;
    p.pre = "1";
    p.post = "2";
    p.duration = "5";
    size_t mark = board_mark();
    Stream s = scan(p.command(), [&](size_t n) {
        if (n == 1) {
            EXPECT_TRUE(wait_laser_opens(mark, 1));
            EXPECT_TRUE(send_all(fd_, "X"));
        }
    });
    EXPECT_TRUE(s.problem.empty()) << s.problem;
    EXPECT_EQ(s.images.size(), 1u);
    EXPECT_TRUE(s.abortMark);
    EXPECT_TRUE(s.abortBeforeEnd);
    EXPECT_TRUE(s.endMark);
    EXPECT_EQ(s.reply, "\\");
    EXPECT_EQ(last_state("wrb(4,0,"), '0');
    EXPECT_TRUE(console_has("CAM_SCANPK: 1 images acquired\n")) << launcher_->console();
}

// The moves of the excitation wheel (channel 4) since `mark`.
size_t ex_moves(const std::vector<std::string>& lines) {
    size_t n = 0;
    for (const auto& l : lines)
        if (l.rfind("MA,4,", 0) == 0 || l.rfind("MR,4,", 0) == 0) ++n;
    return n;
}

TEST_F(PkSession, LaserImagingLeavesTheExcitationWheel) {
    // EX Filter 6, the wheel's filter count, with the laser shutter: laser 1.
    Pk p;
    p.ex = "6";
    p.mask = "1";
    p.pre = "1";
    p.post = "1";
    size_t moves = stage_.texts().size();
    Stream s = scan(p.command());
    expect_orderly(s, 2);
    EXPECT_EQ(ex_moves(stage_.texts(moves)), 0u) << ::testing::PrintToString(stage_.texts(moves));
    // A lamp filter moves it.
    p.ex = "2";
    p.mask = "2";
    moves = stage_.texts().size();
    s = scan(p.command());
    expect_orderly(s, 2);
    EXPECT_GE(ex_moves(stage_.texts(moves)), 1u);
}

TEST_F(PkSession, BleachMeasurementMovesOnlyTheWheelsAskedFor) {
    size_t moves = stage_.texts().size();
    size_t mark = board_mark();
    std::string reply = ask("CAM_MEASURE_BLEACH,1,0.01,2,0,0,0,2,1,50,0.125;\\");
    EXPECT_EQ(std::count(reply.begin(), reply.end(), ','), 4) << reply;
    EXPECT_NE(reply[0], '!') << reply;
    EXPECT_EQ(ex_moves(stage_.texts(moves)), 0u);
    EXPECT_EQ(board_count(mark, kLaserOpen), 2u);
    EXPECT_NE(launcher_->console().find("Bleach="), std::string::npos);
    moves = stage_.texts().size();
    reply = ask("CAM_MEASURE_BLEACH,1,0.01,2,3,0,0,2,1,50,0.125;\\");
    EXPECT_NE(reply[0], '!') << reply;
    EXPECT_GE(ex_moves(stage_.texts(moves)), 1u);
}

TEST_F(PkSession, RefusalsSendNoMarks) {
    struct Case {
        Pk p;
        std::string reply;
    };
    std::vector<Case> cases;
    const std::string invalid =
        "!CAM_SCANPK ERROR: invalid filter, laser source, camera number, or exposure time.\n\\";
    Pk p;
    p.ex = "8";  // beyond the lasers, the laser shutter in the mask
    p.mask = "1";
    cases.push_back({p, "!CAM_SCANPK ERROR: requested laser 3 is not at ready status.\n\\"});
    p = Pk();
    p.em = "6";
    cases.push_back({p, invalid});
    p = Pk();
    p.camera = "3";
    cases.push_back({p, invalid});
    p = Pk();
    p.ex = "6";  // a laser number without the laser shutter
    cases.push_back({p, invalid});
    p = Pk();
    p.post = "-1";
    cases.push_back({p, "!CAM_SCANPK ERROR: -1 is an invalid number of images.\n\\"});
    // counts past the largest integer: in one cycle, and over the cycles
    p = Pk();
    p.pre = "2000000000";
    p.post = "2000000000";
    cases.push_back({p, "!CAM_SCANPK ERROR: 4000000000 is an invalid number of images.\n\\"});
    p = Pk();
    p.pre = "1000";
    p.post = "1000";
    p.cycles = "2000000";
    cases.push_back({p, "!CAM_SCANPK ERROR: 4000000000 is an invalid number of images.\n\\"});
    for (const auto& c : cases) {
        Stream s = scan(c.p.command());
        EXPECT_FALSE(s.started) << c.p.command();
        EXPECT_EQ(s.reply, c.reply) << c.p.command();
    }
    Stream s = scan("CAM_SCANPK,1,0.01,2");
    EXPECT_EQ(s.reply, "!SYNTAX ERROR: refer to \"CAM_SCANPK,\" documentation.\n\\");
}

// A Python client (pk_client.py) reads the streams of the scans without
// images, with equal and progressive time courses and repeated cycles, on a
// connection of its own; the board's log has the pulses of all its scans.
TEST_F(PkSession, PythonClientReadsTheStreams) {
    close(fd_);
    fd_ = -1;
    size_t mark = board_mark();
    const std::string log = dir_.file("pk_client.log");
    int status =
        ct_test::run_program({"/usr/bin/python3", std::string(PK_TEST_SCRIPTS) + "/pk_client.py",
                              std::to_string(launcher_->port())},
                             log, std::chrono::seconds(120));
    EXPECT_EQ(status, 0) << ct_test::read_file(log) << "\ncontroller errors:\n"
                         << launcher_->errors();
    // Two pulses of the scan without images, one each for the two time
    // courses, one per cycle of the three repeats.
    EXPECT_EQ(board_count(mark, kLaserOpen), 7u)
        << ::testing::PrintToString(board_.command_texts(mark));
}

// ---- fast scan ----

TEST_F(PkSession, FastScanFromScanPkTakesOnlyTheSingleSpot) {
    Pk p;
    p.control = "3";
    p.pattern = "2";
    p.pre = "2";
    p.post = "3";
    size_t mark = board_mark();
    Stream s = scan(p.command());
    expect_orderly(s, 5);
    EXPECT_TRUE(console_has("CAM_vFastPKCommand: event number must be zero.\n"));
    EXPECT_TRUE(console_has("CAM_FASTPK: 5 images acquired\n")) << launcher_->console();
    EXPECT_EQ(board_count(mark, kLaserOpen), 1u) << ::testing::PrintToString(board_.texts(mark));
    EXPECT_EQ(last_state("wrb(4,0,"), '0');
    EXPECT_EQ(last_state("wrb(5,0,"), '0');
}

TEST_F(PkSession, FastScanEdgeCases) {
    // No pre-event images and no pulse: the post-event images only, the
    // event time recorded at the end.
    ASSERT_EQ(ask("SET_PK_EVENT,1,1,0,0,0;\\"), "\\");
    Pk p;
    p.post = "2";
    p.repeats = "0";
    size_t mark = board_mark();
    Stream s = scan(p.command("CAM_FASTPK"));
    expect_orderly(s, 2);
    EXPECT_EQ(board_count(mark, kLaserOpen), 0u);
    EXPECT_TRUE(console_has("CAM_FASTPK: 2 images acquired\n"));

    // 512 x 512 frames: sixteen fill the 8 MB buffer, seventeen are refused.
    ASSERT_EQ(ask("CAM_SETUP,1,0.001,512,512,1,1;\\"), "\\");
    p = Pk();
    p.exposure = "0.001";
    p.pre = "6";
    p.post = "10";
    s = scan(p.command("CAM_FASTPK"));
    expect_orderly(s, 16);
    p.post = "11";
    s = scan(p.command("CAM_FASTPK"));
    EXPECT_FALSE(s.started);
    EXPECT_EQ(s.reply,
              "!CAM_FASTPK ERROR: the camera memory buffer (8Mb) is too small for the requested PK "
              "scan.\n\\");
}

TEST_F(PkSession, FastScanAbortDuringThePreEventSeries) {
    // A pre-event series long enough (20 s) that the abort sent after the
    // third image lands inside it however far the stream lags under load.
    Pk p;
    p.pre = "1000";
    p.post = "5";
    p.exposure = "0.02";
    Stream s = scan(p.command("CAM_FASTPK"), [&](size_t n) {
        if (n == 3) {
            EXPECT_TRUE(send_all(fd_, "X"));
        }
    });
    EXPECT_TRUE(s.problem.empty()) << s.problem;
    EXPECT_TRUE(s.abortMark);
    EXPECT_TRUE(s.endMark);
    EXPECT_EQ(s.reply, "\\");
    EXPECT_LT(s.images.size(), 1000u);
    EXPECT_EQ(last_state("wrb(4,0,"), '0');
    EXPECT_EQ(last_state("wrb(5,0,"), '0');
    EXPECT_TRUE(
        console_has("CAM_FASTPK: " + std::to_string(s.images.size()) + " images acquired\n"))
        << launcher_->console();
}

// The fast scan on a simulated PVCAM camera, whose log shows every frame:
// a priming exposure before each series and a discarded first frame of the
// pre-event series, also without pre-event images.
class PvcamFastScan : public PkSession {
  protected:
    void SetUp() override {
        ASSERT_TRUE(camera_.start_with(
            "camera CoolSNAP HQ2\nchip HQ2-ICX285\nsensor 128 128\nscene bias=100\n"))
            << "sim_pvcam did not start: " << camera_.error();
        ASSERT_NO_FATAL_FAILURE(start("", "", "[Camera]\nCamera Type = 12\n"));
        ASSERT_EQ(ask("CAM_SETUP,1,0.01,64,48,1,1;\\"), "\\") << launcher_->errors();
    }
    ct_test::PvcamSim camera_;
};

TEST_F(PvcamFastScan, TakesOneFrameMoreThanItStreams) {
    for (auto [pre, post] : {std::pair{0, 2}, std::pair{2, 1}}) {
        Pk p;
        p.pre = std::to_string(pre);
        p.post = std::to_string(post);
        const size_t frames = camera_.requests("frame ").size();
        Stream s = scan(p.command("CAM_FASTPK"));
        expect_orderly(s, static_cast<size_t>(pre + post));
        // Two priming exposures and the discarded frame.
        EXPECT_EQ(camera_.requests("frame ").size() - frames, static_cast<size_t>(pre + post + 3))
            << pre << "," << post;
    }
}

// A PVCAM camera whose exposures never end: every frame times out and the
// scan goes on; the post-event series reports with its own texts.
class PvcamStalledFastScan : public PkSession {
  protected:
    void SetUp() override {
        ASSERT_TRUE(camera_.start_with(
            "camera CoolSNAP HQ2\nchip HQ2-ICX285\nsensor 128 128\nscene bias=100\n",
            {"--stall-file", stall_}))
            << "sim_pvcam did not start: " << camera_.error();
        ASSERT_NO_FATAL_FAILURE(start("", "", "[Camera]\nCamera Type = 12\n"));
        ASSERT_EQ(ask("CAM_SETUP,1,0.001,64,48,1,1;\\"), "\\") << launcher_->errors();
    }
    ct_test::PvcamSim camera_;
    std::string stall_ = dir_.file("stall");
};

TEST_F(PvcamStalledFastScan, EachSeriesReportsItsTimeOutsAndTheImagesStillGoOut) {
    std::FILE* f = std::fopen(stall_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    Pk p;
    p.exposure = "0.001";
    p.post = "1";
    Stream s = scan(p.command("CAM_FASTPK"));
    expect_orderly(s, 1);
    const std::string errors = launcher_->errors();
    // The discarded frame of the pre-event series, then the post-event image.
    const size_t pre = errors.find("CAM_FASTPK: camera time-out.\n");
    const size_t post = errors.find("CAM_SCANPK: camera time-out.\n");
    ASSERT_NE(pre, std::string::npos) << errors;
    ASSERT_NE(post, std::string::npos) << errors;
    EXPECT_LT(pre, post);
    EXPECT_EQ(errors.find("CAM_FASTPK: camera time-out.\n", pre + 1), std::string::npos) << errors;
    EXPECT_TRUE(console_has("CAM_FASTPK: 1 images acquired\n")) << launcher_->console();
}

}  // namespace
