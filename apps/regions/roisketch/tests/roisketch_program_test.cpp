// RoiSketch launched in a session under its own X server and driven only
// through the screen: menus, the file chooser and dialogs found by their
// window names, outlines clicked at the data window's pixels.
#include "program_session.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "formkit/dialog_hook.h"
#include "imwin/window.h"
#include "regions/polygon.h"

namespace {

using namespace std::chrono_literals;

constexpr int kWindow = 3;

int gradient(int, int x, int y) {
    return x + 3 * y;
}

class RoiSketchProgram : public regions_test::ProgramSession {
  protected:
    RoiSketchProgram() : ProgramSession("RoiSketch") {}

    // Starts the editor on the window; waits until its set is there.
    void start_bound() {
        make_window(kWindow, 1, gradient);
        start({std::to_string(kWindow)});
        const std::string list = "POLYGON_LIST_" + std::to_string(kWindow);
        ASSERT_TRUE(ct_test::wait_until([&] {
            heads_ = static_cast<Polygon**>(IWRtNamedSHMAdd(list.c_str()));
            return heads_ != nullptr;
        })) << output();
        ASSERT_FALSE(find("Edit Polygon").empty()) << names();
    }
    std::string overlay() { return std::to_string(scb_->windows[kWindow].overlayWindow); }
    std::string at_pixel(int x, int y) {
        int column = 0, row = 0;
        data_to_area(kWindow, 0, x, y, column, row);
        return "mousemove --window " + overlay() + " " + std::to_string(column) + " " +
               std::to_string(row);
    }
    void click_pixel(int x, int y) { xdotool(at_pixel(x, y) + " click 1"); }
    void key_over_window(const std::string& key) { xdotool(at_pixel(16, 12) + " key " + key); }

    // Outlines a rectangle with the "Add polygon" tool, clicking data pixels
    // (4, 4)-(20, 16) and closing by a click near the first; the points
    // land on the clicked pixels' corners (3.5, 3.5)-(19.5, 15.5).
    void outline_rectangle() {
        key_over_window("2");
        for (auto [x, y] : {std::pair{4, 4}, {20, 4}, {20, 16}, {4, 16}, {5, 5}}) click_pixel(x, y);
    }
    // The closed polygons of section 0, one a line with their points.
    std::string closed_polygons() {
        std::string out;
        if (polygon_lock_acquire(kWindow) != 1) return "no lock";
        for (const Polygon* p = heads_ ? heads_[0] : nullptr; p; p = p->next) {
            if (!p->closed) continue;
            out += "polygon:";
            char point[64];
            for (int i = 0; i < p->pointCount; ++i) {
                std::snprintf(point, sizeof point, " %g,%g", double(p->points[i].x),
                              double(p->points[i].y));
                out += point;
            }
            out += "\n";
        }
        polygon_lock_release(kWindow);
        return out;
    }
    bool wait_polygons(const std::string& want) {
        return ct_test::wait_until([&] { return closed_polygons() == want; });
    }
    // Chooses `path` (empty: the proposed file) in the chooser the File
    // menu's item opens; the name the chooser proposed.
    std::string choose(const std::string& item, const std::string& path) {
        click("File");
        click(item);
        const std::string field = find("field:File name");
        if (field.empty()) return "no chooser";
        const std::string proposed = field_text(field);
        if (path.empty())
            xdotool("key --clearmodifiers Return");  // as proposed
        else
            type_into_field(field, path);
        return proposed;
    }
    void type_into_field(const std::string& id, const std::string& text) {
        press(id);
        xdotool("key --clearmodifiers End");
        xdotool("key --clearmodifiers --delay 0 --repeat 300 BackSpace");
        xdotool("type --delay 5 '" + text + "'");
        xdotool("key --clearmodifiers Return");
    }
    bool ended() {
        return ct_test::wait_until([&] {
            siginfo_t info{};
            return ::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == pid_;
        });
    }

    Polygon** heads_ = nullptr;
};

// An outline clicked in the window, saved through the chooser under the
// proposed name's folder, replaced by another file's polygons and opened
// again; quitting asks only while a change is unsaved.
TEST_F(RoiSketchProgram, ClickedOutlineSavedOpenedAndQuit) {
    ct_test::write_file(env_.file("answers.txt"), "0\n");
    env_.dir().setenv("WM_DIALOG_ANSWERS", env_.file("answers.txt"));
    ASSERT_NO_FATAL_FAILURE(start_bound());
    outline_rectangle();
    const std::string drawn = "polygon: 3.5,3.5 19.5,3.5 19.5,15.5 3.5,15.5\n";
    ASSERT_TRUE(wait_polygons(drawn)) << closed_polygons() << output();

    // Quit with the outline unsaved asks; "No" keeps the editor.
    click("File");
    click("Quit");
    ASSERT_TRUE(wait_text("CONFIRM", "There are unsaved changes.\nDo you still want to Quit?"))
        << ct_test::read_file(sink_);
    EXPECT_EQ(::kill(pid_, 0), 0);

    // Save with an empty "Polygon Data" proposes the image's name in its
    // folder.
    const std::string saved = env_.file("cells.POL");
    EXPECT_EQ(choose("Save...", ""), "cells.POL");
    ASSERT_TRUE(wait_text("POSTINFO", "Saved To File " + saved)) << ct_test::read_file(sink_);
    EXPECT_EQ(ct_test::read_file(saved).rfind("#POLYGON_FILE", 0), 0u);

    // Another file's two polygons replace the set; the saved one comes back.
    const std::string other = env_.file("other.POL");
    ct_test::write_file(other,
                        "#POLYGON_FILE\nsection 0 0 0\npolygon 0 1 3\npoint 1 1\npoint 9 1\n"
                        "point 9 9\npolygon 0 1 3\npoint 12 2\npoint 18 2\npoint 15 8\nend\n");
    choose("Open Polygon File...", other);
    EXPECT_TRUE(wait_polygons("polygon: 1,1 9,1 9,9\npolygon: 12,2 18,2 15,8\n"))
        << closed_polygons();
    // The file holds whole pixels.
    choose("Open Polygon File...", saved);
    EXPECT_TRUE(wait_polygons("polygon: 3,3 19,3 19,15 3,15\n")) << closed_polygons();
    EXPECT_TRUE(wait_text("QUESTION",
                          "Polygons Currently Loaded. Do you want to\nReplace them or Append to "
                          "the existing set?"));

    // Saved and opened: Quit asks nothing more and the editor ends.
    const size_t asked = texts("CONFIRM").size();
    choose("Save...", saved);
    click("File");
    click("Quit");
    EXPECT_TRUE(ended()) << output();
    EXPECT_EQ(texts("CONFIRM").size(), asked + 1) << ct_test::read_file(sink_);  // the overwrite
    EXPECT_TRUE(texts("ERROR").empty()) << ct_test::read_file(sink_);
}

// The selected polygon's statistics dialog and the statistics table, each
// shown and closed through its own window.
TEST_F(RoiSketchProgram, StatisticsDialogAndTableOpenAndClose) {
    ASSERT_NO_FATAL_FAILURE(start_bound());
    click("Statistics");
    click("Selected Polygon...");
    EXPECT_TRUE(wait_text("WARNING", "You must select a polygon")) << ct_test::read_file(sink_);
    outline_rectangle();
    ASSERT_TRUE(wait_polygons("polygon: 3.5,3.5 19.5,3.5 19.5,15.5 3.5,15.5\n"))
        << closed_polygons() << output();

    click("Statistics");
    click("Selected Polygon...");
    const std::string dialog = find("Polygon Statistics");
    ASSERT_FALSE(dialog.empty()) << names() << ct_test::read_file(sink_);
    // Values as the dialog's rows show them: the 17 x 13 pixels of x + 3y
    // from (3, 3) to (19, 15), edges included.
    const std::vector<regions_test::XWin> rows = tree_of(dialog);
    auto value_of = [&](const std::string& label) {
        for (const auto& w : rows)
            if (w.name == "field:" + label) return output_text(w.id);
        return std::string("missing");
    };
    EXPECT_EQ(value_of("Polygon Area"), "221.000000");
    EXPECT_EQ(value_of("Integrated Intensity"), "8398.00");
    EXPECT_EQ(value_of("Min, Max, Mean"), "12.00, 64.00, 38.00");
    EXPECT_EQ(value_of("Section, Wave, Time").rfind("1, ", 0), 0u);
    click("Close");
    EXPECT_TRUE(ct_test::wait_until([&] { return find("Polygon Statistics", 1s).empty(); }))
        << names();

    // The table: sorted without a chosen column it says so; closed from its
    // File menu.
    click("Statistics");
    click("Table...");
    const std::string table = find("Polygon Statistics");
    ASSERT_FALSE(table.empty()) << names();
    std::string file_menu, view_menu;
    for (const auto& w : tree_of(table)) {
        if (w.name == "File") file_menu = w.id;
        if (w.name == "View") view_menu = w.id;
    }
    ASSERT_FALSE(file_menu.empty() || view_menu.empty()) << names();
    press(view_menu);
    click("Sort Descending...");
    EXPECT_TRUE(wait_text("WARNING", "A column must be selected to sort table"))
        << ct_test::read_file(sink_);
    press(file_menu);
    click("Close");
    EXPECT_TRUE(ct_test::wait_until([&] { return find("Polygon Statistics", 1s).empty(); }))
        << names();
    EXPECT_EQ(::kill(pid_, 0), 0);
    EXPECT_EQ(texts("WARNING").size(), 2u) << ct_test::read_file(sink_);
}

// The main window, the automatic-polygon panel and the propagation dialog
// carry their tool tips and help topics.
TEST_F(RoiSketchProgram, ControlsCarryTheirToolTipsAndHelpTopics) {
    ASSERT_NO_FATAL_FAILURE(start_bound());
    click("Options");
    click("Auto Polygon...");
    ASSERT_FALSE(find("Use Section ZWT:").empty()) << names();
    const std::string main = find("Edit Polygon");
    EXPECT_EQ(missing_labels(main,
                             {
                                 "help:RoiSketch active_W",
                                 "tip:Guide selected points to feature edges",
                                 "tip:Snap current polygon feature edges",
                                 "tip:Create a template of polygons\nto apply to multiple sections",
                                 "tip:Apply template to create\npolygons on the current section",
                                 "tip:Delete Template Polygons",
                                 "help:RoiSketch method",
                                 "help:RoiSketch autothres",
                                 "help:RoiSketch numpoints",
                                 "help:RoiSketch step_size",
                                 "help:RoiSketch sample",
                                 "help:RoiSketch min_reach",
                                 "help:RoiSketch max_reach",
                                 "help:RoiSketch max_diff",
                                 "help:RoiSketch extend",
                                 "help:RoiSketch auto_section",
                             }),
              std::vector<std::string>{});
    click("Edit");
    click("Propogate Polygons...");
    const std::string dialog = find("Propogate Polygons");
    ASSERT_FALSE(dialog.empty()) << names();
    EXPECT_EQ(missing_labels(dialog,
                             {
                                 "tip:Copy polygons \"From\" this source",
                                 "tip:Set destination to be\nall sections",
                                 "tip:Set destination Z section range",
                                 "tip:Toggle On to copy to a\nrange of Z sections",
                                 "tip:Set destination Time Point range",
                                 "tip:Toggle On to copy to a\nrange of Time Points",
                                 "tip:Set destination Wavelengths (channels)",
                                 "tip:Toggle On to copy to\nselected Wavelengths (channels)",
                                 "tip:Close the Propogate Polygons tool",
                                 "tip:Propogate Polygons",
                                 "help:CopyPolygons",
                             }),
              std::vector<std::string>{});
}

// Saves the chooser cannot complete: "No" to overwriting keeps the file and
// the unsaved state, a folder and an unwritable path are refused.
TEST_F(RoiSketchProgram, RefusedSavesKeepTheFileAndTheQuestion) {
    ct_test::write_file(env_.file("answers.txt"), "0\n1\n0\n");
    env_.dir().setenv("WM_DIALOG_ANSWERS", env_.file("answers.txt"));
    const std::string kept = env_.file("kept.POL");
    ct_test::write_file(kept, "#POLYGON_FILE\nend\n");
    ASSERT_NO_FATAL_FAILURE(start_bound());
    outline_rectangle();
    ASSERT_TRUE(wait_polygons("polygon: 3.5,3.5 19.5,3.5 19.5,15.5 3.5,15.5\n"))
        << closed_polygons() << output();

    choose("Save...", kept);
    ASSERT_TRUE(wait_text("CONFIRM", "File " + kept + " Exists.\nDo you want to overwrite it?"))
        << ct_test::read_file(sink_);
    const std::string folder = env_.file("sets");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    choose("Save...", folder);
    EXPECT_TRUE(wait_text("ERROR", "Incomplete Filename")) << ct_test::read_file(sink_);
    choose("Save...", "/nonexistent-folder/set.POL");
    EXPECT_TRUE(wait_text("ERROR", "Unable To Save File /nonexistent-folder/set.POL"))
        << ct_test::read_file(sink_);
    EXPECT_EQ(ct_test::read_file(kept), "#POLYGON_FILE\nend\n");
    EXPECT_TRUE(texts("POSTINFO").empty()) << ct_test::read_file(sink_);

    // Nothing was saved: Quit still asks, and "No" keeps the editor.
    click("File");
    click("Quit");
    EXPECT_TRUE(wait_text("CONFIRM", "There are unsaved changes.\nDo you still want to Quit?"))
        << ct_test::read_file(sink_);
    EXPECT_EQ(::kill(pid_, 0), 0);
    EXPECT_EQ(texts("CONFIRM").size(), 3u) << ct_test::read_file(sink_);
}

}  // namespace
