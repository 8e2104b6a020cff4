// The graph's data on a private Xvfb: points appended many at a time.
#include <gtest/gtest.h>

#include <X11/Intrinsic.h>
#include <Xm/Form.h>
#include <Xm/Xm.h>

#include "ct_platform/graph_widget.h"
#include "ct_test/xvfb.hpp"

namespace {

TEST(GraphData, ManyPointsGoToTheirSetsWithOrWithoutIndices) {
    ct_test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.running()) << xvfb.error();
    int argc = 1;
    char name[] = "graph_tests";
    char* argv[] = {name, nullptr};
    XtAppContext app = nullptr;
    Widget shell =
        XtAppInitialize(&app, "GraphTests", nullptr, 0, &argc, argv, nullptr, nullptr, 0);
    ASSERT_NE(shell, nullptr);
    Widget form = XtVaCreateManagedWidget("form", xmFormWidgetClass, shell, nullptr);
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
}

}  // namespace
