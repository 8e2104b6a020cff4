// The focus assist on a real X server: the filter panel's "Focus..." button
// with the focus-hold unit present, and the dialog it opens.
#include <gtest/gtest.h>
// X after GoogleTest: Xlib's None would hide the test library's own.
#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <Xm/Xm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controller_client/filter_panel.h"
#include "controller_client/pc_keywords.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"
#include "focus/focus.h"
#include "focus/focus_testing.h"
#include "formkit/formkit.h"
#include "link_fixture.hpp"
#include "scripted_peer.hpp"

namespace {

// Builds the real filter panel in a forked child and works its widgets through X. The helpers form
// a chain: pump handles pending events, find_window searches the server's window tree, shown
// repeats both until a name appears, and press runs a button's callbacks. They reach the display
// through topshell, so the cases use them only after WMInit and WMDisplay. A case reports its
// result as the child's exit status, numbered by step.
Display* display() {
    return XtDisplay(topshell);
}

void pump() {
    XtAppContext app = WMRetAppContext();
    // Waits until the server has handled the requests sent so far, so the events they cause are
    // already queued when the loop below starts. False keeps queued events instead of discarding
    // them.
    XSync(display(), False);
    while (XtAppPending(app)) XtAppProcessEvent(app, XtIMAll);
}

// The first mapped window named `name` under the root, or 0.
Window find_window(const std::string& name) {
    Display* d = display();
    // A stack instead of recursion: the last window pushed is looked at first, and its children
    // are pushed before its siblings are reached.
    std::vector<Window> todo = {DefaultRootWindow(d)};
    while (!todo.empty()) {
        const Window w = todo.back();
        todo.pop_back();
        char* text = nullptr;
        // A window without a name leaves text null, so text is tested before the comparison.
        const bool match = XFetchName(d, w, &text) && text && name == text;
        if (text) XFree(text);
        XWindowAttributes a;
        // IsViewable also requires all ancestors to be mapped. A window of the right name that
        // fails this is passed over and the search goes on into its children.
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

// The widget of the shown window named `name` (bounded wait), or NULL.
Widget shown(const std::string& name) {
    Window found = 0;
    // Pumping inside the wait is essential: the widgets belong to this process, and nothing else
    // handles their events meanwhile.
    ct_test::wait_until([&] {
        pump();
        found = find_window(name);
        return found != 0;
    });
    return found ? XtWindowToWidget(display(), found) : nullptr;
}

void press(Widget button) {
    // Calls the callback list directly, with null call data and no pointer event. An insensitive
    // button would react too, so the tests check XtIsSensitive themselves.
    XtCallCallbacks(button, XmNactivateCallback, nullptr);
    pump();
}

class FocusWindows : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        errors_to_stderr();
    }
    // A controller with two filters on each wheel and nothing else.
    void start_controller() {
        static const std::map<std::string, std::string> replies = {
            {"GET_FILT_SET_INFO", "1,1,0,Std,1,0,Std,0"},
            {"GET_EX", "2,DAPI,390,18,0,FITC,475,28,1;"},
            {"GET_EM", "2,DAPI,435,48,0,FITC,523,36,1;"},
            {"GET_EP", "0;"},
            {"GET_ND", "2,100%,0.0,0,0,BLOCK,7.0,0,1;"},
            {"GET_MT", "0;"},
            {"GET_ILL_SHUTTERS,2", "1,Epi,0,0,1,100"},
            {"GET_CAM_SHUTTERS,1", "1,1,CCD,0,1,1"},
            {"GET_LAMPS", "0"},
            {"GET_TBKFI_INFO", "0,0,0,0,0,0,0"}};
        peer_ = std::make_unique<link_test::ScriptedPeer>([](const std::string& frame) {
            std::string command = frame;
            // The table's keys have no frame end: "GET_EX;" is looked up as "GET_EX". A command
            // that is not in the table gets an empty reply.
            if (!command.empty() && command.back() == ';') command.pop_back();
            auto it = replies.find(command);
            return it == replies.end() ? std::string() : it->second;
        });
        connect_to(peer_->port());
    }
    // Form-library state is process-wide: the case runs in a child whose
    // exit status is the first failed step (0 when all held).
    void in_child(const std::function<int()>& body) {
        // Output still buffered at the fork would be copied into the child and could appear twice.
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Set in the child only, before body calls WMInit, so the parent's environment stays
            // as it was.
            setenv("WM_NAME_WINDOWS", "1", 1);
            // Leaves without running the exit handlers and static destructors inherited from the
            // parent. The step number becomes the exit status, so it must stay below 256.
            _exit(body());
        }
        const int status = ct_test::wait_child(pid, std::chrono::seconds(60));
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "first failed step";
    }
    std::unique_ptr<link_test::ScriptedPeer> peer_;
    ct_test::Xvfb xvfb_;
};

TEST_F(FocusWindows, FocusButtonOpensTheAssistWithStartDisabledUntilHomed) {
    in_child([this] {
        // Called inside the child, so the process that talks to the peer also owns it.
        start_controller();
        vSetSLIOPresenceForTests(1);
        if (!WMInit("K3DMain")) return 1;
        if (iPCRegisterKeywords() != 1) return 2;
        if (K3DCreateFiltersGUI(4) != 0) return 3;
        WMDisplay();
        Widget focus = shown("Focus...");
        if (!focus) return 4;
        press(focus);
        if (!shown("Focus Assist")) return 5;
        Widget start = shown("Start Focus Assist");
        Widget home = shown("Home Stage Z");
        if (!start || !home) return 6;
        // Step 7 covers both halves: Start must be insensitive and Home sensitive before any
        // homing.
        if (XtIsSensitive(start) || !XtIsSensitive(home)) return 7;
        press(home);
        if (!XtIsSensitive(start)) return 8;
        return 0;
    });
}

TEST_F(FocusWindows, NoButtonWithoutTheUnit) {
    in_child([this] {
        start_controller();
        vSetSLIOPresenceForTests(0);
        if (!WMInit("K3DMain")) return 1;
        if (iPCRegisterKeywords() != 1) return 2;
        if (K3DCreateFiltersGUI(4) != 0) return 3;
        WMDisplay();
        // Waiting for another button of the panel proves that the panel is up; without it, a
        // missing "Focus..." could just mean that nothing is drawn yet.
        if (!shown("Find...")) return 4;
        pump();
        // A single search rather than shown(), which would wait out its whole limit for a window
        // that must not come.
        if (find_window("Focus...")) return 5;
        return 0;
    });
}

}  // namespace
