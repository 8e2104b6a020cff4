// FlashtraceAnalysis as a child of a launched session under its own X
// server, driven by xdotool through its named windows; dialogs come from
// the dialog hook's sink.

#include <unistd.h>

#include <cstdio>

#include "ct_test/process.hpp"
#include "frap_series.hpp"
#include "screen_session.hpp"

namespace {

using namespace std::chrono_literals;

class FlashtraceGui : public fraptest::ScreenSession {
  protected:
    FlashtraceGui() : ScreenSession("FlashtraceAnalysis") {}
};

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

TEST_F(FlashtraceGui, TypedInputRunsFromDoItAndQuitsOnRequest) {
    fraptest::SeriesSpec spec;
    spec.post = 30;
    const std::string input = env_.file("typed.lv");
    fraptest::write_series(input, spec);
    start({"-Model", "2", "-SiteType", "0", "-NoNormToMean"});
    type_into("field:Input  Image", input);
    // The names follow the input.
    const std::string log = env_.file("typed_PKA.log"), jpeg = env_.file("typed_PKA.jpg");
    ASSERT_FALSE(find("     Do It     ").empty()) << output() << names();
    click("     Do It     ");
    ASSERT_TRUE(ct_test::wait_until([&] { return exists(jpeg) && exists(log); }, 60s))
        << output() << names();
    EXPECT_FALSE(find("Flashtrace Response").empty()) << names();
    EXPECT_TRUE(texts("POSTINFO").empty());
    EXPECT_TRUE(texts("ERROR").empty()) << ct_test::read_file(sink_);
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return ct_test::read_file(log).find("PK Analysis Finished") != std::string::npos; },
        30s));
    EXPECT_EQ(quit(), 0) << output();
}

// What a user meets first: the names an input gives, the refused output,
// Do It without an output, an input the engine cannot analyse, and then a
// good run with its graph window and a snapshot a JPEG reader
// decodes.
TEST_F(FlashtraceGui, NamesRefusalsAndAFailedSiteLeaveTheWindowUp) {
    fraptest::SeriesSpec spec;
    spec.post = 30;
    fraptest::write_series(env_.file("good.lv"), spec);
    spec.dx = spec.dy = 0.0f;
    fraptest::write_series(env_.file("flat.lv"), spec);
    start({"-Model", "2", "-SiteType", "0", "-NoNormToMean"});

    retype("field:Input  Image", env_.file("good.lv"));
    EXPECT_TRUE(shows("field:Output Image", env_.file("good_PKA.lv")))
        << shown("field:Output Image");
    EXPECT_TRUE(shows("field:Results File", env_.file("good_PKA.log")))
        << shown("field:Results File");

    const std::string same = "You can't use the same file/window name\nfor Output as Input";
    retype("field:Output Image", env_.file("good"));
    ASSERT_TRUE(wait_text("WARNING", same)) << ct_test::read_file(sink_);
    EXPECT_TRUE(shows("field:Output Image", "")) << shown("field:Output Image");

    click("     Do It     ");
    ASSERT_TRUE(wait_text("ERROR", "Provide an input and output file first."))
        << ct_test::read_file(sink_);
    EXPECT_EQ(access(env_.file("good_PKA.log").c_str(), F_OK), -1);

    retype("field:Input  Image", env_.file("flat.lv"));
    EXPECT_TRUE(shows("field:Output Image", env_.file("flat_PKA.lv")));
    click("     Do It     ");
    ASSERT_TRUE(wait_text("ERROR", "Invalid pixel sizes (0.000000,0.000000)\n"))
        << output() << ct_test::read_file(sink_);
    EXPECT_EQ(count_of("ERROR", "Provide an input and output file first."), 1u);

    // Still up: the good input runs to the end.
    retype("field:Input  Image", env_.file("good.lv"));
    EXPECT_TRUE(shows("field:Output Image", env_.file("good_PKA.lv")));
    click("     Do It     ");
    const std::string log = env_.file("good_PKA.log"), jpeg = env_.file("good_PKA.jpg");
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return ct_test::read_file(log).find("PK Analysis Finished") != std::string::npos; },
        60s))
        << output() << names();
    EXPECT_FALSE(find("Flashtrace Response").empty()) << names();
    EXPECT_NE(ct_test::read_file(log).find("RecoveryF"), std::string::npos);
    ASSERT_TRUE(ct_test::wait_until([&] { return access(jpeg.c_str(), F_OK) == 0; }, 30s));
    const std::string ppm = env_.file("good_PKA.ppm");
    ASSERT_EQ(ct_test::run_program({"/usr/bin/djpeg", "-pnm", "-outfile", ppm, jpeg},
                                   env_.file("decode.log")),
              0)
        << ct_test::read_file(env_.file("decode.log"));
    int width = 0, height = 0;
    EXPECT_EQ(std::sscanf(ct_test::read_file(ppm).c_str(), "P6 %d %d", &width, &height), 2);
    EXPECT_GT(width, 100);
    EXPECT_EQ(count_of("ERROR", "Invalid pixel sizes (0.000000,0.000000)\n"), 1u);
    EXPECT_EQ(quit(), 0) << output();
}

// "% Change" chosen while "2D Diffusion" is the model warns once per site,
// as the per-site models are cleared.
TEST_F(FlashtraceGui, ChangeRegionUnderDiffusionWarnsForEachSite) {
    fraptest::SeriesSpec spec;
    spec.post = 10;
    fraptest::write_series(env_.file("good.lv"), spec);
    start({"-SiteType", "0", "-NoNormToMean"});
    retype("field:Input  Image", env_.file("good.lv"));
    ASSERT_TRUE(shows("field:Results File", env_.file("good_PKA.log")));
    retype("field:Number of Laser Sites", "2");
    ASSERT_TRUE(shows("field:Number of Laser Sites", "2"));
    choose("option:Recovery Model", "2D Diffusion");
    const std::string none = "Recovery model set to \"None\".";
    EXPECT_EQ(count_of("WARNING", none), 0u);
    choose("option:Site ROI Type", "% Change");
    EXPECT_TRUE(ct_test::wait_until([&] { return count_of("WARNING", none) == 2; }))
        << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0) << output();
}

}  // namespace
