// The experiment dialog as the user meets it: the harness program shows it
// in a session under Xvfb, xdotool types, clicks and presses its keys, the
// form library's dialog hook records the questions and warnings, and
// screenshots of the pages are taken with xwd and turned into PNG files
// (copied to EXPERIMENT_SCREENSHOT_DIR when it is set).

#include <sys/stat.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "ct_test/xwd.hpp"
#include "formkit/dialog_hook.h"
#include "program_fixture.hpp"

namespace {

using namespace program_test;

// ---- screenshots ----

using Image = ct_test::XwdImage;
using ct_test::read_xwd;

// An 8-bit RGB PNG of the image.
bool write_png(const Image& image, const std::string& path) {
    std::vector<uint8_t> rgb;
    rgb.reserve(size_t(image.height) * 3 * size_t(image.width));
    for (const uint32_t v : image.rgb) {
        rgb.push_back(uint8_t(v >> 16));
        rgb.push_back(uint8_t(v >> 8));
        rgb.push_back(uint8_t(v));
    }
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&png, path.c_str(), 0, rgb.data(), 3 * image.width, nullptr) !=
           0;
}

int distinct_colours(const Image& image) {
    std::set<uint32_t> colours(image.rgb.begin(), image.rgb.end());
    return int(colours.size());
}

// ---- the harness ----

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool valid = false;
};

class ExperimentDialogGui : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure()) return;
        control_ = env_.file("control");
        macros_ = env_.file("macros");
        mkdir(control_.c_str(), 0700);
        mkdir(macros_.c_str(), 0700);
        write_system_description(system_description(1));
        sink_ = env_.file("dialogs.txt");
        harness_.log = env_.file("harness.out");
        std::fflush(nullptr);
        const pid_t parent = getpid();
        harness_.pid = fork();
        ASSERT_GE(harness_.pid, 0);
        if (harness_.pid == 0) {
            ct_test::end_with_parent(parent);
            ::setenv("WM_DIALOG_SINK", sink_.c_str(), 1);
            ::setenv("LV_MACRO", macros_.c_str(), 1);
            const int fd =
                open(harness_.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execl(EXPERIMENT_HARNESS, EXPERIMENT_HARNESS, control_.c_str(),
                  (env_.base() + "/config/Scanora3D.SYS").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_TRUE(ct_test::wait_until(
            [&] {
                return ct_test::read_file(control_ + "/harness.log").find("shown") !=
                       std::string::npos;
            },
            30s))
            << harness_.output();
        ASSERT_EQ(ask("config LV_MACRO " + macros_), "ok") << harness_.output();
        window_ = window_id();
        ASSERT_FALSE(window_.empty()) << harness_.output();
    }

    // Sends one command to the harness and returns its answer ("" when it
    // did not answer in time).
    std::string ask(const std::string& command) {
        const std::string id = std::to_string(++serial_);
        const std::string tmp = control_ + "/request.tmp";
        std::ofstream(tmp) << id << "\n" << command << "\n";
        rename(tmp.c_str(), (control_ + "/request").c_str());
        std::string answer;
        const std::string reply = control_ + "/reply";
        ct_test::wait_until(
            [&] {
                const std::string text = ct_test::read_file(reply);
                if (text.rfind(id + "\n", 0) != 0) return false;
                answer = text.substr(id.size() + 1);
                return true;
            },
            30s);
        return answer;
    }

    std::map<std::string, std::string> state() {
        std::map<std::string, std::string> out;
        std::istringstream in(ask("state"));
        for (std::string line; std::getline(in, line);) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return out;
    }

    bool wait_state(const std::string& key, const std::string& value,
                    std::chrono::milliseconds timeout = 30s) {
        return ct_test::wait_until([&] { return state()[key] == value; }, timeout);
    }

    Rect where(const std::string& part) {
        Rect r;
        std::istringstream in(ask("where " + part));
        r.valid = bool(in >> r.x >> r.y >> r.w >> r.h);
        return r;
    }

    bool wait_where(const std::string& part, Rect* r) {
        return ct_test::wait_until(
            [&] {
                *r = where(part);
                return r->valid;
            },
            30s);
    }

    // Moves the pointer onto a part and clicks it.
    bool click(const std::string& part) {
        Rect r;
        if (!wait_where(part, &r)) return false;
        xdotool({"mousemove", std::to_string(r.x + r.w / 2), std::to_string(r.y + r.h / 2)});
        xdotool({"click", "1"});
        return true;
    }

    // Presses keys with the pointer over the dialog, which then has the
    // keyboard focus.
    void keys(const std::string& combination) {
        Rect r;
        if (wait_where("current_text", &r))
            xdotool({"mousemove", std::to_string(r.x + 2), std::to_string(r.y + 2)});
        xdotool({"key", "--clearmodifiers", combination});
    }

    std::string window_id() {
        std::string id;
        ct_test::wait_until(
            [&] {
                id = xdotool({"search", "--onlyvisible", "--name", "^Design/Run Experiment"});
                return !id.empty() && id.find_first_of("0123456789") == 0;
            },
            30s);
        return id.substr(0, id.find('\n'));
    }

    std::string title() {
        std::string name = xdotool({"getwindowname", window_});
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        return name;
    }

    bool wait_title(const std::function<bool(const std::string&)>& check) {
        return ct_test::wait_until([&] { return check(title()); }, 30s);
    }

    // Waits for a dialog record of that kind and text.
    bool wait_dialog(const std::string& kind, const std::string& text) {
        return ct_test::wait_until(
            [&] {
                for (const auto& [k, t] : formkit::read_dialog_records(sink_))
                    if (k == kind && t == text) return true;
                return false;
            },
            30s);
    }

    std::string dialogs() {
        std::string out;
        for (const auto& [k, t] : formkit::read_dialog_records(sink_)) out += k + ": " + t + "\n";
        return out;
    }

    // Replaces the experiment name with `name` by typing it.
    void type_experiment_name(const std::string& name) {
        ASSERT_TRUE(click("text:Scanora3D")) << harness_.output();
        // Clear the field from its end, then type the new name.
        xdotool({"key", "--clearmodifiers", "End"});
        xdotool({"key", "--clearmodifiers", "--repeat", "20", "BackSpace"});
        xdotool({"type", "--delay", "30", name});
        xdotool({"key", "--clearmodifiers", "Return"});
    }

    // A screenshot of the dialog: checked for size and content, kept as PNG.
    void screenshot(const std::string& name) {
        const std::string xwd = env_.file(name + ".xwd");
        ASSERT_EQ(ask("shot " + xwd), "ok");
        Image image;
        std::string error;
        ASSERT_TRUE(read_xwd(xwd, &image, &error)) << error;
        const Rect shell = where("shell");
        ASSERT_TRUE(shell.valid);
        EXPECT_EQ(image.width, shell.w) << name;
        EXPECT_EQ(image.height, shell.h) << name;
        EXPECT_GT(image.width, 200) << name;
        EXPECT_GT(image.height, 200) << name;
        // Text, fields and frames: far more than a blank window's one or
        // two colours.
        EXPECT_GT(distinct_colours(image), 8) << name;
        ASSERT_TRUE(write_png(image, env_.file(name + ".png")));
        EXPECT_EQ(ct_test::read_file(env_.file(name + ".png")).substr(1, 3), "PNG");
        // Kept for a look when EXPERIMENT_SCREENSHOT_DIR names a folder.
        if (const char* keep = getenv("EXPERIMENT_SCREENSHOT_DIR"); keep && *keep)
            write_png(image, std::string(keep) + "/" + name + ".png");
    }

    std::string write_macro(const std::string& name, const std::string& text) {
        const std::string path = macros_ + "/" + name;
        ct_test::write_file(path, text);
        return path;
    }

    // Where a viewable widget of the macro editor is ("*" + `name` path).
    bool editor_where(const std::string& name, Rect* r) {
        return ct_test::wait_until(
            [&] {
                std::istringstream in(ask("editor where " + name));
                r->valid = bool(in >> r->x >> r->y >> r->w >> r->h);
                return r->valid;
            },
            30s);
    }

    bool editor_click(const std::string& name) {
        Rect r;
        if (!editor_where(name, &r)) return false;
        xdotool({"mousemove", std::to_string(r.x + r.w / 2), std::to_string(r.y + r.h / 2)});
        xdotool({"click", "1"});
        return true;
    }

    // Replaces what an editor text or field holds by typing `text` into it.
    bool editor_type(const std::string& name, const std::string& text) {
        if (!editor_click(name)) return false;
        if (name == "text_w") {
            xdotool({"key", "--clearmodifiers", "ctrl+Home"});
            xdotool({"key", "--clearmodifiers", "shift+ctrl+End"});
        } else {
            xdotool({"key", "--clearmodifiers", "Home"});
            xdotool({"key", "--clearmodifiers", "shift+End"});
        }
        xdotool({"key", "--clearmodifiers", "BackSpace"});
        if (!text.empty()) xdotool({"type", "--delay", "30", text});
        return true;
    }

    // Chooses an item of the editor's Search menu.
    bool editor_search_menu(const std::string& item) {
        if (!editor_click("menubar.Search")) return false;
        return editor_click("Search." + item);
    }

    std::string record_log() { return ct_test::read_file(control_ + "/record.log"); }

    Program& harness_ = program();
    std::string control_, macros_, sink_, window_;
    int serial_ = 0;
};

TEST_F(ExperimentDialogGui, TypedNameMarksModifiedAndCtrlSSavesIt) {
    EXPECT_EQ(title().find(" * (modified)"), std::string::npos) << title();
    type_experiment_name("test");
    ASSERT_TRUE(wait_title([](const std::string& t) {
        return t.size() > 13 && t.compare(t.size() - 13, 13, " * (modified)") == 0;
    })) << title();
    EXPECT_EQ(state()["modified"], "1");
    ASSERT_TRUE(wait_state("name", "test")) << ask("state");

    keys("ctrl+s");
    const std::string saved = macros_ + "/test.exp";
    ASSERT_TRUE(ct_test::wait_until([&] { return !ct_test::read_file(saved).empty(); }, 30s))
        << dialogs() << harness_.output();
    ASSERT_TRUE(wait_title([](const std::string& t) {
        return t == "Design/Run Experiment: test.exp";
    })) << title()
        << "\n"
        << dialogs();
    const auto s = state();
    EXPECT_EQ(s.at("modified"), "0");
    EXPECT_EQ(s.at("macro"), saved);
    EXPECT_EQ(s.at("current"), "test.exp (Standard)");
}

TEST_F(ExperimentDialogGui, CtrlOOpensTheMacroChooser) {
    keys("ctrl+o");
    std::string id;
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            id = xdotool({"search", "--onlyvisible", "--name", "Choose Experiment Macro File"});
            return !id.empty() && id.find_first_of("0123456789") == 0;
        },
        30s))
        << harness_.output();
}

TEST_F(ExperimentDialogGui, OpenLastOfADeletedFileWarnsAndKeepsTheMacro) {
    const std::string kept = write_macro("kept.exp", "RECORD kept\n");
    ASSERT_EQ(ask("config K3D_LAST_EXP_MACRO " + kept), "ok");
    keys("ctrl+l");
    ASSERT_TRUE(wait_state("macro", kept)) << dialogs() << harness_.output();
    ASSERT_TRUE(wait_title([](const std::string& t) {
        return t == "Design/Run Experiment: kept.exp";
    })) << title();

    const std::string gone = write_macro("gone.exp", "RECORD gone\n");
    ASSERT_EQ(ask("config K3D_LAST_EXP_MACRO " + gone), "ok");
    unlink(gone.c_str());
    keys("ctrl+l");
    const std::string warning =
        "Could not open last used experiment macro.\n\nChoose Open... to select a macro file or "
        "design\nand save a new experiment.";
    ASSERT_TRUE(wait_dialog("WARNING", warning)) << dialogs();
    EXPECT_NE(session_log().find("Could not open last used experiment macro."), std::string::npos);
    EXPECT_EQ(state()["macro"], kept);
}

// A macro the Standard designer does not read (a localization design, or a
// hand-written macro without design lines) leaves its estimate alone: the
// Run page's disk figure is the loaded macro's own, macro after macro.
TEST_F(ExperimentDialogGui, TheDiskFigureFollowsEachLoadedMacro) {
    ASSERT_TRUE(click("label:Run"));
    ASSERT_TRUE(wait_state("main_page", "1"));
    const struct {
        const char* head;
        int images;
    } cases[] = {{"#KEY EXPERIMENT_TYPE DORVIN\n", 3},
                 {"#KEY EXPERIMENT_TYPE DORVIN\n", 7},
                 {"", 5},
                 {"", 2}};
    for (const auto& c : cases) {
        const int images = c.images;
        SCOPED_TRACE(std::string(c.head) + std::to_string(images));
        std::string text = std::string(c.head) + "OPF hand\n";
        for (int i = 0; i < images; i++) text += "CCD\nWRT\n";
        const std::string macro =
            write_macro("hand" + std::to_string(images) + ".exp", text + "CLF\n");
        ASSERT_EQ(ask("config K3D_LAST_EXP_MACRO " + macro), "ok");
        keys("ctrl+l");
        ASSERT_TRUE(wait_state("macro", macro)) << dialogs() << harness_.output();
        std::map<std::string, std::string> now = state();
        ASSERT_EQ(now["planned"], std::to_string(images)) << ask("state") << dialogs();
        char figure[64];
        std::snprintf(figure, sizeof figure, "%.2f Mb",
                      std::atof(now["disk_needed"].c_str()) / 1048576.0);
        EXPECT_EQ(now["disk"], figure) << ask("state");
        Rect shown;
        EXPECT_TRUE(wait_where(std::string("text:") + figure, &shown)) << figure;
    }
}

// Row 1 in use offers "+" to add row 2; adding it shows the row and leaves
// only the last row removable.
TEST_F(ExperimentDialogGui, PlusAfterTheFirstRowShowsTheSecond) {
    ASSERT_TRUE(click("label:Channels")) << harness_.output();
    ASSERT_TRUE(wait_state("row2_shown", "0")) << ask("state");
    if (state()["row1_label"] == "+") {
        ASSERT_TRUE(click("rowbutton:0"));
        ASSERT_TRUE(wait_state("row1_label", " - ")) << ask("state");
    }
    ASSERT_EQ(state()["row2_label"], "+") << ask("state");
    ASSERT_EQ(state()["row1_button"], "1");
    ASSERT_TRUE(click("rowbutton:1")) << ask("state");
    EXPECT_TRUE(wait_state("row2_shown", "1")) << ask("state");
    const auto s = state();
    EXPECT_EQ(s.at("row1_button"), "0");
    EXPECT_EQ(s.at("row2_label"), " - ");
    EXPECT_EQ(s.at("modified"), "1");
    EXPECT_NE(title().find(" * (modified)"), std::string::npos) << title();
}

TEST_F(ExperimentDialogGui, CloseWithChangesAsksFirst) {
    type_experiment_name("asked");
    ASSERT_TRUE(wait_state("modified", "1"));
    ASSERT_EQ(ask("answer 0"), "ok");  // Cancel keeps the window
    keys("ctrl+w");
    ASSERT_TRUE(wait_dialog("QUESTION", "Do you want to save your\nexperiment design changes?"))
        << dialogs();
    EXPECT_EQ(state()["shown"], "1");

    ASSERT_EQ(ask("answer 2"), "ok");  // No discards the changes and closes
    keys("ctrl+w");
    EXPECT_TRUE(wait_state("shown", "0")) << dialogs();
    EXPECT_EQ(state()["modified"], "0");
}

TEST_F(ExperimentDialogGui, RunStateOffLocksTheDesignSideAndNoArgumentUnlocks) {
    ASSERT_EQ(ask("sensitive title_field"), "1");
    ASSERT_EQ(ask("sensitive text:Scanora3D"), "1");
    ASSERT_EQ(ask("send SETRUNMACROGUISTATE off"), "1");
    EXPECT_EQ(state()["locked"], "1");
    EXPECT_EQ(ask("sensitive title_field"), "0");
    EXPECT_EQ(ask("sensitive text:Scanora3D"), "0");
    // What stays usable during a run.
    EXPECT_EQ(ask("sensitive note_do_it"), "1");
    EXPECT_EQ(ask("sensitive launch_viewer"), "1");

    ASSERT_EQ(ask("send SETRUNMACROGUISTATE"), "1");
    EXPECT_EQ(state()["locked"], "0");
    EXPECT_EQ(ask("sensitive title_field"), "1");
    EXPECT_EQ(ask("sensitive text:Scanora3D"), "1");
    // A single time point leaves nothing to change on the fly.
    EXPECT_EQ(ask("sensitive tlapse_do_it"), "0");
}

TEST_F(ExperimentDialogGui, ScreenshotsOfEveryStandardTabAndTheRunPage) {
    const int tabs = std::atoi(state()["design_tabs"].c_str());
    ASSERT_GE(tabs, 5) << ask("state");
    for (int tab = 0; tab < tabs; ++tab) {
        ASSERT_TRUE(click("designtab:" + std::to_string(tab)));
        ASSERT_TRUE(wait_state("design_tab", std::to_string(tab))) << ask("state");
        screenshot("design_tab_" + std::to_string(tab));
    }
    ASSERT_TRUE(click("label:Run"));
    ASSERT_TRUE(wait_state("main_page", "1"));
    screenshot("run_page");
}

TEST_F(ExperimentDialogGui, StartScanRunsTheMacroToFinished) {
    const std::string macro =
        write_macro("record.exp", "RECORD first\nRECORD second\nRECORD last\n");
    ASSERT_EQ(ask("config K3D_LAST_EXP_MACRO " + macro), "ok");
    keys("ctrl+l");
    ASSERT_TRUE(wait_state("macro", macro)) << dialogs();
    ASSERT_TRUE(click("tool_start")) << harness_.output();
    ASSERT_TRUE(wait_state("command", "Finished"))
        << ask("state") << dialogs() << record_log() << harness_.output();
    const std::string log = record_log();
    const size_t first = log.find("RECORD first"), last = log.find("RECORD last");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(last, std::string::npos) << log << harness_.output() << dialogs();
    EXPECT_LT(first, last);
    const auto s = state();
    EXPECT_EQ(s.at("running"), "0");
    EXPECT_EQ(s.at("main_page"), "1");  // Start Scan turned to the Run page
    // The run's own counts (no images in this macro).
    EXPECT_EQ(s.at("images"), s.at("taken") + " / " + s.at("planned")) << harness_.output();
    Rect r;
    EXPECT_TRUE(wait_where("label:Images acquired / requested:", &r));
    EXPECT_EQ(ask("sensitive tool_cancel"), "0");
}

// The four time labels of the harness's "times" (joined with "|").
const std::string kDashes = "------------";
std::vector<std::string> time_labels(const std::string& joined) {
    std::vector<std::string> labels;
    std::istringstream in(joined);
    for (std::string label; std::getline(in, label, '|');) labels.push_back(label);
    return labels;
}

TEST_F(ExperimentDialogGui, TimeLapseCounterCountsDownWhileTheRunTimerTicks) {
    const std::string macro = write_macro("lapse.exp", "DO 2\nRECORD t\nTLAPSE 3\nENDDO\n");
    ASSERT_EQ(ask("config K3D_LAST_EXP_MACRO " + macro), "ok");
    keys("ctrl+l");
    ASSERT_TRUE(wait_state("macro", macro)) << dialogs();
    ASSERT_TRUE(click("tool_start")) << harness_.output();
    ASSERT_TRUE(wait_state("counter_shown", "1")) << ask("state") << dialogs();
    const auto during = state();
    const std::string counter = during.at("counter");
    EXPECT_EQ(counter.rfind("Next time point (number 2 of ", 0), 0u) << counter;
    EXPECT_NE(counter.find(" seconds remaining..."), std::string::npos) << counter;
    EXPECT_EQ(ask("sensitive tool_cancel"), "1");
    // Start, current and elapsed time show; the finish is fixed or estimated.
    const std::vector<std::string> running = time_labels(during.at("times"));
    ASSERT_EQ(running.size(), 4u) << during.at("times");
    for (int i = 0; i < 3; ++i) EXPECT_NE(running[i], kDashes) << i;

    ASSERT_TRUE(wait_state("command", "Finished")) << ask("state") << dialogs();
    const auto after = state();
    EXPECT_EQ(after.at("counter_shown"), "0");
    const std::vector<std::string> labels = time_labels(after.at("times"));
    ASSERT_EQ(labels.size(), 4u) << after.at("times");
    EXPECT_EQ(labels[0], kDashes);
    EXPECT_EQ(labels[1], kDashes);
    EXPECT_EQ(labels[3], kDashes);
    EXPECT_NE(labels[2], kDashes) << "elapsed is kept";
    EXPECT_EQ(ask("sensitive tool_cancel"), "0");
}

// Seconds of the day of a time label ("%e %b %T"), or of an elapsed time
// ("%d:%.2d:%.2d"); -1 for anything else.
long label_seconds(const std::string& label) {
    int h = 0, m = 0, s = 0;
    const size_t last_blank = label.rfind(' ');
    const std::string clock =
        last_blank == std::string::npos ? label : label.substr(last_blank + 1);
    if (std::sscanf(clock.c_str(), "%d:%d:%d", &h, &m, &s) != 3) return -1;
    return h * 3600L + m * 60L + s;
}

TEST_F(ExperimentDialogGui, EstimatedFinishFollowsProgressBelowSixSecondsAndIsFixedFromSix) {
    struct Case {
        const char* macro;
        const char* kind;  // "progress", "dashes" (no progress) or "fixed"
    };
    const Case cases[] = {
        {"OPF t\nDO 2\nCCD\nWRT\nTLAPSE 5\nENDDO\nCLF\n", "progress"},
        {"OPF t\nDO 2\nRECORD t\nTLAPSE 5\nENDDO\nCLF\n", "dashes"},
        {"OPF t\nDO 2\nCCD\nWRT\nTLAPSE 6\nENDDO\nCLF\n", "fixed"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string macro = write_macro("finish" + std::to_string(++n) + ".exp", c.macro);
        ASSERT_EQ(ask("config K3D_LAST_EXP_MACRO " + macro), "ok");
        keys("ctrl+l");
        ASSERT_TRUE(wait_state("macro", macro)) << dialogs();
        ASSERT_TRUE(click("tool_start")) << harness_.output();
        ASSERT_TRUE(wait_state("counter_shown", "1")) << ask("state") << dialogs();
        // During the wait, once a tick has seen the time point's progress.
        std::vector<std::string> labels;
        const bool ticked = ct_test::wait_until(
            [&] {
                labels = time_labels(state().at("times"));
                return labels.size() == 4 && labels[2] != "0:00:00";
            },
            30s);
        ASSERT_TRUE(ticked) << ask("state");
        const long start = label_seconds(labels[0]), elapsed = label_seconds(labels[2]);
        ASSERT_GE(start, 0) << labels[0];
        ASSERT_GE(elapsed, 0) << labels[2];
        const std::string kind = c.kind;
        if (kind == "dashes") {
            EXPECT_EQ(labels[3], kDashes);
        } else if (kind == "progress") {
            // One picture of two: start + elapsed / 0.5.
            EXPECT_EQ(label_seconds(labels[3]), (start + 2 * elapsed) % 86400)
                << labels[0] << " | " << labels[3] << "\n"
                << ask("state");
        } else {
            // Start + 6, which the first wait moves by the lapse minus its
            // whole seconds (the first acquisition's share: 0 or 1 here).
            const long finish = label_seconds(labels[3]);
            const long after = (finish - start + 86400) % 86400;
            EXPECT_TRUE(after == 6 || after == 7) << labels[0] << " | " << labels[3];
            // Fixed: later ticks keep it while the elapsed time grows.
            ASSERT_TRUE(ct_test::wait_until(
                [&] {
                    labels = time_labels(state().at("times"));
                    return labels.size() == 4 && label_seconds(labels[2]) >= elapsed + 2;
                },
                30s))
                << ask("state");
            EXPECT_EQ(label_seconds(labels[3]), finish) << labels[3];
        }
        ASSERT_TRUE(wait_state("command", "Finished")) << ask("state") << dialogs();
    }
}

TEST_F(ExperimentDialogGui, StartScanDuringARunOnlyPausesAndContinues) {
    const std::string macro = write_macro("lapse.exp", "DO 2\nRECORD t\nTLAPSE 3\nENDDO\n");
    ASSERT_EQ(ask("config K3D_LAST_EXP_MACRO " + macro), "ok");
    keys("ctrl+l");
    ASSERT_TRUE(wait_state("macro", macro)) << dialogs();
    // A changed design: the first press asks to save it (No runs the macro
    // as it is); a press that ran the checks again would ask again.
    type_experiment_name("changed");
    ASSERT_TRUE(wait_state("modified", "1")) << ask("state");
    ASSERT_EQ(ask("answer 2"), "ok");
    const size_t before = formkit::read_dialog_records(sink_).size();
    ASSERT_TRUE(click("tool_start")) << harness_.output();
    ASSERT_TRUE(wait_state("counter_shown", "1")) << ask("state") << dialogs();
    const auto asked = formkit::read_dialog_records(sink_);
    ASSERT_EQ(asked.size(), before + 1) << dialogs();
    EXPECT_EQ(asked.back().first, "QUESTION");
    EXPECT_EQ(asked.back().second, "Do you want to save your\nexperiment design changes?");

    // The next step after the wait finds the pause request and stops there.
    ASSERT_TRUE(click("tool_start"));
    ASSERT_TRUE(wait_state("pause", "01")) << ask("state");
    EXPECT_EQ(state().at("running"), "1");
    ASSERT_TRUE(click("tool_start"));
    ASSERT_TRUE(wait_state("command", "Finished")) << ask("state") << dialogs();
    EXPECT_EQ(formkit::read_dialog_records(sink_), asked) << "no check ran during the run";
    EXPECT_EQ(state().at("pause"), "00");
    EXPECT_EQ(state().at("modified"), "1");
}

TEST_F(ExperimentDialogGui, EditOpensTheMacroEditorAndItsSaveReloadsTheDialog) {
    type_experiment_name("edited");
    keys("ctrl+s");
    const std::string saved = macros_ + "/edited.exp";
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return ct_test::read_file(saved).find("#KEY ") != std::string::npos; }, 30s))
        << dialogs() << harness_.output();
    ASSERT_TRUE(wait_state("type", "1")) << ask("state");
    const std::string designed = ct_test::read_file(saved);

    // The Edit tool shows the editor with the lines before the design block.
    ASSERT_TRUE(click("tool_edit")) << harness_.output();
    ASSERT_TRUE(ct_test::wait_until([&] { return ask("editor shown") == "1 0"; }, 30s))
        << harness_.output();
    EXPECT_EQ(ask("editor text"), designed.substr(0, designed.find("#KEY ")));
    EXPECT_EQ(ask("editor message"), "Loaded file " + saved + ".");

    // A line typed at the start, saved with Ctrl+S.
    Rect text;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            std::istringstream in(ask("editor where text_w"));
            return bool(in >> text.x >> text.y >> text.w >> text.h);
        },
        30s));
    xdotool({"mousemove", std::to_string(text.x + 20), std::to_string(text.y + 20)});
    xdotool({"click", "1"});
    xdotool({"key", "--clearmodifiers", "ctrl+Home"});
    xdotool({"type", "--delay", "30", "RECORD edited"});
    xdotool({"key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(ct_test::wait_until([&] { return ask("editor modified") == "1"; }, 30s));
    const size_t updates_before = record_log().size();
    xdotool({"key", "--clearmodifiers", "ctrl+s"});
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return ct_test::read_file(saved).rfind("RECORD edited\n", 0) == 0; }, 30s))
        << ask("editor message") << harness_.output();
    EXPECT_EQ(ct_test::read_file(saved),
              "RECORD edited\n" + designed.substr(0, designed.find("#KEY ")));
    EXPECT_EQ(ask("editor message"), "Saved file " + saved + ".");

    // The save made the file the current macro and had the dialog reload it.
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            const std::string log = record_log();
            const size_t at = log.rfind("UPDATEMAC");
            return at != std::string::npos && at >= updates_before;
        },
        30s))
        << record_log();
    EXPECT_EQ(state()["macro"], saved);
    EXPECT_EQ(title(), "Design/Run Experiment: edited.exp");
    // The saved file has lost its design lines: the reload takes it as a
    // custom macro and says so.
    EXPECT_TRUE(wait_state("type", "4")) << ask("state") << dialogs() << designed;
    EXPECT_TRUE(wait_dialog("WARNING",
                            "Experiment Macro has no Experiment Designer\ninformation. Although "
                            "the experiment may still\nbe valid, the Design Experiment tab page "
                            "will not\nreflect the experiment contents.\n\n(The macro file may "
                            "have been edited.)\n"))
        << dialogs();

    // Ctrl+Q without changes closes the editor at once; File > Edit...
    // (Ctrl+E) opens it again on the current macro.
    xdotool({"key", "--clearmodifiers", "ctrl+q"});
    ASSERT_TRUE(ct_test::wait_until([&] { return ask("editor shown") == "0 0"; }, 30s));
    keys("ctrl+e");
    ASSERT_TRUE(ct_test::wait_until([&] { return ask("editor shown") == "1 0"; }, 30s));
    EXPECT_EQ(ask("editor text"), ct_test::read_file(saved));
}

// The editor's command list reads its usage texts from the help file shipped
// under the install base; a click shows one, a double click inserts the name.
TEST_F(ExperimentDialogGui, EditorCommandListShowsUsageFromTheShippedHelpFile) {
    const std::string help = env_.base() + "/help/K3DMacroDescriptions";
    ASSERT_NE(ct_test::read_file(help).find("\\IC\\"), std::string::npos) << help;
    ASSERT_TRUE(click("tool_edit")) << harness_.output();
    ASSERT_TRUE(ct_test::wait_until([&] { return ask("editor shown") == "1 0"; }, 30s))
        << harness_.output();
    EXPECT_EQ(ask("editor message"), "Use File->Open to choose a file.");

    // The list as the window holds it: control words and visible keywords
    // in byte order, without STOP, the left-out words and hidden keywords.
    std::vector<std::string> names;
    {
        std::istringstream in(ask("editor items"));
        for (std::string line; std::getline(in, line);) names.push_back(line);
    }
    auto listed = [&](const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    for (const char* word :
         {"DO", "ENDDO", "IF", "ENDIF", "PAUSE", "TLAPSE", "UWAIT", "WAIT", "FOCUS", "SCANZWT"})
        EXPECT_TRUE(listed(word)) << word;
    for (const char* word : {"STOP", "UPDATEMAC", "UPDATEEXPDESIGNFSIZE"})
        EXPECT_FALSE(listed(word)) << word;
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_TRUE(std::adjacent_find(names.begin(), names.end()) == names.end());

    auto item = [&](const std::string& name, Rect* r) {
        return ct_test::wait_until(
            [&] {
                std::istringstream in(ask("editor item " + name));
                return bool(in >> r->x >> r->y >> r->w >> r->h);
            },
            30s);
    };
    // A double click selects the word, then inserts it at the cursor.
    Rect r;
    ASSERT_TRUE(item("ENDDO", &r)) << harness_.output();
    xdotool({"mousemove", std::to_string(r.x + 5), std::to_string(r.y + r.h / 2)});
    xdotool({"click", "--repeat", "2", "--delay", "60", "1"});
    EXPECT_TRUE(ct_test::wait_until([&] { return ask("editor text") == "ENDDO"; }, 30s))
        << ask("editor text");
    EXPECT_EQ(ask("editor message"), "No Usage Info For: ENDDO");

    // Selections from the keyboard (no clicks, which could pair up into
    // double clicks) show the usage texts of the shipped file.
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"IC", "Usage: IC command"},
        {"DO", "Usage: DO N"},
        {"IF", "Usage: IF T=value1[,value2][,value3]..."},
        {"SCANZWT",
         "Usage: SCANZWT SAVE,SHTYPE,ORDER,NUMZ,ZSTEP,ZTYPE,ZBACKLASH,NUMW,EX1,EM1,ND1,EXP1,CAM1,"
         "READOUT1,SHUT1,...EXN,EMN,NDN,EXPN,CAMN,READOUTN,SHUTN,NUMT,TLAPSE"},
        {"ENDDO", "No Usage Info For: ENDDO"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(item(c.name, &r)) << c.name << harness_.output();
        xdotool({"key", "--clearmodifiers", "space"});
        EXPECT_TRUE(ct_test::wait_until([&] { return ask("editor message") == c.message; }, 30s))
            << c.name << ": " << ask("editor message") << dialogs();
    }
    EXPECT_EQ(dialogs().find("Can't read file"), std::string::npos) << dialogs();
    EXPECT_EQ(ask("editor text"), "ENDDO");
}

// Search and replace on text typed into the editor: the message each gives
// and the file a Save then writes.
TEST_F(ExperimentDialogGui, EditorSearchAndReplaceTypedIntoTheEditor) {
    const std::string path = write_macro("search.exp", "RECORD search\n");
    ASSERT_EQ(ask("config K3D_LAST_EXP_MACRO " + path), "ok");
    keys("ctrl+l");
    ASSERT_TRUE(wait_state("macro", path)) << dialogs();
    ASSERT_TRUE(click("tool_edit")) << harness_.output();
    ASSERT_TRUE(ct_test::wait_until([&] { return ask("editor shown") == "1 0"; }, 30s))
        << harness_.output();
    ASSERT_EQ(ask("editor text"), "RECORD search\n");

    const struct {
        const char* text;
        const char* pattern;
        const char* replacement;
        const char* item;
        const char* shown;
        const char* saved;
    } cases[] = {
        {"aaaa", "a", "b", "Replace Text", "Made 4 replacements.", "bbbb\n"},
        {"aa", "a", "aa", "Replace Text", "Made 2 replacements.", "aaaa\n"},
        {"xaybxa", "a", "", "Replace Text", "Made 2 replacements.", "xybx\n"},
        // Typing leaves the cursor after the last occurrence.
        {"abcabc", "abc", "", "Find Next", "Pattern found at position 0.", "abcabc\n"},
        {"aaaa", "aa", "", "Show All", "Found 3 occurrences.", "aaaa\n"},
        {"abc", "", "", "Show All", "Specify a search pattern.", "abc\n"},
        // An empty text is saved as an empty file.
        {"", "a", "", "Find Next", "No text to search.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern + " / " + c.item);
        ASSERT_TRUE(editor_type("text_w", c.text));
        ASSERT_TRUE(ct_test::wait_until([&] { return ask("editor text") == c.text; }, 30s))
            << ask("editor text");
        ASSERT_TRUE(editor_type("search_text", c.pattern));
        ASSERT_TRUE(editor_type("replace_text", c.replacement));
        ASSERT_TRUE(editor_search_menu(c.item)) << harness_.output();
        EXPECT_TRUE(ct_test::wait_until([&] { return ask("editor message") == c.shown; }, 30s))
            << ask("editor message");

        Rect text;
        ASSERT_TRUE(editor_where("text_w", &text));
        xdotool({"mousemove", std::to_string(text.x + 20), std::to_string(text.y + 20)});
        xdotool({"key", "--clearmodifiers", "ctrl+s"});
        EXPECT_TRUE(ct_test::wait_until([&] { return ct_test::read_file(path) == c.saved; }, 30s))
            << ct_test::read_file(path) << "\n"
            << ask("editor message");
        EXPECT_TRUE(ct_test::wait_until(
            [&] { return ask("editor message") == "Saved file " + path + "."; }, 30s))
            << ask("editor message");
    }
}

TEST_F(ExperimentDialogGui, StartScanWithoutAMacroRefuses) {
    ASSERT_TRUE(click("tool_start"));
    EXPECT_TRUE(wait_dialog("ERROR", "You Must Open Or Design\nAn Experiment Macro")) << dialogs();
    EXPECT_EQ(state()["running"], "0");
    EXPECT_EQ(state()["main_page"], "1");
}

}  // namespace

// The intensity graph choice of the Run page enables the experiment's
// intensity graph for the maximum or the mean, or disables it.
TEST_F(ExperimentDialogGui, IntensityGraphChoiceSetsTheGraph) {
    struct Case {
        int item;
        const char* statistic;
    } cases[] = {{2, "7"}, {0, "0"}, {1, "6"}};
    // On, for the maximum, at start, and the choice says so.
    EXPECT_EQ(state()["graph"], "6");
    EXPECT_EQ(state()["graph_choice"], "Maximum Intensity");
    for (const Case& c : cases) {
        ASSERT_EQ(ask("pick intensity_combo " + std::to_string(c.item)), "ok");
        EXPECT_TRUE(wait_state("graph", c.statistic)) << c.item << " " << ask("state");
    }
}
