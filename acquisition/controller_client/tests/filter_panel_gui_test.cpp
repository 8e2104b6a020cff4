// The filter panel of the main window and the filter monitor on a real X
// server, with the link in emulator mode: what the screen shows after the
// filter keywords, and a click on the turret's Info button.
#include <gtest/gtest.h>
// X after GoogleTest: Xlib's None would hide the test library's own.
#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controller_client/filter_panel.h"
#include "controller_client/filters.h"
#include "controller_client/laser_module.h"
#include "controller_client/laser_path.h"
#include "controller_client/pc_keywords.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "link_fixture.hpp"
#include "scripted_peer.hpp"

namespace {

Display* display() {
    return XtDisplay(topshell);
}

void pump() {
    XtAppContext app = WMRetAppContext();
    XSync(display(), False);
    while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
}

// The first mapped window named `name` under the root, or 0.
Window find_window(const std::string& name) {
    Display* d = display();
    std::vector<Window> todo = {DefaultRootWindow(d)};
    while (!todo.empty()) {
        const Window w = todo.back();
        todo.pop_back();
        char* text = nullptr;
        const bool match = XFetchName(d, w, &text) && text && name == text;
        if (text) XFree(text);
        XWindowAttributes a;
        if (match && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d, w, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) todo.push_back(children[i]);
            if (children) XFree(children);
        }
    }
    return 0;
}

// Waits (bounded, handling events) for a shown window of that name.
Window shown(const std::string& name) {
    Window found = 0;
    ct_test::wait_until([&] {
        pump();
        found = find_window(name);
        return found != 0;
    });
    return found;
}

// The pixel at (1, 1) of the window as red, green, blue bytes.
bool corner_colour(Window w, int rgb[3]) {
    XImage* image = XGetImage(display(), w, 1, 1, 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    rgb[0] = int((pixel >> 16) & 0xff);
    rgb[1] = int((pixel >> 8) & 0xff);
    rgb[2] = int(pixel & 0xff);
    return true;
}

bool colour_of_wavelength(Window w, float nm) {
    float red = 0, green = 0, blue = 0;
    vWavelengthToRGB(0, &red, &green, &blue, nm);
    int rgb[3];
    if (!corner_colour(w, rgb)) return false;
    const float expected[3] = {red, green, blue};
    for (int i = 0; i < 3; i++)
        if (std::abs(rgb[i] - expected[i] * 255.0f) > 1.0f) return false;
    return true;
}

void click(Window w) {
    Display* d = display();
    XWindowAttributes a;
    XGetWindowAttributes(d, w, &a);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), a.width / 2, a.height / 2, &x, &y, &child);
    XTestFakeMotionEvent(d, DefaultScreen(d), x, y, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XFlush(d);
}

class FilterPanelWindows : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        errors_to_stderr();
    }
    // A controller with two filters on each wheel, a motorized two-position
    // turret, three illumination shutters and one lamp.
    void start_controller() {
        static const std::map<std::string, std::string> replies = {
            {"GET_FILT_SET_INFO", "1,1,0,Std,1,0,Std,0"},
            {"GET_EX", "2,DAPI,390,18,0,FITC,475,28,1;"},
            {"GET_EM", "2,DAPI,435,48,0,FITC,523,36,1;"},
            {"GET_EP", "2,DAPI,435,48,0,FITC,523,36,1;"},
            {"GET_ND", "2,100%,0.0,0,0,BLOCK,7.0,0,1;"},
            {"GET_MT",
             "2,Quad,410:504,381-392:475-495:547-572:643-656,420-460:510-531,7,"
             "CFP/YFP,440:520,415-432:493-511,449-483:530-569,9;"},
            {"MT_GET_POS", "7"},
            {"GET_ILL_SHUTTERS,2", "2,3,Epi,0,0,1,100,Trans,0,1,0,102,Laser,0,0,0,104"},
            {"GET_CAM_SHUTTERS,1", "1,1,CCD,0,1,1"},
            {"GET_LAMPS", "1,Arc"},
            {"LAMP_STATUS,1", "1"},
            {"GET_TBKFI_INFO", "0,0,0,0,0,0,0"}};
        peer_ = std::make_unique<link_test::ScriptedPeer>([](const std::string& frame) {
            std::string command = frame;
            if (!command.empty() && command.back() == ';') command.pop_back();
            auto it = replies.find(command);
            return it == replies.end() ? std::string() : it->second;
        });
        connect_to(peer_->port());
    }
    std::unique_ptr<link_test::ScriptedPeer> peer_;
    // Form-library state is process-wide: the case runs in a child whose
    // exit status is the first failed step (0 when all held).
    void in_child(const std::function<int()>& body) {
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("WM_NAME_WINDOWS", "1", 1);

            _exit(body());
        }
        const int status = ct_test::wait_child(pid, std::chrono::seconds(60));
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "first failed step";
    }
    ct_test::Xvfb xvfb_;
};

TEST_F(FilterPanelWindows, PanelAndMonitorFollowTheFilterKeywords) {
    in_child([this] {
        start_controller();
        ccdstruct->actepfilter = 1;
        if (!WMInit("K3DMain")) return 1;
        if (iPCRegisterKeywords() != 1) return 2;
        if (K3DCreateFiltersGUI(4) != 0) return 3;
        WMDisplay();
        CCDSendCommand("FILTERMONITOR", 1);
        if (!shown("K3DFilterMonitor")) return 4;

        CCDSendCommand("EXFILTER FITC", 1);
        if (*cmd_status != 1) return 5;
        // The wavelength label shows the filter in its colour.
        const Window label = shown("475 / 28");
        if (!label) return 6;
        if (!ct_test::wait_until([&] {
                pump();
                return colour_of_wavelength(label, 475);
            }))
            return 7;
        const Window ex = shown("EX = FITC");
        if (!ex || !colour_of_wavelength(ex, 475)) return 8;
        if (!shown("EM = FITC") || !shown("T = 100%") || !shown("EP = FITC")) return 9;

        // An eyepiece between filters reads as such.
        ccdstruct->actepfilter = -1;
        CCDSendCommand("UPDATEFILTERGUI", 1);
        if (!shown("EP = ------------")) return 10;

        // The turret's Info button opens the dialog of the current position.
        const Window info = shown("Info...");
        if (!info) return 11;
        click(info);
        if (!shown("Polychroic Info") || !shown("Quad") || !shown("Motorized")) return 12;
        if (!shown("381-392, 475-495, 547-572, 643-656")) return 13;

        // The panel's state keyword disables and enables its controls.
        Widget info_button = XtWindowToWidget(display(), info);
        CCDSendCommand("SETFILTERGUISTATE OFF", 1);
        if (!info_button || XtIsSensitive(info_button)) return 14;
        CCDSendCommand("SETFILTERGUISTATE ON", 1);
        if (!XtIsSensitive(info_button)) return 15;
        return 0;
    });
}

// A laser channel: the monitor's excitation line names the laser in the
// laser's colour.
TEST_F(FilterPanelWindows, MonitorShowsALaserChannelInTheLasersColour) {
    in_child([this] {
        IWSetConfig("K3D_EMULATE_KBW", "yes");
        IWSetConfig("K3D_LASER_EMULATION", "q6");
        IWSetConfig("K3D_HAS_EXTERNAL_TIRF", "yes");
        start_controller();
        if (!WMInit("K3DMain")) return 1;
        if (iPCRegisterKeywords() != 1) return 2;
        if (K3DCreateFiltersGUI(4) != 0) return 3;
        WMDisplay();
        CCDSendCommand("FILTERMONITOR", 1);
        if (!shown("K3DFilterMonitor")) return 4;
        int count = 0;
        char** names = nullptr;
        vGetLaserChannelNames(&count, &names);
        if (count < 1 || !names || !names[0]) return 5;
        vSelectShuttersForChannel(ccdstruct->nexfilter);
        CCDSendCommand("UPDATEFILTERGUI", 1);
        const Window ex = shown(std::string("EX = ") + names[0]);
        if (!ex) return 6;
        const float nm = fPKControlGetLaserWavelength(0);
        if (!ct_test::wait_until([&] {
                pump();
                return colour_of_wavelength(ex, nm);
            }))
            return 7;
        return 0;
    });
}

}  // namespace
