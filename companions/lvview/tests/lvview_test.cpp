// LVview as a child of a launched session: the file lands in a new window
// with its header, extended header, sections and the name as given.

#include "monitor_session.hpp"

#include <cstdlib>

#include "imwin/imfile.h"
#include "imwin/window.h"

namespace {

using monitor_test::MonitorSession;

class LVview : public MonitorSession {
  protected:
    int run(const std::vector<std::string>& args) {
        // CT_STAGE must be set, as a std::string cannot be made from a null pointer.
        std::vector<std::string> argv{std::string(std::getenv("CT_STAGE")) + "/bin/x86_64/LVview"};
        argv.insert(argv.end(), args.begin(), args.end());
        // The 1 overwrites an inherited DISPLAY, so the child started next goes to the fixture's X
        // server.
        setenv("DISPLAY", xvfb_.display().c_str(), 1);
        return ct_test::run_program(argv, env_.file("lvview.log"));
    }
};

TEST_F(LVview, LoadsTheFileIntoANewWindow) {
    const int nx = 12, ny = 9, nz = 2, nw = 2;
    std::string path = env_.file("cells.lv");
    ASSERT_EQ(IMOpen(1, path.c_str(), "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, nx, ny, nz, nw, 1, 1, 0, 2), 0);
    const float waves[2] = {-81, -82};
    IMAlWav(1, 2, waves);
    ASSERT_EQ(IMCrExHdr(1, 4, 0), 0);
    IMAlExHdrValueZWT(1, 1, 1, 0, 1, 12.5);
    ASSERT_EQ(IMWrHdr(1, "a title", 0, 0, 100, 5), 0);
    std::vector<float> plane(nx * ny);
    for (int w = 0; w < nw; ++w)
        for (int z = 0; z < nz; ++z) {
            // The value tells where it came from: pixel 5 of plane 1 at wavelength 1 holds 5 + 100
            // + 1000 = 1105.
            for (int i = 0; i < nx * ny; ++i) plane[size_t(i)] = float(i + 100 * z + 1000 * w);
            ASSERT_EQ(IMPosnZWT(1, z, w, 0), 0);
            ASSERT_EQ(IMWrSec(1, plane.data()), 0);
        }
    ASSERT_EQ(IMWrHdr2(1, 1), 0);
    // Closed before the run so that the child opens a finished file.
    ASSERT_EQ(IMClose(1), 0);

    ASSERT_EQ(run({path}), 0) << ct_test::read_file(env_.file("lvview.log"));
    int window = 0;
    // LVview picks the window number itself, so the window is looked for by the file name it
    // stored; 0 means none was found.
    for (int w = 1; w < IWRtMaxWin() && !window; ++w) {
        char name[256] = {};
        if (IWIsWinExist(w) == 1 && IKRtFilename(w, 0, name) == 1 && path == name) window = w;
    }
    ASSERT_GT(window, 0);
    EXPECT_EQ(IKIsWinMap(window), 1);
    ASSERT_EQ(IMOpen(3, std::to_string(window).c_str(), "ro"), 0);
    int n1 = 0, n2 = 0, z = 0, w = 0, t = 0;
    IMRtXY(3, &n1, &n2);
    IMRtZWT2(3, &z, &w, &t);
    EXPECT_EQ(n1, nx);
    EXPECT_EQ(w, nw);
    float wave = 0;
    IMRtWav2(3, 1, &wave);
    EXPECT_EQ(wave, -82);
    double v = 0;
    ASSERT_EQ(IMRtExHdrValueZWT(3, 1, 1, 0, 1, &v), 0);
    EXPECT_EQ(v, 12.5);
    IMAlCon(3, 1);
    ASSERT_EQ(IMPosnZWT(3, 1, 1, 0), 0);
    ASSERT_EQ(IMRdSec(3, plane.data()), 0);
    EXPECT_EQ(plane[5], 5 + 100 + 1000);
    IMClose(3);
}

TEST_F(LVview, MissingFileFailsWithAMessage) {
    // The fixture's session is up, so show() gets past IWAttach and fails at IMOpen.
    EXPECT_EQ(run({env_.file("none.lv")}), 1);
    EXPECT_NE(ct_test::read_file(env_.file("lvview.log")).find("could not open"),
              std::string::npos);
    // With no argument argc is 1, so main prints its usage and returns before it attaches.
    EXPECT_EQ(run({}), 1);
}

}  // namespace
