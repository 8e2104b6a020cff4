// The ratio monitor in macros run by the work procedure against mc770_lv
// with its emulated camera: a two-channel time lapse saved into a file with
// SHOW_RATIO after each pair, the ratio window read back and compared by an
// independent numpy reader with the saved images; the box, the colour
// table, the plot, the killed window and the argument errors.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "app/main_keywords.h"
#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "ct_platform/graph_widget.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/session_records.h"
#include "imwin/window.h"
#include "imwin/window_interface.h"
#include "imwin/window_pixels.h"
#include "imwin/window_tables.h"
#include "macro/macro_program.h"
#include "macro/macro_run.h"
#include "core/macro_run_state.h"
#include "macro/ratio_monitor.h"
#include "plot/jwcplot.h"
#include "scan_rig.hpp"
#include "stage/stage_points.h"

namespace {

using namespace std::chrono_literals;

// Drops the callback, so a time-out armed through this table does not fire; the id 1 stands for no
// timer, which leaves remove_timeout nothing to undo.
unsigned long add_timeout(unsigned long, void (*)(void*), void*) {
    return 1;
}
void remove_timeout(unsigned long) {}
void install_work_proc() {}
void remove_work_proc() {}
// Passed by address to vSetMacroEventLoop, so it needs static storage; TearDown replaces it with
// nullptr.
const MacroEventLoop kLoop = {add_timeout, remove_timeout, install_work_proc, remove_work_proc};

// Four time points of two channels into "pair", the ratio after each pair.
std::string time_lapse(const char* setup) {
    // `setup` is one command without its line end, because the next literal starts with one. The
    // loop takes 4 x 2 = 8 images; in each pair the 0.3 s exposure is the image before and the 0.1
    // s exposure the last one when SHOW_RATIO runs.
    return std::string("OPF pair\n") + setup +
           "\nFIRST_T\nDO 4\n  CCD 0.3\n  WRT\n  CCD 0.1\n  WRT\n  SHOW_RATIO\n  NEXT_T\nENDDO\n"
           "CLF\n";
}

// The monitor's state lies behind free functions, not in the fixture. A test reads it as a
// RatioMonitorInfo snapshot, which has to be fetched again after each command that may change it.
class RatioMonitorSession : public scan_rig::ScanRig {
  protected:
    RatioMonitorSession() : ScanRig("rms") {}
    void SetUp() override {
        ScanRig::SetUp();
        ASSERT_NE(WMInit("Scanora3D"), nullptr);
        WMEnableIMWINEvent();  // as the program: window notices reach their handlers
        // A fatal failure inside a helper ends just that helper; the wrapper makes SetUp return as
        // well, and googletest then skips the test body but still runs TearDown.
        ASSERT_NO_FATAL_FAILURE(use_dialog_sink());
        vSetImageViewerProgram("");
        vSetMacroEventLoop(&kLoop);
        // The tests depend on the 512-pixel image edge: dump_ratio_window expects it, the expected
        // box of 205 to 307 is centred on 256, and the killed-window test sets nx back to it.
        ASSERT_NO_FATAL_FAILURE(start_instrument(scan_rig::kRunRefresh, 512));
        ASSERT_EQ(K3DRegisterMainKeywords(), 1);
        show_each_exposure();
    }
    void TearDown() override {
        // Tests end with the monitor still open, while BadArgumentsLeaveTheMonitorAsItWas expects
        // it closed at its start; closing it here keeps tests in one process independent of their
        // order.
        vCloseRatioDisplay();
        vSetMacroEventLoop(nullptr);
        vFreeMacroLists();
        ScanRig::TearDown();
    }
    // The ratio window's time points as raw floats in a file, read through
    // a stream of its own; their count.
    int dump_ratio_window(const std::string& path, std::vector<double>* seconds) {
        // The window is opened like an existing file, with its number as the name. Returns -1 when
        // that fails; `seconds` is appended to, not cleared, so callers pass an empty vector.
        RatioMonitorInfo info{};
        vGetRatioMonitorInfo(&info);
        const int stream = 7;
        if (IMOpen(stream, std::to_string(info.window).c_str(), "old") != 0) return -1;
        int size[3] = {0, 0, 0}, sampling[3], start[3];
        IMRtSiz(stream, size, sampling, start);
        int mode = 0;
        IMRtMode(stream, &mode);
        int nz = 0, nw = 0, nt = 0, sequence = 0;
        IMRtZWT(stream, &nz, &nw, &nt, &sequence);
        // Mode 2 is 32-bit float, which is what lets IMRdSec fill a float buffer below. These
        // checks are not fatal, so the buffer is sized from what the window reports rather than
        // from 512.
        EXPECT_EQ(mode, 2);
        EXPECT_EQ(size[0], 512);
        EXPECT_EQ(size[1], 512);
        EXPECT_EQ(nt, *giNumTimes);  // one per time point of the run
        std::vector<float> all, section(size_t(size[0]) * size_t(size[1]));
        // Goes up to the ratios stored, not to nt, as the window has a section for each time point
        // of the run whether or not it has been filled. The time index serves directly as the
        // section number.
        for (int t = 0; t < info.ratios; ++t) {
            IMPosn(stream, t, 0);
            if (IMRdSec(stream, section.data()) != 0) ADD_FAILURE() << "section " << t;
            all.insert(all.end(), section.begin(), section.end());
            // A header value that cannot be read stays -1, which then fails the callers' checks
            // that times start at 0 and do not fall.
            double value = -1;
            IMRtExHdrValueZWT(stream, 0, 0, t, 1, &value);
            seconds->push_back(value);
        }
        IMClose(stream);
        // The explicit length matters because raw floats contain zero bytes. Four ratios of 512 x
        // 512 give 4 x 262144 x 4 = 4194304 bytes in the machine's own byte order.
        ct_test::write_file(path, std::string(reinterpret_cast<const char*>(all.data()),
                                              all.size() * sizeof(float)));
        return info.ratios;
    }
    // Needs the macro's closed "pair" file and a dump already written to ratio.f32. `order` tells
    // the reader which image of a pair is the numerator, and the two 100s must equal the offsets
    // given to SETUP_RATIO. Returns the reader's exit code, 0 for agreement; its output is shown
    // otherwise.
    int check(const char* order) {
        const std::string report = env_.file("reader.out");
        const int rc =
            ct_test::run_program({"/usr/bin/python3", RATIO_CHECKER, data_ + "/pair_K3D.lv",
                                  env_.file("ratio.f32"), order, "100", "100"},
                                 report, 60s);
        if (rc != 0) ADD_FAILURE() << ct_test::read_file(report);
        return rc;
    }
};

TEST_F(RatioMonitorSession, TimePointsAreTheRatiosOfTheSavedImages) {
    ASSERT_TRUE(run_macro("ratio.exp", time_lapse("SETUP_RATIO 0,100,100")))
        << dialogs() << controller_->console();
    EXPECT_EQ(dialogs(true), "");
    RatioMonitorInfo info{};
    vGetRatioMonitorInfo(&info);
    EXPECT_EQ(info.open, 1);
    EXPECT_EQ(info.ratios, 4);
    // The default box reaches 51 pixels either side of the centre: 256 - 51 = 205 and 256 + 51 =
    // 307.
    EXPECT_EQ(info.box[0], 205);
    EXPECT_EQ(info.box[1], 205);
    EXPECT_EQ(info.box[2], 307);
    EXPECT_EQ(info.box[3], 307);

    std::vector<double> seconds;
    ASSERT_EQ(dump_ratio_window(env_.file("ratio.f32"), &seconds), 4);
    EXPECT_EQ(check("last_over_before"), 0);
    ASSERT_EQ(seconds.size(), 4u);
    EXPECT_EQ(seconds[0], 0.0);
    // Neighbouring times may be equal, so the check after the loop is what proves that the clock
    // values were stored at all.
    for (size_t t = 1; t < seconds.size(); ++t) EXPECT_GE(seconds[t], seconds[t - 1]);
    EXPECT_GT(seconds[3], 0.0);

    // The window shows "Hot To Cold": red at the bottom, blue at the top.
    const int size = IWRtLutSize();
    ASSERT_GT(size, 2);
    const int first = IW_imwin_ptr->lutMinIndex;
    // The table is indexed by absolute colour number, so the arrays also cover the unused entries
    // below `first`; the shown colours run from first to first + size - 1.
    std::vector<int> r(first + size), g(first + size), b(first + size);
    ASSERT_EQ(IWRtLut(info.window, r.data(), g.data(), b.data()), 1);
    EXPECT_EQ(r[first], 255);
    EXPECT_EQ(b[first], 0);
    EXPECT_EQ(b[first + size - 1], 255);
    EXPECT_EQ(r[first + size - 1], 0);

    // One curve of four points for the one box.
    Widget graph = JWCGetGraphWidget(info.graph);
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(XrtDataPointCount(graph, XRT_DATA, 0), 4);
    EXPECT_EQ(XrtDataPointCount(graph, XRT_DATA, 1), 0);
}

TEST_F(RatioMonitorSession, NumeratorChoiceOneDividesTheImageBeforeByTheLast) {
    // The first argument picks the numerator: with 1 it is the 0.3 s image over the 0.1 s one, the
    // reverse of the test above with 0.
    ASSERT_TRUE(run_macro("inverse.exp", time_lapse("SETUP_RATIO 1,100,100")))
        << dialogs() << controller_->console();
    EXPECT_EQ(dialogs(true), "");
    std::vector<double> seconds;
    ASSERT_EQ(dump_ratio_window(env_.file("ratio.f32"), &seconds), 4);
    EXPECT_EQ(check("before_over_last"), 0);
}

TEST_F(RatioMonitorSession, BadArgumentsLeaveTheMonitorAsItWas) {
    // Without images or window SHOW_RATIO does nothing.
    EXPECT_EQ(CCDSendCommand("SHOW_RATIO", 1), 1);
    RatioMonitorInfo before{};
    vGetRatioMonitorInfo(&before);
    EXPECT_EQ(before.open, 0);

    ASSERT_EQ(CCDSendCommand("SETUP_RATIO 1,2", 1), 0);
    EXPECT_EQ(*cmd_status, -1);
    EXPECT_EQ(dialogs(true), "WARNING: K3DRatioSetup: Improper arguments to SETUP_RATIO\n");
    RatioMonitorInfo after{};
    vGetRatioMonitorInfo(&after);
    EXPECT_EQ(after.open, 0);
    EXPECT_EQ(after.window, before.window);
    EXPECT_EQ(K3DRatioSetup(nullptr), -1);

    // Offsets that are not numbers are improper too.
    const std::string improper = "WARNING: K3DRatioSetup: Improper arguments to SETUP_RATIO\n";
    std::string expected = improper + improper;  // the line above and the call without text
    // C's number parsing accepts "nan" and "inf" as floating-point values, so parsing alone would
    // not turn these lines down.
    for (const char* line : {"SETUP_RATIO 0,nan,100", "SETUP_RATIO 0,100,inf"}) {
        ASSERT_EQ(CCDSendCommand(line, 1), 0) << line;
        // dialogs() returns everything shown since the start of the test, so the expected text
        // grows by one warning per pass, from two to four.
        expected += improper;
        EXPECT_EQ(dialogs(true), expected) << line;
        vGetRatioMonitorInfo(&after);
        EXPECT_EQ(after.open, 0) << line;
    }
}

TEST_F(RatioMonitorSession, RatiosBeyondTheWindowsTimePointsAreNotStored) {
    // One pair of images in memory is enough: each SHOW_RATIO below works on the same two
    // exposures.
    ASSERT_EQ(CCDSendCommand("CCD 0.3", 1), 1) << dialogs();
    ASSERT_EQ(CCDSendCommand("CCD 0.1", 1), 1) << dialogs();
    *giNumTimes = 2;
    ASSERT_EQ(CCDSendCommand("SETUP_RATIO 0,100,100", 1), 1) << dialogs();
    // The time count was set to 2 before SETUP_RATIO, so the window has two time points. Calls 3
    // and 4 still return 1 and raise no warning, but the count stays at 2.
    for (int t = 1; t <= 4; ++t) {
        const std::string line = "SHOW_RATIO " + std::to_string(t);
        ASSERT_EQ(CCDSendCommand(line.c_str(), 1), 1) << line;
    }
    RatioMonitorInfo info{};
    vGetRatioMonitorInfo(&info);
    EXPECT_EQ(info.open, 1);
    EXPECT_EQ(info.ratios, 2);
    EXPECT_EQ(dialogs(true), "");
}

TEST_F(RatioMonitorSession, AWindowThatCannotOpenLeavesTheMonitorClosed) {
    // Under an install base without the display program the window's
    // display never starts, so its stream does not open.
    char base[1024] = {0};
    // The real base is saved first and put back before the result is checked, so a failed
    // expectation on `sent` cannot leave the wrong base in place.
    IWRetBaseDirectory(base);
    ASSERT_EQ(IWSetConfig("CT_BASE", env_.file("no_base").c_str()), 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int sent = CCDSendCommand("SETUP_RATIO 0,100,100", 1);
    const std::string printed =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    ASSERT_EQ(IWSetConfig("CT_BASE", base), 1);
    EXPECT_EQ(sent, 0) << printed;
    EXPECT_EQ(*cmd_status, -1);
    RatioMonitorInfo info{};
    vGetRatioMonitorInfo(&info);
    EXPECT_EQ(info.open, 0);
    // The window number is kept although the open failed; the error text names it, and the second
    // set-up has to come back with the same one.
    ASSERT_GT(info.window, 0);
    EXPECT_EQ(dialogs(true),
              "ERROR: Unable to open ratio window " + std::to_string(info.window) + " (err=803).\n")
        << printed;
    EXPECT_EQ(CCDSendCommand("SHOW_RATIO", 1), 1);
    vGetRatioMonitorInfo(&info);
    EXPECT_EQ(info.open, 0);

    // With the display program back, the next set-up opens the same window.
    ASSERT_EQ(CCDSendCommand("SETUP_RATIO 0,100,100", 1), 1) << dialogs();
    RatioMonitorInfo reopened{};
    vGetRatioMonitorInfo(&reopened);
    EXPECT_EQ(reopened.open, 1);
    EXPECT_EQ(reopened.window, info.window);
}

TEST_F(RatioMonitorSession, EachVisitedPointHasACurveOfItsOwnColour) {
    ASSERT_EQ(CCDSendCommand("CCD 0.3", 1), 1) << dialogs();
    ASSERT_EQ(CCDSendCommand("CCD 0.1", 1), 1) << dialogs();
    for (int p = 0; p < 3; ++p)
        ASSERT_EQ(iAddStagePointAt("", 0, 100.0f * float(p), 0, 0), 1) << dialogs();
    // No macro has set up a point list here, so the run's point count, the open points and the
    // visit order are filled in by hand, the visits following the order in which the points were
    // added.
    psMacroRunState()->num_points = 3;
    giNumOpenPoints = 3;
    for (int p = 0; p < 3; ++p) giPointVisitTable[p] = gsStagePoint[p].number;
    // The same pair at every visit: the points of a time lie apart in X
    // only, so that no curve covers another.
    *giNumTimes = 8;
    ASSERT_EQ(CCDSendCommand("SETUP_RATIO 0,100,100", 1), 1) << dialogs();
    for (int t = 1; t <= 2; ++t)
        for (int p = 0; p < 3; ++p) {
            *xcoord = 100.0f * float(p);
            *ycoord = 0;
            // Point p gets the time numbers 3p + 1 and 3p + 2, that is 1 and 2, 4 and 5, 7 and 8,
            // all within the 8 set above. The stage coordinates are set before each call to those
            // of the point being visited.
            const std::string line = "SHOW_RATIO " + std::to_string(3 * p + t);
            ASSERT_EQ(CCDSendCommand(line.c_str(), 1), 1);
        }
    RatioMonitorInfo info{};
    vGetRatioMonitorInfo(&info);
    Widget graph = JWCGetGraphWidget(info.graph);
    ASSERT_NE(graph, nullptr);
    // Each visited point has a data set of its own, holding its two visits.
    for (int set = 0; set < 3; ++set) EXPECT_EQ(XrtDataPointCount(graph, XRT_DATA, set), 2) << set;

    // The plot window shows the three curves in three colours.
    Widget shell = JWCGetShellWidget(info.graph);
    // Counts how many of the three curve colours are on screen now, 0 while the window cannot be
    // read. Each call handles pending events first, since the plot is drawn by this same process.
    auto colours_shown = [&] {
        WMProcEvent(0);
        if (!XtIsRealized(shell)) return 0;
        Display* d = XtDisplay(shell);
        XWindowAttributes a{};
        // XGetImage on a window that is not viewable raises a BadMatch error, so the map state has
        // to be tested first.
        if (!XGetWindowAttributes(d, XtWindow(shell), &a) || a.map_state != IsViewable) return 0;
        XImage* image = XGetImage(d, XtWindow(shell), 0, 0, unsigned(a.width), unsigned(a.height),
                                  AllPlanes, ZPixmap);
        if (!image) return 0;
        bool yellow = false, red = false, blue = false;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                // The mask drops any bits above the 24 colour bits; the comparisons rely on a
                // visual with red in the high byte and blue in the low one.
                const unsigned long v = XGetPixel(image, x, y) & 0xffffff;
                yellow |= v == 0xffff00;
                red |= v == 0xff0000;
                blue |= v == 0x0000ff;
            }
        XDestroyImage(image);
        return int(yellow) + int(red) + int(blue);
    };
    EXPECT_TRUE(ct_test::wait_until([&] { return colours_shown() == 3; }, 20s)) << colours_shown();
    vDeleteAllStagePoints(0);
}

TEST_F(RatioMonitorSession, KilledWindowOnlyHidesThePlot) {
    ASSERT_EQ(CCDSendCommand("CCD 0.3", 1), 1) << dialogs();
    ASSERT_EQ(CCDSendCommand("CCD 0.1", 1), 1) << dialogs();
    *giNumTimes = 3;
    ASSERT_EQ(CCDSendCommand("SETUP_RATIO 0,100,100", 1), 1) << dialogs();
    ASSERT_EQ(CCDSendCommand("SHOW_RATIO 1", 1), 1);
    RatioMonitorInfo info{};
    vGetRatioMonitorInfo(&info);
    ASSERT_EQ(info.ratios, 1);
    // Images of another size than the window's are passed over.
    ccdstruct->nx = 256;
    // The command returns 1 even though the pair is skipped; the unchanged ratio count is the
    // evidence. The width is restored at once because the later commands need matching images.
    EXPECT_EQ(CCDSendCommand("SHOW_RATIO 2", 1), 1);
    ccdstruct->nx = 512;
    vGetRatioMonitorInfo(&info);
    EXPECT_EQ(info.ratios, 1);
    Widget shell = JWCGetShellWidget(info.graph);
    ASSERT_NE(shell, nullptr);
    // The plot must be seen on screen first, otherwise the later wait for it to vanish could
    // succeed without anything having been hidden. XtIsRealized comes first because an unrealized
    // shell has no X window to ask about.
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            WMProcEvent(0);
            XWindowAttributes a{};
            return XtIsRealized(shell) &&
                   XGetWindowAttributes(XtDisplay(shell), XtWindow(shell), &a) &&
                   a.map_state == IsViewable;
        },
        20s));

    // The user kills the window: the monitor closes, the plot goes.
    // The user closes the window through the window manager.
    const ImageWindowRecord& rec = IW_imwin_ptr->windows[info.window];
    // A zero id would mean that there is no shell window to send the message to.
    ASSERT_NE(rec.shellWindow, 0u);
    Display* d = XtDisplay(shell);
    XEvent close{};
    // This is the message a window manager sends for its close button: type WM_PROTOCOLS, 32-bit
    // data, the WM_DELETE_WINDOW atom and a time stamp. It asks the owner to close and destroys
    // nothing by itself.
    close.xclient.type = ClientMessage;
    close.xclient.window = Window(rec.shellWindow);
    close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window. Window ids hold across the whole display, so the plot's connection can be used to
    // send it.
    XSendEvent(d, Window(rec.shellWindow), False, 0, &close);
    XFlush(d);
    // The monitor closes when the window's notice is handled, not when the event is sent, so
    // events are pumped until `open` drops to 0.
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            WMProcEvent(0);
            vGetRatioMonitorInfo(&info);
            return info.open == 0;
        },
        20s));
    // After the kill the command is still accepted but stores nothing, so the count stays at the 1
    // from before.
    EXPECT_EQ(CCDSendCommand("SHOW_RATIO", 1), 1);
    vGetRatioMonitorInfo(&info);
    EXPECT_EQ(info.ratios, 1);
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            WMProcEvent(0);
            XWindowAttributes a{};
            // The shell can still be queried here because the plot is unmapped, not destroyed.
            XGetWindowAttributes(XtDisplay(shell), XtWindow(shell), &a);
            return a.map_state != IsViewable;
        },
        20s));

    // The next opening takes the same window number again.
    ASSERT_EQ(CCDSendCommand("SETUP_RATIO 0,100,100", 1), 1) << dialogs();
    RatioMonitorInfo again{};
    vGetRatioMonitorInfo(&again);
    EXPECT_EQ(again.open, 1);
    EXPECT_EQ(again.window, info.window);
    // A new set-up starts counting from zero, even in a window number used before.
    EXPECT_EQ(again.ratios, 0);
}

// Both set-up commands come before SCANZWT in the macro, and no SHOW_RATIO is sent: the scan
// itself triggers the ratios at the listed times.
TEST_F(RatioMonitorSession, FastScanShowsTheRatioAtTheListedTimePoints) {
    // Two channels, four time points without a wait; the ratio at 2 and 4.
    ASSERT_TRUE(run_macro("scan.exp",
                          "OPF scan\nSETUP_RATIO 0,100,100\nSCANZWT_SETUP_RATIO 2,4\n"
                          "SCANZWT 1,1,1,1,-0.3000,1,-1.0000,2,0,0,0,0.050000,1,0,17,1,1,0,"
                          "0.020000,1,0,17,4,0.000\nCLF\n"))
        << dialogs() << controller_->console();
    EXPECT_EQ(dialogs(true), "");
    RatioMonitorInfo info{};
    vGetRatioMonitorInfo(&info);
    EXPECT_EQ(info.ratios, 2);
    Widget graph = JWCGetGraphWidget(info.graph);
    ASSERT_NE(graph, nullptr);
    ASSERT_EQ(XrtDataPointCount(graph, XRT_DATA, 0), 2);
    double x = 0, y = 0;
    ASSERT_EQ(XrtDataGet(graph, XRT_DATA, 0, 0, &x, &y), 1);
    // X is the number of the time point in the scan, not the position in the curve, so the two
    // values are 2 and 4 rather than 1 and 2. Exact comparison works because small whole numbers
    // are exact in a double.
    EXPECT_EQ(x, 2.0);
    ASSERT_EQ(XrtDataGet(graph, XRT_DATA, 0, 1, &x, &y), 1);
    EXPECT_EQ(x, 4.0);
}

TEST_F(RatioMonitorSession, ScanTimePointsFollowTheListSpecification) {
    *giNumTimes = 5;
    // Time points count from 1, and without a list none is chosen.
    EXPECT_EQ(iIsRatioTimePoint(1), 0);
    ASSERT_EQ(CCDSendCommand("SCANZWT_SETUP_RATIO all", 1), 1);
    for (int t = 1; t <= 5; ++t) EXPECT_EQ(iIsRatioTimePoint(t), 1) << t;
    // "all" covers 1 to *giNumTimes, here 5; the neighbours 0 and 6 lie outside.
    EXPECT_EQ(iIsRatioTimePoint(0), 0);
    EXPECT_EQ(iIsRatioTimePoint(6), 0);
    ASSERT_EQ(CCDSendCommand("SCANZWT_SETUP_RATIO 2,4-5", 1), 1);
    // Indexed by time point, with entries 0 and 6 as the outer limits: "2,4-5" picks 2, 4 and 5,
    // and leaves out 3.
    const int expected[] = {0, 0, 1, 0, 1, 1, 0};
    for (int t = 0; t <= 6; ++t) EXPECT_EQ(iIsRatioTimePoint(t), expected[t]) << t;
    // An empty argument keeps the list.
    ASSERT_EQ(CCDSendCommand("SCANZWT_SETUP_RATIO", 1), 1);
    EXPECT_EQ(iIsRatioTimePoint(4), 1);
}

}  // namespace
