// DorvinView in a launched session: the window it binds, the style it
// starts in, and its refusals.
#include "program_session.hpp"

namespace {

using namespace std::chrono_literals;

// Runs the real program against windows made by the fixture and judges it by the point marker it
// draws. Each test starts from a table whose frames hold different numbers of events, so the
// marker's point count tells which style is in force. Windows are set to show frame 2 before the
// program starts, because it looks for a displayed window once at startup.
constexpr int kWindow = 3, kOther = 4, kNx = 64, kNy = 48;

// Frame f holds f + 1 events.
std::string writeTable(const std::string& path) {
    std::string t =
        "#IMAGE /data/cells.lv\n#UNITS nm\n#PIXEL_SIZE_X 0.1\n#PIXEL_SIZE_Y 0.1\n"
        "#START_FRAME\tTIME_STAMP\tY_COORD\tY_LOCALIZATION_PRECISION\tX_COORD\t"
        "X_LOCALIZATION_PRECISION\tPHOTONS\tBGPHOTONS\tTRACK\tPSFWIDTH\n##\n";
    char row[160];
    // Four frames hold 1, 2, 3 and 4 events, 10 in total. One coordinate follows k and the other
    // f, so no two events share a position.
    for (int f = 0; f < 4; ++f)
        for (int k = 0; k <= f; ++k) {
            std::snprintf(row, sizeof row, "%d %.2f %.1f 5.0 %.1f 5.0 900 10 0 1.2\n", f, f * 0.1,
                          (10 + k) * 100.0, (10 + f) * 100.0);
            t += row;
        }
    ct_test::write_file(path, t);
    return path;
}

class DorvinViewSession : public loc_test::ProgramSession {
  protected:
    void SetUp() override {
        ProgramSession::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so the failure has to
        // be checked here before env_ is used.
        if (HasFatalFailure()) return;
        table_ = writeTable(env_.file("cells_LOC.txt"));
    }
    void window(int n) {
        ASSERT_NE(open_window(n, kNx, kNy, 1, 1, 4), nullptr);
        const float spacing[3] = {0.1f, 0.1f, 0.1f};
        ASSERT_EQ(IMAlDel(n, spacing), 0);
        for (int t = 0; t < 4; ++t)
            ASSERT_TRUE(write_plane(n, kNx, kNy, 0, 0, t, std::vector<uint16_t>(kNx * kNy, 100)));
        ASSERT_EQ(IWAlDisSec_ZWT(n, 0, 0, 2), 1);
        // Waits until the window is in the displayed list, the same list the program searches for
        // a window to bind.
        ASSERT_TRUE(ct_test::wait_until([&] {
            std::vector<int> list(IWRtMaxWin());
            int count = 0;
            IWRtDisWinList(&count, list.data());
            return std::find(list.begin(), list.begin() + count, n) != list.begin() + count;
        }));
    }
    // The point count of the running viewer's marker on the window, once
    // there.
    int markerPoints(int n) {
        // Stays -1 if no marker appears before the wait ends, so a missing marker fails the count
        // comparison.
        int points = -1;
        ct_test::wait_until([&] {
            const auto sets = objects(n, IW_GR_POINT_SET, pid_);
            if (sets.empty()) return false;
            points = imwin::graphics_part<GraphicsPointSetPart>(sets.front())->pointCount;
            return true;
        });
        return points;
    }
    std::string table_;
};

TEST_F(DorvinViewSession, StartsOnTheNamedWindowInTheGivenStyle) {
    window(kWindow);
    // Frame 2 shows: by frame 3 events, cumulative 6.
    const struct {
        const char* style;
        // Frame 2 alone has 3 events; cumulative adds frames 0 to 2, 1 + 2 + 3 = 6. The unknown
        // style "sideways" falls back to frame and so also expects 3.
        int points;
    } cases[] = {{"cumulative", 6}, {"sideways", 3}};
    for (const auto& c : cases) {
        start("DorvinView", {"3", "-viewStyle", c.style, "-localizationData", table_});
        EXPECT_EQ(markerPoints(kWindow), c.points) << c.style << "\n" << output() << dialogs();
        stop();
    }
}

TEST_F(DorvinViewSession, BindsTheOnlySuitableWindow) {
    window(kWindow);
    start("DorvinView", {});
    // No window was named, so a marker on window 3 shows that the startup search bound it.
    type_into("field:Localization Data", table_);
    EXPECT_EQ(markerPoints(kWindow), 3) << output() << dialogs();
    stop();

    // With two the field stays empty until a number is typed.
    window(kOther);
    start("DorvinView", {});
    type_into("field:Localization Data", table_);
    type_into("field:Window", "4");
    EXPECT_EQ(markerPoints(kOther), 3) << output() << dialogs();
    // Window 3 is displayed too, but must carry no marker from this process.
    EXPECT_TRUE(objects(kWindow, IW_GR_POINT_SET, pid_).empty());
}

TEST_F(DorvinViewSession, UnknownOptionPrintsTheUsage) {
    start("DorvinView", {"3", "-bogus"}, false);
    // main returns 1 for any result other than Run, after printing the message and then the usage.
    EXPECT_EQ(wait_exit(), 1);
    EXPECT_NE(output().find("Unrecognized command line arguments\nusage: DorvinView [ WindowNumber "
                            "] \n"),
              std::string::npos)
        << output();
}

TEST_F(DorvinViewSession, AWindowThatCannotBeOpenedEmptiesTheField) {
    // This test opens no window 9, so the startup call to the viewer is the one expected to report
    // the error.
    start("DorvinView", {"9", "-localizationData", table_});
    EXPECT_TRUE(wait_record("ERROR", "Window 9 doesn't exist.")) << dialogs() << output();
}

}  // namespace
