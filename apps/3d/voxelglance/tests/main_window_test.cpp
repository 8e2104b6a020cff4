// The "Volume Viewer" window of a launched VoxelGlance under its own X
// server: "Do It" writes the series into the first free window and names an
// output window after its input; the interactive window avoids the output's
// number and turns with a mouse drag.
#include "program_session.hpp"

#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "formkit/notes.h"
#include "imwin/imfile.h"
#include "imwin/window_interface.h"
#include "toolutils/talvanutils.h"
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
    void renderWindowInput(const std::string& file, std::string& name, bool& copied) {
        using regions_test::kNx;
        using regions_test::kNy;
        const std::string input_name = env_.file(file);
        ASSERT_NE(open_window(1, kNx, kNy, 6, 1, 1), nullptr);
        for (int z = 0; z < 6; ++z) {
            std::vector<uint16_t> plane(size_t(kNx) * kNy);
            for (int i = 0; i < kNx * kNy; ++i) plane[size_t(i)] = uint16_t(40 * z + i % 50);
            ASSERT_TRUE(write_plane(1, kNx, kNy, z, 0, 0, plane));
        }
        IKAlFilename(1, 0, input_name.c_str());
        char host[256] = "";
        ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
        const std::string folder = env_.home() + "/.celestor_" + host;
        ::mkdir(folder.c_str(), 0755);
        const std::string notes = folder + "/color_blend_db";
        const float blend[3] = {0.5f, 1.5f, 2.5f};
        WMSetFloatNote(input_name.c_str(), 3, blend);
        ASSERT_EQ(WMCloseNoteFile(notes.c_str()), 1);
        start({"1", "-Output", "2"});
        click("Do It");
        // The final header's data fields hold the depth in place of the
        // number of projections.
        int type = 0, lens = 0, axis = 0, depth = 0;
        float step = 0, unused = 0;
        ASSERT_TRUE(ct_test::wait_until(
            [&] {
                if (IWIsWinExist(2) != 1 || IMOpen(7, "2", "ro") != 0) return false;
                IMRtDat(7, &type, &lens, &axis, &depth, &step, &unused);
                IMClose(7);
                return type == 1 && depth != 15;
            },
            30s))
            << output() << ct_test::read_file(sink_);
        char buffer[TALVAN_NAME_SIZE] = "";
        IWRtFilenameFromWin(2, 0, buffer);
        name = buffer;
        EXPECT_EQ(quit(), 0) << output();
        char expected[TALVAN_NAME_SIZE] = "";
        ASSERT_EQ(TalvanGenerateFileName(input_name.c_str(), "VOL", "lv", expected), 1);
        ASSERT_EQ(WMOpenNoteFile(notes.c_str()), 1);
        int count = 0;
        float got[3] = {};
        copied = WMGetFloatNote(expected, &count, got) == 1 && count == 3 && got[2] == 2.5f;
        WMCloseNoteFile(notes.c_str());
    }
    // The session's window 0 lies over the right of the form at its place;
    // the form is moved clear of it and of the image windows.
    void moveClear() {
        xdotool("windowmove " + find("Volume Viewer") + " 560 300");
        ASSERT_TRUE(ct_test::wait_until(
            [&] {
                return xdotool("getwindowgeometry " + find("Volume Viewer"))
                           .find("Position: 560,300") != std::string::npos;
            },
            30s));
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

TEST_F(VoxelGlanceWindow, OutputWindowTakesTheInputsNameAndColourNote) {
    std::string name;
    bool copied = false;
    renderWindowInput("cells.lv", name, copied);
    char expected[TALVAN_NAME_SIZE] = "";
    ASSERT_EQ(TalvanGenerateFileName(env_.file("cells.lv").c_str(), "VOL", "lv", expected), 1);
    EXPECT_EQ(name, expected) << output();
    EXPECT_TRUE(copied);
}

TEST_F(VoxelGlanceWindow, AnInputNamedAfterItsOwnWindowLeavesTheOutputNameAlone) {
    std::string name;
    bool copied = false;
    renderWindowInput("WIN1_scratch.lv", name, copied);
    EXPECT_EQ(name.find("WIN1_scratch"), std::string::npos) << name;
    EXPECT_FALSE(copied);
}

// Section 0 of wavelength 0 of window `window` as floats (empty when it
// cannot be read).
std::vector<float> windowSection(int window, int& nx, int& ny) {
    const std::string name = std::to_string(window);
    nx = ny = 0;
    if (IWIsWinExist(window) != 1 || IMOpen(8, name.c_str(), "ro") != 0) return {};
    IMRtXY(8, &nx, &ny);
    std::vector<float> plane(size_t(nx) * size_t(ny));
    IMAlCon(8, 1);
    const bool ok = IMPosnZWTP(8, 0, 0, 0, 0) == 0 && IMRdSec(8, plane.data()) == 0;
    IMClose(8);
    return ok ? plane : std::vector<float>{};
}

TEST_F(VoxelGlanceWindow, InteractiveWindowTurnsWithTheMouse) {
    const std::string input = volume();
    const std::string first = env_.file("first.img"), turned = env_.file("turned.img");
    ASSERT_EQ(
        tool_test::run(env_.home(), "VoxelGlance",
                       {input, "-NoMenu", "-Output", first, "-Quality", "Better", "-Frames", "1"})
            .status,
        0);
    ASSERT_EQ(tool_test::run(
                  env_.home(), "VoxelGlance",
                  {input, "-NoMenu", "-Output", turned, "-StartAngle", "0:20:0", "-Frames", "1"})
                  .status,
              0);
    start({input});
    moveClear();
    click("Interactive...");
    // The output is window 1, so the interactive window takes 2; its first
    // image uses nearest samples.
    const std::vector<float> near = tool_test::read_section(first, 0, 0, 0);
    int nx = 0, ny = 0;
    std::vector<float> shown;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            shown = windowSection(2, nx, ny);
            return shown == near;
        },
        30s))
        << "window 2 exists: " << IWIsWinExist(2) << ", " << shown.size() << " pixels\n"
        << output() << ct_test::read_file(sink_);
    EXPECT_FALSE(find("Interactive Volume Viewer Parameters").empty());
    // Ten pixels to the right turn the volume 20 degrees about the vertical;
    // after the release the image is the full-quality render.
    EXPECT_FALSE(xdotool("search --name 'Interactive Rendering'").empty()) << names();
    drag(2, 4, 10, 14, 10);
    const std::vector<float> best = tool_test::read_section(turned, 0, 0, 0);
    std::vector<float> now;
    size_t close = 0;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            now = windowSection(2, nx, ny);
            if (now.size() != best.size()) return false;
            close = 0;
            for (size_t i = 0; i < now.size(); ++i) close += std::fabs(now[i] - best[i]) <= 1;
            return close == now.size();
        },
        30s))
        << close << " of " << now.size() << (now == near ? " unturned" : " turned") << output();
    EXPECT_EQ(quit(), 0) << output();
}

TEST_F(VoxelGlanceWindow, VolPackOptionsDialogOpensAgainAfterClose) {
    start({volume(), "-Method", "VolPack"});
    moveClear();
    click("VolPack Options...");
    const std::string dialog = find("VolPack Rendering Options");
    ASSERT_FALSE(dialog.empty()) << names() << output();
    click("Defaults");
    click("Close");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return xdotool("search --onlyvisible --name '^VolPack Rendering Options$'").empty();
        },
        30s));
    click("VolPack Options...");
    EXPECT_EQ(find("VolPack Rendering Options"), dialog);
    EXPECT_EQ(quit(), 0) << output();
}

}  // namespace
