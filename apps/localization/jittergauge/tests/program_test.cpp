// JitterGauge as a program under its own X server, with the real engines:
// a bead series run through "Run the Calculation".
#include <sys/stat.h>

#include <random>

#include "movie.hpp"
#include "program_session.hpp"

namespace {

using namespace std::chrono_literals;

class JitterGaugeProgram : public loc_test::ProgramSession {};

TEST_F(JitterGaugeProgram, RunsTheCalculationOnABeadSeries) {
    movie::Spec spec;
    spec.columns = spec.rows = 70;
    spec.pixelSize = 0.1f;
    spec.background = 5;
    spec.timeStamps = true;
    std::mt19937_64 rng(52);
    const auto beads = movie::gridSpots(spec, 12, 10, 40000, rng);
    std::normal_distribution<double> jitter(0, 5.0);
    std::vector<std::vector<float>> frames;
    for (int f = 0; f < 60; ++f) {
        auto moved = beads;
        const double jx = f ? jitter(rng) : 0, jy = f ? jitter(rng) : 0;
        for (auto& b : moved) b.column += jx / 100.0, b.row += jy / 100.0;
        frames.push_back(movie::renderFrame(spec, moved, rng));
    }
    const std::string input = env_.file("beads_01.lv");
    ASSERT_TRUE(movie::write(input, spec, frames));

    start("JitterGauge", {}, false);
    ASSERT_FALSE(find("System Vibration Quantification").empty()) << output() << names();
    EXPECT_FALSE(find("Choose an input image to begin...").empty()) << names();
    type_into("field:Input Image", input);
    click("Run the Calculation");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return output().find("Output File will be ") != std::string::npos &&
                   output().find("LocalizationRefinement Command and Args: ") != std::string::npos;
        },
        120s))
        << output() << names();
    ASSERT_FALSE(find("Tracking Analysis finished", 120s).empty())
        << output() << names() << dialogs();
    const std::string dir = env_.home() + "/.celestor_private";
    EXPECT_NE(output().find(" " + input + " " + dir + "/VQ_LOC.txt -statusFile " + dir +
                            "/LocalizationAnalysis_stat_" + std::to_string(pid_) + ".txt "),
              std::string::npos)
        << output();
    // The graphs' red bands are drawn; the temporary tables are gone.
    const std::string shell = find("System Vibration Quantification");
    EXPECT_TRUE(ct_test::wait_until([&] {
        const monitor_test::Rgb shot = screenshot(std::stoul(shell));
        int red = 0;
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x) red += shot.is(x, y, 255, 0, 0);
        return red > 400;
    }));
    EXPECT_TRUE(ct_test::wait_until([&] {
        struct stat st;
        return ::stat((dir + "/VQ_TRK.txt").c_str(), &st) != 0 &&
               ::stat((dir + "/VQ_LOC.txt").c_str(), &st) != 0;
    }));
    // It never joined the session's program registry.
    EXPECT_EQ(ct_test::read_file(registry_).find("^" + std::to_string(pid_) + "\n"),
              std::string::npos);
}

}  // namespace
