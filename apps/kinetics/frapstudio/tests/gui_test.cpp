// FrapStudio as a child of a launched session under its own X server,
// driven by xdotool through its named windows; dialogs come from the
// dialog hook's sink.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "frap_series.hpp"
#include "screen_session.hpp"

namespace {

using namespace std::chrono_literals;

class FrapStudioGui : public fraptest::ScreenSession {
  protected:
    FrapStudioGui() : ScreenSession("FrapStudio") {}
    // The graph window may cover the main window's fields and buttons.
    void raise_main() { xdotool("windowraise " + find("FRAP Data Analysis")); }
};

// No control of the window covers another: each row hangs below the
// tallest widget of the row above.
TEST_F(FrapStudioGui, NoControlCoversAnother) {
    start({});
    const std::string main = find("FRAP Data Analysis");
    ASSERT_FALSE(main.empty()) << names();
    EXPECT_EQ(overlaps(main, "Input  Image", "     Do It     "), std::vector<std::string>{});
    EXPECT_EQ(quit(), 0) << output();
}

TEST_F(FrapStudioGui, ABadInputLeavesTheWindowUpAndAGoodOneRuns) {
    fraptest::SeriesSpec spec;
    spec.post = 20;
    fraptest::write_series(env_.file("good.lv"), spec);
    spec.dx = spec.dy = 0.0f;
    fraptest::write_series(env_.file("flat.lv"), spec);
    start({"-Model", "2", "-NoNormToMean", "-BeamRadiusX", "0.5"});
    type_into("field:Input  Image", env_.file("flat.lv"));
    click("     Do It     ");
    ASSERT_TRUE(wait_text("ERROR", "Invalid pixel sizes (0.000000,0.000000)\n"))
        << output() << ct_test::read_file(sink_);
    // Still running: the next input is analysed.
    type_into("field:Input  Image", env_.file("good.lv"));
    click("     Do It     ");
    const std::string log = env_.file("good_FRAP.log");
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return ct_test::read_file(log).find("FRAP Analysis Finished") != std::string::npos; },
        60s))
        << output() << names();
    EXPECT_EQ(access(env_.file("good_FRAP.jpg").c_str(), F_OK), 0);
    EXPECT_EQ(quit(), 0) << output();
}

// Two bleach sites set up through the window, run twice: each run writes
// both sections and the snapshot into the one graph window; then "% Bleach"
// under "2D Diffusion" warns.
TEST_F(FrapStudioGui, TwoSitesRunTwiceInOneGraphAndPercentBleachClearsTheModel) {
    fraptest::SeriesSpec spec;
    spec.post = 20;
    spec.discs = {{18, 20, 6}, {46, 44, 6}};
    fraptest::write_series(env_.file("two.lv"), spec);
    start({"-Model", "2", "-NoNormToMean", "-BeamRadiusX", "0.5"});
    retype("field:Input  Image", env_.file("two.lv"));
    EXPECT_TRUE(shows("field:Output Image", env_.file("two_FRAP.lv")));
    EXPECT_TRUE(shows("field:Results File", env_.file("two_FRAP.log")));
    retype("field:Number of Bleach Sites", "2");
    ASSERT_TRUE(shows("field:Number of Bleach Sites", "2"));
    const std::string log = env_.file("two_FRAP.log"), jpeg = env_.file("two_FRAP.jpg");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::remove(log.c_str());
        std::remove(jpeg.c_str());
        raise_main();
        click("     Do It     ");
        ASSERT_TRUE(ct_test::wait_until(
            [&] {
                return ct_test::read_file(log).find("FRAP Analysis Finished") != std::string::npos;
            },
            60s))
            << output() << ct_test::read_file(sink_) << shown("field:Last T Num");
        const std::string text = ct_test::read_file(log);
        EXPECT_NE(text.find("Bleach Site 1\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Bleach Site 2\n"), std::string::npos) << text;
        EXPECT_EQ(access(jpeg.c_str(), F_OK), 0);
        ASSERT_FALSE(find("FRAP Recovery").empty()) << names();
        std::string ids = xdotool("search --onlyvisible --name '^FRAP Recovery$'");
        EXPECT_EQ(std::count(ids.begin(), ids.end(), '\n'), 1) << ids;
        // Cleared at the start of each run: the header holds this run's
        // two summaries only.
        const std::vector<std::string> lines = graph_header("FRAP Recovery");
        ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
        EXPECT_EQ(lines[0].rfind("two.lv, ", 0), 0u) << lines[0];
        EXPECT_EQ(lines[1].rfind("Site 1: F(0)=", 0), 0u) << lines[1];
        EXPECT_EQ(lines[2].rfind("Site 2: F(0)=", 0), 0u) << lines[2];
    }
    EXPECT_TRUE(texts("ERROR").empty()) << ct_test::read_file(sink_);

    const std::string none = "Recovery model set to \"None\".";
    EXPECT_EQ(count_of("WARNING", none), 0u);
    raise_main();
    choose("option:Bleach ROI Type", "% Bleach");
    EXPECT_TRUE(wait_text("WARNING", none)) << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0) << output();
}

// The profile source takes one site even from a two-spot series, kept when
// the region source returns; "% Bleach" shows the threshold in percent in
// the region size field and "Circle" the region factor again.
TEST_F(FrapStudioGui, ProfileSourceRunsOneSiteAndCircleShowsTheRegionFactor) {
    fraptest::SeriesSpec spec;
    spec.post = 20;
    spec.discs = {{18, 20, 6}, {46, 44, 6}};
    fraptest::write_series(env_.file("two.lv"), spec);
    start({"-Model", "2", "-NoNormToMean", "-BeamRadiusX", "0.5"});
    retype("field:Input  Image", env_.file("two.lv"));
    ASSERT_TRUE(shows("field:Results File", env_.file("two_FRAP.log")));
    retype("field:Number of Bleach Sites", "2");
    ASSERT_TRUE(shows("field:Number of Bleach Sites", "2"));
    choose("option:Recovery Data From", "Bleach Profile");
    click("     Do It     ");
    const std::string log = env_.file("two_FRAP.log");
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return ct_test::read_file(log).find("FRAP Analysis Finished") != std::string::npos; },
        60s))
        << output() << ct_test::read_file(sink_);
    EXPECT_EQ(ct_test::read_file(log).find("Bleach Site 2"), std::string::npos)
        << ct_test::read_file(log);

    raise_main();
    // Locked while the profile is the source, the field takes no selection
    // to read it by; back on "Bleach ROI" it shows the one site.
    choose("option:Recovery Data From", "Bleach ROI");
    EXPECT_TRUE(shows("field:Number of Bleach Sites", "1"))
        << shown("field:Number of Bleach Sites");

    // The size field and the half-width field after it carry the menu's name.
    const std::vector<std::string> fields = all_named("field:Bleach ROI Type");
    ASSERT_EQ(fields.size(), 2u) << names();
    const auto size_shows = [&](const std::string& text) {
        return ct_test::wait_until([&] { return field_text(fields[0]) == text; }, 10s);
    };
    EXPECT_TRUE(size_shows("1.00")) << field_text(fields[0]);
    choose("option:Bleach ROI Type", "% Bleach");
    EXPECT_TRUE(size_shows("30.00")) << field_text(fields[0]);
    choose("option:Bleach ROI Type", "Circle");
    EXPECT_TRUE(size_shows("1.00")) << field_text(fields[0]);
    EXPECT_TRUE(texts("ERROR").empty()) << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0) << output();
}

}  // namespace
