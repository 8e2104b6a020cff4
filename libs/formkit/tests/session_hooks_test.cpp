// Tool windows tied to image windows, X session management hooks and the
// program's owner window for image-window locks.
#include "widget_fixture.hpp"  // first: gtest before the X headers

#include <X11/Shell.h>
#include <X11/Xutil.h>
#include <Xm/Xm.h>

#include <optional>
#include <string>

#include "core/state.hpp"
#include "formkit/window_lock.h"
#include "imwin/session.h"
#include "imwin/session_core.h"
#include "imwin/window.h"

using namespace formkit_test;

namespace {

// A session core in this process with window 3 shown by the X window
// `image` (as its display process would).
void session_with_window(Display* d, Window* image) {
    CHECK_EQ(imwin::create_session_core(ct_test::ArenaEnv::kSessionHeap, nullptr, 0, 0, 1280, 1024),
             1);
    CHECK_EQ(imwin::make_window_blocks(3), 1);
    *image = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 64, 64, 0, 0, 0);
    XSync(d, False);
    ImageWindowRecord& rec = IW_imwin_ptr->windows[3];
    rec.exists = 1;
    rec.shellWindow = *image;
    rec.imageWindow = *image;
}

void end_session() {
    IWConfigRemoveSemaphore();
    SMExit(&IW_arena_ptr, 1);
    IWDetach();
}

Window transient_for(Widget shell) {
    Window w = 0;
    if (!XGetTransientForHint(XtDisplay(shell), XtWindow(shell), &w)) return 0;
    return w;
}

Widget application_shell() {
    return formkit::state().app_shell;
}

void nothing(Widget, XtPointer, XtPointer) {}

// The client data of the session callbacks called last, in call order.
std::string called;
void note(Widget, XtPointer data, XtPointer) {
    called += static_cast<const char*>(data);
}

}  // namespace

using SessionHooks = FormTest;

TEST_F(SessionHooks, ToolWindowsBecomeTransientForTheImageWindow) {
    in_child([] {
        CHECK(WMInit("tools") != nullptr);
        WMDisplay();
        Display* d = XtDisplay(topshell);
        Window image = 0;
        session_with_window(d, &image);
        int tool = WMInitSubMenu("Tool");
        CHECK(tool > 0);
        WMDisplaySubMenu(tool);
        pump();
        Widget tool_shell = WMRtSubMenuShell(tool);
        WMAttachToImageWindow(tool_shell, 3);
        CHECK_EQ(transient_for(tool_shell), image);
        // NULL: the main window.
        WMAttachToImageWindow(nullptr, 3);
        CHECK_EQ(transient_for(firstshell), image);

        // Switched off by the setting: nothing happens.
        int other = WMInitSubMenu("Other");
        WMDisplaySubMenu(other);
        pump();
        IWSetConfig("CT_ATTACH_TOOLS", "False");
        WMAttachToImageWindow(WMRtSubMenuShell(other), 3);
        CHECK_EQ(transient_for(WMRtSubMenuShell(other)), Window(0));
        IWSetConfig("CT_ATTACH_TOOLS", "True");

        // A shell not realised yet is reported and left alone.
        int hidden = WMInitSubMenu("Hidden");
        Captured out(1);
        WMAttachToImageWindow(WMRtSubMenuShell(hidden), 3);
        CHECK_EQ(out.text(), std::string("Can not attach; top shell not realized\n"));
        end_session();
    });
}

TEST_F(SessionHooks, SessionCallbacksJoinAndResign) {
    in_child([] {
        // Before the application exists nothing happens.
        WMSetSessionCallbacks(nothing, nullptr, nothing, nullptr, nullptr, nullptr, nullptr,
                              nullptr);
        WMResignSession();
        CHECK(WMInit("sessions") != nullptr);
        Widget app = application_shell();
        CHECK(app != nullptr);
        WMResignSession();
        Boolean join = True;
        XtVaGetValues(app, XtNjoinSession, &join, nullptr);
        CHECK(!join);
        WMSetSessionCallbacks(nothing, nullptr, nothing, nullptr, nullptr, nullptr, nothing,
                              nullptr);
        XtVaGetValues(app, XtNjoinSession, &join, nullptr);
        CHECK(join);
        CHECK_EQ(XtHasCallbacks(app, XtNsaveCallback), XtCallbackHasSome);
        CHECK_EQ(XtHasCallbacks(app, XtNdieCallback), XtCallbackHasSome);
        CHECK_EQ(XtHasCallbacks(app, XtNsaveCompleteCallback), XtCallbackHasNone);
        CHECK_EQ(XtHasCallbacks(app, XtNcancelCallback), XtCallbackHasSome);
        WMResignSession();
        XtVaGetValues(app, XtNjoinSession, &join, nullptr);
        CHECK(!join);
    });
}

// Each session event reaches its own callback with its own client data.
TEST_F(SessionHooks, SessionCallbacksGetTheirOwnData) {
    in_child([] {
        CHECK(WMInit("sessions") != nullptr);
        Widget app = application_shell();
        char save[] = "save ", die[] = "die ", done[] = "complete ", cancel[] = "cancel ";
        WMSetSessionCallbacks(note, save, note, die, note, done, note, cancel);
        for (const char* event :
             {XtNcancelCallback, XtNsaveCompleteCallback, XtNdieCallback, XtNsaveCallback})
            XtCallCallbacks(app, event, nullptr);
        CHECK_EQ(called, std::string("cancel complete die save "));
    });
}

// A program that has not registered itself ends with the session its forms
// started in; a test process, which outlives each test's session, follows
// the next one instead.
TEST_F(SessionHooks, FormsThatFollowTheNextSessionOutliveTheFirst) {
    const std::string reached = env_.file("reached");
    in_child([&reached] {
        CHECK_EQ(
            imwin::create_session_core(ct_test::ArenaEnv::kSessionHeap, nullptr, 0, 0, 1280, 1024),
            1);
        CHECK(WMInit("follower") != nullptr);
        end_session();
        // The next session's identity goes with the block, and also when
        // the forms end the process for the first session's end.
        static std::optional<ct_test::ArenaEnv> next;
        next.emplace("fn");
        struct Gone {
            ~Gone() { next.reset(); }
        } gone;
        CHECK_EQ(
            imwin::create_session_core(ct_test::ArenaEnv::kSessionHeap, nullptr, 0, 0, 1280, 1024),
            1);
        WMFollowSessionForTests();
        // Timers run in the order they are due: this one after two looks at
        // the session.
        bool looked = false;
        XtAppAddTimeOut(
            WMRetAppContext(), 2500,
            [](XtPointer p, XtIntervalId*) { *static_cast<bool*>(p) = true; }, &looked);
        const bool ran = pump_until([&looked] { return looked; }, std::chrono::seconds(20));
        ct_test::write_file(reached, "");
        end_session();
        CHECK(ran);
    });
    EXPECT_EQ(access(reached.c_str(), F_OK), 0) << "the process ended with the first session";
}

// The main form's window names the program in lock records once the main
// window is shown; a program that needed one before keeps its own.
TEST_F(SessionHooks, OwnerWindowIsTheMainFormOnceShown) {
    auto owner_of = [](int slot) {
        auto** list = static_cast<WMMonitorLock**>(IWRtNamedSHMAdd("WMMonitorLockList"));
        return list ? Window(list[slot - 1]->owner_window) : Window(0);
    };
    in_child([&] {
        CHECK(WMInit("owner") != nullptr);
        Window image = 0;
        session_with_window(XtDisplay(topshell), &image);
        WMDisplay();
        pump();
        char holder[32];
        int slot = WMRequestMonitorLock("owner", 3, 12, holder);
        CHECK(slot >= 1);
        CHECK_EQ(owner_of(slot), XtWindow(form1));
        end_session();
    });
    in_child([&] {
        CHECK(WMInit("early") != nullptr);
        Window image = 0;
        session_with_window(XtDisplay(topshell), &image);
        char holder[32];
        int first = WMRequestMonitorLock("early", 3, 12, holder);
        CHECK(first >= 1);
        Window own = owner_of(first);
        CHECK(own != 0);
        WMDisplay();
        pump();
        CHECK(own != XtWindow(form1));
        WMReleaseMonitorLock(first);
        int again = WMRequestMonitorLock("early", 4, 12, holder);
        CHECK_EQ(owner_of(again), own);
        end_session();
    });
}
