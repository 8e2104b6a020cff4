// The graph on a private Xvfb: points appended many at a time, the X marker
// on a data point, and the property editor's window names. Each test opens
// its display in a child, as Motif keeps state for a display past its close.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include <X11/Intrinsic.h>
#include <Xm/Form.h>
#include <Xm/Xm.h>

#include "ct_platform/graph_widget.h"
#include "ct_test/child.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "ct_test/xwd.hpp"

namespace {

// A form in the application shell, on the display the test started.
Widget make_form(XtAppContext& app) {
    int argc = 1;
    char name[] = "graph_tests";
    char* argv[] = {name, nullptr};
    Widget shell =
        XtAppInitialize(&app, "GraphTests", nullptr, 0, &argc, argv, nullptr, nullptr, 0);
    return shell ? XtVaCreateManagedWidget("form", xmFormWidgetClass, shell, nullptr) : nullptr;
}

TEST(GraphData, ManyPointsGoToTheirSetsWithOrWithoutIndices) {
    ct_test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.running()) << xvfb.error();
    ct_test::run_in_child([&] {
        XtAppContext app = nullptr;
        Widget form = make_form(app);
        ASSERT_NE(form, nullptr);
        Widget shell = XtParent(form);
        Widget graph = XrtCreateGraph(form, "graph", nullptr, 0);
        ASSERT_NE(graph, nullptr);
        XrtDataCreate(graph, XRT_DATA, 2);

        const float xy[] = {1, 10, 2, 20, 3, 30};
        const int sets[] = {1, -1, 0};
        int indices[3] = {7, 7, 7};
        XrtDataAppendMany(graph, xy, sets, 3, indices);
        EXPECT_EQ(indices[0], 0);
        EXPECT_EQ(indices[1], -1);
        EXPECT_EQ(indices[2], 0);
        // A caller that keeps no indices passes none.
        XrtDataAppendMany(graph, xy, nullptr, 3, nullptr);
        XrtDataAppendMany(graph, xy, sets, 3, nullptr);
        EXPECT_EQ(XrtDataPointCount(graph, XRT_DATA, 0), 5);
        EXPECT_EQ(XrtDataPointCount(graph, XRT_DATA, 1), 2);
        double x = 0, y = 0;
        ASSERT_TRUE(XrtDataGet(graph, XRT_DATA, 0, 3, &x, &y));
        EXPECT_EQ(x, 3);
        EXPECT_EQ(y, 30);
        XtDestroyWidget(shell);
        XtDestroyApplicationContext(app);
    });
}

// The marker stands on the point of the set and index it is given; its data
// style gives its colour and never names the set.
TEST(GraphMarker, StandsOnTheGivenPointOfTheGivenSetInItsStyle) {
    ct_test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.running()) << xvfb.error();
    ct_test::WorkDir dir("graph", false, false);
    ct_test::run_in_child([&] {
        XtAppContext app = nullptr;
        Widget form = make_form(app);
        ASSERT_NE(form, nullptr);
        Widget shell = XtParent(form);
        Arg size[2];
        XtSetArg(size[0], XmNwidth, 400);
        XtSetArg(size[1], XmNheight, 300);
        Widget graph = XrtCreateGraph(form, "graph", size, 2);
        ASSERT_NE(graph, nullptr);
        XtManageChild(graph);
        XtRealizeWidget(shell);
        XrtDataCreate(graph, XRT_DATA, 2);
        const float xy[] = {10, 1, 20, 2, 30, 3, 60, 4, 70, 5, 80, 6};
        const int sets[] = {0, 0, 0, 1, 1, 1};
        XrtDataAppendMany(graph, xy, sets, 6, nullptr);
        XrtDataStyle points{1, 1, "blue", 0, 1, "blue", 0};  // no lines, no points
        XrtSetDataStyle(graph, XRT_DATA, 0, &points);
        XrtSetDataStyle(graph, XRT_DATA, 1, &points);
        XrtDataStyle red{2, 1, "red", 2, 1, "red", 0};
        XrtSetXMarkerStyle(graph, &red);
        XrtSetInt(graph, "xrtXMarkerShow", 1);
        XrtSetInt(graph, "xrtXMarkerMethod", 1);
        EXPECT_EQ(XrtSetInt(graph, "xrtXMarkerDataStyle", 0), 0);  // not a set index
        XrtSetInt(graph, "xrtXMarkerSet", 1);
        XrtSetInt(graph, "xrtXMarkerPoint", 1);

        const std::string path = dir.file("graph.xwd");
        FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        char error[128] = "";
        ASSERT_EQ(XrtOutputXwd(graph, file, error, sizeof error), 0) << error;
        std::fclose(file);
        ct_test::XwdImage image;
        std::string why;
        ASSERT_TRUE(ct_test::read_xwd(path, &image, &why)) << why;
        // The red columns at the middle of the plotting area's height.
        int mid_x = 0, low_y = 0, high_y = 0, unused = 0;
        XrtDataToPixel(graph, 70, 1, &unused, &low_y);
        XrtDataToPixel(graph, 70, 6, &mid_x, &high_y);
        const int row = (low_y + high_y) / 2;
        std::vector<int> red_columns;
        for (int x = 0; x < image.width; ++x)
            if (image.rgb[size_t(row) * size_t(image.width) + size_t(x)] == 0xff0000u)
                red_columns.push_back(x);
        ASSERT_FALSE(red_columns.empty());
        for (int x : red_columns) EXPECT_LE(std::abs(x - mid_x), 1) << "red at column " << x;
        XtDestroyWidget(shell);
        XtDestroyApplicationContext(app);
    });
}

// With WM_NAME_WINDOWS set every field of the editor is named after its
// label, each name given once.
TEST(GraphPropertyEditor, NamesEachControlOnce) {
    ct_test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.running()) << xvfb.error();
    ct_test::WorkDir dir("graph", false, false);
    dir.setenv("WM_NAME_WINDOWS", "1");
    ct_test::run_in_child([&] {
        XtAppContext app = nullptr;
        Widget form = make_form(app);
        ASSERT_NE(form, nullptr);
        Widget shell = XtParent(form);
        Widget graph = XrtCreateGraph(form, "graph", nullptr, 0);
        ASSERT_NE(graph, nullptr);
        XtManageChild(graph);
        XtRealizeWidget(shell);
        XrtEnablePropertyEditor(graph, "Graph Properties");
        Widget editor = XrtShowPropertyEditor(graph);
        ASSERT_NE(editor, nullptr);
        Display* d = XtDisplay(graph);
        XSync(d, False);
        std::map<std::string, int> names;
        std::vector<Window> todo = {XtWindow(editor)};
        while (!todo.empty()) {
            const Window w = todo.back();
            todo.pop_back();
            char* text = nullptr;
            if (w != XtWindow(editor) && XFetchName(d, w, &text) && text) ++names[text];
            if (text) XFree(text);
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            if (XQueryTree(d, w, &root, &parent, &children, &count)) {
                for (unsigned i = 0; i < count; ++i) todo.push_back(children[i]);
                if (children) XFree(children);
            }
        }
        for (const char* field :
             {"field:Header:", "field:X Title:", "field:Y Title:", "field:X Min:", "field:X Max:",
              "field:Y Min:", "field:Y Max:", "field:Background:", "X Use Default", "Y Use Default",
              "Show Legend", "Apply", "Close"})
            EXPECT_EQ(names[field], 1) << field;
        for (const auto& [text, count] : names) EXPECT_EQ(count, 1) << text;
        XtDestroyWidget(shell);
        XtDestroyApplicationContext(app);
    });
}

}  // namespace
