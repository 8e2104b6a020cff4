// The Flashtrace window in process under its own X server without a
// session: names, field rules, the options dialog, runs with their graph,
// summaries and snapshot, and the reported failures. Dialogs are read from
// the form library's dialog hook.

#include <gtest/gtest.h>
// clang-format off
#include <Xm/Xm.h>
#include <Xm/MessageB.h>
#include <Xm/ToggleB.h>
#include <Xm/TextF.h>
// clang-format on
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ct_platform/graph_widget.h"
#include "ct_test/arena_env.hpp"
#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "flashtrace.hpp"
#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "frap_series.hpp"
#include "own_dialogs.hpp"
#include "imwin/session.h"

namespace {

using flashtrace::window;

// One X server, home and window for the whole test program.
class Program : public testing::Environment {
  public:
    // The order matters: start needs the display, and the dialog hook must be in place before it
    // because start posts the notice that the first test counts.
    void SetUp() override {
        xvfb_ = new ct_test::Xvfb;
        ASSERT_TRUE(xvfb_->running()) << xvfb_->error();
        env_ = new ct_test::ArenaEnv("flash");
        dir_ = &env_->dir();
        dir_->setenv("LV_DATA", dir_->path());
        sink_ = dir_->file("dialogs.txt");
        WMSetDialogHook(sink_.c_str());
        // An array rather than a literal, since argv takes writable characters, and static so that
        // it outlives this method for whoever keeps the pointer.
        static char name[] = "FlashtraceAnalysis";
        char* argv[] = {name, nullptr};
        ASSERT_EQ(flashtrace::start(1, argv), 0);
    }
    // Undone in reverse order, the X server last. dir_ points into env_ and is not deleted by
    // itself.
    void TearDown() override {
        delete env_;
        delete xvfb_;
    }
    // Static because the free helpers below use them without an object, and because sink_ serves
    // as a template argument of OwnDialogs, which needs an object with static storage.
    static ct_test::Xvfb* xvfb_;
    static ct_test::ArenaEnv* env_;
    static ct_test::WorkDir* dir_;
    static std::string sink_;
};
ct_test::Xvfb* Program::xvfb_ = nullptr;
ct_test::ArenaEnv* Program::env_ = nullptr;
ct_test::WorkDir* Program::dir_ = nullptr;
std::string Program::sink_;
// Initialising this variable registers the environment before main runs the tests. GoogleTest
// takes ownership and deletes it, so nothing here does.
testing::Environment* const program_env = testing::AddGlobalTestEnvironment(new Program);

PKAnalysisOptions& rec() {
    return gsPKA_Options;
}

std::string file(const std::string& name) {
    return Program::dir_->file(name);
}

using OwnDialogs = fraptest::OwnDialogs<Program::sink_>;
// The four fixtures differ in name only, which groups the tests and lets a filter pick one group.
class FlashtraceWindow : public OwnDialogs {};
class FlashtraceOptions : public OwnDialogs {};
class FlashtraceRun : public OwnDialogs {};
class FlashtraceProgram : public OwnDialogs {};

// Writes the name where the input field keeps it and then runs the field's callback, so the image
// is read and the other names are derived as for a user. Names longer than the field are cut.
void set_input(const std::string& name) {
    std::snprintf(rec().Input, flashtrace::kNameSize, "%s", name.c_str());
    vNewInImage_cb(nullptr);
}

// Enters text into a field as typing it and pressing Return would.
void enter(Widget field, const std::string& text) {
    // Setting the string does not run the activate callbacks, so they are called by hand with the
    // reason that Return would give.
    XmTextFieldSetString(field, const_cast<char*>(text.c_str()));
    XmAnyCallbackStruct call{};
    call.reason = XmCR_ACTIVATE;
    XtCallCallbacks(field, XmNactivateCallback, &call);
}

void toggle(Widget w, bool on) {
    // The final True makes the toggle run its value-changed callbacks, as a click does. With False
    // only its look would change.
    XmToggleButtonSetState(w, on ? True : False, True);
}

// A bleach series as the engine's tests make it (disc at the centre).
void write_input(const std::string& path, float spacing = 0.125f, int pre = 5, int post = 30,
                 std::vector<fraptest::Disc> discs = {{32, 32, 5}}) {
    // The spacing is used for both x and y. The defaults give 5 + 30 = 35 time points, and a
    // spacing of 0 makes a file that the engine refuses.
    fraptest::SeriesSpec spec;
    spec.dx = spec.dy = spacing;
    spec.pre = pre;
    spec.post = post;
    spec.discs = std::move(discs);
    fraptest::write_series(path, spec);
}

// A typical bleach set-up of the window.
void bleach_setup(int sites, int model) {
    // The window and the record are shared by all the tests, so everything a run depends on is set
    // here again. The callbacks take no values of their own, so the fields are filled before each
    // is called.
    PKAnalysisOptions& o = rec();
    o.SiteType = 0;
    o.siteKind[0] = 0;
    o.Type = 0;
    o.siteRegion[0] = 1;
    o.NumSites = sites;
    o.NormToMean = 0;
    o.Photosensor = 0;
    // Switches off extra sites that an earlier test may have left on. The callback then carries
    // this over to the record.
    for (int r = 0; r < 4; ++r) window().extraOn[r] = 0;
    vSetExtraSites_cb(nullptr);
    window().spotRadius = 0.5f;
    o.BeamRadiusX = o.BeamRadiusY = 0.5;
    window().model = model;
    vNewRecoveryModel_cb(nullptr);
    vNewNumSites_cb(nullptr);
}

TEST_F(FlashtraceWindow, WithoutASessionTheNoticeShowsAndFilesWork) {
    // Posted once, when the program started.
    EXPECT_EQ(fraptest::count_in_sink(Program::sink_, "POSTINFO",
                                      "Celestor not running. Input/Output with windows disabled."),
              1u);
    write_input(file("cells.lv"));
    // Type 0 gives the results file the ending ".log". It is set here because the type outlasts a
    // single test.
    rec().ResultType = 0;
    set_input(file("cells.lv"));
    EXPECT_EQ(std::string(rec().Output), file("cells_PKA.lv"));
    EXPECT_EQ(std::string(rec().Log), file("cells_PKA.log"));
    EXPECT_EQ(std::string(window().snapshot), file("cells_PKA.jpg"));
    // The status line holds 44 characters, so the expected text is cut to the same length before
    // comparing.
    EXPECT_STREQ(window().status, ("Loaded " + file("cells.lv")).substr(0, 44).c_str());
}

// The message box of a posted notice among the top-level windows, or NULL.
Widget find_notice() {
    // Looks only at direct children of the root window. XtWindowToWidget gives null for a window
    // that is no widget of this program, and such windows are passed over.
    Display* display = XtDisplay(window().shell);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    Widget found = nullptr;
    for (unsigned i = 0; i < count && !found; ++i)
        if (Widget shell = XtWindowToWidget(display, children[i]))
            found = XtNameToWidget(shell, "info_dialog");
    // Xlib allocates the list of children and leaves it to the caller to free.
    if (children) XFree(children);
    return found;
}

// Shown for real, the notice closes itself after 6 seconds: Xt fires timers
// in the order they expire, so it goes after a 4-second mark set just after
// it and before an 8-second one, whatever the load.
TEST_F(FlashtraceWindow, TheSessionNoticeClosesItselfAfterSixSeconds) {
    // With the hook off the notice becomes a real dialog instead of a line in the sink.
    WMSetDialogHook(nullptr);
    flashtrace::post_session_notice();
    struct Marks {
        bool early = false, late = false, closed = false;
    } marks;
    XtAppContext app = WMRetAppContext();
    // Both marks start after the notice's own timer, so the expected order is 4 s, 6 s, 8 s. The
    // loop below ends at the closing or, if that never comes, at the late mark, so it cannot hang.
    XtIntervalId early = XtAppAddTimeOut(
        app, 4000, [](XtPointer m, XtIntervalId*) { static_cast<Marks*>(m)->early = true; },
        &marks);
    XtIntervalId late = XtAppAddTimeOut(
        app, 8000, [](XtPointer m, XtIntervalId*) { static_cast<Marks*>(m)->late = true; }, &marks);
    // Put back before the first assertion, so that a failure here does not leave later tests
    // without their sink.
    WMSetDialogHook(Program::sink_.c_str());
    Widget notice = find_notice();
    ASSERT_NE(notice, nullptr);
    XmString message = nullptr;
    XtVaGetValues(notice, XmNmessageString, &message, nullptr);
    char* text = nullptr;
    ASSERT_TRUE(XmStringGetLtoR(message, const_cast<char*>(XmFONTLIST_DEFAULT_TAG), &text));
    EXPECT_STREQ(text, "Celestor not running. Input/Output with windows disabled.");
    // The converted text and the message string are both copies owned by the caller, each with its
    // own release function.
    XtFree(text);
    XmStringFree(message);
    // Destruction of the message box is what counts as closed, so a dialog that was merely hidden
    // would fail the test.
    XtAddCallback(
        notice, XmNdestroyCallback,
        [](Widget, XtPointer m, XtPointer) { static_cast<Marks*>(m)->closed = true; }, &marks);
    while (!marks.closed && !marks.late) XtAppProcessEvent(app, XtIMAll);
    EXPECT_TRUE(marks.closed);
    EXPECT_TRUE(marks.early);
    EXPECT_FALSE(marks.late);
    // A timer that has fired is already gone, so only one still waiting is removed. The late one
    // normally is, and it holds the address of the local marks.
    if (!marks.early) XtRemoveTimeOut(early);
    if (!marks.late) XtRemoveTimeOut(late);
}

TEST_F(FlashtraceWindow, NameRules) {
    write_input(file("cells.lv"));
    set_input(file("cells.lv"));
    // The callback adds ".lv" to "cells", which makes it the input's own path. The name is then
    // refused and the field emptied.
    std::snprintf(rec().Output, 256, "%s", file("cells").c_str());
    vNewOutImage_cb(nullptr);
    EXPECT_EQ(rec().Output[0], 0) << "cells + .lv equals the input";
    EXPECT_EQ(count_of("WARNING", "You can't use the same file/window name\nfor Output as Input"),
              1u);
    // The name "x" is kept as typed, while the longer "result" gains ".lv".
    std::snprintf(rec().Output, 256, "x");
    vNewOutImage_cb(nullptr);
    EXPECT_STREQ(rec().Output, "x");
    std::snprintf(rec().Output, 256, "result");
    vNewOutImage_cb(nullptr);
    EXPECT_STREQ(rec().Output, "result.lv");
    // Type 2 turns "run1" into "run1.csv", but "run1.csv.bak" stays whole, with no second ending
    // added.
    rec().ResultType = 2;
    std::snprintf(rec().Log, 256, "run1");
    vNewLogFile_cb(nullptr);
    EXPECT_STREQ(rec().Log, "run1.csv");
    std::snprintf(rec().Log, 256, "run1.csv.bak");
    vNewLogFile_cb(nullptr);
    EXPECT_STREQ(rec().Log, "run1.csv.bak");
    // Later tests expect ".log" names, so the shared record goes back to type 0.
    rec().ResultType = 0;
}

TEST_F(FlashtraceWindow, TwelveSectionsSetZToSeven) {
    // Captures what the image calls print to stderr and drops it, to keep it out of the test
    // output.
    testing::internal::CaptureStderr();
    IMOpen(9, file("stack.lv").c_str(), "new");
    IMCrHdr3(9, 8, 8, 12, 1, 1, 1, 2, 2);
    // One section of 8 by 8 pixels, written twelve times at successive positions.
    std::vector<float> plane(64, 1.0f);
    for (int z = 0; z < 12; ++z) {
        IMPosnZWT(9, z, 0, 0);
        IMWrSec(9, plane.data());
    }
    IMWrHdr2(9, 1);
    IMClose(9);
    testing::internal::GetCapturedStderr();
    set_input(file("stack.lv"));
    // Half of the 12 sections plus one gives 7, counted from 1. The record counts from 0 and holds
    // 6.
    EXPECT_EQ(window().zNum, 7);
    EXPECT_EQ(rec().Z, 6);
}

TEST_F(FlashtraceWindow, ResultsTypeIsSavedAndNamesFollow) {
    write_input(file("cells.lv"));
    set_input(file("cells.lv"));
    rec().ResultType = 2;
    vNewResultsType_cb(nullptr);
    EXPECT_EQ(std::string(rec().Log), file("cells_PKA.csv"));
    // Starts at a value that is no results type, so a read that stores nothing cannot pass for a
    // saved 2.
    int saved = -1;
    EXPECT_EQ(IWGetConfigInt("PK_RESULTS_FILE_TYPE", &saved), 1);
    EXPECT_EQ(saved, 2);
    // The callback saves the type as a setting, so the field alone is not enough: running it again
    // saves 0 for the tests that follow.
    rec().ResultType = 0;
    vNewResultsType_cb(nullptr);
}

TEST_F(FlashtraceWindow, ChangeRegionSetsDiffusionToNoneForEverySite) {
    bleach_setup(2, 2);
    const std::string warning = "Recovery model set to \"None\".";
    rec().siteRegion[0] = 2;
    vNewSiteROIType_cb(nullptr);
    // One warning for each of the two sites, while the window's single model and both entries in
    // the record become 0.
    EXPECT_EQ(count_of("WARNING", warning), 2u);
    EXPECT_EQ(window().model, 0);
    EXPECT_EQ(rec().siteModel[0], 0);
    EXPECT_EQ(rec().siteModel[1], 0);
    rec().siteRegion[0] = 1;
    vNewSiteROIType_cb(nullptr);
}

TEST_F(FlashtraceOptions, SwitchesExtraSitesAndSpotSearch) {
    vMoreOptions_cb(nullptr);
    flashtrace::Window& w = window();
    // These values go straight into the record, so the widgets are refreshed from it before the
    // toggles are worked.
    rec().NormToMean = 1;
    rec().Photosensor = 0;
    WMUpdateGroup(-1);
    // The two switches exclude each other: turning either one on clears the other, checked here in
    // both directions.
    toggle(w.photoToggle, true);
    EXPECT_EQ(rec().Photosensor, 1);
    EXPECT_EQ(rec().NormToMean, 0);
    toggle(w.normToggle, true);
    EXPECT_EQ(rec().NormToMean, 1);
    EXPECT_EQ(rec().Photosensor, 0);

    bleach_setup(1, 1);
    // Rows 0 and 2 are switched on and row 1 is left out. The record packs them without the gap,
    // so row 2 arrives at index 1.
    w.extraXY[0][0] = 1.5f;
    w.extraXY[0][1] = 2.5f;
    w.extraXY[2][0] = 3.5f;
    w.extraXY[2][1] = 0.75f;
    w.extraOn[0] = w.extraOn[2] = 1;
    vSetExtraSites_cb(nullptr);
    EXPECT_EQ(rec().NumExtraSites, 2);
    EXPECT_FLOAT_EQ(float(rec().extraX[0]), 1.5f);
    EXPECT_FLOAT_EQ(float(rec().extraY[0]), 2.5f);
    EXPECT_FLOAT_EQ(float(rec().extraX[1]), 3.5f);
    EXPECT_FLOAT_EQ(float(rec().extraY[1]), 0.75f);
    // Extra sites come after the laser sites: with one laser site, index 1 is the first extra one,
    // and it gets model 7.
    EXPECT_EQ(rec().siteModel[1], 7);
    // The fields of a row that is off are locked, and those of a row that is on can be edited.
    EXPECT_FALSE(XtIsSensitive(w.extraFields[1][0]));
    EXPECT_TRUE(XtIsSensitive(w.extraFields[2][1]));
    w.extraOn[0] = w.extraOn[2] = 0;
    vSetExtraSites_cb(nullptr);

    rec().Type = 1;
    vNewDataFrom_cb(nullptr);
    // 0.01 lies below the floor and is raised to 0.05, in the window's field as well as in the
    // record.
    enter(w.spotSearchField, "0.01");
    EXPECT_FLOAT_EQ(w.spotSearch, 0.05f);
    // The record holds the float value widened to double, which differs from the double 0.05, so
    // the expected value is widened in the same way.
    EXPECT_DOUBLE_EQ(rec().SpotROI, double(0.05f));
    rec().Type = 0;
    vNewDataFrom_cb(nullptr);
}

// Time and measured fraction of the measurement table of a results file.
std::vector<std::pair<double, double>> response_table(const std::string& text) {
    // A missing heading gives an empty table, which the caller's check of the row count then
    // catches.
    std::vector<std::pair<double, double>> rows;
    const std::string head = "Tn Ts ModelF ModelI RecoveryF RecoveryI\n";
    const size_t at = text.find(head);
    if (at == std::string::npos) return rows;
    std::istringstream in(text.substr(at + head.size()));
    std::string line;
    // The table ends at the first empty line, or at a line that does not hold six numbers.
    while (std::getline(in, line) && !line.empty()) {
        std::istringstream words(line);
        double tn, ts, mf, mi, f, i;
        if (!(words >> tn >> ts >> mf >> mi >> f >> i)) break;
        // Keeps the second and fifth columns, the time and the measured fraction, which are what
        // the graph plots.
        rows.emplace_back(ts, f);
    }
    return rows;
}

TEST_F(FlashtraceRun, OneSiteDrawsResponseModelAndSnapshot) {
    write_input(file("one.lv"));
    set_input(file("one.lv"));
    bleach_setup(1, 2);
    vDoIt_cb(nullptr);
    ASSERT_EQ(std::string(window().status).rfind("Done. Results in ", 0), 0u) << window().status;
    Widget graph = JWCGetGraphWidget(window().graph);
    ASSERT_NE(graph, nullptr);
    const auto rows = response_table(ct_test::read_file(file("one_PKA.log")));
    // 5 points before the bleach and 30 after it make 35 rows, and the graph must hold the same
    // number.
    ASSERT_EQ(rows.size(), 35u);
    // Set 2 holds the measured points of the first site and set 15, checked further down, its
    // model curve.
    ASSERT_EQ(XrtDataPointCount(graph, 1, 2), 35);
    for (int i = 0; i < 35; ++i) {
        double x = 0, y = 0;
        XrtDataGet(graph, 1, 2, i, &x, &y);
        EXPECT_NEAR(x, rows[size_t(i)].first, 1e-4);
        EXPECT_NEAR(y, rows[size_t(i)].second, 1e-3);
    }
    // Model 2 is drawn with one component here, hence 200 points.
    ASSERT_EQ(XrtDataPointCount(graph, 1, 15), 200);
    // The generator spaces its points up to the end it is given (ten
    // half-times here) and stops one step short of it.
    double x0 = 0, x1 = 0, x = 0, y = 0;
    XrtDataGet(graph, 1, 15, 198, &x0, &y);
    XrtDataGet(graph, 1, 15, 199, &x1, &y);
    // Adding one more step to the last point must reach ten half-times. The factor 1.001 allows
    // for rounding in the step.
    EXPECT_GE(x1 + (x1 - x0) * 1.001, 10 * gsPKA_Options.halfTime[0]);
    XrtDataGet(graph, 1, 15, 2, &x, &y);
    EXPECT_LT(y, 1.0);
    ASSERT_GE(XrtGetLineCount(graph), 2);
    const std::string header = XrtGetLine(graph, 0);
    EXPECT_EQ(header.rfind("one.lv, ", 0), 0u) << header;
    const std::string subtitle = XrtGetLine(graph, 1);
    EXPECT_EQ(subtitle.rfind("Fb(0)=", 0), 0u) << subtitle;
    const std::string jpeg = file("one_PKA.jpg");
    ASSERT_EQ(access(jpeg.c_str(), F_OK), 0);
    // Decoded whole by an independent reader.
    const std::string ppm = file("one_PKA.ppm");
    ASSERT_EQ(
        ct_test::run_program({"/usr/bin/djpeg", "-pnm", "-outfile", ppm, jpeg}, file("decode.log")),
        0)
        << ct_test::read_file(file("decode.log"));
    // A binary PPM starts with P6, the width and the height, so two converted numbers show that
    // the decoder wrote a proper header.
    int width = 0, height = 0;
    ASSERT_EQ(std::sscanf(ct_test::read_file(ppm).c_str(), "P6 %d %d", &width, &height), 2);
    EXPECT_GT(width, 100);
    EXPECT_GT(height, 0);
}

// Between sites the run serves what is pending. An expired timer with no X
// event queued is served too, and the call returns (the loop used to spin).
TEST_F(FlashtraceRun, PendingTimerAloneIsServedBetweenSites) {
    XtAppContext app = WMRetAppContext();
    while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
    int fired = 0;
    // A delay of 0 makes the timer due at once. The queue was emptied just before, so nothing else
    // is there to wake the call.
    XtAppAddTimeOut(
        app, 0, [](XtPointer count, XtIntervalId*) { ++*static_cast<int*>(count); }, &fired);
    WMServePendingEvents();
    EXPECT_EQ(fired, 1);
}

// The graph's text lines each time the run serves its pending events, by
// the status line of that moment. The probe is a timer that sets itself
// again until the run is over; one still pending goes with the probe, so
// that no later test's events call it.
struct GraphProbe {
    // Each entry pairs a status text with the graph's lines at that moment.
    std::vector<std::pair<std::string, std::vector<std::string>>> seen;
    bool done = false;
    XtIntervalId pending = 0;
    // The timer holds the address of this object, which is also why copying is ruled out below.
    GraphProbe() { pending = XtAppAddTimeOut(WMRetAppContext(), 0, look, this); }
    ~GraphProbe() {
        if (pending) XtRemoveTimeOut(pending);
    }
    GraphProbe(const GraphProbe&) = delete;
    GraphProbe& operator=(const GraphProbe&) = delete;
    static void look(XtPointer self, XtIntervalId*) {
        auto* probe = static_cast<GraphProbe*>(self);
        // The timer that called this is spent, so its id is forgotten. If the probe returns
        // without setting a new one, the destructor has nothing to remove.
        probe->pending = 0;
        if (probe->done) return;
        // No graph exists while the number is negative, so there is nothing to read before the
        // first drawing.
        if (window().graph >= 0) {
            Widget graph = JWCGetGraphWidget(window().graph);
            std::vector<std::string> lines;
            for (int i = 0; i < XrtGetLineCount(graph); ++i) lines.push_back(XrtGetLine(graph, i));
            // Looks that find the same status as the last entry add nothing, so each stretch of
            // one status counts once, with the lines of its first look.
            if (probe->seen.empty() || probe->seen.back().first != window().status)
                probe->seen.emplace_back(window().status, lines);
        }
        // With a delay of 0 the new timer would be due again immediately, and a loop that serves
        // everything pending could keep running on it.
        probe->pending = XtAppAddTimeOut(WMRetAppContext(), 1, look, self);
    }
};

TEST_F(FlashtraceRun, ThreeSitesGiveThreeSummaryLines) {
    write_input(file("three.lv"), 0.125f, 3, 30, {{14, 14, 6}, {48, 16, 6}, {30, 48, 6}});
    set_input(file("three.lv"));
    bleach_setup(3, 1);
    // Created after the set-up and just before the run, so that it records this run's states only.
    GraphProbe probe;
    vDoIt_cb(nullptr);
    // Stops the probe from recording or setting its timer again if events are served later in the
    // test.
    probe.done = true;
    ASSERT_EQ(std::string(window().status).rfind("Done. Results in ", 0), 0u) << window().status;
    // The summaries are shown only once the third site is drawn.
    ASSERT_EQ(probe.seen.size(), 3u);
    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(probe.seen[size_t(s)].first,
                  "Graphing data from site " + std::to_string(s + 1) + "...");
        const auto& lines = probe.seen[size_t(s)].second;
        size_t summaries = 0;
        // Each comparison adds 0 or 1, so this counts the lines that begin with "Site ".
        for (const std::string& line : lines) summaries += line.rfind("Site ", 0) == 0;
        EXPECT_EQ(summaries, s == 2 ? 3u : 0u);
    }
    Widget graph = JWCGetGraphWidget(window().graph);
    // One header line and three summaries.
    ASSERT_EQ(XrtGetLineCount(graph), 4);
    for (int s = 0; s < 3; ++s) {
        const std::string line = XrtGetLine(graph, 1 + s);
        EXPECT_EQ(line.rfind("Site " + std::to_string(s + 1) + ": Fb(0)=", 0), 0u) << line;
    }
    // These sets hold the measured points of the three sites, 3 + 30 = 33 each.
    for (int set : {2, 7, 8}) EXPECT_EQ(XrtDataPointCount(graph, 1, set), 33) << set;

    // Point 1 of a curve with 3 pre-event points.
    JWCLabelRequest request{};
    // Points are numbered from 1. With 3 points before the event the first has tn = -3, and at 0.5
    // s a step that is -1.500 s.
    request.id = 1;
    vGraphLabelCB(window().graph, &gsPKA_Options, &request);
    ASSERT_NE(request.lines, nullptr);
    EXPECT_EQ(std::string(request.lines[0]).rfind("1: tn=-3, ts=-1.500, f=", 0), 0u)
        << request.lines[0];
    EXPECT_EQ(request.lines[1], nullptr);
    // The label's lines are the caller's to free, each string first and then the array, which ends
    // with a null pointer.
    std::free(request.lines[0]);
    std::free(request.lines);
    // A request left at id 0 names no point, and the callback leaves its lines null.
    JWCLabelRequest none{};
    vGraphLabelCB(window().graph, &gsPKA_Options, &none);
    EXPECT_EQ(none.lines, nullptr);
}

TEST_F(FlashtraceRun, EmptyOutputAndEngineFailuresAreReported) {
    // The spacing of 0 lets the file load but makes the analysis itself fail, which the second
    // half of the test needs.
    write_input(file("flat.lv"), 0.0f);
    set_input(file("flat.lv"));
    bleach_setup(1, 2);
    const std::string before_status = window().status;
    rec().Output[0] = 0;
    vDoIt_cb(nullptr);
    EXPECT_EQ(count_of("ERROR", "Provide an input and output file first."), 1u);
    // The run is refused before it begins, so even the status line must be untouched.
    EXPECT_EQ(before_status, window().status);

    // Reading the input again derives the output name cleared above. Without it the next run would
    // stop at the same check.
    vNewInImage_cb(nullptr);
    vDoIt_cb(nullptr);
    EXPECT_EQ(count_of("ERROR", "Invalid pixel sizes (0.000000,0.000000)\n"), 1u);
    EXPECT_STREQ(window().status, "Analysis of site 1 failed.");
    // The window still answers.
    EXPECT_TRUE(XtIsSensitive(window().doIt));
}

TEST_F(FlashtraceProgram, AutoRunAnalysesAndQuits) {
    write_input(file("auto.lv"));
    // The program under test is a separate process that reads its settings at start-up, so the
    // type has to be saved to the file and not just set in memory.
    IWSetConfigInt("PK_RESULTS_FILE_TYPE", 2);
    IWSaveUserConfig();
    // Without CT_STAGE the program is looked for below the current directory.
    const std::string stage = std::getenv("CT_STAGE") ? std::getenv("CT_STAGE") : ".";
    const int status =
        ct_test::run_program({stage + "/bin/x86_64/FlashtraceAnalysis", "-Input", file("auto.lv"),
                              "-AutoRun", "-Model", "2", "-SiteType", "0", "-NoNormToMean"},
                             file("auto.out"), std::chrono::seconds(60));
    // Restored before the checks, so that the saved ".csv" choice does not reach later tests
    // whatever the outcome.
    IWSetConfigInt("PK_RESULTS_FILE_TYPE", 0);
    IWSaveUserConfig();
    EXPECT_EQ(status, 0) << ct_test::read_file(file("auto.out"));
    // The heading of the measurement table shows that the run got as far as writing results, and
    // the ".csv" name that the saved type was used.
    EXPECT_NE(ct_test::read_file(file("auto_PKA.csv")).find("RecoveryF"), std::string::npos)
        << ct_test::read_file(file("auto.out"));
    EXPECT_EQ(access(file("auto_PKA.jpg").c_str(), F_OK), 0);
    EXPECT_EQ(access(file("auto_PKA.lv").c_str(), F_OK), 0);
}

}  // namespace
