// DorvinPsfGauge in a launched session, its units menu chosen on the
// screen: the histogram's header shows the beads' width in nanometres and
// in pixels.
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "graph_screen.hpp"
#include "movie.hpp"
#include "program_session.hpp"

namespace {

using namespace std::chrono_literals;

class PsfGaugeUnits : public regions_test::ProgramSession {
  protected:
    PsfGaugeUnits() : ProgramSession("DorvinPsfGauge") {}
    // The value the histogram's first header line shows in `unit`, looked
    // for from lo to hi in steps of 0.001; "" when it shows none of them.
    std::string shown_width(const char* unit, double lo, double hi) {
        const std::string shell = find("PSF Width");
        if (shell.empty()) return "";
        const std::vector<unsigned long> graph =
            graph_screen::windows_sized(xvfb_.display(), std::stoul(shell), 600, 400);
        if (graph.empty()) return "";
        const std::string format = std::string("Calculated PSF Size Factor (") + unit + "): %.3f";
        return graph_screen::header_value(xvfb_.display(), screenshot(graph[0]),
                                          "-adobe-helvetica-bold-r-normal--12-*-*-*-*-*-*-*",
                                          format.c_str(), lo, hi, 0.001);
    }
};

// Gaussian beads of sigma 1.5 pixels, Poisson noise, 0.1 um pixels: the
// mean width is 150 nm within 2 % at start ("Nanometers"), 1.5 pixels within
// 2 % once "Pixels" is chosen, the same width in both, and 150 nm again.
TEST_F(PsfGaugeUnits, TheUnitsMenuSwitchesTheShownWidthBetweenNanometresAndPixels) {
    movie::Spec spec;
    spec.columns = spec.rows = 96;
    spec.pixelSize = 0.1f;
    spec.wavelength = 680;
    spec.sigma = 1.5;
    spec.pointSampled = true;
    std::mt19937_64 rng(122);
    const auto beads = movie::gridSpots(spec, 16, 8, 30000, rng);
    std::vector<std::vector<float>> frames;
    for (int t = 0; t < 3; ++t) frames.push_back(movie::renderFrame(spec, beads, rng));
    const std::string input = env_.file("beads.lv");
    ASSERT_TRUE(movie::write(input, spec, frames));

    start({"-input", input});
    click("  Do It  ");
    ASSERT_FALSE(find("Localization PSF Analysis finished", 120s).empty()) << output() << names();
    std::string nm, pixels;
    EXPECT_TRUE(ct_test::wait_until([&] {
        return !(nm = shown_width("nanometers", 147, 153)).empty();
    })) << shown_width("nanometers", 0, 999);
    choose("option:PSF width units:", "Pixels");
    EXPECT_TRUE(ct_test::wait_until([&] {
        return !(pixels = shown_width("pixels", 1.47, 1.53)).empty();
    })) << shown_width("pixels", 0, 9.999);
    const auto value = [](const std::string& line) {
        return std::atof(line.substr(line.rfind(' ') + 1).c_str());
    };
    if (!nm.empty() && !pixels.empty()) {
        EXPECT_NEAR(value(nm), 100 * value(pixels), 0.1) << nm << "\n" << pixels;
    }
    choose("option:PSF width units:", "Nanometers");
    EXPECT_TRUE(ct_test::wait_until([&] { return shown_width("nanometers", 147, 153) == nm; }));
}

}  // namespace
