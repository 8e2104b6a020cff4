// ModImgLUT as a child of a launched session: the named table lands in the
// window's display table; unknown names and windows are refused.

#include "monitor_session.hpp"

#include <cstdlib>

#include "imwin/window_pixels.h"
#include "imwin/window_tables.h"

namespace {

using monitor_test::MonitorSession;

class ModImgLUT : public MonitorSession {
  protected:
    int run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{std::string(std::getenv("CT_STAGE")) +
                                      "/bin/x86_64/ModImgLUT"};
        argv.insert(argv.end(), args.begin(), args.end());
        setenv("DISPLAY", xvfb_.display().c_str(), 1);
        return ct_test::run_program(argv, env_.file("modimglut.log"));
    }
};

TEST_F(ModImgLUT, SetsTheNamedTableOnTheWindow) {
    ASSERT_NE(open_window(5, 16, 16), nullptr);
    ASSERT_EQ(run({"5", "Thermal 1", "-nomenu"}), 0)
        << ct_test::read_file(env_.file("modimglut.log"));
    const int size = IWRtLutSize();
    // With more than 2 entries the first, the one a third up and the last are all different: size
    // 3 gives offsets 0, 1 and 2.
    ASSERT_GT(size, 2);
    const int first = scb_->lutMinIndex;
    // The arrays are indexed by table index, not from 0, so they need first unused places before
    // the size entries.
    std::vector<int> r(first + size), g(first + size), b(first + size);
    ASSERT_EQ(IWRtLut(5, r.data(), g.data(), b.data()), 1);
    // Black at the bottom, white at the top, red before green before blue.
    EXPECT_EQ(r[first] + g[first] + b[first], 0);
    EXPECT_EQ(r[first + size - 1], 255);
    EXPECT_EQ(g[first + size - 1], 255);
    EXPECT_EQ(b[first + size - 1], 255);
    // For size 256 and first 0 this is entry 85, where f is 1/3: red has reached 255 while green
    // and blue are still 0, hence the looser test between those two.
    const int third = first + size / 3;
    EXPECT_GT(r[third], g[third]);
    EXPECT_GE(g[third], b[third]);

    ASSERT_EQ(run({"5", "Hot To Cold", "-nomenu"}), 0);
    ASSERT_EQ(IWRtLut(5, r.data(), g.data(), b.data()), 1);
    // At f = 0 red is 2 clamped to 1, and at f = 1 blue is 4 - 2 clamped to 1, both stored as 255.
    EXPECT_EQ(r[first], 255);
    EXPECT_EQ(b[first + size - 1], 255);
}

TEST_F(ModImgLUT, RefusesUnknownTablesAndWindows) {
    ASSERT_NE(open_window(5, 16, 16), nullptr);
    ASSERT_EQ(run({"5", "Hot To Cold", "-nomenu"}), 0);
    const int size = IWRtLutSize();
    ASSERT_GT(size, 2);
    const int first = scb_->lutMinIndex;
    std::vector<int> r(first + size), g(first + size), b(first + size);
    ASSERT_EQ(IWRtLut(5, r.data(), g.data(), b.data()), 1);
    // The table name is checked before the session is attached, so nothing can have been written
    // by then.
    EXPECT_EQ(run({"5", "No Such Table", "-nomenu"}), 1);
    EXPECT_NE(ct_test::read_file(env_.file("modimglut.log"))
                  .find("ModImgLUT: unknown colour table \"No Such Table\""),
              std::string::npos);
    // The window keeps its table.
    std::vector<int> r2(r.size()), g2(g.size()), b2(b.size());
    ASSERT_EQ(IWRtLut(5, r2.data(), g2.data(), b2.data()), 1);
    EXPECT_EQ(r2, r);
    EXPECT_EQ(g2, g);
    EXPECT_EQ(b2, b);
    // The table is a known one here, so the refusal comes from the window check; this test opened
    // only window 5.
    EXPECT_EQ(run({"9", "Thermal 1", "-nomenu"}), 1);
    EXPECT_NE(ct_test::read_file(env_.file("modimglut.log")).find("ModImgLUT: no window 9"),
              std::string::npos);
}

}  // namespace
