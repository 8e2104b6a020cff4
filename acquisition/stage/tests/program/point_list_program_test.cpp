// The point list window of a running Scanora3D against the real mc770_lv:
// opened from the stage panel's tool, marking through it (a second mark at
// the same place asks to replace instead), a saved list read back by a
// Python reader and opened again at the controller, a double-click
// visiting its point, Delete and Compact, and the buttons that work while
// an experiment runs or is paused.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "formkit/dialog_hook.h"
#include "program_fixture.hpp"
// After gtest: Xlib defines None.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#undef None

namespace {

using namespace program_test;

class PointListProgram : public PeerProgramTest {
  protected:
    // The controller with the simulated stage motors (and wheels and I/O
    // board), so that steps move the stage.
    void start_stage_controller() {
        ASSERT_NO_FATAL_FAILURE(start_board_and_stage());
        ct_test::ControllerOptions options = controller_options();
        options.microscope_keys = "Quietstep System = 103";
        const char* wheels = "400 490 555 650 488 600";
        options.ini_sections = ct_test::ini::stage_and_wheels(wheels, wheels, wheels) +
                               ct_test::ini::emulated_cameras() +
                               ct_test::ini::board_with_two_shutters();
        ASSERT_TRUE(controller_.start(options)) << controller_.error();
        write_system_description(system_description(controller_.port()));
    }
    void start_program(Program& p, const std::string& tag,
                       std::vector<std::pair<std::string, std::string>> extra = {}) {
        sink_ = env_.file(tag + ".dialogs");
        extra.emplace_back("WM_NAME_WINDOWS", "1");
        extra.emplace_back("WM_DIALOG_SINK", sink_);
        start(p, {"-d"}, tag, extra);
        ASSERT_TRUE(registered(p, 60s)) << p.output();
        ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("Starting main loop...\n"); }))
            << p.output();
    }
    // The window's place on the screen and its height.
    bool place_of(const std::string& id, int* x, int* y, int* height) {
        Display* d = id.empty() ? nullptr : XOpenDisplay(xvfb_.display().c_str());
        if (!d) return false;
        Window root = 0, child = 0;
        int wx = 0, wy = 0;
        unsigned int w = 0, h = 0, border = 0, depth = 0;
        const Window window = std::stoul(id);
        bool ok = XGetGeometry(d, window, &root, &wx, &wy, &w, &h, &border, &depth) &&
                  XTranslateCoordinates(d, window, root, 0, 0, x, y, &child);
        *height = int(h);
        XCloseDisplay(d);
        return ok;
    }
    void click(const std::string& id, int x = 4, int y = 4, int count = 1) {
        xdotool({"mousemove", "--window", id, std::to_string(x), std::to_string(y)});
        xdotool({"click", "--repeat", std::to_string(count), "--delay", "80", "1"});
    }
    // The longest multi-click time of the program: the stage view sets the
    // display's to 350 ms (the toolkit's default is 200 ms).
    static constexpr unsigned long kMultiClickMs = 350;
    std::vector<std::string> dialogs(const std::string& kind) {
        return formkit::read_dialog_texts(sink_, kind);
    }
    // Times the controller logged `text`.
    int count(const std::string& text) {
        const std::string log = controller_.console();
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
        return n;
    }
    // The K3DPointList window, opened from the stage panel's tool.
    std::string open_list(Program& p) {
        const std::string tool = window("^point_list$");
        EXPECT_FALSE(tool.empty()) << p.output();
        click(tool);
        const std::string list = window("^K3DPointList$");
        EXPECT_FALSE(list.empty()) << p.output();
        // Other windows may cover it.
        xdotool({"windowraise", list});
        return list;
    }
    // Types `name` into the file chooser titled `title` and takes it, again
    // while keys typed before the chooser took input left `done` false.
    bool choose_file(Program& p, const std::string& title, const std::string& name,
                     const std::function<bool()>& done) {
        const std::string chooser = window("^" + title + "$");
        EXPECT_FALSE(chooser.empty()) << p.output();
        if (chooser.empty()) return false;
        for (int attempt = 0; attempt < 5; ++attempt) {
            // Gone: it took the name and works on it.
            if (attempt > 0 &&
                xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}).empty())
                return ct_test::wait_until(done, 30s);
            xdotool({"windowraise", chooser});
            const std::string field = window_in("^field:File name$", chooser);
            EXPECT_FALSE(field.empty()) << p.output();
            if (field.empty()) return false;
            click(field, 10, 6);
            xdotool({"key", "--clearmodifiers", "End"});
            xdotool({"key", "--clearmodifiers", "--repeat", "40", "BackSpace"});
            xdotool({"type", "--delay", "20", name});
            xdotool({"key", "--clearmodifiers", "Return"});
            if (ct_test::wait_until(done, 10s)) return true;
        }
        return false;
    }
    // Clicks the list's first entry (the list lies below the Done button),
    // holding `keys` when given. A click within the multi-click time of the
    // last one would be a double-click (a visit): it waits until the
    // server's clock is past that time.
    void click_first_entry(const std::string& list, const std::string& keys = "") {
        int x = 0, y = 0, h = 0;
        ASSERT_TRUE(place_of(window_in("^Done$", list), &x, &y, &h));
        if (entry_clicked_) {
            ASSERT_TRUE(ct_test::wait_until([&] {
                return ((server_time() - entry_click_time_) & 0xffffffffUL) > kMultiClickMs;
            }));
        }
        xdotool({"mousemove", std::to_string(x + 60), std::to_string(y + h + 14)});
        if (!keys.empty()) xdotool({"keydown", keys});
        xdotool({"click", "1"});
        if (!keys.empty()) xdotool({"keyup", keys});
        entry_click_time_ = server_time();
        entry_clicked_ = true;
    }
    bool entry_clicked_ = false;
    unsigned long entry_click_time_ = 0;
    // Selects entry `row` alone: the first entry, then the arrow key.
    void select_entry(const std::string& list, int row) {
        xdotool({"windowraise", list});
        click_first_entry(list);
        for (int k = 0; k < row; ++k) xdotool({"key", "Down"});
    }
    // The "MP,..." lines after `from` in the controller's console.
    std::vector<std::string> marks_after(size_t from) {
        std::vector<std::string> out;
        const std::string log = controller_.console();
        const std::string word = "Client command: MP";
        for (size_t at = log.find(word, from); at != std::string::npos; at = log.find(word, at + 1))
            out.push_back(log.substr(at + 16, log.find('\n', at) - at - 16));
        return out;
    }
    std::string sink_;
};

const char* const kMark = "Client command: MP\n";

TEST_F(PointListProgram, ToolOpensTheListAndMarkPointMarksOnce) {
    start_controller();
    Program& p = program();
    start_program(p, "points");
    const std::string list = open_list(p);
    const std::string mark = window_in("^Mark Point$", list);
    ASSERT_FALSE(mark.empty()) << p.output();
    click(mark);
    ASSERT_TRUE(ct_test::wait_until([&] { return count(kMark) == 1; }, 30s))
        << controller_.console();
    // The stage has not moved: the second mark asks to replace the point
    // (the hook answers Yes), which replaces it without a new mark.
    click(mark);
    ASSERT_TRUE(ct_test::wait_until([&] { return !dialogs("QUESTION").empty(); }, 30s))
        << p.output();
    EXPECT_EQ(dialogs("QUESTION").back(),
              "A point is already marked at this X,Y location.\nDo you want to replace it?");
    EXPECT_TRUE(controller_logged({"Client command: CP,1"})) << controller_.console();
    EXPECT_EQ(count(kMark), 1) << controller_.console();

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// The "MP,x,y,z,label" lines of the controller's console as
// "number x y z label" with the numbers 1, 2, ... in order.
std::vector<std::string> reopened(const std::string& console) {
    std::vector<std::string> out;
    const std::string word = "Client command: MP,";
    for (size_t at = console.find(word); at != std::string::npos; at = console.find(word, at + 1)) {
        const std::string line =
            console.substr(at + word.size(), console.find('\n', at) - at - word.size());
        double x, y, z;
        int used = 0;
        if (std::sscanf(line.c_str(), "%lf,%lf,%lf,%n", &x, &y, &z, &used) != 3) continue;
        // An empty label goes to the controller as "-".
        std::string label = used > 0 ? line.substr(size_t(used)) : "";
        if (label == "-") label.clear();
        char text[160];
        std::snprintf(text, sizeof text, "%zu %.2f %.2f %.2f %s", out.size() + 1, x, y, z,
                      label.c_str());
        std::string entry = text;
        while (!entry.empty() && entry.back() == ' ') entry.pop_back();
        out.push_back(entry);
    }
    return out;
}

TEST_F(PointListProgram, SavedListReadsBackAndOpensAgainAtTheController) {
    start_stage_controller();
    const std::string folder = env_.file("lists");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    Program& p = program();
    start_program(p, "saved", {{"K3D_PT_LIST_DIR", folder}});
    const std::string list = open_list(p);
    const std::string mark = window_in("^Mark Point$", list);
    ASSERT_FALSE(mark.empty()) << p.output();
    click(mark);
    ASSERT_TRUE(ct_test::wait_until([&] { return count(kMark) == 1; }, 30s))
        << controller_.console();
    // One step left in the stage view, then a second point there.
    const std::string view = window("^K3DStageView$");
    ASSERT_FALSE(view.empty()) << p.output();
    xdotool({"windowraise", view});
    click(view, 40, 300);
    xdotool({"key", "Left"});
    ASSERT_TRUE(controller_logged({"Client command: RX,", "Client command: RXY,0.0,0.0,1"}))
        << controller_.console();
    xdotool({"windowraise", list});
    click(mark);
    ASSERT_TRUE(ct_test::wait_until([&] { return count(kMark) == 2; }, 30s))
        << controller_.console() << p.output();

    click(window_in("^Save List$", list));
    const std::string saved = folder + "/round.pts";
    ASSERT_TRUE(choose_file(p, "Save Point List File", "round", [&] {
        return !ct_test::read_file(saved).empty();
    })) << p.output();
    const std::string out = env_.file("points.check");
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", CHECK_POINT_LIST, saved}, out, 60s), 0)
        << ct_test::read_file(out);
    std::vector<std::string> read;
    {
        std::istringstream in(ct_test::read_file(out));
        for (std::string line; std::getline(in, line);) {
            while (!line.empty() && line.back() == ' ') line.pop_back();
            read.push_back(line);
        }
    }
    ASSERT_EQ(read.size(), 2u) << ct_test::read_file(saved);
    EXPECT_EQ(read[0].substr(0, 2), "1 ");
    EXPECT_EQ(read[1].substr(0, 2), "2 ");
    EXPECT_NE(read[0].substr(2), read[1].substr(2)) << "the two points lie apart";

    // Clear List (the hook confirms) deletes them at the controller; Open
    // List marks the saved points again, at the saved coordinates.
    click(window_in("^Clear List$", list));
    ASSERT_TRUE(controller_logged({"Client command: DP"})) << controller_.console();
    click(window_in("^Open List$", list));
    std::vector<std::string> again;
    ASSERT_TRUE(choose_file(p, "Open Point List File", "round.pts", [&] {
        again = reopened(controller_.console());
        return again.size() >= 2;
    })) << controller_.console();
    EXPECT_EQ(again, read) << controller_.console();

    // A double-click on the first entry (the list lies below the Done
    // button) visits its point.
    xdotool({"windowraise", list});
    int x = 0, y = 0, h = 0;
    ASSERT_TRUE(place_of(window_in("^Done$", list), &x, &y, &h));
    xdotool({"mousemove", std::to_string(x + 60), std::to_string(y + h + 14)});
    xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
    EXPECT_TRUE(controller_logged({"Client command: VP,1,1"})) << controller_.console();

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// Times `text` appears in `log` from `from` on.
std::vector<size_t> places(const std::string& log, const std::string& text, size_t from = 0) {
    std::vector<size_t> out;
    for (size_t at = log.find(text, from); at != std::string::npos; at = log.find(text, at + 1))
        out.push_back(at);
    return out;
}

// A double-click on a point visits it and, with the take-image-after-visit
// setting on, takes one exposure there; with it off, none.
class VisitExposure : public PointListProgram, public ::testing::WithParamInterface<bool> {};

TEST_P(VisitExposure, DoubleClickVisitsAndTakesOneImageOnlyWhenSet) {
    const bool after_visit = GetParam();
    start_controller();
    IWSetConfigBoolean("K3D_ACQUIRE_AFTER_VISIT", after_visit ? 1 : 0);
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"), "IC MP,10.0000,20.0000,0.0000,first\n");
    Program& p = program();
    start_program(p, after_visit ? "visit_image" : "visit_only");
    const std::string list = open_list(p);
    ASSERT_TRUE(controller_logged({"Client command: GP2,1"})) << controller_.console();
    int x = 0, y = 0, h = 0;
    ASSERT_TRUE(place_of(window_in("^Done$", list), &x, &y, &h));
    xdotool({"mousemove", std::to_string(x + 60), std::to_string(y + h + 14)});
    xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
    ASSERT_TRUE(controller_logged({"Client command: VP,1,1"})) << controller_.console();
    // The exposure follows the visit within the same callback: a mark
    // made afterwards comes after it (a new point, or the point replaced
    // when the stage still reads its place and the hook answers Yes).
    click(window_in("^Mark Point$", list));
    const char* const replace = "Client command: CP,1\n";
    ASSERT_TRUE(ct_test::wait_until([&] { return count(kMark) + count(replace) == 1; }, 30s))
        << controller_.console();
    const std::string log = controller_.console();
    const size_t visit = log.find("Client command: VP,1,1");
    const size_t mark = std::min(log.find(kMark, visit), log.find(replace, visit));
    ASSERT_NE(mark, std::string::npos) << log;
    const std::vector<size_t> exposures =
        places(log.substr(0, mark), "Client command: CAM_EXP", visit);
    EXPECT_EQ(exposures.size(), after_visit ? 1u : 0u) << log;
    EXPECT_TRUE(places(log.substr(0, visit), "Client command: CAM_EXP").empty()) << log;

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

INSTANTIATE_TEST_SUITE_P(Setting, VisitExposure, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

}  // namespace

namespace {

// The labels of "MP,x,y,z,label" lines ("" for a bare "MP").
std::vector<std::string> labels_of(const std::vector<std::string>& marks) {
    std::vector<std::string> out;
    for (const std::string& m : marks)
        out.push_back(m.find(',') == std::string::npos ? "" : m.substr(m.rfind(',') + 1));
    return out;
}

const char* const kThreePoints =
    "IC MP,100.0000,200.0000,0.0000,one\n"
    "IC MP,300.0000,400.0000,0.0000,two\n"
    "IC MP,500.0000,600.0000,0.0000,three\n";

}  // namespace

// The start-up macro shows the list, marks the stage position and visits
// point 2 by keywords; Delete asks, deletes one point by its number and
// offers Compact, which marks the rest again under consecutive numbers
// with their labels; the last point goes by deleting all.
TEST_F(PointListProgram, KeywordsMarkAndVisitDeleteOffersCompactAndTheLastPointGoesWithAll) {
    start_controller();
    ct_test::write_file(
        env_.file("Scanora3D_Startup.exp"),
        std::string(kThreePoints) + "SHOWPOINTLIST\nRECORD\nVISIT 2\nMESSAGE ready\n");
    Program& p = program();
    start_program(p, "delete");
    ASSERT_TRUE(
        ct_test::wait_until([&] { return p.printed("Updating Status Message: \"ready\""); }, 60s))
        << p.output();
    EXPECT_TRUE(controller_logged({"Client command: GP2,3", kMark, "Client command: VP,2,1"}))
        << controller_.console();
    const std::string list = window("^K3DPointList$");
    ASSERT_FALSE(list.empty()) << p.output();

    // The mark's entry is the selected one.
    xdotool({"windowraise", list});
    click(window_in("^Visit Point$", list));
    ASSERT_TRUE(controller_logged({"Client command: VP,4,1"})) << controller_.console();

    // Nothing selected (the mark's entry deselected): each button says what
    // it needs; Compact is not offered yet.
    // Two clicks, not a double-click.
    click_first_entry(list);
    click_first_entry(list, "ctrl");
    const size_t infos = dialogs("INFO").size();
    for (const char* name : {"^Compact List$", "^Delete Point$", "^Replace Point$",
                             "^Optimize List$", "^Visit Point$"})
        click(window_in(name, list));
    ASSERT_TRUE(ct_test::wait_until([&] { return dialogs("POSTINFO").size() == 1; }, 30s))
        << ct_test::read_file(sink_);
    const std::vector<std::string> info = dialogs("INFO");
    EXPECT_EQ(
        std::vector<std::string>(info.begin() + long(std::min(infos, info.size())), info.end()),
        (std::vector<std::string>{"Select a point from the list, then press Delete Point",
                                  "Select a point from the list, then press Replace",
                                  "Select a point from the list as the starting point"}));
    EXPECT_EQ(dialogs("POSTINFO"),
              std::vector<std::string>{"Select a point in the list, then press Visit Point"});
    EXPECT_EQ(count("Client command: DP"), 0) << controller_.console();

    // Point 2 of four (the hook confirms).
    select_entry(list, 1);
    click(window_in("^Delete Point$", list));
    ASSERT_TRUE(controller_logged({"Client command: XP,2\n"})) << controller_.console();

    const size_t before = controller_.console().size();
    click(window_in("^Compact List$", list));
    std::vector<std::string> marks;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            marks = marks_after(before);
            return marks.size() >= 3;
        },
        30s))
        << controller_.console().substr(before);
    EXPECT_TRUE(controller_logged({"Client command: DP\n", "Client command: MP,100.0000,200.0000",
                                   "Client command: MP,500.0000,600.0000",
                                   "Client command: MP,0.0000,0.0000"}))
        << controller_.console();
    ASSERT_EQ(marks.size(), 3u) << controller_.console().substr(before);
    const std::vector<std::string> labels = labels_of(marks);
    EXPECT_EQ(labels[0], "one");
    EXPECT_EQ(labels[1], "three");
    EXPECT_TRUE(labels[2] == "" || labels[2] == "-") << labels[2];

    // Compact is not offered again; the third entry is point 3 now.
    click(window_in("^Compact List$", list));
    select_entry(list, 2);
    click(window_in("^Delete Point$", list));
    ASSERT_TRUE(controller_logged({"Client command: XP,3\n"})) << controller_.console();
    EXPECT_EQ(count("Client command: DP"), 1) << controller_.console();

    // Two left: point 1 by XP, then the only one by DP.
    select_entry(list, 0);
    click(window_in("^Delete Point$", list));
    ASSERT_TRUE(controller_logged({"Client command: XP,1\n"})) << controller_.console();
    click(window_in("^Delete Point$", list));
    ASSERT_TRUE(ct_test::wait_until([&] { return count("Client command: DP") == 2; }, 30s))
        << controller_.console();
    EXPECT_EQ(count("Client command: XP,"), 3) << controller_.console();
    EXPECT_EQ(dialogs("CONFIRM"), (std::vector<std::string>{"Delete point 2?", "Delete point 3?",
                                                            "Delete point 1?", "Delete point 2?"}));
    EXPECT_TRUE(dialogs("ERROR").empty()) << ct_test::read_file(sink_);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// While an experiment runs none of the list's buttons work; paused, Visit
// Point and Replace Point do and the editing buttons still do not; after
// the run all of them work again.
TEST_F(PointListProgram, WhileARunIsPausedOnlyVisitAndReplaceWork) {
    start_controller();
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"),
                        std::string(kThreePoints) + "MESSAGE ready\n");
    const std::string macros = env_.file("macros");
    ASSERT_EQ(mkdir(macros.c_str(), 0755), 0);
    // Long enough to be paused, without images.
    const std::string macro = macros + "/steps.exp";
    ct_test::write_file(macro, "MESSAGE running\nDO 300\nUWAIT 100000\nENDDO\nMESSAGE finished\n");
    Program& p = program();
    start_program(
        p, "paused",
        {{"LV_DATA", env_.dir().path()}, {"LV_MACRO", macros}, {"K3D_LAST_EXP_MACRO", macro}});
    ASSERT_TRUE(
        ct_test::wait_until([&] { return p.printed("Updating Status Message: \"ready\""); }, 60s))
        << p.output();
    const std::string list = open_list(p);
    ASSERT_TRUE(controller_logged({"Client command: GP2,3"})) << controller_.console();
    // Point 2 deleted before the run: Compact is offered, the entry of
    // point 3 selected.
    select_entry(list, 1);
    click(window_in("^Delete Point$", list));
    ASSERT_TRUE(controller_logged({"Client command: XP,2\n"})) << controller_.console();

    click(window("^Experiment$"));
    const std::string dialog = window("^Design/Run Experiment");
    ASSERT_FALSE(dialog.empty()) << p.output();
    xdotool({"mousemove", "--window", dialog, "20", "60"});
    xdotool({"key", "--clearmodifiers", "ctrl+l"});
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return xdotool({"getwindowname", dialog}).find("steps.exp") != std::string::npos;
        },
        30s))
        << ct_test::read_file(sink_);
    const std::string start = window_in("^Start Scan$", dialog);
    ASSERT_FALSE(start.empty()) << p.output();
    click(start);
    ASSERT_TRUE(
        ct_test::wait_until([&] { return p.printed("Updating Status Message: \"running\""); }, 60s))
        << p.output() << ct_test::read_file(sink_);

    // Running: Save List opens no chooser, Compact sends nothing.
    xdotool({"windowraise", list});
    for (const char* name : {"^Save List$", "^Compact List$", "^Visit Point$", "^Delete Point$"})
        click(window_in(name, list));
    // Paused: only Visit Point and Replace Point act.
    xdotool({"windowraise", dialog});
    click(start);
    // The run stops at its next step.
    ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("\nMacro run paused\n"); }, 60s))
        << p.output();
    xdotool({"windowraise", list});
    for (const char* name : {"^Mark Point$", "^Delete Point$", "^Clear List$", "^Compact List$",
                             "^Save List$", "^Open List$", "^Optimize List$"})
        click(window_in(name, list));
    click(window_in("^Visit Point$", list));
    ASSERT_TRUE(controller_logged({"Client command: VP,3,1"})) << controller_.console();
    click(window_in("^Replace Point$", list));
    ASSERT_TRUE(controller_logged({"Client command: CP,3"})) << controller_.console();
    EXPECT_EQ(dialogs("CONFIRM"),
              (std::vector<std::string>{"Delete point 2?",
                                        "Replace point 3 with the current stage position?"}))
        << ct_test::read_file(sink_);
    EXPECT_EQ(count("Client command: DP"), 0) << controller_.console();
    EXPECT_EQ(count(kMark), 0) << controller_.console();
    EXPECT_EQ(count("Client command: XP,"), 1) << controller_.console();
    EXPECT_TRUE(xdotool({"search", "--onlyvisible", "--name", "Point List File$"}).empty());
    EXPECT_FALSE(p.printed("Optimum path length")) << p.output();

    // Continued to its end: Compact works again.
    xdotool({"windowraise", dialog});
    click(start);
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return session_log().find("Scanora3D: Finished Running Experiment") !=
                   std::string::npos;
        },
        120s))
        << p.output();
    const size_t before = controller_.console().size();
    xdotool({"windowraise", list});
    click(window_in("^Compact List$", list));
    std::vector<std::string> marks;
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            marks = marks_after(before);
            return marks.size() == 2;
        },
        30s))
        << controller_.console().substr(before);
    EXPECT_EQ(count("Client command: DP"), 1) << controller_.console();

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// A list that cannot be saved where the user chose says so and leaves
// what was there, without a stray file beside it.
TEST_F(PointListProgram, SaveThatCannotCreateTheFileSaysSoAndKeepsWhatWasThere) {
    start_controller();
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"),
                        std::string(kThreePoints) + "MESSAGE ready\n");
    const std::string folder = env_.file("lists");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // A folder where the file would go.
    const std::string taken = folder + "/kept.pts";
    ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
    ct_test::write_file(taken + "/inside", "old\n");
    Program& p = program();
    start_program(p, "unsaved", {{"K3D_PT_LIST_DIR", folder}});
    ASSERT_TRUE(
        ct_test::wait_until([&] { return p.printed("Updating Status Message: \"ready\""); }, 60s))
        << p.output();
    const std::string list = open_list(p);
    ASSERT_TRUE(controller_logged({"Client command: GP2,3"})) << controller_.console();

    click(window_in("^Save List$", list));
    ASSERT_TRUE(
        choose_file(p, "Save Point List File", "kept", [&] { return !dialogs("ERROR").empty(); }))
        << ct_test::read_file(sink_) << p.output();
    EXPECT_EQ(dialogs("CONFIRM"),
              std::vector<std::string>{"Point List file\n\n   " + taken +
                                       "\n\nalready exists. Is it OK to overwrite it?"});
    EXPECT_EQ(dialogs("ERROR"),
              std::vector<std::string>{"Could not create point list file:\n    " + taken});
    EXPECT_EQ(ct_test::read_file(taken + "/inside"), "old\n");
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    EXPECT_EQ(names, std::vector<std::string>{"kept.pts"});

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

// With unsaved design changes Delete asks to save them first: closing the
// question keeps the point, No deletes it without saving.
TEST_F(PointListProgram, DeleteAsksToSaveUnsavedDesignChangesFirst) {
    start_controller();
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"),
                        std::string(kThreePoints) + "MESSAGE ready\n");
    // The start-up question, then two deletes: Yes and closed, Yes and No.
    const std::string answers = env_.file("delete.answers");
    ct_test::write_file(answers, "1\n1\n0\n1\n2\n");
    Program& p = program();
    start_program(p, "design", {{"WM_DIALOG_ANSWERS", answers}});
    ASSERT_TRUE(
        ct_test::wait_until([&] { return p.printed("Updating Status Message: \"ready\""); }, 60s))
        << p.output();
    const std::string list = open_list(p);
    ASSERT_TRUE(controller_logged({"Client command: GP2,3"})) << controller_.console();

    // A design change in the experiment dialog.
    click(window("^Experiment$"));
    const std::string dialog = window("^Design/Run Experiment");
    ASSERT_FALSE(dialog.empty()) << p.output();
    // The page's tab, the toggle on it and a field's label share the name:
    // the toggle is the highest on the page.
    const std::string tab = window_in("^Time-lapse$", dialog);
    ProgramTest::click(tab);
    std::string toggle;
    int top = 0;
    ct_test::wait_until(
        [&] {
            std::istringstream ids(xdotool({"search", "--onlyvisible", "--name", "^Time-lapse$"}));
            for (std::string id; std::getline(ids, id);) {
                int x = 0, y = 0, h = 0;
                if (id != tab && !id.empty() && std::isdigit(static_cast<unsigned char>(id[0])) &&
                    descends_from(std::stoul(id), std::stoul(dialog)) && place_of(id, &x, &y, &h) &&
                    (toggle.empty() || y < top))
                    toggle = id, top = y;
            }
            return !toggle.empty();
        },
        30s);
    ASSERT_FALSE(toggle.empty()) << p.output();
    ProgramTest::click(toggle);

    const std::string unsaved =
        "You currently have unsaved\nexperiment design changes.\nDo you want to save them?";
    select_entry(list, 1);
    click(window_in("^Delete Point$", list));
    ASSERT_TRUE(ct_test::wait_until([&] { return dialogs("QUESTION").size() == 2; }, 30s))
        << ct_test::read_file(sink_);
    EXPECT_EQ(dialogs("QUESTION").back(), unsaved);
    xdotool({"windowraise", list});
    click(window_in("^Delete Point$", list));
    ASSERT_TRUE(controller_logged({"Client command: XP,2\n"})) << controller_.console();
    EXPECT_EQ(count("Client command: XP,"), 1) << controller_.console();
    EXPECT_EQ(dialogs("CONFIRM"), (std::vector<std::string>{"Delete point 2?", "Delete point 2?"}));
    ASSERT_EQ(dialogs("QUESTION").size(), 3u) << ct_test::read_file(sink_);
    EXPECT_EQ(dialogs("QUESTION")[1], unsaved);
    EXPECT_EQ(dialogs("QUESTION")[2], unsaved);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}
