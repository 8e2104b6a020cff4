// A program's Help button, pressed as a user presses it, opens the help
// viewer on the program's page: the program runs in a session on its own X
// server with its windows named, the test clicks the button through XTest
// and waits for the viewer's text to show.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ct_test/arena_env.hpp"
#include "ct_test/ctuser_base.hpp"
#include "ct_test/layout_check.hpp"
#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"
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
// sits in its bottom row, below the Help buttons of its rows), 0 for none.
Window lowest(Display* d, const std::vector<Window>& ws) {
    Window best = 0;
    int best_y = -1;
    for (Window w : ws) {
        Window child = 0;
        int x = 0, y = 0;
        XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
        if (y > best_y) best = w, best_y = y;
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
    const char* page;                // the help page its Help opens
    std::vector<std::string> press;  // the windows clicked in turn, by name
};

void PrintTo(const Program& p, std::ostream* os) {
    *os << p.name;
}

class HelpButton : public testing::TestWithParam<Program> {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("CT_STAGE"), nullptr) << "CT_STAGE is not set";
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        env_.dir().setenv("CT_SIZE", "64");
        env_.dir().setenv("WM_NAME_WINDOWS", "1");
        env_.dir().setenv("WM_NAME_CONTENTS", "1");
        // The task builder makes a message queue that the kill at the end
        // leaves behind: a key of this test's own, the queue removed after.
        queue_key_ = ct_test::unique_queue_key(0);
        env_.dir().setenv("LVQ_TASK_BUILDER_QUEUE_KEY", std::to_string(queue_key_));
        ASSERT_EQ(env_.session_launcher("start", env_.file("start.log")), 0)
            << ct_test::read_file(env_.file("start.log"));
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
        env_.session_launcher("stop", env_.file("stop.log"));
        if (const int id = msgget(queue_key_, 0); queue_key_ > 0 && id >= 0)
            msgctl(id, IPC_RMID, nullptr);
    }

    ct_test::ArenaEnv env_{"hb"};
    ct_test::Xvfb xvfb_;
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
    const std::string program = env_.base() + "/bin/x86_64/" + p.name;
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
        execl(program.c_str(), p.name, static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(program_, program_);
    for (const std::string& target : p.press) {
        Window w = 0;
        ASSERT_TRUE(ct_test::wait_until(
            [&] {
                w = lowest(display_, viewable_named(display_, target));
                return w != 0;
            },
            30s))
            << p.name << " shows no \"" << target << "\"; its output:\n"
            << ct_test::read_file(log);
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
        << [&] {
               std::string all;
               for (const std::string& n : ct_test::window_names(xvfb_.display()))
                   all += n.substr(0, 80) + "\n";
               return all;
           }();
}

const std::vector<std::string> kButton{"Help"};
const std::vector<std::string> kMenu{"Help", "On Window"};
const std::vector<std::string> kMenuDots{"Help", "On Window..."};

// One Help per program; a window with several presses its lowest, its own.
// Left out: the two picture-import menus (their converters are outside
// programs the tree does not build, and a menu whose program is missing ends
// after its error dialog), the programs that need an image window at start
// (FrameReel, Print, SlicePlot, ModelTrace3D), and the acquisition program.
const Program kPrograms[] = {
    {"ATPlateScan2Olvenra", "ATPlateScan2Olvenra", kButton},
    {"AreaTally", "AreaTally", kButton},
    {"AxisMatch", "Convert", kButton},
    {"ChainForge", "ChainForge", kMenu},
    {"Colocalization", "ColocalizationROI", kButton},
    {"ContourSeek", "ShapeSeek", kButton},
    {"DorvinAnalysis", "DorvinAnalysis", kButton},
    {"DorvinPsfGauge", "DorvinPsfGauge", kButton},
    {"DorvinReconstructionUI", "DorvinReconstruction", kButton},
    {"DorvinView", "The_Localization_Results_Viewer", kButton},
    {"EdgeBoost", "EdgeBoost", kButton},
    {"FlashtraceAnalysis", "FlashtraceAnalysisOptions", kButton},
    {"FrapStudio", "FrapStudio", kButton},
    {"FretMeter", "FretMeter", kMenuDots},
    {"OtfForge", "Convert", kButton},
    {"OtfModelMenu", "OtfModelMenu", kButton},
    {"PixelProbe", "PixelProbe", kMenu},
    {"PlaneResize", "PlaneResize", kButton},
    {"PrinterDesk", "PrinterDesk", kButton},
    {"PsfToOtfMenu", "OtfForge", kButton},
    {"RegionColoc", "Colocalization", kButton},
    {"RoiSketch", "RoiSketch", kMenuDots},
    {"ShapeAssembler", "SolidComposer", kMenuDots},
    {"SpectrumMenu", "SpectrumMenu", kButton},
    {"Stitch", "Stitch", kButton},
    {"Straight", "Straight", kButton},
    {"VortaSIReconstruction", "VortaSIReconstruction", kButton},
    {"VoxelGlance", "VoxelGlance", kButton},
};

INSTANTIATE_TEST_SUITE_P(Programs, HelpButton, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Program>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
