// AreaTally as a child of a launched session under its own X server: the
// results file of the chosen window, the graph and its JPEG.
#include "program_session.hpp"

#include <sys/stat.h>

#include <sstream>

#include "formkit/dialog_hook.h"
#include "imwin/imwin.h"

namespace {

using namespace std::chrono_literals;

// The id also shows in the graph's title, which the first test looks for as "4: ROI Statistics
// Graph".
constexpr int kWindow = 4;

class AreaTallyGui : public regions_test::ProgramSession {
  protected:
    AreaTallyGui() : ProgramSession("AreaTally") {}

    // Two wavelengths of two time points; wavelength w is 100 (w + 1) + x.
    void window() {
        // Over x = 0 to 31 the first wavelength runs from 100 to 131 and the second from 200 to
        // 231, alike in each line and time point, so the expected rows can be worked out by hand.
        make_window(
            kWindow, 2, [](int w, int x, int) { return 100 * (w + 1) + x; }, 2);
    }
    bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
};

TEST_F(AreaTallyGui, ChoosingTheInputKeepsTheFileAndARunReplacesIt) {
    window();
    const std::string results = env_.file("cells.txt");
    ct_test::write_file(results, "earlier results\n");
    start({});
    // The program prints this line while it settles the results name for the new input, before the
    // button is pressed.
    ASSERT_TRUE(ct_test::wait_until([&] {
        return output().find("Checking access for " + results + "...\n") != std::string::npos;
    })) << output();
    // Choosing a name must leave the file's contents alone; the run is what replaces them.
    EXPECT_EQ(ct_test::read_file(results), "earlier results\n");

    click("  Do It  ");
    // The JPEG is saved after the last curve, and the curves are drawn after run() has closed the
    // results file. Once the JPEG exists, the text is therefore complete.
    ASSERT_TRUE(ct_test::wait_until([&] { return exists(env_.file("cells.jpg")); }, 60s))
        << output() << ct_test::read_file(sink_);
    EXPECT_FALSE(find("4: ROI Statistics Graph").empty()) << names();
    const std::string text = ct_test::read_file(results);
    // rfind limited to position 0 tests whether the text starts with this line.
    EXPECT_EQ(text.rfind("Data File:         \t" + env_.file("cells.lv") + "\n", 0), 0u) << text;
    // One row per time point: the whole region's statistics of both
    // wavelengths (x runs over 0 ... 31, so the mean is 115.5 + 100 w).
    std::istringstream in(text.substr(text.find("Z Num")));
    std::string header, row;
    std::getline(in, header);
    for (int t = 1; t <= 2; ++t) {
        ASSERT_TRUE(std::getline(in, row));
        // Position, time and photosensor are the zeros that run() writes when there is no extended
        // header.
        EXPECT_EQ(row, "1\t" + std::to_string(t) +
                           "\t0.00\t0.00\t0.00\t0.000\t100.0\t131.0\t115.500\t9.239\t0.000000"
                           "\t200.0\t231.0\t215.500\t9.239\t0.000000");
    }
    // The points of each curve go to the standard output.
    EXPECT_NE(output().find("    2        0.00      215.50\n"), std::string::npos) << output();
    EXPECT_TRUE(texts("WARNING").empty()) << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0);
}

TEST_F(AreaTallyGui, UnwritableResultsFileWarnsAndStillGraphs) {
    window();
    const std::string results = env_.file("cells.txt");
    // A directory of this name passes can_write, so the fallback is not chosen, yet open_results
    // cannot open it for writing. That brings the run to its warning.
    ASSERT_EQ(::mkdir(results.c_str(), 0755), 0);  // writable, but no file
    start({});
    ASSERT_TRUE(ct_test::wait_until([&] {
        return output().find("Checking access for " + results + "...\n") != std::string::npos;
    })) << output();
    click("  Do It  ");
    EXPECT_TRUE(wait_text("WARNING", "Unable to open ROI statistics file:\n" + results))
        << ct_test::read_file(sink_);
    // The run goes on without its file, and the JPEG's name still comes from the results name.
    EXPECT_TRUE(ct_test::wait_until([&] { return exists(env_.file("cells.jpg")); }, 60s))
        << output();
    EXPECT_EQ(quit(), 0);
}

TEST_F(AreaTallyGui, CurrentZOnlyWithoutTitleMeasuresTheDisplayedPlane) {
    // Two planes of two time points; plane z is 100 (z + 1) + x.
    ASSERT_NE(open_window(kWindow, regions_test::kNx, regions_test::kNy, 2, 1, 2), nullptr);
    for (int t = 0; t < 2; ++t)
        for (int z = 0; z < 2; ++z) {
            std::vector<uint16_t> plane(size_t(regions_test::kNx) * regions_test::kNy);
            // i % kNx is the x of pixel i, so each line of the plane repeats the same ramp.
            for (size_t i = 0; i < plane.size(); ++i)
                plane[i] = uint16_t(100 * (z + 1) + int(i % regions_test::kNx));
            ASSERT_TRUE(write_plane(kWindow, regions_test::kNx, regions_test::kNy, z, 0, t, plane));
        }
    IKAlFilename(kWindow, 0, env_.file("planes.lv").c_str());
    place(kWindow, regions_test::kNx * 2 + 14, regions_test::kNy * 2 + 14, 2);
    // Displays the second plane, z = 1. The option must pick it up, which gives values from 200 up
    // and a Z number of 2 in the rows.
    ASSERT_EQ(IWAlDisSec_ZWT(kWindow, 1, 0, 0), 1);
    start({});
    const std::string results = env_.file("planes.txt");
    ASSERT_TRUE(ct_test::wait_until([&] {
        return output().find("Checking access for " + results + "...\n") != std::string::npos;
    })) << output();
    const std::string dialog = find("ROI Statistics");
    EXPECT_EQ(overlaps(dialog, " Results ", "field:Graph Number"), std::vector<std::string>{});
    // A click flips a toggle: "Add Title" starts on and goes off, "Current Z Level Only" starts
    // off and goes on.
    click("Add Title");
    click("Current Z Level Only");
    click("  Do It  ");
    ASSERT_TRUE(ct_test::wait_until([&] { return exists(env_.file("planes.jpg")); }, 60s))
        << output() << ct_test::read_file(sink_);
    // The whole file is compared, so a title line or a row for the first plane would fail the
    // test.
    EXPECT_EQ(ct_test::read_file(results),
              "2\t1\t0.00\t0.00\t0.00\t0.000\t200.0\t231.0\t215.500\t9.239\t0.000000\n"
              "2\t2\t0.00\t0.00\t0.00\t0.000\t200.0\t231.0\t215.500\t9.239\t0.000000\n")
        << output();
    EXPECT_EQ(quit(), 0);
}

}  // namespace
