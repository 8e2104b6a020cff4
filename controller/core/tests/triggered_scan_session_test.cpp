// The laser scans with camera control model 1: CAM_SCANPK, CAM_SCANDORVIN
// and CAM_SCANSAMR arm the camera's triggered sequence, program and start
// the I/O board's event sequence and link the I/O card's triggers (the
// board's log), stream every image, and stop the sequence and remove the
// links at the end; on the emulated cameras and on a simulated PVCAM camera
// whose frames the I/O card's pulses start.

#include <iterator>
#include <sstream>

#include "ct_test/dio_card_sim.hpp"
#include "ct_test/pvcam_sim.hpp"
#include "laser_scan_env.hpp"

namespace {

using namespace laser_scan_test;

class TriggeredScanSession : public LaserScanSession {
  protected:
    void SetUp() override { begin(ct_test::ini::emulated_cameras(), {"--loopback"}); }
    void begin(const std::string& cameras, const std::vector<std::string>& card_options) {
        ASSERT_TRUE(card_.start(card_options)) << "sim_dio_card did not start: " << card_.error();
        ASSERT_NO_FATAL_FAILURE(start("", "Camera Control Model = 1\n", cameras));
        ASSERT_EQ(ask("CAM_SETUP,1,0.01,64,48,1,1;\\"), "\\") << launcher_->errors();
    }
    // The positions of the board's commands since `mark` that equal `text`.
    std::vector<size_t> at(size_t mark, const std::string& text) {
        std::vector<size_t> out;
        auto t = board_.command_texts(mark);
        for (size_t i = 0; i < t.size(); ++i)
            if (t[i] == text) out.push_back(i);
        return out;
    }
    // The event sequence was programmed, started after the links and, after
    // the scan's images, stopped with the links removed.
    void expect_sequence_run(size_t mark) {
        auto texts = board_.command_texts(mark);
        auto program = at(mark, "res(-1)");
        auto link = at(mark, "wreg(55,128)");
        auto start = at(mark, "eei(1)");
        auto stop = at(mark, "stop()");
        auto unlink = at(mark, "wreg(55,0)");
        ASSERT_EQ(program.size(), 1u) << ::testing::PrintToString(texts);
        ASSERT_EQ(link.size(), 1u);
        ASSERT_EQ(start.size(), 1u);
        ASSERT_EQ(stop.size(), 1u);
        ASSERT_EQ(unlink.size(), 1u);
        EXPECT_LT(link[0], program[0]);
        EXPECT_LT(program[0], start[0]);
        EXPECT_LT(start[0], stop[0]);
        EXPECT_LT(stop[0], unlink[0]);
        bool timed = false;
        for (const auto& t : texts) timed = timed || t.rfind("weht(", 0) == 0;
        EXPECT_TRUE(timed) << "no event times in the program";
    }
    ct_test::DioCardSim card_;  // the I/O card the cameras open with
};

struct Case {
    const char* command;
    size_t images;
};
const Case kCases[] = {
    // Two pre-event and three post-event images.
    {"CAM_SCANPK,1,0.01,2,0,-1,0,0,0,0,1,50,0.125,0,0,1,2,3,0,0,1,0,0,1,0", 5},
    // One pre-sequence image, two pulse sequences of two reporter images.
    {"CAM_SCANDORVIN,1,-1,50,1,1,50,0,0.5,0.1,3,6,0,0,0.01,1,0,2,1,7,50,0.125,2", 5},
    // Two sequences of a laser and a lamp channel.
    {"CAM_SCANSAMR,1,0,0.5,0.1,3,2,3,0,0.125,2,2,6,1,0,0.01,1,2,2,2,0,0.01,2,1", 6},
};

TEST_F(TriggeredScanSession, ScansRunTheBoardsEventSequence) {
    for (const auto& c : kCases) {
        size_t mark = board_mark();
        Stream s = scan(c.command);
        EXPECT_TRUE(s.problem.empty()) << s.problem << launcher_->errors();
        EXPECT_TRUE(s.started) << c.command;
        EXPECT_EQ(s.images.size(), c.images) << c.command;
        EXPECT_TRUE(s.endMark) << c.command;
        EXPECT_FALSE(s.abortMark) << c.command;
        EXPECT_EQ(s.reply, "\\") << c.command << launcher_->errors();
        expect_sequence_run(mark);
    }
}

// The PVCAM camera in its triggered acquisition: the I/O card's pulse starts
// each frame, the camera reports its read-out back on the card's interrupt.
class PvcamTriggeredSession : public TriggeredScanSession {
  protected:
    void SetUp() override {
        ASSERT_TRUE(camera_.start_with(
            "camera CoolSNAP HQ2\nchip HQ2-ICX285\nsensor 128 128\nscene bias=100\n"))
            << "sim_pvcam did not start: " << camera_.error();
        ASSERT_NO_FATAL_FAILURE(
            begin("[Camera]\nCamera Type = 12\n", {"--listen-line", "dio_irq"}));
    }
    ct_test::PvcamSim camera_;
};

TEST_F(PvcamTriggeredSession, ScansTakeTheirFramesInTheCamerasTriggeredMode) {
    for (const auto& c : kCases) {
        size_t mark = board_mark();
        const size_t setups = camera_.requests("setup_cont ").size();
        const size_t starts = camera_.requests("start_cont").size();
        const size_t stops = camera_.requests("stop_cont").size();
        const size_t frames = camera_.requests("frame ").size();
        Stream s = scan(c.command);
        EXPECT_TRUE(s.problem.empty()) << s.problem << launcher_->errors();
        EXPECT_EQ(s.images.size(), c.images) << c.command;
        EXPECT_TRUE(s.endMark) << c.command;
        EXPECT_FALSE(s.abortMark) << c.command;
        EXPECT_EQ(s.reply, "\\") << c.command << launcher_->errors();
        expect_sequence_run(mark);
        // One triggered acquisition (exposure mode 2), started and stopped.
        auto setup = camera_.requests("setup_cont ");
        ASSERT_EQ(setup.size(), setups + 1) << c.command;
        std::istringstream words(setup.back());
        std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
        ASSERT_GE(w.size(), 3u);
        EXPECT_EQ(w[w.size() - 3], "2") << setup.back();
        EXPECT_EQ(camera_.requests("start_cont").size(), starts + 1) << c.command;
        EXPECT_EQ(camera_.requests("stop_cont").size(), stops + 1) << c.command;
        // One frame for every image streamed.
        EXPECT_EQ(camera_.requests("frame ").size(), frames + c.images) << c.command;
    }
}

}  // namespace
