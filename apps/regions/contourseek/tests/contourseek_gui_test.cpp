// ContourSeek as a child of a launched session under its own X server: a run
// fills the window's shared lists, and quitting asks about unsaved polygons.
#include "program_session.hpp"

#include <dirent.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <regex>
#include <filesystem>

#include "formkit/dialog_hook.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "imwin/window_tables.h"
#include "regions/polygon.h"

namespace {

using namespace std::chrono_literals;

// Every test opens its image in this window. The shared blocks, such as POLYGON_LIST_4 and
// NP_LIST_4, take their names from the number, so the test process finds by name what the launched
// program made.
constexpr int kWindow = 4;
using regions_test::XWin;

class ContourSeekGui : public regions_test::ProgramSession {
  protected:
    ContourSeekGui() : ProgramSession("ContourSeek") {}

    // Starts the finder on the one window; waits until it has joined the
    // window's set.
    void start_joined() {
        start({});
        const std::string list = "POLYGON_LIST_" + std::to_string(kWindow);
        const std::string users = "NP_LIST_" + std::to_string(kWindow);
        // Both blocks must exist before a test goes on, since tests look them up once and use them
        // without waiting. A failed ASSERT leaves only this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test too.
        ASSERT_TRUE(ct_test::wait_until([&] {
            return IWRtNamedSHMAdd(list.c_str()) != nullptr &&
                   IWRtNamedSHMAdd(users.c_str()) != nullptr;
        })) << output();
    }
};

// Two bright blocks on a dark field.
int blocks(int, int x, int y) {
    // The upper bounds are exclusive: this block covers columns 4 to 9 and rows 4 to 8, the second
    // columns 16 to 25 and rows 10 to 17. The corner table and the edge points in later tests
    // repeat these numbers and must change with them.
    bool a = x >= 4 && x < 10 && y >= 4 && y < 9;
    bool b = x >= 16 && x < 26 && y >= 10 && y < 18;
    return a || b ? 1000 : 10;
}

// Runs the finder once with default settings, then quits twice: the first Done is answered "No"
// and must leave process and polygons alone, the second must end the process and remove both named
// blocks.
TEST_F(ContourSeekGui, DoItFillsTheSharedListsOfTheWindow) {
    make_window(kWindow, 1, blocks);
    // Holds a single answer, used up by the first question. It has to be in place before start(),
    // because the launched program takes its environment at that moment.
    ct_test::write_file(env_.file("answers.txt"), "0\n");
    env_.dir().setenv("WM_DIALOG_ANSWERS", env_.file("answers.txt"));
    start({});
    const std::string block = "POLYGON_LIST_" + std::to_string(kWindow);
    Polygon** heads = nullptr;
    ASSERT_TRUE(ct_test::wait_until([&] {
        heads = static_cast<Polygon**>(IWRtNamedSHMAdd(block.c_str()));
        return heads != nullptr;
    })) << output()
        << names();
    const int32_t* users =
        static_cast<int32_t*>(IWRtNamedSHMAdd(("NP_LIST_" + std::to_string(kWindow)).c_str()));
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(*users, 1);
    click("  Do It  ");
    // Another process fills the list, so its length is polled. The image has one section, hence
    // list 0, and each of the two blocks gives one outer border.
    ASSERT_TRUE(ct_test::wait_until([&] { return polygon_list_length(heads, 0) == 2; }))
        << output() << names();
    // The record was written by the finder but is read here through its own pointers, which works
    // because the session arena has the same addresses in both processes. The list begins with the
    // block that starts higher up, at pixel (4, 4).
    const Polygon* first = heads[0];
    EXPECT_EQ(first->points[0].x, 4.0f);
    EXPECT_EQ(first->points[0].y, 4.0f);
    EXPECT_EQ(first->closed, 1);

    // Done after a run asks first; "No" keeps the program and its lists.
    click("Done");
    EXPECT_TRUE(wait_text("CONFIRM", "There are unsaved polygons.\nDo you still want to Quit?"))
        << ct_test::read_file(sink_);
    // Signal 0 delivers nothing; a result of 0 only tells that the process still exists after the
    // "No".
    EXPECT_EQ(::kill(pid_, 0), 0);
    EXPECT_EQ(polygon_list_length(heads, 0), 2);
    // "Yes": the last user frees the polygons and both blocks.
    click("Done");
    EXPECT_EQ(ct_test::wait_child(pid_, 30s) >= 0, true) << output();
    // The child has been reaped, so its process id must not be used again. From here on heads
    // points into freed memory as well, and only lookups by name are valid.
    pid_ = -1;
    EXPECT_EQ(IWRtNamedSHMAdd(block.c_str()), nullptr);
    EXPECT_EQ(IWRtNamedSHMAdd(("NP_LIST_" + std::to_string(kWindow)).c_str()), nullptr);
}

// The polygons of one list, read from the arena by the record's byte
// offsets: number 0, closed 4, point count 8, points 16 (x, y, z float32
// triples), capacity 24, all wavelengths 56, next 96.
struct ReadPolygon {
    // A private copy of one record's fields, so the checks keep working on fixed values whatever
    // the finder does to the shared list afterwards.
    int32_t number = 0, count = 0, capacity = 0;
    uint8_t closed = 0, allWaves = 0;
    std::vector<std::array<float, 3>> points;
};

// Follows the chain from the head pointer, copying each record by offset instead of through the
// Polygon type, so a change to the record's layout makes the test fail. A null head gives an empty
// vector.
std::vector<ReadPolygon> read_list(const void* head) {
    std::vector<ReadPolygon> out;
    // The cap of 1000 records ends the walk even if the chain loops back on itself.
    for (auto* at = static_cast<const unsigned char*>(head); at && out.size() < 1000;) {
        ReadPolygon p;
        std::memcpy(&p.number, at + 0, 4);
        p.closed = at[4];
        std::memcpy(&p.count, at + 8, 4);
        const unsigned char* points = nullptr;
        std::memcpy(&points, at + 16, 8);
        std::memcpy(&p.capacity, at + 24, 4);
        p.allWaves = at[56];
        // With a null points pointer nothing is copied although count may be positive; the caller
        // notices by comparing points.size() with count.
        for (int i = 0; i < p.count && points; ++i) {
            std::array<float, 3> xyz;
            // A point takes three 4-byte floats, so point 2 starts at byte 24 of the block.
            std::memcpy(xyz.data(), points + 12 * size_t(i), 12);
            p.points.push_back(xyz);
        }
        out.push_back(std::move(p));
        // Overwrites the cursor with the next pointer stored in the record it points to. The
        // source address is worked out before the copy, and a null next ends the loop.
        std::memcpy(&at, at + 96, 8);
    }
    return out;
}

TEST_F(ContourSeekGui, ARegionRunListsWindowPointsAndTheSavedFileHoldsThem) {
    make_window(kWindow, 1, blocks);
    ASSERT_NO_FATAL_FAILURE(start_joined());
    const std::string list = "POLYGON_LIST_" + std::to_string(kWindow);
    // The region starts at data column 2 and row 2 (the fields count from 1).
    click("Details...");
    // The four entry fields share one caption, so they are told apart only by their order: X, Y,
    // Width, Height.
    std::vector<std::string> box = all_named("field:X/Y/Width/Height");
    ASSERT_EQ(box.size(), 4u) << names();
    // With these entries the region spans columns 2 to 27 and rows 2 to 21, which takes in both
    // blocks whole. The first block then starts at (2, 2) inside the region, and adding the
    // region's origin must bring its first point back to (4, 4).
    type_into_window(box[0], "3");
    type_into_window(box[1], "3");
    type_into_window(box[2], "26");
    type_into_window(box[3], "20");
    click("  Do It  ");
    auto* const* heads = static_cast<void* const*>(IWRtNamedSHMAdd(list.c_str()));
    ASSERT_NE(heads, nullptr);
    ASSERT_TRUE(ct_test::wait_until([&] { return read_list(heads[0]).size() == 2; }))
        << output() << names();

    // Both outlines in window pixels: every point on its block's border,
    // starting at the block's first pixel.
    const std::vector<ReadPolygon> found = read_list(heads[0]);
    // The dialog's count beside "Number of Polygons " agrees.
    EXPECT_TRUE(ct_test::wait_until([&] {
        // The window tree is read anew on each try, because the count's text changes only after
        // the run. The value has no caption of its own, so it is found by place: the first window
        // right of the label at the same height.
        const std::vector<XWin> all = tree_of(find("2D Polygon Finder"));
        const XWin* label = nullptr;
        for (const XWin& w : all)
            if (w.name == "Number of Polygons ") label = &w;
        if (!label) return false;
        for (const XWin& w : all)
            if (w.x >= label->x + label->width && w.y == label->y) return w.name == "2";
        return false;
    })) << names();
    // Left, top, right and bottom of each block, all inclusive, in the order in which the list
    // holds the outlines.
    const int corners[2][4] = {{4, 4, 9, 8}, {16, 10, 25, 17}};
    std::string canonical;
    for (size_t k = 0; k < found.size(); ++k) {
        const ReadPolygon& p = found[k];
        const int* c = corners[k];
        SCOPED_TRACE(k);
        EXPECT_EQ(p.closed, 1);
        EXPECT_GT(p.number, 0);
        EXPECT_GE(p.count, 4);
        EXPECT_LE(p.count, p.capacity);
        ASSERT_EQ(p.points.size(), size_t(p.count));
        EXPECT_EQ(p.points[0][0], float(c[0]));
        EXPECT_EQ(p.points[0][1], float(c[1]));
        // Builds the text that the reader script must print for the saved file, one line per
        // polygon. Any change to the script's output format has to be made here too, since the two
        // are compared as whole strings.
        canonical += "0 0 0 " + std::to_string(p.allWaves) + " 1:";
        for (const auto& xyz : p.points) {
            const int x = int(xyz[0]), y = int(xyz[1]);
            const bool inside = x >= c[0] && x <= c[2] && y >= c[1] && y <= c[3];
            const bool edge = x == c[0] || x == c[2] || y == c[1] || y == c[3];
            // Both conditions are needed: (4, 15) has the first block's left column but lies below
            // the block, so edge alone would accept it.
            EXPECT_TRUE(inside && edge) << x << "," << y;
            EXPECT_EQ(xyz[2], 0.0f);
            canonical += " " + std::to_string(x) + "," + std::to_string(y);
        }
        canonical += "\n";
    }

    // Saved through the chooser, the file holds the same regions.
    const std::string saved = env_.file("blocks.POL");
    click("Save Polygon File...");
    click("field:File name");
    xdotool("key --clearmodifiers End");
    // Clears whatever name the chooser offers, up to 300 characters, after End has put the cursor
    // behind it. Leftover text would become part of the typed path.
    xdotool("key --clearmodifiers --delay 0 --repeat 300 BackSpace");
    xdotool("type --delay 5 '" + saved + "'");
    xdotool("key --clearmodifiers Return");
    ASSERT_TRUE(wait_text("POSTINFO", "Saved file " + saved)) << ct_test::read_file(sink_);
    const std::string parsed = env_.file("parsed.txt");
    // A separate script reads the file, so the comparison does not depend on the program's own
    // loading code.
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", READ_POLYGON_FILE_PY, saved}, parsed), 0)
        << ct_test::read_file(parsed);
    EXPECT_EQ(ct_test::read_file(parsed), canonical);

    // After the save Done asks nothing; the last user frees the set.
    click("Done");
    EXPECT_GE(ct_test::wait_child(pid_, 30s), 0) << output();
    pid_ = -1;
    // The save has cleared the unsaved state, so the whole session must have passed without a
    // CONFIRM dialog.
    EXPECT_TRUE(texts("CONFIRM").empty()) << ct_test::read_file(sink_);
    EXPECT_EQ(IWRtNamedSHMAdd(list.c_str()), nullptr);
}

TEST_F(ContourSeekGui, OutlinesShowInTheWavelengthsGraphicsColour) {
    make_window(kWindow, 1, blocks);
    ASSERT_NO_FATAL_FAILURE(start_joined());
    const std::string list = "POLYGON_LIST_" + std::to_string(kWindow);
    click("  Do It  ");
    int red[12], green[12], blue[12];
    ASSERT_EQ(IWRtGrLut(red, green, blue), 1);
    // The outline colour is an index into the graphics table just read, which is why a negative
    // value has to stop the test before the lookups below.
    const int colour = IKRtWaveGrColor(kWindow, 0);
    ASSERT_GE(colour, 0);
    // Midpoints of the blocks' top and left edges, away from the labels.
    const int edges[][2] = {{6, 4}, {4, 6}, {20, 10}, {16, 14}};
    // Takes a new screenshot on each try and succeeds only when all four points show the colour in
    // the same shot, as drawing may still be under way.
    EXPECT_TRUE(ct_test::wait_until([&] {
        monitor_test::Rgb shot = screenshot(scb_->windows[kWindow].imageWindow);
        for (const auto& at : edges) {
            int data[2] = {at[0], at[1]}, win[2] = {0, 0};
            if (IKDataToWin(kWindow, 0, win, data, 1) != 1) return false;
            // Window coordinates count rows from the bottom, the screenshot from the top. In an
            // area 512 high, window row 0 is screenshot row 511.
            const int column = win[0], row = scb_->windows[kWindow].areaHeight - 1 - win[1];
            if (column < 0 || row < 0 || column >= shot.width || row >= shot.height ||
                !shot.is(column, row, red[colour], green[colour], blue[colour]))
                return false;
        }
        return true;
    })) << output();
    EXPECT_EQ(quit(), 0);
}

TEST_F(ContourSeekGui, PanelRowsDoNotOverlap) {
    make_window(kWindow, 1, blocks);
    ASSERT_NO_FATAL_FAILURE(start_joined());
    const std::string dialog = find("2D Polygon Finder");
    ASSERT_FALSE(dialog.empty()) << names();
    // The helper returns the overlaps it finds among the rows between these two captions, so
    // comparing with an empty list makes a failure print them.
    EXPECT_EQ(overlaps(dialog, "Options", "3D Object Builder..."), std::vector<std::string>{});
    EXPECT_EQ(quit(), 0);
}

// The options panel's captions carry their help topics and its controls
// their tool tips.
TEST_F(ContourSeekGui, PanelControlsCarryTheirToolTipsAndHelpTopics) {
    make_window(kWindow, 1, blocks);
    ASSERT_NO_FATAL_FAILURE(start_joined());
    const std::string dialog = find("2D Polygon Finder");
    ASSERT_FALSE(dialog.empty()) << names();
    // Returns the entries that were not found, so a failure names them. The line breaks inside the
    // tips are part of the text to match.
    EXPECT_EQ(missing_labels(dialog,
                             {
                                 "tip:Inset border from edge of\nimage by this value",
                                 "help:ShapeSeek BorderSize",
                                 "tip:Smooth polygons after finding them",
                                 "help:ShapeSeek ptdist",
                                 "tip:Discard polygons with a\nperimeter less than this",
                                 "help:ShapeSeek MinimumPoints",
                                 "tip:Discard polygons with a\nperimeter greater than this",
                                 "help:ShapeSeek MaximumPoints",
                                 "tip:Discard polygons that contact\nthe edges of the image",
                                 "tip:Discard polygons inside\nof other polygons",
                                 "tip:Click for channel Min/Max",
                                 "tip:Drag the slider to\nshow threshold on image",
                                 "help:ShapeSeek NumberPolygons",
                             }),
              std::vector<std::string>{});
    EXPECT_EQ(quit(), 0);
}

// Records the window's colour map name, lookup table, scaling and colour mode, holds the slider to
// see the threshold view replace them, then releases it and expects the recorded values back.
TEST_F(ContourSeekGui, DraggingASliderShowsTheThresholdAndReleaseRestoresTheView) {
    make_window(kWindow, 1, blocks);
    // A colour map named before the drag, to come back after it.
    const std::string cmap = "IW_MON_" + std::to_string(kWindow) + "_PVT_CMAP";
    // Uses the window's colour map block if there is one and otherwise makes it with 80 bytes, the
    // size that also bounds the name written below.
    char* block = static_cast<char*>(IWRtNamedSHMAdd(cmap.c_str()));
    if (!block) block = static_cast<char*>(IWAlcNamedSHM(1, 80, cmap.c_str()));
    ASSERT_NE(block, nullptr);
    std::snprintf(block, 80, "%s", "Rainbow");
    const int n = IWRtLutSize();
    ASSERT_GT(n, 1);
    const size_t entries = static_cast<size_t>(n);
    std::vector<int> r0(entries), g0(entries), b0(entries);
    // Read before the finder starts, so the later comparison is with a view that the program
    // cannot have touched yet.
    ASSERT_EQ(IWRtLut(kWindow, r0.data(), g0.data(), b0.data()), 1);
    float scale0[4] = {0, 0, 0, 0};
    ASSERT_EQ(IWRtScl(kWindow, 0, scale0), 1);
    const int mode0 = IWRtColorMode(kWindow);

    ASSERT_NO_FATAL_FAILURE(start_joined());
    const std::string dialog = find("2D Polygon Finder");
    ASSERT_FALSE(dialog.empty()) << names();
    // The slider is the widest unnamed window right of the "Wave 1" row.
    const std::vector<XWin> all = tree_of(dialog);
    const XWin* wave = nullptr;
    for (const XWin& w : all)
        if (w.name == "Wave 1") wave = &w;
    ASSERT_NE(wave, nullptr);
    const XWin* slider = nullptr;
    // The slider has no name, so it is picked by geometry: right of the caption, its middle within
    // the caption's height, and less than three times as tall, which leaves out enclosing panels.
    // Among equal widths the later window in the tree wins.
    for (const XWin& w : all) {
        const int middle = w.y + w.height / 2;
        if (w.name.empty() && w.x > wave->x + wave->width && middle >= wave->y &&
            middle <= wave->y + wave->height && w.height < 3 * wave->height &&
            (!slider || w.width >= slider->width))
            slider = &w;
    }
    ASSERT_NE(slider, nullptr);
    const std::string sid = slider->id;
    const std::string y = std::to_string(slider->height / 2);
    // Presses at the middle and drags to six tenths of the width without releasing. The button
    // stays down after xdotool returns, so the checks that follow see the view during the drag.
    xdotool("mousemove --window " + sid + " " + std::to_string(slider->width / 2) + " " + y +
            " mousedown 2 mousemove --window " + sid + " " +
            std::to_string(slider->width * 6 / 10) + " " + y);
    // While held: the threshold map, one wavelength, and the background
    // below the threshold in dark cyan.
    EXPECT_TRUE(ct_test::wait_until([&] { return std::string(block) == "TmpThreshold"; }))
        << output();
    EXPECT_TRUE(ct_test::wait_until([&] {
        if (IWRtColorMode(kWindow) != 1) return false;
        monitor_test::Rgb shot = screenshot(scb_->windows[kWindow].imageWindow);
        // Pixel (1, 1) lies outside both blocks and has the value 10, so it must take the colour
        // of the table's first entry.
        int data[2] = {1, 1}, win[2] = {0, 0};
        if (IKDataToWin(kWindow, 0, win, data, 1) != 1) return false;
        const int column = win[0], row = scb_->windows[kWindow].areaHeight - 1 - win[1];
        return column >= 0 && row >= 0 && column < shot.width && row < shot.height &&
               shot.is(column, row, 0, 77, 77);
    })) << output();
    xdotool("mouseup 2");
    // Released: the window's view as it was.
    EXPECT_TRUE(ct_test::wait_until([&] { return std::string(block) == "Rainbow"; })) << output();
    std::vector<int> r1(entries), g1(entries), b1(entries);
    // The table is read again on each try, because the release is handled by the other process
    // some time after the mouse event.
    EXPECT_TRUE(ct_test::wait_until([&] {
        IWRtLut(kWindow, r1.data(), g1.data(), b1.data());
        return r1 == r0 && g1 == g0 && b1 == b0;
    }));
    float scale1[4] = {0, 0, 0, 0};
    IWRtScl(kWindow, 0, scale1);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(scale1[k], scale0[k]) << k;
    EXPECT_EQ(IWRtColorMode(kWindow), mode0);
    EXPECT_EQ(quit(), 0);
}

// The user count in NP_LIST decides when the set is freed: it goes from 1 to 2 with the second
// finder and back to 1 when the first ends, and only the last exit removes the blocks.
TEST_F(ContourSeekGui, TwoFindersShareTheSetAndTheLastFreesIt) {
    make_window(kWindow, 1, blocks);
    start({});
    const std::string list = "POLYGON_LIST_" + std::to_string(kWindow);
    const std::string count = "NP_LIST_" + std::to_string(kWindow);
    ASSERT_TRUE(ct_test::wait_until([&] { return IWRtNamedSHMAdd(count.c_str()) != nullptr; }))
        << output();
    click("  Do It  ");
    auto* heads = static_cast<Polygon**>(IWRtNamedSHMAdd(list.c_str()));
    ASSERT_NE(heads, nullptr);
    ASSERT_TRUE(ct_test::wait_until([&] { return polygon_list_length(heads, 0) == 2; }))
        << output();
    // The next start() puts the second finder's id in pid_, so the first one's must be kept here
    // to end and reap it.
    const pid_t first = pid_;
    start({});
    const auto* users = static_cast<int32_t*>(IWRtNamedSHMAdd(count.c_str()));
    ASSERT_TRUE(ct_test::wait_until([&] { return *users == 2; })) << output();

    ::kill(first, SIGQUIT);
    ASSERT_GE(ct_test::wait_child(first, 30s), 0);
    EXPECT_EQ(*users, 1);
    // The same address shows that the set survived, not that it was freed and made again.
    EXPECT_EQ(IWRtNamedSHMAdd(list.c_str()), heads);
    EXPECT_EQ(polygon_list_length(heads, 0), 2);  // the peer's polygons stay

    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(IWRtNamedSHMAdd(list.c_str()), nullptr);
    EXPECT_EQ(IWRtNamedSHMAdd(count.c_str()), nullptr);
}

// Moves one finder from one window to the next. As its only user, it must free the first set on
// leaving.
TEST_F(ContourSeekGui, ChoosingAnotherWindowDetachesTheFirst) {
    make_window(kWindow, 1, blocks);
    make_window(kWindow + 1, 1, blocks);
    start({});
    const std::string first = "NP_LIST_" + std::to_string(kWindow);
    const std::string second = "NP_LIST_" + std::to_string(kWindow + 1);
    type_into("field:Window", std::to_string(kWindow));
    ASSERT_TRUE(ct_test::wait_until([&] { return IWRtNamedSHMAdd(first.c_str()) != nullptr; }))
        << output() << ct_test::read_file(sink_);
    type_into("field:Window", std::to_string(kWindow + 1));
    ASSERT_TRUE(ct_test::wait_until([&] { return IWRtNamedSHMAdd(second.c_str()) != nullptr; }))
        << output() << ct_test::read_file(sink_);
    EXPECT_EQ(*static_cast<int32_t*>(IWRtNamedSHMAdd(second.c_str())), 1);
    // There is no wait here: the first set must already be gone by the time the second one's block
    // can be found.
    EXPECT_EQ(IWRtNamedSHMAdd(first.c_str()), nullptr);
    EXPECT_EQ(IWRtNamedSHMAdd(("POLYGON_LIST_" + std::to_string(kWindow)).c_str()), nullptr);
    EXPECT_EQ(quit(), 0);
}

TEST_F(ContourSeekGui, FlatHeaderStatisticsShowTheDisplayScaling) {
    make_window(kWindow, 1, blocks);  // the header keeps no wavelength range
    ASSERT_NO_FATAL_FAILURE(start_joined());
    click("Wave 1");
    EXPECT_FALSE(find("Wave 1 Intensity Stats").empty()) << names();
    EXPECT_FALSE(find("Note: data are scaled.").empty()) << names();
    EXPECT_EQ(quit(), 0);
}

// The test process plays the peer and holds the lock during a second run, which must change
// nothing and report its failure.
TEST_F(ContourSeekGui, APeerHoldingTheLockKeepsThePolygons) {
    make_window(kWindow, 1, blocks);
    ASSERT_NO_FATAL_FAILURE(start_joined());
    const std::string list = "POLYGON_LIST_" + std::to_string(kWindow);
    auto* heads = static_cast<Polygon**>(IWRtNamedSHMAdd(list.c_str()));
    click("  Do It  ");
    ASSERT_TRUE(ct_test::wait_until([&] { return polygon_list_length(heads, 0) == 2; }))
        << output();
    const Polygon* kept = heads[0];
    ASSERT_EQ(polygon_lock_acquire(kWindow), 1);  // the peer, e.g. the editor
    click("  Do It  ");
    // The reset gives up after its waits; the section is refused the same way.
    EXPECT_TRUE(ct_test::wait_until([&] { return texts("ERROR").size() >= 2; }, 60s))
        << ct_test::read_file(sink_);
    for (const std::string& t : texts("ERROR"))
        EXPECT_EQ(t, "Could not get a lock on the polygon set");
    // An unchanged head pointer rules out that the polygons were freed and two equal ones traced
    // in their place.
    EXPECT_EQ(heads[0], kept);
    EXPECT_EQ(polygon_list_length(heads, 0), 2);
    // Released before quitting, so that the finder does not meet a held lock while it leaves the
    // set.
    polygon_lock_release(kWindow);
    EXPECT_EQ(quit(), 0);
}

// argv of the children of `parent`.
std::vector<std::vector<std::string>> children_of(pid_t parent) {
    // Scans /proc for processes whose parent id matches. Entries that are no process, or that
    // vanish during the scan, give no usable stat text and are skipped.
    std::vector<std::vector<std::string>> out;
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    while (dirent* e = readdir(proc)) {
        const std::string dir = std::string("/proc/") + e->d_name;
        std::string stat = ct_test::read_file(dir + "/stat");
        // The program name stands in parentheses and may itself contain spaces or ")", so parsing
        // starts after the last one: "42 (a) b) S 7" gives state S and parent 7.
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent)
            continue;
        std::string cmdline = ct_test::read_file(dir + "/cmdline");
        std::vector<std::string> argv;
        // Arguments are separated by zero bytes: "ed", 0, "4", 0 gives {"ed", "4"}. A last
        // argument without a terminator runs to the end of the text.
        for (size_t at = 0; at < cmdline.size();) {
            size_t end = cmdline.find('\0', at);
            if (end == std::string::npos) end = cmdline.size();
            argv.push_back(cmdline.substr(at, end - at));
            at = end + 1;
        }
        // Kernel threads and zombies have an empty command line. Dropping them guarantees that
        // argv[0] exists, which the caller relies on.
        if (!argv.empty()) out.push_back(argv);
    }
    closedir(proc);
    return out;
}

TEST_F(ContourSeekGui, PolygonEditorStartsWithTheWindow) {
    make_window(kWindow, 1, blocks);
    ASSERT_NO_FATAL_FAILURE(start_joined());
    click("Polygon Editor...");
    std::vector<std::string> editor;
    // Polled because a new child shows its parent's command line until it has executed the editor.
    // The length test comes first, as the subtraction would wrap around for a shorter path.
    EXPECT_TRUE(ct_test::wait_until([&] {
        for (auto& argv : children_of(pid_))
            if (argv[0].size() >= 10 && argv[0].substr(argv[0].size() - 10) == "/RoiSketch")
                editor = argv;
        return !editor.empty();
    })) << output();
    ASSERT_EQ(editor.size(), 2u);
    EXPECT_EQ(editor[0], env_.base() + "/bin/x86_64/RoiSketch");
    EXPECT_EQ(editor[1], std::to_string(kWindow));
    EXPECT_EQ(quit(), 0);
}

TEST_F(ContourSeekGui, ObjectBuilderStartsWithTheWindow) {
    // The builder is an outside program: a stub in a bin folder of this
    // test's own, beside links to the stage's programs, records its argv.
    namespace fs = std::filesystem;
    // bin is a link to the stage that holds the built programs. It is replaced by a real folder of
    // links, so that the stub can be added for this test alone; removing the link leaves the stage
    // itself untouched.
    const std::string bin = env_.base() + "/bin";
    const fs::path stage = fs::read_symlink(bin);
    ASSERT_TRUE(fs::remove(bin));
    fs::create_directories(bin);
    for (const auto& e : fs::directory_iterator(stage))
        if (e.path().filename() != "x86_64")
            fs::create_symlink(e.path(), bin / e.path().filename());
    fs::create_directories(bin + "/x86_64");
    for (const auto& e : fs::directory_iterator(stage / "x86_64"))
        fs::create_symlink(e.path(), bin + "/x86_64/" + e.path().filename().string());
    const std::string record = env_.file("vol_build.argv");
    // The stub writes its arguments to a .part file and then renames it, so the record appears
    // under its final name only when complete and the wait below cannot read half of it.
    ct_test::write_file(bin + "/x86_64/vol_build", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + record +
                                                       ".part\nmv " + record + ".part " + record +
                                                       "\n");
    fs::permissions(bin + "/x86_64/vol_build", fs::perms(0755));

    make_window(kWindow, 1, blocks);
    ASSERT_NO_FATAL_FAILURE(start_joined());
    click("3D Object Builder...");
    EXPECT_TRUE(ct_test::wait_until([&] { return fs::exists(record); })) << output();
    // The stub prints one argument per line, so this also proves that the window number was the
    // only one.
    EXPECT_EQ(ct_test::read_file(record), std::to_string(kWindow) + "\n");
    EXPECT_EQ(quit(), 0);
}

}  // namespace
