// The road of one experiment end to end: the road program runs the session,
// lvqd, mc770_lv and Scanora3D on its own display and keys; an independent
// reader checks the raw and the deconvolved file. A failure names the stage
// the road reached.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"

namespace {

using namespace std::chrono_literals;

struct RoadRun {
    int status = -1;
    std::string output;
    std::map<std::string, std::string> lines;  // "work", "raw", "deconvolved", "png"
};

class Road : public ::testing::Test {
  protected:
    RoadRun run(const std::vector<std::string>& extra) {
        RoadRun r;
        const std::string log = out_.file("road.out");
        std::vector<std::string> argv = {ROAD_PROGRAM, "--build",       ROAD_BUILD,  "--shipped",
                                         ROAD_SHIPPED, "--own-display", "--timeout", "240"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        r.status = ct_test::run_program(argv, log, 540s);
        r.output = ct_test::read_file(log);
        std::istringstream in(r.output);
        for (std::string line; std::getline(in, line);)
            for (const char* key : {"work", "raw", "deconvolved", "png"})
                if (line.rfind(std::string(key) + ": ", 0) == 0)
                    r.lines[key] = line.substr(std::string(key).size() + 2);
        work_ = r.lines["work"];
        return r;
    }

    void TearDown() override {
        // The run's folder goes when the test passed; kept for a failure.
        if (!work_.empty() && !HasFailure()) ct_test::remove_tree(work_);
    }

    ct_test::WorkDir home_{"road"};              // HOME, compared by the road
    ct_test::WorkDir out_{"rdo", false, false};  // the road's output and checks
    std::string work_;
};

TEST_F(Road, MacroRunsToADeconvolvedFileAndLeavesNothing) {
    const RoadRun r = run({});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("road: passed"), std::string::npos) << r.output;
    ASSERT_FALSE(r.lines.count("raw") == 0 || r.lines.count("deconvolved") == 0) << r.output;
    const std::string log = out_.file("check.out");
    const int checked =
        ct_test::run_program({"/usr/bin/python3", ROAD_CHECK, r.lines.at("raw"),
                              r.lines.at("deconvolved"), "512", "512", "16", "435", "525"},
                             log);
    EXPECT_EQ(checked, 0) << ct_test::read_file(log);
    const std::string png = ct_test::read_file(r.lines.at("png"));
    EXPECT_EQ(png.rfind("\x89PNG\r\n\x1a\n", 0), 0u) << r.lines.at("png");
}

TEST_F(Road, OtfOfTheWrongPixelModeFailsTheQueuedDeconvolution) {
    const RoadRun r = run({"--variant", "wrong-otf-mode"});
    ASSERT_NE(r.status, 0) << r.output;
    EXPECT_NE(
        r.output.find("road: FAILED at stage \"deconvolution\": lvqd reported the job failed"),
        std::string::npos)
        << r.output;
    // The clean end still ran and found nothing left.
    EXPECT_EQ(r.output.find("left over"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("road: left-overs"), std::string::npos) << r.output;
}

}  // namespace
