// The histogram windows on their own Xvfb: data, header lines, bound labels,
// drags through XTest and the JPEG copy.
#include <gtest/gtest.h>

#include "plot_fixture.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>

#include "ct_test/process.hpp"
#include "toolutils/talvanutils.h"
#include "views/histogram_window.hpp"

namespace {

using formkit_test::FormTest;
using locviews::HistogramWindow;
using namespace plot_test;

class HistogramWindowTest : public FormTest {};

// A table in nm; row i has precision precisions[i] and track tracks[i].
std::string writeTable(const std::string& path, const std::vector<float>& precisions,
                       const std::vector<int>& tracks, int longest) {
    std::ostringstream t;
    t << "#Dorvin Localization Table\n#IMAGE /data/cells.lv\n#UNITS nm\n"
      << "#PIXEL_SIZE_X 0.1\n#PIXEL_SIZE_Y 0.1\n";
    // The two track lines are written only for a table with tracks; without them every row gets
    // track 0.
    if (!tracks.empty()) {
        int n = 0;
        // N_TRACKS is the highest track number, not the number of different tracks, so the two
        // agree only when the numbering has no gaps.
        for (int k : tracks) n = std::max(n, k);
        t << "#N_TRACKS " << n << "\n#MAX_TRACK_LENGTH " << longest << "\n";
    }
    // The rows below must keep this column order, with Y before X. The Y precision is written as
    // half the X precision, so a reader that took the wrong column would show a largest value of
    // 250 instead of 500.
    t << "#START_FRAME\tTIME_STAMP\tY_COORD\tY_LOCALIZATION_PRECISION\tX_COORD\t"
         "X_LOCALIZATION_PRECISION\tPHOTONS\tBGPHOTONS\tTRACK\tPSFWIDTH\n##\n";
    for (std::size_t i = 0; i < precisions.size(); ++i)
        t << i << " " << i * 0.1 << " 500 " << precisions[i] * 0.5 << " 700 " << precisions[i]
          << " 900 10 " << (tracks.empty() ? 0 : tracks[i]) << " 1.2\n";
    ct_test::write_file(path, t.str());
    return path;
}

// Finds the first executable of that name in PATH and returns its full path. When none is found
// the bare name comes back, and the failure shows when the program is run.
std::string onPath(const std::string& program) {
    // The null test is needed because a stream can't be built from a null pointer; /usr/bin stands
    // in when PATH is not set.
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin");
    for (std::string dir; std::getline(path, dir, ':');)
        if (::access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
    return program;
}

// Returns the id of the first text whose first line begins with prefix, or -1. Id 0 is a valid
// answer, so callers compare with >= 0. Only the beginning is compared: "Max 5" would also match
// "Max 50".
int textWith(Widget g, const std::string& prefix) {
    for (int id = 0; id < 64; ++id) {
        int anchor = 0, dx = 0, dy = 0, lines = 0;
        // The text's line is asked for only after XrtTextGet has reported that the id exists.
        if (XrtTextGet(g, id, &anchor, &dx, &dy, &lines) &&
            std::string(XrtTextLine(g, id, 0)).rfind(prefix, 0) == 0)
            return id;
    }
    return -1;
}

// Presses at data value x0 and releases at x1 in the middle of the graph.
void dragData(Widget g, double x0, double x1) {
    double xmin, xmax, ymin, ymax;
    XrtGetAxisRange(g, &xmin, &xmax, &ymin, &ymax);
    // One height for both ends keeps the drag horizontal and inside the axis range. On logarithmic
    // axes this is the arithmetic middle of the values, not the middle of the picture.
    const double y = (ymin + ymax) / 2;
    int px0 = 0, py = 0, px1 = 0;
    XrtDataToPixel(g, x0, y, &px0, &py);
    XrtDataToPixel(g, x1, y, &px1, &py);
    drag(g, 1, px0, py, px1, py);
}

TEST_F(HistogramWindowTest, PrecisionGraphBinsLabelsAndDrags) {
    const std::string table = env_.file("cells_LOC.txt"), sink = env_.file("dialogs.txt");
    in_child([&] {
        WMSetDialogHook(sink.c_str());
        // A fixed seed, so each run draws the same 300 values.
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> d(3, 40);
        std::vector<float> p;
        for (int i = 0; i < 300; ++i) p.push_back(d(rng));
        // These two lie above the 125 nm limit of the bins. They must still count in the maximum
        // of the header and in the total of 302.
        p.push_back(300);
        p.push_back(500);
        writeTable(table, p, {}, 0);
        HistogramWindow w(HistogramWindow::Precision);
        std::vector<float> mins, maxs;
        w.onMinimum = [&](float v) { mins.push_back(v); };
        w.onMaximum = [&](float v) { maxs.push_back(v); };
        w.open(table, 5, 30);
        Widget g = w.graph();
        CHECK(g != nullptr);
        CHECK_EQ(XrtGetInt(g, "xrtType"), 2);
        CHECK_EQ(XrtDataPointCount(g, XRT_DATA, 0), 64);
        // The bins start at the smallest value, and because the largest is above 125 they end at
        // 125. With a start near 3 the width is about (125 - 3) / 64 = 1.9.
        CHECK_EQ(w.bins().width, (125 - w.bins().start) / 64);
        double x = 0, y = 0, total = 0;
        for (int i = 0; i < 64; ++i) {
            XrtDataGet(g, XRT_DATA, 0, i, &x, &y);
            total += y;
        }
        CHECK_EQ(total, 300.0);  // 300 and 500 nm stay out of the bins
        CHECK_EQ(XrtGetLineCount(g), 3);
        CHECK(std::string(XrtGetLine(g, 0)).find("Max = 500.0, Mean = ") != std::string::npos);
        CHECK(std::string(XrtGetLine(g, 1)) == "Image Reconstruction Min = 5.0, Max = 30.0");
        // Only the upper bound decides here: values between 3 and 5 lie below the minimum of 5 and
        // are still counted as included.
        int kept = 0;
        for (float v : p) kept += v <= 30;
        char line[128];
        std::snprintf(line, sizeof line,
                      "%d of 302 (%.2f%%) fluorophores included in reconstruction", kept,
                      100.0 * kept / 302);
        CHECK(std::string(XrtGetLine(g, 2)) == line);
        CHECK(std::string(XrtGetText(g, "xrtXTitle")) == "Localization Precision (nm)");
        CHECK(textWith(g, "Max 30.0") >= 0 && textWith(g, "Min 5.0") >= 0);

        Widget shell = w.shell();
        // XTest drags act on the real screen, so the graph has to be mapped first. Draining events
        // in each poll lets the toolkit go on with the mapping while the test waits.
        CHECK(ct_test::wait_until([&] {
            drain();
            XWindowAttributes a;
            return XGetWindowAttributes(XtDisplay(shell), XtWindow(g), &a) &&
                   a.map_state == IsViewable;
        }));
        // The minimum dragged to 0.2 stops at 1; past the maximum at max - 1.
        double xmin, xmax, ymin, ymax;
        // The left end of the axis is needed to keep the release point inside the graph when the
        // axis starts above 0.2.
        XrtGetAxisRange(g, &xmin, &xmax, &ymin, &ymax);
        dragData(g, 5, std::max(0.2, xmin + 0.01));
        CHECK_EQ(w.minimum(), 1.0f);
        // Moving the minimum leaves the maximum alone: the last value its callback got is still
        // 30.
        CHECK(!mins.empty() && mins.back() == 1.0f && maxs.back() == 30.0f);
        CHECK(textWith(g, "Min 1.0") >= 0);
        // The marker is hidden again once the drag has ended.
        CHECK_EQ(XrtGetInt(g, "xrtXMarkerShow"), 0);
        dragData(g, 1, 35);
        CHECK_EQ(w.minimum(), 29.0f);
        // The maximum follows a press nearer to it.
        dragData(g, 31, 35.4);
        CHECK_EQ(w.maximum(), 35.0f);
        CHECK(std::string(XrtGetLine(g, 1)) == "Image Reconstruction Min = 29.0, Max = 35.0");
    });
}

TEST_F(HistogramWindowTest, PrecisionGraphSavesAsJpeg) {
    const std::string folder = env_.file("data"), sink = env_.file("dialogs.txt");
    in_child([&] {
        WMSetDialogHook(sink.c_str());
        // The table gets a folder of its own, so that the folder can be renamed below without
        // touching the dialog file.
        std::filesystem::create_directories(folder);
        const std::string table = folder + "/cells_LOC.txt";
        std::vector<float> p;
        for (int i = 0; i < 200; ++i) p.push_back(5 + (i % 30));
        writeTable(table, p, {}, 0);
        HistogramWindow w(HistogramWindow::Precision);
        w.open(table, 5, 30);
        char expected[TALVAN_NAME_SIZE];
        // The expected name comes from the same library call with the table's name, so the test
        // does not fix the naming rule itself.
        CHECK(TalvanGenerateFileName(table.c_str(), "precision", "jpg", expected));
        drain();
        const std::string saved = w.saveJpeg();
        CHECK(saved == expected);
        const auto infos = formkit::read_dialog_texts(sink, "POSTINFO");
        CHECK(!infos.empty() && infos.back() == std::string("Saved as ") + expected);
        // Decoded, the picture holds blue bars.
        const std::string ppm = folder + "/decoded.ppm";
        // With `-compress none` the convert program writes the PPM as plain text, which the stream
        // below can read number by number.
        CHECK_EQ(ct_test::run_program({onPath("convert"), saved, "-compress", "none", "ppm:" + ppm},
                                      folder + "/convert.log"),
                 0);
        // A plain PPM; comment lines (the dump's window name) dropped.
        std::istringstream raw(ct_test::read_file(ppm));
        std::string body;
        for (std::string line; std::getline(raw, line);)
            if (line.empty() || line[0] != '#') body += line + "\n";
        std::istringstream in(body);
        std::string magic;
        // The third number is the largest colour value of the file, 255 for 8-bit samples; the
        // thresholds below assume that scale.
        int width = 0, height = 0, depth = 0;
        in >> magic >> width >> height >> depth;
        CHECK(magic == "P3" && width >= 700 && height >= 500);
        int blue = 0;
        // Reads one pixel as three numbers until the text ends. The colours are tested by
        // thresholds because JPEG does not keep exact values.
        for (int r, gr, b; in >> r >> gr >> b;) blue += b > 180 && r < 80 && gr < 80;
        CHECK(blue > 500);

        // A folder that has gone: a warning naming the file, no "Saved as".
        std::filesystem::rename(folder, folder + "_moved");
        CHECK(w.saveJpeg().empty());
        const auto warnings = formkit::read_dialog_texts(sink, "WARNING");
        CHECK(!warnings.empty() && warnings.back().find(expected) != std::string::npos);
        // infos was read before the failed save, so an equal count means that no new message was
        // posted.
        CHECK_EQ(formkit::read_dialog_texts(sink, "POSTINFO").size(), infos.size());
    });
}

TEST_F(HistogramWindowTest, PersistenceOutlineAndDrags) {
    const std::string table = env_.file("cells_LDCTracked.txt"), sink = env_.file("dialogs.txt");
    in_child([&] {
        WMSetDialogHook(sink.c_str());
        // Tracks 1..6 of lengths 1, 2, 2, 3, 5, 8.
        const int lengths[] = {1, 2, 2, 3, 5, 8};
        std::vector<int> tracks;
        std::vector<float> p;
        // One row per event: track k + 1 is repeated lengths[k] times, 21 rows in all. The window
        // has to count the rows to get the lengths back.
        for (int k = 0; k < 6; ++k)
            for (int i = 0; i < lengths[k]; ++i) {
                tracks.push_back(k + 1);
                p.push_back(10);
            }
        writeTable(table, p, tracks, 8);
        HistogramWindow w(HistogramWindow::Persistence);
        std::vector<float> mins;
        w.onMinimum = [&](float v) { mins.push_back(v); };
        w.open(table, 2, 5);
        Widget g = w.graph();
        CHECK_EQ(XrtGetInt(g, "xrtType"), 5);
        CHECK_EQ(XrtGetInt(g, "xrtXAxisLogarithmic"), 1);
        CHECK_EQ(XrtGetInt(g, "xrtYAxisLogarithmic"), 1);
        CHECK_EQ(XrtDataPointCount(g, XRT_DATA, 0), 16);  // 8 bins, two points each
        // counts[i] is the number of tracks of length i + 1: one of length 1, two of length 2,
        // none of length 4.
        const float counts[] = {1, 2, 1, 0, 1, 0, 0, 1};
        for (int i = 0; i < 8; ++i) {
            // Each bin is drawn as a flat step of two points with the same height. Bin 1 runs from
            // (2, 2) to (3, 2).
            double x0, y0, x1, y1;
            XrtDataGet(g, XRT_DATA, 0, 2 * i, &x0, &y0);
            XrtDataGet(g, XRT_DATA, 0, 2 * i + 1, &x1, &y1);
            CHECK(x0 == 1 + i && x1 == 2 + i && y0 == counts[i] && y1 == counts[i]);
        }
        CHECK(std::string(XrtGetLine(g, 0)) == "cells_LDCTracked.txt");
        CHECK(std::string(XrtGetLine(g, 2)) == "Fluorophore Persistence Min = 2, Max = 5");
        // Both bounds are inclusive here, unlike in the precision graph where only the maximum
        // counts: lengths 2, 2, 3 and 5 are kept, 4 of 6.
        CHECK(std::string(XrtGetLine(g, 3)) ==
              "4 of 6 (66.67%) tracked fluorophores included in reconstruction");
        CHECK(textWith(g, "Max 5") >= 0 && textWith(g, "Min 2") >= 0);
        CHECK(ct_test::wait_until([&] {
            drain();
            XWindowAttributes a;
            return XGetWindowAttributes(XtDisplay(g), XtWindow(g), &a) && a.map_state == IsViewable;
        }));
        // Press below the minimum moves it; a drag past the longest track
        // stops the maximum there.
        dragData(g, 1.5, 3.7);
        // Persistence bounds are cut to whole numbers, not rounded: 3.7 gives 3.
        CHECK_EQ(w.minimum(), 3.0f);
        CHECK(!mins.empty() && mins.back() == 3.0f);
        // The press at 6 lies above the maximum of 5 and so moves the maximum; 8.9 is cut to 8,
        // which is also the longest track.
        dragData(g, 6, 8.9);
        CHECK_EQ(w.maximum(), 8.0f);
        CHECK(std::string(XrtGetLine(g, 2)) == "Fluorophore Persistence Min = 3, Max = 8");
    });
}

}  // namespace
