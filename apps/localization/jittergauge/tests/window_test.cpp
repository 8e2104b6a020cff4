// The vibration window in a child on its own Xvfb: the graphs of a
// calculation, their clearing and the JPEG export.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "formkit/dialog_hook.h"
#include "plot_fixture.hpp"
#include "vibration_window.hpp"

namespace {

using formkit_test::FormTest;
using namespace plot_test;

class VibrationWindowTest : public FormTest {};

// The limits and the vibrations agree with how summarize() adds them up: |10| + |-8| = 18 and |6|
// + |-6| = 12. The means and deviations stay 0, because update() does not read them.
jitter::VibrationSummary summary(int frames, int kept) {
    jitter::VibrationSummary s;
    s.frames = frames;
    s.keptTracks = kept;
    s.xUpper = 10, s.xLower = -8, s.xVibration = 18;
    s.yUpper = 6, s.yLower = -6, s.yVibration = 12;
    return s;
}

// Gives each axis its own pattern, so that a graph fed with the wrong one is noticed: dx climbs
// from -3 to 3 every 7 frames, dy falls from 2 to -2 every 5. Frame 3, for example, has dx 0 and
// dy -1.
std::vector<jitter::VibrationTrack> tracks(int count, int frames) {
    std::vector<jitter::VibrationTrack> out(count);
    for (int i = 0; i < count; ++i) {
        out[i].track = i;
        out[i].frames = frames;
        for (int f = 0; f < frames; ++f) {
            out[i].frameIndex.push_back(f);
            out[i].dx.push_back((f % 7) - 3.0);
            out[i].dy.push_back(-((f % 5) - 2.0));
        }
    }
    return out;
}

}  // namespace

TEST(VibrationJpegName, ProposedFromTheInput) {
    EXPECT_EQ(jitter::proposedJpegName("/data/beads_01.lv"), "/data/beads_01_VQ.jpg");
    // The last dot counts wherever it stands in the path, here inside a folder name.
    EXPECT_EQ(jitter::proposedJpegName("/data/v1.2/beads"), "/data/v1_VQ.jpg");
    EXPECT_EQ(jitter::proposedJpegName("beads"), "beads_VQ.jpg");
    EXPECT_EQ(jitter::proposedJpegName(""), "VibrationGraph.jpg");
}

TEST_F(VibrationWindowTest, GraphsHoldTheKeptTracksAndTheBands) {
    in_child([] {
        jitter::VibrationWindow w;
        w.build([] {}, [] {});
        drain();
        CHECK(std::string(XrtGetText(w.statusLabel() ? w.xGraph() : nullptr, "xrtXTitle")) ==
              "Frame Number");
        CHECK_EQ(XrtGetInt(w.xGraph(), "xrtLegendShow"), 0);
        // build() leaves repainting off; the first update() turns it on, as checked below.
        CHECK_EQ(XrtGetInt(w.xGraph(), "xrtRepaint"), 0);

        // 25 kept tracks are more than the ten track sets, so 10 are drawn. The second pass also
        // shows that update() replaces the earlier curves: each drawn set must hold 200 points
        // again, not 400.
        const struct { int kept, drawn; } cases[] = {{4, 4}, {25, 10}};
        for (const auto& c : cases) {
            w.update(summary(200, c.kept), tracks(c.kept, 200));
            drain();
            for (Widget g : {w.xGraph(), w.yGraph()}) {
                CHECK_EQ(XrtDataSetCount(g, XRT_DATA), jitter::kGraphSets);
                for (int set = 0; set < 10; ++set)
                    CHECK_EQ(XrtDataPointCount(g, XRT_DATA, set), set < c.drawn ? 200 : 0);
                // A band is a straight line, so its two end points are enough.
                CHECK_EQ(XrtDataPointCount(g, XRT_DATA, 10), 2);
                CHECK_EQ(XrtDataPointCount(g, XRT_DATA, 11), 2);
                CHECK_EQ(XrtGetInt(g, "xrtRepaint"), 1);
            }
            double x = 0, y = 0;
            // Point 1 of set 10 is the right end of the upper band, at x = frames; point 0 of set
            // 11 is the left end of the lower one.
            CHECK(XrtDataGet(w.xGraph(), XRT_DATA, 10, 1, &x, &y));
            CHECK(x == 200 && y == 10);
            CHECK(XrtDataGet(w.xGraph(), XRT_DATA, 11, 0, &x, &y));
            CHECK(x == 0 && y == -8);
            // Track 0 at frame 3: -((3 % 5) - 2) = -1, where dx would give 0.
            CHECK(XrtDataGet(w.yGraph(), XRT_DATA, 0, 3, &x, &y));
            CHECK(x == 3 && y == -1);
        }
        CHECK(std::string(XrtGetLine(w.xGraph(), 0)) ==
              "X Movement Per Frame: X Vibration = 18.00 nm");
        CHECK(std::string(XrtGetLine(w.yGraph(), 0)) ==
              "Y Movement Per Frame: Y Vibration = 12.00 nm");

        // A new input empties both graphs and their headers.
        formkit_test::enter(w.inputField(), "/data/other.lv");
        drain();
        // The input field's callback is clear(), which destroys the data instead of emptying its
        // sets, so the check asks whether the data exists and not how many points it has.
        for (Widget g : {w.xGraph(), w.yGraph()}) {
            CHECK(!XrtDataExists(g, XRT_DATA));
            CHECK_EQ(XrtGetLineCount(g), 0);
        }
    });
}

TEST_F(VibrationWindowTest, SavesTheWindowAsJpeg) {
    ct_test::WorkDir dir("vjp");
    // Both paths are fixed before the child starts: the parent judges the saves by these files, as
    // it does not see variables changed in the child.
    const std::string sink = dir.file("dialogs.txt"), jpeg = dir.file("beads_01_VQ.jpg");
    in_child([&] {
        CHECK(WMSetDialogHook(sink.c_str()));
        jitter::VibrationWindow w;
        w.build([] {}, [] {});
        // Writes straight into the window's input buffer, from which saveJpeg() derives the name
        // it proposes.
        std::snprintf(w.input(), 257, "%s", dir.file("beads_01.lv").c_str());
        w.update(summary(200, 4), tracks(4, 200));
        drain();
        std::vector<std::string> proposed;
        std::string answer = jpeg;
        w.chooseFile = [&](char* out) {
            proposed.push_back(out);
            if (answer.empty()) return -1;
            std::snprintf(out, 257, "%s", answer.c_str());
            return 1;
        };
        w.saveJpeg(dir.path());
        CHECK(proposed == std::vector<std::string>{jpeg});

        // An existing file: "No" opens the chooser again, where Cancel ends.
        WMPushDialogAnswer(0);
        answer = jpeg;
        w.chooseFile = [&](char* out) {
            proposed.push_back(out);
            std::snprintf(out, 257, "%s", answer.c_str());
            answer.clear();
            // The list already holds one name from the first save. The first call here makes it 2
            // and returns 1; the refused overwrite leads to a second call, which makes it 3 and
            // returns -1.
            return proposed.size() < 3 ? 1 : -1;
        };
        w.saveJpeg(dir.path());
        CHECK_EQ(proposed.size(), 3u);

        // A folder that cannot be written: a warning instead.
        w.chooseFile = [&](char* out) {
            // stat() fails for a file in a missing folder, so no overwrite question comes up. The
            // dump still goes to dir.path(), and it is the conversion that fails.
            std::snprintf(out, 257, "%s", dir.file("none/graph.jpg").c_str());
            return 1;
        };
        w.saveJpeg(dir.path());
    });
    const std::string dialogs = ct_test::read_file(sink);
    EXPECT_NE(dialogs.find("POSTINFO\tSaved file " + jpeg + "\n"), std::string::npos) << dialogs;
    // The log writes a line break inside a dialog text as a backslash and an n, hence the doubled
    // backslash.
    EXPECT_NE(dialogs.find("CONFIRM\tThe output file exists.\\nOverwrite it?"), std::string::npos)
        << dialogs;
    EXPECT_NE(dialogs.find("WARNING\tCould not save the window as\\n" + dir.file("none/graph.jpg")),
              std::string::npos)
        << dialogs;
    EXPECT_EQ(dialogs.find("Saved file " + dir.file("none")), std::string::npos) << dialogs;
    struct stat st;
    // The intermediate dump must be gone after the failed conversion as well as after the good
    // one.
    EXPECT_NE(::stat((dir.path() + "/vq_plot.xwd").c_str(), &st), 0);
    // The JPEG decodes and holds the red band lines.
    const std::string py = dir.file("red.py");
    // The limits accept near-red pixels, since JPEG compression shifts colours. An image that
    // cannot be decoded raises an exception, which also ends Python with a nonzero status.
    ct_test::write_file(
        py,
        "import sys\nfrom PIL import Image\n"
        "im = Image.open(sys.argv[1]).convert('RGB')\n"
        "red = sum(1 for p in im.getdata() if p[0] > 200 and p[1] < 60 and p[2] < 60)\n"
        "sys.exit(0 if red > 400 else 1)\n");
    EXPECT_EQ(ct_test::run_program({"/usr/bin/python3", py, jpeg}, dir.file("py.log")), 0)
        << ct_test::read_file(dir.file("py.log"));
}
