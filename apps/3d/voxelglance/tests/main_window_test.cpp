// The "Volume Viewer" window of a launched VoxelGlance under its own X
// server: "Do It" writes the series into the first free window.
#include "program_session.hpp"

#include <unistd.h>

#include "imwin/imfile.h"
#include "tool_test.hpp"

namespace {

using namespace std::chrono_literals;

int ramp(int, int x, int y) {
    return 10 * x + y;
}

class VoxelGlanceWindow : public regions_test::ProgramSession {
  protected:
    VoxelGlanceWindow() : ProgramSession("VoxelGlance") {}
    void SetUp() override {
        ProgramSession::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(::chdir(env_.home().c_str()), 0);
    }
    std::string volume() {
        tool_test::Image im;
        im.nx = 16;
        im.ny = 12;
        im.nz = 8;
        im.mode = 6;
        im.pixel = [](int x, int y, int z, int, int, int) { return 100.0 * z + 7 * x + y; };
        const std::string path = env_.file("vol.img");
        tool_test::write_image(path, im);
        return path;
    }
};

TEST_F(VoxelGlanceWindow, DoItWritesTheSeriesIntoTheFirstFreeWindow) {
    make_window(1, 1, ramp);
    start({volume()});
    click("Do It");
    int nz = 0, nw = 0, nt = 0, np = 0, seq = 0;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            if (IWIsWinExist(2) != 1) return false;
            if (IMOpen(7, "2", "ro") != 0) return false;
            IMRtZWTP(7, &nz, &nw, &nt, &np, &seq);
            IMClose(7);
            return nz == 15;
        },
        30s))
        << output();
    EXPECT_EQ(nw, 1);
    EXPECT_EQ(seq, 0);
    EXPECT_TRUE(texts("WARNING").empty()) << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0) << output();
}

}  // namespace
