// The region statistics graph in process under its own X server: the data
// sets of each graph number, clearing at number 0, and the JPEG.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ct_platform/graph_widget.h"
#include "ct_test/arena_env.hpp"
#include "ct_test/xvfb.hpp"
#include "formkit/formkit.h"
#include "graph.hpp"
#include "plot/jwcplot.h"

namespace {

areatally::Curve curve(int wave, std::vector<double> time, std::vector<double> mean) {
    areatally::Curve c;
    c.wave = wave;
    c.time = std::move(time);
    c.mean = std::move(mean);
    return c;
}

// The form library keeps its display connection for the process: one X
// server for the whole test program.
class XServer : public testing::Environment {
  public:
    void SetUp() override {
        xvfb_ = new ct_test::Xvfb;
        ASSERT_TRUE(xvfb_->running()) << xvfb_->error();
    }
    void TearDown() override { delete xvfb_; }
    static ct_test::Xvfb* xvfb_;
};
ct_test::Xvfb* XServer::xvfb_ = nullptr;
testing::Environment* const x_server = testing::AddGlobalTestEnvironment(new XServer);

TEST(TallyGraph, GraphNumberZeroClearsAndEachCurveTakesItsSets) {
    ct_test::ArenaEnv env("tgr");
    ASSERT_NE(WMInit("AreaTally"), nullptr);

    areatally::Graph graph;
    int number = 0;
    const std::vector<areatally::Curve> two = {curve(0, {0, 2.5, 5}, {10, 12, 11}),
                                               curve(2, {0, 2.5, 5}, {40, 44, 42})};
    const std::string jpeg = env.file("cells.jpg");
    testing::internal::CaptureStdout();
    areatally::draw_curves(graph, &number, two, 4, "");
    EXPECT_EQ(number, 2);
    ASSERT_GE(graph.plot, 0);
    Widget w = JWCGetGraphWidget(graph.plot);
    ASSERT_NE(w, nullptr);
    auto counts = [&] {
        std::vector<int> out;
        for (int set : {2, 15, 7, 16, 8, 17}) out.push_back(XrtDataPointCount(w, XRT_DATA, set));
        return out;
    };
    EXPECT_EQ(counts(), (std::vector<int>{3, 3, 3, 3, 0, 0}));
    EXPECT_EQ(graph.ymin, 10.0f);
    EXPECT_EQ(graph.ymax, 44.0f);

    // A further curve under number 2 adds to the plot.
    areatally::draw_curves(graph, &number, {curve(1, {0, 2.5}, {5, 6})}, 4, "");
    EXPECT_EQ(number, 3);
    EXPECT_EQ(counts(), (std::vector<int>{3, 3, 3, 3, 2, 2}));
    EXPECT_EQ(graph.ymin, 5.0f);

    // Number 0 starts afresh, and the JPEG follows the last curve.
    number = 0;
    areatally::draw_curves(graph, &number, two, 4, jpeg);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(counts(), (std::vector<int>{3, 3, 3, 3, 0, 0}));
    EXPECT_EQ(graph.ymin, 10.0f);
    EXPECT_EQ(access(jpeg.c_str(), F_OK), 0);
    EXPECT_NE(out.find("    2        2.50       44.00\n"), std::string::npos) << out;
}

}  // namespace
