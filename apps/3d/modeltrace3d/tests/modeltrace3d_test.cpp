// ModelTrace3D as a child of a launched session under its own X server:
// start-up refusals, the model shared with other processes, the loss of
// image windows and a clean quit.
#include "program_session.hpp"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>

#include "filament_volume.hpp"
#include "formkit/dialog_hook.h"
#include "formkit/window_lock.h"
#include "imwin/image_memory.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "imwin/window_graphics.h"
#include "imwin/window_tables.h"
#include "modelstore/model_records.h"
#include "tbkshmem/tbkshmem.h"
#include "x_state.hpp"

namespace {

using namespace std::chrono_literals;

constexpr const char* kNoWindow = "ModelTrace3D Requires At Least One Open Image Window";

int ramp(int, int x, int y) {
    return 10 * x + y;
}

// The names in a folder, sorted.
std::vector<std::string> fs_entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ModelTrace3D : public regions_test::ProgramSession {
  protected:
    ModelTrace3D() : ProgramSession("ModelTrace3D") {}
    void SetUp() override {
        ProgramSession::SetUp();
        if (HasFatalFailure()) return;
        // The program's working folder is the test's.
        ASSERT_EQ(::chdir(env_.home().c_str()), 0);
    }
    // Waits for the program to end by itself; its exit status or -1.
    int ended() {
        int status = ct_test::wait_child(pid_, 30s);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Keys typed before the menus take the focus are lost: types `keys` into
    // the window `control` until `done` holds, 20 s at most.
    bool keys_until(const std::string& control, const std::string& keys,
                    const std::function<bool()>& done) {
        return ct_test::wait_until(
            [&] {
                xdotool("windowfocus --sync " + control + " key --clearmodifiers " + keys);
                return done();
            },
            20s);
    }
    // The same until the window `title` shows.
    bool keys_until_shown(const std::string& control, const std::string& keys,
                          const std::string& title) {
        return keys_until(control, keys, [&] { return !find(title, 1s).empty(); });
    }
    // The same until more than `asked` questions were asked.
    bool keys_until_asked(const std::string& control, const std::string& keys, size_t asked) {
        return keys_until(control, keys, [&] {
            return ct_test::wait_until([&] { return texts("CONFIRM").size() > asked; }, 1s);
        });
    }
    // Edit > Delete in the window `control`, once, until its question is
    // asked (the dialog sink answers Yes when given no answers).
    bool delete_current_object(const std::string& control) {
        return ct_test::wait_until(
            [&] {
                if (texts("CONFIRM").empty())
                    xdotool("windowfocus --sync " + control +
                            " key --clearmodifiers --delay 150 F10 Right Down Down Down Return");
                return ct_test::wait_until([&] { return !texts("CONFIRM").empty(); }, 2s);
            },
            20s);
    }
    // The program started on a model of two objects over window 1, with the
    // attributes table of wave 1 open; the model's first frame (nullptr when
    // it did not show) and the "3D Model" window in `control`.
    const ModelFrame* start_two_objects_with_their_table(std::string& control) {
        make_window(1, 1, ramp);
        const std::string path = env_.file("two.MOD");
        std::ofstream(path) << "#MODEL_FILE\ndimension 20 20 10\ncenter 10 10 5\nwave 0 time 0\n"
                               "object 1 1 2 1\npoint 1 4 4 5 0 0\npoint 2 6 4 5 0 0\n"
                               "object 2 3 4 1\npoint 1 14 4 5 0 0\npoint 2 16 4 5 0 0\nend\n";
        start({path});
        ModelDisplayInfo* info = nullptr;
        if (!ct_test::wait_until([&] {
                info = static_cast<ModelDisplayInfo*>(IWRtNamedSHMAdd("ModelDisInfo"));
                return info && info->data;
            })) {
            ADD_FAILURE() << output();
            return nullptr;
        }
        control = find("3D Model");
        if (!keys_until(control,
                        "--delay 100 F10 Right Right Down Down Down Down Down Down Down Down Down "
                        "Down Down Down Return",
                        [&] { return !find(kAttributesTable, 2s).empty(); })) {
            ADD_FAILURE() << output() << names();
            return nullptr;
        }
        return static_cast<const ModelFrame*>(info->data);
    }
    static constexpr const char* kAttributesTable = "Object Display Attributes, Wave 1";
    // The program started on a model of one red line along x (model x 5 to
    // 15) over window 1; the id of its drawing area, "" when none showed.
    std::string start_line_model() {
        make_window(1, 1, ramp);
        const std::string path = env_.file("line.MOD");
        std::ofstream(path) << "#MODEL_FILE\ndimension 20 20 10\ncenter 10 10 5\nwave 0 time 0\n"
                               "object 1 1 3 1\npoint 1 5 10 5 0 0\npoint 2 15 10 5 0 0\nend\n";
        start({path});
        const std::string shell = find("ModelTrace3D Display");
        if (shell.empty()) ADD_FAILURE() << "no drawing area\n" << names();
        return shell;
    }
    // Width in pixels of the red drawing in that window.
    int red_width(const std::string& shell) {
        monitor_test::Rgb shot = screenshot(std::stoul(shell));
        int lo = shot.width, hi = -1;
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x)
                if (shot.is(x, y, 255, 0, 0)) {
                    lo = std::min(lo, x);
                    hi = std::max(hi, x);
                }
        return hi - lo + 1;
    }
    // Window 1 with pixels of 0.2 x 0.2 x 0.5 um from the origin (1, 2, 3)
    // um, in an area wider and taller than the image.
    void make_calibrated_window() {
        make_window(1, 1, ramp);
        ImageFileHeader& h = scb_->windows[1].info->header;
        h.xSampling = regions_test::kNx;
        h.ySampling = regions_test::kNy;
        h.zSampling = 1;
        h.xCell = 0.2f * regions_test::kNx;
        h.yCell = 0.2f * regions_test::kNy;
        h.zCell = 0.5f;
        h.x0 = 1.0f;
        h.y0 = 2.0f;
        h.z0 = 3.0f;
        place(1, regions_test::kNx + 60, regions_test::kNy + 60);
        ASSERT_EQ(IWDisplay(1), 1);
    }
    // Moves the pointer in window 1 to where a press reads as data point
    // (x, y): the press rounds the column one pixel down.
    std::string at_data(int x, int y) {
        int column = 0, row = 0;
        data_to_area(1, 0, x + 1, y + 1, column, row);
        return "mousemove --window " + std::to_string(scb_->windows[1].overlayWindow) + " " +
               std::to_string(column) + " " + std::to_string(row) + " ";
    }
    // The first object of the first frame of the shared model, null while
    // there is none.
    const ModelObject* first_object() {
        auto* info = static_cast<ModelDisplayInfo*>(IWRtNamedSHMAdd("ModelDisInfo"));
        const auto* head = info ? static_cast<const ModelFrame*>(info->data) : nullptr;
        return head ? head->first_object : nullptr;
    }
    int first_points() {
        const ModelObject* o = first_object();
        return o ? o->point_count : 0;
    }
    // The first pick at data pixel (x, y), clicked again until the freshly
    // started program takes it; false when it never does.
    bool first_pick(int x, int y) {
        return ct_test::wait_until([&] {
            xdotool(at_data(x, y) + "click 1");
            return ct_test::wait_until([&] { return first_points() == 1; }, 2s);
        });
    }
    // " Down" n times: the n-th entry of a menu, separators skipped.
    static std::string down(int n) {
        std::string keys;
        for (int k = 0; k < n; ++k) keys += " Down";
        return keys;
    }
    // Opens a dialog from the control window's menu bar: F10, then `keys`
    // and Return, until the window `label` shows.
    void open_from_menu(const std::string& keys, const std::string& label) {
        const std::string control = find("3D Model");
        ASSERT_TRUE(ct_test::wait_until(
            [&] {
                xdotool("windowfocus --sync " + control + " key --clearmodifiers --delay 100 F10 " +
                        keys + " Return");
                return !find(label, 2s).empty();
            },
            20s))
            << output() << names();
    }
    // Moves the dialog `title` that holds `label` off the image, clicks the
    // thumb (30 pixels wide) of the slider below `label` where it stands at
    // `value` of `min` to `max`, and gives the dialog the keyboard: arrow
    // keys then move the slider by one. The slider's bar is the widest
    // window without a name below the label, lower than the scale.
    bool click_slider_thumb(const std::string& title, const std::string& label, int value, int min,
                            int max) {
        std::istringstream ids(xdotool("search --onlyvisible --name '^" + title + "$'"));
        for (std::string id; std::getline(ids, id);) {
            bool holds = false;
            for (const regions_test::XWin& w : tree_of(id)) holds = holds || w.name == label;
            if (!holds) continue;
            xdotool("windowmove --sync " + id + " 300 300");
            const std::vector<regions_test::XWin> all = tree_of(id);
            const regions_test::XWin* above = nullptr;
            for (const regions_test::XWin& w : all)
                if (w.name == label) above = &w;
            const regions_test::XWin* bar = nullptr;
            for (const regions_test::XWin& w : all)
                if (w.name.empty() && w.y >= above->y + above->height && w.height >= 8 &&
                    w.height < 30 && (!bar || w.width > bar->width))
                    bar = &w;
            if (!bar) return false;
            const int x = 4 + (bar->width - 38) * (value - min) / (max - min) + 15;
            xdotool("mousemove --window " + bar->id + " " + std::to_string(x) + " " +
                    std::to_string(bar->height / 2) + " click 1 windowfocus --sync " + id);
            return true;
        }
        return false;
    }
    // The picking option menu: the rightmost of the main window's three.
    std::string picking_menu() { return main_option_menu(2); }
    // The main window's option menus by their captions: 0 "Set Color For",
    // 1 "Color", 2 "Picking"; empty when it is not shown.
    std::string main_option_menu(size_t rank) {
        static const char* const captions[] = {"Set Color For", "Color", "Picking"};
        return rank < 3 ? find(std::string("option:") + captions[rank]) : "";
    }
    // A model of two frames: a traced object with two branches, labels and
    // dots and a polygon object at wave 1; the last object read, at wave 0,
    // becomes current so that the display block is published.
    std::string model_file() {
        const std::string path = env_.file("cells.MOD");
        std::ofstream(path) << "#MODEL_FILE\n"
                               "dimension 20 20 10\ncenter 10 10 5\n"
                               "wave 1 time 0\nobject 3 4 1 1\npoltype 4\n"
                               "vert 0 0 0 1\nvert 1 0 0 1\nvert 0 1 0 0\n"
                               "wave 0 time 0\nobject 1 1 2 1\n"
                               "point 1 1 1 1 0 0\n"
                               "point 2 2 1 1 3 1 1.25 first fork\n"
                               "branch 2 2 2 1 0 0\nbp 1 2 3 1 0 0\nbp 2 2 4 1 0 1 tip\n"
                               "bb 1 3 3 1 0 0\n"
                               "branch 2 3 0 1 0 0\n"
                               "point 3 3 1 1 0 0\n"
                               "dot 5 5 5\ndot 6 6 6\n"
                               "object 2 5 1 1\npoint 1 0 0 0 0 0\npoint 2 0 0 3 0 0\n"
                               "end\n";
        return path;
    }
};

TEST_F(ModelTrace3D, WithoutAnImageWindowItEndsWithStatusZero) {
    start({}, false);
    EXPECT_EQ(ended(), 0) << output();
    EXPECT_TRUE(wait_text("ERROR", kNoWindow)) << ct_test::read_file(sink_);
}

// The control window's sections and option menus are captioned, each
// caption carrying the help topic of what it heads; one "Help" button is
// left, beside the "Global Model" toggle it explains.
TEST_F(ModelTrace3D, ControlWindowCaptionsCarryTheirHelpTopics) {
    ASSERT_FALSE(start_line_model().empty());
    const std::string control = find("3D Model");
    ASSERT_FALSE(control.empty()) << names();
    for (const char* menu : {"Set Color For", "Color", "Picking"})
        EXPECT_FALSE(find(std::string("option:") + menu).empty()) << menu << "\n" << names();
    const struct {
        const char* caption;
        const char* help;
    } captions[] = {
        {"Set Color For", "ModelTrace3D SetColorFor"},
        {"Color", "ModelTrace3D Color"},
        {"Picking", "ModelTrace3D Picking"},
        {"Current Object Information", "ModelTrace3D CurrentObjectInfo"},
        {"Current Point Manipulation:", "ModelTrace3D CurrentPointManipulation"},
    };
    const std::vector<regions_test::XWin> all = tree_of(control);
    for (const auto& c : captions) {
        std::string help = "no window";
        for (const regions_test::XWin& w : all)
            if (w.name == c.caption) help = window_label(w.id, "_FORMKIT_HELP");
        EXPECT_EQ(help, c.help) << c.caption;
    }
    std::vector<std::string> helps;
    for (const regions_test::XWin& w : all)
        if (w.name == "Help") helps.push_back(window_label(w.id, "_FORMKIT_HELP"));
    std::sort(helps.begin(), helps.end());  // the menu bar's "Help" carries none
    EXPECT_EQ(helps, (std::vector<std::string>{"", "ModelTrace3D GlobalModel"}));
    EXPECT_EQ(quit(), 0) << output();
}

TEST_F(ModelTrace3D, AWindowLockedByAnotherToolIsLeftOutWithAWarning) {
    make_window(1, 1, ramp);
    make_window(2, 1, ramp);
    char holder[64] = "";
    int slot = WMRequestMonitorLock("Tracer Test", 2, 0x4, holder);
    ASSERT_GT(slot, 0) << holder;
    start({});
    EXPECT_TRUE(wait_text("WARNING",
                          "Warning from the \"3D Model\" tool:\n\nThe \"Tracer Test\" tool has "
                          "control of input from\nImage Window 2. To use this window to create\n3D "
                          "Model elements, you will need to close the\n\"Tracer Test\" tool."))
        << ct_test::read_file(sink_);
    // Window 1 stays attached: the program runs on.
    EXPECT_FALSE(find("3D Model").empty()) << output();
    EXPECT_TRUE(texts("ERROR").empty()) << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0) << output();
    WMReleaseMonitorLock(slot);
}

// Another process walks the model the program read, in place, from the
// address the shared display block gives.
TEST_F(ModelTrace3D, AnotherProcessWalksTheModelInPlace) {
    make_window(1, 1, ramp);
    start({model_file()});
    ModelDisplayInfo* info = nullptr;
    ASSERT_TRUE(ct_test::wait_until([&] {
        info = static_cast<ModelDisplayInfo*>(IWRtNamedSHMAdd("ModelDisInfo"));
        return info && info->data;
    })) << output();
    const auto* head = static_cast<const ModelFrame*>(info->data);
    int frames = 0, objects = 0, points = 0, dots = 0, labels = 0;
    std::vector<std::string> label_texts;
    for (const ModelFrame* f = head; f; f = f->next_frame) {
        ++frames;
        for (const ModelObject* o = f->first_object; o; o = o->next_object) {
            ++objects;
            std::vector<const ModelPoint*> stack;
            if (o->first_point) stack.push_back(o->first_point);
            while (!stack.empty()) {
                const ModelPoint* p = stack.back();
                stack.pop_back();
                ++points;
                if (p->label) {
                    ++labels;
                    label_texts.push_back(p->label);
                }
                if (p->next) stack.push_back(p->next);
                if (p->branch) stack.push_back(p->branch);
            }
            for (const ModelDot* d = o->first_dot; d; d = d->next) ++dots;
        }
    }
    EXPECT_EQ(frames, 2);
    EXPECT_EQ(objects, 3);
    // Object 1: 3 main points, 3 + 1 on the first branch, 1 on the second;
    // object 2: 2; the polygon: 3 vertices.
    EXPECT_EQ(points, 3 + 4 + 1 + 2 + 3);
    EXPECT_EQ(dots, 2);
    EXPECT_EQ(labels, 2);
    std::sort(label_texts.begin(), label_texts.end());
    EXPECT_EQ(label_texts, (std::vector<std::string>{"first fork", "tip"}));
    // The block's point is the current point: the last of object 2.
    float point[3];
    std::memcpy(point, info->values, sizeof point);
    EXPECT_EQ(point[2], 3.0f);
    EXPECT_EQ(info->value1, 0);
    EXPECT_EQ(info->value2, 253);
    EXPECT_EQ(quit(), 0) << output();
}

// The display program draws the shared model over the image window through
// the window's pixel size and origin, and drops it when the program quits.
TEST_F(ModelTrace3D, ImageWindowShowsTheModelUntilQuit) {
    make_window(1, 1, ramp);
    ImageFileHeader& h = scb_->windows[1].info->header;
    h.xSampling = regions_test::kNx;
    h.ySampling = regions_test::kNy;
    h.zSampling = 1;
    h.xCell = 0.1f * regions_test::kNx;
    h.yCell = 0.1f * regions_test::kNy;
    h.zCell = 0.1f;
    h.x0 = 1.0f;
    h.y0 = 0.5f;
    ASSERT_EQ(IWDisplay(1), 1);
    // Data row 10 from column 5 to 20: model x 1.5 to 3.0 at y 1.5, red.
    const std::string path = env_.file("line.MOD");
    std::ofstream(path) << "#MODEL_FILE\nwave 0 time 0\nobject 1 1 1 1\n"
                           "point 1 1.5 1.5 0 0 0\npoint 2 3.0 1.5 0 0 0\nend\n";
    const ImageWindowRecord& rec = scb_->windows[1];
    auto red_near = [&](const monitor_test::Rgb& shot, int x, int y) {
        int column, row;
        data_to_area(1, 0, x, y, column, row);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                int cx = column + dx, cy = row + dy;
                if (cx >= 0 && cy >= 0 && cx < shot.width && cy < shot.height &&
                    shot.is(cx, cy, 255, 0, 0))
                    return true;
            }
        return false;
    };
    auto any_red = [](const monitor_test::Rgb& shot) {
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x)
                if (shot.is(x, y, 255, 0, 0)) return true;
        return false;
    };
    ASSERT_FALSE(any_red(screenshot(rec.imageWindow)));
    start({path});
    monitor_test::Rgb shot;
    ASSERT_TRUE(ct_test::wait_until([&] {
        shot = screenshot(rec.imageWindow);
        return red_near(shot, 12, 10);
    })) << output();
    EXPECT_TRUE(red_near(shot, 6, 10));
    EXPECT_TRUE(red_near(shot, 17, 10));
    // The current point, the line's end, is marked with a white cross.
    int column, row;
    data_to_area(1, 0, 20, 10, column, row);
    EXPECT_TRUE(shot.is(column, row - 3, 255, 255, 255) || shot.is(column, row - 2, 255, 255, 255));
    EXPECT_FALSE(red_near(shot, 12, 14));
    EXPECT_FALSE(red_near(shot, 25, 10));
    EXPECT_FALSE(red_near(shot, 2, 10));
    EXPECT_EQ(quit(), 0) << output();
    EXPECT_TRUE(ct_test::wait_until([&] { return !any_red(screenshot(rec.imageWindow)); }));
}

// "New Model" asks first: No keeps the model, Yes clears it.
TEST_F(ModelTrace3D, NewModelAsksBeforeAbandoningTheModel) {
    make_window(1, 1, ramp);
    const std::string answers = env_.file("answers.txt");
    std::ofstream(answers) << "0\n1\n";
    env_.dir().setenv("WM_DIALOG_ANSWERS", answers);
    start({model_file()});
    ModelDisplayInfo* info = nullptr;
    ASSERT_TRUE(ct_test::wait_until([&] {
        info = static_cast<ModelDisplayInfo*>(IWRtNamedSHMAdd("ModelDisInfo"));
        return info && info->data;
    })) << output();
    const auto* head = static_cast<const ModelFrame*>(info->data);
    const std::string control = find("3D Model");
    ASSERT_FALSE(control.empty()) << names();
    // Keys typed before the menus take the focus are lost: type until the
    // question is asked once more.
    auto new_model = [&](size_t asked) { return keys_until_asked(control, "ctrl+n", asked); };
    ASSERT_TRUE(new_model(0)) << output();
    EXPECT_EQ(texts("CONFIRM")[0], "Ok To Abandon Current Model?");
    EXPECT_NE(head->first_object, nullptr);
    ASSERT_TRUE(new_model(1)) << output();
    EXPECT_TRUE(ct_test::wait_until([&] { return head->first_object == nullptr; })) << output();
    EXPECT_EQ(head->next_frame, nullptr);
    EXPECT_EQ(quit(), 0) << output();
}

// "Save..." proposes the name built from the window's file name with the
// tag and extension "MOD"; an existing file answered No stays as it was.
TEST_F(ModelTrace3D, SaveProposesTheWindowsNameAndAsksBeforeOverwriting) {
    make_window(1, 1, ramp);
    const std::string answers = env_.file("answers.txt");
    std::ofstream(answers) << "0\n";
    env_.dir().setenv("WM_DIALOG_ANSWERS", answers);
    start({});
    const std::string control = find("3D Model");
    ASSERT_FALSE(control.empty()) << names();
    const std::string proposed = env_.file("cells_MOD.MOD");
    auto save = [&] {
        std::string chooser;
        ASSERT_TRUE(ct_test::wait_until(
            [&] {
                xdotool("windowfocus --sync " + control + " key --clearmodifiers ctrl+s");
                chooser = find("Save Model File", 1s);
                return !chooser.empty();
            },
            20s))
            << output();
        // The proposed name is taken with OK.
        click("OK");
        ASSERT_TRUE(ct_test::wait_until([&] { return find("Save Model File", 100ms).empty(); }))
            << output() << ct_test::read_file(sink_) << names();
    };
    save();
    ASSERT_TRUE(wait_text("POSTINFO", "Saved To " + proposed)) << ct_test::read_file(sink_);
    EXPECT_EQ(ct_test::read_file(proposed).rfind("#MODEL_FILE\n", 0), 0u);

    std::ofstream(proposed) << "kept\n";
    save();
    ASSERT_TRUE(wait_text("CONFIRM", proposed + " Exists. Overwrite?"))
        << ct_test::read_file(sink_);
    EXPECT_EQ(ct_test::read_file(proposed), "kept\n");
    EXPECT_EQ(texts("POSTINFO").size(), 1u);
    EXPECT_EQ(quit(), 0) << output();
}

// "Save JPEG Snapshot" writes the model view as a 450 x 450 JPEG into the
// data folder.
TEST_F(ModelTrace3D, SnapshotOfTheViewIsA450By450Jpeg) {
    make_window(1, 1, ramp);
    start({model_file()});
    ASSERT_FALSE(find("ModelTrace3D Display").empty()) << names();
    const std::string control = find("3D Model");
    std::string jpeg;
    auto written = [&] {
        for (const char* name : {"LV_ModelTrace3D.jpg", "LV_ModelTrace3D_01.jpg"}) {
            struct stat st {};
            if (::stat(env_.file(name).c_str(), &st) == 0 && st.st_size > 0) {
                jpeg = env_.file(name);
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            // The menu bar by the keyboard: File, down to its fifth item.
            if (find("JPEG Snapshot", 200ms).empty())
                xdotool("windowfocus --sync " + control +
                        " key --clearmodifiers --delay 150 F10 Down Down Down Down Down Return");
            return !find("JPEG Snapshot", 1s).empty();
        },
        20s))
        << output() << names();
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            if (!written()) click("Do It");
            return ct_test::wait_until(written, 2s);
        },
        20s))
        << output() << names();
    const std::string log = env_.file("identify.txt");
    ASSERT_EQ(ct_test::run_program({"/usr/bin/identify", "-format", "%m %w %h", jpeg}, log), 0)
        << ct_test::read_file(log);
    EXPECT_EQ(ct_test::read_file(log), "JPEG 450 450");
    EXPECT_EQ(quit(), 0) << output();
}

// Damaged model files end the reading with the program alive and its model
// walkable.
TEST_F(ModelTrace3D, DamagedModelFilesLeaveTheProgramRunning) {
    make_window(1, 1, ramp);
    const std::string whole = ct_test::read_file(model_file());
    std::string noise(4096, '\0');
    uint32_t state = 12345;
    for (char& c : noise) {
        state = state * 1664525u + 1013904223u;
        c = char(state >> 24);
    }
    const struct {
        const char* name;
        std::string text;
        long points;  // on the chains of the objects read, at least
    } cases[] = {
        // Cut inside the first branch: the polygon and two main points.
        {"truncated.MOD", whole.substr(0, whole.find("bp 2")), 5},
        {"noise.MOD", noise, 0},
        {"noise_after_header.MOD", "#MODEL_FILE\nwave 0 time 0\nobject 1 1 1 1\n" + noise, 0},
    };
    for (const auto& c : cases) {
        std::ofstream(env_.file(c.name), std::ios::binary) << c.text;
        start({env_.file(c.name)});
        // Another process walks what was read.
        long points = 0;
        if (auto* info = static_cast<ModelDisplayInfo*>(IWRtNamedSHMAdd("ModelDisInfo")))
            for (auto* f = static_cast<const ModelFrame*>(info->data); f; f = f->next_frame)
                for (const ModelObject* o = f->first_object; o; o = o->next_object)
                    for (const ModelPoint* p = o->first_point; p; p = p->next) ++points;
        EXPECT_GE(points, c.points) << c.name;
        EXPECT_EQ(::kill(pid_, 0), 0) << c.name << "\n" << output();
        EXPECT_EQ(quit(), 0) << c.name << "\n" << output();
    }
}

TEST_F(ModelTrace3D, QuitLeavesNoModelAndNoAutosaveFile) {
    make_window(1, 1, ramp);
    // The first program of a session leaves session-wide tables behind; a
    // run without a model comes first so that the second run is measured
    // on its own.
    start({});
    EXPECT_EQ(quit(), 0) << output();

    { std::ofstream(env_.file("SAVE.MOD")) << "#MODEL_FILE\nend\n"; }
    const int before = dlmallinfo().uordblks;
    start({model_file()});
    ASSERT_TRUE(ct_test::wait_until([&] { return IWRtNamedSHMAdd("ModelDisInfo") != nullptr; }))
        << output();
    EXPECT_GT(dlmallinfo().uordblks, before);
    EXPECT_EQ(quit(), 0) << output();
    struct stat st {};
    EXPECT_NE(::stat(env_.file("SAVE.MOD").c_str(), &st), 0);
    EXPECT_EQ(IWRtNamedSHMAdd("ModelDisInfo"), nullptr);
    EXPECT_EQ(dlmallinfo().uordblks, before);
}

TEST_F(ModelTrace3D, LosingTheLastAttachedWindowEndsTheProgram) {
    make_window(4, 1, ramp);
    make_window(7, 1, ramp);
    start({});
    // The current window 4 goes; 7 takes over and the program runs on.
    IKDeleteWin(4, 1);
    ASSERT_EQ(scb_->windows[4].exists, 0) << output();
    EXPECT_FALSE(find("3D Model").empty());
    EXPECT_EQ(::kill(pid_, 0), 0);
    IKDeleteWin(7, 1);
    EXPECT_EQ(ended(), 0) << output();
}

// Button-1 picks in the image window add points at the model positions of
// the window's pixel size and origin, every tenth writes the autosave file,
// and the point buttons walk and delete.
TEST_F(ModelTrace3D, PicksAddPointsAutosaveAndDelete) {
    make_window(1, 1, ramp);
    ImageFileHeader& h = scb_->windows[1].info->header;
    h.xSampling = regions_test::kNx;
    h.ySampling = regions_test::kNy;
    h.zSampling = 1;
    h.xCell = 0.2f * regions_test::kNx;
    h.yCell = 0.2f * regions_test::kNy;
    h.zCell = 0.5f;
    h.x0 = 1.0f;
    h.y0 = 2.0f;
    h.z0 = 3.0f;
    ASSERT_EQ(IWDisplay(1), 1);
    start({});
    const std::string overlay = std::to_string(scb_->windows[1].overlayWindow);
    const ModelFrame* head = nullptr;
    auto points = [&]() -> int {
        if (!head) {
            auto* info = static_cast<ModelDisplayInfo*>(IWRtNamedSHMAdd("ModelDisInfo"));
            if (!info || !info->data) return 0;
            head = static_cast<const ModelFrame*>(info->data);
        }
        return head->first_object ? head->first_object->point_count : 0;
    };
    auto pick = [&](int x, int y) {
        const int before = points();
        int column = 0, row = 0;
        data_to_area(1, 0, x, y, column, row);
        xdotool("mousemove --window " + overlay + " " + std::to_string(column) + " " +
                std::to_string(row) + " click 1");
        return ct_test::wait_until([&] { return points() == before + 1; });
    };
    const std::string autosave = env_.file("SAVE.MOD");
    auto saved_points = [&] {
        const std::string text = ct_test::read_file(autosave);
        int n = 0;
        for (size_t at = text.find("\npoint "); at != std::string::npos;
             at = text.find("\npoint ", at + 1))
            ++n;
        return n;
    };
    struct stat st {};
    for (int k = 0; k < 10; ++k) {
        ASSERT_TRUE(pick(3 + 2 * k, 5 + k)) << k << "\n" << output();
        if (k < 9) {
            EXPECT_NE(::stat(autosave.c_str(), &st), 0) << k;
        }
    }
    EXPECT_EQ(saved_points(), 10);
    const ModelObject* o = head->first_object;
    EXPECT_EQ(head->wave, 0);
    EXPECT_EQ(head->time, 0);
    // Data pixel (3, 5) at 0.2 um from the origin (1, 2, 3).
    const ModelPoint* first = o->first_point;
    EXPECT_NEAR(first->x, 1.0f + 0.2f * 3, 0.2f);
    EXPECT_NEAR(first->y, 2.0f + 0.2f * 5, 0.2f);
    EXPECT_NEAR(first->z, 3.0f, 1e-4f);
    EXPECT_EQ(o->current_point, o->last_point);
    float x[10];
    int n = 0;
    for (const ModelPoint* p = first; p && n < 10; p = p->next) x[n++] = p->x;
    ASSERT_EQ(n, 10);
    for (int k = 1; k < 10; ++k) EXPECT_NEAR(x[k] - x[k - 1], 0.4f, 1e-3f) << k;

    // "Previous" then "Delete Current Point" takes the ninth point out.
    const ModelPoint* ninth = o->last_point->prev;
    click("Previous");
    ASSERT_TRUE(ct_test::wait_until([&] { return o->current_point == ninth; })) << output();
    click("Delete Current Point");
    ASSERT_TRUE(ct_test::wait_until([&] { return o->point_count == 9; })) << output();
    EXPECT_EQ(o->last_point->prev->next, o->last_point);
    EXPECT_NEAR(o->last_point->x - o->last_point->prev->x, 0.8f, 1e-3f);
    EXPECT_EQ(quit(), 0) << output();
}

// With "Global Model" on, the first pick relabels the empty first frame as
// wave -1, time -1 instead of adding a frame.
TEST_F(ModelTrace3D, GlobalModelPicksGoToTheGlobalFrame) {
    make_window(1, 1, ramp);
    start({});
    click("Global Model");
    const std::string overlay = std::to_string(scb_->windows[1].overlayWindow);
    int column = 0, row = 0;
    data_to_area(1, 0, 6, 6, column, row);
    const ModelFrame* head = nullptr;
    ASSERT_TRUE(ct_test::wait_until([&] {
        auto* info = static_cast<ModelDisplayInfo*>(IWRtNamedSHMAdd("ModelDisInfo"));
        head = info ? static_cast<const ModelFrame*>(info->data) : nullptr;
        if (head && head->first_object && head->first_object->point_count >= 1) return true;
        // Until the toggle has taken effect nothing may be picked.
        if (!head)
            xdotool("mousemove --window " + overlay + " " + std::to_string(column) + " " +
                    std::to_string(row) + " click 1");
        return false;
    })) << output();
    EXPECT_EQ(head->wave, -1);
    EXPECT_EQ(head->time, -1);
    EXPECT_EQ(head->next_frame, nullptr);
    EXPECT_EQ(quit(), 0) << output();
}

// A press at the image's right edge (x equal to its width) adds a point;
// one left of the image or past the edge is refused and adds nothing.
TEST_F(ModelTrace3D, PicksAtTheRightEdgeAreTakenAndBesideTheImageRefused) {
    make_calibrated_window();
    start({});
    ASSERT_TRUE(first_pick(4, 5)) << output();
    const struct {
        int x;
        bool taken;
    } cases[] = {{regions_test::kNx, true}, {-1, false}, {regions_test::kNx + 1, false}};
    int points = 1;
    size_t refusals = 0;
    for (const auto& c : cases) {
        xdotool(at_data(c.x, 5) + "click 1");
        if (c.taken) {
            ++points;
            ASSERT_TRUE(ct_test::wait_until([&] { return first_points() == points; }))
                << c.x << "\n"
                << output();
            EXPECT_NEAR(first_object()->last_point->x, 1.0f + 0.2f * float(c.x), 1e-4f) << c.x;
        } else {
            ++refusals;
            ASSERT_TRUE(ct_test::wait_until([&] { return texts("ERROR").size() == refusals; }))
                << c.x << "\n"
                << ct_test::read_file(sink_);
            EXPECT_EQ(texts("ERROR").back(), "Pick is outside of the image") << c.x;
        }
    }
    EXPECT_EQ(first_points(), points);
    EXPECT_EQ(quit(), 0) << output();
}

// "Move Current" moves the current point with the pointer while button 1
// is down: it stays where the button is released and no point is added.
TEST_F(ModelTrace3D, MoveCurrentDragLeavesThePointAtTheRelease) {
    make_calibrated_window();
    start({});
    ASSERT_TRUE(first_pick(4, 4)) << output();
    xdotool(at_data(8, 4) + "click 1");
    ASSERT_TRUE(ct_test::wait_until([&] { return first_points() == 2; })) << output();
    const ModelObject* o = first_object();
    const ModelPoint* moved = o->last_point;
    ASSERT_EQ(o->current_point, moved);
    const std::string menu = picking_menu();
    ASSERT_FALSE(menu.empty()) << names();
    choose_window(menu, "Move Current");
    if (HasFatalFailure()) return;
    // The drag goes on once the program, given the press, asks for the
    // pointer's motion on the window.
    const Window overlay = scb_->windows[1].overlayWindow;
    xdotool(at_data(8, 4) + "mousedown 1");
    ASSERT_TRUE(formkit_test::wait_selects(xvfb_.display(), overlay, PointerMotionMask))
        << output();
    xdotool(at_data(10, 7) + at_data(12, 9) + at_data(14, 11) + "mouseup 1");
    EXPECT_TRUE(ct_test::wait_until([&] {
        return std::fabs(moved->x - (1.0f + 0.2f * 14)) < 1e-4f &&
               std::fabs(moved->y - (2.0f + 0.2f * 11)) < 1e-4f;
    })) << moved->x
        << " " << moved->y << "\n"
        << output();
    EXPECT_EQ(o->point_count, 2);
    EXPECT_EQ(o->last_point, moved);
    EXPECT_NEAR(o->first_point->x, 1.0f + 0.2f * 4, 1e-4f);
    EXPECT_EQ(quit(), 0) << output();
}

// The picking modes, one after another on one object of three points
// along y = 4: markers, dots, the top of the chain, a preview, an insertion
// and a branch from a middle point.
TEST_F(ModelTrace3D, EachPickingModeAddsWhatItNames) {
    make_calibrated_window();
    start({});
    ASSERT_TRUE(first_pick(4, 4)) << output();
    for (int x : {6, 8}) {
        const int before = first_points();
        xdotool(at_data(x, 4) + "click 1");
        ASSERT_TRUE(ct_test::wait_until([&] { return first_points() == before + 1; })) << x;
    }
    const ModelObject* o = first_object();
    const ModelPoint* head = o->first_point;
    auto model_x = [](int x) { return 1.0f + 0.2f * float(x); };
    auto dots = [&] {
        int n = 0;
        for (const ModelDot* d = o->first_dot; d; d = d->next) ++n;
        return n;
    };
    auto main_chain = [&] {
        int n = 0;
        for (const ModelPoint* p = o->first_point; p; p = p->next) ++n;
        return n;
    };
    const std::string autosave = env_.file("SAVE.MOD");
    std::string saved_before_preview;
    const std::string menu = picking_menu();
    ASSERT_FALSE(menu.empty()) << names();
    const struct {
        const char* entry;  // as a pattern
        int x, y;
        int points, chain, dots;  // afterwards
    } steps[] = {
        {"Obj \\+ Spheres", 10, 4, 4, 4, 0}, {" Obj \\+ Cubes ", 12, 4, 5, 5, 0},
        {"Just Dots", 14, 6, 5, 5, 1},       {"Add To Top", 2, 4, 6, 6, 1},
        {"Preview ", 16, 8, 6, 6, 1},        {"Insert Point", 3, 4, 7, 7, 1},
        {"Normal", 5, 8, 8, 7, 1},
    };
    int k = 0;
    for (const auto& s : steps) {
        ++k;
        choose_window(menu, s.entry);
        if (HasFatalFailure()) return;
        if (std::string(s.entry) == "Preview ") saved_before_preview = ct_test::read_file(autosave);
        xdotool(at_data(s.x, s.y) + "click 1");
        // A preview adds nothing: the next step's counts show that.
        EXPECT_TRUE(ct_test::wait_until([&] {
            return o->point_count == s.points && dots() == s.dots;
        })) << k
            << ": " << o->point_count << " " << dots();
        EXPECT_EQ(main_chain(), s.chain) << k;
        switch (k) {
            case 1:
                EXPECT_EQ(o->last_point->marker, 1);
                EXPECT_FLOAT_EQ(o->last_point->x, model_x(10));
                break;
            case 2:
                EXPECT_EQ(o->last_point->marker, 21);
                EXPECT_EQ(o->last_point->prev->marker, 1);
                break;
            case 3:
                ASSERT_NE(o->first_dot, nullptr);
                EXPECT_FLOAT_EQ(o->first_dot->x, model_x(14));
                EXPECT_FLOAT_EQ(o->first_dot->y, 2.0f + 0.2f * 6);
                break;
            case 4:
                EXPECT_FLOAT_EQ(o->first_point->x, model_x(2));
                EXPECT_EQ(o->first_point->next, head);
                EXPECT_EQ(o->current_point, o->first_point);
                EXPECT_EQ(o->first_point->marker, 0);
                break;
            case 6:
                // The insertion follows the current point, the new head; the
                // preview before it wrote nothing.
                EXPECT_FLOAT_EQ(o->first_point->next->x, model_x(3));
                EXPECT_EQ(o->first_point->next->next, head);
                EXPECT_EQ(o->current_point, o->first_point->next);
                EXPECT_EQ(ct_test::read_file(autosave), saved_before_preview);
                break;
            case 7: {
                // From the inserted middle point the pick starts a branch
                // beside its successor.
                const ModelPoint* branch = head->branch;
                ASSERT_NE(branch, nullptr);
                EXPECT_FLOAT_EQ(branch->x, model_x(5));
                EXPECT_EQ(branch->prev, o->first_point->next);
                EXPECT_EQ(branch->branch_parent, head);
                EXPECT_EQ(branch->next, nullptr);
                break;
            }
            default:
                break;
        }
    }
    EXPECT_EQ(quit(), 0) << output();
}

// A time point that the image lacks and no frame holds is refused and the
// field restored; "Delete" asks with the one-based wave and time.
TEST_F(ModelTrace3D, UnavailableTimeIsRefusedAndDeleteAsks) {
    make_window(1, 1, ramp);
    const std::string answers = env_.file("answers.txt");
    std::ofstream(answers) << "1\n";
    env_.dir().setenv("WM_DIALOG_ANSWERS", answers);
    start({});
    const std::string overlay = std::to_string(scb_->windows[1].overlayWindow);
    int column = 0, row = 0;
    data_to_area(1, 0, 4, 4, column, row);
    xdotool("mousemove --window " + overlay + " " + std::to_string(column) + " " +
            std::to_string(row) + " click 1");
    const ModelFrame* head = nullptr;
    ASSERT_TRUE(ct_test::wait_until([&] {
        auto* info = static_cast<ModelDisplayInfo*>(IWRtNamedSHMAdd("ModelDisInfo"));
        head = info ? static_cast<const ModelFrame*>(info->data) : nullptr;
        return head && head->first_object && head->first_object->point_count == 1;
    })) << output();

    type_into("field:Current Time", "3");
    ASSERT_TRUE(wait_text("ERROR", "Error: Unavailable Sections Requested"))
        << ct_test::read_file(sink_);
    EXPECT_EQ(head->next_frame, nullptr);

    const std::string control = find("3D Model");
    ASSERT_TRUE(delete_current_object(control)) << output() << names();
    EXPECT_EQ(texts("CONFIRM")[0], "Delete Object 1 Wave 1 Time 1?");
    EXPECT_TRUE(ct_test::wait_until([&] { return head->first_object == nullptr; })) << output();
    EXPECT_EQ(head->object_count, 0);
    EXPECT_EQ(quit(), 0) << output();
}

// A click in the model view selects the object drawn under the pointer,
// also past object number 255.
TEST_F(ModelTrace3D, ClickInTheViewSelectsTheObjectUnderThePointer) {
    make_window(1, 1, ramp);
    const std::string path = env_.file("two.MOD");
    std::ofstream(path) << "#MODEL_FILE\ndimension 20 20 10\ncenter 10 10 5\nwave 0 time 0\n"
                           "object 44 1 3 1\npoint 1 14 4 5 0 0\npoint 2 16 4 5 0 0\n"
                           "object 300 1 3 1\npoint 1 4 4 5 0 0\npoint 2 6 4 5 0 0\nend\n";
    start({path});
    ModelDisplayInfo* info = nullptr;
    ASSERT_TRUE(ct_test::wait_until([&] {
        info = static_cast<ModelDisplayInfo*>(IWRtNamedSHMAdd("ModelDisInfo"));
        return info && info->data;
    })) << output();
    const std::string shell = find("ModelTrace3D Display");
    ASSERT_FALSE(shell.empty()) << names();
    const unsigned long id = std::stoul(shell);
    // The leftmost and rightmost red pixels of the two lines.
    int left = -1, right = -1, row = -1;
    ASSERT_TRUE(ct_test::wait_until([&] {
        monitor_test::Rgb shot = screenshot(id);
        left = right = -1;
        for (int y = 0; y < shot.height && left < 0; ++y)
            for (int x = 0; x < shot.width; ++x)
                if (shot.is(x, y, 255, 0, 0)) {
                    if (left < 0) left = x, row = y;
                    if (y == row) right = x;
                }
        return left >= 0 && right > left + 20;
    })) << output();
    auto current_x = [&] {
        float point[3];
        std::memcpy(point, info->values, sizeof point);
        return point[0];
    };
    const struct {
        int column;
        float last_x;  // of the selected object's last point
    } cases[] = {{left + 2, 6.0f}, {right - 2, 16.0f}, {left + 2, 6.0f}};
    for (const auto& c : cases) {
        xdotool("mousemove --window " + shell + " " + std::to_string(c.column) + " " +
                std::to_string(row) + " click 1");
        EXPECT_TRUE(ct_test::wait_until([&] { return current_x() == c.last_x; }))
            << c.column << " " << current_x() << "\n"
            << output();
    }
    EXPECT_EQ(quit(), 0) << output();
}

// Where two objects overlap, a click selects the one of the first hit
// record: the one drawn first, not the current one drawn after it.
TEST_F(ModelTrace3D, AClickOnOverlappingObjectsSelectsTheFirstHit) {
    make_window(1, 1, ramp);
    const std::string path = env_.file("overlap.MOD");
    std::ofstream(path) << "#MODEL_FILE\ndimension 20 20 10\ncenter 10 10 5\nwave 0 time 0\n"
                           "object 5 1 3 1\npoint 1 4 4 5 0 0\npoint 2 16 4 5 0 0\n"
                           "object 9 1 3 1\npoint 1 16 4 5 0 0\npoint 2 8 4 5 0 0\nend\n";
    start({path});
    ModelDisplayInfo* info = nullptr;
    ASSERT_TRUE(ct_test::wait_until([&] {
        info = static_cast<ModelDisplayInfo*>(IWRtNamedSHMAdd("ModelDisInfo"));
        return info && info->data;
    })) << output();
    const std::string shell = find("ModelTrace3D Display");
    ASSERT_FALSE(shell.empty()) << names();
    int left = -1, right = -1, row = -1;
    ASSERT_TRUE(ct_test::wait_until([&] {
        monitor_test::Rgb shot = screenshot(std::stoul(shell));
        left = right = -1;
        for (int y = 0; y < shot.height && left < 0; ++y)
            for (int x = 0; x < shot.width; ++x)
                if (shot.is(x, y, 255, 0, 0)) {
                    if (left < 0) left = x, row = y;
                    if (y == row) right = x;
                }
        return left >= 0 && right > left + 20;
    })) << output();
    auto current_x = [&] {
        float point[3];
        std::memcpy(point, info->values, sizeof point);
        return point[0];
    };
    // The last object read is current: its last point is at x 8.
    ASSERT_TRUE(ct_test::wait_until([&] { return current_x() == 8.0f; })) << current_x();
    const int column = left + (right - left) * 3 / 4;
    xdotool("mousemove --window " + shell + " " + std::to_string(column) + " " +
            std::to_string(row) + " click 1");
    EXPECT_TRUE(ct_test::wait_until([&] { return current_x() == 16.0f; })) << current_x() << "\n"
                                                                           << output();
    EXPECT_EQ(quit(), 0) << output();
}

// The wheel zooms in, a 90-pixel rotate drag to the left turns a line along
// x into the viewing direction, and "Reset View" brings back the first
// picture.
TEST_F(ModelTrace3D, WheelZoomsAndRotateDragTurnsTheModel) {
    const std::string shell = start_line_model();
    ASSERT_FALSE(shell.empty());
    int before = 0;
    ASSERT_TRUE(ct_test::wait_until([&] { return (before = red_width(shell)) > 40; })) << output();
    const std::string at = "mousemove --window " + shell + " 300 225 ";
    xdotool(at + "click --repeat 10 5");
    EXPECT_TRUE(ct_test::wait_until([&] { return red_width(shell) > before + 20; }))
        << before << " " << red_width(shell);
    xdotool(at + "mousedown 2 mousemove --window " + shell + " 210 225 mouseup 2");
    EXPECT_TRUE(ct_test::wait_until([&] { return red_width(shell) <= 8; })) << red_width(shell);

    // "Reset View" brings back the first picture.
    const std::string control = find("3D Model");
    auto view_item = [&](const std::string& downs, const std::function<bool()>& done) {
        return ct_test::wait_until(
            [&] {
                xdotool("windowfocus --sync " + control +
                        " key --clearmodifiers --delay 150 F10 Right Right Right " + downs +
                        " Return");
                return ct_test::wait_until(done, 2s);
            },
            20s);
    };
    EXPECT_TRUE(view_item("Down Down Down Down", [&] { return red_width(shell) == before; }))
        << red_width(shell) << " " << before;

    EXPECT_EQ(quit(), 0) << output();
}

// Window 25 takes part like window 1; turning window 1's toggle off in
// "Select Active Windows" leaves its picks unhandled while window 25 goes
// on. "Pick Center In Window" refuses a press beside the image and waits for
// one inside it, whose model position the display block then holds.
TEST_F(ModelTrace3D, ActiveWindowsAndTheCentrePickedInAWindow) {
    make_window(1, 1, ramp);
    make_window(25, 1, ramp);
    ImageWindowRecord& moved = scb_->windows[25];
    moved.posX = 300;
    moved.geometryChanged = 1;
    ASSERT_EQ(IKSignalMonitor(25, 0, 0, 13), 1);
    ASSERT_EQ(IKSignalMonitor(25, 0, 0, 1), 1);
    start({});
    auto* info = static_cast<ModelDisplayInfo*>(nullptr);
    auto points = [&]() -> int {
        if (!info) info = static_cast<ModelDisplayInfo*>(IWRtNamedSHMAdd("ModelDisInfo"));
        const auto* head = info ? static_cast<const ModelFrame*>(info->data) : nullptr;
        return head && head->first_object ? head->first_object->point_count : 0;
    };
    auto click_at = [&](int window, int x, int y) {
        int column = 0, row = 0;
        data_to_area(window, 0, x, y, column, row);
        xdotool("mousemove --window " + std::to_string(scb_->windows[window].overlayWindow) + " " +
                std::to_string(column) + " " + std::to_string(row) + " click 1");
    };
    click_at(25, 4, 4);
    ASSERT_TRUE(ct_test::wait_until([&] { return points() == 1; })) << output();

    const std::string control = find("3D Model");
    auto view_item = [&](const std::string& downs, const std::string& dialog) {
        return ct_test::wait_until(
            [&] {
                xdotool("windowfocus --sync " + control +
                        " key --clearmodifiers --delay 150 F10 Right Right Right " + downs +
                        " Return");
                return !find(dialog, 2s).empty();
            },
            20s);
    };
    ASSERT_TRUE(view_item("Down", "Select Active Windows")) << output() << names();
    xdotool("windowmove --sync " + find("Select Active Windows") + " 300 400");
    EXPECT_FALSE(find("   25").empty()) << names();
    click("    1");
    // Picks in window 1 are no longer handled; window 25 still takes them.
    ASSERT_TRUE(ct_test::wait_until([&] {
        click_at(25, 6, 6);
        return ct_test::wait_until([&] { return points() == 2; }, 2s);
    })) << output();
    click_at(1, 8, 8);
    click_at(25, 8, 8);
    ASSERT_TRUE(ct_test::wait_until([&] { return points() == 3; })) << output();

    ASSERT_TRUE(view_item("Down Down", "Rotation Center")) << output() << names();
    xdotool("windowmove --sync " + find("Rotation Center") + " 300 400");
    click("Pick Center In Window");
    ASSERT_TRUE(wait_text("INFO", "Pick a center point in an Image Window"))
        << ct_test::read_file(sink_);
    {
        // The area's first column reads as half a pixel left of the image.
        int column = 0, row = 0;
        data_to_area(25, 0, 0, 5, column, row);
        xdotool("mousemove --window " + std::to_string(moved.overlayWindow) + " " +
                std::to_string(std::max(column - 3, 0)) + " " + std::to_string(row) + " click 1");
    }
    EXPECT_TRUE(wait_text("ERROR", "Picking Outside Of Image")) << ct_test::read_file(sink_);
    click_at(25, 10, 12);
    float expected[3];
    ASSERT_EQ(IWDataToLVPos(25, expected, 10, 12, 0), 1);
    EXPECT_TRUE(ct_test::wait_until([&] {
        float shown[3];
        std::memcpy(shown, info->values, sizeof shown);
        return std::fabs(shown[0] - expected[0]) < 1.01f &&
               std::fabs(shown[1] - expected[1]) < 1.01f;
    })) << output();
    EXPECT_EQ(points(), 3);
    EXPECT_EQ(quit(), 0) << output();
}

// "All Attributes..." lists every object of the wave and time; its toggle
// hides one object, changing only that object's flag.
TEST_F(ModelTrace3D, TheAttributesTableHidesAnObject) {
    make_window(1, 1, ramp);
    const std::string path = env_.file("two.MOD");
    std::ofstream(path) << "#MODEL_FILE\ndimension 20 20 10\ncenter 10 10 5\nwave 0 time 0\n"
                           "object 1 1 2 1\npoint 1 4 4 5 0 0\npoint 2 6 4 5 0 0\n"
                           "object 2 3 4 1\npoint 1 14 4 5 0 0\npoint 2 16 4 5 0 0\nend\n";
    start({path});
    ModelDisplayInfo* info = nullptr;
    ASSERT_TRUE(ct_test::wait_until([&] {
        info = static_cast<ModelDisplayInfo*>(IWRtNamedSHMAdd("ModelDisInfo"));
        return info && info->data;
    })) << output();
    const auto* head = static_cast<const ModelFrame*>(info->data);
    const ModelObject* first = head->first_object;
    ASSERT_NE(first, nullptr);
    const ModelObject* second = first->next_object;
    ASSERT_NE(second, nullptr);
    const std::string control = find("3D Model");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            xdotool("windowfocus --sync " + control +
                    " key --clearmodifiers --delay 100 F10 Right Right"
                    " Down Down Down Down Down Down Down Down Down Down Down Down Return");
            return !find("Object Display Attributes, Wave 1", 2s).empty();
        },
        20s))
        << output() << names();
    xdotool("windowmove --sync " + find("Object Display Attributes, Wave 1") + " 300 300");
    EXPECT_FALSE(find("  1").empty()) << names();
    click("  2");
    EXPECT_TRUE(ct_test::wait_until([&] { return second->displayed == 0; })) << output();
    EXPECT_EQ(first->displayed, 1);
    EXPECT_EQ(second->color, 3);
    EXPECT_EQ(second->thickness, 4);
    EXPECT_EQ(quit(), 0) << output();
}

// "New Model" closes the attributes table: its rows name the objects of
// the abandoned model.
TEST_F(ModelTrace3D, NewModelClosesTheAttributesTable) {
    std::string control;
    const ModelFrame* head = start_two_objects_with_their_table(control);
    ASSERT_NE(head, nullptr);
    // Yes to the question (no answers given).
    ASSERT_TRUE(keys_until_asked(control, "ctrl+n", 0)) << output();
    ASSERT_TRUE(ct_test::wait_until([&] { return head->first_object == nullptr; })) << output();
    EXPECT_TRUE(ct_test::wait_until([&] { return find(kAttributesTable, 0s).empty(); }, 20s))
        << names();
    EXPECT_EQ(quit(), 0) << output();
}

// The attributes table binds its fields to the objects it lists: deleting
// an object closes it instead of leaving fields over a freed object.
TEST_F(ModelTrace3D, DeletingAnObjectClosesTheAttributesTable) {
    std::string control;
    const ModelFrame* head = start_two_objects_with_their_table(control);
    ASSERT_NE(head, nullptr);
    ASSERT_TRUE(delete_current_object(control)) << output() << names();
    ASSERT_TRUE(ct_test::wait_until([&] { return head->object_count == 1; })) << output();
    EXPECT_TRUE(ct_test::wait_until([&] { return find(kAttributesTable, 0s).empty(); }, 20s))
        << names();
    EXPECT_EQ(quit(), 0) << output();
}

TEST_F(ModelTrace3D, MarkerAndRadiusDialogCaptionsCarryTheirHelpTopics) {
    make_window(1, 1, ramp);
    const std::string path = env_.file("one.MOD");
    std::ofstream(path) << "#MODEL_FILE\ndimension 20 20 10\ncenter 10 10 5\nwave 0 time 0\n"
                           "object 1 1 2 1\npoint 1 4 4 5 0 0\npoint 2 6 4 5 0 0\nend\n";
    start({path});
    ASSERT_TRUE(ct_test::wait_until([&] {
        auto* info = static_cast<ModelDisplayInfo*>(IWRtNamedSHMAdd("ModelDisInfo"));
        return info && info->data;
    })) << output();
    const std::string control = find("3D Model");
    auto open = [&](const std::string& keys, const std::string& title) {
        std::string shell;
        ct_test::wait_until(
            [&] {
                xdotool("windowfocus --sync " + control + " key --clearmodifiers --delay 100 F10 " +
                        keys + " Return");
                shell = find(title, 2s);
                return !shell.empty();
            },
            20s);
        return shell;
    };
    const struct {
        const char* keys;
        const char* title;
        const char* caption;
        const char* help;
    } dialogs[] = {
        {"Right Right Down Down Down Down", "Object Radius", "Radius:", "ModelTrace3D Radius"},
        {"Right Right Right Right Down", "Label", "Label:", "ModelTrace3D LabelPoint"},
        {"Right Right Right Right Down Down Down Down Down Down Down Down Down Down Down Down",
         "Markers", "Marker Size:", "ModelTrace3D MarkerSize"},
    };
    for (const auto& d : dialogs) {
        const std::string shell = open(d.keys, d.title);
        ASSERT_FALSE(shell.empty()) << d.title << "\n" << output() << names();
        std::string help = "no window";
        for (const regions_test::XWin& w : tree_of(shell))
            if (w.name == d.caption) help = window_label(w.id, "_FORMKIT_HELP");
        EXPECT_EQ(help, d.help) << d.caption;
    }
    EXPECT_EQ(quit(), 0) << output();
}

// AutoModel in window 1, which holds the generated filament with pixels of
// 0.2 x 0.2 x 0.5 um from the origin (1, 2, 3) um.
class AutoModelSession : public ModelTrace3D {
  protected:
    using Volume = filament_test::FilamentVolume;
    static const Volume& volume() {
        static const Volume v;
        return v;
    }
    // The same cross-section along a closed ring in plane 24.
    static const Volume& ring() {
        static const Volume v(Volume::ring, Volume::kRound);
        return v;
    }
    // The window shows plane `z` of `filament`; its display scale starts at
    // 600, the tracer's threshold.
    void make_filament_window(int z, const Volume& filament = volume()) {
        const int n = Volume::kNx;
        ImageWindowRecord* rec = open_window(1, n, n, Volume::kNz, 1, 1);
        ASSERT_NE(rec, nullptr);
        for (int k = 0; k < Volume::kNz; ++k) {
            const uint16_t* plane = filament.plane(k);
            ASSERT_TRUE(
                write_plane(1, n, n, k, 0, 0, std::vector<uint16_t>(plane, plane + size_t(n) * n)));
        }
        ImageFileHeader& h = rec->info->header;
        h.xSampling = h.ySampling = n;
        h.zSampling = Volume::kNz;
        h.xCell = h.yCell = 0.2f * float(n);
        h.zCell = 0.5f * float(Volume::kNz);
        h.x0 = 1.0f;
        h.y0 = 2.0f;
        h.z0 = 3.0f;
        rec->info->scaleMin[0] = 600;
        rec->info->scaleMax[0] = 2000;
        IKAlFilename(1, 0, env_.file("filament.lv").c_str());
        place(1, n + 14, n + 14, 1);
        ASSERT_EQ(IWAlDisSec_ZWT(1, z, 0, 0), 1);
        ASSERT_EQ(IWDisplay(1), 1);
    }
    const ModelObject* object() {
        auto* info = static_cast<ModelDisplayInfo*>(IWRtNamedSHMAdd("ModelDisInfo"));
        const auto* head = info ? static_cast<const ModelFrame*>(info->data) : nullptr;
        return head ? head->current_object : nullptr;
    }
    int points() {
        const ModelObject* o = object();
        return o ? o->point_count : 0;
    }
    std::string overlay() { return std::to_string(scb_->windows[1].overlayWindow); }
    bool pick(float x, float y) {
        const int before = points();
        int column = 0, row = 0;
        data_to_area(1, 0, int(x), int(y), column, row);
        xdotool("mousemove --window " + overlay() + " " + std::to_string(column) + " " +
                std::to_string(row) + " click 1");
        return ct_test::wait_until([&] { return points() == before + 1; });
    }
    // A key typed in the image window.
    void key(const std::string& name) {
        int column = 0, row = 0;
        data_to_area(1, 0, 80, 80, column, row);
        xdotool("mousemove --window " + overlay() + " " + std::to_string(column) + " " +
                std::to_string(row) + " key --window " + overlay() + " " + name);
    }
    // Edit > "AutoModel...", then the window field.
    void open_dialog() {
        const std::string control = find("3D Model");
        ASSERT_TRUE(ct_test::wait_until(
            [&] {
                xdotool("windowfocus --sync " + control +
                        " key --clearmodifiers --delay 150 F10 Right Down Down Return");
                return !find("AutoModel Options", 2s).empty();
            },
            20s))
            << output() << names();
        // Clear of the image window.
        xdotool("windowmove --sync " + find("AutoModel Options") + " 300 300");
        type_in_dialog("field:Window", "1");
    }
    // Typing into a field of the dialog, which takes the keyboard first.
    void type_in_dialog(const std::string& field, const std::string& text) {
        xdotool("windowfocus --sync " + find("AutoModel Options"));
        type_into(field, text);
    }
    // Waits for `count` points with the run over: the label goes back to
    // idle only after the points are in.
    bool run_ended(const std::function<bool(int)>& count) {
        return ct_test::wait_until([&] {
            return count(points()) &&
                   !xdotool("search --onlyvisible --name '^Start Search\\(s-key\\)$'").empty();
        });
    }
    // The chain from the first point in pixel coordinates of the window.
    std::vector<filament_test::Point> chain() {
        std::vector<filament_test::Point> out;
        for (const ModelPoint* p = object()->first_point; p; p = p->next)
            out.push_back({(p->x - 1.0f) / 0.2f, (p->y - 2.0f) / 0.2f, (p->z - 3.0f) / 0.5f});
        return out;
    }
};

// One seed click and "Start Search" trace the whole filament into the
// object: on the centre line, along nearly all of it, to both ends.
TEST_F(AutoModelSession, AnEntireObjectRunFromOneSeedTracesTheFilament) {
    const filament_test::Point seed = Volume::centre(Volume::kTurns * 0.4);
    make_filament_window(int(seed[2]));
    start({});
    ASSERT_TRUE(pick(seed[0], seed[1])) << output();
    open_dialog();
    click("Start Search\\(s-key\\)");
    ASSERT_TRUE(run_ended([](int n) { return n > 20; })) << points() << "\n" << output();
    const std::vector<filament_test::Point> path = chain();
    EXPECT_EQ(int(path.size()), points());
    const Volume::Fit f = volume().fit(path);
    EXPECT_LE(f.mean, 1.0);
    EXPECT_LE(f.worst, 2.5f);
    EXPECT_GE(f.coverage, 0.9f);
    EXPECT_LE(f.front_gap, 10.0f);
    EXPECT_LE(f.back_gap, 10.0f);
    EXPECT_EQ(object()->current_point, object()->last_point);

    // "Undo Last" takes the run back to no points; a second has nothing.
    click("Undo Last");
    EXPECT_TRUE(ct_test::wait_until([&] { return points() == 0; })) << output();
    click("Undo Last");
    EXPECT_TRUE(wait_text("ERROR", "Error: Nothing to Undo")) << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0) << output();
}

// "Sample Size" takes 1 to 39 (half the box fits the kernel) and "Step
// Size" starts at 1; other values are refused with the range message.
// The captions of the AutoModel settings carry their help topics.
TEST_F(AutoModelSession, SettingsCaptionsCarryTheirHelpTopics) {
    make_window(1, 1, ramp);
    start({});
    open_dialog();
    EXPECT_EQ(missing_labels(find("AutoModel Options"),
                             {"help:Tracer TraceWindow", "help:Tracer LowerThreshold",
                              "help:Tracer SampleSize", "help:Tracer MaxTurn",
                              "help:Tracer StepSize", "help:Tracer ZBox", "help:Tracer Search",
                              "help:Tracer Find", "help:Tracer StepLimit", "help:Tracer"}),
              std::vector<std::string>{});
    EXPECT_EQ(quit(), 0) << output();
}

TEST_F(AutoModelSession, SampleAndStepSizesOutsideTheirRangesAreRefused) {
    make_window(1, 1, ramp);
    start({});
    open_dialog();
    const struct {
        const char* field;
        const char* value;
        const char* message;
    } cases[] = {
        {"field:Sample Size", "40", "Value Out Of Range.\nValid Range is 1 to 39"},
        {"field:Step Size", "0", "Value Out Of Range.\nValid Range is 1 to 1000"},
    };
    for (const auto& c : cases) {
        type_in_dialog(c.field, c.value);
        EXPECT_TRUE(wait_text("WARNING", c.message)) << c.field << "\n"
                                                     << ct_test::read_file(sink_);
    }
    EXPECT_EQ(quit(), 0) << output();
}

// A traced object, its undo and a second trace leave nothing in the
// session arena once the program has quit.
TEST_F(AutoModelSession, QuittingAfterTracesLeavesTheArenaAsBefore) {
    const filament_test::Point seed = Volume::centre(Volume::kTurns * 0.7);
    make_filament_window(int(seed[2]));
    // The first program of a session leaves session-wide tables behind.
    start({});
    EXPECT_EQ(quit(), 0) << output();
    const int before = dlmallinfo().uordblks;
    start({});
    ASSERT_TRUE(pick(seed[0], seed[1])) << output();
    open_dialog();
    click("Start Search\\(s-key\\)");
    ASSERT_TRUE(run_ended([](int n) { return n > 20; })) << points() << "\n" << output();
    click("Undo Last");
    ASSERT_TRUE(ct_test::wait_until([&] { return points() == 0; })) << output();
    ASSERT_TRUE(pick(seed[0], seed[1])) << output();
    key("s");
    ASSERT_TRUE(run_ended([](int n) { return n > 20; })) << points() << "\n" << output();
    EXPECT_GT(dlmallinfo().uordblks, before);
    EXPECT_EQ(quit(), 0) << output();
    EXPECT_EQ(IWRtNamedSHMAdd("ModelDisInfo"), nullptr);
    EXPECT_EQ(dlmallinfo().uordblks, before);
}

// "Monitor Steps" with a step limit of 5 adds five points after the current
// one, along the filament; "u" in the window takes exactly those back, and
// a second undo has nothing left. From the first point the chain is turned
// round first. After another object became current the undo is refused, and
// a window number that names no window is refused.
TEST_F(AutoModelSession, MonitorStepsExtendTheObjectAndTheUndoKeyTakesThemBack) {
    const filament_test::Point a = Volume::centre(2.0), b = Volume::centre(2.11);
    make_filament_window(int(std::lround(b[2])));
    start({});
    ASSERT_TRUE(pick(a[0], a[1])) << output();
    ASSERT_TRUE(pick(b[0], b[1])) << output();
    open_dialog();
    type_in_dialog("field:Step Limit", "5");
    choose("option:Find", "Monitor Steps");
    if (HasFatalFailure()) return;
    key("s");
    ASSERT_TRUE(run_ended([](int n) { return n == 7; })) << points() << "\n" << output();
    const std::vector<filament_test::Point> path = chain();
    ASSERT_EQ(path.size(), 7u);
    float last_arc = volume().nearest(path[1]).second;
    for (size_t k = 2; k < path.size(); ++k) {
        const auto [d, at] = volume().nearest(path[k]);
        EXPECT_LE(d, 2.5f) << k;
        EXPECT_GT(at, last_arc) << k;
        last_arc = at;
    }
    const ModelPoint* second = object()->first_point->next;
    key("u");
    ASSERT_TRUE(ct_test::wait_until([&] { return points() == 2; })) << output();
    EXPECT_EQ(object()->last_point, second);
    EXPECT_EQ(object()->current_point, second);
    EXPECT_EQ(second->next, nullptr);
    click("Undo Last");
    EXPECT_TRUE(wait_text("ERROR", "Error: Nothing to Undo")) << ct_test::read_file(sink_);

    // From the first point the chain is reversed and goes on past it.
    const ModelPoint* first = object()->first_point;
    click("First");
    ASSERT_TRUE(ct_test::wait_until([&] { return object()->current_point == first; }));
    key("s");
    ASSERT_TRUE(run_ended([](int n) { return n == 7; })) << points() << "\n" << output();
    const std::vector<filament_test::Point> back = chain();
    ASSERT_EQ(back.size(), 7u);
    EXPECT_EQ(object()->first_point, second);
    EXPECT_EQ(object()->first_point->next, first);
    last_arc = volume().nearest(back[1]).second;
    for (size_t k = 2; k < back.size(); ++k) {
        const auto [d, at] = volume().nearest(back[k]);
        EXPECT_LE(d, 2.5f) << k;
        EXPECT_LT(at, last_arc) << k;
        last_arc = at;
    }

    // Once another object is current the run cannot be taken back.
    const std::string control = find("3D Model");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            xdotool("windowfocus --sync " + control +
                    " key --clearmodifiers --delay 150 F10 Right Down Return");
            return ct_test::wait_until([&] { return points() == 0; }, 2s);
        },
        20s))
        << output();
    key("u");
    EXPECT_TRUE(wait_text("ERROR", "Too Late To Undo Last")) << ct_test::read_file(sink_);

    type_in_dialog("field:Window", "7");
    EXPECT_TRUE(wait_text("ERROR", "You must enter window number")) << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0) << output();
}

// "i" in the window ends a run after the step it is on, the points found so
// far kept. Round a ring the tracer only stops at the step limit (9999 each
// way) and a sample box of 9 makes each step slow, so the run that the
// label shows is still going long after the key.
TEST_F(AutoModelSession, TheInterruptKeyEndsARunAndKeepsItsPoints) {
    const filament_test::Point seed = Volume::ring(1.0);
    make_filament_window(int(seed[2]), ring());
    start({});
    ASSERT_TRUE(pick(seed[0], seed[1])) << output();
    open_dialog();
    type_in_dialog("field:Sample Size", "9");
    key("s");
    ASSERT_FALSE(find(" Interrupt \\(i-key\\) ").empty()) << output() << names();
    key("i");
    ASSERT_TRUE(run_ended([](int n) { return n > 1; })) << points() << "\n" << output();
    const std::vector<filament_test::Point> path = chain();
    EXPECT_EQ(int(path.size()), points());
    EXPECT_LT(points(), 2 * 9999);  // not both runs to their limits
    for (size_t k = 0; k < path.size(); ++k) EXPECT_LE(ring().nearest(path[k]).first, 2.5f) << k;
    EXPECT_EQ(object()->current_point, object()->last_point);
    EXPECT_EQ(quit(), 0) << output();
}

// AutoModel in a session whose image memory (5 MB in units of 1 MB) holds
// fewer than the sections of a traced volume.
class AutoModelSmallMemory : public AutoModelSession {
  protected:
    void SetUp() override {
        env_.dir().setenv("CT_WORKING_SET", "5");
        env_.dir().setenv("CT_WORKING_UNIT", "1");
        // The image memory fixes its swap folder at its first use in a
        // process: every case of the process swaps into one folder, removed
        // when the process ends.
        static ct_test::WorkDir swap("swap", false, false);
        env_.dir().setenv("CT_TMP", swap.path());
        AutoModelSession::SetUp();
    }
    static constexpr int kSide = 512, kPlanes = 16;  // 8 MB
    // Window 1 of 512 x 512 x 16 unsigned 16-bit sections.
    void make_large_window() {
        ASSERT_NE(open_window(1, kSide, kSide, kPlanes, 1, 1), nullptr);
        for (int z = 0; z < kPlanes; ++z)
            ASSERT_TRUE(write_plane(1, kSide, kSide, z, 0, 0,
                                    std::vector<uint16_t>(size_t(kSide) * kSide, uint16_t(z))))
                << z;
        IKAlFilename(1, 0, env_.file("large.lv").c_str());
        place(1, kSide / 2 + 14, kSide / 2 + 14, 0.5f);
        ASSERT_EQ(IWDisplay(1), 1);
    }
    // Sections of window 1 pinned in memory.
    int pinned() {
        int count = 0;
        const ImageWindowRecord& rec = scb_->windows[1];
        for (int s = 0; s < kPlanes; ++s)
            if (const auto* node = static_cast<const MemoryNode*>(rec.sections[s]->imageNode))
                if (rec.sections[s]->data && node->pinned) ++count;
        return count;
    }
};

// A run whose sections cannot all be made resident is refused with the
// message before it starts: the sections it took are let go, the seed stays
// as it was and the controls are idle. Choosing the window again reads its
// planes anew, and the next start is refused the same way.
TEST_F(AutoModelSmallMemory, AVolumeBeyondTheImageMemoryIsRefusedAndTheControlsGoIdle) {
    constexpr const char* kMessage = "Not enough image buffer memory\nto attach to this data set.";
    make_large_window();
    start({});
    ASSERT_TRUE(pick(100, 100)) << output();
    const ModelPoint seed = *object()->first_point;
    open_dialog();
    for (size_t refusals = 1; refusals <= 2; ++refusals) {
        // The field acts on a changed text only.
        if (refusals == 2) type_in_dialog("field:Window", "01");
        click("Start Search\\(s-key\\)");
        ASSERT_TRUE(ct_test::wait_until([&] {
            const std::vector<std::string> errors = texts("ERROR");
            return size_t(std::count(errors.begin(), errors.end(), kMessage)) == refusals;
        })) << refusals
            << "\n"
            << ct_test::read_file(sink_) << output();
        EXPECT_FALSE(find("Start Search\\(s-key\\)").empty()) << names();
        EXPECT_EQ(pinned(), 0);
        ASSERT_EQ(points(), 1);
        const ModelPoint* p = object()->first_point;
        EXPECT_EQ(std::vector<float>({p->x, p->y, p->z}),
                  std::vector<float>({seed.x, seed.y, seed.z}));
    }
    EXPECT_EQ(quit(), 0) << output();
}

// An object hidden in the attributes table leaves the view, and "Display
// All" in the Options dialog draws it again.
TEST_F(ModelTrace3D, DisplayAllDrawsAHiddenObject) {
    const std::string shell = start_line_model();
    ASSERT_FALSE(shell.empty());
    const unsigned long id = std::stoul(shell);
    auto red = [&] {
        monitor_test::Rgb shot = screenshot(id);
        int n = 0;
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x) n += shot.is(x, y, 255, 0, 0) ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(ct_test::wait_until([&] { return red() > 40; })) << output();
    const std::string control = find("3D Model");
    auto menu_item = [&](const std::string& keys, const std::string& window) {
        return ct_test::wait_until(
            [&] {
                xdotool("windowfocus --sync " + control + " key --clearmodifiers --delay 100 F10 " +
                        keys + " Return");
                return !find(window, 2s).empty();
            },
            20s);
    };
    ASSERT_TRUE(menu_item("Right Right Down Down Down Down Down Down Down Down Down Down Down",
                          "Object 1 Display Attributes"))
        << output() << names();
    xdotool("windowmove --sync " + find("Object 1 Display Attributes") + " 300 300");
    click("  1");
    EXPECT_TRUE(ct_test::wait_until([&] { return red() == 0; })) << red();
    ASSERT_TRUE(menu_item("Right Right Right Down Down Down Down Down Down Down Down", "Options"))
        << output() << names();
    click("Display All");
    EXPECT_TRUE(ct_test::wait_until([&] { return red() > 40; })) << red();
    EXPECT_EQ(quit(), 0) << output();
}

// "Set Rotation..." takes the three angles in one field: 90 degrees about y
// turns a line along x end on.
TEST_F(ModelTrace3D, SetRotationTurnsALineEndOn) {
    const std::string shell = start_line_model();
    ASSERT_FALSE(shell.empty());
    ASSERT_TRUE(ct_test::wait_until([&] { return red_width(shell) > 40; })) << output();
    const std::string control = find("3D Model");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            xdotool(
                "windowfocus --sync " + control +
                " key --clearmodifiers --delay 150 F10 Right Right Right Down Down Down Return");
            return !find("Model Rotation", 2s).empty();
        },
        20s))
        << names();
    const std::string dialog = find("Model Rotation");
    xdotool("windowmove --sync " + dialog + " 300 300");
    xdotool("windowfocus --sync " + dialog);
    type_into("field:Rotation:", "0 90 0");
    EXPECT_TRUE(ct_test::wait_until([&] { return red_width(shell) <= 8; })) << red_width(shell);
    xdotool("windowfocus --sync " + dialog);
    type_into("field:Rotation:", "0 0 0");
    EXPECT_TRUE(ct_test::wait_until([&] { return red_width(shell) > 40; })) << red_width(shell);
    EXPECT_EQ(quit(), 0) << output();
}

// "Stereo..." with "Cross Eyed" draws the model twice side by side;
// "Close" turns stereo off and brings back the single picture.
TEST_F(ModelTrace3D, StereoThenCloseLeavesTheSinglePicture) {
    const std::string shell = start_line_model();
    ASSERT_FALSE(shell.empty());
    int single = 0;
    ASSERT_TRUE(ct_test::wait_until([&] { return (single = red_width(shell)) > 40; })) << output();
    // The separate red runs along the rows of the drawing.
    auto copies = [&] {
        monitor_test::Rgb shot = screenshot(std::stoul(shell));
        std::vector<bool> red(size_t(std::max(shot.width, 0)), false);
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x)
                if (shot.is(x, y, 255, 0, 0)) red[size_t(x)] = true;
        int runs = 0;
        for (size_t x = 0; x < red.size(); ++x)
            if (red[x] && (x == 0 || !red[x - 1])) ++runs;
        return runs;
    };
    EXPECT_EQ(copies(), 1);
    const std::string control = find("3D Model");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            xdotool("windowfocus --sync " + control +
                    " key --clearmodifiers --delay 150 F10 Right Right Right Down Down Down Down "
                    "Down Down Down Return");
            return !find("Move Closer Together", 2s).empty();
        },
        20s))
        << output() << names();
    choose("option:Stereo View:", "Cross Eyed");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(ct_test::wait_until([&] { return copies() == 2; })) << copies();
    click("Close");
    EXPECT_TRUE(ct_test::wait_until([&] { return copies() == 1 && red_width(shell) == single; }))
        << copies() << " " << red_width(shell) << " " << single;
    EXPECT_TRUE(find("Move Closer Together", 2s).empty()) << names();
    EXPECT_EQ(quit(), 0) << output();
}

// With button 3 set to "Time" in the Options dialog, a drag of 10 pixels
// upwards in the view advances 5 time points, and a second stops at the
// model's last time point.
TEST_F(ModelTrace3D, ATimeDragAdvancesFiveTimePointsUpToTheLast) {
    make_window(1, 1, ramp);
    const std::string path = env_.file("times.MOD");
    std::ofstream(path) << "#MODEL_FILE\ndimension 20 20 10\ncenter 10 10 5\nwave 0 time 7\n"
                           "object 1 1 3 1\npoint 1 5 10 5 0 0\npoint 2 15 10 5 0 0\n"
                           "wave 0 time 0\nobject 1 1 3 1\npoint 1 5 10 5 0 0\n"
                           "point 2 15 10 5 0 0\nend\n";
    start({path});
    const std::string shell = find("ModelTrace3D Display");
    ASSERT_FALSE(shell.empty()) << names();
    const std::string time_field = find("field:Current Time");
    ASSERT_FALSE(time_field.empty()) << names();
    ASSERT_TRUE(ct_test::wait_until([&] { return field_text(time_field) == "1"; }))
        << field_text(time_field);
    const std::string control = find("3D Model");
    ASSERT_TRUE(keys_until_shown(
        control, "--delay 100 F10 Right Right Right Down Down Down Down Down Down Down Down Return",
        "Options"))
        << output() << names();
    xdotool("windowmove --sync " + find("Options") + " 300 300");
    choose("option:Button 3", "Time");
    if (HasFatalFailure()) return;
    for (const char* shown : {"6", "8"}) {
        // Pressed once no menu holds the pointer, dragged once the view
        // holds it.
        ASSERT_TRUE(formkit_test::wait_pointer_grabbed(xvfb_.display(), false));
        xdotool("mousemove --window " + shell + " 200 300 mousedown 3");
        ASSERT_TRUE(formkit_test::wait_pointer_grabbed(xvfb_.display()));
        xdotool("mousemove --window " + shell + " 200 290 mouseup 3");
        EXPECT_TRUE(ct_test::wait_until([&] { return field_text(time_field) == shown; }))
            << shown << ": " << field_text(time_field) << "\n"
            << output();
    }
    EXPECT_EQ(quit(), 0) << output();
}

// "Quit" asks first: No keeps the program running, Yes ends it with status
// 0 and the autosave file gone.
TEST_F(ModelTrace3D, QuitFromTheFileMenuAsksFirst) {
    make_window(1, 1, ramp);
    const std::string answers = env_.file("answers.txt");
    std::ofstream(answers) << "0\n1\n";
    env_.dir().setenv("WM_DIALOG_ANSWERS", answers);
    { std::ofstream(env_.file("SAVE.MOD")) << "#MODEL_FILE\nend\n"; }
    start({model_file()});
    const std::string control = find("3D Model");
    ASSERT_FALSE(control.empty()) << names();
    auto ask = [&](size_t asked) { return keys_until_asked(control, "ctrl+q", asked); };
    ASSERT_TRUE(ask(0)) << output();
    EXPECT_EQ(texts("CONFIRM")[0], "Quit 3D Model?");
    EXPECT_EQ(::kill(pid_, 0), 0);
    ASSERT_TRUE(ask(1)) << output();
    EXPECT_EQ(ended(), 0) << output();
    struct stat st {};
    EXPECT_NE(::stat(env_.file("SAVE.MOD").c_str(), &st), 0);
    EXPECT_EQ(IWRtNamedSHMAdd("ModelDisInfo"), nullptr);
}

// A window of several panels ends the start with the panels warning, then
// the missing-window error.
TEST_F(ModelTrace3D, AWindowWithPanelsEndsTheStartWithTheWarning) {
    make_window(1, 1, ramp);
    scb_->windows[1].info->panels = 2;
    start({}, false);
    EXPECT_EQ(ended(), 0) << output();
    const auto records = formkit::read_dialog_records(sink_);
    ASSERT_EQ(records.size(), 2u) << ct_test::read_file(sink_);
    EXPECT_EQ(
        records[0],
        (std::pair<std::string, std::string>{
            "WARNING", "Images containing panels (window 1)\nare not compatible with 3D Model"}));
    EXPECT_EQ(records[1], (std::pair<std::string, std::string>{"ERROR", kNoWindow}));
}

// Picks count towards the autosave only while it is on: with "Every" 3 the
// third, sixth and, after two picks with autosave off, the ninth counted
// pick write the file.
TEST_F(ModelTrace3D, AutosaveCountsOnlyThePicksMadeWhileItIsOn) {
    make_window(1, 1, ramp);
    start({});
    const std::string overlay = std::to_string(scb_->windows[1].overlayWindow);
    const ModelFrame* head = nullptr;
    auto points = [&]() -> int {
        if (!head) {
            auto* info = static_cast<ModelDisplayInfo*>(IWRtNamedSHMAdd("ModelDisInfo"));
            if (!info || !info->data) return 0;
            head = static_cast<const ModelFrame*>(info->data);
        }
        return head->first_object ? head->first_object->point_count : 0;
    };
    auto pick = [&] {
        const int before = points();
        int column = 0, row = 0;
        data_to_area(1, 0, 3 + before, 5, column, row);
        xdotool("mousemove --window " + overlay + " " + std::to_string(column) + " " +
                std::to_string(row) + " click 1");
        return ct_test::wait_until([&] { return points() == before + 1; });
    };
    // The points of the autosave file; -1 while there is none.
    const std::string autosave = env_.file("SAVE.MOD");
    auto saved = [&] {
        struct stat st {};
        if (::stat(autosave.c_str(), &st) != 0) return -1;
        const std::string text = ct_test::read_file(autosave);
        int n = 0;
        for (size_t at = text.find("\npoint "); at != std::string::npos;
             at = text.find("\npoint ", at + 1))
            ++n;
        return n;
    };
    const std::string control = find("3D Model");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            xdotool("windowfocus --sync " + control +
                    " key --clearmodifiers --delay 150 F10 Down Down Down Down Return");
            return !find("Autosave Options", 2s).empty();
        },
        20s))
        << output() << names();
    const std::string options = find("Autosave Options");
    xdotool("windowmove --sync " + options + " 300 400");
    xdotool("windowfocus --sync " + options);
    type_into("field:Every", "3");

    const struct {
        bool toggle_first;  // "Autosave On" clicked before the pick
        int saved;          // points in the file after the pick
    } steps[] = {
        {false, -1},
        {false, -1},
        {false, 3},
        {false, 3},
        {false, 3},
        {false, 6},
        // Off: these two do not count.
        {true, 6},
        {false, 6},
        // On again: the seventh and eighth counted picks write nothing.
        {true, 6},
        {false, 6},
        {false, 11},
    };
    int k = 0;
    for (const auto& s : steps) {
        ++k;
        if (s.toggle_first) click("Autosave On");
        ASSERT_TRUE(pick()) << k << "\n" << output();
        // A write follows the pick's point at once.
        EXPECT_TRUE(ct_test::wait_until([&] { return saved() == s.saved; }, 5s))
            << k << ": " << saved();
    }
    EXPECT_EQ(quit(), 0) << output();
}

// With the default autosave every 10 picks, the 10th and 20th write the
// file with 10 and 20 points; with autosave off ten more picks write none.
TEST_F(ModelTrace3D, TheTenthAndTwentiethPicksSaveAndNoneWhileOff) {
    make_calibrated_window();
    start({});
    auto pick = [&](int k) {
        const int before = first_points();
        xdotool(at_data(1 + k, 3 + k % 2) + "click 1");
        return ct_test::wait_until([&] { return first_points() == before + 1; });
    };
    const std::string autosave = env_.file("SAVE.MOD");
    // The points of the autosave file; -1 while there is none.
    auto saved = [&] {
        struct stat st {};
        if (::stat(autosave.c_str(), &st) != 0) return -1;
        const std::string text = ct_test::read_file(autosave);
        int n = 0;
        for (size_t at = text.find("\npoint "); at != std::string::npos;
             at = text.find("\npoint ", at + 1))
            ++n;
        return n;
    };
    for (int k = 1; k <= 20; ++k) {
        ASSERT_TRUE(pick(k)) << k << "\n" << output();
        if (k == 10 || k == 20)
            EXPECT_TRUE(ct_test::wait_until([&] { return saved() == k; }, 5s))
                << k << ": " << saved();
        else if (k < 10)
            EXPECT_EQ(saved(), -1) << k;
        else
            EXPECT_EQ(saved(), 10) << k;
    }
    ASSERT_EQ(std::remove(autosave.c_str()), 0);
    const std::string control = find("3D Model");
    ASSERT_TRUE(
        keys_until_shown(control, "--delay 150 F10 Down Down Down Down Return", "Autosave Options"))
        << output() << names();
    xdotool("windowmove --sync " + find("Autosave Options") + " 300 400");
    click("Autosave On");
    for (int k = 21; k <= 30; ++k) ASSERT_TRUE(pick(k)) << k << "\n" << output();
    EXPECT_EQ(saved(), -1);
    EXPECT_EQ(first_points(), 30);
    EXPECT_EQ(quit(), 0) << output();
}

// "Open..." reads the chosen file and resets zoom and rotation.
TEST_F(ModelTrace3D, OpenResetsZoomAndRotation) {
    const std::string shell = start_line_model();
    ASSERT_FALSE(shell.empty());
    int plain = 0;
    ASSERT_TRUE(ct_test::wait_until([&] { return (plain = red_width(shell)) > 40; })) << output();
    // Zoomed in with the wheel, then turned end on with a rotate drag.
    const std::string at = "mousemove --window " + shell + " 300 225 ";
    xdotool(at + "click --repeat 10 5");
    ASSERT_TRUE(ct_test::wait_until([&] { return red_width(shell) > plain + 20; }))
        << red_width(shell);
    xdotool(at + "mousedown 2 mousemove --window " + shell + " 210 225 mouseup 2");
    ASSERT_TRUE(ct_test::wait_until([&] { return red_width(shell) <= 8; })) << red_width(shell);

    // The chooser proposes the file read at the start.
    const std::string control = find("3D Model");
    ASSERT_TRUE(keys_until_shown(control, "ctrl+o", "Open Model File")) << output() << names();
    click("OK");
    EXPECT_TRUE(ct_test::wait_until([&] {
        const int w = red_width(shell);
        return w >= plain - 1 && w <= plain + 1;
    })) << plain
        << " " << red_width(shell);
    EXPECT_EQ(texts("CONFIRM"), std::vector<std::string>{"Ok to Abandon Current Model?"});
    EXPECT_EQ(quit(), 0) << output();
}

// Solids take their lighting parameters object by object, under a
// progress window: its "Cancel Loading" ends the load with an empty model.
TEST_F(ModelTrace3D, CancelLoadingLeavesAnEmptyModel) {
    make_window(1, 1, ramp);
    const std::string path = env_.file("flat.MOD");
    {
        std::ofstream out(path);
        out << "#MODEL_FILE\ndimension 20 20 10\ncenter 10 10 5\nwave 0 time 0\n";
        for (int k = 1; k <= 6; ++k) {
            out << "object " << k << " 1 1 1\npoltype 4\n";
            for (int i = 0; i < 600; ++i)
                out << "vert " << (i * 37 % 1000) * 0.02 << " " << (i * 91 % 997) * 0.02 << " 5 "
                    << (i % 4 == 3 ? 0 : 1) << "\n";
        }
        out << "end\n";
    }
    const std::string answers = env_.file("answers.txt");
    std::ofstream(answers) << "1\n";
    env_.dir().setenv("WM_DIALOG_ANSWERS", answers);
    // The load stops itself at each object before it serves its events;
    // Cancel Loading is pressed while it is held, at the first stop that
    // shows the button where a press reaches it, and the press waits in its
    // queue until it goes on.
    env_.dir().setenv("MODELTRACE3D_HOLD_LOAD", "1");
    start({path}, false);
    std::string cancel;
    while (cancel.empty()) {
        ASSERT_TRUE(held()) << "the load ended before its Cancel Loading showed\n"
                            << output() << names();
        if (!find("Calculating Lighting Parameters", 0ms).empty())
            cancel = find("Cancel Loading", 0ms);
        if (!cancel.empty() &&
            !formkit_test::takes_press_at_middle(xvfb_.display(), std::stoul(cancel, nullptr, 0)))
            cancel.clear();
        if (!cancel.empty()) press(cancel);
        ASSERT_EQ(::kill(pid_, SIGCONT), 0);
    }
    EXPECT_TRUE(ct_test::wait_until([&] {
        return find("Calculating Lighting Parameters", 100ms).empty();
    })) << output();
    const std::string entry = "^" + std::to_string(pid_) + "\n";
    ASSERT_TRUE(ct_test::wait_until([&] {
        return ct_test::read_file(registry_).find(entry) != std::string::npos;
    })) << output();
    // Saved over the file read, the model holds no object.
    const std::string control = find("3D Model");
    ASSERT_TRUE(keys_until_shown(control, "ctrl+s", "Save Model File")) << output();
    click("OK");
    ASSERT_TRUE(wait_text("POSTINFO", "Saved To " + path)) << ct_test::read_file(sink_);
    const std::string text = ct_test::read_file(path);
    EXPECT_EQ(text.find("\nobject "), std::string::npos) << text.substr(0, 400);
    EXPECT_EQ(text.find("\nvert "), std::string::npos) << text.substr(0, 400);
    EXPECT_NE(text.find("\nend\n"), std::string::npos) << text;
    EXPECT_EQ(quit(), 0) << output();
}

// Deleting windows: one that is not current is unmarked (so that losing
// the others still ends the program), and the loss of the current one
// moves the model to the lowest-numbered window left, whose file name the
// save proposes.
TEST_F(ModelTrace3D, DeletedWindowsAreUnmarkedAndTheLowestLeftBecomesCurrent) {
    for (int w : {1, 4, 7, 9}) make_window(w, 1, ramp);
    IKAlFilename(1, 0, env_.file("one.lv").c_str());
    IKAlFilename(4, 0, env_.file("four.lv").c_str());
    IKAlFilename(7, 0, env_.file("seven.lv").c_str());
    IKAlFilename(9, 0, env_.file("nine.lv").c_str());
    start({});
    IKDeleteWin(9, 1);
    IKDeleteWin(1, 1);
    ASSERT_EQ(scb_->windows[1].exists, 0) << output();
    const std::string control = find("3D Model");
    ASSERT_TRUE(keys_until_shown(control, "ctrl+s", "Save Model File")) << output();
    click("OK");
    EXPECT_TRUE(wait_text("POSTINFO", "Saved To " + env_.file("four_MOD.MOD")))
        << ct_test::read_file(sink_);
    EXPECT_EQ(::kill(pid_, 0), 0);
    IKDeleteWin(4, 1);
    IKDeleteWin(7, 1);
    EXPECT_EQ(ended(), 0) << output();
}

// Run without the capability that lets root write anywhere, the program
// meets a read-only folder as any user does.
void without_override_of_file_modes() {
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
}

// True when the process may write regardless of file modes.
bool overrides_file_modes(pid_t pid) {
    std::istringstream status(ct_test::read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("CapEff:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> CAP_DAC_OVERRIDE) & 1;
    return false;
}

// A save into a folder the program may not write to says so, posts no
// "Saved To" note and leaves the old file as it was.
TEST_F(ModelTrace3D, ASaveIntoAReadOnlyFolderKeepsTheOldFile) {
    make_window(1, 1, ramp);
    const std::string folder = env_.file("locked");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/cells.MOD";
    const std::string old = ct_test::read_file(model_file());
    std::ofstream(path) << old;
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    const std::string answers = env_.file("answers.txt");
    std::ofstream(answers) << "1\n";
    env_.dir().setenv("WM_DIALOG_ANSWERS", answers);
    // The chooser starts in the data folder.
    env_.dir().setenv("LV_DATA", folder);
    before_exec_ = without_override_of_file_modes;
    start({path});
    if (overrides_file_modes(pid_)) {
        ::chmod(folder.c_str(), 0755);
        GTEST_SKIP() << "the program could not be started without overriding file modes";
    }
    const std::string control = find("3D Model");
    ASSERT_TRUE(keys_until_shown(control, "ctrl+s", "Save Model File")) << output();
    click("OK");
    EXPECT_TRUE(wait_text("ERROR", "Unable To Save To File " + path)) << ct_test::read_file(sink_);
    EXPECT_EQ(texts("CONFIRM"), std::vector<std::string>{path + " Exists. Overwrite?"});
    EXPECT_TRUE(texts("POSTINFO").empty()) << ct_test::read_file(sink_);
    EXPECT_EQ(ct_test::read_file(path), old);
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(fs_entries(folder), std::vector<std::string>{"cells.MOD"});
    EXPECT_EQ(quit(), 0) << output();
}

// On an X server without OpenGL the program says so and ends with 1.
class ModelTrace3DWithoutGl : public regions_test::ProgramSession {
  protected:
    ModelTrace3DWithoutGl() : ProgramSession("ModelTrace3D", {"-extension", "GLX"}) {}
};

TEST_F(ModelTrace3DWithoutGl, NoRenderingContextEndsWithStatusOne) {
    make_window(1, 1, ramp);
    start({}, false);
    const int status = ct_test::wait_child(pid_, 30s);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << output();
    EXPECT_NE(
        output().find("ModelTrace3D: no OpenGL rendering context on display " + xvfb_.display()),
        std::string::npos)
        << output();
}

}  // namespace

// Without a session the program says so and ends with status 255.
TEST(ModelTrace3DAlone, NoSessionEndsWith255) {
    ct_test::ArenaEnv env("mt3");
    ct_test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.running());
    env.dir().setenv("WM_DIALOG_SINK", env.file("dialogs.txt"));
    const std::string program = std::string(std::getenv("CT_STAGE")) + "/bin/x86_64/ModelTrace3D";
    const std::string log = env.file("log.txt");
    EXPECT_EQ(ct_test::run_program({program}, log), 255);
    EXPECT_NE(ct_test::read_file(log).find("Celestor must be running to complete this operation\n"),
              std::string::npos);
}

namespace {

// The frame of the shared model at (wave, time), null while there is none.
const ModelFrame* frame_at(int wave, int time) {
    auto* info = static_cast<ModelDisplayInfo*>(IWRtNamedSHMAdd("ModelDisInfo"));
    for (auto* f = info ? static_cast<const ModelFrame*>(info->data) : nullptr; f;
         f = f->next_frame)
        if (f->wave == wave && f->time == time) return f;
    return nullptr;
}

int wave_value(int w, int x, int y) {
    return 100 * w + 10 * x + y;
}

// Shown alone (colour mode 1) a window's displayed wave and time take the
// picks; overlaid (mode 0) the picks stay in the model's current wave.
TEST_F(ModelTrace3D, InColourModeOneAPickGoesToTheShownWave) {
    make_window(1, 3, wave_value, 2);
    ASSERT_EQ(IWAlDisSec_ZWT(1, 0, 2, 1), 1);
    ASSERT_EQ(IWDisplay(1), 1);
    ASSERT_EQ(IKRtColorMode(1), 1);
    start({});
    const auto points_at = [&](int wave, int time) {
        const ModelFrame* f = frame_at(wave, time);
        return f && f->first_object ? f->first_object->point_count : 0;
    };
    ASSERT_TRUE(ct_test::wait_until([&] {
        xdotool(at_data(4, 5) + "click 1");
        return ct_test::wait_until([&] { return points_at(2, 1) == 1; }, 2s);
    })) << output();
    EXPECT_EQ(points_at(0, 1), 0);
    EXPECT_EQ(points_at(0, 0), 0);

    ASSERT_EQ(IKAlColorMode(1, 0), 1);
    ASSERT_EQ(IWAlDisSec_ZWT(1, 0, 0, 1), 1);
    ASSERT_EQ(IWDisplay(1), 1);
    xdotool(at_data(6, 5) + "click 1");
    // Wave 0 is shown now, but the wave stays the one the last pick chose.
    EXPECT_TRUE(ct_test::wait_until([&] { return points_at(2, 1) == 2; })) << output();
    EXPECT_EQ(points_at(0, 1), 0);
    EXPECT_EQ(quit(), 0) << output();
}

// A wire polygon object (kind 5) takes no picked points; its attributes row
// shows "Wireframe", and "Solid" there leaves it kind 5, still refusing.
TEST_F(ModelTrace3D, AWireObjectRefusesPicksAndStaysKindFiveAfterSolid) {
    make_window(1, 1, ramp);
    const std::string path = env_.file("wire.MOD");
    std::ofstream(path) << "#MODEL_FILE\ndimension 20 20 10\ncenter 10 10 5\nwave 0 time 0\n"
                           "object 1 1 1 1\npoltype 5\nvert 0 0 0 1\nvert 1 0 0 1\n"
                           "vert 0 1 0 0\nend\n";
    start({path});
    const std::string refusal = "Can't Add Points To Wire/Solid Objects";
    ASSERT_TRUE(ct_test::wait_until([&] {
        xdotool(at_data(4, 5) + "click 1");
        return ct_test::wait_until([&] { return !texts("ERROR").empty(); }, 2s);
    })) << output();
    EXPECT_EQ(texts("ERROR").back(), refusal);
    const ModelObject* o = first_object();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->kind, 5);
    EXPECT_EQ(o->point_count, 0);

    const std::string control = find("3D Model");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            xdotool("windowfocus --sync " + control +
                    " key --clearmodifiers --delay 100 F10 Right Right"
                    " Down Down Down Down Down Down Down Down Down Down Down Return");
            return !find("Object 1 Display Attributes", 2s).empty();
        },
        20s))
        << output() << names();
    const std::string window = find("Object 1 Display Attributes");
    xdotool("windowmove --sync " + window + " 300 300");
    EXPECT_EQ(o->style_choice, 1) << "Wireframe";
    // The row's colour menu carries the table's last heading; its type
    // menu, the second after that heading, its first item.
    std::string type_menu;
    for (const regions_test::XWin& w : tree_of(window))
        if (w.name == "option:Solid") type_menu = w.id;
    ASSERT_FALSE(type_menu.empty()) << names();
    choose_window(type_menu, "Solid");
    ASSERT_TRUE(ct_test::wait_until([&] { return o->style_choice == 0; })) << output();
    EXPECT_EQ(o->kind, 5);

    const size_t refused = texts("ERROR").size();
    xdotool(at_data(6, 5) + "click 1");
    ASSERT_TRUE(ct_test::wait_until([&] { return texts("ERROR").size() == refused + 1; }))
        << ct_test::read_file(sink_);
    EXPECT_EQ(texts("ERROR").back(), refusal);
    EXPECT_EQ(o->point_count, 0);
    EXPECT_EQ(quit(), 0) << output();
}

// "Reset" in the clipping window brings the planes back to 100 and leaves
// near/far clipping on, as its toggle shows.
TEST_F(ModelTrace3D, ClippingResetKeepsNearFarClippingOn) {
    const std::string shell = start_line_model();
    ASSERT_FALSE(shell.empty());
    ASSERT_TRUE(ct_test::wait_until([&] { return red_width(shell) > 40; })) << output();
    const std::string control = find("3D Model");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            xdotool("windowfocus --sync " + control +
                    " key --clearmodifiers --delay 100 F10 Right Right Right"
                    " Down Down Down Down Down Down Down Down Return");
            return !find("Options", 2s).empty();
        },
        20s))
        << output() << names();
    click("Clipping Planes...");
    const std::string clipping = find("Clipping");
    ASSERT_FALSE(clipping.empty()) << names();
    xdotool("windowmove --sync " + clipping + " 300 300");
    const std::string toggle = find("Enable Near/Far Clipping");
    ASSERT_FALSE(toggle.empty()) << names();
    const auto look = [&] { return screenshot(std::stoul(toggle)).bytes; };
    const std::vector<uint8_t> off = look();
    ASSERT_FALSE(off.empty());
    press(toggle);
    std::vector<uint8_t> on;
    ASSERT_TRUE(ct_test::wait_until([&] {
        on = look();
        return !on.empty() && on != off;
    }));
    click("Reset");
    // The planes at 100 clip nothing of the line. The toggle is still on:
    // a press after the reset (served in order) turns it off.
    EXPECT_TRUE(ct_test::wait_until([&] { return red_width(shell) > 40; })) << red_width(shell);
    press(toggle);
    EXPECT_TRUE(ct_test::wait_until([&] { return look() == off; }));
    EXPECT_EQ(quit(), 0) << output();
}

// The "Color" menu's entries stand for colours 1 to 11; "OK" in the label
// dialog with an empty field is refused and the point keeps its label.
TEST_F(ModelTrace3D, ColourEntryZeroIsColourOneAndAnEmptyLabelIsRefused) {
    make_window(1, 1, ramp);
    const std::string path = env_.file("label.MOD");
    std::ofstream(path) << "#MODEL_FILE\ndimension 20 20 10\ncenter 10 10 5\nwave 0 time 0\n"
                           "object 1 3 1 1\npoint 1 4 4 5 0 0\npoint 2 6 4 5 0 1 keep\nend\n";
    start({path});
    const ModelObject* o = nullptr;
    ASSERT_TRUE(ct_test::wait_until([&] {
        o = first_object();
        return o && o->point_count == 2;
    })) << output();
    ASSERT_NE(o->current_point, nullptr);
    ASSERT_STREQ(o->current_point->label, "keep");
    ASSERT_EQ(o->color, 3);

    char buffers[12][16] = {};
    char* colour_names[12];
    for (int k = 0; k < 12; ++k) colour_names[k] = buffers[k];
    ASSERT_EQ(IWRtColorNames(colour_names), 1);
    const struct { int entry, colour; } cases[] = {{1, 2}, {0, 1}};
    for (const auto& c : cases) {
        choose_window(main_option_menu(1), colour_names[c.entry + 1]);
        EXPECT_TRUE(ct_test::wait_until([&] { return o->color == c.colour; }))
            << c.entry << " " << int(o->color);
    }

    const std::string control = find("3D Model");
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            xdotool("windowfocus --sync " + control +
                    " key --clearmodifiers --delay 100 F10 Right Right Right Right Down Return");
            return !find("Label", 2s).empty();
        },
        20s))
        << output() << names();
    xdotool("windowmove --sync " + find("Label") + " 300 300");
    click("OK");
    ASSERT_TRUE(wait_text("ERROR", "No Label To Add")) << ct_test::read_file(sink_);
    EXPECT_STREQ(o->current_point->label, "keep");
    EXPECT_EQ(quit(), 0) << output();
}

// "All Markers  " at 50 halves every marker and the size of new points; the
// dialog opened again keeps the size its 100 stands for.
TEST_F(ModelTrace3D, AllMarkersAtFiftyHalveTheSizesAndTheSliderKeepsItsReference) {
    make_calibrated_window();
    start({});
    ASSERT_TRUE(first_pick(4, 4)) << output();
    xdotool(at_data(6, 4) + "click 1");
    ASSERT_TRUE(ct_test::wait_until([&] { return first_points() == 2; })) << output();
    const ModelObject* o = first_object();
    const float size = o->first_point->marker_size;
    ASSERT_GT(size, 0.0f);
    auto all_sizes = [&](float expected) {
        for (const ModelPoint* p = o->first_point; p; p = p->next)
            if (std::fabs(p->marker_size - expected) > 1e-5f * expected) return false;
        return true;
    };
    const std::string markers_keys = "Right Right Right Right" + down(12);
    open_from_menu(markers_keys, "Marker Size:");
    ASSERT_TRUE(click_slider_thumb("Markers", "Marker Size:", 100, 1, 1000)) << names();
    xdotool("key --clearmodifiers --delay 20 --repeat 50 Left");
    EXPECT_TRUE(ct_test::wait_until([&] { return all_sizes(size / 2); }))
        << o->first_point->marker_size << " of " << size;
    xdotool(at_data(8, 4) + "click 1");
    ASSERT_TRUE(ct_test::wait_until([&] { return first_points() == 3; })) << output();
    EXPECT_TRUE(all_sizes(size / 2)) << o->last_point->marker_size << " of " << size;
    click("Done");
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return xdotool("search --onlyvisible --name '^Marker Size:$'").empty(); }));
    open_from_menu(markers_keys, "Marker Size:");
    ASSERT_TRUE(click_slider_thumb("Markers", "Marker Size:", 50, 1, 1000)) << names();
    xdotool("key --clearmodifiers --delay 20 --repeat 50 Right");
    EXPECT_TRUE(ct_test::wait_until([&] { return all_sizes(size); }))
        << o->first_point->marker_size << " of " << size;
    EXPECT_EQ(quit(), 0) << output();
}

// The radius slider at 100 makes the current object's tube the marker size
// of new points and its markers 1.1 times that.
TEST_F(ModelTrace3D, TheRadiusSliderAtHundredGivesTheDefaultMarkerSize) {
    make_calibrated_window();
    start({});
    ASSERT_TRUE(first_pick(4, 4)) << output();
    xdotool(at_data(6, 4) + "click 1");
    ASSERT_TRUE(ct_test::wait_until([&] { return first_points() == 2; })) << output();
    const ModelObject* o = first_object();
    const float size = o->first_point->marker_size;
    ASSERT_GT(size, 0.0f);
    open_from_menu("Right Right" + down(4), "Radius:");
    ASSERT_TRUE(click_slider_thumb("Object Radius", "Radius:", 100, 0, 1000)) << names();
    // 101, then 100 again.
    xdotool("key --clearmodifiers --delay 50 Right Left");
    EXPECT_TRUE(ct_test::wait_until([&] {
        return std::fabs(o->tube_radius - size) < 1e-6f &&
               std::fabs(o->first_point->marker_size - 1.1f * size) < 1e-6f &&
               std::fabs(o->last_point->marker_size - 1.1f * size) < 1e-6f;
    })) << o->tube_radius
        << " " << o->first_point->marker_size << " of " << size;
    EXPECT_EQ(quit(), 0) << output();
}

}  // namespace
