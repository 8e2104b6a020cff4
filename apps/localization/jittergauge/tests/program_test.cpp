// JitterGauge as a program under its own X server, with the real engines:
// a bead series run through "Run the Calculation".
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "graph_screen.hpp"
#include "jitter_run.hpp"
#include "movie.hpp"
#include "program_session.hpp"

namespace {

using namespace std::chrono_literals;

// The base class supplies the private X server, the work area env_, the pid_ of the started
// program and helpers such as find, click and output, so the tests here only add their own bead
// series.
class JitterGaugeProgram : public loc_test::ProgramSession {};

TEST_F(JitterGaugeProgram, RunsTheCalculationOnABeadSeries) {
    movie::Spec spec;
    spec.columns = spec.rows = 70;
    spec.pixelSize = 0.1f;
    spec.background = 5;
    spec.timeStamps = true;
    // A fixed seed makes the run repeatable. The same generator then serves the spots, the jitter
    // and the rendering, so a changed order of calls gives another series.
    std::mt19937_64 rng(52);
    const auto beads = movie::gridSpots(spec, 12, 10, 40000, rng);
    std::normal_distribution<double> jitter(0, 5.0);
    std::vector<std::vector<float>> frames;
    for (int f = 0; f < 60; ++f) {
        // Each frame shifts a fresh copy of the grid, so the jitter is a displacement from the
        // resting position and does not add up over the frames.
        auto moved = beads;
        const double jx = f ? jitter(rng) : 0, jy = f ? jitter(rng) : 0;
        // The pixel size of 0.1 makes a pixel 100 nm, so a draw of 5 nm moves a bead by 0.05
        // pixel.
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
    // The program makes its standard output line buffered, so both headings can be read here while
    // it is still running.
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
    // Entries are printed with a blank after each, so the blanks at both ends of the text match
    // whole arguments. The status file carries the pid of the program, not that of this test.
    EXPECT_NE(output().find(" " + input + " " + dir + "/VQ_LOC.txt -statusFile " + dir +
                            "/LocalizationAnalysis_stat_" + std::to_string(pid_) + ".txt "),
              std::string::npos)
        << output();
    // The graphs' red bands are drawn; the temporary tables are gone.
    const std::string shell = find("System Vibration Quantification");
    // Polled, because the graphs may be painted after the status line has changed. Only pure red,
    // 255 0 0, counts on the screen.
    EXPECT_TRUE(ct_test::wait_until([&] {
        const monitor_test::Rgb shot = screenshot(std::stoul(shell));
        int red = 0;
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x) red += shot.is(x, y, 255, 0, 0);
        return red > 400;
    }));
    // A failing stat means the file is gone. This too is polled, since the status text can appear
    // before the tables are removed.
    EXPECT_TRUE(ct_test::wait_until([&] {
        struct stat st;
        return ::stat((dir + "/VQ_TRK.txt").c_str(), &st) != 0 &&
               ::stat((dir + "/VQ_LOC.txt").c_str(), &st) != 0;
    }));
    // "Save as JPEG..." through the chooser on the screen: the proposed name
    // beside the input, accepted by Return, holds the window with its bands.
    click("Save as JPEG...");
    const std::string name = find("field:File name");
    ASSERT_FALSE(name.empty()) << names();
    click("field:File name");
    // Return goes in without any typing, so the name that gets saved is the one the chooser
    // proposed: beads_01.lv gives beads_01_VQ.jpg. Held modifiers are cleared so that a plain
    // Return arrives.
    xdotool("key --clearmodifiers Return");
    const std::string jpeg = env_.file("beads_01_VQ.jpg");
    // The message has to come before the file is decoded, otherwise the script could open a JPEG
    // that is missing or half written.
    ASSERT_TRUE(wait_record("POSTINFO", "Saved file " + jpeg)) << dialogs() << output();
    const std::string py = env_.file("red.py"), counted = env_.file("red.txt");
    // JPEG is lossy, so the script accepts a range of reds (r over 200, g and b under 60) where
    // the screenshot test asked for the exact colour.
    ct_test::write_file(py,
                        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                        "px = im.convert('RGB').getdata()\n"
                        "red = sum(1 for r, g, b in px if r > 200 and g < 60 and b < 60)\n"
                        "open(sys.argv[2], 'w').write('%s %d %d %d' % (im.format, im.size[0], "
                        "im.size[1], red))\n");
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", py, jpeg, counted}, env_.file("py.log")), 0)
        << ct_test::read_file(env_.file("py.log"));
    std::istringstream decoded(ct_test::read_file(counted));
    std::string format;
    int jw = 0, jh = 0, red = 0;
    // The order is that of the script's write: format, width, height, red count. A short file
    // leaves zeros behind, which fail the expectations below.
    decoded >> format >> jw >> jh >> red;
    EXPECT_EQ(format, "JPEG");
    EXPECT_EQ(jw, width(shell));
    EXPECT_GT(jh, 0);
    EXPECT_GT(red, 400) << ct_test::read_file(counted);

    // It never joined the session's program registry.
    EXPECT_EQ(ct_test::read_file(registry_).find("^" + std::to_string(pid_) + "\n"),
              std::string::npos);
}

// 25 beads over 200 frames move together by a jitter of 5 nm per frame
// (frame 0 unshifted): the vibration the window shows on each axis is 4
// deviations, 20 nm within 10 %, and what the engines and the statistics
// give for the same series run step by step.
TEST_F(JitterGaugeProgram, TheShownVibrationIsFourTimesTheCommonJitter) {
    movie::Spec spec;
    spec.columns = spec.rows = 70;
    spec.pixelSize = 0.1f;
    spec.background = 5;
    spec.timeStamps = true;
    // The seed, the parameters and the order of draws are those of the ground truth test in
    // run_test.cpp, so a change here should be made there as well.
    std::mt19937_64 rng(51);
    const auto beads = movie::gridSpots(spec, 12, 10, 40000, rng);
    ASSERT_EQ(beads.size(), 25u);
    std::normal_distribution<double> jitter(0, 5.0);
    std::vector<double> jx(200, 0), jy(200, 0);
    // Starting at 1 leaves frame 0 at its initial zero. The comma fixes the order of the draws, x
    // before y, for every frame.
    for (int f = 1; f < 200; ++f) jx[f] = jitter(rng), jy[f] = jitter(rng);
    std::vector<std::vector<float>> frames;
    for (int f = 0; f < 200; ++f) {
        auto moved = beads;
        for (auto& b : moved) b.column += jx[f] / 100.0, b.row += jy[f] / 100.0;
        frames.push_back(movie::renderFrame(spec, moved, rng));
    }
    const std::string input = env_.file("beads_02.lv");
    ASSERT_TRUE(movie::write(input, spec, frames));

    start("JitterGauge", {}, false);
    ASSERT_FALSE(find("System Vibration Quantification").empty()) << output() << names();
    type_into("field:Input Image", input);
    click("Run the Calculation");
    ASSERT_FALSE(find("Tracking Analysis finished", 240s).empty())
        << output() << names() << dialogs();
    const unsigned long shell = std::stoul(find("System Vibration Quantification"));
    // The two graphs are picked out by their size of 800 by 400. The first is read as the X graph
    // and the second as the Y graph.
    const std::vector<unsigned long> shown =
        graph_screen::windows_sized(xvfb_.display(), shell, 800, 400);
    ASSERT_EQ(shown.size(), 2u);
    const char* font = "-*-helvetica-bold-r-*-*-18-*-*-*-*-*-*-*";
    // The same format serves for reading the screen and for printing the reference, so the two can
    // be compared as text.
    const char* x_line = "X Movement Per Frame: X Vibration = %.2lf nm";
    const char* y_line = "Y Movement Per Frame: Y Vibration = %.2lf nm";
    // The step of 0.01 matches the two decimals of the format. An empty answer means that no value
    // between lo and hi was read.
    const auto read = [&](unsigned long graph, const char* line, double lo, double hi) {
        return graph_screen::header_value(xvfb_.display(), screenshot(graph), font, line, lo, hi,
                                          0.01);
    };
    std::string x_read, y_read;
    // The limits 18 and 22 are 20 nm less and plus 10 %, so the accuracy is tested by the reading
    // itself. On failure the header is read again over 0 to 99.99 to report what was shown.
    EXPECT_TRUE(ct_test::wait_until([&] {
        x_read = read(shown[0], x_line, 18.0, 22.0);
        y_read = read(shown[1], y_line, 18.0, 22.0);
        return !x_read.empty() && !y_read.empty();
    })) << "x: "
        << x_read << " y: " << y_read << "\n"
        << read(shown[0], x_line, 0, 99.99) << "\n"
        << read(shown[1], y_line, 0, 99.99);

    // The same series step by step outside the window.
    const char* stage = std::getenv("CT_STAGE");
    // A null pointer must not reach the std::string parameter of the constructor.
    ASSERT_NE(stage, nullptr);
    // A folder of its own keeps these tables and the status file apart from those in the private
    // directory of the running program.
    const std::string steps = env_.file("steps");
    ASSERT_EQ(::mkdir(steps.c_str(), 0700), 0);
    jitter::Calculation c(stage, steps);
    std::vector<std::string> errors;
    jitter::RunHooks hooks;
    // The busy and pump hooks stay empty, so the calculation must not call them without testing
    // them first.
    hooks.warning = hooks.error = [&](const std::string& t) { errors.push_back(t); };
    hooks.status = [](const std::string&) {};
    jitter::VibrationSummary summary;
    std::vector<jitter::VibrationTrack> kept;
    ASSERT_EQ(c.calculate(input, summary, kept, hooks), 0) << testing::PrintToString(errors);
    char text[128];
    std::snprintf(text, sizeof text, x_line, double(summary.xVibration));
    // Compared after rounding to two decimals: 20.137 has to be shown as 20.14. This relies on the
    // engines giving the same table for the same input twice.
    EXPECT_EQ(x_read, text);
    std::snprintf(text, sizeof text, y_line, double(summary.yVibration));
    EXPECT_EQ(y_read, text);
}

}  // namespace
