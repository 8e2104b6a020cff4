// A program's Help button, pressed as a user presses it, opens the help
// viewer on the program's page: the program runs in a session on its own X
// server with its windows named (over an image window where it needs one),
// the test clicks the button through XTest and waits for the viewer's text
// to show.
#include "monitor_session.hpp"
// After gtest and Xlib.
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ct_test/ctuser_base.hpp"
#include "ct_test/layout_check.hpp"
#include "page.hpp"

namespace {

using namespace std::chrono_literals;

// The viewable windows of that name.
std::vector<Window> viewable_named(Display* d, const std::string& wanted) {
    std::vector<Window> found, todo{DefaultRootWindow(d)};
    while (!todo.empty()) {
        const Window w = todo.back();
        todo.pop_back();
        char* name = nullptr;
        XWindowAttributes a{};
        if (XFetchName(d, w, &name) && name && wanted == name && XGetWindowAttributes(d, w, &a) &&
            a.map_state == IsViewable)
            found.push_back(w);
        if (name) XFree(name);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d, w, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) todo.push_back(children[i]);
            if (children) XFree(children);
        }
    }
    return found;
}

// The one of the windows lowest on the screen (a window's own Help button
// sits in its bottom row, below the Help buttons of its rows), or with `top`
// the highest (a menu bar's Help above them all); 0 for none.
Window lowest(Display* d, const std::vector<Window>& ws, bool top = false) {
    Window best = 0;
    int best_y = 0;
    for (Window w : ws) {
        Window child = 0;
        int x = 0, y = 0;
        XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
        if (!best || (top ? y < best_y : y > best_y)) best = w, best_y = y;
    }
    return best;
}

int ignore_errors(Display*, XErrorEvent*) {
    return 0;
}

void click(Display* d, Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), a.width / 2, a.height / 2, &x, &y, &child);
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
}

struct Program {
    const char* name;
    const char* page;                 // the help page its Help opens
    std::vector<std::string> press;   // the windows clicked in turn, by name
    std::vector<std::string> args;    // its command line
    bool window = false;              // needs image window 1 at start
    const char* converter = nullptr;  // the outside program it runs
};

Program entry(const char* name, const char* page, const std::vector<std::string>& press,
              const std::vector<std::string>& args = {}, bool window = false,
              const char* converter = nullptr) {
    return Program{name, page, press, args, window, converter};
}

void PrintTo(const Program& p, std::ostream* os) {
    *os << p.name;
}

class HelpButton : public monitor_test::MonitorSession,
                   public testing::WithParamInterface<Program> {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("CT_STAGE"), nullptr) << "CT_STAGE is not set";
        env_.dir().setenv("WM_NAME_WINDOWS", "1");
        env_.dir().setenv("WM_NAME_CONTENTS", "1");
        // The task builder makes a message queue that the kill at the end
        // leaves behind: a key of this test's own, the queue removed after.
        queue_key_ = ct_test::unique_queue_key(0);
        env_.dir().setenv("LVQ_TASK_BUILDER_QUEUE_KEY", std::to_string(queue_key_));
        MonitorSession::SetUp();
        if (HasFatalFailure()) return;
        display_ = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_NE(display_, nullptr);
        XSetErrorHandler(ignore_errors);
    }
    void TearDown() override {
        // The program and the viewer it started share a process group.
        if (program_ > 0) {
            kill(-program_, SIGKILL);
            ct_test::wait_child(program_, 10s);
        }
        if (display_) XCloseDisplay(display_);
        MonitorSession::TearDown();
        if (const int id = msgget(queue_key_, 0); queue_key_ > 0 && id >= 0)
            msgctl(id, IPC_RMID, nullptr);
    }

    // Window 1 of a small ramp, shown.
    void ramp_window() {
        ASSERT_NE(open_window(1, 64, 32), nullptr);
        std::vector<uint16_t> ramp(64 * 32);
        for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint16_t(i % 1000);
        ASSERT_TRUE(write_plane(1, 64, 32, 0, 0, 0, ramp));
        place(1, 200, 100);
        IMClose(1);
    }

    // The install base's programs as a folder of this test's own, links to
    // the stage's beside a stand-in for the outside converter, which the
    // menu only needs to find executable.
    void stand_in_converter(const std::string& name) {
        namespace fs = std::filesystem;
        const fs::path bin = fs::path(env_.base()) / "bin";
        const fs::path stage = fs::read_symlink(bin);
        fs::remove(bin);
        fs::create_directories(bin / "x86_64");
        for (const auto& e : fs::directory_iterator(stage / "x86_64"))
            fs::create_symlink(e.path(), bin / "x86_64" / e.path().filename());
        const std::string converter = (bin / "x86_64" / name).string();
        ct_test::write_file(converter, "#!/bin/sh\nexit 0\n");
        ASSERT_EQ(chmod(converter.c_str(), 0755), 0);
    }

    // The names of the server's windows, for a failure's message.
    std::string all_names() {
        std::string all;
        for (const std::string& n : ct_test::window_names(xvfb_.display()))
            all += n.substr(0, 80) + "\n";
        return all;
    }

    Display* display_ = nullptr;
    pid_t program_ = 0;
    key_t queue_key_ = 0;
};

TEST_P(HelpButton, OpensTheViewerOnTheProgramsPage) {
    const Program p = GetParam();
    show_help::Page page;
    std::string error;
    const std::string help = std::string(std::getenv("CT_STAGE")) + "/help";
    ASSERT_TRUE(show_help::load_page(help + "/" + p.page + ".html", help, &page, &error)) << error;
    if (p.window) ramp_window();
    if (p.converter) stand_in_converter(p.converter);
    ASSERT_FALSE(HasFatalFailure());
    const std::string program = env_.base() + "/bin/x86_64/" + p.name;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), p.args.begin(), p.args.end());
    const std::string log = env_.file("program.log");
    const pid_t parent = getpid();
    program_ = fork();
    ASSERT_GE(program_, 0);
    if (program_ == 0) {
        setpgid(0, 0);
        ct_test::end_with_parent(parent);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // A menu asks its input file on standard input.
        if (const int in = open("/dev/null", O_RDONLY); in >= 0) dup2(in, 0);
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execv(program.c_str(), args.data());
        _exit(127);
    }
    setpgid(program_, program_);
    for (size_t i = 0; i < p.press.size(); ++i) {
        const std::string& target = p.press[i];
        // A menu's Help is the menu bar's, the highest of the window's.
        const bool menu_bar = i == 0 && p.press.size() > 1;
        Window w = 0;
        ASSERT_TRUE(ct_test::wait_until(
            [&] {
                w = lowest(display_, viewable_named(display_, target), menu_bar);
                return w != 0;
            },
            30s))
            << p.name << " shows no \"" << target << "\"; its output:\n"
            << ct_test::read_file(log) << "the windows:\n"
            << all_names();
        click(display_, w);
    }
    const std::string shown = "text:" + page.text.substr(0, page.text.find('\n'));
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            for (const std::string& n : ct_test::window_names(xvfb_.display()))
                if (n.rfind(shown, 0) == 0) return true;
            return false;
        },
        20s))
        << "no viewer shows " << p.page << "; the windows:\n"
        << all_names();
}

const std::vector<std::string> kButton{"Help"};
const std::vector<std::string> kMenu{"Help", "On Window"};
const std::vector<std::string> kMenuDots{"Help", "On Window..."};

// One Help per program; a window with several presses its lowest, its own,
// and a menu bar's Help is the highest.
// The acquisition program has a test of its own. The picture-import menus run
// converters the tree does not build, and a menu whose program is missing
// ends after its error dialog: they run beside a stand-in.
const Program kPrograms[] = {
    entry("ATPlateScan2Olvenra", "ATPlateScan2Olvenra", kButton),
    entry("AreaTally", "AreaTally", kButton),
    entry("AxisMatch", "Convert", kButton),
    entry("ChainForge", "ChainForge", kMenu),
    entry("Colocalization", "ColocalizationROI", kButton),
    entry("ContourSeek", "ShapeSeek", kButton),
    entry("DorvinAnalysis", "DorvinAnalysis", kButton),
    entry("DorvinPsfGauge", "DorvinPsfGauge", kButton),
    entry("DorvinReconstructionUI", "DorvinReconstruction", kButton),
    entry("DorvinView", "The_Localization_Results_Viewer", kButton),
    entry("EdgeBoost", "EdgeBoost", kButton),
    entry("FlashtraceAnalysis", "FlashtraceAnalysisOptions", kButton),
    entry("FrameReel", "FrameReel", kButton, {"1"}, true),
    entry("FrapStudio", "FrapStudio", kButton),
    entry("FretMeter", "FretMeter", kMenuDots),
    entry("IseeImportMenu", "IseeImportMenu", kButton, {}, false, "isee2lv"),
    entry("ModelTrace3D", "ModelTrace3D", kMenu, {}, true),
    entry("OtfForge", "Convert", kButton),
    entry("OtfModelMenu", "OtfModelMenu", kButton),
    entry("PixelProbe", "PixelProbe", kMenu),
    entry("PicImportMenu", "PicImportMenu", kButton, {}, false, "pic2lv"),
    entry("PlaneResize", "PlaneResize", kButton),
    entry("Print", "Print", kButton, {"1"}, true),
    entry("PrinterDesk", "PrinterDesk", kButton),
    entry("PsfToOtfMenu", "OtfForge", kButton),
    entry("RegionColoc", "Colocalization", kButton),
    entry("RoiSketch", "RoiSketch", kMenuDots),
    entry("ShapeAssembler", "SolidComposer", kMenuDots),
    entry("SlicePlot", "SlicePlot", kButton, {"1"}, true),
    entry("SpectrumMenu", "SpectrumMenu", kButton),
    entry("Stitch", "Stitch", kButton),
    entry("Straight", "Straight", kButton),
    entry("VortaSIReconstruction", "VortaSIReconstruction", kButton),
    entry("VoxelGlance", "VoxelGlance", kButton),
};

INSTANTIATE_TEST_SUITE_P(Programs, HelpButton, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Program>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
