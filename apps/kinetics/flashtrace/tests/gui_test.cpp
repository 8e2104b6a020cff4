// FlashtraceAnalysis as a child of a launched session under its own X
// server, driven by xdotool through its named windows; dialogs come from
// the dialog hook's sink.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// The status line has no label of its own: it is the one unlabelled field
// of the window.
TEST_F(FlashtraceGui, StatusLineFollowsLoadingARunAndAFailedSite) {
    fraptest::SeriesSpec spec;
    spec.post = 20;
    fraptest::write_series(env_.file("good.lv"), spec);
    spec.dx = spec.dy = 0.0f;
    fraptest::write_series(env_.file("flat.lv"), spec);
    start({"-Model", "2", "-SiteType", "0", "-NoNormToMean"});
    const std::string last = find("field:Last T Num");
    ASSERT_FALSE(last.empty()) << names();
    const std::vector<std::string> unlabelled = all_named("field:");
    ASSERT_EQ(unlabelled.size(), 1u) << names();
    const std::string status = unlabelled[0];
    const auto shows_status = [&](const std::string& text) {
        return ct_test::wait_until([&] { return output_text(status) == text; }, 20s);
    };

    retype("field:Input  Image", env_.file("good.lv"));
    EXPECT_TRUE(shows_status(("Loaded " + env_.file("good.lv")).substr(0, 44)))
        << output_text(status);
    EXPECT_TRUE(ct_test::wait_until([&] { return field_text(last) == "25"; }, 10s))
        << field_text(last);

    click("     Do It     ");
    const std::string log = env_.file("good_PKA.log");
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return ct_test::read_file(log).find("PK Analysis Finished") != std::string::npos; },
        60s))
        << output();
    const std::string folder = log.substr(0, log.rfind('/'));
    xdotool("windowraise " + find("Flashtrace Data Analysis"));
    EXPECT_TRUE(shows_status(("Done. Results in " + folder).substr(0, 44))) << output_text(status);

    retype("field:Input  Image", env_.file("flat.lv"));
    click("     Do It     ");
    ASSERT_TRUE(wait_text("ERROR", "Invalid pixel sizes (0.000000,0.000000)\n"))
        << ct_test::read_file(sink_);
    EXPECT_TRUE(shows_status("Analysis of site 1 failed.")) << output_text(status);
    EXPECT_EQ(quit(), 0) << output();
}

// "Comma Separated (.csv)" from the options dialog renames the results file,
// and the choice is a setting: the next start derives ".csv" names.
TEST_F(FlashtraceGui, CommaSeparatedResultsSurviveARestart) {
    fraptest::SeriesSpec spec;
    spec.post = 10;
    fraptest::write_series(env_.file("good.lv"), spec);
    start({"-SiteType", "0"});
    retype("field:Input  Image", env_.file("good.lv"));
    ASSERT_TRUE(shows("field:Results File", env_.file("good_PKA.log")))
        << shown("field:Results File");
    click("More Options...");
    ASSERT_FALSE(find("option:Results File Types").empty()) << names();
    choose("option:Results File Types", "Comma Separated \\(\\.csv\\)");
    click("Close");
    EXPECT_TRUE(shows("field:Results File", env_.file("good_PKA.csv")))
        << shown("field:Results File");
    EXPECT_EQ(quit(), 0) << output();

    start({"-SiteType", "0"});
    retype("field:Input  Image", env_.file("good.lv"));
    EXPECT_TRUE(shows("field:Results File", env_.file("good_PKA.csv")))
        << shown("field:Results File");
    EXPECT_EQ(quit(), 0) << output();
}

// No control of the window covers another: each row hangs below the
// tallest widget of the row above.
TEST_F(FlashtraceGui, NoControlCoversAnother) {
    start({});
    const std::string main = find("Flashtrace Data Analysis");
    ASSERT_FALSE(main.empty()) << names();
    EXPECT_EQ(overlaps(main, "Input  Image", "     Do It     "), std::vector<std::string>{});
    EXPECT_EQ(quit(), 0) << output();
}

// "Beam Profile" takes one site, kept when "Site ROI" comes back; the
// options dialog's spot search holds its floor of 0.05.
TEST_F(FlashtraceGui, BeamProfileForcesOneSiteAndSpotSearchKeepsItsFloor) {
    fraptest::SeriesSpec spec;
    spec.post = 10;
    fraptest::write_series(env_.file("good.lv"), spec);
    start({"-SiteType", "0"});
    retype("field:Input  Image", env_.file("good.lv"));
    retype("field:Number of Laser Sites", "3");
    ASSERT_TRUE(shows("field:Number of Laser Sites", "3"));
    choose("option:Recovery Data From", "Beam Profile");

    click("More Options...");
    ASSERT_FALSE(find("field:Spot Search ROI \\(um\\)").empty()) << names();
    retype("field:Spot Search ROI \\(um\\)", "0.01");
    EXPECT_TRUE(shows("field:Spot Search ROI \\(um\\)", "0.05"))
        << shown("field:Spot Search ROI \\(um\\)");
    click("Close");

    // Locked while the profile is the source, the field takes no selection
    // to read it by; back on "Site ROI" it shows the one site.
    choose("option:Recovery Data From", "Site ROI");
    EXPECT_TRUE(shows("field:Number of Laser Sites", "1")) << shown("field:Number of Laser Sites");
    EXPECT_EQ(quit(), 0) << output();
}

// Started with session keys of a user that runs none (test users are
// numbered from 1000000) the program finds no session: the notice shows on
// screen (no dialog sink here), closes itself, and a file input still runs.
TEST_F(FlashtraceGui, WithoutASessionTheNoticeShowsAndGoesAndFilesRun) {
    fraptest::SeriesSpec spec;
    spec.post = 10;
    fraptest::write_series(env_.file("good.lv"), spec);
    before_exec_ = [] {
        ::setenv("CT_IPC_UID", "999999", 1);
        ::unsetenv("WM_DIALOG_SINK");
    };
    start({"-Model", "2", "-SiteType", "0", "-NoNormToMean"}, false);
    EXPECT_FALSE(find("info_dialog_popup").empty()) << output() << names();
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return xdotool("search --onlyvisible --name '^info_dialog_popup$'").empty(); }, 60s));
    retype("field:Input  Image", env_.file("good.lv"));
    ASSERT_TRUE(shows("field:Results File", env_.file("good_PKA.log")))
        << shown("field:Results File");
    click("     Do It     ");
    const std::string log = env_.file("good_PKA.log");
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return ct_test::read_file(log).find("PK Analysis Finished") != std::string::npos; },
        60s))
        << output();
    EXPECT_EQ(quit(), 0) << output();
}

// The graph's header read back from the screen: a one-site "2D Diffusion"
// run gives the file name and date and a summary beginning "Fb(0)="; a
// three-site run gives one summary line per site.
TEST_F(FlashtraceGui, TheGraphHeaderHoldsOneSummaryLinePerSite) {
    fraptest::SeriesSpec spec;
    spec.post = 30;
    fraptest::write_series(env_.file("one.lv"), spec);
    spec.pre = 3;
    spec.discs = {{14, 14, 6}, {48, 16, 6}, {30, 48, 6}};
    fraptest::write_series(env_.file("three.lv"), spec);
    start({"-Model", "2", "-SiteType", "0", "-NoNormToMean"});
    const auto run = [&](const std::string& stem) {
        click("     Do It     ");
        const std::string log = env_.file(stem + "_PKA.log");
        return ct_test::wait_until(
            [&] {
                return ct_test::read_file(log).find("PK Analysis Finished") != std::string::npos;
            },
            60s);
    };

    retype("field:Input  Image", env_.file("one.lv"));
    ASSERT_TRUE(shows("field:Results File", env_.file("one_PKA.log")));
    ASSERT_TRUE(run("one")) << output();
    std::vector<std::string> lines = graph_header("Flashtrace Response");
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind("one.lv, ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("Fb(0)=", 0), 0u) << lines[1];

    xdotool("windowraise " + find("Flashtrace Data Analysis"));
    retype("field:Input  Image", env_.file("three.lv"));
    ASSERT_TRUE(shows("field:Results File", env_.file("three_PKA.log")));
    retype("field:Number of Laser Sites", "3");
    ASSERT_TRUE(shows("field:Number of Laser Sites", "3"));
    ASSERT_TRUE(run("three")) << output();
    lines = graph_header("Flashtrace Response");
    ASSERT_EQ(lines.size(), 4u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind("three.lv, ", 0), 0u) << lines[0];
    for (int s = 1; s <= 3; ++s)
        EXPECT_EQ(lines[size_t(s)].rfind("Site " + std::to_string(s) + ": Fb(0)=", 0), 0u)
            << lines[size_t(s)];
    EXPECT_TRUE(texts("ERROR").empty()) << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0) << output();
}

}  // namespace
