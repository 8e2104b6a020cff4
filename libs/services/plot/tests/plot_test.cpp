/*
 * Checks the plot's C interface from outside: each test builds graphs in a child process, feeds
 * them points or synthetic mouse input, and compares the outcome with the widget's own state, the
 * callbacks' records or the drawn pixels. Expected click positions come from the widget's
 * data-to-pixel mapping, so tests that use the mouse fix the axis bounds and wait for a viewable
 * window first. Selections are read in two ways, from the pick callback of one graph and from the
 * selected list of another. The font test also redirects standard error to a file to count the
 * messages of graph creation.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ct_test/xwd.hpp"
#include "plot_fixture.hpp"

namespace {

using formkit_test::FormTest;
using namespace plot_test;

// Supplies the suite name; the in_child and env_ used by the tests are inherited.
class Plot : public FormTest {};

// Six graphs take handles 0 to 5, so 6 is the first number never handed out, and 2 stands for a
// handle that was valid once. Both kinds must be refused alike.
TEST_F(Plot, HandlesCountUpAndUnknownHandlesChangeNothing) {
    in_child([] {
        std::vector<int> handles;
        for (int i = 0; i < 6; ++i) handles.push_back(JWCCreateGraph(200, 150, 0));
        CHECK_EQ(handles.front(), 0);
        CHECK_EQ(handles.back(), 5);
        JWCDestroyGraph(2);
        float xy[2] = {1, 1};
        int id = 1, set = 7, n = 0;
        // Starts non-null so that the null check in the loop proves the call really wrote to it.
        int* ids = &id;
        // Never created (negative or past the count) and destroyed.
        for (int h : {-1, 6, 1000, 2}) {
            // The refusal value depends on the call: display, title, axis, data and clear calls
            // give 1, while the flush, selection and deletion calls give 0.
            CHECK_EQ(JWCDisplayGraph(h), 1);
            CHECK_EQ(JWCHideGraph(h), 1);
            CHECK_EQ(JWCSetWindowTitle(h, "t"), 1);
            CHECK_EQ(JWCSetTitles(h, "a", "b", "x", "y", 1), 1);
            CHECK_EQ(JWCSetAxisBounds(h, 0, 1, 0, 1), 1);
            CHECK_EQ(JWCAddPointsToGraph(h, xy, &id, &set, 1), 1);
            CHECK_EQ(JWCAddPointsToSecondaryGraph(h, xy, xy + 1, 1), 1);
            CHECK_EQ(JWCFlushDisplay(h), 0);
            CHECK_EQ(JWCClearGraph(h), 1);
            CHECK_EQ(JWCShowPointAsSelected(h, 0, 7), 0);
            CHECK_EQ(JWCUnselectAllPoints(h), 0);
            CHECK_EQ(JWCShowPointAsDeleted(h, 0, 7), 0);
            CHECK_EQ(JWCGetSelectedList(h, &n, &ids), 0);
            CHECK_EQ(n, 0);
            CHECK(ids == nullptr);
            CHECK(JWCGetGraphWidget(h) == nullptr);
            CHECK(JWCGetShellWidget(h) == nullptr);
            JWCDestroyGraph(h);
            JWCShowLegend(h, 1);
            JWCSetDataSetLabel(h, 1, "x");
            JWCDeleteAllDataLabels(h);
            JWCSetSecondaryGraphAxisBounds(h, 0, 1);
            JWCSetGraphColors(h, "red", nullptr, nullptr, nullptr);
            CHECK_EQ(JWCSaveAsJPEG(h, "/nonexistent/x.jpg", 0), 1);
            // The list call has just nulled this pointer; it is set again so that the next handle
            // is tested from a non-null start too.
            ids = &id;
        }
        // Handle 0 is still alive here, so the results depend on the second argument alone: -1
        // gives 0 and 30 gives 1.
        CHECK_EQ(JWCSetDataStyle(0, -1, 1, 1, "red", 1, 1, "red"), 0);
        CHECK_EQ(JWCSetDataStyle(0, 30, 1, 1, "red", 1, 1, "red"), 1);
        // The other graphs still work.
        CHECK_EQ(JWCAddPointsToGraph(3, xy, &id, &set, 1), 0);
        CHECK_EQ(JWCDisplayGraph(3), 0);
    });
}

// Null identifier and set arrays put all three points in set 0. Selecting them by index then
// returns 1, whereas an unknown handle gives 0 in the test above.
TEST_F(Plot, PointsWithoutIdentifiersGoToSetZeroAndCannotBeSelected) {
    in_child([] {
        int h = JWCCreateGraph(300, 200, 1);
        float xy[6] = {0, 0, 1, 1, 2, 2};
        CHECK_EQ(JWCAddPointsToGraph(h, xy, nullptr, nullptr, 3), 0);
        Widget g = JWCGetGraphWidget(h);
        CHECK_EQ(XrtDataPointCount(g, XRT_DATA, 0), 3);
        for (int i = 0; i < 3; ++i) CHECK_EQ(JWCShowPointAsSelected(h, i, 0), 1);
        CHECK(selected(h).empty());
        // A click on one of them selects nothing either.
        mapped(h);
        // The pixel is asked for after the window is viewable, since move_to translates it to root
        // coordinates through that window.
        int px, py;
        pixel_of(g, 1, 1, &px, &py);
        click_at(g, px, py);
        CHECK(selected(h).empty());
    });
}

// Two graphs with the same points in set 7; clicks and boxes in the first
// are mirrored into the second.
struct TwoGraphs {
    int a, b;
    // Graph a's callback is given this member's address, so a TwoGraphs object has to stay where
    // it was constructed while the graphs are in use.
    Picks picks;
    Widget ga, gb;
    TwoGraphs() {
        a = JWCCreateGraph(400, 300, 0);
        b = JWCCreateGraph(400, 300, 0);
        XtVaSetValues(JWCGetShellWidget(a), XmNx, 0, XmNy, 0, nullptr);
        // The second shell starts at x = 600, clear of the first 400 pixel wide graph. XTest input
        // goes to whatever window lies under the pointer, so overlapping shells could take each
        // other's clicks.
        XtVaSetValues(JWCGetShellWidget(b), XmNx, 600, XmNy, 0, nullptr);
        JWCDisplayGraph(a);
        JWCDisplayGraph(b);
        // Four points on the diagonal, (1,1) to (4,4), with identifiers 11 to 14. The bounds 0 to
        // 5 leave room around them for boxes and for a click on empty ground.
        float xy[8] = {1, 1, 2, 2, 3, 3, 4, 4};
        int ids[4] = {11, 12, 13, 14}, sets[4] = {7, 7, 7, 7};
        for (int h : {a, b}) {
            JWCAddPointsToGraph(h, xy, ids, sets, 4);
            JWCSetAxisBounds(h, 0, 5, 0, 5);
        }
        // Only the first graph reports picks; what reached the second is read with selected().
        JWCAddPickCallback(a, Picks::record, &picks);
        ga = JWCGetGraphWidget(a);
        gb = JWCGetGraphWidget(b);
        mapped(a);
        mapped(b);
    }
    void at(double x, double y, int* px, int* py) { pixel_of(ga, x, y, px, py); }
};

TEST_F(Plot, ClicksSelectInEveryGraphAndAFarClickClears) {
    in_child([] {
        TwoGraphs t;
        int px, py;
        t.at(2, 2, &px, &py);
        // Three pixels right and two up of the point: a near miss must still pick it.
        click_at(t.ga, px + 3, py - 2);
        CHECK_EQ(t.picks.calls, 1);
        CHECK(t.picks.ids == std::vector<int>{12});
        CHECK(selected(t.b) == std::vector<int>{12});
        // The 11 here is a set number, not the identifier of the point at (1,1).
        CHECK_EQ(XrtDataPointCount(t.gb, XRT_DATA, 11), 1);  // its marker
        // Ctrl-click adds, a second Ctrl-click on it takes it away again.
        t.at(3, 3, &px, &py);
        click_at(t.ga, px, py, XK_Control_L);
        CHECK((t.picks.ids == std::vector<int>{12, 13}));
        CHECK((selected(t.b) == std::vector<int>{12, 13}));
        click_at(t.ga, px, py, XK_Control_L);
        CHECK(t.picks.ids == std::vector<int>{12});
        CHECK(selected(t.b) == std::vector<int>{12});
        // A plain click over 29 pixels from every point clears everything.
        t.at(4.9, 0.1, &px, &py);
        click_at(t.ga, px, py);
        // One plain click, two Ctrl-clicks and the clearing click make four calls, so clearing is
        // reported as well, with an empty list.
        CHECK_EQ(t.picks.calls, 4);
        CHECK(t.picks.ids.empty());
        CHECK(selected(t.a).empty());
        CHECK(selected(t.b).empty());
    });
}

// The first box spans 0.5 to 2.5 and holds points 11 and 12. The second spans 3.5 to 4.5 and holds
// only 14; point 13 at (3,3) lies in neither, so it must never appear.
TEST_F(Plot, ABoxReplacesAndACtrlBoxAddsInEveryGraph) {
    in_child([] {
        TwoGraphs t;
        int x0, y0, x1, y1;
        t.at(0.5, 0.5, &x0, &y0);
        t.at(2.5, 2.5, &x1, &y1);
        drag(t.ga, 1, x0, y0, x1, y1);
        CHECK((t.picks.ids == std::vector<int>{11, 12}));
        CHECK((selected(t.b) == std::vector<int>{11, 12}));
        t.at(3.5, 3.5, &x0, &y0);
        t.at(4.5, 4.5, &x1, &y1);
        drag(t.ga, 1, x0, y0, x1, y1, XK_Control_L);
        CHECK((t.picks.ids == std::vector<int>{11, 12, 14}));
        CHECK((selected(t.b) == std::vector<int>{11, 12, 14}));
        // The same box as before, now without Control: 11 and 12 drop out and 14 alone remains.
        drag(t.ga, 1, x0, y0, x1, y1);
        CHECK(t.picks.ids == std::vector<int>{14});
        CHECK(selected(t.b) == std::vector<int>{14});
    });
}

TEST_F(Plot, AfterClearingAPickReportsTheNewPoint) {
    in_child([] {
        int h = JWCCreateGraph(400, 300, 1);
        Picks picks;
        JWCAddPickCallback(h, Picks::record, &picks);
        float xy[2] = {2, 2};
        int id = 5, set = 7;
        JWCAddPointsToGraph(h, xy, &id, &set, 1);
        JWCSetAxisBounds(h, 0, 5, 0, 5);
        JWCSetDataSetLabel(h, 7, "old");
        CHECK_EQ(JWCClearGraph(h), 0);
        CHECK_EQ(JWCClearGraph(h), 1);  // no data now
        CHECK_EQ(std::string(XrtGetSetLabel(JWCGetGraphWidget(h), XRT_DATA, 7)), "");
        // Same position and set but another identifier, so a pick that still reported 5 would show
        // that the clear had left old identifiers behind.
        id = 42;
        JWCAddPointsToGraph(h, xy, &id, &set, 1);
        mapped(h);
        int px, py;
        pixel_of(JWCGetGraphWidget(h), 2, 2, &px, &py);
        click_at(JWCGetGraphWidget(h), px, py);
        CHECK(picks.ids == std::vector<int>{42});
    });
}

TEST_F(Plot, HeaderLinesAndTheOptionalTitle) {
    in_child([this] {
        // The hook is installed before the graph exists, so that the title prompt further down can
        // be answered without a user.
        CHECK(WMSetDialogHook(env_.file("dialogs").c_str()));
        int h = JWCCreateGraph(400, 300, 1);
        Widget g = JWCGetGraphWidget(h);
        JWCSetTitles(h, "one\ntwo\nthree", nullptr, "X", "Y", 1);
        CHECK_EQ(XrtGetLineCount(g), 3);
        CHECK_EQ(XrtGetInt(g, "xrtHeaderAdjust"), 1);
        // The answer is queued first because activate runs the button's callbacks directly, and
        // the prompt comes up inside that call.
        WMPushDialogString("extra");
        activate(JWCGetShellWidget(h), "Add Optional Title...");
        CHECK_EQ(XrtGetLineCount(g), 4);
        CHECK_EQ(std::string(XrtGetLine(g, 2)), "three");
        CHECK_EQ(std::string(XrtGetLine(g, 3)), "extra");
        CHECK_EQ(std::string(XrtGetText(g, "xrtXTitle")), "X");
        // Adding the optional title moved the header adjustment from the 1 passed to JWCSetTitles
        // to 3, while the three earlier lines and the X title stayed.
        CHECK_EQ(XrtGetInt(g, "xrtHeaderAdjust"), 3);
        // At most 16 lines; the rest stays in the 16th.
        std::string many;
        for (int i = 0; i < 20; ++i) many += "l" + std::to_string(i) + "\n";
        JWCSetTitles(h, many.c_str(), nullptr, nullptr, nullptr, 2);
        CHECK_EQ(XrtGetLineCount(g), 16);
        CHECK_EQ(std::string(XrtGetLine(g, 15)).substr(0, 7), "l15\nl16");
        // The second JWCSetTitles passed null for the axis titles, which leaves the earlier ones
        // in place.
        CHECK_EQ(std::string(XrtGetText(g, "xrtXTitle")), "X");
    });
}

TEST_F(Plot, EqualBoundsLetTheWidgetChoose) {
    in_child([] {
        int h = JWCCreateGraph(400, 300, 1);
        Widget g = JWCGetGraphWidget(h);
        float xy[4] = {10, 100, 20, 200};
        JWCAddPointsToGraph(h, xy, nullptr, nullptr, 2);
        double x0, x1, y0, y1;
        XrtGetAxisRange(g, &x0, &x1, &y0, &y1);
        CHECK(x0 > -1.01 && x1 < 5.01);  // the initial bounds
        // The x bounds are equal, so the widget picks a range that encloses the data at 10 and 20.
        // The y bounds differ and must be taken exactly, although the data reach only 200.
        JWCSetAxisBounds(h, 3, 3, 0, 1000);
        CHECK_EQ(XrtGetInt(g, "xrtXAxisMinUseDefault"), 1);
        XrtGetAxisRange(g, &x0, &x1, &y0, &y1);
        CHECK(x0 <= 10 && x0 > 5 && x1 >= 20 && x1 < 25);
        CHECK(y0 == 0 && y1 == 1000);
    });
}

// Label requests: the callback's lines, or a refusal.
struct Labeller {
    int mode = 0;  // 0 default text, 1 own lines, 2 refuse
    // Identifier of the last point asked about; -1 until the callback has run.
    int asked = -1;
    static void ask(int, void* client, JWCLabelRequest* r) {
        auto* l = static_cast<Labeller*>(client);
        l->asked = r->id;
        if (l->mode == 2) r->accept = 0;
        if (l->mode == 1) {
            // Three slots for two lines: the last holds the null that ends the list.
            r->lines = static_cast<char**>(std::malloc(3 * sizeof(char*)));
            r->lines[0] = strdup("cell 7");
            r->lines[1] = strdup("area 3");
            r->lines[2] = nullptr;
        }
    }
};

// Middle-button drags from a point ask the callback for text. A refusal leaves no label, an
// untouched request gives the y value with two decimals (1.234 becomes "1.23"), and supplied lines
// replace it.
TEST_F(Plot, LabelsComeFromTheCallbackOrTheValue) {
    in_child([] {
        int h = JWCCreateGraph(400, 300, 1);
        Widget g = JWCGetGraphWidget(h);
        float xy[4] = {1, 1.234f, 3, 3.5f};
        int ids[2] = {7, 8}, sets[2] = {1, 1};
        JWCAddPointsToGraph(h, xy, ids, sets, 2);
        JWCSetAxisBounds(h, 0, 5, 0, 5);
        Labeller l;
        JWCAddLabelCallback(h, Labeller::ask, &l);
        mapped(h);
        int px, py, anchor, dx, dy, lines;
        pixel_of(g, 1, 1.234, &px, &py);
        l.mode = 2;
        drag(g, 2, px, py, px + 20, py + 20);
        CHECK_EQ(l.asked, 7);
        CHECK_EQ(XrtTextCount(g), 0);
        l.mode = 0;
        drag(g, 2, px, py, px + 20, py + 20);
        CHECK_EQ(XrtTextCount(g), 1);
        CHECK(XrtTextGet(g, 0, &anchor, &dx, &dy, &lines));
        CHECK_EQ(std::string(XrtTextLine(g, 0, 0)), "1.23");
        pixel_of(g, 3, 3.5, &px, &py);
        l.mode = 1;
        drag(g, 2, px, py, px - 20, py - 20);
        CHECK_EQ(XrtTextCount(g), 2);
        CHECK(XrtTextGet(g, 1, &anchor, &dx, &dy, &lines));
        CHECK_EQ(lines, 2);
        CHECK_EQ(std::string(XrtTextLine(g, 1, 1)), "area 3");
        // A middle click on a labelled point removes its label.
        drag(g, 2, px, py, px, py);
        CHECK_EQ(XrtTextCount(g), 1);
        // Switching "Show Labels" off removes the rest.
        Widget toggle = named(JWCGetShellWidget(h), "toggle");
        // The last argument asks Motif to run the value-changed callbacks; without it the toggle
        // would change its look but not tell the plot.
        XmToggleButtonSetState(toggle, False, True);
        drain();
        CHECK_EQ(XrtTextCount(g), 0);
    });
}

TEST_F(Plot, LabelsLieOnThePointersSide) {
    in_child([] {
        int h = JWCCreateGraph(400, 300, 1);
        Widget g = JWCGetGraphWidget(h);
        float xy[2] = {2.5f, 2.5f};
        int id = 3, set = 1;
        JWCAddPointsToGraph(h, xy, &id, &set, 1);
        JWCSetAxisBounds(h, 0, 5, 0, 5);
        mapped(h);
        int px, py;
        pixel_of(g, 2.5, 2.5, &px, &py);
        // Offsets are in pixels with y growing downward, so (0,-20) lies north. A clearly dominant
        // direction wins, as (30,-5) gives east, while equal offsets such as (30,-30) give a
        // corner.
        struct Case {
            int dx, dy, anchor;
        } cases[] = {
            {0, -20, XRT_ANCHOR_NORTH},       {5, 20, XRT_ANCHOR_SOUTH},
            {30, -5, XRT_ANCHOR_EAST},        {-30, 7, XRT_ANCHOR_WEST},
            {30, -30, XRT_ANCHOR_NORTHEAST},  {30, 30, XRT_ANCHOR_SOUTHEAST},
            {-30, -30, XRT_ANCHOR_NORTHWEST}, {-30, 30, XRT_ANCHOR_SOUTHWEST},
            {6, 0, XRT_ANCHOR_EAST},          {-6, 0, XRT_ANCHOR_WEST},
        };
        for (const Case& c : cases) {
            JWCDeleteAllDataLabels(h);
            drag(g, 2, px, py, px + c.dx, py + c.dy);
            int anchor, dx, dy, lines, id_found = -1;
            // Looks through the first five indexes, so the test does not depend on which one a
            // label gets after the earlier ones were deleted.
            for (int i = 0; i < 5 && id_found < 0; ++i)
                if (XrtTextGet(g, i, &anchor, &dx, &dy, &lines)) id_found = i;
            CHECK(id_found >= 0);
            CHECK_EQ(anchor, c.anchor);
            CHECK_EQ(dx, c.dx);
            CHECK_EQ(dy, c.dy);
        }
    });
}

// Standard error of the body, through a file.
std::string stderr_of(const std::string& path, const std::function<void()>& body) {
    // Text buffered before this point belongs to the old destination, so it is flushed before
    // descriptor 2 is switched.
    std::fflush(stderr);
    int saved = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Redirecting the descriptor, not the stdio stream, also catches output that libraries write
    // straight to it. Descriptor 2 keeps the file open after fd is closed.
    dup2(fd, 2);
    close(fd);
    body();
    // Flushed before the old descriptor returns; otherwise buffered messages would miss the file.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each search resumes one character after the last hit, so overlapping matches count: "aa" occurs
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(Plot, FontsThatCannotBeLoadedAreReportedAndLeftUnset) {
    const std::string bold = "-adobe-helvetica-bold-r-normal--12-120-75-75-p-70-iso8859-1";
    const std::string medium = "-adobe-helvetica-medium-r-normal--12-120-75-75-p-67-iso8859-1";
    std::string log = env_.file("stderr.log");
    // With the fonts installed nothing is reported.
    in_child([&] {
        int h = -1;
        std::string err = stderr_of(log, [&] { h = JWCCreateGraph(300, 200, 1); });
        CHECK_EQ(count_of(err, "to XmFontList failed!"), size_t(0));
        CHECK_EQ(std::string(XrtGetText(JWCGetGraphWidget(h), "xrtHeaderFont")), bold);
        CHECK_EQ(std::string(XrtGetText(JWCGetGraphWidget(h), "xrtAxisFont")), medium);
    });
    // A server that has only its built-in fonts.
    in_child([&] {
        Display* d = XOpenDisplay(nullptr);
        CHECK(d != nullptr);
        char builtins[] = "built-ins";
        char* path[] = {builtins};
        // The font path belongs to the server, not to this connection, so it still applies when
        // the graph opens its own. Closing the display sends the request out first.
        XSetFontPath(d, path, 1);
        XCloseDisplay(d);
        int h = -1;
        std::string err = stderr_of(log, [&] { h = JWCCreateGraph(300, 200, 1); });
        // Two bold reports and one medium make three, as many as the font resources checked below.
        CHECK_EQ(count_of(err, "Conversion of " + bold + " to XmFontList failed!\n"), size_t(2));
        CHECK_EQ(count_of(err, "Conversion of " + medium + " to XmFontList failed!\n"), size_t(1));
        Widget g = JWCGetGraphWidget(h);
        for (const char* font : {"xrtHeaderFont", "xrtLegendFont", "xrtAxisFont"})
            CHECK_EQ(std::string(XrtGetText(g, font)), std::string(""));
        // The graph still draws: its points and, in the server's own font,
        // the header above the graph area.
        float xy[2] = {1, 1};
        int id = 1, set = 1;
        CHECK_EQ(JWCAddPointsToGraph(h, xy, &id, &set, 1), 0);
        JWCSetAxisBounds(h, 0, 2, 0, 2);
        JWCSetTitles(h, "Header", nullptr, nullptr, nullptr, 0);
        mapped(h);
        std::string dump = env_.file("g.xwd");
        FILE* f = std::fopen(dump.c_str(), "w");
        char error[64];
        CHECK_EQ(XrtOutputXwd(g, f, error, sizeof error), 0);
        std::fclose(f);
        ct_test::XwdImage im;
        std::string why;
        CHECK(ct_test::read_xwd(dump, &im, &why));
        int px, py, tx, ty;
        pixel_of(g, 1, 1, &px, &py);
        // The dump is indexed row by row, so a point's pixel sits at py * width + px; the data
        // point must be red there.
        CHECK_EQ(im.rgb[size_t(py * im.width + px)], 0xff0000u);
        // With both axes running from 0 to 2, data point (0,2) is the top left corner of the graph
        // area. A black pixel in the rows above it, less a margin of two, can only come from the
        // header.
        pixel_of(g, 0, 2, &tx, &ty);
        bool text = false;
        for (int y = 0; y < ty - 2 && !text; ++y)
            for (int x = 0; x < im.width && !text; ++x)
                text = im.rgb[size_t(y * im.width + x)] == 0;
        CHECK(text);
    });
}

}  // namespace
