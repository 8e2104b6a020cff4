// The FRAP window in process under its own X server without a session:
// runs with their log, graph and snapshot, the menu rules and a bad input
// reported in the window. Dialogs are read from the form library's hook.

#include <gtest/gtest.h>
// clang-format off
#include <Xm/Xm.h>
// clang-format on
#include <unistd.h>

#include <string>
#include <vector>

#include "ct_platform/graph_widget.h"
#include "ct_test/arena_env.hpp"
#include "ct_test/process.hpp"
#include "ct_test/xvfb.hpp"
#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "frap_series.hpp"
#include "own_dialogs.hpp"
#include "frapstudio.hpp"

namespace {

using frapstudio::window;

// Starts FrapStudio once inside the test process and keeps it for every test. SetUp brings up the
// X server, the work folder and the dialog sink before start(), which needs the display and
// already posts a dialog. The tests then act as the user would: they write a value into the window
// or the shared record gsFRAP_Options and call the matching callback. That state carries over from
// one test to the next, so each test calls setup() for itself and counts only the dialogs written
// since it began.
class Program : public testing::Environment {
  public:
    void SetUp() override {
        xvfb_ = new ct_test::Xvfb;
        ASSERT_TRUE(xvfb_->running()) << xvfb_->error();
        env_ = new ct_test::ArenaEnv("frapst");
        sink_ = env_->file("dialogs.txt");
        WMSetDialogHook(sink_.c_str());
        // A writable array, as argv takes char*, and static, so that the name outlives this
        // function.
        static char name[] = "FrapStudio";
        char* argv[] = {name, nullptr};
        ASSERT_EQ(frapstudio::start(1, argv), 0);
    }
    void TearDown() override {
        delete env_;
        delete xvfb_;
    }
    static ct_test::Xvfb* xvfb_;
    static ct_test::ArenaEnv* env_;
    // Static because OwnDialogs takes the string itself as a template argument, by reference,
    // which needs an object with static storage.
    static std::string sink_;
};
ct_test::Xvfb* Program::xvfb_ = nullptr;
ct_test::ArenaEnv* Program::env_ = nullptr;
std::string Program::sink_;
// The initialiser runs before main, so the environment is registered in time for the first test.
// googletest takes ownership of it.
testing::Environment* const program_env = testing::AddGlobalTestEnvironment(new Program);

FrapEngineOptions& rec() {
    return gsFRAP_Options;
}

std::string file(const std::string& name) {
    return Program::env_->file(name);
}

using OwnDialogs = fraptest::OwnDialogs<Program::sink_>;
class FrapStudioRun : public OwnDialogs {};
class FrapStudioWindow : public OwnDialogs {};

// Fills the field as typing would, then calls its callback, which also derives the output, log and
// snapshot names: two.lv gives two_FRAP.lv, two_FRAP.log and two_FRAP.jpg.
void set_input(const std::string& name) {
    std::snprintf(window().input, frapstudio::kNameSize, "%s", name.c_str());
    vNewInImage_cb(nullptr);
}

// The number of sites is set after the data source callback and the model after that, since menu
// rules can reset both: data source 1 forces a single site, and region type 2 sets the model to 0.
void setup(int sites, int model) {
    FrapEngineOptions& o = rec();
    o.dataSource = 0;
    o.regionType = 1;
    vNewDataFrom_cb(nullptr);
    o.numSites = sites;
    o.model = model;
    vNewModel_cb(nullptr);
    o.normToMean = 0;
    o.beamRadiusX = o.beamRadiusY = 0.5;
}

// The start-up notice is searched for from the first record of the sink, as it was written before
// this test's own count began.
TEST_F(FrapStudioRun, TwoSitesWriteTheLogAndSnapshotAndASecondRunClearsTheGraph) {
    // Posted once, when the program started.
    EXPECT_EQ(fraptest::count_in_sink(Program::sink_, "POSTINFO",
                                      "Celestor not running. Input/Output with windows disabled."),
              1u);
    fraptest::SeriesSpec spec;
    spec.discs = {{18, 20, 6}, {46, 44, 6}};
    fraptest::write_series(file("two.lv"), spec);
    set_input(file("two.lv"));
    EXPECT_EQ(std::string(window().output), file("two_FRAP.lv"));
    EXPECT_EQ(std::string(window().log), file("two_FRAP.log"));
    EXPECT_EQ(std::string(window().jpeg), file("two_FRAP.jpg"));
    setup(2, 2);
    // The second pass repeats the same run, so point and line counts that grew would show that the
    // earlier graph was not cleared.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        vDoIt(nullptr);
        // vDoIt empties the status only after a complete run, so any text here is the failure
        // line.
        ASSERT_STREQ(window().status, "") << window().status;
        const std::string log = ct_test::read_file(file("two_FRAP.log"));
        EXPECT_NE(log.find("Bleach Site 1\n"), std::string::npos);
        EXPECT_NE(log.find("Bleach Site 2\n"), std::string::npos);
        EXPECT_EQ(access(file("two_FRAP.jpg").c_str(), F_OK), 0);
        Widget graph = JWCGetGraphWidget(window().graph);
        ASSERT_NE(graph, nullptr);
        // One set of points per site, the earlier run's cleared.
        EXPECT_EQ(XrtDataPointCount(graph, 1, 2), 65);
        EXPECT_EQ(XrtDataPointCount(graph, 1, 7), 65);
        // model_curve asks for 200 points per component, and this fit has one.
        EXPECT_EQ(XrtDataPointCount(graph, 1, 15), 200);
        // One header line and one summary for each of the two sites.
        ASSERT_EQ(XrtGetLineCount(graph), 3);
        EXPECT_EQ(std::string(XrtGetLine(graph, 0)).rfind("two.lv, ", 0), 0u);
        EXPECT_EQ(std::string(XrtGetLine(graph, 1)).rfind("Site 1: F(0)=0.40, MF=0.80", 0), 0u)
            << XrtGetLine(graph, 1);
        EXPECT_EQ(std::string(XrtGetLine(graph, 2)).rfind("Site 2: F(0)=", 0), 0u);
    }
}

// Each step changes the record and calls the callback, as a menu choice would, then checks what
// the rule changed in the record and which fields can still be used.
TEST_F(FrapStudioWindow, MenuRules) {
    setup(3, 2);
    const std::string warning = "Recovery model set to \"None\".";
    rec().regionType = 2;
    vNewRegionType_cb(nullptr);
    EXPECT_EQ(rec().model, 0);
    EXPECT_EQ(count_of("WARNING", warning), 1u);
    EXPECT_FLOAT_EQ(window().regionSize, 30.0f);
    // Put back, because the record is shared with the tests that follow.
    rec().regionType = 1;
    vNewRegionType_cb(nullptr);

    rec().dataSource = 1;
    vNewDataFrom_cb(nullptr);
    EXPECT_EQ(rec().numSites, 1);
    EXPECT_FALSE(XtIsSensitive(window().sitesField));
    EXPECT_TRUE(XtIsSensitive(window().shapeMenu));
    rec().dataSource = 0;
    vNewDataFrom_cb(nullptr);
    EXPECT_TRUE(XtIsSensitive(window().sitesField));
}

// Pixel sizes of zero make the engine refuse the site. The error must appear in exactly one
// dialog, the status must name site 1, and Do It must be usable again, which shows that the failed
// run was closed as well.
TEST_F(FrapStudioRun, ABadInputIsShownAndTheWindowStays) {
    fraptest::SeriesSpec spec;
    spec.dx = spec.dy = 0.0f;
    spec.post = 6;
    fraptest::write_series(file("flat.lv"), spec);
    set_input(file("flat.lv"));
    setup(1, 2);
    // Captured so that a failed dialog check can print what the run wrote to stderr.
    testing::internal::CaptureStderr();
    vDoIt(nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of("ERROR", "Invalid pixel sizes (0.000000,0.000000)\n"), 1u) << err;
    EXPECT_STREQ(window().status, "Analysis of site 1 failed.");
    EXPECT_TRUE(XtIsSensitive(window().doIt));

    // An empty output name takes vDoIt's early return, before any site is run.
    window().output[0] = 0;
    vDoIt(nullptr);
    EXPECT_EQ(count_of("ERROR", "Provide an input and output file first."), 1u);
}

}  // namespace
