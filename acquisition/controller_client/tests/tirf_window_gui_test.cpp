// The window "TIRF Illumination Settings" on a real X server against a
// scripted controller: the slider marks where Block, marker and
// Epifluorescence lie, a typed depth, the back-aperture lock and Done.
#include <gtest/gtest.h>
// X after GoogleTest: Xlib's None would hide the test library's own.
#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <Xm/Scale.h>
#include <Xm/ScrollBar.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "controller_client/filter_panel.h"
#include "controller_client/laser_path.h"
#include "controller_client/light_path.h"
#include "controller_client/pc_keywords.h"
#include "controller_client/tirf.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/xwd.hpp"
#include "ct_test/xvfb.hpp"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "link_fixture.hpp"
#include "scripted_peer.hpp"

namespace {

// Drives the TIRF settings window and the filter monitor through real X windows while a scripted
// peer plays the controller and records the frames it gets. Each test runs its body in a forked
// child, which connects to the peer, starts the toolkit, opens the window and then alternates
// input with pumping and checks. Nothing dispatches X events in the background, so the helpers
// that wait for a window, a colour or a state pump on every round. Checks look at pixels and
// window names, at recorded frames and at stored configuration values. A body returns 0 or the
// number of its failed step, which the parent reads as the exit status.
Display* display() {
    return XtDisplay(topshell);
}

// The XSync makes the server finish earlier requests first, so the events they cause are already
// queued when the loop starts; False keeps those events instead of discarding them.
// XtAppProcessEvent would block on an empty queue, hence the XtAppPending test before each call.
void pump() {
    XtAppContext app = WMRetAppContext();
    XSync(display(), False);
    while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
}

// The mapped windows named `name` under the root, in tree order.
std::vector<Window> find_windows(const std::string& name) {
    Display* d = display();
    std::vector<Window> found;
    // An explicit stack instead of recursion: the last entry is taken next, so a window is visited
    // before its children.
    std::vector<Window> todo = {DefaultRootWindow(d)};
    while (!todo.empty()) {
        const Window w = todo.back();
        todo.pop_back();
        char* text = nullptr;
        // XFetchName allocates the string, so it is freed whether or not it matched. The
        // comparison is for the whole name: "Laser Ready" does not find "Laser Ready and Active".
        const bool match = XFetchName(d, w, &text) && text && name == text;
        if (text) XFree(text);
        XWindowAttributes a;
        // IsViewable also requires mapped ancestors, so a mapped window inside a hidden parent is
        // left out.
        if (match && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable)
            found.push_back(w);
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d, w, &root, &parent, &children, &count)) {
            // Pushed last to first so that the first child is popped first, which gives the
            // promised tree order. The test before the decrement keeps the unsigned index from
            // wrapping when count is 0.
            for (unsigned i = count; i-- > 0;) todo.push_back(children[i]);
            if (children) XFree(children);
        }
    }
    return found;
}

// The mapped windows whose widgets are named `name`, in tree order.
std::vector<Window> widget_windows(const std::string& name) {
    Display* d = display();
    std::vector<Window> found;
    std::vector<Window> todo = {DefaultRootWindow(d)};
    while (!todo.empty()) {
        const Window w = todo.back();
        todo.pop_back();
        // Null for windows that no widget of this process owns, so it is tested before XtName
        // reads the widget.
        Widget widget = XtWindowToWidget(d, w);
        XWindowAttributes a;
        if (widget && name == XtName(widget) && XGetWindowAttributes(d, w, &a) &&
            a.map_state == IsViewable)
            found.push_back(w);
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d, w, &root, &parent, &children, &count)) {
            for (unsigned i = count; i-- > 0;) todo.push_back(children[i]);
            if (children) XFree(children);
        }
    }
    return found;
}

// Polls until a viewable window has this name and returns the first in tree order, or 0 when the
// wait runs out, so callers must test the result before using it.
Window shown(const std::string& name) {
    Window found = 0;
    ct_test::wait_until([&] {
        pump();
        auto all = find_windows(name);
        found = all.empty() ? 0 : all.front();
        return found != 0;
    });
    return found;
}

// Presses and releases button 1 at the window's centre through the server, so the event takes the
// same route as a real mouse click. Flushing only sends the requests: the widget's callbacks run
// when the caller pumps afterwards.
void click(Window w) {
    Display* d = display();
    XWindowAttributes a;
    XGetWindowAttributes(d, w, &a);
    int x = 0, y = 0;
    Window child = 0;
    // XTest motion takes root coordinates, so the centre is translated from the window's own.
    XTranslateCoordinates(d, w, DefaultRootWindow(d), a.width / 2, a.height / 2, &x, &y, &child);
    XTestFakeMotionEvent(d, DefaultScreen(d), x, y, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XFlush(d);
}

// The red, green and blue bytes of the pixel at (x, y) of the window.
bool pixel(Window w, int x, int y, int rgb[3]) {
    XImage* image = XGetImage(display(), w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    // Expects red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0xff0000 gives 255, 0, 0.
    rgb[0] = int((p >> 16) & 0xff), rgb[1] = int((p >> 8) & 0xff), rgb[2] = int(p & 0xff);
    return true;
}

// Exact match without tolerance. A pixel that cannot be read counts as a mismatch, and rgb is
// looked at only after pixel() has filled it.
bool is_colour(Window w, int x, int y, int r, int g, int b) {
    int rgb[3];
    return pixel(w, x, y, rgb) && rgb[0] == r && rgb[1] == g && rgb[2] == b;
}

// The X server belongs to the parent's fixture, while the peer is created inside the child's body.
// The parent's peer_ therefore stays null, and sent() may be used only inside a body, after the
// peer exists.
class TirfWindow : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        // A fatal failure here keeps GoogleTest from running the test body, so no child is forked
        // without a display server.
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        errors_to_stderr();
    }
    // TIRF with back-aperture focus, a two-laser module (488 active),
    // Block 1400, marker 2000, Epifluorescence 4400; `changes` replace or
    // add replies.
    void start_controller(const std::map<std::string, std::string>& changes = {}) {
        std::map<std::string, std::string> replies = {
            {"GET_TBKFI_INFO", "0,0,0,1,0,1,0"},
            {"GET_LASER_INFO,1",
             "1,2,2,405,1,405.00,10.000,100.00,10.00,100.00,0.00,0.00,Cube 405,"
             "488,1,488.00,4.000,50.00,10.00,100.00,0.00,0.00,Sapphire 488"},
            {"GET_LASER_STATUS,1", "1,2,2,2,1,0,0.00,2,1,1,0.00"},
            {"GET_LASER_OPTICS_INFO", "1,1"},
            {"FI_GET_WAVE_INFO", "60"},
            {"GET_TIRF_INFO", "1500.0,1400.0,2000.0,0.0,4400.0"},
            {"FI_GET_TIRF_Z_INFO", "5.0,-1750.0,2280.0"}};
        for (const auto& [command, reply] : changes) replies[command] = reply;
        // The map is captured by value because the peer goes on answering after this function and
        // its local map are gone.
        peer_ = std::make_unique<link_test::ScriptedPeer>([replies](const std::string& frame) {
            std::string command = frame;
            // The keys of the map carry no terminator, whereas frames passed to sent() must
            // include the ";".
            if (!command.empty() && command.back() == ';') command.pop_back();
            // Depth commands are answered with their own argument: the prefix has 15 characters,
            // so "SET_TIRF_DEPTH,1600.00" returns "1600.00". Other commands are looked up whole,
            // and an unlisted one gets an empty reply.
            if (command.rfind("SET_TIRF_DEPTH,", 0) == 0) return command.substr(15);
            auto it = replies.find(command);
            return it == replies.end() ? std::string() : it->second;
        });
        connect_to(peer_->port());
        vResetLightPath();
    }
    // Searches everything recorded since the peer started, regardless of order or count. A check
    // proves a new step only if its value was not sent earlier, which is why the steps below use
    // different depths and positions.
    bool sent(const std::string& frame) const {
        for (const std::string& f : peer_->frames())
            if (f == frame) return true;
        return false;
    }
    // Runs the body in its own process, so toolkit and global program state do not carry over to
    // the next test. The body's result becomes the exit status and must stay within 0 to 255.
    void in_child(const std::function<int()>& body) {
        // Buffered output would otherwise be copied by the fork and could be written twice.
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("WM_NAME_WINDOWS", "1", 1);
            // _exit skips the fixture's destructors and the exit handlers in the child, leaving
            // the clean-up of what the parent started to the parent.
            _exit(body());
        }
        const int status = ct_test::wait_child(pid, std::chrono::seconds(60));
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "first failed step";
    }
    std::unique_ptr<link_test::ScriptedPeer> peer_;
    ct_test::Xvfb xvfb_;
};

// The return codes are labels, not a sequence: they are unique within the body but do not rise in
// the order of the steps.
TEST_F(TirfWindow, MarksDepthsLockAndDone) {
    in_child([this] {
        start_controller();
        // The global structure points at this local array, so the pointer is cleared again before
        // the body returns. The ID 10100 reappears below in the configuration key of the focus.
        int32_t lens_ids[1] = {10100};
        ccdstruct->giNumLenses = 1;
        ccdstruct->giLensIDs = lens_ids;
        ccdstruct->giActiveLens = 0;
        // The camera's own messages are not this test's subject.
        static const K3DCamUi quiet = {[](const char*) {}, [](const char*) {},
                                       [](const char*, int) {}, [](const char*) {}};
        vK3DCamSetUi(&quiet);
        if (!WMInit("K3DMain")) return 1;
        if (iPCRegisterKeywords() != 1) return 2;
        link_test::register_refresh_recorder();
        if (iShowTIRFSettingsWindow() != 0) return 3;
        if (!shown("TIRF Illumination Settings")) return 4;

        // Every slider carries the three marks: red inside the left arrow,
        // blue at the marker's share of the trough, green inside the right.
        std::vector<Window> sliders;
        ct_test::wait_until([&] {
            pump();
            sliders = widget_windows("TIRFSlider");
            return sliders.size() == 3;
        });
        // On a timeout the vector still holds the last search result, so the count is tested
        // again.
        if (sliders.size() != 3) return 5;
        for (Window s : sliders) {
            XWindowAttributes a;
            XGetWindowAttributes(display(), s, &a);
            // The arrows are taken as squares as wide as the bar is high; the trough is what
            // remains between them.
            const int arrow = a.height;
            // The marker lies at 600 of 3000, a fifth of the trough. A bar 340 wide and 20 high
            // has a trough of 300, so the mark is expected at 20 + 60 = 80.
            const int marker = arrow + int((a.width - 2 * arrow) * (2000.0 - 1400.0) / 3000.0);
            const bool marked = ct_test::wait_until([&] {
                pump();
                return is_colour(s, arrow + 4, a.height / 2, 255, 0, 0) &&
                       is_colour(s, marker, a.height / 2, 0, 0, 255) &&
                       is_colour(s, a.width - arrow - 4, a.height / 2, 0, 255, 0);
            });
            if (!marked) return 6;
            // An outside reader of a screenshot finds the marks where Block,
            // marker and Epifluorescence put them.
            ct_test::XwdImage image;
            std::string error;
            const std::string dump = work().file("slider.xwd");
            if (!ct_test::grab_window(DisplayString(display()), s, dump, work().file("xwd.log"),
                                      &image, &error))
                return 16;
            const std::string report = work().file("markers.out");
            if (ct_test::run_program(
                    {"/usr/bin/python3", TIRF_MARKER_CHECKER, dump, "1400", "2000", "4400"}, report,
                    std::chrono::seconds(60)) != 0) {
                // The exit status only carries 17, so the checker's own report is printed here.
                std::fprintf(stderr, "%s\n", ct_test::read_file(report).c_str());
                return 17;
            }
        }

        // The back-aperture focus is locked until "Locked" is clicked.
        const Window lock = shown("Locked");
        if (!lock) return 7;
        Widget lock_widget = XtWindowToWidget(display(), lock);
        // The lock must read 1 before the click, or the wait for 0 would prove nothing.
        if (!lock_widget || iGetBackApertureLocked() != 1) return 8;
        click(lock);
        if (!ct_test::wait_until([&] {
                pump();
                return iGetBackApertureLocked() == 0;
            }))
            return 9;

        // A depth typed for the All row is cut to the step and sent once.
        vTIRFDepthField_cb(2, 1601.9f);
        pump();
        if (!sent("SET_TIRF_DEPTH,1600.00;")) return 10;
        if (!sent("SET_TIRF_STOP,1,1600.00;") || !sent("SET_TIRF_STOP,2,1600.00;")) return 11;

        // Dragging a depth slider applies the depth at each step.
        Widget depth_slider = XtWindowToWidget(display(), sliders.front());
        if (!depth_slider) return 20;
        // The callback list is called directly with a filled structure, so no pointer moves and
        // the new position is given in step.value. Position 100 must come out as 1650.00, distinct
        // from the 1600.00 already sent.
        XmScrollBarCallbackStruct step{};
        step.reason = XmCR_DRAG;
        step.value = 100;
        XtCallCallbacks(depth_slider, XmNdragCallback, &step);
        pump();
        if (!sent("SET_TIRF_DEPTH,1650.00;")) return 21;

        // The unlocked focus moves the motor and is kept per lens.
        vTIRFBackApertureEntered(12.5f);
        if (!sent("FI_SET_TIRF_Z_POS,12.500;")) return 12;
        const char* focus = IWGetConfig("TIRF_LENS_10100_BACK_AP_FOCUS");
        if (!focus || std::string(focus) != "12.500") return 13;
        // Dragging its slider moves it as well.
        Widget back_aperture = nullptr;
        for (Window w : widget_windows("slide")) {
            Widget s = XtWindowToWidget(display(), w);
            int minimum = 0;
            // Several scales may share the name "slide"; this one is recognised by its minimum,
            // the -1750.0 of the scripted FI_GET_TIRF_Z_INFO reply.
            XtVaGetValues(s, XmNminimum, &minimum, nullptr);
            if (minimum == -1750) back_aperture = s;
        }
        if (!back_aperture) return 18;
        XmScaleCallbackStruct drag{};
        drag.reason = XmCR_DRAG;
        drag.value = 100;
        XtCallCallbacks(back_aperture, XmNdragCallback, &drag);
        pump();
        if (!sent("FI_SET_TIRF_Z_POS,100.000;")) return 19;

        // Done keeps each laser's depth (the dragged one) with three decimals.
        const Window done = shown("Done");
        if (!done) return 14;
        click(done);
        // The click reaches the button only through pumping, so the stored value is polled. It is
        // 1650.000 and not 1600.000 because the drag came after the typed depth.
        if (!ct_test::wait_until([&] {
                pump();
                const char* v = IWGetConfig("TIRF_DEPTH_405");
                return v && std::string(v) == "1650.000";
            }))
            return 15;
        ccdstruct->giNumLenses = 0;
        ccdstruct->giLensIDs = nullptr;
        return 0;
    });
}

// The beam concentrator moved from elsewhere (spot imaging, the autofocus,
// a localization run) shows in the window's toggle at once.
TEST_F(TirfWindow, TheConcentratorToggleFollowsAMoveMadeElsewhere) {
    in_child([this] {
        // The concentrator starts at position 0, so the toggle must be out before the first move.
        start_controller({{"GET_TBKFI_INFO", "0,0,0,1,0,1,1"}, {"FI_GET_LBC_POS", "0"}});
        if (!WMInit("K3DMain")) return 1;
        if (iPCRegisterKeywords() != 1) return 2;
        if (iShowTIRFSettingsWindow() != 0) return 3;
        const Window shown_toggle = shown("Use Beam Concentrator");
        if (!shown_toggle) return 4;
        Widget toggle = XtWindowToWidget(display(), shown_toggle);
        if (!toggle || XmToggleButtonGetState(toggle)) return 5;  // out
        // Starting from 0, going to 1 and then back to 0 makes both rounds a real change.
        for (const int position : {1, 0}) {
            if (iSetLBCPosition(position) != 0) return 6;
            pump();
            if (!sent("FI_SET_LBC_POS," + std::to_string(position) + ";")) return 7;
            if (iGetLBCPosition() != position) return 8;
            // A wrong toggle returns 10 for position 1 and 9 for position 0.
            if (bool(XmToggleButtonGetState(toggle)) != (position == 1)) return 9 + position;
        }
        return 0;
    });
}

TEST_F(TirfWindow, LaserChannelsJoinThePanelAndTheMonitor) {
    in_child([this] {
        // Static storage lets the peer's handler use the map without capturing it.
        static const std::map<std::string, std::string> replies = {
            {"GET_FILT_SET_INFO", "1,1,0,Std,1,0,Std,0"},
            {"GET_EX", "2,DAPI,390,18,0,FITC,475,28,1;"},
            {"GET_EM", "2,DAPI,435,48,0,FITC,523,36,1;"},
            {"GET_EP", "2,DAPI,435,48,0,FITC,523,36,1;"},
            {"GET_ND", "2,100%,0.0,0,0,BLOCK,7.0,0,1;"},
            {"GET_MT", "0;"},
            {"GET_ILL_SHUTTERS,2", "2,3,Epi,0,0,1,100,Trans,0,1,0,102,Laser,0,0,0,104"},
            {"GET_CAM_SHUTTERS,1", "1,1,CCD,0,1,1"},
            {"GET_LAMPS", "0"},
            {"GET_TBKFI_INFO", "0,0,0,1,1,0,0"},
            {"GET_LASER_INFO,1",
             "1,2,2,405,1,405.00,10.000,100.00,10.00,100.00,0.00,0.00,Cube 405,"
             "488,1,488.00,4.000,50.00,10.00,100.00,0.00,0.00,Sapphire 488"},
            {"GET_LASER_STATUS,1", "1,2,2,2,1,0,0.00,2,1,1,0.00"},
            {"GET_LASER_OPTICS_INFO", "1,1"},
            {"FI_GET_WAVE_INFO", "60"},
            {"GET_TIRF_INFO", "1500.0,1400.0,2000.0,0.0,4400.0"}};
        peer_ = std::make_unique<link_test::ScriptedPeer>([](const std::string& frame) {
            std::string command = frame;
            if (!command.empty() && command.back() == ';') command.pop_back();
            auto it = replies.find(command);
            return it == replies.end() ? std::string() : it->second;
        });
        connect_to(peer_->port());
        vResetLightPath();
        if (!WMInit("K3DMain")) return 1;
        if (iPCRegisterKeywords() != 1) return 2;
        if (K3DCreateFiltersGUI(4) != 0) return 3;
        WMDisplay();
        // The laser channels follow the filter channels.
        int count = 0;
        char** names = nullptr;
        vGetLaserChannelNames(&count, &names);
        if (count != 2 || std::string(names[0]) != "405Laser" ||
            std::string(names[1]) != "488Laser")
            return 4;
        // The monitor's laser buttons show the lasers' states.
        CCDSendCommand("FILTERMONITOR", 1);
        if (!shown("K3DFilterMonitor")) return 5;
        // Both names are needed because the scripted lasers differ: 488 is active, 405 is merely
        // ready.
        if (!shown("Laser Ready and Active") || !shown("Laser Ready")) return 6;
        // Changes the first laser's state locally; the monitor is then told to refresh before its
        // new label is looked for.
        PKControlSetLaserState(0, 1);
        CCDSendCommand("UPDATEFILTERGUI", 1);
        if (!shown("Laser Warming Up")) return 7;
        vPKControlSetLocked(1);
        CCDSendCommand("UPDATEFILTERGUI", 1);
        if (!shown("Laser Emission Locked")) return 8;
        return 0;
    });
}

}  // namespace
